// Servers that answer badly, slowly, hugely or not at all. Whatever one
// answer does, the run writes the line for that item, goes on with the next
// item and ends with "finished" and status 0.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/pattern.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::ListDir;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

// WriteConfig's user and password, "admin:secret", as the header carries them.
constexpr char kAuthorization[] = "Basic YWRtaW46c2VjcmV0";

constexpr char kSearch[] =
    R"([{"uid":"bad","title":"Bad","type":"dash-db"},{"uid":"good","title":"Good","type":"dash-db"}])";

// {"dashboard":{"title":"Zipped"}} compressed with gzip.
const std::string kGzip(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x49\x2c\xce\x48\xca\x4f\x2c\x4a\x51\xb2\xaa\x56"
    "\x2a\xc9\x2c\xc9\x49\x55\xb2\x52\x8a\xca\x2c\x28\x48\x4d\x51\xaa\xad\x05\x00\xe9\x75\x55\x7b\x20\x00"
    "\x00\x00",
    52);

Reply Raw(std::string bytes) {
  Reply reply;
  reply.mode = Reply::Mode::Raw;
  reply.body = std::move(bytes);
  return reply;
}

Reply Gzipped(int code, std::string bytes) {
  Reply reply = Reply::Json(code, std::move(bytes));
  reply.headers.push_back({"Content-Encoding", "gzip"});
  return reply;
}

Reply BrokenAfter(Reply reply, std::size_t bytes) {
  reply.mode = Reply::Mode::BreakBody;
  reply.breakAfter = bytes;
  return reply;
}

Reply Delayed(Reply reply, int ms) {
  reply.delayMs = ms;
  return reply;
}

// `pattern` with each HOST in it standing for `hostPort` literally.
std::string WithHost(const std::string& pattern, const std::string& hostPort) {
  return testing_support::ReplaceEach(pattern, "HOST", [&](const testing_support::Groups&) {
    return testing_support::RegexLiteral(hostPort);
  });
}

std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Another loopback address than `address`: another host for the client.
std::string OtherLoopbackAddress(const std::string& address) {
  const int last = std::stoi(address.substr(address.rfind('.') + 1));
  return "127.0.0." + std::to_string(last < 250 ? last + 1 : 2);
}

// One export whose search lists "Bad" then "Good": the fetch of Bad gets
// `bad`, the fetch of Good a small dashboard.
struct ExportRun {
  RunResult run;
  std::vector<RecordedRequest> requests;
  std::string hostPort;
  std::string outDir;
};

ExportRun ExportWithBadFirst(const std::string& address, const Reply& bad) {
  FakeServer grafana(address, 0, [&](const RecordedRequest& req) {
    if (req.target == "/api/search") return Reply::Json(200, kSearch);
    if (req.target == "/api/dashboards/uid/bad") return bad;
    return Reply::Json(200, R"({"meta":{},"dashboard":{"title":"Good"}})");
  });
  const std::string dir = testing_support::TempDir();
  const std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"out"})");
  ExportRun result;
  result.run = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  result.requests = grafana.requests();
  result.hostPort = grafana.hostPort();
  result.outDir = dir + "/out";
  return result;
}

// A check of one line; `hostPort` is the fake's address.
using LineCheck =
    std::function<::testing::AssertionResult(const std::string& line, const std::string& hostPort)>;

