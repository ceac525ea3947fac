// Reading the JSON value tree with the rapidjson SAX reader.
//
// rapidjson does the syntax; this file makes its reading match ours:
//  - the input is copied into a padded buffer that rapidjson parses in
//    place (it needs a terminating NUL, and its SSE2 scans read whole
//    16-byte blocks);
//  - escaped lone surrogates, which rapidjson rejects (\ud800) or turns into
//    invalid UTF-8 (\udc00), are rewritten to \ufffd beforehand: same length,
//    so every offset stays that of the input;
//  - rapidjson passes bytes inside texts through unchecked, so texts are
//    checked here and each byte that is not valid UTF-8 becomes U+FFFD; a
//    document that is all ASCII skips the check;
//  - numbers arrive as their literal and are converted with from_chars;
//  - rapidjson stops at the end of the first value and the rest is checked
//    here, so a NUL byte cannot pass for the end of the input.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "json_oracle/json_value.h"
#include "platform/json_errors.h"
#include "platform/text.h"

namespace json {

namespace {

// Bytes of NUL after the input: rapidjson's SSE2 scans load aligned 16-byte
// blocks and may look up to 15 bytes past the terminating NUL.
constexpr std::size_t kPadding = 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The code point of the \uXXXX escape at buffer[i], if it is one.
std::optional<int> UnicodeEscape(const std::string& buffer, std::size_t i, std::size_t size) {
  if (i + 6 > size || buffer[i] != '\\' || buffer[i + 1] != 'u') return std::nullopt;
  int value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = text::HexValue(buffer[k]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// Rewrites each escaped lone surrogate in buffer[0, size) to \ufffd.
// Backslashes are only valid inside texts, where they pair with the byte
// after them; a document that breaks that pairing fails to parse anyway, at
// or before the place where this scan loses step.
void ReplaceLoneSurrogates(std::string& buffer, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    const void* found = std::memchr(buffer.data() + i, '\\', size - i);
    if (found == nullptr) return;
    i = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
    const std::optional<int> unit = UnicodeEscape(buffer, i, size);
    if (!unit) {
      i += 2;  // any other escape, \\ included
      continue;
    }
    if (*unit >= 0xd800 && *unit <= 0xdbff) {
      const std::optional<int> next = UnicodeEscape(buffer, i + 6, size);
      if (next && *next >= 0xdc00 && *next <= 0xdfff) {
        i += 12;  // a valid pair
        continue;
      }
    }
    if (*unit >= 0xd800 && *unit <= 0xdfff) buffer.replace(i + 2, 4, "fffd");
    i += 6;
  }
}

// `bytes` with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidText(const char* data, std::size_t size) {
  const std::string_view bytes(data, size);
  std::size_t i = 0;
  while (i < size) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = text::Utf8SequenceLength(bytes, i);
    if (n == 0) break;
    i += n;
  }
  if (i == size) return std::string(bytes);
  std::string out(bytes.substr(0, i));
  out.reserve(size + 8);
  while (i < size) {
    const std::size_t n =
        static_cast<unsigned char>(bytes[i]) < 0x80 ? 1 : text::Utf8SequenceLength(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

// The length of the number literal (JSON grammar) at text[i], 0 if none.
std::size_t NumberLength(std::string_view text, std::size_t i) {
  const std::size_t start = i;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
    ++i;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const std::size_t mark = i;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) i = mark;
  }
  return i - start;
}

// A number literal of the input that rapidjson cannot be trusted with (it
// rejects some that are in range, such as 0e400) and that the buffer holds
// as "0" padded with spaces.
struct NumberFix {
  std::size_t offset;
  std::string_view literal;
};

// The end of the run of bytes from `i` on that may belong to a number.
std::size_t NumberBytesEnd(std::string_view input, std::size_t i) {
  while (i < input.size() &&
         std::string_view("0123456789+-.eE").find(input[i]) != std::string_view::npos)
    ++i;
  return i;
}

// Writes every in-range number literal that has an exponent or a long whole
// part as "0" and spaces, and lists them. Texts are skipped; the scan keeps
// step with the parser up to the first syntax error, which the parse
// reports before reaching anything this changed.
std::vector<NumberFix> DefuseNumbers(std::string_view input, std::string& buffer) {
  std::vector<NumberFix> fixes;
  std::size_t i = 0;
  while (i < input.size()) {
    const char c = input[i];
    if (c == '"') {
      for (++i; i < input.size() && input[i] != '"'; ++i) {
        if (input[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const std::size_t n = NumberLength(input, i);
    if (n == 0) {
      i = NumberBytesEnd(input, i);
      continue;
    }
    const std::string_view literal = input.substr(i, n);
    const bool exponent = literal.find_first_of("eE") != std::string_view::npos;
    const bool longWhole =
        literal.find('.') == std::string_view::npos ? n >= 300 : literal.find('.') >= 300;
    double ignored = 0;
    const bool inRange = std::from_chars(literal.data(), literal.data() + n, ignored).ec !=
                             std::errc::result_out_of_range ||
                         !NumberOverflows(literal);
    if ((exponent || longWhole) && inRange) {
      buffer[i] = '0';
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                buffer.begin() + static_cast<std::ptrdiff_t>(i + n), ' ');
      fixes.push_back({i, literal});
    }
    // What follows a literal without a separator (a broken exponent, as in
    // 1e--1e-400) is no literal of its own: stood in for, it would read as
    // one and hide the syntax error.
    i = NumberBytesEnd(input, i + n);
  }
  return fixes;
}

// Our wording of a rapidjson failure at `offset` of the input.
std::string Describe(rapidjson::ParseErrorCode code, std::size_t offset, std::string_view input) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
    case rapidjson::kParseErrorValueInvalid:
      return InvalidCharacter(input, offset, "looking for beginning of value");
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return InvalidCharacter(input, offset, "after top-level value");
    case rapidjson::kParseErrorObjectMissName:
      return InvalidCharacter(input, offset, "looking for beginning of object key string");
    case rapidjson::kParseErrorObjectMissColon:
      return InvalidCharacter(input, offset, "after object key");
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return InvalidCharacter(input, offset, "after object key:value pair");
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return InvalidCharacter(input, offset, "after array element");
    case rapidjson::kParseErrorStringEscapeInvalid:
      // Either an unknown escape (the offset is its backslash) or a raw
      // control character.
      if (offset < input.size() && input[offset] == '\\') {
        return InvalidCharacter(input, offset + 1, "in string escape code");
      }
      return InvalidCharacter(input, offset, "in string literal");
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: {
      // The offset is the backslash of \uXXXX.
      std::size_t bad = offset + 2;
      while (bad < input.size() && bad < offset + 6 && text::HexValue(input[bad]) >= 0) ++bad;
      return InvalidCharacter(input, bad, "in \\u hexadecimal character escape");
    }
    case rapidjson::kParseErrorStringMissQuotationMark:
      return InvalidCharacter(input, offset, "in string literal");
    case rapidjson::kParseErrorNumberMissFraction:
      return InvalidCharacter(input, offset, "after decimal point in numeric literal");
    case rapidjson::kParseErrorNumberMissExponent:
      return InvalidCharacter(input, offset, "in exponent of numeric literal");
    default:
      return "syntax error at offset " + std::to_string(offset);
  }
}

}  // namespace

namespace {

// What a thread keeps from one parse to the next, so that reading document
// after document does not allocate these again each time.
struct Scratch {
  struct Frame {
    std::size_t values;  // where the entries of an open array or object start
    std::size_t keys;
  };
  std::string buffer;
  std::vector<Value> values;
  std::vector<std::string> keys;
  std::vector<Frame> frames;
  std::vector<std::uint32_t> order;

