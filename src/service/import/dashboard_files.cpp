// Importing the dashboard files of one folder's directory: one POST per file,
// one line per file tried.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/record.h"
#include "platform/text.h"
#include "service/api/bodies.h"
#include "service/api/endpoints.h"
#include "service/api/post_outcome.h"
#include "service/content/dashboard_body.h"
#include "service/import/folders.h"
#include "service/item_window.h"
#include "service/request.h"

namespace service {
namespace {

// Reads a dashboard file as a free-form document. The literal null reads as
// a document without members; any other value than an object is a failure
// (`notObject`), worded for a number with its literal as written.
platform::Result<json::Document> readDashboard(std::string content, bool& notObject) {
  notObject = false;
  platform::Result<json::Document> read = json::Document::Read(std::move(content));
  if (!read.ok()) return read;
  const json::Kind kind = read.value.kind(read.value.root());
  if (kind == json::Kind::Null || kind == json::Kind::Object) return read;
  notObject = true;
  if (kind != json::Kind::Number)
    return {{}, json::CannotUnmarshal(json::KindName(kind), "dashboard", "object")};
  json::RecordReader reader;
  reader.wrongKind(json::View(read.value), "dashboard", "object");
  return {{}, reader.error()};
}

// A file that holds a dashboard object of the App Platform API (as a
// backup writes a schema-v2 dashboard) rather than a dashboard JSON: posted
// as a dashboard it would be saved with an empty title and nothing of its
// spec. Empty when the file is a dashboard JSON.
std::string appObjectError(const json::Document& d) {
  if (d.kind(d.root()) != json::Kind::Object) return {};
  const std::optional<json::DocumentRef> version = d.find(d.root(), "apiVersion");
  const std::optional<json::DocumentRef> spec = d.find(d.root(), "spec");
  if (!version || !spec || d.kind(*version) != json::Kind::String) return {};
  const std::string apiVersion = d.text(*version);
  constexpr std::string_view kGroup = "dashboard.grafana.app/";
  if (!apiVersion.starts_with(kGroup)) return {};
  const bool v2 = std::string_view(apiVersion).substr(kGroup.size()).starts_with("v2");
  return std::string("it is a ") + (v2 ? "schema-v2 " : "") +
         "dashboard object of the App Platform API (apiVersion " +
         text::EscapeControls(apiVersion) + "), which the folder import does not post";
}

}  // namespace

bool hasJsonSuffix(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// The file `entry` of the folder's directory, read without following a link
// below it. A link is followed only to a file inside the directory (as the
// links of a mounted Kubernetes ConfigMap are); one that leads outside is
// skipped with its line, since a directory checked out from elsewhere must
// not make the run read (and post) any file that it may read.
platform::Result<std::string> readDashboardFile(const conf::Folder& folder,
                                                const fs::DirEntry& entry, std::int64_t sizeLimitMb,
                                                bool& outside) {
  outside = false;
  if (!entry.isLink) return fs::ReadFileBelow(folder.DashboardPath, entry.name, sizeLimitMb);
  const platform::Result<std::string> dir = fs::RealPath(folder.DashboardPath);
  const platform::Result<std::string> target =
      fs::RealPath(folder.DashboardPath + "/" + entry.name);
  if (!dir.ok() || !target.ok()) return {{}, dir.ok() ? target.error : dir.error};
  const std::string prefix = dir.value == "/" ? dir.value : dir.value + "/";
  if (!target.value.starts_with(prefix)) {
    outside = true;
    return {{}, "the link leads outside " + folder.DashboardPath};
  }
  const std::string root = dir.value == "/" ? dir.value : dir.value.substr(0, prefix.size() - 1);
  return fs::ReadFileBelow(root, target.value.substr(prefix.size()), sizeLimitMb);
}

PlannedFile planDashboardFile(const conf::Folder& folder, const fs::DirEntry& entry,
                              std::int64_t sizeLimitMb, const DatasourceMapping* mapping) {
  PlannedFile plan;
  if (entry.isDir || !hasJsonSuffix(entry.name)) return plan;
  bool outside = false;
  platform::Result<std::string> content = readDashboardFile(folder, entry, sizeLimitMb, outside);
  if (!content.ok()) {
    plan.kind = outside ? PlannedFile::Kind::kOutside : PlannedFile::Kind::kUnreadable;
    plan.error = std::move(content.error);
    return plan;
  }
  bool notObject = false;
  const platform::Result<json::Document> document =
      readDashboard(std::move(content.value), notObject);
  if (!document.ok()) {
    plan.kind = notObject ? PlannedFile::Kind::kNotObject : PlannedFile::Kind::kBadJson;
    plan.error = document.error;
    return plan;
  }
  if (std::string error = appObjectError(document.value); !error.empty()) {
    plan.kind = PlannedFile::Kind::kAppObject;
    plan.error = std::move(error);
    return plan;
  }
  std::optional<json::Document> mapped;
  if (mapping != nullptr) {
    MappedFile rewritten = mapImportedFile(document.value, *mapping->map, mapping->target);
    if (!rewritten.error.empty()) {
      plan.kind = PlannedFile::Kind::kUnmapped;
      plan.error = std::move(rewritten.error);
      return plan;
    }
    plan.libraryPanels = std::move(rewritten.libraryPanels);
    platform::Result<json::Document> reread = json::Document::Read(std::move(rewritten.text));
    if (!reread.ok()) {  // our own writing reads back; kept as a failure, never a crash
      plan.kind = PlannedFile::Kind::kBadJson;
      plan.error = reread.error;
      return plan;
    }
    mapped = std::move(reread.value);
  }
  const json::Document& d = mapped ? *mapped : document.value;
  const auto text = [&](std::string_view name) {
    const std::optional<json::DocumentRef> v = d.find(d.root(), name);
    return v && d.kind(*v) == json::Kind::String ? d.text(*v) : std::string();
  };
  plan.kind = PlannedFile::Kind::kPost;
  plan.title = text("title");
  if (folder.DashboardKeepAll) {
    plan.uid = text("uid");
    plan.body = generateWholeDashboardParams(d, folder.Uid, folder.DashboardOverwrite);
  } else {
    plan.leftOut = membersLeftOut(d);
    plan.body = generateDashboardParams(d, folder.Uid, folder.DashboardOverwrite);
  }
  return plan;
}

namespace {

// The line of a file that is not posted; false for one that is.
bool reportUnposted(const conf::Folder& folder, const std::string& name, const PlannedFile& plan,
                    RunTally& tally, Count& count) {
  switch (plan.kind) {
    case PlannedFile::Kind::kNotTried:
      return true;
    case PlannedFile::Kind::kOutside:
      logging::Printf("skip dashboard file %s, it is a link that leads outside %s", name,
                      folder.DashboardPath);
      break;
    case PlannedFile::Kind::kUnreadable:
      logging::Printf("get file content error, filename:%s", name);
      break;
    case PlannedFile::Kind::kNotObject:
    case PlannedFile::Kind::kBadJson:
      logging::Printf("dashboardContent format error, err: %v, folderUid: %s", plan.error,
                      folder.Uid);
      break;
    case PlannedFile::Kind::kAppObject:
    case PlannedFile::Kind::kUnmapped:
      logging::Printf("skip dashboard file %s, %v", name, plan.error);
      break;
    case PlannedFile::Kind::kPost:
      return false;
  }
  tally.failed(count);
  return true;
}

// The library panels a file exported for sharing carries in "__elements",
// each created in the folder when the server lacks it; one that exists is
// left as it is. A failure fails the step, and the dashboard is still
// posted (its panel then shows the error, as it would have).
void createLibraryPanels(const Grafana& grafana, const conf::Folder& folder,
                         const std::string& name, const PlannedFile& plan, RunTally& tally,
                         Count& count) {
  for (const MappedLibraryPanel& panel : plan.libraryPanels) {
    const platform::Result<json::Document> model = json::Document::Read(panel.model);
    tally.sending("library panel " + panel.name);
    const api::Outcome outcome = grafana.send(
        api::createLibraryPanel(), api::libraryPanelBody(panel.uid, folder.Uid, panel.name,
                                                         json::View(model.value), panel.kind));
    if (tally.interrupted()) return;
    const RespInfo info = getRespInfo(outcome.result);
    if (outcome.ok) {
      logging::Printf("add library panel %s success, filename:%s, resp: %s", panel.name, name,
                      info.message);
    } else if (api::libraryPanelExists(outcome.result)) {
      logging::Printf("add library panel %s exists, left as it is, filename:%s", panel.name, name);
    } else {
      logging::Printf("add library panel %s failed, filename:%s, err:%v, status:%s, message:%s",
                      panel.name, name, logging::ErrorText(outcome.result.error), info.status,
                      info.message);
      tally.failedStep(count);
    }
  }
}

void reportPost(const std::string& name, const PlannedFile& plan, const api::Outcome& outcome,
                RunTally& tally, Count& count) {
  const http::Result& result = outcome.result;
  const RespInfo info = getRespInfo(result);
  if (!outcome.ok) {
    logging::Printf("import dashboard failed, filename: %s, err:%v, status:%s, message:%s", name,
                    logging::ErrorText(result.error), info.status, info.message);
    tally.failed(count);
    return;
  }
  logging::Printf("add dashboard success, filename:%s, resp: %s", name, info.message);
  tally.succeeded(count, plan.body.size());
}

// A dashboard file's post, sent beside others (see ItemWindow). Its body
// travels in the request and comes back to its plan for the line.
struct FilePost {
  std::string label;
  std::string name;
  PlannedFile plan;
  std::string slug;  // of its title: the server takes two titles of one slug as one
  ItemRequest request;
  api::Outcome outcome;
  RunTally* tally = nullptr;
  Count* count = nullptr;

  const ItemRequest& toSend() const { return request; }
  bool meets(const FilePost& other) const {
    return slug == other.slug || (!plan.uid.empty() && plan.uid == other.plan.uid);
  }
  bool answered(api::Outcome answer) {
    outcome = std::move(answer);
    return false;
  }
  void reportBefore() const {}
  void report() {
    plan.body = std::move(request.body);
    reportPost(name, plan, outcome, *tally, *count);
  }
};

// Posts the files through a window of `width` requests. Lines come in the
// order of the files, as one post at a time writes them, and two files that
// could meet on the server (the same title, or the same uid) are never under
// way together, so each lands as it would one after the other. A file that
// is not posted waits for the posts before it, so that its line keeps its
// place.
void postInWindow(const Grafana& grafana, const conf::Folder& folder, std::int64_t sizeLimitMb,
                  const DatasourceMapping* mapping, std::size_t width,
                  const std::vector<const fs::DirEntry*>& files, RunTally& tally, Count& count) {
  ItemWindow<FilePost> window(grafana, tally, width);
  for (const fs::DirEntry* file : files) {
    if (tally.stopped()) return;
    FilePost next{"dashboard file " + file->name, file->name,
                  planDashboardFile(folder, *file, sizeLimitMb, mapping)};
    if (next.plan.kind != PlannedFile::Kind::kPost || !next.plan.libraryPanels.empty()) {
      // Its lines come after those of the posts before it.
      if (!window.drain()) return;
      if (reportUnposted(folder, next.name, next.plan, tally, count)) continue;
      createLibraryPanels(grafana, folder, next.name, next.plan, tally, count);
      if (tally.stopped()) return;
    }
    next.slug = TitleSlug(next.plan.title);
    next.request = {api::saveDashboard(), std::move(next.plan.body)};
    next.tally = &tally;
    next.count = &count;
    if (!window.add(std::move(next))) return;
  }
  window.drain();
}

}  // namespace

void importDashboard(const Grafana& grafana, const conf::Folder& folder, std::int64_t sizeLimitMb,
                     const DatasourceMapping* mapping, std::size_t width, RunTally& tally,
                     Count& count) {
  const fs::PathStatus path = fs::Stat(folder.DashboardPath);
  if (!path.exists || path.isFile) {
    logging::Printf("dashboard path is not a dir");
    tally.failedStep(count);
    return;
  }
  const platform::Result<std::vector<fs::DirEntry>> dir = fs::ListDir(folder.DashboardPath);
  if (!dir.ok()) {
    logging::Printf("get dir %s error, err:%v", folder.DashboardPath, dir.error);
    tally.failedStep(count);
    return;
  }
  // A link is never a directory here: one to a directory fails at the read
  // below and gets its line.
  const auto tried = [](const fs::DirEntry& e) { return !e.isDir && hasJsonSuffix(e.name); };
  std::vector<const fs::DirEntry*> files;
  for (const fs::DirEntry& e : dir.value) {
    if (tried(e)) files.push_back(&e);
  }
  count.total += files.size();
  if (width > 1) {
    postInWindow(grafana, folder, sizeLimitMb, mapping, width, files, tally, count);
    return;
  }

  for (const fs::DirEntry* fileInfo : files) {
    if (tally.stopped()) return;
    const PlannedFile plan = planDashboardFile(folder, *fileInfo, sizeLimitMb, mapping);
    if (reportUnposted(folder, fileInfo->name, plan, tally, count)) continue;
    createLibraryPanels(grafana, folder, fileInfo->name, plan, tally, count);
    if (tally.stopped()) return;
    tally.sending("dashboard file " + fileInfo->name);
    const api::Outcome outcome = grafana.send(api::saveDashboard(), plan.body);
    if (tally.interrupted()) return;
    reportPost(fileInfo->name, plan, outcome, tally, count);
  }
}

}  // namespace service
