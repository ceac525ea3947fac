// Trees that lead the backup, the restore or the folder import astray:
// links below the folders they read and write, folder titles that name the
// backup's own files, a disk that fills up, temporaries a killed run left,
// files too large to read, and secrets that must stay out of every file.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::ReadFileOrEmpty;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WriteFile;

// Placed in files outside the tree under test. It sits in valid JSON, so a program that followed a
// link would succeed and post it, and the checks on the posts would catch it.
constexpr char kSecret[] = "topsecret-file-content";

// Builds one search result by pasting the arguments in as they are, so a title with a quote or
// backslash would break the JSON. hit("d4", "Four", "f1") gives
// {"uid":"d4","title":"Four","type":"dash-db","folderUid":"f1"}.
std::string hit(const std::string& uid, const std::string& title, const std::string& folderUid,
                bool folder = false) {
  std::string h = R"({"uid":")" + uid + R"(","title":")" + title + R"(","type":")" +
                  (folder ? "dash-folder" : "dash-db") + "\"";
  // An item at the root has no folderUid member at all, rather than an empty one.
  if (!folderUid.empty()) h += R"(,"folderUid":")" + folderUid + "\"";
  return h + "}";
}

// A server with the folder Ops (uid f1, at the root) and two dashboards:
// One in General, Four in Ops. Tests add folders and dashboards to it.
struct FakeGrafana {
  // What the search lists. An item needs an entry here to be found and one in `routes` to be
  // fetched; addFolder and addDashboard keep the two in step.
  std::vector<std::string> hits = {hit("f1", "Ops", "", true), hit("d1", "One", ""),
                                   hit("d4", "Four", "f1")};
  // Keyed by method, a space and the exact request target, so a target with a query string would
  // need its own key. Anything without a key gets the 404 of handler().
  std::map<std::string, Reply> routes = {
      {"GET /api/folders/f1", Reply::Json(200, R"({"uid":"f1","title":"Ops"})")},
      {"GET /api/dashboards/uid/d1",
       Reply::Json(200, R"({"dashboard":{"id":1,"uid":"d1","title":"One"}})")},
      {"GET /api/dashboards/uid/d4",
       Reply::Json(200, R"({"dashboard":{"id":4,"uid":"d4","title":"Four"}})")},
      {"GET /api/datasources",
       Reply::Json(200, R"([{"id":1,"uid":"p","name":"prom","type":"prometheus"}])")},
      {"GET /api/health", Reply::Json(200, R"({"version":"11.3.0"})")},
  };
  void addFolder(const std::string& uid, const std::string& title, const std::string& parent = "") {
    hits.push_back(hit(uid, title, parent, true));
    routes["GET /api/folders/" + uid] =
        Reply::Json(200, R"({"uid":")" + uid + R"(","title":")" + title + R"(","parentUid":")" +
                             parent + "\"}");
  }
  // `more` is raw JSON placed right after the title, so it must start with a comma. Adding a uid a
  // second time replaces its route but appends a second hit, which the caller then has to drop.
  void addDashboard(const std::string& uid, const std::string& title, const std::string& folder,
                    const std::string& more = "") {
    hits.push_back(hit(uid, title, folder));
    routes["GET /api/dashboards/uid/" + uid] = Reply::Json(
        200, R"({"dashboard":{"uid":")" + uid + R"(","title":")" + title + "\"" + more + "}}");
  }
  // The handler holds `this`, not a copy. The FakeGrafana must therefore outlive the server, which
  // is why the tests declare it first, and changes made to it between runs show up in the next
  // answers.
  FakeServer::Handler handler() {
    return [this](const RecordedRequest& req) {
      std::string list = "[";
      // The size is 1 only while the list is still the bare "[", so the comma is left out before
      // the first hit alone.
      for (const std::string& h : hits) list += (list.size() > 1 ? "," : "") + h;
      // Each search gets the full list whatever its query asks for, folders and dashboards mixed.
      if (req.method == "GET" && req.target.starts_with("/api/search"))
        return Reply::Json(200, list + "]");
      // Checked before the routes, so added folders and dashboards need no permissions entry of
      // their own.
      if (req.method == "GET" && req.target.ends_with("/permissions"))
        return Reply::Json(200, "[]");
      // Every POST succeeds, so a restore or import that reports a failed dashboard has failed on
      // the local file and not on the server.
      if (req.method == "POST") return Reply::Json(200, R"({"status":"success"})");
      const auto it = routes.find(req.method + " " + req.target);
      return it != routes.end() ? it->second : Reply::Json(404, R"({"message":"Not found"})");
    };
  }
};

