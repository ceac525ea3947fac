// What the indexing and the writing of a json::Document share: stepping
// through the text of a document. Internal to json_document*.cpp.
#pragma once

#include <cstddef>
#include <string>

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

// The first offset from `i` on, before `size`, that holds '"', '\\' or a
// control character; `size` when there is none.
std::size_t TextStop(const char* text, std::size_t i, std::size_t size);

// The code point of the four hexadecimal digits at `p`, or -1.
int Hex4(const char* p);

// Appends the content of a quoted text, `p` to `end` (the bytes between the
// quotes), with its escapes resolved. The escapes must be valid and every
// escaped surrogate part of a pair: the indexer checked them.
void AppendUnescaped(std::string& out, const char* p, const char* end);

}  // namespace json::scan
