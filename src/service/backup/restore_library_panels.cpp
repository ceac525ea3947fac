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
#include "service/item_window.h"
#include "service/request.h"

namespace service {
namespace {

// The library panel's current version from the answer to its GET, which a
// change must name; the outcome is failed when the answer names none.
std::int64_t currentVersion(api::Outcome& outcome) {
  // Needs a successful outcome, since the answer is dereferenced. The views below refer to read,
  // so it has to live until the number is taken.
  const platform::Result<json::Document> read = json::Document::Read(outcome.result.answer->body);
  const std::optional<json::View> result =
      read.ok() ? json::View(read.value).find("result") : std::nullopt;
  const std::optional<json::View> v = result ? result->find("version") : std::nullopt;
  // Converting NaN or an infinite number to an integer is undefined, so such a version is treated
  // as none.
  if (!v || v->kind() != json::Kind::Number || !std::isfinite(v->number())) {
    // The failure is written into the outcome itself: answered() tests ok again and stores it, and
    // report() prints this error. The 0 returned is not a version to send.
    outcome.ok = false;
    outcome.result.error = "the answer holds no version of the library panel";
    return 0;
  }
  return static_cast<std::int64_t>(v->number());
}

// A library panel on its way (an item of an ItemWindow): POST; when it
// exists and overwrite is on, GET for its version and PATCH.
struct PanelSave {
  // planPanel() fills run, count, panel, name and file by position, so these five must stay first
  // and in this order.
  RestoreRun* run = nullptr;
  Count* count = nullptr;
  const ManifestLibraryPanel* panel = nullptr;
  std::string name, file;  // escaped, for lines
  std::string label;
  std::string readError;  // the file could not be read: nothing is sent
  json::Document content;
  std::string unresolved;
  ItemRequest request;
  bool exists = false;
  api::Outcome outcome;

  const ItemRequest& toSend() const { return request; }
  // One uid, or one name in one folder.
  bool meets(const PanelSave& other) const {
    // Two panels named CPU in different folders do not meet unless they share a uid; in the same
    // folder they do, whatever their uids.
    return panel->Uid == other.panel->Uid ||
           (panel->FolderUid == other.panel->FolderUid && panel->Name == other.panel->Name);
  }
  // Made anew on each call, because a view refers to its document and content moves along when the
  // PanelSave is moved into the window.
  json::View model() const { return json::View(content).find("model").value_or(json::View()); }
  // The method of the request just answered tells the step. True means request holds the next one
  // to send; the answer to a PATCH always ends the item, so a refused change is not tried again.
  bool answered(api::Outcome answer) {
    if (request.endpoint.method == std::string_view("POST")) {
      exists = api::libraryPanelExists(answer.result);
      if (exists && run->settings.Overwrite) {
        request = {api::getLibraryPanel(panel->Uid), {}};
        return true;
      }
    } else if (request.endpoint.method == std::string_view("GET") && answer.ok) {
      const std::int64_t version = currentVersion(answer);
      // currentVersion() may have cleared ok; the answer then falls through and becomes the failed
      // outcome.
      if (answer.ok) {
        request = {api::updateLibraryPanel(panel->Uid),
                   api::libraryPanelUpdateBody(panel->FolderUid, panel->Name, model(), panel->Kind,
                                               version)};
        return true;
      }
    }
    outcome = std::move(answer);
    return false;
  }
  void reportBefore() const {
    // An unreadable file gets its one line from report().
    if (!readError.empty() || unresolved.empty()) return;
    logging::Printf(
        "restore library panel %s references data sources the server does not have, file:%s, "
        "refs: %s",
        name, file, unresolved);
  }
  void report() {
    if (!readError.empty()) {
      run->tally.failed(*count);
      logging::Printf("restore library panel %s file %s error, err:%s", name, file, readError);
      return;
    }
    const http::Result& result = outcome.result;
    const RespInfo info = getRespInfo(result);
    // Tested before outcome.ok, because the refused POST is itself a failed outcome. With
    // overwrite on, exists is true as well, and the result of the GET or PATCH decides.
    if (exists && !run->settings.Overwrite) {
      run->tally.existing(*count);
      logging::Printf("restore library panel %s exists, left as it is, status:%s, message:%s", name,
                      info.status, info.message);
    } else if (!outcome.ok) {
      run->tally.failed(*count);
      logging::Printf("restore library panel %s failed, file:%s, err:%v, status:%s, message:%s",
                      name, file, logging::ErrorText(result.error), info.status, info.message);
    } else {
      // A panel stored with unresolved references is logged as a success but tallied as failed,
      // since it will not work in full.
      unresolved.empty() ? run->tally.succeeded(*count) : run->tally.failed(*count);
      logging::Printf("restore library panel %s success, file:%s, resp: %s", name, file,
                      info.message);
    }
  }
};

// The result keeps pointers to run, count and panel, which must outlive it.
PanelSave planPanel(RestoreRun& run, Count& count, const ManifestLibraryPanel& panel) {
  PanelSave p{&run, &count, &panel, text::EscapeControls(panel.Name),
              text::EscapeControls(panel.File)};
  p.label = "library panel " + p.name;
  platform::Result<json::Document> content = readBackedUpFile(run, panel.File);
  // Valid JSON that is no object, such as an array, is handled like a file that cannot be read, so
  // nothing is sent for it.
  if (content.ok() && !json::View(content.value).isObject()) {
    content = {{}, "the file holds no library panel object"};
  }
  if (!content.ok()) {
    p.readError = std::move(content.error);
    return p;
  }
  p.content = std::move(content.value);
  // Has to precede the request, whose body must carry the rewritten references.
  p.unresolved = checkReferences(run, p.content);
  p.request = {api::createLibraryPanel(), api::libraryPanelBody(panel.Uid, panel.FolderUid,
                                                                panel.Name, p.model(), panel.Kind)};
  return p;
}

}  // namespace

// False means the windowed restore was cut short. The one-by-one path returns true even when the
// tally has stopped, so the caller cannot learn of a stop from the result alone.
bool restoreLibraryPanels(RestoreRun& run, const Manifest& manifest, std::size_t width) {
  if (manifest.LibraryPanels.empty()) return true;
  Count& count = run.tally.open("restoring library panels", "restored", "library panels",
                                manifest.LibraryPanels.size());
  if (width <= 1) {
    for (const ManifestLibraryPanel& panel : manifest.LibraryPanels) {
      if (run.tally.stopped()) return true;
      PanelSave p = planPanel(run, count, panel);
      p.reportBefore();
      if (p.readError.empty()) {
        sendAlone(run.grafana, run.tally, p);
      } else {
        p.report();
      }
    }
    return true;
  }
  // All of them before the first dashboard, which may use any.
  ItemWindow<PanelSave> window(run.grafana, run.tally, width);
  for (const ManifestLibraryPanel& panel : manifest.LibraryPanels) {
    if (run.tally.stopped()) return false;
    PanelSave p = planPanel(run, count, panel);
    if (!p.readError.empty()) {
      // The panels under way are finished first, so this line comes after theirs, in the
      // manifest's order.
      if (!window.drain()) return false;
      p.report();
    } else if (!window.add(std::move(p))) {
      return false;
    }
  }
  // Waits for the last panels, so that a dashboard sent afterwards finds them on the server.
  return window.drain();
}

}  // namespace service
