// The wording of the failures of reading JSON, as Go's reader words them,
// shared by every reader that must word them alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// "invalid character 'x' <context> at offset N", or "unexpected end of JSON
// input" when `offset` is at or past the end of `input`.
std::string InvalidCharacter(std::string_view input, std::size_t offset, std::string_view context);

// A number literal as failures quote it: its first 40 bytes and "..." when
// it is longer.
std::string ShortLiteral(std::string_view literal);

// Whether a number literal that from_chars finds out of range is too large
// (rather than too small, which reads as zero): its leading significant
// digit is at 10^0 or above once the exponent is applied.
bool NumberOverflows(std::string_view literal);

// The failure for a number literal too large for a double, at `offset`.
std::string NumberOutOfRange(std::string_view literal, std::size_t offset);

}  // namespace json
