// Cutting the text of one JSON object, given piece by piece, into its
// top-level members, so that a large object need not be held whole: the
// elements of the array members named are handed over one at a time, each
// as its own text, and every other member is kept as text.
//
// The cutter checks only what lies between the pieces it hands over
// (white space, braces, colons and commas at the top level and in the
// array); the texts it hands over are checked by whoever reads them
// (json::Document). Reading every piece so gives what reading the whole
// object gives when the cutter took the text: it refuses anything it is
// not sure of (a text that is no object, an array member given twice or
// given no array, an empty element, nesting as deep as kMaxDepth, anything
// but white space around the object), and the caller then reads the text
// whole for its exact error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

class ObjectCutter {
 public:
  // `arrays`: the names of the array members, as written between their
  // quotes, compared byte for byte ("dashboards"; a name written with an
  // escape is another member). `member` gets the name of each other
  // member, quoted as written, before its value; `element` each element of
  // the arrays, with the index of its array in `arrays`. Either returns
  // false to stop the cutting.
  struct Handlers {
    std::function<bool(std::string_view name)> member;
    std::function<bool(std::size_t array, std::string_view element)> element;
  };
  // With `keepRest`, the other members are kept as the text of an object
  // (rest()).
  ObjectCutter(const std::vector<std::string_view>& arrays, Handlers handlers, bool keepRest);

  // Takes the next piece of the text; false once the text is refused or a
  // handler stopped the cutting (stopped() says which).
  bool feed(std::string_view piece);
  // After the last piece: true when the whole object was taken.
  bool finish();
  bool stopped() const { return stopped_; }
  // The object without the array members, after finish(): the other
  // members in their order, without the white space between tokens.
  std::string& rest() { return rest_; }

 private:
  enum class State {
    BeforeObject,
    FirstName,     // after "{": a name or "}"
    Name,          // after ",": a name
    InName,        // inside the quotes of a name
    Colon,         // after a name
    BeforeValue,   // after ":"
    InValue,       // the value of another member
    FirstElement,  // after "[": an element or "]"
    Element,       // after ",": an element
    InElement,     // inside an element
    AfterValue,    // after a member's value: "," or "}"
    AfterObject,   // only white space
    Refused,
  };
  bool take(char c);
  // Starts a value or element written to `out` (none: not kept).
  void start(std::string* out);
  // Tracks strings and nesting inside a value or element; true when `c`
  // (outside any string, at the value's own level) ends it.
  bool ends(char c);
  // Writes `c` of a value, white space outside texts left out where no
  // token needs it.
  void keep(char c);

  std::vector<std::string> arrays_;  // quoted
  std::vector<bool> seen_;
  std::size_t array_ = 0;  // the array under way
  Handlers handlers_;
  bool keepRest_;
  State state_ = State::BeforeObject;
  std::string name_;   // the member's name, quoted as written
  std::string value_;  // the element so far
  std::string rest_;
  std::string* out_ = nullptr;  // where the value under way goes
  bool space_ = false;          // white space after a token, not yet written
  std::size_t depth_ = 0;       // open arrays and objects inside the value
  bool inString_ = false;
  bool escaped_ = false;
  bool stopped_ = false;
};

}  // namespace json
