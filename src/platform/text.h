// Small text helpers shared by the platform layers.
#pragma once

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

}  // namespace text
