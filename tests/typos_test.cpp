// Misspelt members of those added to the file format stop every run but the
// check before anything is sent; near misses of the original members stay
// ignored, as they always were.
#include <gtest/gtest.h>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

TEST(Typos, AddedMembersMisspeltStopTheRunBeforeAnyRequest) {
  struct Case {
    std::string members;  // added to the configuration
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {R"("export":{"export_path":"out","layot":"tree"})",
       {"-a", "export"},
       "unknown member layot in export, did you mean layout? nothing was sent\n"},
      {R"("concurency":8)",
       {"-a", "export"},
       "unknown member concurency in the configuration, did you mean concurrency? nothing was sent\n"},
      {R"("failure_exit_stauts":3)",
       {"-a", "import"},
       "unknown member failure_exit_stauts in the configuration, did you mean failure_exit_status? "
       "nothing was sent\n"},
      {R"("folders":[{"uid":"a","title":"A","parent_uuid":"p"}])",
       {"-a", "import", "-m", "dashboard"},
       "unknown member parent_uuid in folders[0], did you mean parent_uid? nothing was sent\n"},
      {R"("tls":{"ca_fiel":"x"})",
       {"-d", "cpu"},
       "unknown member ca_fiel in tls, did you mean ca_file? nothing was sent\n"},
      // The first in file order is named.
      {R"("restor":{},"concurency":8)",
       {"-a", "export"},
       "unknown member restor in the configuration, did you mean restore? nothing was sent\n"},
  };
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                     [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  for (const Case& c : cases) {
    const std::string dir = testing_support::TempDir();
    std::vector<std::string> args = {
        "-c", testing_support::WriteConfig(dir, grafana.hostPort(), c.members)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunBinary({.args = args, .workDir = dir});
    EXPECT_EQ(r.status, 1) << c.members;
    EXPECT_EQ(r.log, c.line) << c.members;
  }
  EXPECT_EQ(grafana.requests().size(), 0u);
}

// Near misses of the original members, short names and names far from every
// added member change nothing: the run goes on as before.
TEST(Typos, OriginalMembersNearMissesAndShortNamesStayIgnored) {
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                     [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  for (const std::string members : {
           R"("export":{"export_path":"out","folder_uids":["x"]})",
           R"("apiKeys":[{"name":"k","role":"Viewer","secondsToLive":60}])",
           R"("folders":[{"uid":"a","title":"A","id":3,"dashbaord_overwrite":true}])",
           R"("indnt":true,"tsl":{})",       // indent and tls belong to other records; tsl is short
           R"("notes":"x","restoring":{})",  // three edits from tls and from restore
       }) {
    const std::string dir = testing_support::TempDir();
    const std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort(), members);
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", "import", "-m", "none"}, .workDir = dir});
    EXPECT_EQ(r.status, 0) << members;
    EXPECT_EQ(r.log, "finished\n") << members;
  }
}

// The check goes on and says which members would stop a run, and that a -m
// text naming no module makes the import send nothing.
TEST(Typos, CheckReportsStoppingMembersAndAnUnknownModule) {
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                     [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  const std::string dir = testing_support::TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(), R"("export":{"export_path":"out","layot":"tree","folder_uids":[]})");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", "dashbaord"}, .workDir = dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.log.find(
          "check: unknown member layot in export stops every run but a check; did you mean layout?\n"),
      std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find(
                "check: unknown member folder_uids in export, ignored; did you mean folder_uid?\n"),
            std::string::npos)
      << r.log;
  EXPECT_NE(
      r.log.find("check: -m dashbaord names no module (apiKeys, datasource, dashboard, restore, "
                 "connection); an import with it sends nothing\n"),
      std::string::npos)
      << r.log;
}

}  // namespace
