// Stepping through the text of a json::Document: what its indexing and its
// writing share.
#include <cstring>

#include "platform/json_document_scan.h"
#include "platform/text.h"

namespace json {

namespace scan {

int Hex4(const char* p) {
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = text::HexValue(p[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void AppendUnescaped(std::string& out, const char* p, const char* end) {
  while (p < end) {
    const char* backslash =
        static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (backslash == nullptr) {
      out.append(p, end);
      return;
    }
    out.append(p, backslash);
    const char c = backslash[1];
    p = backslash + 2;
    switch (c) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto unit = static_cast<char32_t>(Hex4(p));
        p += 4;
        const int low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? Hex4(p + 2) : -1;
        if (unit >= 0xd800 && unit <= 0xdbff && low >= 0xdc00 && low <= 0xdfff) {
          unit = 0x10000 + ((unit - 0xd800) << 10) + (static_cast<char32_t>(low) - 0xdc00);
          p += 6;
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
          unit = 0xfffd;
        }
        text::AppendUtf8(out, unit);
        break;
      }
      default:  // " \ /
        out.push_back(c);
    }
  }
}

std::size_t TextEnd(const char* text, std::size_t start, std::size_t size) {
  // Step over the escaped byte after a backslash (no escape holds a quote or
  // a backslash after its second byte) and over the other stops.
  std::size_t i = TextStop(text, start, size);
  while (text[i] != '"') i = TextStop(text, i + (text[i] == '\\' ? 2 : 1), size);
  return i;
}

}  // namespace scan

}  // namespace json
