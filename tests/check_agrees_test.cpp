// The check against the run it describes: for each case the stand-in plays
// a Grafana release, `-a check` says what the run would do, then the run
// goes with the same configuration, and what it did must be what the check
// said.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"
#include "support/standin_process.h"

namespace testing_support {
namespace {

// The number of dashboards the check says the export would write.
int PredictedWrites(const std::string& checkLog) {
  for (const std::string& line : Lines(checkLog)) {
    for (const std::string start :
         {"check: the export would write 0 of ", "check: the export would write "}) {
      if (line.rfind(start, 0) == 0)
        return start.find(" of ") != std::string::npos ? 0 : std::stoi(line.substr(start.size()));
    }
  }
  ADD_FAILURE() << "no export line in\n" << checkLog;
  return -1;
}

TEST(CheckAgreesWithTheRun, ExportPath) {
  Standin standin(FreeLoopbackAddress(0), {"--grafana-version", "12.x", "--seed", "3"});
  ASSERT_FALSE(standin.hostPort().empty());
  const std::string dir = TempDir();
  WriteFile(dir + "/file", "");
  for (const std::string& layout : {std::string("flat"), std::string("tree")}) {
    for (const std::string& path : {dir + "/new/" + layout, dir + "/file/" + layout}) {
      SCOPED_TRACE(layout + " into " + path);
      const std::string config =
          WriteConfig(dir, standin.hostPort(),
                      R"("export":{"layout":")" + layout + R"(","export_path":")" + path + R"("})");
      const RunResult check = RunBinary({.args = {"-c", config, "-a", "check"}});
      const RunResult run = RunBinary({.args = {"-c", config, "-a", "export"}});
      int written = 0;
      for (const std::string& line : Lines(run.log)) {
        if ((line.rfind("export dashboard ", 0) == 0 || line.rfind("backup dashboard ", 0) == 0) &&
            line.find(" success") != std::string::npos) {
          ++written;
        }
      }
      EXPECT_EQ(PredictedWrites(check.log), written) << "check:\n"
                                                     << check.log << "run:\n"
                                                     << run.log;
    }
  }
}

}  // namespace
}  // namespace testing_support
