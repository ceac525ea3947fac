// The command line: flags, usage, version, exit statuses and dispatch.
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

// Tests compare stderr with this text whole, so a reworded flag description in the program must be
// changed here too. The program name is the path the binary is run by. The default path appears
// quoted, its backslashes doubled in the output, hence four per separator in this literal.
std::string usageFor(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -a string\n"
         "    \t导入(import)/导出(export), 默认导入\n"
         "  -c string\n"
         "    \tconfiguration file (default \"D:\\\\work\\\\dashferry\\\\config.json\")\n"
         "  -d string\n"
         "    \t需要删除的dashboard，传入uid\n"
         "  -m string\n"
         "    \t需要执行的模块(只对导入有效)，多个模块以\",\"分隔，若为空，则执行导入的所有模块。支持模块："
         "apiKeys,dashboard,datasource,connections\n"
         "  -v\tdashferry version\n";
}

TEST(Cli, VersionPrintsOnlyTheVersion) {
  std::string dir = testing_support::TempDir();
  // The version wins over the other flags: a config path that does not exist is not reported, and
  // an export given after it does not start.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-v"}, {"-c", "/nonexistent/x.json", "-v"}, {"--v=true", "-a", "export"}}) {
    // With expectLog false the run's stderr is checked raw through r.err; the tests of log lines
    // leave it out and read r.log.
    RunResult r = RunBinary({.args = args, .workDir = dir, .expectLog = false});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "1.0-20221230\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, ErrorsPrintMessageAndUsageWithStatus2) {
  const std::string program = testing_support::BinaryPath();
  struct Case {
    std::vector<std::string> args;
    // Ends with its own newline, because the usage text follows it directly in the expected
    // stderr.
    std::string message;
  } cases[] = {
      {{"-v=yes"}, "invalid boolean value \"yes\" for -v: parse error\n"},
      {{"-x"}, "flag provided but not defined: -x\n"},
      {{"-c", "a.json", "-a"}, "flag needs an argument: -a\n"},
      {{"---a"}, "bad flag syntax: ---a\n"},
      {{"-=x"}, "bad flag syntax: -=x\n"},
      // The word after -v is never its value: it is a stray argument.
      {{"-v", "false"}, "unexpected argument \"false\": every argument must be a flag\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunBinary({.args = c.args, .expectLog = false});
    // Status 2 marks a command-line error; a configuration that cannot be used gives 1, as in the
    // default path test below.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + usageFor(program));
  }
}

TEST(Cli, HelpPrintsUsageWithStatus0) {
  const std::string program = testing_support::BinaryPath();
  // Help is recognised by the flag's name, so the value in "-help=x" is ignored. The usage goes to
  // stderr even though the status is 0.
  for (const char* arg : {"-h", "-help", "--help", "-help=x"}) {
    RunResult r = RunBinary({.args = {arg}, .expectLog = false});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usageFor(program)) << arg;
  }
}

TEST(Cli, NoArgumentsLooksForTheDefaultPath) {
  std::string dir = testing_support::TempDir();
  // The fresh directory matters: the default path is looked up relative to the working directory,
  // and a file of that name there would change the result.
  RunResult r = RunBinary({.workDir = dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.prefixesOk);
  // Here the path is printed as it is, with single backslashes, unlike the quoted form in the
  // usage.
  EXPECT_EQ(r.log, "config file: D:\\work\\dashferry\\config.json is not existent.\n");
}

TEST(Cli, DefaultPathIsAFileNameInTheWorkingDirectory) {
  std::string dir = testing_support::TempDir();
  // On POSIX a colon and a backslash are ordinary characters in a file name, so this creates one
  // file directly in dir and no subdirectories.
  testing_support::WriteFile(dir + "/D:\\work\\dashferry\\config.json", "{}");
  // "none" matches no module, so the run reads the file and ends without sending anything.
  RunResult r = RunBinary({.args = {"-m", "none"}, .workDir = dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log, "finished\n");
}

// Which action runs, seen from the requests that reach the server.
TEST(Cli, DispatchChoosesOneAction) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer grafana(address, 0, [](const testing_support::RecordedRequest&) {
    return Reply::Json(404, R"({"message":"Not found"})");
  });
  std::string dir = testing_support::TempDir();
  std::string cfg = testing_support::WriteFile(
      dir + "/c.json",
      R"({"grafana_addr":")" + grafana.hostPort() +
          R"(","grafana_user":"u","grafana_pass":"p","apiKeys":[{"name":"k","role":"Viewer"}]})");
  // The key's 404 makes the import try a service account instead (also 404).
  const std::vector<std::string> keyRequests = {"POST /api/auth/keys", "POST /api/serviceaccounts"};
  // The rows fix the precedence: -d wins over -a and -m, the word after -d is its value even if it
  // looks like a flag, the last -a counts, and no -a means import. Module names are
  // case-sensitive, so "apikeys" sends nothing.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> requests;  // "METHOD target"
  } cases[] = {
      {{"-c", cfg, "-a", "export"}, {"GET /api/search"}},
      {{"-c", cfg, "-d", "abc", "-a", "export", "-m", "apiKeys"},
       {"DELETE /api/dashboards/uid/abc"}},
      {{"-c", cfg, "-d", "-v"}, {"DELETE /api/dashboards/uid/-v"}},
      {{"-c", cfg, "-a", "import", "-m", "apiKeys"}, keyRequests},
      {{"-c", cfg, "-m", "apiKeys"}, keyRequests},
      {{"-c", cfg, "-m", "apikeys"}, {}},
      {{"-c", cfg, "-a", "export", "-a", "import", "-m", "apiKeys"}, keyRequests},
  };
  // The server keeps the requests of earlier rows, so each row looks only at those from this index
  // on. The first three rows send one request each, the fourth two: seen goes 1, 2, 3, 5.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    RunResult r = RunBinary({.args = c.args});
    // The server answers 404 to everything, yet the status stays 0: a refused request is logged
    // and does not fail the run.
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args);
    EXPECT_TRUE(r.log.ends_with("finished\n")) << r.log;
    std::vector<std::string> got;
    // Taken once per row, so that the loop and the new value of seen agree on the same size.
    auto all = grafana.requests();
    for (std::size_t i = seen; i < all.size(); ++i)
      got.push_back(all[i].method + " " + all[i].target);
    seen = all.size();
    EXPECT_EQ(got, c.requests) << testing::PrintToString(c.args);
  }
}

