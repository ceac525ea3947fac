// Text forms of the imitated servers: slugs, uids, whole numbers, times.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace standin {

// Lower-cases ASCII letters, turns every run of other characters into one
// "-" and trims dashes at both ends ("Production Overview" ->
// "production-overview"). Non-ASCII bytes count as "other characters".
[[nodiscard]] std::string Slugify(std::string_view title);

// Whole decimal number of at most 18 digits, optional leading "-" or "+";
// false when `text` is not one.
[[nodiscard]] bool ParseInt64(std::string_view text, std::int64_t& out);

// RFC 3339 in UTC as Go writes a time: "2024-03-01T09:00:00Z".
[[nodiscard]] std::string FormatRfc3339(std::time_t t);
// HTTP date: "Fri, 01 Mar 2024 09:00:00 GMT".
[[nodiscard]] std::string FormatHttpDate(std::time_t t);

// True when `text` is non-empty and made of ASCII letters, digits, "-", "_".
[[nodiscard]] bool IsShortUid(std::string_view text);

}  // namespace standin
