#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/api/read_in_order.h"
#include "service/backup/backup.h"
#include "service/export/file_names.h"

namespace service {
namespace {

// Grafana nests folders at most a few levels deep; a longer chain can only
// come from a cycle in a broken answer.
constexpr int kMaxDepth = 64;

// Applies the answer of GET /api/folders/<uid> to `folders`.
void learnFolder(const std::string& uid, const json::View& answer, BackupFolders& folders) {
  std::string parentUid;
  if (const std::optional<json::View> parents = answer.find("parents");
      parents && parents->kind() == json::Kind::Array) {
    for (const json::View& p : parents->items()) {
      const std::string pUid = json::MemberText(p, "uid");
      if (pUid.empty()) continue;
      BackupFolder& known = folders[pUid];
      if (known.Title.empty()) known.Title = json::MemberText(p, "title");
      if (!known.ParentKnown) known = {known.Title, parentUid, true};
      parentUid = pUid;
    }
  }
  // parentUid is the immediate parent also where no chain came with it.
  if (const std::string direct = json::MemberText(answer, "parentUid"); !direct.empty())
    parentUid = direct;
  BackupFolder& folder = folders[uid];
  if (folder.Title.empty()) folder.Title = json::MemberText(answer, "title");
  folder.ParentUid = parentUid;
  folder.ParentKnown = true;
}

// Applies the outcome of GET /api/folders/<uid> to `folders`; false after
// its failure line.
bool takeFolder(const std::string& uid, const api::Outcome& outcome, BackupFolders& folders) {
  const http::Result& result = outcome.result;
  if (!outcome.ok) {
    const RespInfo info = getRespInfo(result);
    logging::Printf("get folder %s fail, err:%v, status:%s, message:%s", text::EscapeControls(uid),
                    logging::ErrorText(result.error), info.status, info.message);
    return false;
  }
  const platform::Result<json::Document> answer = json::Document::Read(result.answer->body);
  if (!answer.ok() || !json::View(answer.value).isObject()) {
    logging::Printf("unmarshal folder %s fail, err:%v", text::EscapeControls(uid),
                    answer.ok() ? std::string("the answer is not an object") : answer.error);
    return false;
  }
  learnFolder(uid, json::View(answer.value), folders);
  return true;
}

bool needsLookup(const BackupFolders& folders, const std::string& uid) {
  const auto known = folders.find(uid);
  return known == folders.end() || !known->second.ParentKnown;
}

// Under a window, the lookups of `uid` and of every folder still waiting in
// `work` that needs one, asked for together in the order they are taken.
// One answer's "parents" may make a later one needless; its answer is then
// dropped unread, so the lines stay those of one lookup at a time.
void readAhead(const Grafana& grafana, std::size_t width, const std::string& uid,
               const std::vector<std::string>& work, const std::set<std::string>& done,
               const BackupFolders& folders, std::map<std::string, api::Outcome>& fetched) {
  std::vector<std::string> uids{uid};
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    if (!done.count(*it) && needsLookup(folders, *it) && !fetched.count(*it) &&
        std::find(uids.begin(), uids.end(), *it) == uids.end()) {
      uids.push_back(*it);
    }
  }
  std::vector<api::Endpoint> endpoints;
  for (const std::string& u : uids) endpoints.push_back(api::getFolder(u));
  readInOrder(grafana, width, endpoints, [&](std::size_t i, api::Outcome outcome) {
    fetched.emplace(uids[i], std::move(outcome));
    return true;
  });
}

}  // namespace

// Names that start with a dot belong to the file system ("." and "..") or
// to tools (".git", whose content git never commits), so each leading dot
// becomes "_"; at the root, the name of the manifest gets a "_" in front
// for the same reason.
std::string dirName(const std::string& title, bool atRoot, std::string_view suffix) {
  if (title.empty()) return "_" + std::string(suffix);
  std::string name = safeFileName(title, suffix);
  const std::size_t dots = std::min(name.find_first_not_of('.'), name.size());
  name.replace(0, dots, dots, '_');
  if (atRoot && name == kManifestName) name.insert(0, "_");
  return name;
}

