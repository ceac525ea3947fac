/*
 * Turns the command line into an Options by way of a table. ParseOptions looks up each argument in
 * kOptionRules, and Store writes its value through the rule's member pointer, whose type decides
 * how the text is read. CheckTogether runs once all arguments are in, so rules that span several
 * options don't depend on their order. A failure at any stage leaves its reason in `error`.
 */
#include "options.h"

#include <cstdlib>
#include <string_view>
#include <variant>

#include "formats.h"
#include "generation.h"

namespace standin {

namespace {

// One option: where its value goes (a flag takes none) and, for numbers,
// the accepted range.
struct OptionRule {
  // Compared with the argument up to any "=", so it includes the leading dashes.
  std::string_view name;
  // The alternative held here selects the parsing: bool is a flag, string is stored as given,
  // int64_t is a whole number and double is a count of seconds.
  std::variant<bool Options::*, std::string Options::*, std::int64_t Options::*, double Options::*>
      target;
  // Both ends are accepted for whole numbers, while for seconds `lo` itself is refused. Flags and
  // texts ignore the range.
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  // Turns on Options::chronograf too, so that the option works without --chronograf.
  bool impliesChronograf = false;
};

// A new option needs a row here, a field in Options and a line in UsageText. The ranges also keep
// the narrowing casts in main.cpp exact: 65535, for example, is the largest port that fits its
// uint16_t.
const OptionRule kOptionRules[] = {
    {"--listen", &Options::listen},
    {"--chronograf", &Options::chronograf},
    {"--chronograf-port", &Options::chronografPort, 0, 65535, true},
    {"--chronograf-source-1", &Options::chronografSource1, 0, 0, true},
    {"--chronograf-influx-down", &Options::chronografInfluxDown, 0, 0, true},
    {"--user", &Options::user},
    {"--password", &Options::password},
    {"--token", &Options::token},
    {"--grafana-version", &Options::grafanaVersion},
    {"--seed-tree", &Options::seedTree},
    {"--seed", &Options::seed, 0, 100000},
    {"--seed-large", &Options::seedLargeKb, 1, std::int64_t{1024} * 1024},
    {"--seed-small", &Options::seedSmall, 0, 1000000},
    {"--seed-v2", &Options::seedV2, 0, 10000},
    {"--dynamic-dashboards", &Options::dynamicDashboards},
    {"--strict-permissions", &Options::strictPermissions},
    {"--max-hits", &Options::maxHits, 1, 5000},
    {"--delay-ms", &Options::delayMs, 0, 60000},
    {"--rate-limit", &Options::rateLimit, 0, 1000000},
    {"--unavailable-percent", &Options::unavailablePercent, 0, 100},
    {"--unavailable-seed", &Options::unavailableSeed, 0, 1000000000},
    {"--time-limit", &Options::timeLimitSeconds, 0, 86400},
    {"--ready-file", &Options::readyFile},
    {"--max-body-mb", &Options::maxBodyMb, 1, 4000},
    {"--log", &Options::logRequests},
    {"--gzip", &Options::gzip},
    {"--tls-cert", &Options::tlsCert},
    {"--tls-key", &Options::tlsKey},
    {"--tls-client-ca", &Options::tlsClientCa},
};

// Stores `value` as `rule` says; false when it is not acceptable.
bool Store(const OptionRule& rule, std::string_view value, Options& o) {
  // get_if gives null when the rule holds another type, so the code falls through to the next
  // kind. Any text passes here, even an empty one; what it must look like is checked later, as
  // with --grafana-version in CheckTogether.
  if (const auto* text = std::get_if<std::string Options::*>(&rule.target)) {
    o.*(*text) = std::string(value);
    return true;
  }
  if (const auto* number = std::get_if<std::int64_t Options::*>(&rule.target)) {
    std::int64_t v = 0;
    // The field is written only after this test, so a refused value leaves it as it was. For
    // --max-hits, 5000 passes and 5001 doesn't.
    if (!ParseInt64(value, v) || v < rule.lo || v > rule.hi) return false;
    o.*(*number) = v;
    return true;
  }
  // Seconds: a positive decimal number up to the limit.
  const std::string copy(value);
  // strtod needs a terminated string, which a string_view doesn't promise, hence the copy. `end`
  // must reach the terminator, so "10s" is refused. Writing the lower bound as !(s > lo) turns
  // away NaN along with 0, and infinity fails the upper bound.
  char* end = nullptr;
  const double s = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end == nullptr || *end != '\0' || !(s > static_cast<double>(rule.lo)) ||
      s > static_cast<double>(rule.hi))
    return false;
  // std::get would throw for a flag's rule, but ParseOptions handles flags itself and never passes
  // them here.
  o.*std::get<double Options::*>(rule.target) = s;
  return true;
}

// Checks that only the whole command line can tell.
bool CheckTogether(const Options& o, std::string& error) {
  // True when exactly one of the two is given.
  if (o.tlsCert.empty() != o.tlsKey.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  // The check above has made sure that certificate and key are both set or both empty, so testing
  // the certificate is enough.
  if (!o.tlsClientCa.empty() && o.tlsCert.empty()) {
    error = "--tls-client-ca needs --tls-cert and --tls-key";
    return false;
  }
  const std::optional<Generation> g = ParseGeneration(o.grafanaVersion, error);
  if (!g) {
    // ParseGeneration's reason is read before the assignment replaces it, so it survives behind
    // the prefix.
    error = "bad value for --grafana-version: " + error;
    return false;
  }
  // Comes before the --seed-v2 check, which accepts dynamicDashboards without looking at the
  // release again.
  if (o.dynamicDashboards && !g->appPlatform()) {
    error = "--dynamic-dashboards needs --grafana-version 12.0 or later";
    return false;
  }
  // Schema v2 dashboards exist on 12.x only behind the switch, on 13.x always.
  if (o.seedV2 > 0 && !g->dynamicDashboardsByDefault() && !o.dynamicDashboards) {
    error = "--seed-v2 needs --grafana-version 13.x, or 12.x with --dynamic-dashboards";
    return false;
  }
  return true;
}

}  // namespace

// Defaults and limits are repeated here by hand, so a change in Options or kOptionRules has to be
// made in this text too.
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
         "  --token T                 also accept \"Authorization: Bearer T\" (besides issued API keys)\n"
         "  --grafana-version V       answer as Grafana V does: 8.5, 9.5, 10.4 (default), 11.3, 12.x,\n"
         "                            13.x, any MAJOR.MINOR[.PATCH] or MAJOR.x from 8 to 13\n"
         "  --dynamic-dashboards      12.x: serve the schema v2 dashboard versions (on by default\n"
         "                            from 13.0)\n"
         "  --strict-permissions      refuse folder permissions naming a user or team that does\n"
         "                            not exist (400), as Grafana does; off, they are kept\n"
         "  --seed-tree               start with nested folders and awkward dashboards (see README)\n"
         "  --seed N                  start with N synthetic dashboards in several folders (default 0)\n"
         "  --seed-large KB            add one more dashboard of about KB kilobytes (default none)\n"
         "  --seed-small N            add N small dashboards (three panels) in folders nested three\n"
         "                            deep; fast enough for 100000 (default 0)\n"
         "  --seed-v2 N               add N schema v2 dashboards (13.x, or 12.x with\n"
         "                            --dynamic-dashboards; default 0)\n"
         "  --max-hits N              search hits when no limit is given (default 1000)\n"
         "  --delay-ms D              wait D ms before every answer (default 0)\n"
         "  --rate-limit N            after every N requests served, answer the next one 429\n"
         "                            with \"Retry-After: 1\" (default 0: never)\n"
         "  --unavailable-percent P   answer P% of requests 503, drawn at random (default 0)\n"
         "  --unavailable-seed S      seed of those draws: the same S, the same requests (default 0)\n"
         "  --time-limit S            exit by itself after S seconds (default 600, at most 86400)\n"
         "  --ready-file PATH         once listening, write the addresses to PATH\n"
         "  --max-body-mb M           largest request body accepted (default 512)\n"
         "  --tls-cert FILE           serve https with this PEM certificate (chain) ...\n"
         "  --tls-key FILE            ... and this PEM private key, on both ports\n"
         "  --tls-client-ca FILE      require a client certificate signed by a CA in this PEM file\n"
         "  --log                     one line per request on stderr\n"
         "  --gzip                    compress answers for clients that accept gzip, as Grafana\n"
         "                            does with enable_gzip (off by default, as in Grafana)\n"
         "  -h, --help                this text\n";
}

