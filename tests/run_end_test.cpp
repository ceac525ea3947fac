// How a run ends: the opt-in failure status, interrupts, and the progress
// and summary that only a terminal sees.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/pattern.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::ListDir;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Router;
using testing_support::RunBinary;
using testing_support::RunInTerminal;
using testing_support::RunResult;

std::string searchAnswer(int count) {
  std::string body = "[";
  for (int i = 1; i <= count; ++i) {
    if (i > 1) body += ",";
    body += R"({"id":)" + std::to_string(i) + R"(,"uid":"d)" + std::to_string(i) +
            R"(","title":"T)" + std::to_string(i) + R"(","type":"dash-db"})";
  }
  return body + "]";
}

// The dashboard carries a number and no title, so the T1 or T3 in an expected line can come only
// from the listing of searchAnswer.
Reply dashboardAnswer(int n) {
  return Reply::Json(200, R"({"meta":{},"dashboard":{"n":)" + std::to_string(n) + "}}");
}

// Log lines with every export file name's seconds replaced by "<s>".
std::string withoutSeconds(const std::string& log) {
  // These runs use the real clock, so the ten digits differ from run to run. T1-1797476258.json
  // becomes T1-<s>.json; a name without exactly ten digits between dash and .json stays as it is
  // and fails the comparison.
  return testing_support::ReplaceEach(log, "-\\d{10}\\.json", [](const testing_support::Groups&) {
    return std::string("-<s>.json");
  });
}

TEST(RunEnd, FailureExitStatusIsOptIn) {
  Router router;
  // The answer depends on the request's body alone, so one server can serve all the cases in turn.
  // The quotes are part of the search: only a whole JSON string "bad" matches.
  router.on("POST", "/api/datasources", [](const RecordedRequest& req) {
    // A refusal, not a taken name: what exists already is no failure.
    return req.body.find("\"bad\"") != std::string::npos
               ? Reply::Json(400, R"({"message":"bad request data"})")
               : Reply::Json(200, R"({"id":1})");
  });
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  // The same failure gives 0 without the member and with an explicit 0, and the configured number
  // otherwise; 125 is the highest one allowed. The last case sets 3 but has no failure, so the
  // status stays 0.
  struct Case {
    std::string members;
    int status;
  } cases[] = {
      {R"("datasource":[{"name":"good"},{"name":"bad"}])", 0},
      {R"("failure_exit_status":0,"datasource":[{"name":"good"},{"name":"bad"}])", 0},
      {R"("failure_exit_status":3,"datasource":[{"name":"good"},{"name":"bad"}])", 3},
      {R"("failure_exit_status":125,"datasource":[{"name":"bad"}])", 125},
      {R"("failure_exit_status":3,"datasource":[{"name":"good"}])", 0},
  };
  for (const Case& c : cases) {
    std::string dir = testing_support::TempDir();
    std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort(), c.members);
    RunResult r = RunBinary({.args = {"-c", cfg, "-m", "datasource"}});
    EXPECT_EQ(r.status, c.status) << c.members;
    // A failed item does not cut the run short: "finished" still ends the log, whatever the
    // status.
    EXPECT_TRUE(r.log.ends_with("finished\n")) << r.log;
  }
  // A failed deletion counts too.
  std::string dir = testing_support::TempDir();
  std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("failure_exit_status":9)");
  // The router has no DELETE route, so the deletion is answered with "Not found", which is the
  // failure counted here.
  RunResult r = RunBinary({.args = {"-c", cfg, "-d", "gone"}});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(
      r.log,
      "delete dashboard gone failed, response {\"message\":\"Not found\"}, err:<nil>\nfinished\n");
}

