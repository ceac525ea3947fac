// The export: search, selection, one file per dashboard.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <map>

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

std::string hit(const std::string& uid, const std::string& title, const std::string& folderUid,
                const std::string& type = "dash-db") {
  std::string h =
      R"({"id":1,"uid":")" + uid + R"(","title":")" + title + R"(","type":")" + type + "\"";
  if (!folderUid.empty()) h += R"(,"folderId":7,"folderUid":")" + folderUid + "\"";
  return h + ",\"tags\":[]}";
}

// The argument goes in as raw JSON, so a text dashboard must bring its own quotes. The meta part
// says folder A whatever the hit said, which keeps the hit as the only place where a test sets the
// folder.
std::string dashboardAnswer(const std::string& dashboard) {
  return R"({"meta":{"slug":"x","folderUid":"A"},"dashboard":)" + dashboard + "}";
}

// A fake Grafana: the search answer, and one answer per dashboard uid.
struct FakeGrafana {
  // Keys are compared with the whole target, query included, so "/api/search" and
  // "/api/search?page=2" are separate entries. A page that was not registered gets the 404.
  std::map<std::string, Reply> searchPages;  // target -> answer
  std::map<std::string, Reply> dashboards;   // uid -> answer
  // The returned handler holds a pointer to this object and reads the maps at request time. The
  // object therefore has to outlive the server, which the tests get by declaring it first, and the
  // maps should be filled before the program runs.
  FakeServer::Handler handler() {
    return [this](const RecordedRequest& req) {
      if (auto it = searchPages.find(req.target); it != searchPages.end()) return it->second;
      const std::string prefix = "/api/dashboards/uid/";
      if (req.target.starts_with(prefix)) {
        // Cutting off the prefix leaves the bare uid, so "/api/dashboards/uid/d1" looks up "d1". A
        // uid with no entry falls through to the 404 below.
        if (auto it = dashboards.find(req.target.substr(prefix.size())); it != dashboards.end())
          return it->second;
      }
      return Reply::Json(404, R"({"message":"Dashboard not found"})");
    };
  }
};

