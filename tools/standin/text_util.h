// Small text helpers: slugs, letter case, base64, URL decoding, times.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

// Lower-cases ASCII letters, turns every run of other characters into one
// "-" and trims dashes at both ends ("Production Overview" ->
// "production-overview"). Non-ASCII bytes count as "other characters".
std::string Slugify(std::string_view title);

// Length of the valid UTF-8 sequence that starts at text[i] (1 for ASCII),
// or 0 when the byte there does not start one.
size_t Utf8SequenceLength(std::string_view text, size_t i);

std::string LowerAscii(std::string_view text);
bool EqualFoldAscii(std::string_view a, std::string_view b);
std::string_view TrimSpace(std::string_view text);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; nullopt when the text is not valid base64.
std::optional<std::string> Base64Decode(std::string_view text);

// Percent-decoding; `plusIsSpace` for query texts. nullopt on a bad escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// "a=1&b=2&a=3" -> pairs in order. Pairs with a bad escape are dropped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// Whole decimal number, optional leading "-"; false when not one or too big.
bool ParseInt64(std::string_view text, std::int64_t& out);

// RFC 3339 in UTC as Go writes a time: "2024-03-01T09:00:00Z".
std::string FormatRfc3339(std::time_t t);
// HTTP date: "Fri, 01 Mar 2024 09:00:00 GMT".
std::string FormatHttpDate(std::time_t t);

// True when `text` is non-empty and made of ASCII letters, digits, "-", "_".
bool IsShortUid(std::string_view text);

}  // namespace standin
