/*
 * Appends compact JSON to a string. Writer builds objects and arrays, and its only memory between
 * calls is needComma_: each key or value first writes the comma that is due, then sets the flag
 * for what follows. Nesting is not tracked here, so callers must pair every begin with its end and
 * call key() before each member's value. Strings go through AppendQuoted, which copies plain runs
 * whole and halts only for escapes and UTF-8 checks; doubles go through AppendNumber, which lays
 * out the shortest digits itself.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json.h"
#include "platform/text.h"

namespace json {

namespace {

// For each byte: 0 when it is copied as it is, 1 when it needs an escape,
// 2 when it starts (or breaks) a multi-byte sequence that must be checked.
constexpr std::array<std::uint8_t, 256> MakeEscapeClass() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  // JSON does not require escapes for these three; with them, a text such as "</script>" cannot
  // end the script element of a page it is embedded in.
  table['<'] = 1;
  table['>'] = 1;
  table['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}

// SafeRunEnd tests the same set of bytes with vector comparisons. A byte given a class here must
// be caught there too, or it passes unescaped within any full block of sixteen.
constexpr std::array<std::uint8_t, 256> kEscapeClass = MakeEscapeClass();
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

// The end of the run of bytes from `i` on that are copied as they are: the
// first byte (before `size`) that needs an escape or a UTF-8 check.
std::size_t SafeRunEnd(const unsigned char* bytes, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  // Sixteen bytes at a time. The signed comparison with 0x20 catches both
  // control characters and bytes from 0x80 up.
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  // Only full blocks inside the text are loaded; the last bytes, fewer than sixteen, are left to
  // the table loop below.
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(x, below), _mm_cmpeq_epi8(x, quote)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, less)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, greater), _mm_cmpeq_epi8(x, ampersand))));
    const int mask = _mm_movemask_epi8(special);
    // The mask has one bit per byte, lowest first, so the count of trailing zeros is the offset of
    // the first special byte: mask 0b101000 gives i + 3.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < size && kEscapeClass[bytes[i]] == 0) ++i;
  return i;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  // Bytes from `run` up to `i` are accepted but not yet appended. Each branch that writes an
  // escape must first flush them and then move `run` past the replaced bytes.
  while ((i = SafeRunEnd(bytes, i, size)) < size) {
    if (kEscapeClass[bytes[i]] == 2) {
      const std::size_t n = text::Utf8SequenceLength(text, i);
      // U+2028 and U+2029 end lines in JavaScript source; written raw they
      // would break a document embedded in a script.
      const bool lineSeparator = n == 3 && bytes[i] == 0xe2 && bytes[i + 1] == 0x80 &&
                                 (bytes[i + 2] == 0xa8 || bytes[i + 2] == 0xa9);
      // A valid sequence joins the pending run: only `i` moves, so it is copied later together
      // with its neighbours.
      if (n != 0 && !lineSeparator) {
        i += n;
        continue;
      }
      out.append(text.data() + run, i - run);
      if (n == 0) {
        out += "\\ufffd";
        i += 1;
      } else {
        out += bytes[i + 2] == 0xa8 ? "\\u2028" : "\\u2029";
        i += 3;
      }
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    AppendEscape(out, bytes[i]);
    ++i;
    run = i;
  }
  out.append(text.data() + run, size - run);
  out.push_back('"');
}

void AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // No JSON form exists; null keeps the output a valid document.
    out += "null";
    return;
  }
  // Zero has to be handled before the magnitude test, which would send it to the exponent form as
  // "0e+0". Negative zero compares equal to 0, so its sign is asked for separately.
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return;
  }
  // The shortest digits that read back as `d`, with their decimal exponent:
  // "-1.2345e+20" -> digits "12345", exponent 20.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  const char* p = buffer;
  const char* end = result.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p)));
  // The shortest form of a double has at most 17 significant digits, so they fit.
  char digits[32];
  std::size_t count = 0;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[count++] = *q;
  }
  int exponent = 0;
  // std::from_chars accepts a minus sign but no plus sign: "e+20" is read from the 2, "e-07" from
  // the minus.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);

  const double magnitude = std::fabs(d);
  // These are the bounds at which JavaScript also changes to exponent form. The exponent is
  // written without padding: 1.5e-07 becomes "1.5e-7".
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits + 1, count - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    char exponentText[8];
    const auto written = std::to_chars(exponentText, exponentText + sizeof exponentText,
                                       exponent < 0 ? -exponent : exponent);
    out.append(exponentText, written.ptr);
    return;
  }
  // Here the value is below 1. For 0.00012 the digits are "12" and the exponent is -4, so three
  // zeros follow "0.".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
    return;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  // The digits end before the decimal point, so zeros fill the gap: 1500 has digits "15" and four
  // integer digits, giving "15" and "00". Otherwise the point falls among the digits: 12.5 has
  // "125" and two integer digits.
  if (integerDigits >= count) {
    out.append(digits, count);
    out.append(integerDigits - count, '0');
    return;
  }
  out.append(digits, integerDigits);
  out.push_back('.');
  out.append(digits + integerDigits, count - integerDigits);
}

void Writer::separate() {
  if (needComma_) out_.push_back(',');
}

Writer& Writer::beginObject() {
  separate();
  out_.push_back('{');
  needComma_ = false;
  return *this;
}

Writer& Writer::endObject() {
  out_.push_back('}');
  // The closed object is itself a value of whatever encloses it, so the next sibling needs a
  // comma. This is why one flag serves every depth.
  needComma_ = true;
  return *this;
}

Writer& Writer::beginArray() {
  separate();
  out_.push_back('[');
  needComma_ = false;
  return *this;
}

Writer& Writer::endArray() {
  out_.push_back(']');
  needComma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  AppendQuoted(out_, name);
  out_.push_back(':');
  // The member's value must follow the colon directly; writing that value sets the flag again for
  // the next key.
  needComma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  separate();
  AppendQuoted(out_, text);
  needComma_ = true;
  return *this;
}

Writer& Writer::number(double d) {
  separate();
  AppendNumber(out_, d);
  needComma_ = true;
  return *this;
}

// Formatted as an integer, not through a double, so all 64 bits stay exact. The longest value has
// 20 characters with its sign.
Writer& Writer::integer(std::int64_t n) {
  separate();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out_.append(buffer, result.ptr);
  needComma_ = true;
  return *this;
}

Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  needComma_ = true;
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  needComma_ = true;
  return *this;
}

// `bytes` counts what is still to come, on top of the text already there. The comma flag is
// untouched, so this may be called between any two steps.
Writer& Writer::reserve(std::size_t bytes) {
  out_.reserve(out_.size() + bytes);
  return *this;
}

// Appended without a check or an escape: it must be exactly one complete JSON value. An empty text
// would still count as a value and leave a stray comma.
Writer& Writer::written(std::string_view compact) {
  separate();
  out_.append(compact);
  needComma_ = true;
  return *this;
}

}  // namespace json
