// Bad local input: configuration files that are huge, deeply nested or full
// of wrong kinds; dashboard directories full of entries that cannot be read;
// export folders that cannot take files. The run never crashes, never hangs
// and never loses a file that was there before.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/pattern.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

constexpr char kImported[] = R"({"id":7,"status":"success"})";

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string Nested(const std::string& open, const std::string& close, std::size_t depth) {
  return Repeat(open, depth) + Repeat(close, depth);
}

// The contents of every regular file below `dir`, by relative path.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    files[std::filesystem::relative(it->path(), dir).string()] =
        ReadFileOrEmpty(it->path().string());
  }
  return files;
}

Router AcceptingGrafana() {
  Router routes;
  routes.on("POST", "/api/folders", Reply::Json(200, R"({"id":1})"))
      .on("POST", "/api/folders/f/permissions", Reply::Json(200, R"({"message":"ok"})"))
      .on("POST", "/api/dashboards/db", Reply::Json(200, kImported));
  return routes;
}

std::string FolderConfig(const std::string& grafanaAddr, const std::string& dashboardPath) {
  return ImportConfig(grafanaAddr, R"(,"folders":[{"uid":"f","title":"F","dashboard_path":")" +
                                       dashboardPath + R"("}])");
}

// A configuration that cannot be used ends the run with its one fatal line
// and status 1, whatever it holds and however deep.
TEST(BadInput, ConfigurationsThatCannotBeUsedEndWithOneLine) {
  constexpr std::size_t kDeep = 100000;
  const std::string start =
      R"({"grafana_addr":"127.0.0.1:3000","grafana_user":"admin","grafana_pass":"pw",)";
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"arrays 100,000 deep in a member nobody reads",
       start + R"("notes":)" + Nested("[", "]", kDeep) + "}"},
      {"objects 100,000 deep in a member nobody reads",
       start + R"("notes":)" + Nested(R"({"a":)", "}", kDeep) + "}"},
      {"objects 100,000 deep in a folder entry",
       start + R"("folders":[{"uid":"f","title":)" + Nested(R"({"a":)", "}", kDeep) + "}]}"},
      {"100,000 levels opened and never closed",
       start + R"("notes":)" + Repeat(R"([{"a":)", kDeep)},
      {"100,000 levels closed that were never opened",
       start + R"("notes":1)" + Repeat("]}", kDeep)},
      {"wrong kinds everywhere",
       R"({"grafana_addr":3000,"grafana_user":["admin"],"grafana_pass":{"p":1},"folders":{"uid":"f"},)"
       R"("datasource":[1,"x",true,[],{"name":2,"password":7,"basicAuth":"yes","jsonData":[]}],)"
       R"("apiKeys":"all","export":{"folder_uid":"a","dashboard_uid":[1,2],"export_path":false}})"},
      {"wrong kinds in every list entry",
       start +
           R"("folders":[1,"f",true,[],{"dashboard_overwrite":"true"}],"apiKeys":[[{"name":"k"}]]})"},
      {"numbers out of every range", start + R"("folders":[{"uid":1e999999,"title":-1e400}]})"},
      {"a text 64 MB long that never ends", start + R"("notes":")" + std::string(64 << 20, 'x')},
  };
  const std::string dir = TempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(dir + "/config.json", c.content);
    const RunResult r = RunBinary({.args = {"-c", path, "-a", "export"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.log.starts_with("Unmarshal: ")) << r.log.substr(0, 300);
    EXPECT_EQ(r.log.find('\n'), r.log.size() - 1) << "one line: " << r.log.substr(0, 300);
    EXPECT_LT(r.log.size(), 1000u) << "the line does not quote the file";
  }
}

