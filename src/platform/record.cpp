#include "platform/record.h"

#include <charconv>

#include "platform/json_errors.h"
#include "platform/text.h"

namespace json {

namespace {

// The next character of `s` at `i` for case-insensitive comparison: ASCII
// letters in lower case, and the two non-ASCII characters that fold to
// ASCII letters (U+212A KELVIN SIGN to k, U+017F LATIN SMALL LETTER LONG S
// to s). Any other byte stands for itself.
char FoldedAt(std::string_view s, std::size_t& i) {
  if (s.substr(i, 3) == "\xE2\x84\xAA") {
    i += 3;
    return 'k';
  }
  if (s.substr(i, 2) == "\xC5\xBF") {
    i += 2;
    return 's';
  }
  return text::LowerAscii(s[i++]);
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

std::string CannotUnmarshal(std::string_view what, std::string_view into, std::string_view type) {
  std::string error = "json: cannot unmarshal ";
  error += what;
  error += " into ";
  error += into;
  error += " of type ";
  error += type;
  return error;
}

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldedAt(a, i) != FoldedAt(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

void RecordReader::noteIgnoredMember(std::string_view name, std::vector<std::string> known) {
  Ignored& ignored = ignored_.emplace_back();
  ignored.name = name;
  ignored.where = where_;
  ignored.known = std::move(known);
}

std::size_t RecordReader::enter(std::string_view name) {
  const std::size_t outer = where_.size();
  if (!noteIgnored_) return outer;
  if (!where_.empty()) where_ += '.';
  where_ += name;
  return outer;
}

bool RecordReader::WholeNumber(std::string_view literal, std::int64_t& out) {
  std::int64_t n = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  if (result.ec != std::errc() || result.ptr != literal.data() + literal.size()) return false;
  out = n;
  return true;
}

void RecordReader::wrongKind(Kind kind, std::string_view literal, std::string_view field,
                             std::string_view wanted) {
  if (!error_.empty()) return;
  std::string what(KindName(kind));
  if (kind == Kind::Number) {
    // The literal tells which number it was, as in "number 1.5".
    what += ' ';
    what += ShortLiteral(literal);
  }
  error_ = CannotUnmarshal(what, field, wanted);
}

}  // namespace json