// The backup and the restore count their failures like the other modules.
TEST(RunEnd, FailureExitStatusCountsBackupAndRestore) {
  Router router;
  router.on("GET", "/api/search", Reply::Json(200, searchAnswer(2)));
  router.on("GET", "/api/dashboards/uid/d1", dashboardAnswer(1));
  // The one route that answers with an error. The first two cases below both meet it and differ
  // only in failure_exit_status, hence 0 and 4.
  router.on("GET", "/api/dashboards/uid/d2", Reply::Json(500, R"({"message":"broken"})"));
  router.on("GET", "/api/datasources", Reply::Json(200, "[]"));
  router.on("GET", "/api/health", Reply::Json(200, R"({"version":"10.4.0"})"));
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  struct Case {
    std::string members;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {R"("export":{"layout":"tree","export_path":"out"})", {"-a", "export"}, 0},
      {R"("failure_exit_status":4,"export":{"layout":"tree","export_path":"out"})",
       {"-a", "export"},
       4},
      // No manifest where the restore looks: its one line, and the status.
      {R"("failure_exit_status":5,"restore":{"path":"nowhere"})", {"-m", "restore"}, 5},
  };
  for (const Case& c : cases) {
    std::string dir = testing_support::TempDir();
    std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort(), c.members);
    std::vector<std::string> args = {"-c", cfg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The relative paths "out" and "nowhere" are resolved in the case's own fresh directory, so no
    // earlier case can have left a manifest or an export there.
    RunResult r = RunBinary({.args = args, .workDir = dir});
    EXPECT_EQ(r.status, c.status) << c.members << "\n" << r.log;
    EXPECT_TRUE(r.log.ends_with("finished\n")) << r.log;
  }
}

TEST(RunEnd, FailureExitStatusOutOfRangeIsAConfigurationError) {
  // An empty line marks a value of the wrong type, where the test leaves the wording open. Whole
  // numbers outside the range have their exact message, which must be the entire log, without
  // "finished".
  struct Case {
    std::string value;
    std::string line;
  } cases[] = {
      {"126", "Unmarshal: failure_exit_status 126 is not from 0 to 125\n"},
      {"-1", "Unmarshal: failure_exit_status -1 is not from 0 to 125\n"},
      {"1.5", ""},
      {"\"3\"", ""},
      {"true", ""},
  };
  for (const Case& c : cases) {
    std::string dir = testing_support::TempDir();
    // No server is started: the address only completes the configuration, since the run has to end
    // while loading it.
    std::string cfg =
        testing_support::WriteConfig(dir, "127.0.0.1:9", "\"failure_exit_status\":" + c.value);
    RunResult r = RunBinary({.args = {"-c", cfg, "-m", "none"}});
    EXPECT_EQ(r.status, 1) << c.value;
    // For a wrong type it is enough that the message comes from the loading and names the member.
    if (c.line.empty()) {
      EXPECT_TRUE(r.log.starts_with("Unmarshal: ") &&
                  r.log.find("failure_exit_status") != std::string::npos)
          << r.log;
    } else {
      EXPECT_EQ(r.log, c.line);
    }
  }
}

// The export is stopped while the second dashboard's answer is delayed: the
// first file stays, nothing half-written is left, no "finished".
TEST(RunEnd, InterruptStopsTheExport) {
  for (int signal : {SIGINT, SIGTERM}) {
    // Written by onStart and read by the route handler while RunBinary is still waiting, hence
    // atomic. It must hold the child's pid before the d2 request comes in, because kill with 0
    // would signal the test's own process group. Declared ahead of the server, it also outlives
    // the handler that refers to it.
    std::atomic<int> pid{0};
    Router router;
    router.on("GET", "/api/search", Reply::Json(200, searchAnswer(3)));
    router.on("GET", "/api/dashboards/uid/d1", dashboardAnswer(1));
    // The signal goes out before the reply is handed back, so it reaches the program with this
    // request still open. The 60 s delay keeps the answer from ending the request first.
    router.on("GET", "/api/dashboards/uid/d2", [&](const RecordedRequest&) {
      ::kill(pid.load(), signal);
      Reply slow = dashboardAnswer(2);
      slow.delayMs = 60000;
      return slow;
    });
    // Would succeed if asked, so a run that went on after the signal would show up as a fourth
    // request and a second file.
    router.on("GET", "/api/dashboards/uid/d3", dashboardAnswer(3));
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
    std::string dir = testing_support::TempDir();
    std::string cfg = testing_support::WriteConfig(
        dir, grafana.hostPort(), R"("export":{"export_path":")" + dir + "/out\"}");
    RunResult r =
        RunBinary({.args = {"-c", cfg, "-a", "export"}, .onStart = [&](int p) { pid = p; }});
    // The shell's convention for death by signal: 130 for SIGINT (2), 143 for SIGTERM (15).
    EXPECT_EQ(r.status, 128 + signal);
    // Only d1 counts as done; d2 was under way. Unlike the import and the deletion below, an
    // interrupted GET brings no warning that the server may have acted.
    EXPECT_EQ(withoutSeconds(r.log),
              "export dashboard T1 content to " + dir +
                  "/out/T1-<s>.json success\ninterrupted after 1 of 3 dashboards\n");
    std::vector<std::string> files = ListDir(dir + "/out");
    // Has to stop the test on a mismatch, as files[0] is read next.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with("T1-")) << files[0];
    // Nothing was asked again, and the third dashboard never.
    EXPECT_EQ(grafana.requests().size(), 3u);
  }
}

