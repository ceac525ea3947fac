#include "service/export.h"

#include <ctime>
#include <set>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "platform/record.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/api/search.h"
#include "service/request.h"

namespace service {
namespace {

// The longest file name most Linux file systems take, in bytes.
constexpr std::size_t kNameMax = 255;

void logSearchFailure(const http::Result& result) {
  RespInfo info = getRespInfo(result);
  logging::Printf("get dashbaord info fail, err:%v, status:%s, message:%s",
                  logging::ErrorText(result.error), info.status, info.message);
}

// Cuts `s` to at most `max` bytes without splitting a UTF-8 character.
std::string_view cutAtCharacter(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = 0;
  while (end < max) {
    std::size_t len = text::Utf8SequenceLength(s, end);
    if (len == 0) len = 1;  // a stray byte is a character of its own
    if (end + len > max) break;
    end += len;
  }
  return s.substr(0, end);
}

}  // namespace

void logSearchCut(std::size_t hits) {
  logging::Printf(
      "get dashboard list stopped after %v search hits, the most a run takes; later pages are left out",
      std::to_string(hits));
}

bool arrayContains(const std::vector<std::string>& strArray, const std::string& str) {
  for (const std::string& s : strArray) {
    if (s == str) return true;
  }
  return false;
}

std::vector<const DashboardInfo*> filterDashboard(
    const std::optional<conf::Export>& exportConf,
    const std::vector<DashboardInfo>& dashboardInfos) {
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& folders = exportConf ? exportConf->FolderUid : kNone;
  const std::vector<std::string>& dashboards = exportConf ? exportConf->DashboardUid : kNone;
  std::vector<const DashboardInfo*> result;
  for (const DashboardInfo& info : dashboardInfos) {
    if (info.Type != "dash-db") continue;
    bool canAdd = true;
    // A dashboard outside any folder passes the folder test.
    if (!folders.empty() && !info.FolderUid.empty())
      canAdd = arrayContains(folders, info.FolderUid);
    if (canAdd && !dashboards.empty()) canAdd = arrayContains(dashboards, info.Uid);
    if (canAdd) result.push_back(&info);
  }
  return result;
}

std::vector<MissingSelection> missingSelections(const conf::Export& selection,
                                                const std::vector<DashboardInfo>& searchHits) {
  std::set<std::string> folderUids;
  std::set<std::string> dashboardUids;
  for (const DashboardInfo& d : searchHits) {
    (d.Type == "dash-folder" ? folderUids : dashboardUids).insert(d.Uid);
    if (!d.FolderUid.empty()) folderUids.insert(d.FolderUid);
  }
  std::vector<MissingSelection> missing;
  for (const std::string& uid : selection.FolderUid) {
    if (folderUids.count(uid) == 0) missing.push_back({"folder_uid", uid});
  }
  for (const std::string& uid : selection.DashboardUid) {
    if (dashboardUids.count(uid) == 0) missing.push_back({"dashboard_uid", uid});
  }
  return missing;
}

std::optional<std::vector<DashboardInfo>> searchForExport(const Grafana& grafana, RunTally& tally,
                                                          Count& count) {
  api::SearchListing listing = api::listDashboards(grafana);
  if (listing.interrupted) return std::nullopt;
  if (listing.failedPage != 0) {
    if (listing.decodeError.empty()) {
      logSearchFailure(listing.failure);
    } else {
      logging::Printf("json unmarshal error, err:%v", listing.decodeError);
    }
    tally.failedStep(count);
    // What the pages before a failed one listed is exported.
    if (listing.failedPage == 1) return std::nullopt;
  }
  if (listing.cut) {
    // The listing is cut short, as when a page fails: what came is exported.
    logSearchCut(listing.entries);
    tally.failedStep(count);
  }
  return std::move(listing.hits);
}

void countMissingSelections(const conf::Config& config,
                            const std::vector<DashboardInfo>& searchHits, RunTally& tally) {
  if (!config.Export) return;
  const std::vector<MissingSelection> missing = missingSelections(*config.Export, searchHits);
  if (missing.empty()) return;
  Count& selected =
      tally.open("selecting", "found", "selected uids",
                 config.Export->FolderUid.size() + config.Export->DashboardUid.size());
  selected.succeeded = selected.total - missing.size();
  for (std::size_t i = 0; i < missing.size(); ++i) tally.failed(selected);
}

void exportDashboard(const conf::Config& config, const Grafana& grafana,
                     const std::vector<DashboardInfo>& searchHits, RunTally& tally, Count& count) {
  const std::vector<const DashboardInfo*> selected = filterDashboard(config.Export, searchHits);
  count.total = selected.size();
  exportDashboardToDisk(config, grafana, selected, tally, count);
}

platform::Result<std::string> dashboardFileContent(std::string body) {
  // The document keeps the body, and the file is written from its text.
  const platform::Result<json::Document> answer = json::Document::Read(std::move(body));
  if (!answer.ok()) return {{}, answer.error};
  const json::Document& document = answer.value;
  const json::Value::Kind kind = document.kind(document.root());
  if (kind != json::Value::Kind::Null && kind != json::Value::Kind::Object) {
    // Unlike the reader's own failures, this one names a number without
    // its literal ("number", not "number 5").
    return {{}, json::CannotUnmarshal(json::KindName(kind), "a dashboard answer", "object")};
  }
  const std::optional<json::DocumentRef> dashboard = document.find(document.root(), "dashboard");
  return {dashboard ? document.Write(*dashboard) : std::string("null"), {}};
}

std::string safeFileName(std::string_view name, std::string_view suffix) {
  const std::string_view cut =
      cutAtCharacter(name, suffix.size() < kNameMax ? kNameMax - suffix.size() : 0);
  // A control character (NUL among them) would forge lines or talk to the
  // terminal wherever the name is shown: each one becomes "_", as "/" does.
  std::string safe;
  safe.reserve(cut.size() + suffix.size());
  for (std::size_t i = 0; i < cut.size();) {
    const text::Character ch = text::CharacterAt(cut, i);
    if (ch.control || cut[i] == '/') {
      safe.push_back('_');
    } else {
      safe.append(cut, i, ch.length);
    }
    i += ch.length;
  }
  return safe.append(suffix);
}

std::string dashboardFileName(std::string_view title, std::time_t seconds,
                              std::set<std::string>& usedNames) {
  std::string stamp = "-" + std::to_string(seconds);
  for (int n = 1;; ++n) {
    std::string suffix = n == 1 ? stamp + ".json" : stamp + "-" + std::to_string(n) + ".json";
    std::string name = safeFileName(title, suffix);
    if (usedNames.insert(name).second) return name;
  }
}

namespace {

// Where the flat export writes: export_path (made with its parents) or the
// working directory.
std::string exportFolder(const conf::Config& config) {
  std::string exportPath = config.Export ? config.Export->ExportPath : std::string();
  if (!exportPath.empty()) {
    if (const platform::Status made = fs::MakeDirs(exportPath); !made.ok()) {
      // No line of its own: the dashboards are still fetched, and each write
      // into the missing folder fails with its own line, which names the
      // file. The log has always read so.
    }
  } else {
    exportPath = fs::WorkingDirectory();
  }
  return exportPath;
}

// One dashboard's fetch outcome turned into its line, its file and its
// count. Called in listing order, whichever way the answers were fetched,
// so the lines, the seconds in the names and the "-2" names come out the
// same.
void writeDashboardAnswer(const DashboardInfo& info, api::Outcome outcome,
                          const std::string& exportPath, std::set<std::string>& usedNames,
                          RunTally& tally, Count& count) {
  http::Result& result = outcome.result;
  if (!outcome.ok) {
    RespInfo resp = getRespInfo(result);
    logging::Printf("get dashboard %s fail, err:%v, status:%s, message:%s",
                    text::EscapeControls(info.Title), logging::ErrorText(result.error), resp.status,
                    resp.message);
    tally.failed(count);
    return;
  }
  platform::Result<std::string> written = dashboardFileContent(std::move(result.answer->body));
  result = {};
  if (!written.ok()) {
    logging::Printf("unmarshar dashboard info error, err:%v", written.error);
    tally.failed(count);
    return;
  }
  const std::string content = std::move(written.value);
  std::time_t seconds = std::time(nullptr);
  std::string outputFileName = exportPath + "/" + dashboardFileName(info.Title, seconds, usedNames);

  if (const platform::Status saved = fs::WriteFileAtomic(outputFileName, content); !saved.ok()) {
    logging::Printf("write dashboard content to file fail, err:%s", saved.error);
    tally.failed(count);
    return;
  }
  logging::Printf("export dashboard %s content to %s success", text::EscapeControls(info.Title),
                  outputFileName);
  tally.succeeded(count, content.size());
}

// Up to `width` fetches under way, started in listing order; each answer is
// taken in listing order when its turn comes, so the ones that came early
// wait (at most twice `width` bodies held, see `ahead`).
void fetchInWindow(const Grafana& grafana, std::size_t width,
                   const std::vector<const DashboardInfo*>& dashboardInfos,
                   const std::string& exportPath, RunTally& tally, Count& count) {
  http::Window window(grafana.client(), width);
  std::set<std::string> usedNames;
  // Each request points at the credentials and token that `grafana` holds;
  // it outlives the window.
  //
  // Twice the width is asked for: `width` under way while the answers that
  // came early wait for the one before them. A slow answer then does not
  // hold the other connections idle, and the bodies held stay at twice the
  // width.
  const std::size_t ahead = 2 * window.width();
  std::size_t started = 0;
  for (const DashboardInfo* info : dashboardInfos) {
    while (started < dashboardInfos.size() && window.pending() < ahead) {
      if (tally.interrupted()) return;
      window.start(grafana.request(api::getDashboard(dashboardInfos[started]->Uid)));
      ++started;
    }
    http::Result result = window.next();
    const bool ok = api::meansSuccess(api::getDashboard(info->Uid), result);
    // An abandoned request is no failure of the dashboard: the run stops,
    // and the window abandons the others.
    if (tally.interrupted()) return;
    writeDashboardAnswer(*info, {std::move(result), ok}, exportPath, usedNames, tally, count);
  }
}

}  // namespace

void exportDashboardToDisk(const conf::Config& config, const Grafana& grafana,
                           const std::vector<const DashboardInfo*>& dashboardInfos, RunTally& tally,
                           Count& count) {
  const std::string exportPath = exportFolder(config);
  if (config.Concurrency > 1) {
    fetchInWindow(grafana, static_cast<std::size_t>(config.Concurrency), dashboardInfos, exportPath,
                  tally, count);
    return;
  }
  std::set<std::string> usedNames;
  for (const DashboardInfo* info : dashboardInfos) {
    if (tally.stopped()) return;
    api::Outcome outcome = grafana.send(api::getDashboard(info->Uid));
    // An abandoned request is no failure of the dashboard: the run stops.
    if (tally.interrupted()) return;
    writeDashboardAnswer(*info, std::move(outcome), exportPath, usedNames, tally, count);
  }
}

}  // namespace service
