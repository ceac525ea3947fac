// The command-line flags of the program: "-name", "--name", "-name=value"
// and "-name value" forms; text flags and one true/false flag.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flags {

struct Flag {
  std::string name;
  bool isBool = false;
  std::string usage;
  std::string defaultValue;  // texts; "false" or "true" for the true/false flag
  std::string value;         // the parsed value, starting as the default
};

enum class Outcome { Parsed, Help, Error };

struct ParseResult {
  Outcome outcome = Outcome::Parsed;
  std::string error;  // the message for Outcome::Error, without line feed
};

// Parses `args` (without the program name) into `flags`, whose values start
// as their defaults. Parsing stops at the first argument that is not a flag
// (shorter than two characters or not beginning with "-") or after "--".
ParseResult Parse(std::vector<Flag>& flags, const std::vector<std::string>& args);

// The usage text: "Usage of <program>:" and one entry per flag, in byte
// order of the names.
std::string Usage(std::string_view program, const std::vector<Flag>& flags);

}  // namespace flags
