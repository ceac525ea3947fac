// The Chronograf module, run as the real program against a fake Chronograf on
// port 8888 of the Grafana host.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

// The program lists the sources and stops if one has id "1"; otherwise it posts a source and, if
// that succeeds, a kapacitor. The tests script the three answers on a fake server, run the binary,
// then compare its log and the requests the server recorded. The kapacitor path always names
// source 1, whatever id the created source was given.
constexpr char kSources[] = "/chronograf/v1/sources";
constexpr char kKapacitors[] = "/chronograf/v1/sources/1/kapacitors";
// Compared byte for byte with what is sent, and again after "params: " in the failure lines, so
// member order and spacing matter here.
constexpr char kSourceBody[] =
    R"({"url":"http://127.0.0.1:8086","name":"Influx","username":"","password":"","default":true,"telegraf":"telegraf","insecureSkipVerify":false,"metaUrl":"http://127.0.0.1:8091"})";
constexpr char kKapacitorBody[] =
    R"({"url":"http://127.0.0.1:9092/","name":"Kapacitor","username":"","password":"","insecureSkipVerify":false})";

// The form in which Exchanges gives a request: method, target and, where there is a body, a space
// and the body.
const std::string kList = std::string("GET ") + kSources;
const std::string kPostSource = std::string("POST ") + kSources + " " + kSourceBody;
const std::string kPostKapacitor = std::string("POST ") + kKapacitors + " " + kKapacitorBody;

// How Chronograf answers: JSON followed by a line feed for what it lists and
// creates, bare JSON for errors.
Reply Listing(const std::string& sources) {
  // The argument is the bare array content, objects joined by commas, so "" gives an empty list.
  return Reply::Json(200, "{\"sources\":[" + sources + "]}\n");
}
// The id is "2" on purpose: the kapacitor is still expected under sources/1, which shows that the
// path is not built from this answer.
Reply CreatedSource() {
  return Reply::Json(
      201,
      R"({"id":"2","name":"Influx","url":"http://127.0.0.1:8086","default":true,"telegraf":"telegraf"})"
      "\n");
}
Reply CreatedKapacitor() {
  return Reply::Json(
      201, R"({"id":"1","name":"Kapacitor","url":"http://127.0.0.1:9092/","active":false})"
           "\n");
}

// A case fills these in order and may stop early: {Listing("")} sets the list only, and both
// creations then answer 201.
struct Chronograf {
  Reply list;
  Reply source = CreatedSource();
  Reply kapacitor = CreatedKapacitor();
};

// The port is fixed because the program itself picks 8888 on the Grafana host. The address must
// therefore have that port free, which is why callers ask FreeLoopbackAddress for 8888.
std::unique_ptr<FakeServer> StartChronograf(const std::string& address, const Chronograf& answers) {
  Router routes;
  routes.on("GET", kSources, answers.list)
      .on("POST", kSources, answers.source)
      .on("POST", kKapacitors, answers.kapacitor);
  return std::make_unique<FakeServer>(address, 8888, routes.handler());
}

// Grafana itself is never asked: only its host matters to this module. The
// folder in the configuration would show in the log if -m selected more.
RunResult RunConnections(const std::string& address) {
  return RunImport(ImportConfig(address + ":3000", R"(,"folders":[{"uid":"f"}])"), "connections");
}

