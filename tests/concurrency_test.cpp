// The export with several dashboards fetched at once (`concurrency`): the
// same lines, files and names as one at a time, whatever order the answers
// come in, with at most that many requests under way and nothing but the
// dashboard fetches overlapping.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/backup_tree.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/overlap.h"
#include "support/run_binary.h"

#ifndef FIXED_CLOCK_LIBRARY
#define FIXED_CLOCK_LIBRARY ""
#endif

namespace {

using testing_support::FakeServer;
using testing_support::ListDir;
using testing_support::MostAtOnce;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Router;
using testing_support::RunBinary;
using testing_support::RunResult;
using testing_support::SettledRequests;

constexpr char kSeconds[] = "1797476258";

// The program's clock stands still at kSeconds (tests/support/fixed_clock.cpp):
// two runs print the same prefixes, and every dashboard of a run is written
// in the same second.
std::map<std::string, std::string> fixedClock() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  return {{"LD_PRELOAD", FIXED_CLOCK_LIBRARY},
          {"DASHFERRY_FIXED_TIME", kSeconds},
          {"ASAN_OPTIONS", asanOptions + "verify_asan_link_order=0"}};
}

struct Dashboard {
  std::string uid;
  std::string title;
  Reply reply;
};

Reply delayed(Reply reply, int ms) {
  reply.delayMs = ms;
  return reply;
}

Reply board(int n) {
  return Reply::Json(200, R"({"meta":{"slug":"b"},"dashboard":{"title":"Board )" +
                              std::to_string(n) + R"(","panels":[{"id":)" + std::to_string(n) +
                              R"(,"w":1.50}],"version":3}})");
}

// Listing order. The answers take from 0 to 28 ms, earlier ones mostly
// longer, so that with several under way they complete out of order; the
// failures stand among them.
std::vector<Dashboard> script() {
  std::vector<Dashboard> list;
  for (int n = 1; n <= 20; ++n) {
    list.push_back({"b" + std::to_string(n), "Board " + std::to_string(n),
                    delayed(board(n), ((20 - n) % 8) * 4)});
    switch (n) {
      case 3:
        list.push_back({"missing", "Missing",
                        delayed(Reply::Json(404, R"({"message":"Dashboard not found"})"), 9)});
        break;
      case 6:
        list.push_back(
            {"broken", "Broken", delayed(Reply::Json(500, "{\"message\":\"boom\"}\n"), 2)});
        break;
      case 9:
        list.push_back({"gone", "Gone", Reply::Close()});
        break;
      case 12:
        list.push_back(
            {"garbled", "Garbled", delayed(Reply::Json(200, "<html>not json</html>"), 5)});
        break;
      case 14:
        // The same title twice in one second: the later one in the listing
        // gets "-2", though its answer comes first.
        list.push_back(
            {"same1", "Same", delayed(Reply::Json(200, R"({"dashboard":{"copy":1}})"), 20)});
        list.push_back({"same2", "Same", Reply::Json(200, R"({"dashboard":{"copy":2}})")});
        break;
    }
  }
  return list;
}

std::string searchAnswer(const std::vector<Dashboard>& list) {
  std::string body = "[";
  for (const Dashboard& d : list) {
    if (body.size() > 1) body += ",";
    body += R"({"id":1,"uid":")" + d.uid + R"(","title":")" + d.title + R"(","type":"dash-db"})";
  }
  return body + "]";
}

// The lines of a run of `script()` (without their time prefix); a line
// ending in "err:" stands for every line that begins so.
std::vector<std::string> expectedLines(const std::string& hostPort) {
  const std::string stamp = std::string("-") + kSeconds;
  return {
      "export dashboard Board 1 content to out/Board 1" + stamp + ".json success",
      "export dashboard Board 2 content to out/Board 2" + stamp + ".json success",
      "export dashboard Board 3 content to out/Board 3" + stamp + ".json success",
      R"(get dashboard Missing fail, err:<nil>, status:404 Not Found, message:{"message":"Dashboard not found"})",
      "export dashboard Board 4 content to out/Board 4" + stamp + ".json success",
      "export dashboard Board 5 content to out/Board 5" + stamp + ".json success",
      "export dashboard Board 6 content to out/Board 6" + stamp + ".json success",
      R"(get dashboard Broken fail, err:<nil>, status:500 Internal Server Error, message:{"message":"boom"})",
      "export dashboard Board 7 content to out/Board 7" + stamp + ".json success",
      "export dashboard Board 8 content to out/Board 8" + stamp + ".json success",
      "export dashboard Board 9 content to out/Board 9" + stamp + ".json success",
      "get dashboard Gone fail, err:Get \"http://admin:***@" + hostPort +
          "/api/dashboards/uid/gone\": Empty reply from server, status:, message:",
      "export dashboard Board 10 content to out/Board 10" + stamp + ".json success",
      "export dashboard Board 11 content to out/Board 11" + stamp + ".json success",
      "export dashboard Board 12 content to out/Board 12" + stamp + ".json success",
      "unmarshar dashboard info error, err:",
      "export dashboard Board 13 content to out/Board 13" + stamp + ".json success",
      "export dashboard Board 14 content to out/Board 14" + stamp + ".json success",
      "export dashboard Same content to out/Same" + stamp + ".json success",
      "export dashboard Same content to out/Same" + stamp + "-2.json success",
      "export dashboard Board 15 content to out/Board 15" + stamp + ".json success",
      "export dashboard Board 16 content to out/Board 16" + stamp + ".json success",
      "export dashboard Board 17 content to out/Board 17" + stamp + ".json success",
      "export dashboard Board 18 content to out/Board 18" + stamp + ".json success",
      "export dashboard Board 19 content to out/Board 19" + stamp + ".json success",
      "export dashboard Board 20 content to out/Board 20" + stamp + ".json success",
      "finished",
  };
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool overlap(const RecordedRequest& a, const RecordedRequest& b) {
  return a.received < b.answered && b.received < a.answered;
}

// Posts of `width` at most under way, more than one at some moment; only
// dashboard posts overlapped one another, and the two posts of the title
// "Same" came one after the other.
void expectPostsInWindow(const std::vector<RecordedRequest>& requests, std::size_t width) {
  const std::size_t most = MostAtOnce(requests);
  EXPECT_LE(most, width);
  EXPECT_GT(most, 1u) << "the posts never overlapped";
  std::vector<const RecordedRequest*> same;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& r = requests[i];
    if (r.body.find(R"("title":"Same")") != std::string::npos) same.push_back(&r);
    for (std::size_t j = i + 1; j < requests.size(); ++j) {
      if (!overlap(r, requests[j])) continue;
      EXPECT_EQ(r.target, "/api/dashboards/db");
      EXPECT_EQ(requests[j].target, "/api/dashboards/db");
    }
  }
  ASSERT_EQ(same.size(), 2u);
  EXPECT_FALSE(overlap(*same[0], *same[1])) << "two posts of one title were under way together";
}