TEST(RunEnd, InterruptStopsTheImportAndTheDeletion) {
  std::atomic<int> pid{0};
  // Each run gets a server of its own, so that an answer still held back
  // for one run is not in the way of the next.
  auto interruptSlowly = [&](const RecordedRequest&) {
    ::kill(pid.load(), SIGINT);
    Reply slow = Reply::Json(200, "{}");
    slow.delayMs = 60000;
    return slow;
  };
  // Each call stores the new child's pid in the shared variable, so interruptSlowly signals the
  // run in progress. The runs must therefore follow one another.
  auto run = [&](std::vector<std::string> args) {
    return RunBinary({.args = std::move(args), .onStart = [&](int p) { pid = p; }});
  };
  {
    Router router;
    // The key is added before the interrupt, so its success line must remain in the log.
    router.on("POST", "/api/auth/keys", Reply::Json(200, R"({"key":"k"})"));
    router.on("POST", "/api/datasources", interruptSlowly);
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
    std::string dir = testing_support::TempDir();
    // The second data source and the folder are there to be left out: one shows that the module
    // stops midway, the other that no later module starts.
    std::string cfg = testing_support::WriteConfig(
        dir, grafana.hostPort(),
        R"("apiKeys":[{"name":"k","role":"Viewer"}],"datasource":[{"name":"a"},{"name":"b"}],)"
        R"("folders":[{"uid":"f","title":"F"}])");
    RunResult r = run({"-c", cfg});
    EXPECT_EQ(r.status, 130);
    // The data source's request was under way: the line names it.
    EXPECT_EQ(
        r.log,
        "add apikey k success, resp: {\"key\":\"k\"}\ninterrupted after 0 of 2 data sources; the "
        "request for data source a was under way: the server may have carried it out\n");
    // Nothing after the interrupt: no second data source, no folder.
    std::vector<std::string> got;
    for (const auto& req : grafana.requests()) got.push_back(req.method + " " + req.target);
    EXPECT_EQ(got, (std::vector<std::string>{"POST /api/auth/keys", "POST /api/datasources"}));
  }
  {
    // The handler stands in for a whole router, so the very first request, whatever its path,
    // brings the interrupt.
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, interruptSlowly);
    std::string cfg = testing_support::WriteConfig(testing_support::TempDir(), grafana.hostPort());
    RunResult r = run({"-c", cfg, "-d", "x"});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(
        r.log,
        "interrupted after 0 of 1 dashboards; the request for the deletion of dashboard x was under "
        "way: the server may have carried it out\n");
    EXPECT_EQ(grafana.requests().size(), 1u);
  }
}

// What a terminal shows at the end: each "\r\x1b[K" wipes the line under
// the cursor, as a terminal would; log prefixes are removed.
std::string screen(const std::string& raw, std::string& lastLine) {
  // `line` holds the text since the last newline or wipe, `shown` the finished lines. A status
  // text followed by a wipe, then "finished" and a newline, leaves just "finished" in `shown` and
  // nothing in `line`.
  std::string shown;
  std::string line;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, 4, "\r\x1b[K") == 0) {
      line.clear();
      // The wipe is four bytes long; the loop's own ++i takes the fourth.
      i += 3;
    } else if (raw[i] == '\n') {
      // The prefix is removed per finished line, after the wipes, when it stands at the very start
      // as the pattern's ^ requires.
      shown += testing_support::ReplaceEach(
                   line, "^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ",
                   [](const testing_support::Groups&) { return std::string(); }) +
               "\n";
      line.clear();
    } else {
      line += raw[i];
    }
  }
  // Text without a closing newline is what would still stand under the cursor, such as a status
  // line that was never wiped.
  lastLine = line;
  return shown;
}

