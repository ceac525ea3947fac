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
        if (unit >= 0xd800 && unit <= 0xdbff) {
          unit = 0x10000 + ((unit - 0xd800) << 10) + (static_cast<char32_t>(Hex4(p + 2)) - 0xdc00);
          p += 6;
        }
        text::AppendUtf8(out, unit);
        break;
      }
      default:  // " \ /
        out.push_back(c);
    }
  }
}

}  // namespace scan

}  // namespace json