// The line matches `pattern`, in which HOST stands for the fake's address.
LineCheck Matches(const std::string& pattern) {
  return [pattern](const std::string& line, const std::string& hostPort) {
    const std::string full = WithHost(pattern, hostPort);
    if (testing_support::FullMatch(line, full)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << line << "\n  does not match\n" << full;
  };
}

// The run logged a line that passes `first`, then the Good dashboard's
// success, then "finished", and wrote Good's file.
void ExpectBadThenGood(const ExportRun& r, const LineCheck& first) {
  EXPECT_EQ(r.run.status, 0);
  const std::vector<std::string> lines = Lines(r.run.log);
  ASSERT_EQ(lines.size(), 3u) << r.run.log.substr(0, 2000);
  EXPECT_TRUE(first(lines[0], r.hostPort));
  EXPECT_TRUE(Matches(R"(export dashboard Good content to out/Good-\d+\.json success)")(
      lines[1], r.hostPort));
  EXPECT_EQ(lines[2], "finished");
  bool goodWritten = false;
  for (const std::string& name : ListDir(r.outDir)) {
    if (name.starts_with("Good-")) {
      goodWritten = true;
      EXPECT_EQ(testing_support::ReadFileOrEmpty(r.outDir + "/" + name), R"({"title":"Good"})");
    }
  }
  EXPECT_TRUE(goodWritten);
}

const LineCheck kFetchError = Matches(
    R"(get dashboard Bad fail, err:Get "http://admin:\*\*\*@HOST/api/dashboards/uid/bad": [^,]+, status:, message:)");
const LineCheck kUnreadable = Matches(R"(unmarshar dashboard info error, err:.+)");
// The server answered, but its body broke off: the error, with what came.
const LineCheck kBrokenOff = Matches(
    R"(get dashboard Bad fail, err:Get "http://admin:\*\*\*@HOST/api/dashboards/uid/bad": [^,]+, status:\d{3} [A-Za-z ]+, message:.*)");
const LineCheck kBadWritten =
    Matches(R"(export dashboard Bad content to out/Bad-\d+\.json success)");

TEST(HostileServer, EachBadAnswerGetsItsLineAndTheExportGoesOn) {
  const struct {
    const char* name;
    Reply bad;
    LineCheck firstLine;
    std::string badFile = {};  // the content of Bad's file; empty: no file
  } cases[] = {
      {"another protocol's greeting", Raw("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), kFetchError},
      {"a status line that is not HTTP", Raw("ICY 200 OK\r\nContent-Length: 2\r\n\r\n{}"),
       kFetchError},
      {"no status line at all", Raw("hello there\r\n\r\n{}"), kFetchError},
      {"an unknown HTTP version", Raw("HTTP/9.9 200 OK\r\nContent-Length: 2\r\n\r\n{}"),
       kFetchError},
      {"a status code that is not a number", Raw("HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\n{}"),
       kFetchError},
      {"closed without answering", Reply::Close(), kFetchError},
      {"a body that is not JSON", Reply::Json(200, "<html><body>502 Bad Gateway</body></html>\n"),
       kUnreadable},
      {"a body of another JSON kind", Reply::Json(200, "\"just a text\""), kUnreadable},
      // A cut-off answer is no success, even where what came would parse.
      {"closed in the middle of a 200 body",
       BrokenAfter(Reply::Json(200, R"({"dashboard":{"title":"Bad"}})"), 14), kBrokenOff},
      {"closed in the middle of a 500 body",
       BrokenAfter(Reply::Json(500, R"({"message":"database is locked"})"), 12), kBrokenOff},
      {"chunks that stop making sense",
       Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"das\r\nzz\r\nhboard\":{}}\r\n0\r\n\r\n"),
       kBrokenOff},
      {"gzip whose data is garbage",
       Gzipped(200, kGzip.substr(0, 10) + "\xff\xfe\xfd\xfc not deflate at all"), kBrokenOff},
      {"gzip that breaks off", Gzipped(200, kGzip.substr(0, 30)), kUnreadable},
      {"gzip garbage in a 500", Gzipped(500, "this is not gzip"), kBrokenOff},
      // Two that are not hostile, to show the cases above fail for their
      // own reason: gzip is decoded, and a slow answer is waited for.
      {"good gzip", Gzipped(200, kGzip), kBadWritten, R"({"title":"Zipped"})"},
      {"an answer after a long delay",
       Delayed(Reply::Json(200, R"({"dashboard":{"title":"Late"}})"), 4000), kBadWritten,
       R"({"title":"Late"})"},
  };
  const std::string address = testing_support::FreeLoopbackAddress(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportRun r = ExportWithBadFirst(address, c.bad);
    ExpectBadThenGood(r, c.firstLine);
    std::string badFile;
    for (const std::string& name : ListDir(r.outDir)) {
      if (name.starts_with("Bad-"))
        badFile = testing_support::ReadFileOrEmpty(r.outDir + "/" + name);
    }
    EXPECT_EQ(badFile, c.badFile);
    std::vector<std::string> targets;
    for (const RecordedRequest& req : r.requests) targets.push_back(req.target);
    // A GET that died on a reused connection without a byte of answer may
    // be sent once more; nothing else is repeated.
    EXPECT_EQ(targets.front(), "/api/search");
    EXPECT_EQ(targets.back(), "/api/dashboards/uid/good");
    EXPECT_LE(targets.size(), 4u);
  }
}

// A POST is never sent twice: a server that closed a reused connection
// without answering may have created the key already.
TEST(HostileServer, EachBadAnswerToAPostGetsItsLineAndTheImportGoesOn) {
  const struct {
    const char* name;
    Reply bad;
    std::string line;  // pattern for the line of the key "bad"; HOST is the fake's address
  } cases[] = {
      {"closed without answering", Reply::Close(),
       R"(add apikey bad failed, params: \{"name":"bad","role":"Viewer"\}, err:Post "http://admin:\*\*\*@HOST/api/auth/keys": [^,]+, status:, message:)"},
      {"a status line that is not HTTP", Raw("RTSP/1.0 200 OK\r\n\r\n"),
       R"(add apikey bad failed, params: \{"name":"bad","role":"Viewer"\}, err:Post "http://admin:\*\*\*@HOST/api/auth/keys": [^,]+, status:, message:)"},
      // A key cut in half is no key: the entry fails, with what came.
      {"closed in the middle of a 200 body",
       BrokenAfter(Reply::Json(200, R"({"id":2,"name":"bad","key":"eyJrIjoi"})"), 9),
       R"(add apikey bad failed, params: \{"name":"bad","role":"Viewer"\}, err:Post "http://admin:\*\*\*@HOST/api/auth/keys": [^,]+, status:200 OK, message:\{"id":2,")"},
      {"corrupt gzip in a 409",
       Gzipped(409, kGzip.substr(0, 10) + "\xff\xfe\xfd\xfc not deflate at all"),
       R"(add apikey bad failed, params: \{"name":"bad","role":"Viewer"\}, err:Post "http://admin:\*\*\*@HOST/api/auth/keys": [^,]+, status:409 Conflict, message:)"},
      {"an answer after a long delay", Delayed(Reply::Json(200, R"({"id":2})"), 3000),
       R"(add apikey bad success, resp: \{"id":2\})"},
  };
  const std::string address = testing_support::FreeLoopbackAddress(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer grafana(address, 0, [&](const RecordedRequest& req) {
      if (req.body.find("\"bad\"") != std::string::npos) return c.bad;
      return Reply::Json(200, R"({"id":1})");
    });
    const std::string dir = testing_support::TempDir();
    const std::string cfg = testing_support::WriteConfig(
        dir, grafana.hostPort(),
        R"("apiKeys":[{"name":"first","role":"Viewer"},{"name":"bad","role":"Viewer"},{"name":"last","role":"Viewer"}])");
    const RunResult run = RunBinary({.args = {"-c", cfg, "-m", "apiKeys"}, .workDir = dir});
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.log);
    ASSERT_EQ(lines.size(), 4u) << run.log;
    EXPECT_EQ(lines[0], R"(add apikey first success, resp: {"id":1})");
    const std::string pattern = WithHost(c.line, grafana.hostPort());
    EXPECT_TRUE(testing_support::FullMatch(lines[1], pattern)) << lines[1] << "\n  does not match\n"
                                                               << pattern;
    EXPECT_EQ(lines[2], R"(add apikey last success, resp: {"id":1})");
    EXPECT_EQ(lines[3], "finished");
    std::vector<std::string> bodies;
    for (const RecordedRequest& req : grafana.requests()) bodies.push_back(req.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{R"({"name":"first","role":"Viewer"})",
                                                R"({"name":"bad","role":"Viewer"})",
                                                R"({"name":"last","role":"Viewer"})"}));
  }
}

// A GET's redirect to another host, or to another port, is followed without
// the credentials: only the configured server sees the Authorization header.
// A POST's is not followed at all.
TEST(HostileServer, RedirectToAnotherHostCarriesNoCredentials) {
  const std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer otherHost(OtherLoopbackAddress(address), 0, [](const RecordedRequest& req) {
    if (req.target == "/moved/search")
      return Reply::Json(200, R"([{"uid":"d1","title":"One","type":"dash-db"}])");
    return Reply::Json(200, R"({"id":9,"moved":true})");
  });
  FakeServer otherPort(address, 0, [](const RecordedRequest&) {
    return Reply::Json(200, R"({"dashboard":{"title":"One","elsewhere":true}})");
  });
  FakeServer grafana(address, 0, [&](const RecordedRequest& req) {
    if (req.target == "/api/search")
      return Reply::Redirect(302, "http://" + otherHost.hostPort() + "/moved/search");
    if (req.target == "/api/dashboards/uid/d1")
      return Reply::Redirect(301, "http://" + otherPort.hostPort() + "/d1");
    if (req.target == "/api/auth/keys")
      return Reply::Redirect(307, "http://" + otherHost.hostPort() + "/moved/keys");
    return Reply::Json(404, "{}");
  });
  const std::string dir = testing_support::TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("apiKeys":[{"name":"k","role":"Viewer"}],"export":{"export_path":"out"})");

  const RunResult exported = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_TRUE(testing_support::FullMatch(
      exported.log, R"(export dashboard One content to out/One-\d+\.json success\nfinished\n)"))
      << exported.log;
  const std::vector<std::string> files = ListDir(dir + "/out");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir + "/out/" + files[0]),
            R"({"elsewhere":true,"title":"One"})");

  const RunResult imported = RunBinary({.args = {"-c", cfg, "-m", "apiKeys"}, .workDir = dir});
  EXPECT_EQ(
      imported.log,
      "add apikey k failed, params: {\"name\":\"k\",\"role\":\"Viewer\"}, err:Post \"http://admin:***@" +
          grafana.hostPort() + "/api/auth/keys\": redirect 307 Temporary Redirect to \"http://" +
          otherHost.hostPort() +
          "/moved/keys\" not followed: a POST goes to no other scheme, host or port, status:, "
          "message:\nfinished\n");

  const std::vector<RecordedRequest> own = grafana.requests();
  ASSERT_EQ(own.size(), 3u);
  for (const RecordedRequest& req : own)
    EXPECT_EQ(req.header("Authorization"), kAuthorization) << req.target;
  std::vector<std::string> elsewhere;
  for (const FakeServer* server : {&otherHost, &otherPort}) {
    for (const RecordedRequest& req : server->requests()) {
      elsewhere.push_back(req.method + " " + req.target);
      EXPECT_FALSE(req.hasHeader("Authorization")) << req.target;
      EXPECT_EQ(req.raw.find("secret"), std::string::npos) << req.raw;
      EXPECT_EQ(req.raw.find("YWRtaW46c2VjcmV0"), std::string::npos) << req.raw;
    }
  }
  EXPECT_EQ(elsewhere, (std::vector<std::string>{"GET /moved/search", "GET /d1"}));
}

// What the configuration of the hostile cases holds that must never show:
// every secret holds this text. The Grafana password also travels encoded.
constexpr char kSecretMark[] = "Secret-";
constexpr char kHostileBasic[] = "YWRtaW46cHctU2VjcmV0LTE=";  // base64 of admin:pw-Secret-1

std::string HostileConfig(const std::string& grafana) {
  return R"({"grafana_addr":")" + grafana +
         R"(","grafana_user":"admin","grafana_pass":"pw-Secret-1",)"
         R"("size_limit_mb":1,"request_timeout_s":2,"apiKeys":[{"name":"reader","role":"Viewer"}],)"
         R"("datasource":[{"name":"influx","type":"influxdb","url":"http://db:8086","user":"u",)"
         R"("password":"ds-Secret-2","basicAuth":true,"basicAuthUser":"b","basicAuthPassword":"ds-Secret-3",)"
         R"("secureJsonData":{"token":"ds-Secret-4"}}],"export":{"export_path":"out"}})";
}

// No secret of HostileConfig in `text`.
::testing::AssertionResult HoldsNoSecret(const std::string& text) {
  for (const std::string secret : {kSecretMark, kHostileBasic}) {
    if (const auto at = text.find(secret); at != std::string::npos) {
      return ::testing::AssertionFailure()
             << "a secret shows: ..." << text.substr(at < 80 ? 0 : at - 80, 200);
    }
  }
  return ::testing::AssertionSuccess();
}

Reply Endless(Reply reply) {
  reply.mode = Reply::Mode::EndlessChunks;
  reply.unit = std::string(4096, ' ');
  return reply;
}

Reply Stalled(Reply reply, std::size_t after) {
  reply.mode = Reply::Mode::StallBody;
  reply.breakAfter = after;
  return reply;
}

Reply Silent() {
  Reply reply;
  reply.mode = Reply::Mode::Silent;
  return reply;
}

// Servers that redirect writes away or turn them into GETs, bomb or flood
// the client with an answer, or stall it. Each case fails its item with a
// line that says why, the run goes on to "finished" with status 0, the
// configured server sees only what it must, another server sees nothing
// (or, for a GET, nothing secret), and no secret shows in any output or
// file of the run.
TEST(HostileServer, HostileAnswersFailTheirItemAndNoSecretLeaves) {
  const std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer other(OtherLoopbackAddress(address), 0,
                   [](const RecordedRequest&) { return Reply::Json(200, "{}"); });
  const std::string elsewhere = "http://" + other.hostPort() + "/steal";
  const std::string goodLine = R"(export dashboard Good content to out/Good-\d+\.json success)";
  const std::string badFetch =
      R"(get dashboard Bad fail, err:Get "http://admin:\*\*\*@HOST/api/dashboards/uid/bad": )";
  const std::string dsFailed =
      R"(add datasource influx failed, params: \{.*"password":"\*\*\*".*\}, err:Post "http://admin:\*\*\*@HOST/api/datasources": )";
  const std::string keyFailed =
      R"(add apikey reader failed, params: \{"name":"reader","role":"Viewer"\}, err:Post "http://admin:\*\*\*@HOST/api/auth/keys": )";
  const std::string tooBig =
      "the answer grew past size_limit_mb \\(1 MiB\\) and was abandoned, status:, message:";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The answer to `target`; every other request of the run gets a plain
    // good answer.
    std::string target;
    Reply reply;
    std::vector<std::string> lines;    // patterns; HOST and OTHER stand for the servers
    std::vector<std::string> homeSaw;  // "METHOD target" of every request, in order
    std::vector<std::string> otherSaw = {};
  };
  const std::vector<Case> cases = {
      {"a 307 of a data source elsewhere",
       {"-m", "datasource"},
       "/api/datasources",
       Reply::Redirect(307, elsewhere),
       {dsFailed +
        R"(redirect 307 Temporary Redirect to "http://OTHER/steal" not followed: a POST goes to no other )"
        R"(scheme, host or port, status:, message:)"},
       {"POST /api/datasources"}},
      {"a 308 of a data source to another port",
       {"-m", "datasource"},
       "/api/datasources",
       Reply::Redirect(308, elsewhere),
       {dsFailed +
        R"(redirect 308 Permanent Redirect to "http://OTHER/steal" not followed: a POST goes to no other )"
        R"(scheme, host or port, status:, message:)"},
       {"POST /api/datasources"}},
      {"a 302 of a key on the same server",
       {"-m", "apiKeys"},
       "/api/auth/keys",
       Reply::Redirect(302, "/api/auth/list"),
       {keyFailed +
        R"(redirect 302 Found to "/api/auth/list" not followed: a POST is sent again only for a 307 or )"
        R"(308, never turned into a GET, status:, message:)"},
       {"POST /api/auth/keys"}},
      {"a 303 of a data source on the same server",
       {"-m", "datasource"},
       "/api/datasources",
       Reply::Redirect(303, "/api/datasources/list"),
       {dsFailed +
        R"(redirect 303 See Other to "/api/datasources/list" not followed: a POST is sent again only for )"
        R"(a 307 or 308, never turned into a GET, status:, message:)"},
       {"POST /api/datasources"}},
      {"a 307 of a key on the same server is followed",
       {"-m", "apiKeys"},
       "/api/auth/keys",
       Reply::Redirect(307, "/api/auth/keys2"),
       {R"(add apikey reader success, resp: \{"id":1\})"},
       {"POST /api/auth/keys", "POST /api/auth/keys2"}},
      {"gzip in gzip",
       {"-a", "export"},
       "/api/dashboards/uid/bad",
       Reply::GzipLayers(),
       {badFetch + tooBig, goodLine},
       {"GET /api/search", "GET /api/dashboards/uid/bad", "GET /api/dashboards/uid/good"}},
      {"chunks without end",
       {"-a", "export"},
       "/api/dashboards/uid/bad",
       Endless(Reply::Json(200, "{")),
       {badFetch + tooBig, goodLine},
       {"GET /api/search", "GET /api/dashboards/uid/bad", "GET /api/dashboards/uid/good"}},
      {"a redirect whose body has no end",
       {"-a", "export"},
       "/api/dashboards/uid/bad",
       Endless(Reply::Redirect(302, "/api/dashboards/uid/good")),
       {badFetch + tooBig, goodLine},
       {"GET /api/search", "GET /api/dashboards/uid/bad", "GET /api/dashboards/uid/good"}},
      {"a body that stalls",
       {"-a", "export"},
       "/api/dashboards/uid/bad",
       Stalled(Reply::Json(200, R"({"dashboard":{"title":"Bad"}})"), 9),
       {badFetch +
            R"(the answer stalled: no byte for request_timeout_s \(2 s\), status:, message:)",
        goodLine},
       {"GET /api/search", "GET /api/dashboards/uid/bad", "GET /api/dashboards/uid/good"}},
      {"no answer at all",
       {"-m", "apiKeys"},
       "/api/auth/keys",
       Silent(),
       {keyFailed + R"(no answer within request_timeout_s \(2 s\), status:, message:)"},
       {"POST /api/auth/keys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer grafana(address, 0, [&](const RecordedRequest& req) {
      if (req.target == c.target) return c.reply;
      if (req.target == "/api/search") return Reply::Json(200, kSearch);
      if (req.method == "GET")
        return Reply::Json(200, R"({"meta":{},"dashboard":{"title":"Good"}})");
      return Reply::Json(200, R"({"id":1})");
    });
    const std::string dir = testing_support::TempDir();
    const std::string cfg =
        testing_support::WriteFile(dir + "/config.json", HostileConfig(grafana.hostPort()));
    std::vector<std::string> args = {"-c", cfg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::size_t otherBefore = other.requests().size();
    const RunResult run = RunBinary({.args = args, .workDir = dir});

    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.log);
    ASSERT_EQ(lines.size(), c.lines.size() + 1) << run.log.substr(0, 3000);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const std::string pattern = testing_support::ReplaceEach(
          WithHost(c.lines[i], grafana.hostPort()), "OTHER", [&](const testing_support::Groups&) {
            return testing_support::RegexLiteral(other.hostPort());
          });
      EXPECT_TRUE(testing_support::FullMatch(lines[i], pattern))
          << lines[i] << "\n  does not match\n"
          << pattern;
    }
    EXPECT_EQ(lines.back(), "finished");
    std::vector<std::string> homeSaw;
    for (const RecordedRequest& req : grafana.requests())
      homeSaw.push_back(req.method + " " + req.target);
    EXPECT_EQ(homeSaw, c.homeSaw);
    EXPECT_EQ(other.requests().size(), otherBefore);

    EXPECT_TRUE(HoldsNoSecret(run.out));
    EXPECT_TRUE(HoldsNoSecret(run.err));
    for (const std::string& name : ListDir(dir + "/out")) {
      EXPECT_TRUE(HoldsNoSecret(testing_support::ReadFileOrEmpty(dir + "/out/" + name))) << name;
    }
  }
}

