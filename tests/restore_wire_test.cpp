// The restore's folders and folder permissions several at once
// (`concurrency`) against a server that answers out of order: whatever the
// width, the same lines in the same order and the same requests, a folder
// never under way with its parent or with one of its title under the same
// parent, and at most that many requests under way.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/overlap.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

// The text of member `name` of a flat JSON object whose texts hold no
// escapes; empty when absent.
std::string Member(const std::string& body, const std::string& name) {
  const std::size_t at = body.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 4;
  return body.substr(start, body.find('"', start) - start);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct BackupFolder {
  std::string uid, title, parentUid;
  std::string permissions;  // the recorded entries, a JSON array
};

// Parents named after their children in the manifest, so that the order of
// the restore is not the manifest's. "Broken" cannot be created; its child
// then cannot either. "sub" is "Sub" to a server before Grafana 11.
const std::vector<BackupFolder> kFolders = {
    {"c1", "Sub", "p1",
     R"([{"permission":2,"userId":11,"userLogin":"dave"},{"permission":1,"userId":12,"userLogin":"erin"}])"},
    {"c2", "Sub", "p2", R"([{"permission":1,"role":"Viewer"},{"permission":2,"userId":40}])"},
    {"c3", "Child", "bad", R"([{"permission":1,"role":"Viewer"}])"},
    {"c4", "sub", "p1", "[]"},
    {"d1", "Deep", "c1", R"([{"permission":2,"teamId":5,"team":"ops"}])"},
    {"d2", "Deeper", "d1", R"([{"permission":4,"userId":3,"userLogin":"carol"}])"},
    {"p1", "Alpha", "",
     R"([{"permission":1,"role":"Viewer"},{"permission":4,"userId":3,"userLogin":"carol"},{"permission":2,"teamId":5,"team":"ops"}])"},
    {"p2", "Beta", "",
     R"([{"permission":2,"userId":11,"userLogin":"dave"},{"permission":1,"teamId":5,"team":"ops"}])"},
    {"p3", "Gamma", "", R"([{"permission":1,"role":"Viewer"}])"},
    {"p4", "Delta", "", "[]"},
    {"p5", "Epsilon", "", R"([{"permission":1,"role":"Editor"}])"},
    {"bad", "Broken", "", "[]"},
};

std::string WriteBackup(const std::string& dir) {
  std::string folders;
  for (const BackupFolder& f : kFolders) {
    folders += std::string(folders.empty() ? "" : ",") + R"({"uid":")" + f.uid + R"(","title":")" +
               f.title + R"(","parentUid":")" + f.parentUid + R"(","permissions":)" +
               f.permissions + "}";
  }
  testing_support::WriteFile(
      dir + "/backup/manifest.json",
      R"({"format":"dashferry-backup/1","time":"2026-01-01T00:00:00Z","serverVersion":"10.4.0",)"
      R"("folders":[)" +
          folders + R"(],"dashboards":[],"datasources":[]})");
  return dir + "/backup";
}

// Grafana 10.4 with nested folders: a taken uid 409, a title its parent
// holds already (case aside) 409, an unknown parent 400; "bad" answers 500;
// Gamma's uid holds another folder already. Users carol and erin (no such
// user), team ops; the lookup of dave fails; c2's permissions fail. The
// answers come out of order: each folder's slower than the next one's.
struct Grafana10 {
  std::mutex mutex;
  std::map<std::string, BackupFolder> folders = {{"p3", {"p3", "Gamma (old)", ""}}};

  static Reply late(Reply reply, const std::string& uid) {
    const std::size_t n = std::find_if(kFolders.begin(), kFolders.end(),
                                       [&](const BackupFolder& f) { return f.uid == uid; }) -
                          kFolders.begin();
    reply.delayMs = static_cast<int>((17 - n) % 6) * 7;
    return reply;
  }

