#include "text_util.h"

#include <array>

namespace standin {

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64: 'A' gives 0, 'a' 26, '0' 52. '=' gives -1 like any foreign character, so
// the decoder must deal with padding before it calls this.
int Base64Index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills the buffer from the right, which yields leading zeros without extra work: 7 in width 2
// becomes "07". The width may be at most 8, the value must not be negative, and digits beyond the
// width are lost (123 in width 2 becomes "23").
void AppendDigits(std::string& out, int value, int width) {
  std::array<char, 8> buf{};
  for (int i = width - 1; i >= 0; --i) {
    buf[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf.data(), static_cast<size_t>(width));
}

}  // namespace

// A dash is only remembered at a separator and written when the next letter or digit arrives, so
// runs collapse and neither end gets one: " Ops -- Board!" becomes "ops-board". Bytes outside
// ASCII count as separators, so a title without ASCII letters or digits gives an empty slug.
std::string Slugify(std::string_view title) {
  std::string slug;
  slug.reserve(title.size());
  bool pendingDash = false;
  for (char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c)) {
      if (pendingDash && !slug.empty()) slug.push_back('-');
      pendingDash = false;
      slug.push_back(LowerChar(ch));
    } else {
      pendingDash = true;
    }
  }
  return slug;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

// The size check keeps b[i] in range. Non-ASCII letters must match byte for byte, so "Ä" and "ä"
// differ.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's text and must not outlive it. Text of blanks alone gives
// an empty view.
std::string_view TrimSpace(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Where char is signed, bytes from 0x80 up would be negative and overwrite the higher bits;
    // the casts prevent that. "Man" packs to 0x4D616E, which splits into 19, 22, 5, 46, or "TWFu".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(kBase64[(v >> 6) & 63]);
    out.push_back(kBase64[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and "==", two give three characters and "=". "M"
  // becomes "TQ==".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Accepts only padded text of the standard alphabet, without line breaks. Empty input decodes to
// an empty string, not nullopt.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the final group. Anywhere else '=' falls
      // through to Base64Index and fails there.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = Base64Index(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Padded places contribute zero bits, and each one drops a byte below. "TQ==" gives n =
    // 0x4D0000 with pad 2, so only 0x4D, "M", is written.
    const unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                       (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both hex digits must be present: "%4" fails here, while "%41" passes and gives 4 * 16 + 1
      // = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Keeps the order of the pairs and any repeated keys. "a=1&&b&c=x=y" gives (a, 1), (b, empty) and
// (c, x=y).
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // Without the npos test, npos + 1 would wrap to 0 and the loop would never end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    // Decoding comes after splitting, so an encoded %26 or %3D stays part of the data.
    auto key = PercentDecode(part.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

bool ParseInt64(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Eighteen digits stay below 10^18 and so fit in 64 bits, which spares the loop an overflow
  // check. Longer numbers are refused even if they would fit, and leading zeros count. On failure
  // out is left untouched.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = negative ? -value : value;
  return true;
}

std::string FormatRfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out;
  // tm_year counts from 1900 and tm_mon from 0. Time 0 gives "1970-01-01T00:00:00Z".
  AppendDigits(out, tm.tm_year + 1900, 4);
  out.push_back('-');
  AppendDigits(out, tm.tm_mon + 1, 2);
  out.push_back('-');
  AppendDigits(out, tm.tm_mday, 2);
  out.push_back('T');
  AppendDigits(out, tm.tm_hour, 2);
  out.push_back(':');
  AppendDigits(out, tm.tm_min, 2);
  out.push_back(':');
  AppendDigits(out, tm.tm_sec, 2);
  out.push_back('Z');
  return out;
}

std::string FormatHttpDate(std::time_t t) {
  // HTTP dates need English names, which strftime would take from the locale. The order matches
  // tm_wday, where Sunday is 0. Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = kDays[static_cast<size_t>(tm.tm_wday)];
  out += ", ";
  AppendDigits(out, tm.tm_mday, 2);
  out.push_back(' ');
  out += kMonths[static_cast<size_t>(tm.tm_mon)];
  out.push_back(' ');
  AppendDigits(out, tm.tm_year + 1900, 4);
  out.push_back(' ');
  AppendDigits(out, tm.tm_hour, 2);
  out.push_back(':');
  AppendDigits(out, tm.tm_min, 2);
  out.push_back(':');
  AppendDigits(out, tm.tm_sec, 2);
  out += " GMT";
  return out;
}

bool IsShortUid(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Returns the byte count of the well-formed sequence starting at i, or 0 if it is malformed or cut
// short. The caller must keep i below s.size().
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Past the end this yields 0, which is no continuation byte, so a truncated sequence fails
  // without reading outside s.
  const auto at = [&](size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  if (b0 < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, so they reach the final return 0, as do stray
  // continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned b1 = at(1);
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate.
    const bool ok1 = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF) : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F) : cont(b1);
    return ok1 && cont(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned b1 = at(1);
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    const bool ok1 = b0 == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF) : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F) : cont(b1);
    return ok1 && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace standin