// The program runs inside `dir`, so a relative `exportPath` lands there and the expected logs can
// say "out/..." without the name of the temporary folder.
RunResult Backup(const FakeServer& server, const std::string& dir,
                 const std::string& exportPath = "out", const std::string& members = "") {
  const std::string cfg = testing_support::WriteConfig(
      dir, server.hostPort(),
      R"("export":{"layout":"tree","export_path":")" + exportPath + "\"}" + members);
  return RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
}

// The configuration goes to a temporary folder of its own, so nothing is added to the backup under
// test. `members` is raw JSON appended after the restore object and must start with a comma.
RunResult Restore(const FakeServer& server, const std::string& backup,
                  const std::string& members = "") {
  const std::string cfg = testing_support::WriteConfig(
      TempDir(), server.hostPort(),
      R"("restore":{"path":")" + backup + R"(","overwrite":false,"permissions":false})" + members);
  return RunBinary({.args = {"-c", cfg, "-m", "restore"}});
}

// Everything below `dir`, hidden entries, folders and links included, links
// not followed: file contents, "<dir>", or "-> target".
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> tree;
  // By default this iterator does not descend into linked folders, so what lies behind a link
  // never appears in the map.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    // Must come before is_directory(), which follows links: a link to a folder would otherwise be
    // recorded as "<dir>" and a swapped folder would go unnoticed.
    if (e.is_symlink()) {
      tree[rel] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      tree[rel] = "<dir>";
    } else {
      tree[rel] = ReadFileOrEmpty(e.path().string());
    }
  }
  return tree;
}

// Targets and bodies of the POST requests in the order the server recorded them. The record grows
// over all runs against the same server, so a test that runs the program several times sees the
// sum.
std::vector<std::string> Posts(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    if (r.method == "POST") out.push_back(r.target + " " + r.body);
  }
  return out;
}

// `dashboards` is a comma-separated list of Entry() results. The folder list is empty, which is
// why the restore logs expect 0 folders created, existing or failed.
std::string Manifest(const std::string& dashboards) {
  return R"({"format":"dashferry-backup/1","time":"2026-01-01T00:00:00Z","serverVersion":"11.3.0","folders":[],)"
         R"("dashboards":[)" +
         dashboards + R"(],"datasources":[]})";
}

std::string Entry(const std::string& uid, const std::string& title, const std::string& file) {
  return R"({"uid":")" + uid + R"(","title":")" + title +
         R"(","folderUid":"","version":1,"file":")" + file + "\"}";
}