// How much memory the largest child of this process has used so far, in
// KiB. Each end-to-end test runs in a process of its own under CTest, so
// this is the peak of the runs of this test. A child counts the pages it
// shares with this process until it runs the program, so this process must
// stay small while it starts one.
long LargestChildKb() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// The address space the program may take in the out-of-memory test: room
// for the program, its libraries (some 30 MiB) and a 30 MB answer, not for
// the copies of it that its line is made of.
constexpr long kAddressSpaceLimit = 80L << 20;

bool MemoryIsMeasurable() {
#if defined(__SANITIZE_ADDRESS__)
  return false;  // the sanitizer's shadow memory and quarantine count too
#else
  return true;
#endif
}

// Answers of 200 MB, sent as they are made. What "bounded" means here:
// - an answer that the run does not need is not held at all: the body of a
//   redirect that is followed costs nothing;
// - an answer that the run must hold (a dashboard to decode and write, a
//   failure body that its line shows whole, a body that turns out not to be
//   JSON) is held a small number of times at once: the run's peak stays
//   below four times the body plus 64 MB, whatever the answer held;
// - it is let go before the next item: the small dashboard after it is
//   written as usual.
// A body made of tiny JSON values (numbers, empty objects) is not among
// these: every value read becomes a node of its own, of a hundred bytes and
// more, many times the size of its text.
TEST(HostileServer, HugeBodiesAreHeldOnlyWhereTheyMustBe) {
  if (std::getenv("DASHFERRY_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP()
        << "200 MB answers under a memory checker take longer than a run may; the plain runs cover them";
  }
  constexpr std::size_t kUnit = 100;
  constexpr std::size_t kRepeat = 2'000'000;  // 200 MB
  constexpr long kBodyKb = static_cast<long>(kUnit * kRepeat / 1024);

  // Panels of a kilobyte each: every JSON value read also becomes a node of
  // a few hundred bytes, which for values this size adds a little.
  const std::string panel = R"({"description":")" + std::string(10 * kUnit - 19, 'x') + R"("},)";
  Reply redirect = Reply::Redirect(302, "/api/dashboards/uid/plain");
  redirect.unit = std::string(kUnit, 'x');
  redirect.repeat = kRepeat;
  Reply dashboard =
      Reply::Json(200, R"({"meta":{"slug":"big"},"dashboard":{"title":"Big","panels":[)");
  dashboard.unit = panel;
  dashboard.repeat = kRepeat / 10;
  dashboard.tail = "{}]}}";
  Reply notJson = Reply::Json(200, "<html><body>");
  notJson.unit = std::string(kUnit, 'x');
  notJson.repeat = kRepeat;
  Reply failure = Reply::Json(500, R"({"message":")");
  failure.unit = std::string(kUnit, 'y');
  failure.repeat = kRepeat;
  failure.tail = "\"}";

  const LineCheck wholeFailure = [&](const std::string& line, const std::string&) {
    // Checked piece by piece: too long for a regular expression, and the
    // expected line is not built, since this process's own memory would
    // count as the child's until it runs the program.
    const std::string head =
        "get dashboard Bad fail, err:<nil>, status:500 Internal Server Error, message:" +
        failure.body;
    const bool whole =
        line.size() == head.size() + kUnit * kRepeat + failure.tail.size() &&
        line.starts_with(head) && line.ends_with(failure.tail) &&
        line.find_first_not_of('y', head.size()) == line.size() - failure.tail.size();
    if (whole) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the failure line is not the whole body: " << line.size() << " bytes";
  };

  const struct {
    const char* name;
    Reply bad;
    LineCheck firstLine;
    long maxKb;  // cases come in ascending order of this bound
  } cases[] = {
      {"a redirect's body", redirect, kBadWritten, 64 * 1024},
      {"a body that is not JSON", notJson, kUnreadable, 4 * kBodyKb + 64 * 1024},
      {"a dashboard", dashboard, kBadWritten, 4 * kBodyKb + 64 * 1024},
      {"a failure body", failure, wholeFailure, 4 * kBodyKb + 64 * 1024},
  };
  const std::string address = testing_support::FreeLoopbackAddress(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = LargestChildKb();
    const ExportRun r = ExportWithBadFirst(address, c.bad);
    ExpectBadThenGood(r, c.firstLine);
    const long peak = LargestChildKb();
    if (c.bad.unit == panel) {
      // The dashboard is written whole: its members in byte order.
      std::string content;
      for (const std::string& name : ListDir(r.outDir)) {
        if (name.starts_with("Bad-"))
          content = testing_support::ReadFileOrEmpty(r.outDir + "/" + name);
      }
      const std::string head = R"({"panels":[)";
      const std::string tail = R"({}],"title":"Big"})";
      EXPECT_EQ(content.size(), head.size() + panel.size() * c.bad.repeat + tail.size());
      EXPECT_TRUE(content.starts_with(head + panel));
      EXPECT_TRUE(content.ends_with(panel + tail));
    }
    if (!MemoryIsMeasurable()) continue;
    std::cout << "[ NOTE     ] " << c.name << ": largest child so far " << peak / 1024 << " MiB\n";
    if (before > c.maxKb) {
      // An earlier child of this process was bigger (the whole binary run
      // in one process): this run's peak cannot be told apart.
      std::cout << "[ NOTE     ] " << c.name << ": peak not measurable here\n";
      continue;
    }
    EXPECT_LE(peak, c.maxKb) << "KiB at the peak of the run";
  }
}

// The run marks itself not dumpable at once: no core file of it, and no
// other process of its user may read its memory. The kernel shows this in
// /proc: a process that is not dumpable has its entries (but the directory
// itself) owned by root, whatever user it runs as. So the program runs as nobody here, and the
// server looks at its entry when the first request comes.
TEST(HostileServer, TheRunCannotBeDumped) {
  const std::string setpriv = "/usr/bin/setpriv";
  if (!std::filesystem::exists(setpriv) ||
      !testing_support::OthersMayRun(testing_support::BinaryPath())) {
    GTEST_SKIP() << "needs setpriv and a program that the user nobody may run";
  }
  std::atomic<int> pid{0};
  std::atomic<long> ownerSeen{-1};
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest&) {
    struct stat entry {};
    if (::stat(("/proc/" + std::to_string(pid.load()) + "/status").c_str(), &entry) == 0) {
      ownerSeen = static_cast<long>(entry.st_uid);
    }
    return Reply::Json(200, "[]");
  });
  const std::string dir = testing_support::TempDir();
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  const std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"out"})");
  const RunResult run =
      RunBinary({.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                          testing_support::BinaryPath(), "-c", cfg, "-a", "export"},
                 .workDir = dir,
                 .program = setpriv,
                 .onStart = [&](int started) { pid = started; }});
  EXPECT_EQ(run.log, "finished\n");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(grafana.requests().size(), 1u);
  EXPECT_EQ(ownerSeen.load(), 0)
      << "the entry of a process running as nobody is owned by root only when it is not dumpable";
}

