#include "service/export/export.h"

#include <ctime>
#include <set>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/export/file_names.h"
#include "service/export/selection.h"
#include "service/request.h"

namespace service {

void exportDashboard(const conf::Config& config, const Grafana& grafana,
                     const SearchHits& searchHits, RunTally& tally, Count& count) {
  const std::vector<std::uint32_t> selected = filterDashboard(config.Export, searchHits);
  count.total = selected.size();
  exportDashboardToDisk(config, grafana, searchHits, selected, tally, count);
}
platform::Result<std::string> dashboardFileContent(std::string body) {
  // The document keeps the body, and the file is written from its text.
  const platform::Result<json::Document> answer = json::Document::Read(std::move(body));
  if (!answer.ok()) return {{}, answer.error};
  const json::Document& document = answer.value;
  const json::Kind kind = document.kind(document.root());
  if (kind != json::Kind::Null && kind != json::Kind::Object) {
    // Unlike the reader's own failures, this one names a number without
    // its literal ("number", not "number 5").
    return {{}, json::CannotUnmarshal(json::KindName(kind), "a dashboard answer", "object")};
  }
  const std::optional<json::DocumentRef> dashboard = document.find(document.root(), "dashboard");
  return {dashboard ? document.Write(*dashboard) : std::string("null"), {}};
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
                          const std::string& exportPath, UsedNames& usedNames, RunTally& tally,
                          Count& count) {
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
void fetchInWindow(const Grafana& grafana, std::size_t width, const SearchHits& hits,
                   const std::vector<std::uint32_t>& selected, const std::string& exportPath,
                   RunTally& tally, Count& count) {
  http::Window window(grafana.client(), width);
  UsedNames usedNames;
  // Each request points at the credentials and token that `grafana` holds;
  // it outlives the window.
  //
  // Twice the width is asked for: `width` under way while the answers that
  // came early wait for the one before them. A slow answer then does not
  // hold the other connections idle, and the bodies held stay at twice the
  // width.
  const std::size_t ahead = 2 * window.width();
  std::size_t started = 0;
  for (const std::uint32_t next : selected) {
    while (started < selected.size() && window.pending() < ahead) {
      if (tally.interrupted()) return;
      window.start(grafana.request(api::getDashboard(hits[selected[started]].uid)));
      ++started;
    }
    const DashboardInfo info = hits[next].info();
    http::Result result = window.next();
    const bool ok = api::meansSuccess(api::getDashboard(info.Uid), result);
    // An abandoned request is no failure of the dashboard: the run stops,
    // and the window abandons the others.
    if (tally.interrupted()) return;
    writeDashboardAnswer(info, {std::move(result), ok}, exportPath, usedNames, tally, count);
  }
}

}  // namespace

void exportDashboardToDisk(const conf::Config& config, const Grafana& grafana,
                           const SearchHits& hits, const std::vector<std::uint32_t>& selected,
                           RunTally& tally, Count& count) {
  const std::string exportPath = exportFolder(config);
  if (config.Concurrency > 1) {
    fetchInWindow(grafana, static_cast<std::size_t>(config.Concurrency), hits, selected, exportPath,
                  tally, count);
    return;
  }
  UsedNames usedNames;
  for (const std::uint32_t next : selected) {
    if (tally.stopped()) return;
    const DashboardInfo info = hits[next].info();
    api::Outcome outcome = grafana.send(api::getDashboard(info.Uid));
    // An abandoned request is no failure of the dashboard: the run stops.
    if (tally.interrupted()) return;
    writeDashboardAnswer(info, std::move(outcome), exportPath, usedNames, tally, count);
  }
}

}  // namespace service