// Covers a link in both positions: One is itself a link, Two is a plain file reached through a
// linked folder. Three is an ordinary file and shows that the refusals do not stop the rest of the
// restore.
TEST(HostileTree, RestoreRefusesLinksBelowTheBackupFolder) {
  const std::string outside = TempDir();
  WriteFile(outside + "/secret.json", std::string(R"({"title":")") + kSecret + "\"}");
  WriteFile(outside + "/Two__d2.json", std::string(R"({"title":")") + kSecret + "\"}");
  const std::string backup = TempDir() + "/b";
  WriteFile(backup + "/manifest.json", Manifest(Entry("d1", "One", "General/One__d1.json") + "," +
                                                Entry("d2", "Two", "Linked/Two__d2.json") + "," +
                                                Entry("d3", "Three", "General/Three__d3.json")));
  // Has to come before the first symlink() call, which does not create the General folder it
  // needs.
  WriteFile(backup + "/General/Three__d3.json", R"({"title":"Three"})");
  ASSERT_EQ(symlink((outside + "/secret.json").c_str(), (backup + "/General/One__d1.json").c_str()),
            0);
  ASSERT_EQ(symlink(outside.c_str(), (backup + "/Linked").c_str()), 0);

  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const RunResult r = Restore(server, backup);
  // The message names the part of the path that is the link: the file for One, but the folder
  // Linked for Two. Both count as failed, giving 1 restored and 2 failed.
  EXPECT_EQ(r.log, "restore dashboard One file General/One__d1.json error, err:open " + backup +
                       "/General/One__d1.json: " + backup +
                       "/General/One__d1.json is a symbolic link, not followed\n"
                       "restore dashboard Two file Linked/Two__d2.json error, err:open " +
                       backup + "/Linked/Two__d2.json: " + backup +
                       "/Linked is a symbolic link, not followed\n"
                       "restore dashboard Three success, file:General/Three__d3.json, resp: "
                       "{\"status\":\"success\"}\n"
                       "restore from " +
                       backup +
                       " finished, folders: 0 created, 0 existing, 0 failed; dashboards: "
                       "1 restored, 2 failed; permissions: 0 restored, 0 skipped, 0 failed\n"
                       "finished\n");
  // An exact comparison, so it also proves that the outside content was not sent. The file of
  // Three holds only a title; the uid d3 in the body is added by the restore.
  EXPECT_EQ(Posts(server),
            (std::vector<std::string>{
                R"(/api/dashboards/db {"dashboard":{"title":"Three","uid":"d3"},"folderUid":"",)"
                R"("message":"restore from backup","overwrite":false})"}));

  // A manifest that is a link is no manifest: nothing is sent.
  const std::string linked = TempDir() + "/b";
  std::filesystem::create_directories(linked);
  // The target is the manifest the first restore just accepted, so the link is the only reason
  // left to refuse it.
  ASSERT_EQ(symlink((backup + "/manifest.json").c_str(), (linked + "/manifest.json").c_str()), 0);
  // A fresh server, because the first one has already recorded requests and the check below wants
  // none at all, not even a GET.
  FakeServer second(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  EXPECT_EQ(Restore(second, linked).log,
            "restore manifest " + linked + "/manifest.json read fail, err:open " + linked +
                "/manifest.json: " + linked +
                "/manifest.json is a symbolic link, not followed\nfinished\n");
  EXPECT_TRUE(second.requests().empty());
}

// Puts a link in both places a backup writes: the folder General, where One belongs, and the file
// of Four inside a real folder Ops. Each costs its own dashboard, and the two failures together
// keep the manifest from being written.
TEST(HostileTree, BackupFailsTheItemOfALinkInItsWay) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = TempDir();
  const std::string elsewhere = TempDir();
  WriteFile(elsewhere + "/kept.json", "kept");
  std::filesystem::create_directories(dir + "/out/Ops");
  ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/out/General").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere + "/kept.json").c_str(), (dir + "/out/Ops/Four__d4.json").c_str()),
            0);

  const RunResult r = Backup(server, dir);
  EXPECT_EQ(r.log,
            "write dashboard content to file fail, err:mkdir out/General: out/General is a "
            "symbolic link, not followed\n"
            "write dashboard content to file fail, err:open out/Ops/Four__d4.json: "
            "out/Ops/Four__d4.json is a "
            "symbolic link, not followed\n"
            "backup manifest out/manifest.json not written, 2 failures; an earlier manifest stays "
            "as it was\n"
            "backup left 1 files in out that this backup did not write\n"
            "finished\n");
  // Had either link been followed, a new One__d1.json would appear here or kept.json would hold
  // Four's dashboard.
  EXPECT_EQ(Snapshot(elsewhere), (std::map<std::string, std::string>{{"kept.json", "kept"}}));
  // The links are neither replaced nor removed, and the failed run leaves no manifest or temporary
  // file beside them.
  EXPECT_EQ(Snapshot(dir + "/out"), (std::map<std::string, std::string>{
                                        {"General", "-> " + elsewhere},
                                        {"Ops", "<dir>"},
                                        {"Ops/Four__d4.json", "-> " + elsewhere + "/kept.json"}}));

  // The export folder itself may be a link: it is the operator's.
  const std::string real = TempDir();
  ASSERT_EQ(symlink(real.c_str(), (dir + "/linked").c_str()), 0);
  const RunResult linked = Backup(server, dir, "linked");
  EXPECT_NE(linked.log.find("backup manifest linked/manifest.json success"), std::string::npos)
      << linked.log;
  // Looks in the link's target, so it shows that the files really went through the link and did
  // not replace it.
  EXPECT_EQ(Snapshot(real).count("General/One__d1.json"), 1u);
}