// Out of memory ends the run with one line and status 1, not an abort. The
// program runs with its address space limited (prlimit) and is given a
// failure body of 30 MB, which it holds while it makes the line that shows
// it whole: the line does not fit.
TEST(HostileServer, OutOfMemoryEndsTheRunWithOneLine) {
  if (std::getenv("DASHFERRY_TEST_WRAPPER") != nullptr || !MemoryIsMeasurable()) {
    GTEST_SKIP() << "a memory checker or sanitizer needs more address space than the limit leaves";
  }
  const std::string prlimit = "/usr/bin/prlimit";
  if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "needs prlimit";
  Reply failure = Reply::Json(500, R"({"message":")");
  failure.unit = std::string(100, 'y');
  failure.repeat = 300'000;
  failure.tail = "\"}";
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& req) {
    if (req.target == "/api/search")
      return Reply::Json(200, R"([{"uid":"bad","title":"Bad","type":"dash-db"}])");
    return failure;
  });
  const std::string dir = testing_support::TempDir();
  const std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"out"})");
  const RunResult run =
      RunBinary({.args = {"--as=" + std::to_string(kAddressSpaceLimit),
                          testing_support::BinaryPath(), "-c", cfg, "-a", "export"},
                 .workDir = dir,
                 .program = prlimit});
  EXPECT_EQ(run.log, "out of memory: the run stops here\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(grafana.requests().size(), 2u);
}

}  // namespace