// Works from left to right and stops at the first error or help request, so `o` may be partly
// filled unless the result is Run. An option given twice keeps its last value.
ParseOutcome ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return ParseOutcome::Help;
    std::string_view value;
    bool hasValue = false;
    // Only arguments starting with "--" are split, and only at the first "=", so --token=a=b gives
    // the value a=b.
    if (const std::size_t eq = arg.find('=');
        arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : kOptionRules) {
      if (candidate.name == arg) rule = &candidate;
    }
    if (rule == nullptr) {
      error = "unknown option " + std::string(arg);
      return ParseOutcome::Error;
    }
    // Uses "or" so that a later rule without the mark can't switch Chronograf off again.
    o.chronograf = o.chronograf || rule->impliesChronograf;
    if (const auto* flag = std::get_if<bool Options::*>(&rule->target)) {
      o.*(*flag) = true;
      continue;
    }
    // Tests hasValue rather than an empty value, so --password= sets an empty password instead of
    // taking the next argument.
    if (!hasValue) {
      if (i + 1 >= argc) {
        error = "option " + std::string(arg) + " needs a value";
        return ParseOutcome::Error;
      }
      // Takes the next argument as it stands, even if it begins with a dash, and moves `i` past it
      // so the loop doesn't read it as an option.
      value = argv[++i];
    }
    if (!Store(*rule, value, o)) {
      error = "bad value for " + std::string(arg) + ": " + std::string(value);
      return ParseOutcome::Error;
    }
  }
  return CheckTogether(o, error) ? ParseOutcome::Run : ParseOutcome::Error;
}

}  // namespace standin