// The answer to a dashboard post, by the posted title: "Missing", "Broken"
// and "Gone" fail each their way, the first "Same" of a run (`sameSeen`
// counts them) is saved and the second meets it; "Board N" is saved, the
// answers of the earlier boards mostly slower, so that with several under
// way they complete out of order.
Reply dashboardPostReply(const RecordedRequest& r, std::atomic<int>& sameSeen) {
  const std::size_t from = r.body.find(R"("title":")") + 9;
  const std::string title = r.body.substr(from, r.body.find('"', from) - from);
  if (title == "Missing") return delayed(Reply::Json(404, R"({"message":"Folder not found"})"), 9);
  if (title == "Broken") return delayed(Reply::Json(500, "{\"message\":\"boom\"}\n"), 2);
  if (title == "Gone") return Reply::Close();
  if (title == "Same") {
    // The first of each run is created, the second meets it.
    return sameSeen++ % 2 == 0
               ? delayed(Reply::Json(200, R"({"id":90,"status":"success","version":1})"), 20)
               : Reply::Json(
                     412,
                     R"({"message":"A dashboard with the same name in the folder already exists","status":"name-exists"})");
  }
  const int n = std::stoi(title.substr(6));
  return delayed(
      Reply::Json(200, R"({"id":)" + std::to_string(n) + R"(,"status":"success","version":1})"),
      ((20 - n) % 8) * 4);
}

struct ExportRun {
  RunResult result;
  std::map<std::string, std::string> files;  // name -> content
  std::vector<RecordedRequest> requests;     // those of this run
};

ExportRun runExport(const FakeServer& grafana, const std::string& extraMembers) {
  ExportRun run;
  const std::size_t before = grafana.requests().size();
  const std::string dir = testing_support::TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(), R"("export":{"export_path":"out"})" + extraMembers);
  run.result =
      RunBinary({.args = {"-c", cfg, "-a", "export"}, .env = fixedClock(), .workDir = dir});
  for (const std::string& name : ListDir(dir + "/out")) {
    run.files[name] = testing_support::ReadFileOrEmpty(dir + "/out/" + name);
  }
  run.requests = SettledRequests(grafana, before);
  return run;
}

TEST(Concurrency, ExportWritesTheSameLinesFilesAndNamesAtAnyWidth) {
  const std::vector<Dashboard> list = script();
  Router router;
  router.on("GET", "/api/search", Reply::Json(200, searchAnswer(list)));
  for (const Dashboard& d : list) router.on("GET", "/api/dashboards/uid/" + d.uid, d.reply);
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());

  // One at a time, as without the member: the lines as listed.
  const ExportRun plain = runExport(grafana, "");
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  const std::vector<std::string> want = expectedLines(grafana.hostPort());
  const std::vector<std::string> got = splitLines(plain.result.log);
  ASSERT_EQ(got.size(), want.size()) << plain.result.log;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].ends_with("err:")) {
      EXPECT_TRUE(got[i].starts_with(want[i])) << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]);
    }
  }
  EXPECT_EQ(plain.files.size(), 22u);
  EXPECT_EQ(plain.files.at(std::string("Same-") + kSeconds + ".json"), R"({"copy":1})");
  EXPECT_EQ(plain.files.at(std::string("Same-") + kSeconds + "-2.json"), R"({"copy":2})");
  EXPECT_EQ(MostAtOnce(plain.requests), 1u);

  struct Case {
    std::string member;
    std::size_t width;
  } cases[] = {
      {R"(,"concurrency":null)", 1}, {R"(,"concurrency":1)", 1},   {R"(,"concurrency":8)", 8},
      {R"(,"concurrency":3)", 3},    {R"(,"concurrency":32)", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const ExportRun run = runExport(grafana, c.member);
    EXPECT_EQ(run.result.status, 0);
    // Byte for byte, time prefixes included.
    EXPECT_EQ(run.result.err, plain.result.err);
    EXPECT_EQ(run.files, plain.files);

    const std::size_t most = MostAtOnce(run.requests);
    EXPECT_LE(most, c.width);
    if (c.width > 1) {
      EXPECT_GT(most, 1u) << "the fetches never overlapped";
    }
    // The search first, alone; only dashboard fetches overlap one another.
    ASSERT_FALSE(run.requests.empty());
    EXPECT_EQ(run.requests.front().target, "/api/search");
    for (std::size_t i = 0; i < run.requests.size(); ++i) {
      for (std::size_t j = i + 1; j < run.requests.size(); ++j) {
        if (!overlap(run.requests[i], run.requests[j])) continue;
        for (const RecordedRequest* r : {&run.requests[i], &run.requests[j]}) {
          EXPECT_TRUE(r->method == "GET" && r->target.starts_with("/api/dashboards/uid/"))
              << r->method << " " << r->target << " overlapped another request";
        }
      }
    }
  }
}

// A server that resets each kept-alive connection right after its answer
// (the client finds out only when it reuses the connection): every dashboard
// is fetched, at every width, with the same lines and files.
TEST(Concurrency, AServerThatResetsItsConnectionsCostsNoDashboardAtAnyWidth) {
  std::vector<Dashboard> list;
  for (int n = 1; n <= 20; ++n)
    list.push_back({"b" + std::to_string(n), "Board " + std::to_string(n), board(n)});
  const auto reset = [](Reply reply) {
    reply.resetAfter = true;
    return reply;
  };
  Router router;
  router.on("GET", "/api/search", reset(Reply::Json(200, searchAnswer(list))));
  for (const Dashboard& d : list) router.on("GET", "/api/dashboards/uid/" + d.uid, reset(d.reply));
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());

  const ExportRun plain = runExport(grafana, "");
  EXPECT_EQ(plain.result.status, 0);
  const std::vector<std::string> lines = splitLines(plain.result.log);
  ASSERT_EQ(lines.size(), list.size() + 1) << plain.result.log;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(lines[i], "export dashboard " + list[i].title + " content to out/" + list[i].title +
                            "-" + kSeconds + ".json success");
  }
  EXPECT_EQ(lines.back(), "finished");
  EXPECT_EQ(plain.files.size(), list.size());
  for (const char* member :
       {R"(,"concurrency":1)", R"(,"concurrency":4)", R"(,"concurrency":32)"}) {
    SCOPED_TRACE(member);
    const ExportRun run = runExport(grafana, member);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, plain.result.err);
    EXPECT_EQ(run.files, plain.files);
  }
}

