/*
 * Turns the command line into an Options record and holds the help text. The parser walks argv
 * from left to right, splits a long option at its first equals sign, and otherwise takes the
 * following argument as the value. Numeric values are range-checked before they are stored.
 * Parsing ends at the first help request or error, and fields set by earlier options then keep
 * their new values.
 */
#include "options.h"

#include <cstdlib>
#include <string_view>

#include "text_util.h"

namespace standin {

namespace {

// Both limits are inclusive. The result is written only after the checks pass, so a rejected value
// leaves the field as it was.
bool ReadInt(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  std::int64_t v = 0;
  if (!ParseInt64(text, v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

const char* UsageText() {
  return "usage: grafana-standin [options]\n"
         "  --listen HOST:PORT        Grafana API address (default 127.0.0.1:3000); HOST within\n"
         "                            127.0.0.0/8 or \"localhost\"; PORT 0 picks a free port\n"
         "  --chronograf              also serve Chronograf on port 8888 of the same host\n"
         "  --chronograf-port P       serve Chronograf on port P of the same host (implies --chronograf)\n"
         "  --chronograf-source-1     start Chronograf with one source of id \"1\"\n"
         "  --chronograf-influx-down  answer new sources 400 \"Error contacting source\"\n"
         "  --user NAME               Basic auth user (default admin)\n"
         "  --password PASS           Basic auth password (default admin)\n"
         "  --seed N                  start with N synthetic dashboards in several folders (default 0)\n"
         "  --seed-large KB            add one more dashboard of about KB kilobytes (default none)\n"
         "  --max-hits N              search hits when no limit is given (default 1000)\n"
         "  --delay-ms D              wait D ms before every answer (default 0)\n"
         "  --time-limit S            exit by itself after S seconds (default 600, at most 86400)\n"
         "  --ready-file PATH         once listening, write the addresses to PATH\n"
         "  --max-body-mb M           largest request body accepted (default 512)\n"
         "  --log                     one line per request on stderr\n"
         "  -h, --help                this text\n";
}

// Options take effect in order, so a repeated one replaces the earlier value: "--seed 5 --seed 7"
// leaves 7. The error text is set only on the paths that return Error.
ParseOutcome ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool hasValue = false;
    if (arg.substr(0, 2) == "--") {
      // Splitting at the first equals sign keeps later ones in the value: "--password=a=b" gives
      // "a=b".
      const std::size_t eq = arg.find('=');
      if (eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasValue = true;
      }
    }
    // Advancing the loop index here is what stops the value from being parsed as an option on the
    // next pass. Call it at most once per option, or it would consume a second argument.
    const auto need = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        error = "option " + std::string(arg) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    // Call this after need(), which fills in the value quoted in the message.
    const auto badValue = [&]() {
      error = "bad value for " + std::string(arg) + ": " + std::string(value);
      return ParseOutcome::Error;
    };
    // Arguments before this one have already been handled, so "--bogus --help" reports an error
    // while "--help --bogus" shows the help.
    if (arg == "-h" || arg == "--help") return ParseOutcome::Help;
    if (arg == "--chronograf") {
      o.chronograf = true;
    } else if (arg == "--chronograf-source-1") {
      o.chronograf = true;
      o.chronografSource1 = true;
    } else if (arg == "--chronograf-influx-down") {
      o.chronograf = true;
      o.chronografInfluxDown = true;
    } else if (arg == "--log") {
      o.logRequests = true;
    } else if (arg == "--listen") {
      if (!need()) return ParseOutcome::Error;
      o.listen = std::string(value);
    } else if (arg == "--chronograf-port") {
      if (!need()) return ParseOutcome::Error;
      if (!ReadInt(value, 0, 65535, o.chronografPort)) return badValue();
      // Set after the port check, so a bad port does not switch Chronograf on.
      o.chronograf = true;
    } else if (arg == "--user") {
      if (!need()) return ParseOutcome::Error;
      o.user = std::string(value);
    } else if (arg == "--password") {
      if (!need()) return ParseOutcome::Error;
      o.password = std::string(value);
    } else if (arg == "--seed") {
      if (!need()) return ParseOutcome::Error;
      if (!ReadInt(value, 0, 100000, o.seed)) return badValue();
    } else if (arg == "--seed-large") {
      if (!need()) return ParseOutcome::Error;
      if (!ReadInt(value, 1, 1024 * 1024, o.seedLargeKb)) return badValue();
    } else if (arg == "--max-hits") {
      if (!need()) return ParseOutcome::Error;
      if (!ReadInt(value, 1, 5000, o.maxHits)) return badValue();
    } else if (arg == "--delay-ms") {
      if (!need()) return ParseOutcome::Error;
      if (!ReadInt(value, 0, 60000, o.delayMs)) return badValue();
    } else if (arg == "--time-limit") {
      if (!need()) return ParseOutcome::Error;
      char* end = nullptr;
      // strtod needs a terminated string, which a string_view does not promise. The copy must also
      // outlive the check below, because the end pointer points into it.
      const std::string copy(value);
      const double s = std::strtod(copy.c_str(), &end);
      // The end test rejects trailing text such as "10s". Writing !(s > 0) instead of s <= 0 also
      // rejects NaN, and the upper limit rejects infinity. Fractions such as 0.5 pass.
      if (copy.empty() || end == nullptr || *end != '\0' || !(s > 0) || s > 86400) return badValue();
      o.timeLimitSeconds = s;
    } else if (arg == "--ready-file") {
      if (!need()) return ParseOutcome::Error;
      o.readyFile = std::string(value);
    } else if (arg == "--max-body-mb") {
      if (!need()) return ParseOutcome::Error;
      if (!ReadInt(value, 1, 4000, o.maxBodyMb)) return badValue();
    } else {
      error = "unknown option " + std::string(arg);
      return ParseOutcome::Error;
    }
  }
  return ParseOutcome::Run;
}

}  // namespace standin
