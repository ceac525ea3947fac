/*
 * Builds the messages for failures of reading JSON, and tells a number too large for a double from
 * one too small by its digits and exponent alone, without converting it.
 */
#include "platform/json_errors.h"

#include <algorithm>

#include "platform/text.h"

namespace json {

namespace {

constexpr std::size_t kMaxQuotedLiteral = 40;

// Drops the first and last character of what text::Quote returns and puts single quotes around the
// rest. Both quote characters are answered beforehand, since which of them needs a backslash
// depends on the quotes around it.
std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  const std::string quoted = text::Quote(std::string_view(&c, 1));
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

}  // namespace

std::string InvalidCharacter(std::string_view input, std::size_t offset, std::string_view context) {
  if (offset >= input.size()) return "unexpected end of JSON input";
  return "invalid character " + QuoteChar(input[offset]) + " " + std::string(context) +
         " at offset " + std::to_string(offset);
}

std::string ShortLiteral(std::string_view literal) {
  if (literal.size() <= kMaxQuotedLiteral) return std::string(literal);
  return std::string(literal.substr(0, kMaxQuotedLiteral)) + "...";
}

// Adds the exponent to the power of ten of the first digit that is not 0. For 0.05e400 that is -2
// + 400 = 398, too large; for 123e-400 it is 2 - 400 = -398, too small. The literal must be a
// well-formed number and not empty, as literal[0] is read unchecked.
bool NumberOverflows(std::string_view literal) {
  std::size_t i = literal[0] == '-' ? 1 : 0;
  long long magnitude = 0;
  bool significant = false;
  long long place = -1;  // decimal place of the digit at i, counted from the point
  std::size_t integerDigits = 0;
  while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
    ++integerDigits;
    ++i;
  }
  for (std::size_t k = literal[0] == '-' ? 1 : 0, n = 0; n < integerDigits; ++k, ++n) {
    if (literal[k] != '0') {
      magnitude = static_cast<long long>(integerDigits - n) - 1;
      significant = true;
      break;
    }
  }
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i, --place) {
      if (!significant && literal[i] != '0') {
        magnitude = place;
        significant = true;
      }
    }
  }
  // With zeros only, as in 0e999, no exponent can make the number large.
  if (!significant) return false;
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) ++i;
    for (; i < literal.size(); ++i) {
      // The cap keeps a long run of exponent digits from overflowing long long.
      exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

std::string NumberOutOfRange(std::string_view literal, std::size_t offset) {
  return "number " + ShortLiteral(literal) + " out of range at offset " + std::to_string(offset);
}

}  // namespace json