// A root folder titled manifest.json would collide with the manifest itself and becomes
// _manifest.json; below Ops there is no such clash and the title stays. A leading dot is replaced
// at both depths: .git becomes _git and .hidden becomes _hidden.
TEST(HostileTree, FolderTitlesThatNameTheBackupsOwnFilesAreEscaped) {
  FakeGrafana fake;
  fake.addFolder("m", "manifest.json");
  fake.addFolder("g", ".git");
  fake.addFolder("h", ".hidden", "f1");
  fake.addFolder("n", "manifest.json", "f1");
  fake.addDashboard("a", "A", "m");
  fake.addDashboard("b", "B", "g");
  fake.addDashboard("c", "C", "h");
  fake.addDashboard("e", "E", "n");
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = TempDir();
  // The second run writes over the output of the first. The same log, with 0 files left over,
  // shows that the escaped names are stable from run to run and are recognized as the backup's
  // own.
  for (int run = 1; run <= 2; ++run) {
    const RunResult r = Backup(server, dir);
    EXPECT_EQ(
        r.log,
        "backup dashboard One content to out/General/One__d1.json success\n"
        "backup dashboard Four content to out/Ops/Four__d4.json success\n"
        "backup dashboard A content to out/_manifest.json/A__a.json success\n"
        "backup dashboard B content to out/_git/B__b.json success\n"
        "backup dashboard C content to out/Ops/_hidden/C__c.json success\n"
        "backup dashboard E content to out/Ops/manifest.json/E__e.json success\n"
        "backup manifest out/manifest.json success, folders: 5, dashboards: 6, datasources: 1\n"
        "backup left 0 files in out that this backup did not write\n"
        "finished\n")
        << "run " << run;
  }
}

// Runs `run` with files limited to `bytes` (SIGXFSZ ignored, so that a write
// past it fails with EFBIG); the child inherits both.
RunResult WithFileSizeLimit(rlim_t bytes, const std::function<RunResult()>& run) {
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process before write() can return an error. An ignored signal
  // stays ignored across exec, whereas a handler function would be reset, so SIG_IGN is what
  // reaches the child.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowers only the soft limit. The hard limit stays, so the old value can be set again below
  // without privileges.
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
  RunResult r = run();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  return r;
}

// Takes a good backup, changes the server, then runs again under a limit that makes one write
// fail. The output folder must end up exactly as the first run left it, even though other files of
// the second run were written successfully.
TEST(HostileTree, AWriteThatFailsLeavesTheEarlierBackupByteForByte) {
  struct Case {
    std::string name;
    // In bytes per file. At 2048 only Four fails, as its panels alone take 4000 characters; Five
    // is still written after it. At 400 the three dashboards fit, but the manifest that lists them
    // all does not, so the failure comes at the very end.
    rlim_t limit;
    std::string fourMore;   // added to Four's dashboard
    std::string wantLines;  // after One's, before "finished"
  } cases[] = {
      {"dashboard", 2048, R"(,"panels":")" + std::string(4000, 'x') + "\"",
       "write dashboard content to file fail, err:write out/Ops/Four__d4.json: File too large\n"
       "backup dashboard Five content to out/New/Five__d5.json success\n"
       "backup manifest out/manifest.json not written, 1 failures; an earlier manifest stays as it "
       "was\n"
       "backup files not put in place, 2 written by this run removed; the files in out stay as "
       "they were\n"
       "backup left 1 files in out that this backup did not write\n"},
      {"manifest", 400, R"(,"tags":["changed"])",
       "backup dashboard Four content to out/Ops/Four__d4.json success\n"
       "backup dashboard Five content to out/New/Five__d5.json success\n"
       "write manifest fail, err:write out/manifest.json: File too large\n"
       "backup files not put in place, 3 written by this run removed; the files in out stay as "
       "they were\n"
       "backup left 0 files in out that this backup did not write\n"},
  };
  for (const Case& c : cases) {
    FakeGrafana fake;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string dir = TempDir();
    ASSERT_EQ(Backup(server, dir).status, 0);
    // Taken after an unlimited run, so it holds a complete backup with its manifest.
    const std::map<std::string, std::string> before = Snapshot(dir + "/out");

    // One changes too, and its write succeeds. If that file were put in place before the whole run
    // had succeeded, the final comparison would find the new content.
    fake.routes["GET /api/dashboards/uid/d1"] =
        Reply::Json(200, R"({"dashboard":{"uid":"d1","title":"One","x":2}})");
    fake.addDashboard("d4", "Four", "f1", c.fourMore);
    // addDashboard() replaced Four's route, which is wanted, but also appended a second hit for
    // d4. This must follow directly, while that hit is still the last one.
    fake.hits.pop_back();  // Four is listed once
    // A folder the first backup did not have: since Snapshot() records folders, an empty out/New
    // left behind by the failed run would break the comparison.
    fake.addFolder("f5", "New");
    fake.addDashboard("d5", "Five", "f5");
    const RunResult r = WithFileSizeLimit(c.limit, [&] { return Backup(server, dir); });
    EXPECT_EQ(r.log, "backup dashboard One content to out/General/One__d1.json success\n" +
                         c.wantLines + "finished\n")
        << c.name;
    EXPECT_EQ(Snapshot(dir + "/out"), before) << c.name;
  }
}