// Gives the requests in the order the server recorded them, as "GET /api/search". Comparing the
// whole list checks the order and also that nothing else was asked.
std::vector<std::string> targets(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// Replaces each "<s>" in `want` by the digits of a time in [from, to].
std::string withSeconds(const std::string& text, std::time_t from, std::time_t to) {
  // Turns the ten digits between "-" and ".json" into "<s>" when they name a second from `from` to
  // `to`, both included. With the range 1700000000 to 1700000002, "One-1700000001.json" becomes
  // "One-<s>.json", so log lines and file names can be compared with fixed text.
  return testing_support::ReplaceEach(
      text, "-(\\d{10})\\.json", [&](const testing_support::Groups& m) {
        const std::time_t s = std::stol(m[1]);
        // A time outside the range keeps its digits, so the comparison with "<s>" then fails and
        // shows the wrong time.
        return s >= from && s <= to ? std::string("-<s>.json") : m[0];
      });
}

// One run over every outcome a single dashboard can have. With folder A selected, d2 in folder B
// is never fetched, while d3 without a folder is exported too. A dashboard that fails costs one
// log line and the next one is still tried.
TEST(Export, SelectedDashboardsBecomeFiles) {
  FakeGrafana fake;
  // The first hit is folder A itself. Its type is not a dashboard's, so no request for uid "A" may
  // follow.
  fake.searchPages["/api/search"] = Reply::Json(
      200, "[" + hit("A", "Folder A", "", "dash-folder") + "," + hit("d1", "One", "A") + "," +
               hit("d2", "Two", "B") + "," + hit("d3", "Three", "") + "," + hit("d4", "Four", "A") +
               "," + hit("d5", "Five", "A") + "," + hit("d6", "Six", "A") + "]");
  // Members out of name order, numbers in unusual spellings and HTML characters show that the file
  // is written from the parsed value and is not a copy of the answer's bytes.
  fake.dashboards["d1"] = Reply::Json(
      200, dashboardAnswer(
               R"({"title":"One","b":[1.0,1e2,2.50,-0.0,1e21,1e-7],"a":{"z":"<&>","y":null}})"));
  // An answer without a dashboard member is no error: the file is written and holds "null".
  fake.dashboards["d3"] = Reply::Json(200, R"({"meta":{}})");
  // The body ends in a newline of its own, yet the expected log has a single line break after it,
  // so no blank line may appear.
  fake.dashboards["d4"] = Reply::Json(500, "{\"message\":\"boom\"}\n");
  // A dashboard that is valid JSON but not an object is still written as it is.
  fake.dashboards["d5"] = Reply::Json(200, dashboardAnswer(R"("just text")"));
  // Here the answer itself is an array, so there is nothing to take a dashboard from. The run logs
  // a decoding error and writes no file for d6.
  fake.dashboards["d6"] = Reply::Json(200, "[]");
  std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer grafana(address, 0, fake.handler());

  std::string dir = testing_support::TempDir();
  std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(), R"("export":{"folder_uid":["A"],"export_path":"out/a/b"})");
  // The clock is read on both sides of the run because the program puts its own time into the file
  // names. A run that crosses a second still falls inside the range.
  std::time_t before = std::time(nullptr);
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  std::time_t after = std::time(nullptr);
  // The status stays 0 although d4 and d6 failed; failures of single dashboards show only in the
  // log.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      withSeconds(r.log, before, after),
      "export dashboard One content to out/a/b/One-<s>.json success\n"
      "export dashboard Three content to out/a/b/Three-<s>.json success\n"
      "get dashboard Four fail, err:<nil>, status:500 Internal Server Error, message:{\"message\":\"boom\"}\n"
      "export dashboard Five content to out/a/b/Five-<s>.json success\n"
      "unmarshar dashboard info error, err:json: cannot unmarshal array into a dashboard answer of type object\n"
      "finished\n");
  EXPECT_EQ(targets(grafana),
            (std::vector<std::string>{"GET /api/search", "GET /api/dashboards/uid/d1",
                                      "GET /api/dashboards/uid/d3", "GET /api/dashboards/uid/d4",
                                      "GET /api/dashboards/uid/d5", "GET /api/dashboards/uid/d6"}));
  std::vector<std::string> files = ListDir(dir + "/out/a/b");
  // Fatal on purpose, since files[0] is used further down.
  ASSERT_EQ(files.size(), 3u);
  std::map<std::string, std::string> content;
  for (const auto& f : files) {
    // Replacing the time in the name gives a key that is known beforehand, so each file can be
    // looked up by its title.
    content[withSeconds(f, before, after)] =
        testing_support::ReadFileOrEmpty(dir + "/out/a/b/" + f);
  }
  EXPECT_EQ(
      content["One-<s>.json"],
      R"({"a":{"y":null,"z":"\u003c\u0026\u003e"},"b":[1,100,2.5,-0,1e+21,1e-7],"title":"One"})");
  EXPECT_EQ(content["Three-<s>.json"], "null");
  EXPECT_EQ(content["Five-<s>.json"], R"("just text")");
  struct stat st {};
  ASSERT_EQ(stat((dir + "/out/a/b/" + files[0]).c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the expected mode is 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// When the first search fails or its answer cannot be decoded, the run logs the reason, asks for
// no dashboard, creates no folder and still ends with status 0. The bad answers are an empty body,
// an object in place of the list, an id given as text, an id with a fraction, and a folderId of
// 18446744073709551616, which is 2^64 and so one more than an unsigned 64-bit number can hold.
TEST(Export, SearchFailuresEndTheExport) {
  struct Case {
    Reply reply;
    // Only the start is compared, because the decoder's own wording after "err:" differs from case
    // to case.
    std::string wantPrefix;
  } cases[] = {
      {Reply::Json(401, R"({"message":"Invalid username or password"})"),
       "get dashbaord info fail, err:<nil>, status:401 Unauthorized, message:{\"message\":\"Invalid username or "
       "password\"}\n"},
      {Reply::Json(200, ""), "json unmarshal error, err:"},
      {Reply::Json(200, R"({"uid":"x"})"), "json unmarshal error, err:"},
      {Reply::Json(200, R"([{"id":"1","uid":"d1","type":"dash-db"}])"),
       "json unmarshal error, err:"},
      {Reply::Json(200, R"([{"id":1.5,"uid":"d1","type":"dash-db"}])"),
       "json unmarshal error, err:"},
      {Reply::Json(200, R"([{"folderId":18446744073709551616,"uid":"d1","type":"dash-db"}])"),
       "json unmarshal error, err:"},
  };
  std::string address = testing_support::FreeLoopbackAddress(0);
  for (const auto& c : cases) {
    FakeGrafana fake;
    fake.searchPages["/api/search"] = c.reply;
    // Created inside the loop, so the server of one case is gone before the next one takes the
    // same address.
    FakeServer grafana(address, 0, fake.handler());
    std::string dir = testing_support::TempDir();
    std::string cfg =
        testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"out"})");
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.log.starts_with(c.wantPrefix)) << r.log;
    // The leading newline makes sure that the error line was closed and "finished" stands on a
    // line of its own.
    EXPECT_TRUE(r.log.ends_with("\nfinished\n")) << r.log;
    EXPECT_EQ(targets(grafana), std::vector<std::string>{"GET /api/search"});
    // The one entry is the config file. A folder "out" would make it two.
    EXPECT_TRUE(ListDir(dir).size() == 1) << "no export folder is prepared";
  }
}

