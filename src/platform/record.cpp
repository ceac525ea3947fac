#include "platform/record.h"

#include <charconv>

#include "platform/text.h"

namespace json {

namespace {

// Longest number literal an error message repeats in full.
constexpr std::size_t kMaxLiteral = 40;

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

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Number:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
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

void RecordReader::object(const Value& object, std::initializer_list<Field> fields,
                          std::string_view what) {
  if (object.isNull()) return;
  if (!object.isObject()) {
    wrongKind(object, what, "object");
    return;
  }
  for (const Member& member : object.members()) {
    const Field* match = nullptr;
    for (const Field& field : fields) {
      if (field.name == member.first) {
        match = &field;
        break;
      }
    }
    if (match == nullptr) {
      for (const Field& field : fields) {
        if (EqualFold(field.name, member.first)) {
          match = &field;
          break;
        }
      }
    }
    if (match == nullptr) {
      if (noteIgnored_) {
        Ignored& ignored = ignored_.emplace_back();
        ignored.name = member.first;
        ignored.where = where_;
        for (const Field& field : fields) ignored.known.emplace_back(field.name);
      }
      continue;
    }
    if (!noteIgnored_) {
      match->read(member.second);
      continue;
    }
    const std::size_t outer = where_.size();
    if (!where_.empty()) where_ += '.';
    where_ += match->name;
    match->read(member.second);
    where_.resize(outer);
  }
}

void RecordReader::text(const Value& v, std::string& out, std::string_view field) {
  if (v.isNull()) return;
  if (v.kind() != Value::Kind::String) {
    wrongKind(v, field, "string");
    return;
  }
  out = v.text();
}

void RecordReader::boolean(const Value& v, bool& out, std::string_view field) {
  if (v.isNull()) return;
  if (v.kind() != Value::Kind::Bool) {
    wrongKind(v, field, "bool");
    return;
  }
  out = v.boolean();
}

void RecordReader::integer(const Value& v, std::int64_t& out, std::string_view field) {
  if (v.isNull()) return;
  if (v.kind() != Value::Kind::Number) {
    wrongKind(v, field, "int64");
    return;
  }
  // Whole numbers only as written: "1.0" and "1e2" are not read as 1 and
  // 100, and anything beyond 64 bits fails rather than rounding.
  const std::string& literal = v.text();
  std::int64_t n = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  if (result.ec != std::errc() || result.ptr != literal.data() + literal.size()) {
    wrongKind(v, field, "int64");
    return;
  }
  out = n;
}

void RecordReader::optionalText(const Value& v, std::optional<std::string>& out,
                                std::string_view field) {
  if (v.isNull()) {
    out.reset();
    return;
  }
  if (v.kind() != Value::Kind::String) {
    wrongKind(v, field, "string");
    return;
  }
  out = v.text();
}

void RecordReader::textList(const Value& v, std::vector<std::string>& out, std::string_view field) {
  if (v.isNull()) {
    out.clear();
    return;
  }
  if (v.kind() != Value::Kind::Array) {
    wrongKind(v, field, "[]string");
    return;
  }
  out.assign(v.items().size(), std::string());
  for (std::size_t i = 0; i < v.items().size(); ++i) {
    const Value& item = v.items()[i];
    if (item.isNull()) continue;
    if (item.kind() != Value::Kind::String) {
      wrongKind(item, field, "string");
      continue;
    }
    out[i] = item.text();
  }
}

void RecordReader::wrongKind(const Value& v, std::string_view field, std::string_view wanted) {
  if (!error_.empty()) return;
  std::string what(KindName(v.kind()));
  if (v.kind() == Value::Kind::Number) {
    // The literal tells which number it was, as in "number 1.5".
    what += ' ';
    what += v.text().size() <= kMaxLiteral ? v.text() : v.text().substr(0, kMaxLiteral) + "...";
  }
  error_ = CannotUnmarshal(what, field, wanted);
}

}  // namespace json