  Reply answer(const RecordedRequest& req) {
    const std::string route = req.method + " " + req.target;
    if (route == "GET /api/datasources") return Reply::Json(200, "[]");
    if (route == "GET /api/org/users/lookup?query=carol")
      return Reply::Json(200, R"([{"userId":30,"login":"carol"}])");
    if (route == "GET /api/org/users/lookup?query=erin") return Reply::Json(200, "[]");
    if (route == "GET /api/org/users/lookup?query=dave")
      return Reply::Json(500, R"({"message":"lookup failed"})");
    if (route == "GET /api/teams/search?name=ops")
      return Reply::Json(200, R"({"teams":[{"id":50,"name":"ops"}]})");
    if (route == "POST /api/folders") {
      const BackupFolder posted{Member(req.body, "uid"), Member(req.body, "title"),
                                Member(req.body, "parentUid")};
      const std::lock_guard<std::mutex> lock(mutex);
      if (posted.uid == "bad") return late(Reply::Json(500, R"({"message":"boom"})"), posted.uid);
      if (folders.count(posted.uid))
        return late(Reply::Json(409, R"({"message":"a folder with the same UID already exists"})"),
                    posted.uid);
      if (!posted.parentUid.empty() && !folders.count(posted.parentUid))
        return late(Reply::Json(400, R"({"message":"parent folder not found"})"), posted.uid);
      for (const auto& [uid, f] : folders) {
        if (Lower(f.title) == Lower(posted.title) && f.parentUid == posted.parentUid) {
          return late(
              Reply::Json(
                  409,
                  R"({"message":"a folder with the same name already exists in the current location"})"),
              posted.uid);
        }
      }
      folders[posted.uid] = posted;
      return late(Reply::Json(200, R"({"uid":")" + posted.uid + "\"}"), posted.uid);
    }
    if (req.method == "GET" && req.target.starts_with("/api/folders/")) {
      const std::string uid = req.target.substr(13);
      const std::lock_guard<std::mutex> lock(mutex);
      const auto it = folders.find(uid);
      if (it == folders.end())
        return late(Reply::Json(404, R"({"message":"folder not found"})"), uid);
      return late(Reply::Json(200, R"({"uid":")" + uid + R"(","title":")" + it->second.title +
                                       R"(","parentUid":")" + it->second.parentUid + R"("})"),
                  uid);
    }
    if (req.method == "POST" && req.target.starts_with("/api/folders/") &&
        req.target.ends_with("/permissions")) {
      const std::string uid = req.target.substr(13, req.target.size() - 13 - 12);
      if (uid == "c2") return late(Reply::Json(500, R"({"message":"cannot save"})"), uid);
      return late(Reply::Json(200, R"({"message":"Folder permissions updated"})"), uid);
    }
    return Reply::Json(404, R"({"message":"Not found"})");
  }
};

struct RestoreRun {
  RunResult result;
  std::vector<RecordedRequest> requests;  // those of this run
};

// A restore with the server as new.
RestoreRun restore(FakeServer& server, const std::string& dir, const std::string& backup,
                   const std::string& more) {
  auto grafana = std::make_shared<Grafana10>();
  server.setHandler([grafana](const RecordedRequest& req) { return grafana->answer(req); });
  RestoreRun run;
  const std::size_t before = server.requests().size();
  const std::string cfg = testing_support::WriteConfig(
      dir, server.hostPort(),
      R"("restore":{"path":")" + backup + R"(","permissions":true})" + more);
  run.result = RunBinary({.args = {"-c", cfg, "-m", "restore"}, .workDir = dir});
  run.requests = testing_support::SettledRequests(server, before);
  return run;
}

std::vector<std::string> sorted(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : requests) out.push_back(r.method + " " + r.target + " " + r.body);
  std::sort(out.begin(), out.end());
  return out;
}

// The folder a request creates or reads; empty for the others.
std::string folderOf(const RecordedRequest& r) {
  if (r.method == "POST" && r.target == "/api/folders") return Member(r.body, "uid");
  if (r.method == "GET" && r.target.starts_with("/api/folders/")) return r.target.substr(13);
  return {};
}

// Pairs of folder requests under way together whose folders could meet: a
// folder and its parent, or two of one title (case aside) under one parent.
std::vector<std::string> meetingInFlight(const std::vector<RecordedRequest>& requests) {
  std::map<std::string, BackupFolder> byUid;
  for (const BackupFolder& f : kFolders) byUid[f.uid] = f;
  std::vector<std::string> out;
  for (const RecordedRequest& a : requests) {
    for (const RecordedRequest& b : requests) {
      const std::string ua = folderOf(a), ub = folderOf(b);
      if (ua.empty() || ub.empty() || ua >= ub) continue;
      const BackupFolder& fa = byUid[ua];
      const BackupFolder& fb = byUid[ub];
      const bool meet = fa.parentUid == ub || fb.parentUid == ua ||
                        (fa.parentUid == fb.parentUid && Lower(fa.title) == Lower(fb.title));
      const bool together = a.received < b.answered && b.received < a.answered;
      if (meet && together) out.push_back(ua + " with " + ub);
    }
  }
  return out;
}

