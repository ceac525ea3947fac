#include "service/export/export.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/api/read_in_order.h"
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

}  // namespace

void exportDashboardToDisk(const conf::Config& config, const Grafana& grafana,
                           const SearchHits& hits, const std::vector<std::uint32_t>& selected,
                           RunTally& tally, Count& count) {
  const std::string exportPath = exportFolder(config);
  if (tally.stopped()) return;
  UsedNames usedNames;
  // With `concurrency`, several fetches are under way while each answer is
  // still taken in listing order, so the lines and names are those of one
  // fetch at a time.
  readInOrder(
      grafana, static_cast<std::size_t>(std::max<std::int64_t>(config.Concurrency, 1)),
      selected.size(), [&](std::size_t i) { return api::getDashboard(hits[selected[i]].uid); },
      [&](std::size_t i, api::Outcome outcome) {
        // An abandoned request is no failure of the dashboard: the run stops.
        if (tally.interrupted()) return false;
        writeDashboardAnswer(hits[selected[i]].info(), std::move(outcome), exportPath, usedNames,
                             tally, count);
        return !tally.stopped();
      });
}

}  // namespace service