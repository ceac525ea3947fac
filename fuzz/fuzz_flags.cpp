// The flag parser on arbitrary argument lists (the input split at NUL
// bytes), with the program's own flags.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/flags.h"

namespace {

std::vector<flags::Flag> ProgramFlags() {
  return {
      {"c", false, "configuration file", "config.json", "config.json"},
      {"a", false, "action", "", ""},
      {"m", false, "modules", "", ""},
      {"d", false, "uid to delete", "", ""},
      {"v", true, "version", "false", "false"},
  };
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  std::vector<flags::Flag> all = ProgramFlags();
  const flags::ParseResult result = flags::Parse(all, args);
  switch (result.outcome) {
    case flags::Outcome::Error:
      FUZZ_CHECK(StartsWith(result.error, "bad flag syntax: -") ||
                     StartsWith(result.error, "flag provided but not defined: -") ||
                     StartsWith(result.error, "flag needs an argument: -") ||
                     StartsWith(result.error, "invalid boolean value \""),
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
          found = arg == value ||
                  (arg.size() > value.size() && arg.compare(arg.size() - value.size(), value.size(), value) == 0 &&
                   arg[arg.size() - value.size() - 1] == '=');
        }
        FUZZ_CHECK(found, value);
      }
      // A positional argument ends the flags: whatever follows it changes nothing.
      std::vector<std::string> longer = args;
      longer.insert(longer.end(), {"positional", "-x", "-c"});
      std::vector<flags::Flag> again = ProgramFlags();
      const flags::ParseResult second = flags::Parse(again, longer);
      FUZZ_CHECK(second.outcome == flags::Outcome::Parsed, second.error);
      for (std::size_t f = 0; f < all.size(); ++f) FUZZ_CHECK(all[f].value == again[f].value, all[f].name);
      break;
    }
  }
  const std::string usage = flags::Usage("dashferry", all);
  FUZZ_CHECK(StartsWith(usage, "Usage of dashferry:\n"), usage);
  return 0;
}