// Port 1 is used as a port where nobody listens, so the request fails before there is any answer.
// The error then carries the transport's reason, while status and message stay empty.
TEST(Export, UnreachableServer) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  std::string dir = testing_support::TempDir();
  std::string cfg = testing_support::WriteConfig(dir, address + ":1");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  // The logged URL shows the user name but three stars in place of the password. The text after it
  // depends on the system, so the test compares only the start and the end of the log.
  std::string want =
      "get dashbaord info fail, err:Get \"http://admin:***@" + address + ":1/api/search\": ";
  EXPECT_TRUE(r.log.starts_with(want)) << r.log;
  EXPECT_TRUE(r.log.ends_with(", status:, message:\nfinished\n")) << r.log;
}

// An empty list and a JSON null both count as a search that found nothing, not as a failed one. No
// error is logged, and the export folder is made with both of its levels, x and x/y.
TEST(Export, EmptySelectionStillPreparesTheFolder) {
  for (const char* body : {"[]", "null"}) {
    FakeGrafana fake;
    fake.searchPages["/api/search"] = Reply::Json(200, body);
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    std::string dir = testing_support::TempDir();
    std::string cfg =
        testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"x/y"})");
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
    EXPECT_EQ(r.log, "finished\n");
    struct stat st {};
    EXPECT_EQ(stat((dir + "/x/y").c_str(), &st), 0) << body;
    EXPECT_TRUE(ListDir(dir + "/x/y").empty());
  }
}