// Refused credentials on one fetch end the export where one fetch at a time
// ends it: the same lines, files and exit status at every width (a fetch
// changes nothing on the server, so those under way beside it need no line).
TEST(Concurrency, RefusedCredentialsEndTheExportWhereOneFetchAtATimeEndsIt) {
  std::vector<Dashboard> list;
  for (int n = 1; n <= 10; ++n) {
    list.push_back(
        {"b" + std::to_string(n), "Board " + std::to_string(n),
         n == 3 ? Reply::Json(401, R"({"message":"Unauthorized"})") : delayed(board(n), 20)});
  }
  Router router;
  router.on("GET", "/api/search", Reply::Json(200, searchAnswer(list)));
  for (const Dashboard& d : list) router.on("GET", "/api/dashboards/uid/" + d.uid, d.reply);
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());

  const ExportRun plain = runExport(grafana, "");
  ASSERT_NE(plain.result.log.find("refused the credentials"), std::string::npos)
      << plain.result.log;
  EXPECT_EQ(plain.files.size(), 2u);
  for (const char* member : {R"(,"concurrency":4)", R"(,"concurrency":8)"}) {
    SCOPED_TRACE(member);
    const ExportRun run = runExport(grafana, member);
    EXPECT_EQ(run.result.status, plain.result.status);
    EXPECT_EQ(run.result.err, plain.result.err);
    EXPECT_EQ(run.files, plain.files);
  }
}

// Interrupted while the second dashboard's answer is delayed and the ones
// after it are under way or answered: no line for any of them, the first
// file stays, no "finished".
TEST(Concurrency, InterruptStopsTheExportWithNoLineForTheFetchesUnderWay) {
  std::atomic<int> pid{0};
  const std::string dir = testing_support::TempDir();
  Router router;
  std::string search = "[";
  for (int n = 1; n <= 5; ++n) {
    if (n > 1) search += ",";
    search += R"({"uid":"d)" + std::to_string(n) + R"(","title":"T)" + std::to_string(n) +
              R"(","type":"dash-db"})";
    if (n != 2) router.on("GET", "/api/dashboards/uid/d" + std::to_string(n), board(n));
  }
  router.on("GET", "/api/search", Reply::Json(200, search + "]"));
  router.on("GET", "/api/dashboards/uid/d2", [&](const RecordedRequest&) {
    // The signal once the first file is written, so that the line count
    // does not depend on which answer the program read first.
    for (int i = 0; i < 1000 && ListDir(dir + "/out").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid.load(), SIGINT);
    return delayed(board(2), 60000);
  });
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(), R"("export":{"export_path":"out"},"concurrency":4)");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"},
                           .env = fixedClock(),
                           .workDir = dir,
                           .onStart = [&](int p) { pid = p; }});
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.log, std::string("export dashboard T1 content to out/T1-") + kSeconds +
                       ".json success\ninterrupted after 1 of 5 dashboards\n");
  EXPECT_EQ(ListDir(dir + "/out"),
            std::vector<std::string>{std::string("T1-") + kSeconds + ".json"});
}

TEST(Concurrency, ValueOutsideOneToThirtyTwoIsAConfigurationError) {
  struct Case {
    std::string value;
    std::string line;
  } cases[] = {
      {"0", "Unmarshal: concurrency 0 is not from 1 to 32\n"},
      {"33", "Unmarshal: concurrency 33 is not from 1 to 32\n"},
      {"-8", "Unmarshal: concurrency -8 is not from 1 to 32\n"},
      {"2.5", "Unmarshal: json: cannot unmarshal number 2.5 into concurrency of type int64\n"},
      {"\"8\"", "Unmarshal: json: cannot unmarshal string into concurrency of type int64\n"},
      {"true", "Unmarshal: json: cannot unmarshal bool into concurrency of type int64\n"},
      {"[8]", "Unmarshal: json: cannot unmarshal array into concurrency of type int64\n"},
      {"9999999999999999999999",
       "Unmarshal: json: cannot unmarshal number 9999999999999999999999 into concurrency of type int64\n"},
  };
  // Nothing may be sent: any request would reach this server.
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                     [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  for (const Case& c : cases) {
    const std::string dir = testing_support::TempDir();
    const std::string cfg =
        testing_support::WriteConfig(dir, grafana.hostPort(), "\"concurrency\":" + c.value);
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
    EXPECT_EQ(r.status, 1) << c.value;
    EXPECT_EQ(r.log, c.line);
  }
  EXPECT_EQ(grafana.requests().size(), 0u);
}

// The check knows the member; a misspelt one it names.
TEST(Concurrency, CheckKnowsTheMember) {
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                     [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  const std::string dir = testing_support::TempDir();
  for (const std::string member : {"concurrency", "concurency"}) {
    const std::string cfg =
        testing_support::WriteConfig(dir, grafana.hostPort(), "\"" + member + "\":4");
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check"}, .workDir = dir});
    const bool reported = r.log.find("check: unknown member " + member + " ") != std::string::npos;
    EXPECT_EQ(reported, member != "concurrency") << r.log;
  }
}

}  // namespace

namespace {

// The folder import's dashboard posts under `concurrency`: the lines of one
// post at a time, in the order of the files, whatever order the answers come
// in; at most that many posts under way, and never two files of one title.
TEST(Concurrency, FolderImportPostsTheSameLinesAtAnyWidth) {
  const std::string dir = testing_support::TempDir();
  std::vector<std::string> titles;
  for (int n = 1; n <= 16; ++n) titles.push_back("Board " + std::to_string(n));
  titles.insert(titles.begin() + 3, "Missing");
  titles.insert(titles.begin() + 6, "Broken");
  titles.insert(titles.begin() + 9, "Gone");
  titles.insert(titles.begin() + 11, "Same");
  titles.insert(titles.begin() + 12, "Same");
  for (std::size_t i = 0; i < titles.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%02zu.json", i);
    testing_support::WriteFile(dir + "/boards/" + name, R"({"title":")" + titles[i] + "\"}");
    // A file the import refuses keeps its line's place among the posts.
    if (i == 7) testing_support::WriteFile(dir + "/boards/f07x.json", "[1]");
  }
  std::atomic<int> sameSeen{0};
  Router router;
  router.on("POST", "/api/folders", Reply::Json(200, R"({"id":1,"uid":"f"})"));
  router.on("POST", "/api/folders/f/permissions", Reply::Json(200, R"({"message":"ok"})"));
  router.on("POST", "/api/dashboards/db",
            [&](const RecordedRequest& r) { return dashboardPostReply(r, sameSeen); });
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());

  const auto runImport = [&](const std::string& member) {
    ExportRun run;
    const std::size_t before = grafana.requests().size();
    const std::string cfg = testing_support::WriteConfig(
        testing_support::TempDir(), grafana.hostPort(),
        R"("folders":[{"uid":"f","title":"F","dashboard_path":")" + dir + R"(/boards"}])" + member);
    run.result = RunBinary({.args = {"-c", cfg, "-m", "dashboard"}, .env = fixedClock()});
    run.requests = SettledRequests(grafana, before);
    return run;
  };

  const ExportRun plain = runImport("");
  const std::vector<std::string> lines = splitLines(plain.result.log);
  ASSERT_EQ(lines.size(), titles.size() + 4) << plain.result.log;
  EXPECT_EQ(lines[5].rfind("import dashboard failed, filename: f03.json, err:<nil>, status:404", 0),
            0u)
      << plain.result.log;
  EXPECT_EQ(lines[10].rfind("dashboardContent format error", 0), 0u) << plain.result.log;
  EXPECT_EQ(
      lines[15].rfind("import dashboard failed, filename: f12.json, err:<nil>, status:412", 0), 0u)
      << plain.result.log;
  EXPECT_EQ(MostAtOnce(plain.requests), 1u);

  for (const char* member :
       {R"(,"concurrency":3)", R"(,"concurrency":8)", R"(,"concurrency":32)"}) {
    SCOPED_TRACE(member);
    const ExportRun run = runImport(member);
    EXPECT_EQ(run.result.status, plain.result.status);
    // Byte for byte, time prefixes included.
    EXPECT_EQ(run.result.err, plain.result.err);
    // The folder and its permission alone; the two files of one title
    // one after the other.
    expectPostsInWindow(run.requests,
                        static_cast<std::size_t>(std::atoi(std::strchr(member, ':') + 1)));
  }
}

