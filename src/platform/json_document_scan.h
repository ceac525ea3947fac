// What the indexing and the writing of a json::Document share: stepping
// through the text of a document. Internal to json_document*.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::scan {

// A number literal that is a plain integer (an optional minus sign and
// digits) of at most this many digits is exactly a double, and written as it
// was read: AppendNumber writes those doubles with the same digits.
inline constexpr std::size_t kMaxCopiedDigits = 15;

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first offset from `i` on that holds no white space. `text` must end
// in a byte that is not white space (a std::string's terminating NUL does).
inline std::size_t SkipSpace(const char* text, std::size_t i) {
  while (IsSpace(text[i])) ++i;
  return i;
}

// The first offset from `i` on, before `size`, that holds a byte a quoted
// text may not hold as it is in a writing: '"', '\\', a control character,
// '<', '>', '&', or 0xE2 (which starts U+2028 and U+2029); `size` when there
// is none.
inline std::size_t TextStop(const char* text, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  // Sixteen bytes at a time. max_epu8(x, 0x1f) == 0x1f holds for the bytes
  // up to 0x1f, compared without sign; x | 4 == '&' for '"' and '&' alone,
  // x | 2 == '>' for '<' and '>' alone.
  const __m128i control = _mm_set1_epi8(0x1f);
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  const __m128i bit2 = _mm_set1_epi8(4);
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i bit1 = _mm_set1_epi8(2);
  const __m128i greater = _mm_set1_epi8('>');
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, control), control),
                                  _mm_cmpeq_epi8(x, backslash)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(x, bit2), ampersand),
                                               _mm_cmpeq_epi8(_mm_or_si128(x, bit1), greater)),
                                  _mm_cmpeq_epi8(x, e2)));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0xE2)
      return i;
  }
  return size;
}

// Whether the UTF-8 bytes at `p` are U+2028 or U+2029, which a writing escapes.
inline bool LineSeparatorAt(const char* p) {
  return p[0] == '\xE2' && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9');
}

// The code point of the four hexadecimal digits at `p`, or -1.
int Hex4(const char* p);

// Appends the content of a quoted text, `p` to `end` (the bytes between the
// quotes), with its escapes resolved and each escaped surrogate that is not
// half of a pair as U+FFFD. The escapes must be valid: they were checked.
void AppendUnescaped(std::string& out, const char* p, const char* end);

// The offset of the closing quote of the text whose content starts at
// `start`. The text must have been checked.
std::size_t TextEnd(const char* text, std::size_t start, std::size_t size);

// Checks `text` as one whole JSON document, for the texts the indexer gives
// up on (json_document_check.cpp). Returns the failure, worded as Go's
// reader words it, or nothing when the text is valid. Then, when a quoted
// text holds bytes that are not UTF-8 or escaped lone surrogates, `repaired`
// receives the whole text with each such quoted text written anew (those
// bytes and surrogates as U+FFFD); otherwise it is left empty.
std::string Check(std::string_view text, std::string& repaired);

}  // namespace json::scan