BackupFolders foldersFromSearch(const std::vector<DashboardInfo>& searchHits) {
  BackupFolders folders;
  for (const DashboardInfo& hit : searchHits) {
    if (hit.Type != "dash-folder") continue;
    folders[hit.Uid] = {hit.Title, hit.FolderUid, !hit.FolderUid.empty()};
  }
  return folders;
}

std::set<std::string> completeFolders(const Grafana& grafana, BackupFolders& folders,
                                      std::set<std::string> wanted, int& failures,
                                      std::size_t width) {
  wanted.erase("");
  std::set<std::string> result;
  std::vector<std::string> work(wanted.begin(), wanted.end());
  std::map<std::string, api::Outcome> fetched;  // read ahead under a window
  while (!work.empty()) {
    const std::string uid = work.back();
    work.pop_back();
    if (!result.insert(uid).second) continue;
    if (needsLookup(folders, uid)) {
      api::Outcome outcome;
      if (width <= 1) {
        outcome = grafana.send(api::getFolder(uid));
      } else {
        if (!fetched.count(uid)) readAhead(grafana, width, uid, work, result, folders, fetched);
        const auto read = fetched.find(uid);
        // Only an interrupted run leaves it unread; the run stops.
        if (read == fetched.end()) return result;
        outcome = std::move(read->second);
        fetched.erase(read);
      }
      if (!takeFolder(uid, outcome, folders)) {
        ++failures;
        continue;
      }
    }
    const std::string& parent = folders[uid].ParentUid;
    if (!parent.empty() && !result.count(parent)) work.push_back(parent);
  }
  return result;
}

bool takePermissions(const api::Outcome& outcome, const BackupFolder& folder,
                     std::vector<api::FolderPermission>& out) {
  const http::Result& result = outcome.result;
  if (!outcome.ok) {
    const RespInfo info = getRespInfo(result);
    logging::Printf("get permissions %s fail, err:%v, status:%s, message:%s",
                    text::EscapeControls(folder.Title), logging::ErrorText(result.error),
                    info.status, info.message);
    return false;
  }
  const platform::Result<api::PermissionList> listed = api::readPermissionList(result.answer->body);
  if (!listed.ok()) {
    logging::Printf("unmarshal permissions %s fail, err:%v", text::EscapeControls(folder.Title),
                    listed.error);
    return false;
  }
  out.clear();
  for (const api::FolderPermission& p : listed.value.entries) {
    if (!p.Inherited) out.push_back(p);
  }
  return true;
}

void markSharedNames(BackupFolders& folders) {
  // Only the folders whose place is known: a search hit whose parent was
  // never asked for may not stand at the root at all.
  std::map<std::pair<std::string, std::string>, int> users;  // (parent, directory name) -> folders
  for (const auto& [uid, folder] : folders) {
    if (folder.ParentKnown)
      ++users[{folder.ParentUid, dirName(folder.Title, folder.ParentUid.empty())}];
  }
  for (auto& [uid, folder] : folders) {
    const std::string name = dirName(folder.Title, folder.ParentUid.empty());
    folder.SharedName =
        users[{folder.ParentUid, name}] > 1 || (folder.ParentUid.empty() && name == "General");
  }
}

std::string folderPath(const BackupFolders& folders, const std::string& uid) {
  if (uid.empty()) return "General";
  std::string path;
  std::string at = uid;
  for (int depth = 0; !at.empty() && depth < kMaxDepth; ++depth) {
    const auto it = folders.find(at);
    const std::string next = it == folders.end() ? std::string() : it->second.ParentUid;
    const bool atRoot = next.empty() || depth + 1 == kMaxDepth;
    const bool shared = it != folders.end() && it->second.SharedName;
    const std::string part = dirName(it == folders.end() ? at : it->second.Title, atRoot,
                                     shared ? "__" + safeFileName(at, "") : std::string());
    path = path.empty() ? part : part + "/" + path;
    at = next;
  }
  return path;
}

}  // namespace service