// Each row gives the answers, then the exact requests and log lines they must lead to. A failed
// list does not stop the module, but a failed source does, so that row has no kapacitor request.
// The list counts only with status 200, while the creations accept 200 and 201.
TEST(Connections, Outcomes) {
  const std::string address = FreeLoopbackAddress(8888);
  const std::string added = "add connection Influx success";
  const std::string kapacitorAdded = "add kapacitor Kapacitor success";

  // Ids are compared as whole strings: "01", "10" and "1 " are not "1", so that row goes on to
  // create the source. In the row with the 404 list, the line feed ending the body must not leave
  // a blank line in the log.
  const struct {
    const char* name;
    Chronograf answers;
    std::vector<std::string> requests;
    std::vector<std::string> lines;
  } cases[] = {
      {"source 1 listed",
       {Listing(
           R"({"id":"2","name":"other"},{"id":"1","name":"Influx","links":{"self":"/chronograf/v1/sources/1"}})")},
       {kList},
       {"default connection id = 1 is exist, no need to add, now exit."}},
      {"only ids that resemble 1",
       {Listing(R"({"id":"2"},{"id":"01"},{"id":"10"},{"id":"1 "},{"id":"0"},{"id":""})")},
       {kList, kPostSource, kPostKapacitor},
       {added, kapacitorAdded}},
      {"empty list", {Listing("")}, {kList, kPostSource, kPostKapacitor}, {added, kapacitorAdded}},
      {"200 accepted like 201",
       {Listing(""), Reply::Json(200, "{}"), Reply::Json(200, "{}")},
       {kList, kPostSource, kPostKapacitor},
       {added, kapacitorAdded}},
      {"list refused: the source is created all the same",
       {Reply::Json(404, "404 page not found\n")},
       {kList, kPostSource, kPostKapacitor},
       {"get connection failed, err:<nil>, status:404 Not Found, message:404 page not found", added,
        kapacitorAdded}},
      {"list answered 201: a failure, and its ids are not used",
       {Reply::Json(201, "{\"sources\":[{\"id\":\"1\"}]}\n")},
       {kList, kPostSource, kPostKapacitor},
       {R"(get connection failed, err:<nil>, status:201 Created, message:{"sources":[{"id":"1"}]})",
        added, kapacitorAdded}},
      {"source refused: no kapacitor",
       {Listing(""), Reply::Json(400, R"({"code":400,"message":"Error contacting source"})")},
       {kList, kPostSource},
       {std::string("add connection Influx failed, params: ") + kSourceBody +
        R"(, err:<nil>, status:400 Bad Request, message:{"code":400,"message":"Error contacting source"})"}},
      {"kapacitor refused",
       {Listing(R"({"id":"3"})"), CreatedSource(),
        Reply::Json(404, R"({"code":404,"message":"ID 1 not found"})")},
       {kList, kPostSource, kPostKapacitor},
       {added,
        std::string("add kapacitor Kapacitor failed, params: ") + kKapacitorBody +
            R"(, err:<nil>, status:404 Not Found, message:{"code":404,"message":"ID 1 not found"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so the recorded requests belong to this run alone.
    const auto chronograf = StartChronograf(address, c.answers);
    const RunResult run = RunConnections(address);

    std::string want;
    for (const std::string& line : c.lines) want += line + "\n";
    EXPECT_EQ(run.log, want + "finished\n");
    // The vectors are compared in order, so the list has to come before the source and the source
    // before the kapacitor.
    EXPECT_EQ(Exchanges(*chronograf), c.requests);
    for (const RecordedRequest& r : chronograf->requests()) {
      EXPECT_FALSE(r.hasHeader("Authorization")) << r.target;
      if (r.method == "POST") {
        EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
      }
    }
  }
}

// A list that the reader cannot take whole is reported, and what it did
// read is still used.
TEST(Connections, UnreadableList) {
  // The first log line must report the decoding error, and the rest depends on whether an id "1"
  // was still read. A numeric 1 does not count. In the last row the first element has two members
  // of the wrong type, yet the second element is still read and its id found, so nothing is
  // posted.
  const std::string address = FreeLoopbackAddress(8888);
  static const struct {
    const char* body;
    bool sourceOneFound;
  } cases[] = {
      {"", false},
      {"<html>chronograf</html>", false},
      {R"({"sources":[{"id":1},{"id":"2"}]})", false},
      {R"({"sources":{"id":"1"}})", false},
      {R"({"sources":[{"id":1,"default":"yes"},{"id":"1"}]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto chronograf = StartChronograf(address, {Reply::Json(200, c.body)});
    const RunResult run = RunConnections(address);

    const std::vector<std::string> lines = Lines(run.log);
    // Needed before lines[0] and begin() + 1, which are invalid on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Framed(lines[0], "Unmarshal connections failed, err: ", ""));
    // Framed leaves the middle open, so an empty reason has to be ruled out separately.
    EXPECT_NE(lines[0], "Unmarshal connections failed, err: ");
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    if (c.sourceOneFound) {
      EXPECT_EQ(rest,
                (std::vector<std::string>{
                    "default connection id = 1 is exist, no need to add, now exit.", "finished"}));
      EXPECT_EQ(Exchanges(*chronograf), (std::vector<std::string>{kList}));
    } else {
      EXPECT_EQ(rest, (std::vector<std::string>{"add connection Influx success",
                                                "add kapacitor Kapacitor success", "finished"}));
      EXPECT_EQ(Exchanges(*chronograf),
                (std::vector<std::string>{kList, kPostSource, kPostKapacitor}));
    }
  }
}

// Nothing serves port 8888 here. Both requests fail without a response, so status and message stay
// empty, and the failed source again means no kapacitor attempt. With no folders configured and no
// module named, these are the only lines before "finished".
TEST(Connections, ChronografUnreachable) {
  const std::string address = FreeLoopbackAddress(8888);
  const RunResult run = RunImport(ImportConfig(address + ":3000", ""), std::nullopt);

  // Ends where the system's own reason begins; that text is left open between the two framed ends.
  const std::string url = "\"http://" + address + ":8888/chronograf/v1/sources\": ";
  const std::vector<std::string> lines = Lines(run.log);
  ASSERT_EQ(lines.size(), 3u) << run.log;
  EXPECT_TRUE(Framed(lines[0], "get connection failed, err:Get " + url, ", status:, message:"));
  EXPECT_TRUE(Framed(
      lines[1],
      std::string("add connection Influx failed, params: ") + kSourceBody + ", err:Post " + url,
      ", status:, message:"));
  EXPECT_EQ(lines[2], "finished");
}

// An address that cannot be split sends Chronograf's requests to the local
// host, which this test needs to serve on port 8888.
TEST(Connections, UnsplittableAddressFallsBackToLoopback) {
  if (!CanListen("127.0.0.1", 8888)) GTEST_SKIP() << "127.0.0.1:8888 is in use";
  const std::string address = FreeLoopbackAddress(8888);
  Router routes;
  // Listing id "1" ends the module after one GET, so no POST routes are needed.
  routes.on("GET", kSources, Listing(R"({"id":"1"})"));
  FakeServer chronograf("127.0.0.1", 8888, routes.handler());

  // The first address has no colon at all. The second has two, as in host:1:3000, so host and port
  // cannot be told apart.
  const struct {
    std::string addr;
    std::string reason;
  } cases[] = {
      {address, "missing port in address"},
      // A base URL ("http://host:3000") is an address of its own now; this
      // is one that still cannot be split.
      {address + ":1:3000", "too many colons in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    // The server is shared by both cases, so the count is taken before each run and must grow by
    // exactly one. That one request proves the fallback reached the local host.
    const std::size_t before = chronograf.requests().size();
    // The singular "connection" selects the module just as "connections" does above.
    const RunResult run = RunImport(ImportConfig(c.addr, ""), "connection");
    EXPECT_EQ(run.log,
              LogOf({"grafana_addr " + c.addr + " split error: address " + c.addr + ": " + c.reason,
                     "default connection id = 1 is exist, no need to add, now exit."}));
    EXPECT_EQ(chronograf.requests().size(), before + 1);
  }
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

// "chronograf": false leaves the step out of the import and the check: no
// request reaches Chronograf, which would otherwise get its list asked for.
TEST(Connections, ChronografFalseLeavesTheStepOut) {
  const std::string address = FreeLoopbackAddress(8888);
  // It runs with a usable list, so an unwanted request would be recorded here.
  const auto chronograf = StartChronograf(address, {Listing("")});
  // Grafana answers 404 to everything; the check's lines about it do not matter here.
  FakeServer grafana(address, 0, Router().handler());
  const std::string dir = TempDir();
  for (const char* action : {"import", "check"}) {
    const std::string config =
        WriteFile(dir + "/off.json", ImportConfig(grafana.hostPort(), R"(,"chronograf":false)"));
    const RunResult run = RunBinary({.args = {"-c", config, "-a", action}});
    // Without its first letter the word matches both "Connection" and "connection".
    EXPECT_EQ(run.log.find("onnection"), std::string::npos) << action << ": " << run.log;
    EXPECT_EQ(run.log.find("chronograf"), std::string::npos) << action << ": " << run.log;
  }
  // Checked after the loop, so it covers the import and the check together.
  EXPECT_EQ(Exchanges(*chronograf), std::vector<std::string>{});
  // The same configuration with the member true asks Chronograf.
  const std::string config =
      WriteFile(dir + "/on.json", ImportConfig(grafana.hostPort(), R"(,"chronograf":true)"));
  // The counterpart: the same server does get the three requests, so the empty record above comes
  // from the setting and not from an unreachable address.
  const RunResult run = RunBinary({.args = {"-c", config, "-a", "import"}});
  EXPECT_EQ(Exchanges(*chronograf), (std::vector<std::string>{kList, kPostSource, kPostKapacitor}))
      << run.log;
}

}  // namespace
}  // namespace testing_support