// Two dashboards share a title, and a run can write both within one second, so title and time
// alone would give them one name. The other titles hold path separators, are just "..", or contain
// a NUL. Each dashboard has to end up in its own file directly under "out".
TEST(Export, SameTitlesAndHostileTitlesStayApartAndInside) {
  FakeGrafana fake;
  fake.searchPages["/api/search"] =
      Reply::Json(200, "[" + hit("d1", "Same", "A") + "," + hit("d2", "Same", "B") + "," +
                           hit("d3", "../../escape", "") + "," + hit("d4", "..", "") + "," +
                           hit("d5", "a\\u0000b", "") + "]");
  for (const char* uid : {"d1", "d2", "d3", "d4", "d5"}) {
    // Each dashboard contains nothing but its uid, so the content of a file tells which dashboard
    // it came from.
    fake.dashboards[uid] =
        Reply::Json(200, dashboardAnswer(std::string(R"({"uid":")") + uid + "\"}"));
  }
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  std::string dir = testing_support::TempDir();
  std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"out"})");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  std::vector<std::string> files = ListDir(dir + "/out");
  ASSERT_EQ(files.size(), 5u) << r.log;
  std::map<std::string, std::string> uidByFile;
  for (const auto& f : files) uidByFile[f] = testing_support::ReadFileOrEmpty(dir + "/out/" + f);
  std::set<std::string> uids;
  for (const auto& [f, c] : uidByFile) uids.insert(c);
  // Five files with five different contents mean that none was overwritten and none was written
  // twice.
  EXPECT_EQ(uids.size(), 5u) << "every dashboard has a file of its own";
  EXPECT_EQ(ListDir(dir), std::vector<std::string>({"config.json", "out"}))
      << "nothing outside the folder";
  for (const auto& f : files) {
    // The log has to give the name really used on disk, including whatever was changed to keep it
    // apart from others.
    EXPECT_NE(r.log.find("content to out/" + f + " success"), std::string::npos) << f << "\n"
                                                                                 << r.log;
    EXPECT_EQ(f.find('/'), std::string::npos);
  }
  // The title is logged unchanged, but each "/" becomes "_" in the file name: "../../escape" turns
  // into ".._.._escape". Without separators the dots are plain characters and cannot lead out of
  // the folder.
  EXPECT_NE(r.log.find("export dashboard ../../escape content to out/.._.._escape-"),
            std::string::npos);
}

// Grafana answers a search without a limit with at most 1000 hits; the
// export asks for the following pages.
TEST(Export, LargeSearchIsReadInPages) {
  FakeGrafana fake;
  // Makes the hits from `from` up to but not including `to`, and registers the matching dashboards
  // on the way. The calls below must therefore come before the program runs.
  auto page = [&](int from, int to) {
    std::string body = "[";
    for (int i = from; i < to; ++i) {
      std::string uid = "u" + std::to_string(i);
      body += (i > from ? "," : "") + hit(uid, "D" + std::to_string(i), "");
      fake.dashboards[uid] = Reply::Json(200, dashboardAnswer("{\"n\":" + std::to_string(i) + "}"));
    }
    return Reply::Json(200, body + "]");
  };
  fake.searchPages["/api/search"] = page(0, 1000);
  fake.searchPages["/api/search?page=2"] = page(1000, 2000);
  // This page has only 500 hits, fewer than a full one, so the export knows it is the last and
  // must not ask for page 4.
  fake.searchPages["/api/search?page=3"] = page(2000, 2500);
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  std::string dir = testing_support::TempDir();
  std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"out"})");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(ListDir(dir + "/out").size(), 2500u);
  std::vector<std::string> t = targets(grafana);
  // Three searches and 2500 dashboards make 2503 requests. The check is fatal because fixed
  // positions are read next.
  ASSERT_EQ(t.size(), 2503u);
  EXPECT_EQ(t[0], "GET /api/search");
  EXPECT_EQ(t[1], "GET /api/search?page=2");
  EXPECT_EQ(t[2], "GET /api/search?page=3");
  // The first dashboard is requested only after the last search page, so the full list is gathered
  // before any fetching starts.
  EXPECT_EQ(t[3], "GET /api/dashboards/uid/u0");
  EXPECT_EQ(t.back(), "GET /api/dashboards/uid/u2499");
}

// The first answer has 1000 hits, so a second page is requested. It repeats the same uids and
// brings nothing new, which ends the paging; otherwise a server that ignores the page number would
// be asked again and again. The hits are folders, so no dashboard is fetched and the log stays
// short.
TEST(Export, ServerIgnoringPagesIsAskedOnce) {
  FakeGrafana fake;
  std::string body = "[";
  for (int i = 0; i < 1000; ++i)
    body += (i ? "," : "") + hit("u" + std::to_string(i), "D", "", "dash-folder");
  Reply same = Reply::Json(200, body + "]");
  // Answers each search target alike, whatever page it names. The reply is captured by reference
  // and so is declared before the server.
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& req) {
    return req.target.starts_with("/api/search") ? same : Reply::Json(404, "{}");
  });
  std::string dir = testing_support::TempDir();
  std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"out"})");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(r.log, "finished\n");
  EXPECT_EQ(targets(grafana),
            (std::vector<std::string>{"GET /api/search", "GET /api/search?page=2"}));
}