// A huge configuration that is still one good object loads, and the run
// does its work; what it does not know it skips, however big or deep.
TEST(BadInput, HugeConfigurationLoads) {
  if (std::getenv("DASHFERRY_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP()
        << "a 100 MB configuration under a memory checker takes longer than a run may; the plain runs cover it";
  }
  FakeServer grafana(FreeLoopbackAddress(0), 0,
                     [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  const std::string dir = TempDir();
  std::string text = R"({"notes":")" + std::string(96 << 20, 'n') + R"(","padding":[)";
  for (int i = 0; i < 200000; ++i) text += R"({"k":[1,2.5,"x",null,true]},)";
  text += "{}],";
  text += R"("deep":)" + Nested("[", "]", 9000) + ",";
  text += R"("GRAFANA_ADDR":")" + grafana.hostPort() +
          R"(","grafana_user":"admin","grafana_pass":"pw",)";
  text += R"("export":{"export_path":"out"}})";
  const std::string path = WriteFile(dir + "/config.json", text);
  text.clear();
  text.shrink_to_fit();
  const RunResult r = RunBinary({.args = {"-c", path, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log, "finished\n");
  ASSERT_EQ(grafana.requests().size(), 1u);
  EXPECT_EQ(grafana.requests()[0].target, "/api/search");
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/out"));
}

// Every entry of a dashboard directory that cannot be read as a dashboard
// gets its line; the walk goes on in byte order through thousands of good
// files, nothing waits for a FIFO or reads a device without end, and the
// directory is left as it was.
TEST(BadInput, DashboardDirectoryFullOfTraps) {
  FakeServer grafana(FreeLoopbackAddress(0), 0, AcceptingGrafana().handler());
  const std::string root = TempDir();
  const std::string dir = root + "/dashboards";
  std::filesystem::create_directories(dir + "/c-subdirectory.json");
  WriteFile(dir + "/c-subdirectory.json/inner.json", R"({"title":"never read"})");
  std::filesystem::create_directories(root + "/elsewhere");

  std::map<std::string, std::string> want;  // name -> line
  const std::string unreadable = "get file content error, filename:";
  std::filesystem::create_symlink(root + "/missing.json", dir + "/a-dangling.json");
  want["a-dangling.json"] = unreadable + "a-dangling.json";
  std::filesystem::create_directory_symlink(root + "/elsewhere", dir + "/b-directory-link.json");
  // Links that lead out of the directory are skipped unread.
  want["b-directory-link.json"] =
      "skip dashboard file b-directory-link.json, it is a link that leads outside " + dir;
  ASSERT_EQ(::mkfifo((dir + "/d-fifo.json").c_str(), 0644), 0);
  want["d-fifo.json"] = unreadable + "d-fifo.json";
  std::filesystem::create_symlink("/dev/zero", dir + "/e-endless.json");
  want["e-endless.json"] =
      "skip dashboard file e-endless.json, it is a link that leads outside " + dir;
  std::filesystem::create_symlink("f-loop-2.json", dir + "/f-loop-1.json");
  std::filesystem::create_symlink("f-loop-1.json", dir + "/f-loop-2.json");
  want["f-loop-1.json"] = unreadable + "f-loop-1.json";
  want["f-loop-2.json"] = unreadable + "f-loop-2.json";
  const std::string notUtf8 = "g-\xff\xfe-\xc3(.json";
  WriteFile(dir + "/" + notUtf8, R"({"title":"bytes"})");
  want[notUtf8] = "add dashboard success, filename:" + notUtf8 + ", resp: " + kImported;
  WriteFile(dir + "/h-deep.json", R"({"title":"deep","panels":)" + Nested("[", "]", 100000) + "}");
  want["h-deep.json"] = "dashboardContent format error, err: exceeded max depth, folderUid: f";
  // Documents that are not dashboards; the reader words each failure.
  for (const auto& [name, content] :
       {std::pair{"i-array.json", "[]"}, {"i-not-json.json", "<html>"}, {"i-empty.json", ""}}) {
    WriteFile(dir + "/" + name, content);
    want[name] = "dashboardContent format error, err: <the reader's words>, folderUid: f";
  }
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "dash-" + std::to_string(i) + ".json";
    WriteFile(dir + "/" + name, R"({"title":")" + name + R"("})");
    want[name] = "add dashboard success, filename:" + name + ", resp: " + kImported;
  }
  const std::map<std::string, std::string> before = Snapshot(dir);

  const RunResult run = RunImport(FolderConfig(grafana.hostPort(), dir), "dashboard");

  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = Lines(run.log);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "finished");
  lines.erase(lines.begin(), lines.begin() + 2);  // the folder's own two lines
  lines.pop_back();
  std::vector<std::string> wantLines;
  std::vector<std::string> wantTitles;
  for (const auto& [name, line] : want) {  // std::map: byte order of the names
    wantLines.push_back(line);
    if (line.starts_with("add dashboard success"))
      wantTitles.push_back(name == notUtf8 ? "bytes" : name);
  }
  for (std::string& line : lines) {
    if (line.find("max depth") != std::string::npos) continue;
    line = testing_support::ReplaceEach(
        line, "(dashboardContent format error, err: ).+(, folderUid: f)",
        [](const testing_support::Groups& g) { return g[1] + "<the reader's words>" + g[2]; });
  }
  EXPECT_EQ(lines, wantLines);

  std::vector<std::string> posted;
  for (const RecordedRequest& r : grafana.requests()) {
    if (r.target != "/api/dashboards/db") continue;
    const std::size_t at = r.body.find(R"("title":")");
    posted.push_back(at == std::string::npos
                         ? r.body
                         : r.body.substr(at + 9, r.body.find('"', at + 9) - at - 9));
  }
  EXPECT_EQ(posted, wantTitles);
  EXPECT_EQ(Snapshot(dir), before);
  EXPECT_EQ(ListDir(dir).size(), want.size() + 1);  // and the subdirectory
}

// A file that the running user may not read. Root reads every file whatever
// its mode bits say, so the program runs as nobody, for whom the folder and
// the configuration are open.
TEST(BadInput, DashboardFileWithoutReadPermission) {
  FakeServer grafana(FreeLoopbackAddress(0), 0, AcceptingGrafana().handler());
  const std::string dir = TempDir();
  ::chmod(dir.c_str(), 0755);
  WriteFile(dir + "/a-locked.json", R"({"title":"locked"})");
  WriteFile(dir + "/b-open.json", R"({"title":"open"})");
  ::chmod((dir + "/a-locked.json").c_str(), 0);
  const std::string configDir = TempDir();
  ::chmod(configDir.c_str(), 0755);
  const std::string config =
      WriteFile(configDir + "/config.json", FolderConfig(grafana.hostPort(), dir));
  const RunResult run = RunBinary({.args = {"-c", config, "-m", "dashboard"}, .asNobody = true});
  const std::vector<std::string> lines = Lines(run.log);
  ASSERT_EQ(lines.size(), 5u) << run.log;
  EXPECT_EQ(lines[2], "get file content error, filename:a-locked.json");
  EXPECT_EQ(lines[3],
            std::string("add dashboard success, filename:b-open.json, resp: ") + kImported);
}

// Runs the program with its address space limited to `limitKb`, so that
// running out of memory comes soon and the same on every machine.
RunResult RunWithMemoryLimit(long limitKb, const std::vector<std::string>& args) {
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "ulimit -v " + std::to_string(limitKb) + " && exec \"$0\" \"$@\"",
                  BinaryPath()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return RunBinary(options);
}

bool SanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// More than the memory left: a sparse file of a terabyte, and a dashboard
// file whose many small values need many times its size once read. Each
// fails on its own with its line; the run does not crash.
TEST(BadInput, MoreThanTheMemoryLeftFailsOnlyThatItem) {
  if (SanitizedBuild())
    GTEST_SKIP() << "the address sanitizer cannot run in a limited address space";
  constexpr long kLimitKb = 512 * 1024;
  FakeServer grafana(FreeLoopbackAddress(0), 0, AcceptingGrafana().handler());
  const std::string root = TempDir();

  const std::string config = root + "/sparse-config.json";
  WriteFile(config, "");
  std::filesystem::resize_file(config, std::uintmax_t{1} << 40);
  const RunResult fatal = RunWithMemoryLimit(kLimitKb, {"-c", config});
  EXPECT_EQ(fatal.status, 1);
  EXPECT_EQ(fatal.log, "yamlFile.Get err   #read " + config + ": Cannot allocate memory \n");

  const std::string dir = root + "/dashboards";
  WriteFile(dir + "/a-sparse.json", "");
  std::filesystem::resize_file(dir + "/a-sparse.json", std::uintmax_t{1} << 40);
  // 8M values in 16 MB: read as it is, the file fits in a few times its
  // size. 32M empty objects in 96 MB: the index of their places needs 16
  // bytes for each 3 of text, far more than the memory left.
  WriteFile(dir + "/b-dense.json",
            R"({"title":"dense","panels":[)" + Repeat("0,", 8 << 20) + "0]}");
  WriteFile(dir + "/b-dense-objects.json",
            R"({"title":"dense","panels":[)" + Repeat("{},", 32 << 20) + "0]}");
  WriteFile(dir + "/c-good.json", R"({"title":"good"})");
  const std::string configText = FolderConfig(grafana.hostPort(), dir);
  const RunResult run = RunWithMemoryLimit(
      kLimitKb, {"-c", WriteFile(root + "/config.json", configText), "-m", "dashboard"});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = Lines(run.log);
  ASSERT_EQ(lines.size(), 7u) << run.log;
  EXPECT_EQ(lines[2], "get file content error, filename:a-sparse.json");
  EXPECT_TRUE(
      Framed(lines[3], "dashboardContent format error, err: out of memory", ", folderUid: f"))
      << lines[3];
  EXPECT_EQ(lines[4],
            std::string("add dashboard success, filename:b-dense.json, resp: ") + kImported);
  EXPECT_EQ(lines[5],
            std::string("add dashboard success, filename:c-good.json, resp: ") + kImported);
  EXPECT_EQ(lines[6], "finished");
}

// Mounts in a mount namespace of this process's own, undone at the end.
class PrivateMounts {
 public:
  // False when this process may not have a mount namespace of its own.
  bool start() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Nothing mounted here reaches the rest of the machine.
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }
  bool readOnly(const std::string& dir) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounted_.push_back(dir);
    return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  bool small(const std::string& dir, const std::string& size) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
    mounted_.push_back(dir);
    return true;
  }
  ~PrivateMounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
      ::umount2(it->c_str(), MNT_DETACH);
  }

 private:
  std::vector<std::string> mounted_;
};