// Refused credentials on one post end the import where one post at a time
// ends it, but for the posts already sent beside it: the server got them,
// so each writes its line, in file order, and is not counted as unsent.
TEST(Concurrency, RefusedCredentialsEndTheFolderImportWithTheLinesOfOnePostAtATime) {
  const std::string dir = testing_support::TempDir();
  for (int n = 1; n <= 8; ++n) {
    testing_support::WriteFile(dir + "/boards/f" + std::to_string(n) + ".json",
                               R"({"title":"Board )" + std::to_string(n) + "\"}");
  }
  Router router;
  router.on("POST", "/api/folders", Reply::Json(200, R"({"id":1,"uid":"f"})"));
  router.on("POST", "/api/folders/f/permissions", Reply::Json(200, R"({"message":"ok"})"));
  router.on("POST", "/api/dashboards/db", [](const RecordedRequest& r) {
    if (r.body.find("Board 3") != std::string::npos)
      return Reply::Json(401, R"({"message":"Unauthorized"})");
    return delayed(Reply::Json(200, R"({"id":1,"status":"success","version":1})"), 30);
  });
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  const auto runImport = [&](const std::string& member) {
    const std::string cfg = testing_support::WriteConfig(
        testing_support::TempDir(), grafana.hostPort(),
        R"("folders":[{"uid":"f","title":"F","dashboard_path":")" + dir + R"(/boards"}])" + member);
    return RunBinary({.args = {"-c", cfg, "-m", "dashboard"}, .env = fixedClock()});
  };
  const RunResult plain = runImport("");
  std::vector<std::string> lines = splitLines(plain.err);
  ASSERT_GE(lines.size(), 2u);
  ASSERT_NE(lines.back().find(" finished"), std::string::npos) << plain.err;
  lines.pop_back();
  const std::string refused =
      "grafana refused the credentials (401): no further request was "
      "sent to it, 5 items left unsent";
  ASSERT_NE(lines.back().find(refused), std::string::npos) << plain.err;
  lines.pop_back();
  ASSERT_NE(lines.back().find("f3.json"), std::string::npos) << plain.err;
  for (const char* member : {R"(,"concurrency":3)", R"(,"concurrency":8)"}) {
    SCOPED_TRACE(member);
    const RunResult run = runImport(member);
    EXPECT_EQ(run.status, plain.status);
    const std::vector<std::string> got = splitLines(run.err);
    ASSERT_GE(got.size(), lines.size() + 2) << run.err;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + lines.size()), lines);
    // Then f4, f5, ... as far as they were sent, and the count of the rest.
    const std::size_t sent = got.size() - lines.size() - 2;
    EXPECT_GT(sent, 0u) << "no post was under way beside the refused one";
    for (std::size_t i = 0; i < sent; ++i) {
      EXPECT_NE(got[lines.size() + i].find("filename:f" + std::to_string(4 + i) + ".json"),
                std::string::npos)
          << got[lines.size() + i];
    }
    EXPECT_NE(got[got.size() - 2].find("no further request was sent to it, " +
                                       std::to_string(5 - sent) + " items left unsent"),
              std::string::npos)
        << run.err;
  }
}

}  // namespace

namespace {

// The tree backup of one folder's dashboards (`list`, in listing order) on a
// server that answers out of order; a dashboard of uid "sameN" is titled
// "Same".
Router backupServer(const std::vector<Dashboard>& list) {
  Router router;
  std::string search = R"([{"id":1,"uid":"f","title":"F","type":"dash-folder"})";
  for (const Dashboard& d : list) {
    search += R"(,{"id":1,"uid":")" + d.uid + R"(","title":")" + d.title +
              R"(","type":"dash-db","folderUid":"f"})";
    router.on("GET", "/api/dashboards/uid/" + d.uid, d.reply);
  }
  router.on("GET", "/api/search", Reply::Json(200, search + "]"));
  router.on("GET", "/api/folders/f", Reply::Json(200, R"({"id":1,"uid":"f","title":"F"})"));
  router.on("GET", "/api/folders/f/permissions", Reply::Json(200, "[]"));
  router.on("GET", "/api/datasources", Reply::Json(200, "[]"));
  router.on("GET", "/api/health", Reply::Json(200, R"({"version":"11.3.0"})"));
  return router;
}

struct TreeRun {
  RunResult result;
  std::map<std::string, std::string> files;  // relative path -> content
  // "GET /target", sorted, each once: a GET that met a closed connection
  // is sent again on a fresh one as many times as connections were open.
  std::vector<std::string> requests;
  std::size_t mostAtOnce = 0;
};

TreeRun runBackup(const FakeServer& grafana, const std::string& member) {
  TreeRun run;
  const std::size_t before = grafana.requests().size();
  const std::string dir = testing_support::TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(), R"("export":{"layout":"tree","export_path":"out"})" + member);
  run.result =
      RunBinary({.args = {"-c", cfg, "-a", "export"}, .env = fixedClock(), .workDir = dir});
  run.files = testing_support::ReadTree(dir + "/out");
  const std::vector<RecordedRequest> requests = SettledRequests(grafana, before);
  run.mostAtOnce = MostAtOnce(requests);
  for (const RecordedRequest& r : requests) run.requests.push_back(r.method + " " + r.target);
  std::sort(run.requests.begin(), run.requests.end());
  run.requests.erase(std::unique(run.requests.begin(), run.requests.end()), run.requests.end());
  return run;
}