// A full first page leads to a request for page 2, which fails. That failure takes one log line
// and the run then ends in the usual way. All hits read before it are folders, so no dashboard
// lines follow.
TEST(Export, FailedLaterPageKeepsWhatWasRead) {
  FakeGrafana fake;
  std::string body = "[";
  for (int i = 0; i < 1000; ++i)
    body += (i ? "," : "") + hit("f" + std::to_string(i), "F", "", "dash-folder");
  body += "]";
  fake.searchPages["/api/search"] = Reply::Json(200, body);
  fake.searchPages["/api/search?page=2"] = Reply::Json(500, R"({"message":"Search failed"})");
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  std::string dir = testing_support::TempDir();
  std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort());
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(
      r.log,
      "get dashbaord info fail, err:<nil>, status:500 Internal Server Error, message:{\"message\":\"Search "
      "failed\"}\nfinished\n");
}

// A server whose every page holds 1000 hits never seen before: paging stops
// at a million hits with a line, under the export and the check alike, and
// the run ends as usual instead of running out of memory.
TEST(Export, EndlessSearchPagingStopsAtTheBound) {
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, [](const RecordedRequest& req) {
    if (!req.target.starts_with("/api/search"))
      return Reply::Json(404, R"({"message":"Not found"})");
    // The page number becomes part of each uid: page 7 gives "7-0" to "7-999". No uid ever
    // repeats, so the stop for repeated pages cannot end this search.
    const std::string page =
        req.target == "/api/search" ? "1" : req.target.substr(req.target.find('=') + 1);
    std::string body = "[";
    for (int i = 0; i < 1000; ++i) {
      body += (i ? R"(,{"uid":")" : R"({"uid":")") + page + "-" + std::to_string(i) +
              R"(","type":"dash-folder"})";
    }
    return Reply::Json(200, body + "]");
  });
  for (const std::string action : {"export", "check"}) {
    std::string dir = testing_support::TempDir();
    std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort());
    // Both actions talk to the same server and its record keeps growing, so each run counts only
    // the requests that came after this point.
    const std::size_t before = grafana.requests().size();
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", action}, .workDir = dir});
    EXPECT_NE(r.status, 134) << action;
    EXPECT_NE(
        r.log.find(
            "get dashboard list stopped after 1000000 search hits, the most a run takes; later pages "
            "are left out\n"),
        std::string::npos)
        << action << ": " << r.log;
    EXPECT_TRUE(r.log.ends_with("finished\n")) << action << ": " << r.log;
    std::size_t searches = 0;
    const std::vector<RecordedRequest> requests = grafana.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
      searches += requests[i].target.starts_with("/api/search");
    // A thousand pages of 1000 hits reach the million exactly, and page 1001 is never requested.
    EXPECT_EQ(searches, 1000u) << action;
  }
}