struct FakeExport {
  std::map<std::string, std::string> dashboards;  // uid -> dashboard object, in search order by uid
  FakeServer::Handler handler() const {
    return [this](const RecordedRequest& req) {
      if (req.target == "/api/search") {
        std::string hits;
        for (const auto& [uid, dashboard] : dashboards) {
          hits += std::string(hits.empty() ? "" : ",") + R"({"uid":")" + uid + R"(","title":")" +
                  uid + R"(","type":"dash-db"})";
        }
        return Reply::Json(200, "[" + hits + "]");
      }
      const auto found = dashboards.find(req.target.substr(req.target.rfind('/') + 1));
      if (found == dashboards.end()) return Reply::Json(404, "{}");
      return Reply::Json(200, R"({"dashboard":)" + found->second + "}");
    };
  }
};

// An export folder that cannot take files: read-only, full, or not a
// folder at all. Each dashboard gets the write failure line, a dashboard
// that fits is still written, what was in the folder before stays as it
// was, and no half-written or temporary file is left behind.
TEST(BadInput, ExportFolderThatCannotTakeFiles) {
  FakeExport fake;
  fake.dashboards["a-small"] = R"({"title":"small"})";
  fake.dashboards["b-big"] = R"({"blob":")" + std::string(2 << 20, 'b') + R"("})";
  fake.dashboards["c-small"] = R"({"title":"also small"})";
  FakeServer grafana(FreeLoopbackAddress(0), 0, fake.handler());
  const std::string root = TempDir();

  PrivateMounts mounts;
  const bool canMount = mounts.start();
  const std::string earlier = R"({"title":"exported the day before"})";

  const struct {
    const char* name;
    std::string prepare;               // what stands at the export path
    std::vector<std::string> written;  // uids that get their file
  } cases[] = {
      {"a regular file", "plain", {}},
      {"a folder below a regular file", "below-plain", {}},
      {"a read-only folder", "read-only", {}},
      {"a folder with room for small files only", "full", {"a-small", "c-small"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root + "/" + c.prepare;
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/out";
    const std::string exportPath = c.prepare == "below-plain" ? "out/deeper" : "out";
    const std::string config = WriteFile(
        root + "/config.json",
        ImportConfig(grafana.hostPort(), R"(,"export":{"export_path":")" + exportPath + R"("})"));
    if (c.prepare == "plain" || c.prepare == "below-plain") {
      WriteFile(out, earlier);
    } else {
      if (!canMount) {
        std::cout << "[ SKIPPED  ] " << c.name << ": no mount namespace of our own here\n";
        continue;
      }
      std::filesystem::create_directories(out);
      if (c.prepare == "full") {
        ASSERT_TRUE(mounts.small(out, "1m"));
      }
      WriteFile(out + "/earlier-1.json", earlier);
      if (c.prepare == "read-only") {
        ASSERT_TRUE(mounts.readOnly(out));
      }
    }
    const std::map<std::string, std::string> before = Snapshot(dir);

    const RunResult r = RunBinary({.args = {"-c", config, "-a", "export"}, .workDir = dir});

    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = Lines(r.log);
    ASSERT_EQ(lines.size(), 4u) << r.log;
    std::map<std::string, std::string> after = Snapshot(dir);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string uid =
          std::next(fake.dashboards.begin(), static_cast<std::ptrdiff_t>(i))->first;
      const bool written = std::find(c.written.begin(), c.written.end(), uid) != c.written.end();
      if (!written) {
        EXPECT_TRUE(lines[i].starts_with("write dashboard content to file fail, err:")) << lines[i];
        EXPECT_NE(lines[i].find("/" + uid + "-"), std::string::npos) << lines[i];
        continue;
      }
      testing_support::Groups m;
      ASSERT_TRUE(testing_support::FullMatch(
          lines[i],
          "export dashboard " + uid + " content to out/(" + uid + R"(-\d+\.json) success)", &m))
          << lines[i];
      const std::string file = "out/" + m[1];
      EXPECT_EQ(after[file], fake.dashboards[uid]);
      after.erase(file);
    }
    EXPECT_EQ(lines[3], "finished");
    EXPECT_EQ(after, before) << "only the new files were added";
  }
}

}  // namespace
}  // namespace testing_support
