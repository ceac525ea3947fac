// The library panels of a restore, created with their uids before the
// dashboards that use them; one that exists is changed only with overwrite.
#include <cmath>
#include <string>

#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/bodies.h"
#include "service/api/endpoints.h"
#include "service/backup/restore_run.h"
#include "service/request.h"

namespace service {
namespace {

// The library panel's current version, which a change must name; the
// outcome of the GET is handed back when it failed or said none.
api::Outcome currentVersion(const RestoreRun& run, const std::string& uid, std::int64_t& version) {
  api::Outcome outcome = run.grafana.send(api::getLibraryPanel(uid));
  if (!outcome.ok) return outcome;
  const platform::Result<json::Document> read = json::Document::Read(outcome.result.answer->body);
  const std::optional<json::View> result =
      read.ok() ? json::View(read.value).find("result") : std::nullopt;
  const std::optional<json::View> v = result ? result->find("version") : std::nullopt;
  if (!v || v->kind() != json::Kind::Number || !std::isfinite(v->number())) {
    outcome.ok = false;
    outcome.result.error = "the answer holds no version of the library panel";
    return outcome;
  }
  version = static_cast<std::int64_t>(v->number());
  return outcome;
}

void restoreLibraryPanel(RestoreRun& run, Count& count, const ManifestLibraryPanel& panel) {
  const std::string name = text::EscapeControls(panel.Name);
  const std::string file = text::EscapeControls(panel.File);
  platform::Result<json::Document> content = readBackedUpFile(run, panel.File);
  if (content.ok() && !json::View(content.value).isObject()) {
    content = {{}, "the file holds no library panel object"};
  }
  if (!content.ok()) {
    run.tally.failed(count);
    logging::Printf("restore library panel %s file %s error, err:%s", name, file, content.error);
    return;
  }
  const std::string unresolved = checkReferences(run, content.value);
  if (!unresolved.empty()) {
    logging::Printf(
        "restore library panel %s references data sources the server does not have, file:%s, "
        "refs: %s",
        name, file, unresolved);
  }
  const json::View model = json::View(content.value).find("model").value_or(json::View());
  run.tally.sending("library panel " + name);
  api::Outcome outcome = run.grafana.send(
      api::createLibraryPanel(),
      api::libraryPanelBody(panel.Uid, panel.FolderUid, panel.Name, model, panel.Kind));
  const bool exists = api::libraryPanelExists(outcome.result);
  if (exists && run.settings.Overwrite) {
    std::int64_t version = 0;
    outcome = currentVersion(run, panel.Uid, version);
    if (outcome.ok) {
      outcome = run.grafana.send(
          api::updateLibraryPanel(panel.Uid),
          api::libraryPanelUpdateBody(panel.FolderUid, panel.Name, model, panel.Kind, version));
    }
  }
  if (run.tally.interrupted()) return;
  const http::Result& result = outcome.result;
  const RespInfo info = getRespInfo(result);
  if (exists && !run.settings.Overwrite) {
    run.tally.existing(count);
    logging::Printf("restore library panel %s exists, left as it is, status:%s, message:%s", name,
                    info.status, info.message);
  } else if (!outcome.ok) {
    run.tally.failed(count);
    logging::Printf("restore library panel %s failed, file:%s, err:%v, status:%s, message:%s", name,
                    file, logging::ErrorText(result.error), info.status, info.message);
  } else {
    unresolved.empty() ? run.tally.succeeded(count) : run.tally.failed(count);
    logging::Printf("restore library panel %s success, file:%s, resp: %s", name, file,
                    info.message);
  }
}

}  // namespace

void restoreLibraryPanels(RestoreRun& run, const Manifest& manifest) {
  if (manifest.LibraryPanels.empty()) return;
  Count& count = run.tally.open("restoring library panels", "restored", "library panels",
                                manifest.LibraryPanels.size());
  for (const ManifestLibraryPanel& panel : manifest.LibraryPanels) {
    if (run.tally.stopped()) return;
    restoreLibraryPanel(run, count, panel);
  }
}

}  // namespace service
