// Small text helpers shared by the platform layers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// Standard Base64 (RFC 4648) with "=" padding.
std::string Base64(std::string_view bytes);

// A double-quoted form of `s` for error messages: " and \ escaped, control
// characters and bytes that are not valid UTF-8 as escapes (\n, \x01, ...).
std::string Quote(std::string_view s);

// Lengths of valid UTF-8 sequences: the length of the sequence that starts
// at s[i], or 0 when the byte there does not start a valid one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// The bytes of standard Base64 with "=" padding (the form Base64 writes);
// nullopt when `text` is not such a text (a length that is not a multiple of
// 4, a character outside the alphabet, data after the padding).
[[nodiscard]] std::optional<std::string> Base64Decode(std::string_view text);

// `s` with ASCII letters in lower case; other bytes unchanged.
[[nodiscard]] std::string LowerAscii(std::string_view s);

// `s` without leading and trailing ASCII white space (space, \t, \n, \v,
// \f, \r).
[[nodiscard]] std::string_view TrimSpace(std::string_view s);

}  // namespace text
