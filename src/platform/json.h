// JSON reading rules and writing.
//
// Reading (json::Document) is strict: exactly one value with only white space (space, tab,
// line feed, carriage return) around it, no byte order mark. Bytes that are
// not valid UTF-8 inside texts are read as U+FFFD, one per bad byte, and so
// is an escaped lone surrogate such as \ud800. Numbers are read as doubles;
// one beyond the double range is a failure. Nesting deeper than
// kMaxDepth levels is a failure.
//
// Writing is compact and byte-exact: members of an object come in ascending
// byte order of their names (at every depth), numbers in the shortest form
// that reads back the same, texts escaped as the output rules say (see
// AppendQuoted).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace json {

inline constexpr int kMaxDepth = 10000;

class Document;
struct DocumentRef;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Appends `text` as a quoted JSON text: " and \ with a backslash; \b \t \n
// \f \r; other characters below U+0020 as \u00xx (lower-case hex); < > & as
// \u003c \u003e \u0026; U+2028 and U+2029 as \u2028 \u2029; each byte that
// is not part of valid UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view text);
// Appends the shortest form of `d` that reads back the same: plain decimal
// when |d| is 0 or lies in [1e-6, 1e21), else exponent form (1e+21, 1e-7).
// `d` must be finite.
void AppendNumber(std::string& out, double d);

// A compact writing (of Document::Write or a Writer) indented by two spaces
// a level: each member and array element on a line of its own, ": " after a
// name, empty objects and arrays as {} and [], no line feed at the end.
// Defined in json_indent.cpp.
std::string Indent(std::string_view compact);
// The size of Indent(compact), counted without writing it.
std::size_t IndentedSize(std::string_view compact);
// Indenting adds two spaces a level to every line, so a deeply nested
// document grows with the square of its depth (20 KB nested 10,000 deep
// would take 200 MB). Ordinary documents grow two to four times; beyond
// this many times its compact size, a document is better written compact.
inline constexpr std::size_t kMaxIndentGrowth = 16;
// True when the indented writing of `compact` stays within kMaxIndentGrowth
// times its size.
bool IndentFits(std::string_view compact);

// Builds records' writings member by member, in the order the caller gives.
class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& number(double d);
  Writer& integer(std::int64_t n);
  Writer& boolean(bool b);
  Writer& null();
  // Room for `bytes` more, when the caller knows the writing will be large.
  Writer& reserve(std::size_t bytes);
  // A value given as its compact writing (of Document::Write or a Writer).
  Writer& written(std::string_view compact);
  // A value of a document, written as Document::Append writes it. Defined
  // in json_document.cpp.
  Writer& value(const Document& document, const DocumentRef& ref);
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace json
