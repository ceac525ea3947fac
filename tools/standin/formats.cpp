/*
 * Small text helpers: slugs, strict integer parsing, UTC time stamps and a check for short uids.
 * None of them keeps state, and letters are judged by ASCII ranges, so the locale has no effect.
 */
#include "formats.h"

#include <array>

namespace standin {

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Digits are filled in from the right and padded with zeros: 7 at width 2 gives "07". Higher
// digits that don't fit are cut off, the value must not be negative, and width can be at most 8,
// the buffer's size.
void AppendDigits(std::string& out, int value, int width) {
  std::array<char, 8> buf{};
  for (int i = width - 1; i >= 0; --i) {
    buf[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf.data(), static_cast<size_t>(width));
}

}  // namespace

std::string Slugify(std::string_view title) {
  std::string slug;
  slug.reserve(title.size());
  bool pendingDash = false;
  for (char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c)) {
      // A run of other characters becomes one dash, written when the next letter or digit arrives,
      // so none lead or trail: " CPU -- Load!" gives "cpu-load".
      if (pendingDash && !slug.empty()) slug.push_back('-');
      pendingDash = false;
      slug.push_back(LowerChar(ch));
    } else {
      pendingDash = true;
    }
  }
  return slug;
}

bool ParseInt64(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Eighteen digits stay below 10^18 and fit an int64, so the loop can't overflow. On failure out
  // keeps its old value.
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
  // tm counts years from 1900 and months from 0; time 0 gives 1970-01-01T00:00:00Z.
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
  // Fixed English names, not strftime, whose names follow the locale. Time 0 gives "Thu, 01 Jan
  // 1970 00:00:00 GMT".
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

}  // namespace standin