// A mistyped action, an empty -d or a stray word must never turn into an
// import: each is a command-line error before anything is sent.
TEST(Cli, TyposNeverReachTheServer) {
  const std::string program = testing_support::BinaryPath();
  std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer grafana(
      address, 0, [](const testing_support::RecordedRequest&) { return Reply::Json(200, "{}"); });
  std::string dir = testing_support::TempDir();
  // The config is valid and holds a key, so an import started by mistake would have something to
  // send and would show up in the server's requests.
  std::string cfg = testing_support::WriteFile(
      dir + "/c.json",
      R"({"grafana_addr":")" + grafana.hostPort() +
          R"(","grafana_user":"u","grafana_pass":"p","apiKeys":[{"name":"k","role":"Viewer"}]})");
  const std::string want = ": want import, export or check\n";
  const std::string stray = ": every argument must be a flag\n";
  // Among the rows: action names are case-sensitive, "-a=" equals an empty word after -a, and a
  // valid -a does not excuse a bad one after it. A lone "-" and a word after "--" count as stray
  // arguments, and a newline in one is printed escaped, which keeps the message on one line.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-c", cfg, "-a", "exprot"}, "invalid value \"exprot\" for flag -a" + want},
      {{"-c", cfg, "-a", "Export"}, "invalid value \"Export\" for flag -a" + want},
      {{"-c", cfg, "-a", ""}, "invalid value \"\" for flag -a" + want},
      {{"-c", cfg, "-a="}, "invalid value \"\" for flag -a" + want},
      {{"-c", cfg, "-a", "export", "-a", "xyz"}, "invalid value \"xyz\" for flag -a" + want},
      {{"-c", cfg, "-d", ""}, "invalid value \"\" for flag -d: want a value that is not empty\n"},
      {{"-c", cfg, "export"}, "unexpected argument \"export\"" + stray},
      {{"export", "-c", cfg, "-a", "export"}, "unexpected argument \"export\"" + stray},
      {{"-c", cfg, "--", "export"}, "unexpected argument \"export\"" + stray},
      {{"-c", cfg, "-"}, "unexpected argument \"-\"" + stray},
      {{"-c", cfg, "-a", "export", "x\ny"}, "unexpected argument \"x\\ny\"" + stray},
  };
  for (const Case& c : cases) {
    RunResult r = RunBinary({.args = c.args, .expectLog = false});
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + usageFor(program));
  }
  // Covers all the rows above at once, so a failure here does not tell which row sent the request.
  EXPECT_EQ(grafana.requests().size(), 0u);
  // A trailing "--" with nothing after it stays harmless.
  RunResult r = RunBinary({.args = {"-c", cfg, "-m", "none", "--"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log, "finished\n");
}

// Unlike an empty -a or -d, an empty -c passes the flag parsing: it ends with status 1 and a log
// line, without the usage, and does not fall back to the default path.
TEST(Cli, EmptyConfigPathIsFatal) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-c="}, {"-c", ""}}) {
    RunResult r = RunBinary({.args = args});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, "use -c to specify configuration file\n");
  }
}

}  // namespace