  // Drops what one unusually large document left behind.
  void trim() {
    constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
    values.clear();
    keys.clear();
    frames.clear();
    if (buffer.capacity() > kKeepBytes) std::string().swap(buffer);
    if (values.capacity() * sizeof(Value) > kKeepBytes) std::vector<Value>().swap(values);
    if (keys.capacity() * sizeof(std::string) > kKeepBytes) std::vector<std::string>().swap(keys);
    if (frames.capacity() * sizeof(Frame) > kKeepBytes) std::vector<Frame>().swap(frames);
    if (order.capacity() * sizeof(std::uint32_t) > kKeepBytes)
      std::vector<std::uint32_t>().swap(order);
  }
};

}  // namespace

// Receives rapidjson's events and builds the Value. Open arrays and objects
// keep their entries on flat stacks; each is gathered into a vector of its
// own, allocated once at its final size, when it closes.
class Builder {
 public:
  Builder(Scratch& scratch, bool sortMembers, bool checkUtf8, const std::vector<NumberFix>& fixes)
      : s_(scratch), sortMembers_(sortMembers), checkUtf8_(checkUtf8), fixes_(fixes) {
    s_.values.clear();
    s_.keys.clear();
    s_.frames.clear();
  }

  bool Null() {
    s_.values.emplace_back();
    return true;
  }