// The backup under `concurrency`: the lines, files and manifest of one
// fetch at a time, byte for byte, and the same requests, whatever order
// the answers come in; at most that many fetches under way.
TEST(Concurrency, BackupWritesTheSameLinesAndTreeAtAnyWidth) {
  std::vector<Dashboard> clean;
  for (int n = 1; n <= 16; ++n) {
    clean.push_back({"b" + std::to_string(n), "Board " + std::to_string(n),
                     delayed(board(n), ((16 - n) % 8) * 4)});
  }
  // Two of one title in one folder: their files differ by their uids.
  clean.insert(clean.begin() + 5,
               {"same1", "Same", delayed(Reply::Json(200, R"({"dashboard":{"copy":1}})"), 20)});
  clean.insert(clean.begin() + 6,
               {"same2", "Same", Reply::Json(200, R"({"dashboard":{"copy":2}})")});
  std::vector<Dashboard> failing = clean;
  failing.insert(
      failing.begin() + 3,
      {"missing", "Missing", delayed(Reply::Json(404, R"({"message":"Dashboard not found"})"), 9)});
  failing.insert(failing.begin() + 8,
                 {"broken", "Broken", delayed(Reply::Json(500, "{\"message\":\"boom\"}\n"), 2)});
  failing.insert(failing.begin() + 12, {"gone", "Gone", Reply::Close()});

  struct Script {
    const char* name;
    const std::vector<Dashboard>& list;
    bool fails;
  } scripts[] = {{"clean", clean, false}, {"failing", failing, true}};
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, backupServer(s.list).handler());
    const TreeRun plain = runBackup(grafana, "");
    ASSERT_EQ(plain.result.status, 0) << plain.result.log;
    EXPECT_EQ(plain.mostAtOnce, 1u);
    const std::vector<std::string> lines = splitLines(plain.result.log);
    if (!s.fails) {
      EXPECT_EQ(plain.files.size(), clean.size() + 1) << plain.result.log;
      EXPECT_EQ(plain.files.at("F/Same__same1.json"), R"({"copy":1})");
      EXPECT_EQ(plain.files.at("F/Same__same2.json"), R"({"copy":2})");
    } else {
      // Nothing is put in place by a run that failed.
      EXPECT_TRUE(plain.files.empty()) << plain.result.log;
      ASSERT_GT(lines.size(), 14u) << plain.result.log;
      EXPECT_TRUE(lines[3].starts_with("get dashboard Missing fail, err:<nil>, status:404"))
          << plain.result.log;
      EXPECT_TRUE(lines[8].starts_with("get dashboard Broken fail, err:<nil>, status:500"))
          << plain.result.log;
      EXPECT_TRUE(lines[12].starts_with("get dashboard Gone fail, err:Get ")) << plain.result.log;
    }
    for (const char* member : {R"(,"concurrency":3)", R"(,"concurrency":8)"}) {
      SCOPED_TRACE(member);
      const TreeRun run = runBackup(grafana, member);
      EXPECT_EQ(run.result.status, plain.result.status);
      // Byte for byte, time prefixes and the manifest's time included.
      EXPECT_EQ(run.result.err, plain.result.err);
      EXPECT_EQ(run.files, plain.files);
      EXPECT_EQ(run.requests, plain.requests);
      const std::size_t width = static_cast<std::size_t>(std::atoi(std::strchr(member, ':') + 1));
      EXPECT_LE(run.mostAtOnce, width);
      EXPECT_GT(run.mostAtOnce, 1u) << "the fetches never overlapped";
    }
  }
}

}  // namespace

namespace {

// The restore's dashboard posts under `concurrency`: the lines of one post
// at a time, in the manifest's order, whatever order the answers come in;
// at most that many posts under way, never two of one title in one folder,
// and the same requests, so that the server ends as it would.
TEST(Concurrency, RestorePostsTheSameLinesAndRequestsAtAnyWidth) {
  const std::string dir = testing_support::TempDir() + "/backup";
  std::vector<std::string> titles;
  for (int n = 1; n <= 14; ++n) titles.push_back("Board " + std::to_string(n));
  titles.insert(titles.begin() + 2, "Missing");
  titles.insert(titles.begin() + 5, "Broken");
  titles.insert(titles.begin() + 8, "Gone");
  titles.insert(titles.begin() + 10, "Same");
  titles.insert(titles.begin() + 11, "Same");
  std::string dashboards;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string uid = "d" + std::to_string(i);
    if (!dashboards.empty()) dashboards += ",";
    dashboards += R"({"uid":")" + uid + R"(","title":")" + titles[i] +
                  R"(","folderUid":"f","version":1,"file":"F/)" + uid + R"(.json"})";
    testing_support::WriteFile(dir + "/F/" + uid + ".json", R"({"title":")" + titles[i] + "\"}");
    // A file that cannot be read keeps its line's place among the posts.
    if (i == 6) {
      dashboards +=
          R"(,{"uid":"lost","title":"Lost","folderUid":"f","version":1,"file":"F/lost.json"})";
    }
  }
  testing_support::WriteFile(
      dir + "/manifest.json",
      R"({"format":"dashferry-backup/1","time":"2026-01-01T00:00:00Z","serverVersion":"11.3.0",)"
      R"("folders":[{"uid":"f","title":"F","parentUid":"","permissions":[]}],"dashboards":[)" +
          dashboards + R"(],"datasources":[]})");

  std::atomic<int> sameSeen{0};
  Router router;
  router.on("GET", "/api/datasources", Reply::Json(200, "[]"));
  router.on("POST", "/api/folders", Reply::Json(200, R"({"uid":"f"})"));
  router.on("POST", "/api/dashboards/db",
            [&](const RecordedRequest& r) { return dashboardPostReply(r, sameSeen); });
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());

  struct Run {
    RunResult result;
    std::vector<RecordedRequest> requests;
    std::vector<std::string> sent;  // "METHOD target body", sorted
  };
  const auto runRestore = [&](const std::string& member) {
    Run run;
    const std::size_t before = grafana.requests().size();
    const std::string cfg = testing_support::WriteConfig(
        testing_support::TempDir(), grafana.hostPort(),
        R"("restore":{"path":")" + dir + R"(","overwrite":false})" + member);
    run.result = RunBinary({.args = {"-c", cfg, "-m", "restore"}, .env = fixedClock()});
    run.requests = SettledRequests(grafana, before);
    for (const RecordedRequest& r : run.requests)
      run.sent.push_back(r.method + " " + r.target + " " + r.body);
    std::sort(run.sent.begin(), run.sent.end());
    return run;
  };

  const Run plain = runRestore("");
  const std::vector<std::string> lines = splitLines(plain.result.log);
  ASSERT_EQ(lines.size(), titles.size() + 4) << plain.result.log;
  EXPECT_TRUE(
      lines[3].starts_with("restore dashboard Missing failed, file:F/d2.json, err:<nil>, "
                           "status:404"))
      << plain.result.log;
  EXPECT_TRUE(lines[8].starts_with("restore dashboard Lost file F/lost.json error"))
      << plain.result.log;
  EXPECT_TRUE(
      lines[13].starts_with("restore dashboard Same failed, file:F/d11.json, err:<nil>, "
                            "status:412"))
      << plain.result.log;
  EXPECT_EQ(MostAtOnce(plain.requests), 1u);

  for (const char* member : {R"(,"concurrency":3)", R"(,"concurrency":8)"}) {
    SCOPED_TRACE(member);
    const Run run = runRestore(member);
    EXPECT_EQ(run.result.status, plain.result.status);
    // Byte for byte, time prefixes included.
    EXPECT_EQ(run.result.err, plain.result.err);
    EXPECT_EQ(run.sent, plain.sent);
    // The folder alone, before any dashboard; the two of one title one
    // after the other.
    expectPostsInWindow(run.requests,
                        static_cast<std::size_t>(std::atoi(std::strchr(member, ':') + 1)));
  }
}

}  // namespace