TEST(RunEnd, TerminalShowsProgressAndASummary) {
  Router router;
  router.on("GET", "/api/search", Reply::Json(200, searchAnswer(3)));
  router.on("GET", "/api/dashboards/uid/d1", dashboardAnswer(1));
  router.on("GET", "/api/dashboards/uid/d2", Reply::Json(500, R"({"message":"boom"})"));
  router.on("GET", "/api/dashboards/uid/d3", dashboardAnswer(3));
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  std::string dir = testing_support::TempDir();
  std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("failure_exit_status":4,"export":{"export_path":")" + dir + "/out\"}");

  RunResult r = RunInTerminal({.args = {"-c", cfg, "-a", "export"}});
  EXPECT_EQ(r.status, 4);
  std::string last;
  // `last` is filled by this call to screen, so the check on it has to come afterwards.
  EXPECT_EQ(
      withoutSeconds(screen(r.out, last)),
      "export dashboard T1 content to " + dir +
          "/out/T1-<s>.json success\n"
          "get dashboard T2 fail, err:<nil>, status:500 Internal Server Error, message:{\"message\":\"boom\"}\n"
          "export dashboard T3 content to " +
          dir +
          "/out/T3-<s>.json success\n"
          "exported 2 of 3 dashboards, 1 failed\n"
          "finished\n");
  EXPECT_EQ(last, "");  // the status line is gone at the end
  // Looked for in the raw output, since screen drops wiped text. The patterns stop at the last dot
  // because what follows is left open, and the tiny answers round to 0.0 MB.
  for (const char* status :
       {"exporting 0/0 · ", "exporting 1/3 · 0.0 MB · ", "exporting 3/3 · 0.0 MB · "}) {
    EXPECT_NE(r.out.find(std::string("\r\x1b[K") + status), std::string::npos) << status;
  }

  // The same run without a terminal: not a byte of it.
  RunResult plain = RunBinary({.args = {"-c", cfg, "-a", "export"}});
  // Every status begins with a carriage return, so the absence of one in the error output shows
  // that no progress was written.
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  EXPECT_EQ(plain.log.find("exported 2 of 3"), std::string::npos);
  EXPECT_TRUE(withoutSeconds(plain.log).ends_with("T3-<s>.json success\nfinished\n")) << plain.log;
}

TEST(RunEnd, TerminalSummaryForEachImportModule) {
  Router router;
  router.on("POST", "/api/auth/keys", Reply::Json(200, R"({"key":"k"})"));
  // A refusal, not a taken uid: what exists already is counted apart.
  router.on("POST", "/api/folders", Reply::Json(400, R"({"message":"bad request data"})"));
  // The folder itself is refused, yet its permissions and dashboards are still sent, so each
  // module's count stands on its own.
  router.on("POST", "/api/folders/f/permissions", Reply::Json(200, "{}"));
  router.on("POST", "/api/dashboards/db", Reply::Json(200, "{}"));
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  std::string dir = testing_support::TempDir();
  testing_support::WriteFile(dir + "/dash/a.json", R"({"title":"A"})");
  testing_support::WriteFile(dir + "/dash/b.json", R"({"title":"B"})");
  // Not a .json file: it must not be sent or counted, which keeps the total at 2 of 2.
  testing_support::WriteFile(dir + "/dash/notes.txt", "x");
  std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("apiKeys":[{"name":"k","role":"Viewer"}],"folders":[{"uid":"f","title":"F","dashboard_path":")" +
          dir + R"(/dash"}])");
  RunResult r = RunInTerminal({.args = {"-c", cfg, "-m", "apiKeys,dashboard"}});
  // One folder failed, but without failure_exit_status the run still ends with 0.
  EXPECT_EQ(r.status, 0);
  std::string last;
  std::string shown = screen(r.out, last);
  // Only the end is compared, as the lines for the single items come before the summary.
  EXPECT_TRUE(
      shown.ends_with("added 1 of 1 API keys\n"
                      "added 0 of 1 folders, 1 failed\n"
                      "set 1 of 1 folder permissions\n"
                      "imported 2 of 2 dashboards\n"
                      "finished\n"))
      << shown;
  EXPECT_EQ(last, "");
}

}  // namespace
