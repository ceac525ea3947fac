/*
 * Converts between values and their text forms: slugs, integers, UTC dates and uids. The functions
 * share no state; both date formats go through FormatUtc, and the slug and uid checks use the same
 * ASCII test.
 */
#include "formats.h"

#include <array>
#include <ctime>

#include "platform/text.h"

namespace standin {

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// A run of other characters becomes one dash, written only before a later letter or digit, so none
// leads or trails: " A/B & C!" gives "a-b-c". A title without ASCII letters or digits gives an
// empty slug.
std::string Slugify(std::string_view title) {
  std::string slug;
  slug.reserve(title.size());
  bool pendingDash = false;
  for (char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c)) {
      if (pendingDash && !slug.empty()) slug.push_back('-');
      pendingDash = false;
      slug.push_back(text::LowerAscii(ch));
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
  // Eighteen digits always fit in 64 bits, so the loop cannot overflow. Leading zeros count too,
  // and out stays untouched on failure.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = negative ? -value : value;
  return true;
}

namespace {

// The stand-in never sets a locale, so strftime writes the C locale's
// English day and month names that HTTP dates need.
std::string FormatUtc(std::time_t t, const char* format) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::array<char, 64> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
  return std::string(buf.data(), n);
}

}  // namespace

std::string FormatRfc3339(std::time_t t) { return FormatUtc(t, "%Y-%m-%dT%H:%M:%SZ"); }

std::string FormatHttpDate(std::time_t t) { return FormatUtc(t, "%a, %d %b %Y %H:%M:%S GMT"); }

bool IsShortUid(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace standin