// Leftovers are recognized by .dashferry- and six more characters. Three are removed: at the root,
// in Ops, and in Gone, a folder the server does not have. The one in .git fits the pattern but
// lies where the backup does not write, and the last name has seven characters. Both stay.
TEST(HostileTree, TemporariesOfAKilledRunAreRemovedAndCounted) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = TempDir();
  WriteFile(dir + "/out/.dashferry-AbC123", "half");
  WriteFile(dir + "/out/Ops/.dashferry-xyz789", "half");
  WriteFile(dir + "/out/Gone/.dashferry-000000", "half");
  WriteFile(dir + "/out/.git/.dashferry-keep12", "not in a folder the backup writes");
  WriteFile(dir + "/out/Ops/.dashferry-longer1", "not of the pattern");
  const RunResult r = Backup(server, dir);
  // The two files that stay are hidden or in a hidden folder and are not counted, hence 0 files
  // left.
  EXPECT_NE(r.log.find("backup left 0 files in out that this backup did not write, and removed 3 "
                       "temporary files "
                       "that an earlier run left\nfinished\n"),
            std::string::npos)
      << r.log;
  const std::map<std::string, std::string> tree = Snapshot(dir + "/out");
  // Each count is 0 or 1, so a sum of 0 means all three are gone; likewise the sum of 2 below
  // means both others are still there.
  EXPECT_EQ(tree.count(".dashferry-AbC123") + tree.count("Ops/.dashferry-xyz789") +
                tree.count("Gone/.dashferry-000000"),
            0u);
  EXPECT_EQ(tree.count(".git/.dashferry-keep12") + tree.count("Ops/.dashferry-longer1"), 2u);
  // With nothing to remove, the line ends right after "did not write": the part about temporary
  // files is left out instead of reporting 0.
  EXPECT_NE(Backup(server, dir)
                .log.find("backup left 0 files in out that this backup did not write\nfinished\n"),
            std::string::npos);
}

// A sparse file of one MiB and one byte: above "size_limit_mb":1.
void WriteTooLarge(const std::string& path) {
  // Creates the file first, as truncate() does not; truncate() then extends it without writing
  // data. The size is 1048576 + 1 = 1048577 bytes, the number the expected messages quote.
  WriteFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), (1 << 20) + 1), 0);
}

TEST(HostileTree, FilesAboveTheSizeLimitAreRefusedUnread) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  // Starts with a comma because it is appended to the other members of the configuration.
  const std::string limit = R"(,"size_limit_mb":1)";
  const std::string tooLarge = ": the file holds 1048577 bytes, more than the limit of 1 MiB";

  const std::string backup = TempDir() + "/b";
  WriteFile(backup + "/manifest.json", Manifest(Entry("d1", "One", "General/One__d1.json") + "," +
                                                Entry("d2", "Two", "General/Two__d2.json")));
  WriteTooLarge(backup + "/General/One__d1.json");
  WriteFile(backup + "/General/Two__d2.json", R"({"title":"Two"})");
  const RunResult r = Restore(server, backup, limit);
  // Without the limit the zero bytes of One would give a JSON error instead of this one. Two
  // follows directly, so an oversized dashboard costs only itself.
  EXPECT_NE(r.log.find("restore dashboard One file General/One__d1.json error, err:read " + backup +
                       "/General/One__d1.json" + tooLarge +
                       "\n"
                       "restore dashboard Two success"),
            std::string::npos)
      << r.log;

  // Replaces the manifest the restore above needed, so it has to come last. Here the restore ends
  // at once, with no dashboard tried.
  WriteTooLarge(backup + "/manifest.json");
  EXPECT_EQ(Restore(server, backup, limit).log, "restore manifest " + backup +
                                                    "/manifest.json read fail, err:read " + backup +
                                                    "/manifest.json" + tooLarge + "\nfinished\n");

  const std::string files = TempDir();
  WriteTooLarge(files + "/big.json");
  const std::string cfg = testing_support::WriteConfig(
      TempDir(), server.hostPort(),
      R"("folders":[{"uid":"f","title":"F","dashboard_path":")" + files + "\"}]" + limit);
  const RunResult imported = RunBinary({.args = {"-c", cfg, "-m", "dashboard"}});
  EXPECT_NE(imported.log.find("get file content error, filename:big.json\n"), std::string::npos)
      << imported.log;
  // Counts all three runs on this server: one POST from the first restore, none from the second,
  // two from the import.
  EXPECT_EQ(Posts(server).size(), 3u)
      << "Two, the folder and its permissions; no dashboard from big.json";
}