// With indent, a document nested so deep that indenting would multiply its
// size (two spaces a level on every line) is written compact, with a line;
// the dashboard file and the manifest alike.
TEST(Export, DeepNestingIsWrittenCompactEvenWithIndent) {
  // Four thousand brackets, yet with one bracket a line and two spaces a level the indentation
  // alone would come to about eight million bytes.
  const std::string deep = std::string(2000, '[') + "1" + std::string(2000, ']');
  // The members are already in name order and there is no white space, so the compact output can
  // be compared with this text byte for byte. The data sources below are spelled the same way for
  // the same reason.
  const std::string dashboard = R"({"title":"Deep","uid":"d1","x":)" + deep + "}";
  const std::string datasources = R"([{"jsonData":{"a":)" + deep + R"(},"name":"n"}])";
  testing_support::Router router;
  router.on("GET", "/api/search",
            Reply::Json(200, R"([{"uid":"d1","title":"Deep","type":"dash-db"}])"));
  router.on("GET", "/api/dashboards/uid/d1",
            Reply::Json(200, R"({"dashboard":)" + dashboard + "}"));
  router.on("GET", "/api/datasources", Reply::Json(200, datasources));
  router.on("GET", "/api/health", Reply::Json(200, R"({"version":"11.0.0"})"));
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  const std::string dir = testing_support::TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("export":{"layout":"tree","indent":true,"export_path":")" + dir + "/b\"}");
  // No working directory is given, because the export path in the config is absolute.
  const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}});
  // A hit without a folder goes under "General" in the tree layout, and the name joins title and
  // uid with two underscores.
  const std::string file = testing_support::ReadFileOrEmpty(dir + "/b/General/Deep__d1.json");
  EXPECT_EQ(file, dashboard);
  const std::string manifest = testing_support::ReadFileOrEmpty(dir + "/b/manifest.json");
  EXPECT_NE(manifest.find(datasources), std::string::npos);
  EXPECT_EQ(manifest.find('\n'), std::string::npos) << "compact";
  // The two sizes are replaced by placeholders, so the test fixes the wording and the order of the
  // lines but not the byte counts.
  EXPECT_EQ(testing_support::ReplaceEach(
                r.log, "[0-9]+ bytes for [0-9]+",
                [](const testing_support::Groups&) { return std::string("<n> bytes for <m>"); }),
            "backup dashboard Deep written compact, indented it would take <n> bytes for <m>\n"
            "backup dashboard Deep content to " +
                dir +
                "/b/General/Deep__d1.json success\n"
                "backup manifest " +
                dir +
                "/b/manifest.json written compact, indented it would take <n> bytes for <m>\n"
                "backup manifest " +
                dir +
                "/b/manifest.json success, folders: 0, dashboards: 1, datasources: 1\n"
                "backup left 0 files in " +
                dir +
                "/b that this backup did not write\n"
                "finished\n");
}

// The export path names an existing regular file, so opening anything below it fails with "Not a
// directory". The first failure does not end the export: both dashboards are tried and each gets
// its own line.
TEST(Export, UnwritableFolderGivesOneLinePerDashboard) {
  FakeGrafana fake;
  fake.searchPages["/api/search"] =
      Reply::Json(200, "[" + hit("d1", "One", "") + "," + hit("d2", "Two", "") + "]");
  fake.dashboards["d1"] = Reply::Json(200, dashboardAnswer("{}"));
  fake.dashboards["d2"] = Reply::Json(200, dashboardAnswer("{}"));
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  std::string dir = testing_support::TempDir();
  testing_support::WriteFile(dir + "/plain", "keep");
  std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"plain"})");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(
      testing_support::CountMatches(
          r.log,
          "write dashboard content to file fail, err:[^\n]*plain/(One|Two)-\\d+\\.json: Not a directory\n"),
      2u)
      << r.log;
  // The file in the way must not be replaced by a folder or emptied.
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir + "/plain"), "keep");
}

// This config has no export section, so the path is empty and the file lands beside config.json.
// The log still gives the full path.
TEST(Export, EmptyExportPathWritesIntoTheWorkingDirectory) {
  FakeGrafana fake;
  fake.searchPages["/api/search"] = Reply::Json(200, "[" + hit("d1", "One", "") + "]");
  fake.dashboards["d1"] = Reply::Json(200, dashboardAnswer("{\"a\":1}"));
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  std::string dir = testing_support::TempDir();
  std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort());
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  std::vector<std::string> files = ListDir(dir);
  // One file is the config, the other the export. In byte order a capital "O" sorts before "c", so
  // files[0] is the exported one.
  ASSERT_EQ(files.size(), 2u) << r.log;
  EXPECT_EQ(r.log,
            "export dashboard One content to " + dir + "/" + files[0] + " success\nfinished\n");
}

}  // namespace