namespace {

// Interrupted while three restore posts are under way: the line names each
// of them, and no dashboard has a line of its own.
TEST(Concurrency, InterruptNamesEveryRestorePostUnderWay) {
  const std::string dir = testing_support::TempDir() + "/backup";
  std::string dashboards;
  for (const char* title : {"A", "B", "C"}) {
    if (!dashboards.empty()) dashboards += ",";
    dashboards += R"({"uid":")" + std::string(title) + R"(","title":")" + title +
                  R"(","folderUid":"","version":1,"file":")" + title + R"(.json"})";
    testing_support::WriteFile(dir + "/" + title + ".json",
                               R"({"title":")" + std::string(title) + "\"}");
  }
  testing_support::WriteFile(dir + "/manifest.json",
                             R"({"format":"dashferry-backup/1","folders":[],"dashboards":[)" +
                                 dashboards + R"(],"datasources":[]})");
  std::atomic<int> pid{0};
  std::atomic<int> arrived{0};
  Router router;
  router.on("GET", "/api/datasources", Reply::Json(200, "[]"));
  router.on("POST", "/api/dashboards/db", [&](const RecordedRequest&) {
    if (++arrived == 3) ::kill(pid.load(), SIGINT);
    return delayed(Reply::Json(200, R"({"status":"success"})"), 60000);
  });
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  const std::string cfg =
      testing_support::WriteConfig(testing_support::TempDir(), grafana.hostPort(),
                                   R"("restore":{"path":")" + dir + R"("},"concurrency":4)");
  const RunResult r =
      RunBinary({.args = {"-c", cfg, "-m", "restore"}, .onStart = [&](int p) { pid = p; }});
  EXPECT_EQ(r.status, 130);
  // One line; it counts what the tally last showed (with no dashboard
  // ended yet, the permissions opened after them), as one post at a time does.
  EXPECT_TRUE(r.log.starts_with("interrupted after 0 of ")) << r.log;
  EXPECT_TRUE(
      r.log.ends_with("; the requests for dashboard A, dashboard B, dashboard C were under "
                      "way: the server may have carried them out\n"))
      << r.log;
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), 1) << r.log;
}

}  // namespace

namespace {

// A backup of every kind the restore writes several at once: library
// panels (one that exists, replaced after a GET; one failing; one whose
// connection closes), classic and v2 dashboards (a v2 one that exists and
// is refused once as stale; two v2 ones of one title in one folder; one
// that uses a library panel), and rule groups (two that share a rule).
std::string everyKindBackup() {
  const std::string dir = testing_support::TempDir() + "/backup";
  const auto write = [&](const std::string& file, const std::string& text) {
    testing_support::WriteFile(dir + "/" + file, text);
  };
  std::string panels, dashboards, groups;
  const auto add = [](std::string& list, const std::string& entry) {
    list += (list.empty() ? "" : ",") + entry;
  };
  for (int n = 1; n <= 8; ++n) {
    const std::string uid = "lp" + std::to_string(n);
    const std::string name = n == 3   ? "Exists"
                             : n == 5 ? "Broken"
                             : n == 6 ? "Gone"
                                      : "P" + std::to_string(n);
    add(panels, R"({"file":"F/)" + uid + R"(.json","folderUid":"f","kind":1,"name":")" + name +
                    R"(","uid":")" + uid + "\"}");
    write("F/" + uid + ".json", R"({"folderUid":"f","kind":1,"model":{"n":)" + std::to_string(n) +
                                    R"(},"name":")" + name + R"(","uid":")" + uid + "\"}");
  }
  const auto classic = [&](const std::string& uid, const std::string& title,
                           const std::string& content) {
    add(dashboards, R"({"uid":")" + uid + R"(","title":")" + title +
                        R"(","folderUid":"f","version":1,"file":"F/)" + uid + R"(.json"})");
    write("F/" + uid + ".json", content);
  };
  const auto v2 = [&](const std::string& uid, const std::string& title) {
    add(dashboards, R"({"apiVersion":"dashboard.grafana.app/v2beta1","file":"F/)" + uid +
                        R"(.json","folderUid":"f","schema":"v2","title":")" + title +
                        R"(","uid":")" + uid + R"(","version":1})");
    write(
        "F/" + uid + ".json",
        R"({"apiVersion":"dashboard.grafana.app/v2beta1","kind":"Dashboard","metadata":{"name":")" +
            uid + R"("},"spec":{"title":")" + title + R"("}})");
  };
  classic("c1", "Board 1",
          R"({"title":"Board 1","panels":[{"libraryPanel":{"uid":"lp1","name":"P1"}}]})");
  for (int n = 1; n <= 10; ++n) {
    const std::string i = std::to_string(n);
    v2("v" + i, n == 4 ? "V Exists" : n == 6 || n == 7 ? "V Same" : n == 9 ? "V Broken" : "V " + i);
    if (n % 3 == 0)
      classic("c" + std::to_string(n + 1), "Board " + std::to_string(n + 1),
              R"({"title":"Board )" + std::to_string(n + 1) + "\"}");
  }
  for (int n = 1; n <= 8; ++n) {
    const std::string g = "g" + std::to_string(n);
    add(groups, R"({"file":"alerting/)" + g + R"(.json","folderUid":"f","name":")" + g + "\"}");
    // g2 and g7 hold one rule: the server keeps it in one group at a time.
    const std::string rule = n == 2 || n == 7 ? "shared" : "r" + std::to_string(n);
    write("alerting/" + g + ".json", R"({"folderUid":"f","interval":60,"rules":[{"uid":")" + rule +
                                         R"(","title":"T","data":[]}],"title":")" + g + "\"}");
  }
  write("manifest.json",
        R"({"format":"dashferry-backup/2","time":"2026-01-01T00:00:00Z","serverVersion":"13.0.1",)"
        R"("folders":[{"uid":"f","title":"F","parentUid":"","permissions":[]}],"dashboards":[)" +
            dashboards + R"(],"datasources":[],"libraryPanels":[)" + panels +
            R"(],"alerting":{"ruleGroups":[)" + groups + "]}}");
  return dir;
}

