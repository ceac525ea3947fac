// The report for scripts (report_file): one JSON document at the end of a
// run, interrupted or not, with what the run did and every item that failed.
#pragma once

#include <ctime>
#include <string>

#include "platform/result.h"
#include "service/tally.h"

namespace service {

struct RunFacts {
  std::time_t started = 0;
  std::time_t ended = 0;
  std::string action;  // "export", "import", "check" or "delete"
  int exitStatus = 0;
};

// The action a command line runs, as the report names it.
std::string actionName(const std::string& action, const std::string& uid);

// The report's text:
// {"started","ended","action","exitStatus","counts":[{"step","kind","total","done","existing",
// "failed","skipped"}],"failed":[{"kind","item","line"}]}. `skipped` is what
// the run never came to (an interrupt, a refused password).
std::string writeReport(const RunFacts& facts, const RunTally& tally);

// Writes the report to `path` whole or not at all.
[[nodiscard]] platform::Status saveReport(const std::string& path, const RunFacts& facts,
                                          const RunTally& tally);

}  // namespace service
