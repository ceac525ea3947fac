// Reading JSON objects into plain records.
//
// A member name is matched to a field exactly first, else regardless of
// letter case; members that no field declares are ignored, at every level.
// A reader made with NoteIgnored also notes them (ignored()), with where
// they stood and the names that place knows; the others skip that work,
// which a search answer of thousands of entries would pay for nothing.
// An absent or null member leaves its field as it is (its zero value for a
// fresh record). A value of the wrong kind (a number for a text, an object for
// a list, a fraction or a number beyond 64 bits for a whole number) leaves its
// field unchanged, reading goes on with the other members and entries, and
// the reader then reports the first such failure.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace json {

class RecordReader {
 public:
  struct Field {
    std::string_view name;
    std::function<void(const Value&)> read;
  };

  // A member that no field took. `where` is the path of its object from the
  // top: the field names that led there, list entries as "[i]" (the index in
  // the list as written, null entries counted), "." between names; empty
  // for the top object.
  struct Ignored {
    std::string name;
    std::string where;
    std::vector<std::string> known;  // the field names of that object
  };

  RecordReader() = default;
  enum NoteIgnoredTag { NoteIgnored };
  explicit RecordReader(NoteIgnoredTag) : noteIgnored_(true) {}

  // Reads the members of `object` into the fields; a value that is not an
  // object (nor null) is a failure named after `what`.
  void object(const Value& object, std::initializer_list<Field> fields, std::string_view what);

  void text(const Value& v, std::string& out, std::string_view field);
  void boolean(const Value& v, bool& out, std::string_view field);
  void integer(const Value& v, std::int64_t& out, std::string_view field);
  // An optional text: null makes it absent, a text makes it present.
  void optionalText(const Value& v, std::optional<std::string>& out, std::string_view field);
  void textList(const Value& v, std::vector<std::string>& out, std::string_view field);

  // A list of records: null empties it; null entries hold no record and are
  // left out; every other entry is read by `readEntry`.
  template <typename T>
  void list(const Value& v, std::vector<T>& out, std::string_view field,
            const std::function<void(const Value&, T&)>& readEntry) {
    if (v.isNull()) {
      out.clear();
      return;
    }
    if (v.kind() != Value::Kind::Array) {
      wrongKind(v, field, "list");
      return;
    }
    out.clear();
    out.reserve(v.items().size());
    const std::size_t outer = where_.size();
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      const Value& item = v.items()[i];
      if (item.isNull()) continue;
      if (noteIgnored_) where_ += '[' + std::to_string(i) + ']';
      out.emplace_back();
      readEntry(item, out.back());
      where_.resize(outer);
    }
  }

  void wrongKind(const Value& v, std::string_view field, std::string_view wanted);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The members no field took, in the order read (NoteIgnored readers only).
  const std::vector<Ignored>& ignored() const { return ignored_; }

 private:
  std::string error_;  // the first failure
  bool noteIgnored_ = false;
  std::string where_;  // the path of the value being read (NoteIgnored only)
  std::vector<Ignored> ignored_;
};

// The name error texts give a kind of value: "null", "bool", "number",
// "string", "array" or "object".
std::string_view KindName(Value::Kind kind);

// The wording of every wrong-kind failure: "json: cannot unmarshal <what>
// into <into> of type <type>". The reader's own failures name a number
// with its literal ("number 1.5").
std::string CannotUnmarshal(std::string_view what, std::string_view into, std::string_view type);

// True when `a` and `b` are equal regardless of letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace json