// The answers of a Grafana 13 to that backup: the later items of a kind
// mostly answer sooner, so that several under way complete out of order.
Reply everyKindReply(const RecordedRequest& r, std::atomic<int>& sameSeen,
                     std::atomic<int>& staleSeen) {
  const std::string v2 = "/apis/dashboard.grafana.app/v2beta1/namespaces/default/dashboards";
  const std::string route = r.method + " " + r.target;
  const auto number = [&](std::string_view prefix) {
    const std::size_t at = r.body.find(prefix);
    return at == std::string::npos ? 0 : std::atoi(r.body.c_str() + at + prefix.size());
  };
  if (route == "GET /api/datasources") return Reply::Json(200, "[]");
  if (route == "POST /api/folders") return Reply::Json(200, R"({"uid":"f"})");
  if (route == "POST /api/library-elements") {
    const int n = number(R"("uid":"lp)");
    if (n == 3)
      return delayed(
          Reply::Json(400, R"({"message":"library element with that name or UID already exists"})"),
          12);
    if (n == 5) return delayed(Reply::Json(500, R"({"message":"boom"})"), 3);
    if (n == 6) return Reply::Close();
    return delayed(Reply::Json(200, R"({"result":{"n":)" + std::to_string(n) + "}}"), (8 - n) * 4);
  }
  if (route == "GET /api/library-elements/lp3")
    return delayed(Reply::Json(200, R"({"result":{"uid":"lp3","version":6}})"), 10);
  if (route == "PATCH /api/library-elements/lp3")
    return Reply::Json(200, R"({"result":{"version":7}})");
  if (route == "POST /api/dashboards/db") {
    const int n = number(R"("title":"Board )");
    if (n == 4) return delayed(Reply::Json(404, R"({"message":"Folder not found"})"), 9);
    return delayed(Reply::Json(200, R"({"status":"success","version":1})"), (12 - n) * 3);
  }
  if (route == "GET /apis") {
    return Reply::Json(
        200, R"({"groups":[{"name":"dashboard.grafana.app","versions":[{"version":"v2beta1"}]}]})");
  }
  if (route == "GET /api/org") return Reply::Json(200, R"({"id":1,"name":"Main Org."})");
  if (route == "POST " + v2) {
    const int n = number(R"("name":"v)");
    if (n == 4)
      return delayed(Reply::Json(409, R"({"kind":"Status","reason":"AlreadyExists","code":409})"),
                     6);
    if (n == 9) return delayed(Reply::Json(500, R"({"message":"boom"})"), 2);
    // The second of one title in one run meets the first.
    if ((n == 6 || n == 7) && sameSeen++ % 2 == 1)
      return Reply::Json(409, R"({"kind":"Status","reason":"Conflict","code":409})");
    return delayed(Reply::Json(201, R"({"metadata":{"name":"v)" + std::to_string(n) + "\"}}"),
                   (10 - n) * 3);
  }
  if (route == "GET " + v2 + "/v4") {
    return delayed(Reply::Json(200, R"({"metadata":{"name":"v4","resourceVersion":"41"}})"), 5);
  }
  if (route == "PUT " + v2 + "/v4") {
    // The first replacement of each run is refused as stale.
    return staleSeen++ % 2 == 0
               ? Reply::Json(409, R"({"kind":"Status","reason":"Conflict","code":409})")
               : delayed(Reply::Json(200, R"({"metadata":{"name":"v4"}})"), 4);
  }
  if (route == "GET /api/v1/provisioning/alert-rules") return Reply::Json(200, "[]");
  if (r.method == "PUT" && r.target.starts_with("/api/v1/provisioning/folder/f/rule-groups/g")) {
    const int n = std::atoi(r.target.c_str() + r.target.size() - 1);
    if (n == 5) return delayed(Reply::Json(400, R"({"message":"invalid rule"})"), 5);
    return delayed(Reply::Json(200, R"({"title":"g)" + std::to_string(n) + "\"}"), (8 - n) * 4);
  }
  return Reply::Json(404, R"({"message":"Not found"})");
}

// Which item a request belongs to, for the meeting items: "" for others.
std::string meetingItem(const RecordedRequest& r) {
  if (r.body.find(R"("title":"V Same")") != std::string::npos)
    return r.body.find(R"("name":"v6")") != std::string::npos ? "v6" : "v7";
  if (r.target.ends_with("/rule-groups/g2") || r.target.ends_with("/rule-groups/g7"))
    return r.target.substr(r.target.size() - 2);
  return "";
}

// What kind of item a request writes, in the order the kinds go.
int kindOf(const RecordedRequest& r) {
  if (r.target.starts_with("/api/library-elements")) return 1;
  if (r.target == "/api/dashboards/db" || r.target.starts_with("/apis/dashboard.grafana.app/"))
    return 2;
  if (r.target.starts_with("/api/v1/provisioning/folder/")) return 3;
  return 0;
}

// The restore of library panels, v2 dashboards and rule groups under
// `concurrency`: the lines and requests of one item at a time, each kind
// finished before the next starts, at most that many requests under way,
// several of each kind at once, and never two items that meet.
TEST(Concurrency, RestoreOfEveryKindSendsTheSameLinesAndRequestsAtAnyWidth) {
  const std::string dir = everyKindBackup();
  std::atomic<int> sameSeen{0}, staleSeen{0};
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& r) {
    return everyKindReply(r, sameSeen, staleSeen);
  });
  struct Run {
    RunResult result;
    std::vector<RecordedRequest> requests;
    std::vector<std::string> sent;  // "METHOD target body", sorted
  };
  const auto runRestore = [&](const std::string& member) {
    Run run;
    const std::size_t before = grafana.requests().size();
    const std::string cfg = testing_support::WriteConfig(
        testing_support::TempDir(), grafana.hostPort(),
        R"("restore":{"path":")" + dir + R"(","overwrite":true,"alerting":true})" + member);
    run.result = RunBinary({.args = {"-c", cfg, "-m", "restore"}, .env = fixedClock()});
    run.requests = SettledRequests(grafana, before);
    for (const RecordedRequest& r : run.requests)
      run.sent.push_back(r.method + " " + r.target + " " + r.body);
    std::sort(run.sent.begin(), run.sent.end());
    return run;
  };

  const Run plain = runRestore("");
  const std::string& log = plain.result.log;
  for (
      const char* line : {
          "restore library panel Exists success, file:F/lp3.json, resp: {\"result\":{\"version\":7}}",
          "restore library panel Broken failed, file:F/lp5.json, err:<nil>, status:500",
          "restore library panel Gone failed, file:F/lp6.json, err:",
          "restore dashboard Board 4 failed, file:F/c4.json, err:<nil>, status:404",
          "restore dashboard V Exists success, file:F/v4.json",
          // The second of one title exists, and is not there under its uid.
          "restore dashboard V Same failed, file:F/v7.json, err:<nil>, status:404",
          "restore dashboard V Broken failed, file:F/v9.json, err:<nil>, status:500",
          "restore alerting rule group f/g5 failed, err:<nil>, status:400",
          "restore alerting rule group f/g8 success",
      }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(MostAtOnce(plain.requests), 1u);

  for (const char* member : {R"(,"concurrency":3)", R"(,"concurrency":8)"}) {
    SCOPED_TRACE(member);
    const std::size_t width = static_cast<std::size_t>(std::atoi(std::strchr(member, ':') + 1));
    const Run run = runRestore(member);
    EXPECT_EQ(run.result.status, plain.result.status);
    // Byte for byte, time prefixes included.
    EXPECT_EQ(run.result.err, plain.result.err);
    EXPECT_EQ(run.sent, plain.sent);
    EXPECT_LE(MostAtOnce(run.requests), width);
    std::map<int, std::vector<RecordedRequest>> byKind;
    for (const RecordedRequest& r : run.requests) byKind[kindOf(r)].push_back(r);
    for (int kind = 1; kind <= 3; ++kind) {
      SCOPED_TRACE(kind);
      EXPECT_GT(MostAtOnce(byKind[kind]), 1u) << "no two of the kind were under way together";
    }
    for (const RecordedRequest& a : run.requests) {
      for (const RecordedRequest& b : run.requests) {
        // Each kind is done before the next starts: the dashboards use the
        // library panels.
        if (kindOf(a) != 0 && kindOf(a) < kindOf(b)) {
          EXPECT_LE(a.answered, b.received) << a.target << " after " << b.target;
        }
        // Never a request of one item under way beside one of an item it meets.
        const std::string itemA = meetingItem(a), itemB = meetingItem(b);
        if (!itemA.empty() && !itemB.empty() && itemA != itemB) {
          EXPECT_FALSE(overlap(a, b)) << itemA << " and " << itemB << " were under way together";
        }
      }
    }
  }
}

}  // namespace

