// The command-line flags of the program: "-name", "--name", "-name=value"
// and "-name value" forms; text flags and one true/false flag. The program
// takes no positional arguments: any argument that is not a flag is an
// error, so that a stray word never quietly changes what a run does.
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
  // When not empty, a value given on the command line must be one of these.
  std::vector<std::string> choices;
  // A value given on the command line must not be empty.
  bool nonEmpty = false;
};

enum class Outcome { Parsed, Help, Error };

struct ParseResult {
  Outcome outcome = Outcome::Parsed;
  std::string error;  // the message for Outcome::Error, without line feed
};

// Parses `args` (without the program name) into `flags`, whose values start
// as their defaults. An argument that is not a flag (shorter than two
// characters or not beginning with "-"), wherever it stands and also after
// "--", is the error `unexpected argument "<arg>"`. A value outside a flag's
// choices, or an empty value for a non-empty flag, is the error
// `invalid value "<v>" for flag -<name>: <why>`.
[[nodiscard]] ParseResult Parse(std::vector<Flag>& flags, const std::vector<std::string>& args);

// The usage text: "Usage of <program>:" and one entry per flag, in byte
// order of the names.
std::string Usage(std::string_view program, const std::vector<Flag>& flags);

}  // namespace flags
