/*
 * Encodes, checks, compares and escapes byte strings without keeping state or consulting the
 * locale. Base64 goes both ways, case folding touches ASCII letters only, and two escapers make
 * text fit to show: EscapeControls changes just the control characters, while Quote also wraps the
 * text in quotes and escapes invalid bytes and unprintable characters. Utf8SequenceLength is the
 * single judge of UTF-8. ValidUtf8, CharacterAt and Quote step by its answer, and its 0, for no
 * valid sequence, has to be handled before stepping on or decoding.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstring>

namespace text {

namespace {

// Indexed with six-bit values, 0 to 63. The two alphabets differ only in the last two characters,
// since '+' and '/' have meanings of their own in URLs.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kHexDigits[] = "0123456789abcdef";

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// The code point of the valid sequence of `n` bytes at `p`.
char32_t DecodeValid(const unsigned char* p, std::size_t n) {
  // `n` must be a non-zero answer of Utf8SequenceLength: 0 would land in the default case and read
  // four bytes. For E2 84 AA the parts are 0x2000, 0x100 and 0x2A, together U+212A.
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (char32_t{p[0] & 0x1fu} << 6) | (p[1] & 0x3fu);
    case 3:
      return (char32_t{p[0] & 0x0fu} << 12) | (char32_t{p[1] & 0x3fu} << 6) | (p[2] & 0x3fu);
    default:
      return (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3fu} << 12) |
             (char32_t{p[2] & 0x3fu} << 6) | (p[3] & 0x3fu);
  }
}

// Characters outside ASCII that an error message should not show as they
// are: C1 controls, spaces other than U+0020, invisible format characters,
// private use and non-characters. Unassigned code points are not known here
// and pass as printable.
bool PrintableBeyondAscii(char32_t r) {
  // Meant for code points from U+0080 up; ASCII would be refused here as well. U+00A0 is the
  // no-break space and U+00AD the soft hyphen.
  if (r <= 0xa0 || r == 0xad) return false;
  if (r == 0x061c || r == 0x1680 || r == 0x180e || r == 0x3000 || r == 0xfeff) return false;
  if (r >= 0x2000 && r <= 0x200f) return false;
  if (r >= 0x2028 && r <= 0x202f) return false;
  if (r >= 0x205f && r <= 0x206f) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  if (r >= 0xfdd0 && r <= 0xfdef) return false;
  if (r >= 0xfff0 && r <= 0xfffb) return false;
  // The last two code points of each plane are non-characters, and the mask ignores the plane:
  // U+FFFE and U+1FFFF both match.
  if ((r & 0xfffe) == 0xfffe) return false;
  if (r >= 0xe0000 && r <= 0xe007f) return false;
  // Planes 15 and 16 are private use.
  if (r >= 0xf0000) return false;
  return true;
}

// Writes exactly `digits` digits, highest first, with leading zeros: 0x0B with 2 gives "0b". Bits
// above that width are dropped.
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xf]);
  }
}

// Standard or URL alphabet: 64 characters.
std::string EncodeBase64(std::string_view bytes, const char* alphabet) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts to unsigned char, a byte from 0x80 up could turn negative and spread ones
    // over the higher bits of the group.
    const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[(group >> 18) & 0x3f]);
    out.push_back(alphabet[(group >> 12) & 0x3f]);
    out.push_back(alphabet[(group >> 6) & 0x3f]);
    out.push_back(alphabet[group & 0x3f]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and "==", two give three characters and "=". For "M"
    // (0x4D) the group is 0x4D0000, whose top six-bit parts are 19 and 16: "TQ==".
    std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(alphabet[(group >> 18) & 0x3f]);
    out.push_back(alphabet[(group >> 12) & 0x3f]);
    out.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3f] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace

std::string Base64(std::string_view bytes) { return EncodeBase64(bytes, kBase64Alphabet); }

// The '=' padding is kept in this form too.
std::string Base64Url(std::string_view bytes) { return EncodeBase64(bytes, kBase64UrlAlphabet); }

// Gives 0 to 15, or -1 for anything but a hex digit, so test the result before shifting it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point is not checked. A surrogate such as U+D800 comes out as three bytes that
// ValidUtf8 refuses, so surrogate pairs must be joined beforehand. U+00E9 takes the second branch:
// 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Thirty-two, else eight ASCII bytes at a time: most texts are mostly
    // ASCII.
    if (i + 32 <= s.size()) {
      // Copied with memcpy because the text may start at any address. A byte outside ASCII has its
      // top bit set, and the test finds it whatever the machine's byte order.
      std::uint64_t words[4];
      std::memcpy(words, s.data() + i, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= s.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    // Reached near the end of the text or when a block holds a non-ASCII byte. After each single
    // step the loop tries the larger blocks again from the new position.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text is invalid too. An empty text never enters the
    // loop and is valid.
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Bytes of non-ASCII characters pass unchanged, so folding leaves valid UTF-8 valid.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// With equal sizes, a prefix match covers the whole text. Unlike json::EqualFold, this doesn't
// take the KELVIN SIGN for a k.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithFoldAscii(a, b);
}

bool StartsWithFoldAscii(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// Takes off spaces and tabs only; line breaks stay, unlike in TrimWhiteSpace. The result points
// into the caller's bytes and is valid only as long as they are.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tabs and line breaks count as control characters here. C1 controls do not, as bytes from 0x80 up
// are passed over.
bool HasControlCharacter(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string_view TrimWhiteSpace(std::string_view s) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  const std::size_t first = s.find_first_not_of(kWhite);
  // For an empty or all-white text, substr below would get npos as its start and throw.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhite) - first + 1);
}

// Returns 1 to 4, or 0 when `i` is at or past the end, or when the bytes there are malformed or
// cut short.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t left = s.size() - i;
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  if (b < 0xc2) return 0;  // a continuation byte, or the lead of an overlong pair
  if (b < 0xe0) return left >= 2 && InRange(p[1], 0x80, 0xbf) ? 2 : 0;
  if (b < 0xf0) {
    if (left < 3) return 0;
    // The second byte's range rules out overlong forms (E0) and UTF-16
    // surrogates (ED).
    const unsigned char low = b == 0xe0 ? 0xa0 : 0x80;
    // ED A0 80 would decode to the surrogate U+D800; with the second byte held to 0x9F, U+D7FF is
    // the last character this lead can begin.
    const unsigned char high = b == 0xed ? 0x9f : 0xbf;
    return InRange(p[1], low, high) && InRange(p[2], 0x80, 0xbf) ? 3 : 0;
  }
  if (b < 0xf5) {
    if (left < 4) return 0;
    // F0 would be overlong below 0x90; F4 goes beyond U+10FFFF from 0x90.
    const unsigned char low = b == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = b == 0xf4 ? 0x8f : 0xbf;
    return InRange(p[1], low, high) && InRange(p[2], 0x80, 0xbf) && InRange(p[3], 0x80, 0xbf) ? 4
                                                                                              : 0;
  }
  // The bytes F5 to FF begin no UTF-8 sequence.
  return 0;
}

namespace {

// An ASCII control character (below 0x20, or DEL) as an escape: \n, \x1b.
void AppendControlEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    default:
      out += "\\x";
      AppendHex(out, b, 2);
  }
}

}  // namespace

// `i` must lie within `s`. The length is at least 1 even for a malformed byte, so a loop that
// steps by it always ends.
Character CharacterAt(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, b < 0x20 || b == 0x7f};
  const std::size_t n = Utf8SequenceLength(s, i);
  // A malformed byte is taken alone, and 0x80 to 0x9F counts as a control character, like the C1
  // code point of the same value.
  if (n == 0) return {1, b <= 0x9f};
  // U+0080 to U+009F: C2 80 to C2 9F.
  return {n, n == 2 && b == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f};
}

std::string EscapeControls(std::string_view s, LineBreaks breaks) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Character ch = CharacterAt(s, i);
    const char c = s[i];
    // Backslashes are not escaped, so a written \n can't be told from an escaped line break
    // afterwards; Quote does keep them apart. Malformed bytes from 0xA0 up pass as they are.
    if (!ch.control || (breaks == LineBreaks::Keep && (c == '\n' || c == '\r' || c == '\t'))) {
      out.append(s, i, ch.length);
    } else if (ch.length == 2) {
      out += "\\u00";
      AppendHex(out, static_cast<unsigned char>(s[i + 1]), 2);
    } else {
      // A lone byte, either ASCII or malformed: 0x9B on its own becomes \x9b.
      AppendControlEscape(out, static_cast<unsigned char>(c));
    }
    i += ch.length;
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f) {
      if (b == '"' || b == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b < 0x80) {
      AppendControlEscape(out, b);
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\x";
      AppendHex(out, b, 2);
      ++i;
      continue;
    }
    const char32_t r = DecodeValid(reinterpret_cast<const unsigned char*>(s.data()) + i, n);
    if (PrintableBeyondAscii(r)) {
      out.append(s, i, n);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

namespace {

// Knows the standard alphabet only. '-' and '_' give -1, so Base64Decode refuses Base64Url texts
// that contain them.
int Base64Index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
  // Padding is required, as a length that is no multiple of 4 fails. An empty text passes and
  // decodes to an empty string, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      group <<= 6;
      // '=' counts as padding only in the last two places of the last group. Elsewhere it falls
      // through to Base64Index, which gives -1, and the text is refused.
      if (c == '=' && last && k >= 2) {
        ++pad;
        continue;
      }
      const int index = Base64Index(c);
      // A character after padding, as in "TQ=A", fails here.
      if (pad > 0 || index < 0) return std::nullopt;
      group |= static_cast<std::uint32_t>(index);
    }
    // Each '=' takes one byte off the end: "TQ==" gives the group 0x4D0000 with two pads, so only
    // 0x4D, "M", is written.
    out.push_back(static_cast<char>((group >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xff));
  }
  return out;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace text
