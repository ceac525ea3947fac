// Checking a JSON text the careful way, for the texts the one-pass indexer
// of json_document_read.cpp gives up on: every failure is found and worded
// here, at the offset where Go's reader would stop, and the quoted texts that
// cannot be indexed as they stand are written anew.
#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/json.h"
#include "platform/json_document_scan.h"
#include "platform/json_errors.h"
#include "platform/text.h"

namespace json::scan {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Inputs this large were always refused, before their first byte was read.
constexpr std::size_t kMaxInputSize = 0xFFFFFFFF;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSurrogate(int unit) { return unit >= 0xd800 && unit <= 0xdfff; }
bool IsHighSurrogate(int unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool IsLowSurrogate(int unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

class Checker {
 public:
  Checker(std::string_view in, std::string& repaired) : in_(in), repaired_(repaired) {}

  std::string run() {
    if (in_.substr(0, kByteOrderMark.size()) == kByteOrderMark)
      return "invalid character '\\ufeff' looking for beginning of value (byte order mark)";
    if (in_.size() >= kMaxInputSize) return "JSON input too large";
    std::vector<char> open;  // '{' or '[' for each array and object not closed yet
    std::size_t pos = skipSpace(0);
    for (;;) {
      // A value at pos.
      const char c = at(pos);
      if (c == '{' || c == '[') {
        if (open.size() >= static_cast<std::size_t>(kMaxDepth)) return "exceeded max depth";
        open.push_back(c);
        pos = skipSpace(pos + 1);
        if (at(pos) == (c == '{' ? '}' : ']')) {
          open.pop_back();
          pos = skipSpace(pos + 1);
        } else {
          if (c == '{' && !member(pos)) return error_;
          continue;
        }
      } else if (!scalar(pos)) {
        return error_;
      }
      // After a value: its separator, the closing brackets that follow it,
      // or the end.
      for (;;) {
        if (open.empty()) {
          if (pos < in_.size()) return InvalidCharacter(in_, pos, "after top-level value");
          finishRepair();
          return {};
        }
        const bool inObject = open.back() == '{';
        const char next = at(pos);
        if (next == (inObject ? '}' : ']')) {
          open.pop_back();
          pos = skipSpace(pos + 1);
          continue;
        }
        if (next != ',') {
          return InvalidCharacter(in_, pos,
                                  inObject ? "after object key:value pair" : "after array element");
        }
        pos = skipSpace(pos + 1);
        if (inObject && !member(pos)) return error_;
        break;
      }
    }
  }

 private:
  // The byte at `pos`, NUL past the end (a NUL in the input is refused
  // wherever it stands, and the end is told apart by its offset).
  char at(std::size_t pos) const { return pos < in_.size() ? in_[pos] : '\0'; }

  std::size_t skipSpace(std::size_t pos) const {
    while (pos < in_.size() && IsSpace(in_[pos])) ++pos;
    return pos;
  }

  bool fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  // A member's name and colon at `pos`; moves `pos` to its value.
  bool member(std::size_t& pos) {
    if (at(pos) != '"')
      return fail(InvalidCharacter(in_, pos, "looking for beginning of object key string"));
    if (!quoted(pos)) return false;
    pos = skipSpace(pos);
    if (at(pos) != ':') return fail(InvalidCharacter(in_, pos, "after object key"));
    pos = skipSpace(pos + 1);
    return true;
  }

  // A text, number or literal at `pos`; moves `pos` past it and the white
  // space after it.
  bool scalar(std::size_t& pos) {
    bool read = false;
    switch (at(pos)) {
      case '"':
        read = quoted(pos);
        break;
      case 't':
        read = literal(pos, "true");
        break;
      case 'f':
        read = literal(pos, "false");
        break;
      case 'n':
        read = literal(pos, "null");
        break;
      default:
        read = number(pos);
    }
    if (read) pos = skipSpace(pos);
    return read;
  }

  bool literal(std::size_t& pos, std::string_view word) {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (at(pos + k) != word[k])
        return fail(InvalidCharacter(in_, pos + k, "looking for beginning of value"));
    }
    pos += word.size();
    return true;
  }

  bool number(std::size_t& pos) {
    const std::size_t start = pos;
    if (at(pos) == '-') ++pos;
    if (at(pos) == '0') {
      ++pos;
    } else if (IsDigit(at(pos))) {
      while (IsDigit(at(pos))) ++pos;
    } else {
      return fail(InvalidCharacter(in_, pos, "looking for beginning of value"));
    }
    const std::size_t integerEnd = pos;
    if (at(pos) == '.') {
      ++pos;
      if (!IsDigit(at(pos)))
        return brokenNumber(start, integerEnd, pos, "after decimal point in numeric literal");
      while (IsDigit(at(pos))) ++pos;
    }
    if (at(pos) == 'e' || at(pos) == 'E') {
      const std::size_t exponentStart = pos;
      ++pos;
      if (at(pos) == '+' || at(pos) == '-') ++pos;
      if (!IsDigit(at(pos)))
        return brokenNumber(start, exponentStart, pos, "in exponent of numeric literal");
      while (IsDigit(at(pos))) ++pos;
    }
    const std::string_view literal = in_.substr(start, pos - start);
    double ignored = 0;
    if (std::from_chars(literal.data(), literal.data() + literal.size(), ignored).ec ==
            std::errc::result_out_of_range &&
        NumberOverflows(literal)) {
      return fail(NumberOutOfRange(literal, start));
    }
    return true;
  }

  // A number broken at `pos`, whose literal up to `wholeEnd` was whole. Our
  // earlier reader stopped at a whole part too long for a double before it
  // saw the break, and reported the whole literal as out of range; so do we.
  bool brokenNumber(std::size_t start, std::size_t wholeEnd, std::size_t pos,
                    std::string_view context) {
    const std::string_view whole = in_.substr(start, wholeEnd - start);
    double ignored = 0;
    if (WholePartTooLong(in_, start) &&
        std::from_chars(whole.data(), whole.data() + whole.size(), ignored).ec ==
            std::errc::result_out_of_range &&
        NumberOverflows(whole)) {
      return fail(NumberOutOfRange(whole, start));
    }
    return fail(InvalidCharacter(in_, pos, context));
  }

  // Whether the whole part of the number at `start` grows, digit by digit
  // as our earlier reader added them up, to a tenth of the largest double
  // with digits still to come.
  static bool WholePartTooLong(std::string_view in, std::size_t start) {
    std::size_t i = start;
    const bool minus = in[i] == '-';
    if (minus) ++i;
    std::size_t end = i;
    while (end < in.size() && IsDigit(in[end])) ++end;
    if (end - i < 300) return false;  // far from the largest double
    const std::uint64_t limit = minus ? 0x0CCCCCCCCCCCCCCCULL : 0x1999999999999999ULL;
    const char lastDigit = minus ? '8' : '5';
    std::uint64_t whole = 0;
    for (; i < end; ++i) {
      if (whole >= limit && (whole != limit || in[i] > lastDigit)) break;
      whole = whole * 10 + static_cast<std::uint64_t>(in[i] - '0');
    }
    auto d = static_cast<double>(whole);
    for (; i < end; ++i) {
      if (d >= 1.7976931348623157e307) return true;
      d = d * 10 + (in[i] - '0');
    }
    return false;
  }

  // The four hexadecimal digits at `pos`, or -1.
  int hex4(std::size_t pos) const { return pos + 4 <= in_.size() ? Hex4(in_.data() + pos) : -1; }

  // A quoted text at `pos`; moves `pos` past its closing quote.
  bool quoted(std::size_t& pos) {
    const std::size_t start = pos;
    bool rewrite = false;  // bytes that are not UTF-8, or escaped lone surrogates
    std::size_t i = pos + 1;
    for (;;) {
      const auto c = static_cast<unsigned char>(at(i));
      if (c == '"') break;
      if (c < 0x20) {
        return fail(InvalidCharacter(in_, i, "in string literal"));
      }
      if (c >= 0x80) {
        const std::size_t n = text::Utf8SequenceLength(in_, i);
        rewrite |= n == 0;
        i += n == 0 ? 1 : n;
        continue;
      }
      if (c != '\\') {
        ++i;
        continue;
      }
      const char kind = at(i + 1);
      if (kind == '"' || kind == '\\' || kind == '/' || kind == 'b' || kind == 'f' || kind == 'n' ||
          kind == 'r' || kind == 't') {
        i += 2;
        continue;
      }
      if (kind != 'u') return fail(InvalidCharacter(in_, i + 1, "in string escape code"));
      const int unit = hex4(i + 2);
      if (unit < 0) {
        std::size_t bad = i + 2;
        while (bad < in_.size() && bad < i + 6 && text::HexValue(in_[bad]) >= 0) ++bad;
        return fail(InvalidCharacter(in_, bad, "in \\u hexadecimal character escape"));
      }
      if (IsHighSurrogate(unit) && at(i + 6) == '\\' && at(i + 7) == 'u' &&
          IsLowSurrogate(hex4(i + 8))) {
        i += 12;
        continue;
      }
      rewrite |= IsSurrogate(unit);
      i += 6;
    }
    pos = i + 1;
    if (rewrite) repair(start, pos);
    return true;
  }

  // Writes the quoted text from `start` to `end` anew into the repaired
  // text, as the writer writes what it reads as.
  void repair(std::size_t start, std::size_t end) {
    if (!repairing_) {
      repaired_.reserve(in_.size() + 16);
      repairing_ = true;
    }
    repaired_.append(in_, copied_, start - copied_);
    std::string decoded;
    AppendUnescaped(decoded, in_.data() + start + 1, in_.data() + end - 1);
    AppendQuoted(repaired_, decoded);
    copied_ = end;
  }

  void finishRepair() {
    if (repairing_) repaired_.append(in_, copied_);
  }

  std::string_view in_;
  std::string& repaired_;
  bool repairing_ = false;
  std::size_t copied_ = 0;  // the input up to here is in repaired_
  std::string error_;
};

}  // namespace

std::string Check(std::string_view text, std::string& repaired) {
  repaired.clear();
  return Checker(text, repaired).run();
}

}  // namespace json::scan
