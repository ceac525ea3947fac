// The flag parser on arbitrary argument lists (the input split at NUL
// bytes), with the program's own flags.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/flags.h"

namespace {

// The checks below use positions: 0 to 3 are the text flags, 1 is the action and 4 the boolean.
// Reordering the list means changing those indexes.
std::vector<flags::Flag> ProgramFlags() {
  return {
      {"c", false, "configuration file", "config.json", "config.json"},
      {"a", false, "action", "", "", {"import", "export", "check"}},
      {"m", false, "modules", "", ""},
      {"d", false, "uid to delete", "", "", {}, true},
      {"v", true, "version", "false", "false"},
  };
}

// substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  // The bound includes input.size(), so empty input gives one empty argument and a closing NUL
  // gives an empty last one: "a" and a NUL become "a" and "".
  for (std::size_t start = 0; start <= input.size();) {
    // With no further NUL, find returns npos and min turns it into the end of the input; start
    // then passes the end and the loop stops.
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  // Parse stores the values it reads in this list, which is why it is checked afterwards.
  std::vector<flags::Flag> all = ProgramFlags();
  const flags::ParseResult result = flags::Parse(all, args);
  switch (result.outcome) {
    case flags::Outcome::Error:
      FUZZ_CHECK(StartsWith(result.error, "bad flag syntax: -") ||
                     StartsWith(result.error, "flag provided but not defined: -") ||
                     StartsWith(result.error, "flag needs an argument: -") ||
                     StartsWith(result.error, "invalid boolean value \"") ||
                     StartsWith(result.error, "invalid value \"") ||
                     StartsWith(result.error, "unexpected argument \""),
                 result.error);
      break;
    case flags::Outcome::Help:
      FUZZ_CHECK(result.error.empty(), result.error);
      break;
    case flags::Outcome::Parsed: {
      FUZZ_CHECK(result.error.empty(), result.error);
      FUZZ_CHECK(all[4].value == "true" || all[4].value == "false", all[4].value);
      // A text flag holds its default, a whole argument or what follows the
      // "=" of one.
      for (std::size_t f = 0; f < 4; ++f) {
        const std::string& value = all[f].value;
        bool found = value == all[f].defaultValue;
        for (const std::string& arg : args) {
          if (found) break;
          // For "-c=x.json" and the value "x.json" the argument ends in the value and the byte
          // before it is "=". An empty value from "-c=" matches the same way.
          found =
              arg == value || (arg.size() > value.size() &&
                               arg.compare(arg.size() - value.size(), value.size(), value) == 0 &&
                               arg[arg.size() - value.size() - 1] == '=');
        }
        FUZZ_CHECK(found, value);
      }
      // The action is one of its choices or absent.
      FUZZ_CHECK(all[1].value.empty() || all[1].value == "import" || all[1].value == "export" ||
                     all[1].value == "check",
                 all[1].value);
      // A stray word after a complete command line is always refused, by name.
      std::vector<std::string> longer = args;
      // The original arguments parsed completely, so "positional" stands where a flag is expected.
      // The undefined "-x" and the "-c" without a value come after it and must not be reported in
      // its place.
      longer.insert(longer.end(), {"positional", "-x", "-c"});
      std::vector<flags::Flag> again = ProgramFlags();
      const flags::ParseResult second = flags::Parse(again, longer);
      FUZZ_CHECK(
          second.outcome == flags::Outcome::Error &&
              second.error == "unexpected argument \"positional\": every argument must be a flag",
          second.error);
      break;
    }
  }
  // Runs after every outcome, so the usage text is also built from a list that a failed parse may
  // have left partly filled.
  const std::string usage = flags::Usage("dashferry", all);
  FUZZ_CHECK(StartsWith(usage, "Usage of dashferry:\n"), usage);
  return 0;
}