namespace {

// Interrupted while three items of a kind are under way: the line names
// each of them, and none has a line of its own.
TEST(Concurrency, InterruptNamesEveryRestoreItemUnderWayOfEachKind) {
  const std::string v2Path = "/apis/dashboard.grafana.app/v2beta1/namespaces/default/dashboards";
  struct Case {
    const char* kind;
    std::string manifest;                           // its members after "folders"
    std::function<void(const std::string&)> write;  // the item files, below the backup
    std::string method, held;                       // the requests held (beyond the first of v2)
    int before;                                     // answered at once
    std::size_t lines;                              // written before the interrupt's
    std::string names;
  };
  const auto files = [](const std::string& pattern, const std::string& content) {
    return [=](const std::string& dir) {
      for (const char* n : {"A", "B", "C", "D"}) {
        std::string name = pattern, text = content;
        for (std::string* s : {&name, &text}) {
          for (std::size_t at; (at = s->find('#')) != std::string::npos;) s->replace(at, 1, n);
        }
        testing_support::WriteFile(dir + "/" + name, text);
      }
    };
  };
  const std::vector<Case> cases = {
      {"library panels",
       R"("dashboards":[],"datasources":[],"libraryPanels":[)"
       R"({"file":"A.json","folderUid":"","kind":1,"name":"A","uid":"A"},)"
       R"({"file":"B.json","folderUid":"","kind":1,"name":"B","uid":"B"},)"
       R"({"file":"C.json","folderUid":"","kind":1,"name":"C","uid":"C"}])",
       files("#.json", R"({"model":{},"name":"#","uid":"#"})"), "POST", "/api/library-elements", 0,
       0, "library panel A, library panel B, library panel C"},
      {"v2 dashboards",
       R"("datasources":[],"dashboards":[)"
       R"({"apiVersion":"dashboard.grafana.app/v2beta1","file":"D.json","folderUid":"","schema":"v2","title":"D","uid":"D","version":1},)"
       R"({"apiVersion":"dashboard.grafana.app/v2beta1","file":"A.json","folderUid":"","schema":"v2","title":"A","uid":"A","version":1},)"
       R"({"apiVersion":"dashboard.grafana.app/v2beta1","file":"B.json","folderUid":"","schema":"v2","title":"B","uid":"B","version":1},)"
       R"({"apiVersion":"dashboard.grafana.app/v2beta1","file":"C.json","folderUid":"","schema":"v2","title":"C","uid":"C","version":1}])",
       files("#.json", R"({"metadata":{"name":"#"},"spec":{"title":"#"}})"), "POST", v2Path, 1, 1,
       "dashboard A, dashboard B, dashboard C"},
      {"rule groups",
       R"("dashboards":[],"datasources":[],"alerting":{"ruleGroups":[)"
       R"({"file":"A.json","folderUid":"f","name":"A"},{"file":"B.json","folderUid":"f","name":"B"},)"
       R"({"file":"C.json","folderUid":"f","name":"C"}]})",
       files("#.json", R"({"rules":[{"uid":"#"}],"title":"#"})"), "PUT",
       "/api/v1/provisioning/folder/f/rule-groups/", 0, 1,  // the dashboards' closing line
       "alerting rule group f/A, alerting rule group f/B, alerting rule group f/C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string dir = testing_support::TempDir() + "/backup";
    c.write(dir);
    testing_support::WriteFile(
        dir + "/manifest.json",
        R"({"format":"dashferry-backup/2","folders":[],)" + c.manifest + "}");
    std::atomic<int> pid{0};
    std::atomic<int> arrived{0};
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& r) {
      if (r.target == "/api/datasources" || r.target == "/api/v1/provisioning/alert-rules")
        return Reply::Json(200, "[]");
      if (r.target == "/apis") {
        return Reply::Json(
            200,
            R"({"groups":[{"name":"dashboard.grafana.app","versions":[{"version":"v2beta1"}]}]})");
      }
      if (r.target == "/api/org") return Reply::Json(200, R"({"id":1})");
      if (r.method != c.method || !r.target.starts_with(c.held))
        return Reply::Json(404, R"({"message":"Not found"})");
      if (++arrived <= c.before) return Reply::Json(200, "{}");
      if (arrived == c.before + 3) ::kill(pid.load(), SIGINT);
      return delayed(Reply::Json(200, "{}"), 60000);
    });
    const std::string cfg = testing_support::WriteConfig(
        testing_support::TempDir(), grafana.hostPort(),
        R"("restore":{"path":")" + dir + R"(","alerting":true},"concurrency":4)");
    const RunResult r =
        RunBinary({.args = {"-c", cfg, "-m", "restore"}, .onStart = [&](int p) { pid = p; }});
    EXPECT_EQ(r.status, 130);
    const std::vector<std::string> lines = splitLines(r.log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size(), c.lines + 1) << r.log;
    EXPECT_TRUE(lines.back().starts_with("interrupted after ")) << r.log;
    EXPECT_TRUE(lines.back().ends_with("; the requests for " + c.names +
                                       " were under way: the server may have carried them out"))
        << r.log;
  }
}

}  // namespace