// What counts is where a link leads, not that it is one: b.json stays inside the directory and is
// imported, c.json leaves it and is skipped. This differs from a backup folder, below which no
// link is followed.
TEST(HostileTree, FolderImportSkipsLinksThatLeadOutsideItsDirectory) {
  const std::string outside = TempDir();
  WriteFile(outside + "/secret.json", std::string(R"({"title":")") + kSecret + "\"}");
  const std::string files = TempDir();
  WriteFile(files + "/a.json", R"({"title":"A"})");
  // The folder name only begins with two dots and is not the parent folder, so a plain test for a
  // leading ".." in the link's target would wrongly refuse b.json.
  WriteFile(files + "/..data/inside.json", R"({"title":"Inside"})");
  ASSERT_EQ(symlink("..data/inside.json", (files + "/b.json").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret.json").c_str(), (files + "/c.json").c_str()), 0);

  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string cfg = testing_support::WriteConfig(
      TempDir(), server.hostPort(),
      R"("folders":[{"uid":"f","title":"F","dashboard_path":")" + files + "\"}]");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-m", "dashboard"}});
  EXPECT_NE(r.log.find("add dashboard success, filename:a.json, resp: {\"status\":\"success\"}\n"
                       "add dashboard success, filename:b.json, resp: {\"status\":\"success\"}\n"
                       "skip dashboard file c.json, it is a link that leads outside " +
                       files + "\n"),
            std::string::npos)
      << r.log;
  for (const std::string& post : Posts(server))
    EXPECT_EQ(post.find(kSecret), std::string::npos) << post;
  // A skipped link is not a failure and does not change the exit status.
  EXPECT_EQ(r.status, 0);
}

// Plants secrets in the places a data source can carry them here: top-level fields, a header value
// in jsonData, secureJsonData, and a string in secureJsonFields where a flag belongs. The
// configuration adds two more.
TEST(HostileTree, NoSecretOfTheServerOrTheConfigurationInAnyBackupFile) {
  FakeGrafana fake;
  fake.routes["GET /api/datasources"] = Reply::Json(
      200,
      R"([{"id":1,"name":"old","type":"influxdb","password":"ds-pass-1","basicAuthPassword":"ds-pass-2",)"
      R"("user":"u","jsonData":{"httpHeaderName1":"X-Key","httpHeaderValue1":"ds-pass-3"},)"
      R"("secureJsonData":{"token":"ds-pass-4"},"secureJsonFields":{"httpHeaderValue1":true,"token":"ds-pass-5"}}])");
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, server.hostPort(),
      R"("export":{"layout":"tree","export_path":"out"},"datasource":[{"name":"d","password":"cfg-pass-2"}])",
      "cfg-pass-1");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  ASSERT_EQ(r.status, 0) << r.log;
  const std::map<std::string, std::string> tree = Snapshot(dir + "/out");
  // Makes sure the loop below has files to search; with an empty export it would pass without
  // checking anything.
  ASSERT_EQ(tree.size(), 5u);  // two folders, two dashboards, the manifest
  for (const auto& [file, content] : tree) {
    // The last entry is a prefix shared by both passwords of the configuration, so it finds either
    // one.
    for (const char* secret :
         {"ds-pass-1", "ds-pass-2", "ds-pass-3", "ds-pass-4", "ds-pass-5", "cfg-pass"}) {
      EXPECT_EQ(content.find(secret), std::string::npos) << file << " holds " << secret;
    }
  }
  // The other half of the check: what is not secret must survive. The header's name, the user and
  // the true flag that a header value is set are kept, while the values and the string posing as a
  // flag are gone.
  EXPECT_NE(
      tree.at("manifest.json")
          .find(R"("datasources":[{"id":1,"jsonData":{"httpHeaderName1":"X-Key"},"name":"old",)"
                R"("secureJsonFields":{"httpHeaderValue1":true},"type":"influxdb","user":"u"}])"),
      std::string::npos)
      << tree.at("manifest.json");
}

}  // namespace