TEST(RestoreWire, FoldersAndPermissionsTheSameAtAnyWidth) {
  // Each run answers from a server as new (restore() sets the handler).
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0,
                    [](const RecordedRequest&) { return Reply::Json(404, "{}"); });
  const std::string dir = testing_support::TempDir();
  const std::string backup = WriteBackup(dir);

  const RestoreRun plain = restore(server, dir, backup, "");
  // The paths the fixture is for, in the order of one at a time.
  const std::vector<std::string> lines = {
      "restore folder Broken failed, params: ",
      "status:500 Internal Server Error, message:{\"message\":\"boom\"}",
      "restore folder Alpha success",
      "restore folder Gamma exists, used as it is, status:409 Conflict",
      "restore folder Sub success",  // c1
      "restore folder Sub success",  // c2
      "restore folder Child failed",
      "restore folder sub failed",  // c4, the title of c1 under Alpha
      "restore folder Deep success",
      "restore folder Deeper success",
      "restore permissions Alpha success",
      "get user dave fail, err:<nil>, status:500 Internal Server Error",
      "restore permissions Beta success",
      "restore permissions Gamma skipped, the folder existed and overwrite is off",
      "restore permissions Sub: user erin left out, the server has no user of that login",
      "restore permissions Sub success",
      "restore permissions Sub: 1 user and team entries left out, the backup records their ids "
      "only",
      "restore permissions Sub failed, params: {\"items\":[{\"permission\":1,\"role\":\"Viewer\"}]}",
      "restore permissions Deeper success",
      "permissions: 8 restored, 0 skipped, 4 failed",
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = plain.result.log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << plain.result.log;
    at = found + line.size();
  }
  EXPECT_EQ(
      plain.result.log.find("get user dave fail", plain.result.log.find("get user dave fail") + 1),
      std::string::npos)
      << "the failed lookup's line once";
  EXPECT_EQ(testing_support::MostAtOnce(plain.requests), 1u);
  EXPECT_EQ(meetingInFlight(plain.requests), std::vector<std::string>{});
  const std::vector<std::string> asked = sorted(plain.requests);
  // Each user and team asked for once.
  for (const std::string lookup :
       {"GET /api/org/users/lookup?query=dave ", "GET /api/teams/search?name=ops "}) {
    EXPECT_EQ(std::count(asked.begin(), asked.end(), lookup), 1) << lookup;
  }

  for (const std::size_t width : {3u, 8u}) {
    SCOPED_TRACE("concurrency " + std::to_string(width));
    const RestoreRun run =
        restore(server, dir, backup, R"(,"concurrency":)" + std::to_string(width));
    EXPECT_EQ(run.result.status, plain.result.status);
    EXPECT_EQ(run.result.log, plain.result.log);
    EXPECT_EQ(sorted(run.requests), asked);
    EXPECT_EQ(meetingInFlight(run.requests), std::vector<std::string>{});
    const std::size_t most = testing_support::MostAtOnce(run.requests);
    EXPECT_LE(most, width);
    // The folders' creations, and the permission lists, overlapped.
    for (const std::string kind : {"POST /api/folders", "/permissions"}) {
      std::vector<RecordedRequest> ofKind;
      for (const RecordedRequest& r : run.requests) {
        const std::string route = r.method + " " + r.target;
        if (kind.starts_with("POST") ? route == kind : route.ends_with(kind)) ofKind.push_back(r);
      }
      EXPECT_GT(testing_support::MostAtOnce(ofKind), 1u) << kind << " never overlapped";
    }
  }
}

// Interrupted while three items of a kind are under way: the line names
// each of them, and none has a line of its own.
TEST(RestoreWire, InterruptNamesEveryFolderAndPermissionListUnderWay) {
  const struct Case {
    const char* kind;
    std::string held;   // the requests held: their target ends so
    std::size_t lines;  // written before the interrupt's
    std::string names;
  } cases[] = {
      {"folders", "/api/folders", 0, "folder A, folder B, folder C"},
      {"permissions", "/permissions", 3,
       "the permissions of folder A, the permissions of folder B, the permissions of folder C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string dir = testing_support::TempDir();
    std::string folders;
    for (const char* title : {"A", "B", "C"}) {
      folders += std::string(folders.empty() ? "" : ",") + R"({"uid":")" + title +
                 R"(","title":")" + title + R"(","parentUid":"","permissions":[]})";
    }
    testing_support::WriteFile(dir + "/backup/manifest.json",
                               R"({"format":"dashferry-backup/1","folders":[)" + folders +
                                   R"(],"dashboards":[],"datasources":[]})");
    std::atomic<int> pid{0};
    std::atomic<int> arrived{0};
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& r) {
      if (r.method != "POST") return Reply::Json(200, "[]");
      if (!r.target.ends_with(c.held)) return Reply::Json(200, "{}");
      if (++arrived == 3) ::kill(pid.load(), SIGINT);
      Reply held = Reply::Json(200, "{}");
      held.delayMs = 60000;
      return held;
    });
    const std::string cfg = testing_support::WriteConfig(
        dir, server.hostPort(),
        R"("restore":{"path":")" + dir + R"(/backup","permissions":true},"concurrency":4)");
    const RunResult r =
        RunBinary({.args = {"-c", cfg, "-m", "restore"}, .onStart = [&](int p) { pid = p; }});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), c.lines + 1) << r.log;
    const std::size_t lastBreak =
        r.log.size() < 2 ? std::string::npos : r.log.rfind('\n', r.log.size() - 2);
    const std::string last = r.log.substr(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    EXPECT_TRUE(last.starts_with("interrupted after ")) << r.log;
    EXPECT_TRUE(r.log.ends_with("; the requests for " + c.names +
                                " were under way: the server may have carried them out\n"))
        << r.log;
  }
}

}  // namespace