  bool Bool(bool b) {
    Value& v = s_.values.emplace_back();
    v.kind_ = Value::Kind::Bool;
    v.boolean_ = b;
    return true;
  }

  // Only RawNumber is used: the reader hands every number over as written.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }

  bool RawNumber(const char* data, rapidjson::SizeType size, bool) {
    std::string_view literal(data, size);
    // In-situ parsing hands over the literal where it stands in the buffer.
    const auto offset = static_cast<std::size_t>(data - s_.buffer.data());
    if (nextFix_ < fixes_.size() && fixes_[nextFix_].offset == offset) {
      literal = fixes_[nextFix_++].literal;
    }
    double number = 0;
    const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), number);
    if (result.ec == std::errc::result_out_of_range) {
      if (NumberOverflows(literal)) {
        error_ = NumberOutOfRange(literal, offset);
        return false;
      }
      number = literal[0] == '-' ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != literal.data() + literal.size()) {
      error_ = "invalid number " + ShortLiteral(literal) + " at offset " + std::to_string(offset);
      return false;
    }
    Value& v = s_.values.emplace_back();
    v.kind_ = Value::Kind::Number;
    v.number_ = number;
    v.text_.assign(literal);
    return true;
  }

  bool String(const char* data, rapidjson::SizeType size, bool) {
    Value& v = s_.values.emplace_back();
    v.kind_ = Value::Kind::String;
    v.text_ = makeText(data, size);
    return true;
  }

  bool Key(const char* data, rapidjson::SizeType size, bool) {
    s_.keys.push_back(makeText(data, size));
    return true;
  }

  bool StartObject() { return open(); }
  bool StartArray() { return open(); }

  bool EndObject(rapidjson::SizeType) {
    const Scratch::Frame frame = s_.frames.back();
    s_.frames.pop_back();
    std::string* names = s_.keys.data() + frame.keys;
    Value* entries = s_.values.data() + frame.values;
    const std::size_t count = s_.keys.size() - frame.keys;
    Value object;
    object.kind_ = Value::Kind::Object;
    std::vector<Member>& members = object.members_;
    if (!sortMembers_ || InOrder(names, count)) {
      members.reserve(count);
      for (std::size_t k = 0; k < count; ++k)
        members.emplace_back(std::move(names[k]), std::move(entries[k]));
    } else {
      // Sort positions rather than members, then move each member once.
      // Equal names stay in document order and the last of them is kept.
      std::vector<std::uint32_t>& order = s_.order;
      order.resize(count);
      for (std::uint32_t k = 0; k < count; ++k) order[k] = k;
      std::sort(order.begin(), order.end(), [names](std::uint32_t a, std::uint32_t b) {
        const int c = names[a].compare(names[b]);
        return c < 0 || (c == 0 && a < b);
      });
      members.reserve(count);
      for (std::size_t k = 0; k < count; ++k) {
        if (k + 1 < count && names[order[k]] == names[order[k + 1]]) continue;
        members.emplace_back(std::move(names[order[k]]), std::move(entries[order[k]]));
      }
    }
    s_.keys.resize(frame.keys);
    s_.values.resize(frame.values);
    s_.values.push_back(std::move(object));
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    const Scratch::Frame frame = s_.frames.back();
    s_.frames.pop_back();
    Value array;
    array.kind_ = Value::Kind::Array;
    array.items_.assign(
        std::make_move_iterator(s_.values.begin() + static_cast<std::ptrdiff_t>(frame.values)),
        std::make_move_iterator(s_.values.end()));
    s_.values.resize(frame.values);
    s_.values.push_back(std::move(array));
    return true;
  }

  const std::string& error() const { return error_; }
  Value take() { return std::move(s_.values.back()); }

 private:
  bool open() {
    if (s_.frames.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error_ = "exceeded max depth";
      return false;
    }
    s_.frames.push_back({s_.values.size(), s_.keys.size()});
    return true;
  }

  std::string makeText(const char* data, std::size_t size) const {
    return checkUtf8_ ? ValidText(data, size) : std::string(data, size);
  }

  // Documents written by programs usually come with their names sorted.
  static bool InOrder(const std::string* names, std::size_t count) {
    for (std::size_t k = 1; k < count; ++k) {
      if (!(names[k - 1] < names[k])) return false;
    }
    return true;
  }

  Scratch& s_;
  bool sortMembers_;
  bool checkUtf8_;
  const std::vector<NumberFix>& fixes_;
  std::size_t nextFix_ = 0;
  std::string error_;
};

namespace {

constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseStopWhenDoneFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

ParseResult Failure(std::string error) {
  ParseResult result;
  result.error = std::move(error);
  return result;
}

struct Attempt {
  ParseResult result;
  bool numberTooBig = false;  // rapidjson refused a number, maybe wrongly
};

Attempt ParseBuffer(std::string_view input, Scratch& scratch, bool sortMembers, bool checkUtf8,
                    const std::vector<NumberFix>& fixes) {
  Builder builder(scratch, sortMembers, checkUtf8, fixes);
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(scratch.buffer.data());
  const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, builder);
  Attempt attempt;
  if (parsed.IsError()) {
    if (parsed.Code() == rapidjson::kParseErrorTermination) {
      attempt.result = Failure(builder.error());
    } else if (parsed.Code() == rapidjson::kParseErrorNumberTooBig) {
      const std::string_view literal =
          input.substr(parsed.Offset(), NumberLength(input, parsed.Offset()));
      attempt.result = Failure(NumberOutOfRange(literal, parsed.Offset()));
      double ignored = 0;
      const auto converted =
          std::from_chars(literal.data(), literal.data() + literal.size(), ignored);
      attempt.numberTooBig =
          converted.ec != std::errc::result_out_of_range || !NumberOverflows(literal);
    } else {
      attempt.result = Failure(Describe(parsed.Code(), parsed.Offset(), input));
    }
    return attempt;
  }
  // The buffer, not the input: numbers stood in for end in spaces there.
  std::size_t end = stream.Tell();
  while (end < input.size() && IsSpace(scratch.buffer[end])) ++end;
  if (end < input.size()) {
    attempt.result = Failure(Describe(rapidjson::kParseErrorDocumentRootNotSingular, end, input));
    return attempt;
  }
  attempt.result.value = builder.take();
  return attempt;
}

// rapidjson's SSE2 scan of a text only stops at control characters up to
// 0x19, so 0x1A to 0x1F would pass inside texts wherever a 16-byte block
// covers them. They are never valid anywhere in a document; as 0x01 they are
// refused at the same offset and with the same error (which quotes the input,
// not the buffer).
void HideHighControlBytes(std::string& buffer, std::size_t size) {
  char* bytes = buffer.data();
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    bytes[i] = c >= 0x1a && c <= 0x1f ? '\x01' : bytes[i];
  }
}

// Copies the input into the buffer rapidjson reads in place.
void Load(std::string& buffer, std::string_view input) {
  buffer.reserve(input.size() + kPadding);
  buffer.assign(input);
  buffer.append(kPadding, '\0');
  HideHighControlBytes(buffer, input.size());
  ReplaceLoneSurrogates(buffer, input.size());
}

ParseResult Read(std::string_view input, bool sortMembers) {
  if (input.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    return Failure("invalid character '\\ufeff' looking for beginning of value (byte order mark)");
  }
  if (input.size() >= std::numeric_limits<rapidjson::SizeType>::max()) {
    return Failure("JSON input too large");
  }
  thread_local Scratch scratch;
  // Every value read becomes a node many times the size of its text, so a
  // document can be too big for the memory left although its text fitted.
  // It then fails like any unreadable document, and what was built of it is
  // let go.
  try {
    Load(scratch.buffer, input);
    // When the whole input is valid UTF-8, so is every text in it (a quote
    // cannot sit inside a multi-byte sequence, and escapes decode to valid
    // UTF-8 once lone surrogates are gone), and no text needs checking.
    const bool checkUtf8 = !text::ValidUtf8(input);
    Attempt attempt = ParseBuffer(input, scratch, sortMembers, checkUtf8, {});
    if (attempt.numberTooBig) {
      // rapidjson refused a number that is in range. The in-place parse has
      // overwritten texts, so start again from the input with such numbers
      // stood in for.
      Load(scratch.buffer, input);
      const std::vector<NumberFix> fixes = DefuseNumbers(input, scratch.buffer);
      attempt = ParseBuffer(input, scratch, sortMembers, checkUtf8, fixes);
    }
    scratch.trim();
    return std::move(attempt.result);
  } catch (const std::bad_alloc&) {
    scratch.trim();
    return Failure("out of memory while reading a JSON input of " + std::to_string(input.size()) +
                   " bytes");
  }
}

}  // namespace

ParseResult Parse(std::string_view text) { return Read(text, true); }

ParseResult ParseOrdered(std::string_view text) { return Read(text, false); }

}  // namespace json
