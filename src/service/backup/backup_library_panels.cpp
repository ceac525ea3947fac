// The library panels of a backup: one file each, in the folder tree beside
// the dashboards of its folder, read page by page.
#include <string>

#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/backup/backup_run.h"
#include "service/export/file_names.h"
#include "service/request.h"

namespace service {
namespace {

// Grafana pages never end on their own for a broken total: a page without
// elements ends the listing, and so does this many pages.
constexpr int kMaxPages = 100000;

// The file of a library panel: its uid, name, kind, folder and model, members
// in byte order.
std::string libraryPanelFile(const json::View& element, const ManifestLibraryPanel& panel) {
  // The keys are written in the order of these calls, so the calls themselves keep the byte order:
  // folderUid, kind, model, name, uid. A new member has to go in at its sorted place.
  json::Writer w;
  w.beginObject().key("folderUid").string(panel.FolderUid).key("kind").integer(panel.Kind);
  w.key("model");
  if (const std::optional<json::View> model = element.find("model")) {
    // The model is taken from the document the element belongs to, so that document must still be
    // alive here.
    w.value(*element.document(), model->ref());
  } else {
    w.null();
  }
  w.key("name").string(panel.Name).key("uid").string(panel.Uid).endObject();
  return w.take();
}

// Stages one panel's file and lists the panel in the manifest only once that worked. A failed
// write is logged and counted, and the caller goes on with the next panel.
void backUpLibraryPanel(BackupRun& run, const BackupFolders& folders, Count& count,
                        const json::View& element) {
  ManifestLibraryPanel panel;
  panel.Uid = json::MemberText(element, "uid");
  panel.Name = json::MemberText(element, "name");
  // A missing or non-numeric kind leaves the field at its default; the cast cuts off a fraction.
  if (const std::optional<json::View> kind = element.find("kind");
      kind && kind->kind() == json::Kind::Number) {
    panel.Kind = static_cast<std::int64_t>(kind->number());
  }
  panel.FolderUid = json::MemberText(element, "folderUid");
  // Escaped for messages only: the file name and the manifest use the name as it came.
  const std::string name = text::EscapeControls(panel.Name);
  std::string content = libraryPanelFile(element, panel);
  if (run.indent) content = indented(std::move(content), "library panel " + name);

  // An empty folderUid gives General, so name CPU and uid abc give
  // General/CPU__abc.library-panel.json, provided safeFileName leaves both unchanged. The uid in
  // the suffix keeps panels of the same name apart.
  const std::string dir = folderPath(folders, panel.FolderUid);
  const std::string file =
      dir + "/" +
      safeFileName(panel.Name, "__" + safeFileName(panel.Uid, "") + ".library-panel.json");
  if (const platform::Status staged = stageFile(run, dir, file, content); !staged.ok()) {
    logging::Printf("write library panel content to file fail, err:%s", staged.error);
    ++run.failures;
    run.tally.failed(count);
    return;
  }
  panel.File = file;
  // The panel is moved away here, so the success line below relies on the separate strings name
  // and file.
  run.manifest.LibraryPanels.push_back(std::move(panel));
  run.tally.succeeded(count, content.size());
  logging::Printf("backup library panel %s content to %s success", name,
                  run.exportPath + "/" + file);
}

}  // namespace

void backUpLibraryPanels(BackupRun& run, const BackupFolders& folders) {
  // Stays null until a page brings elements: an empty listing opens no count of its own, and a
  // failure before that is booked on run.count.
  Count* count = nullptr;
  std::size_t read = 0;
  for (int page = 1; page <= kMaxPages && !run.tally.stopped(); ++page) {
    const api::Outcome outcome = run.grafana.send(api::listLibraryPanels(page));
    const http::Result& result = outcome.result;
    // Grafana before 8 has no library panels, and no route for them.
    if (page == 1 && succeeded(result, 404)) return;
    platform::Result<json::Document> answer;
    if (outcome.ok) answer = json::Document::Read(result.answer->body);
    const std::optional<json::View> listed =
        answer.ok() ? json::View(answer.value).find("result") : std::nullopt;
    const std::optional<json::View> elements = listed ? listed->find("elements") : std::nullopt;
    if (!outcome.ok || !elements || elements->kind() != json::Kind::Array) {
      const RespInfo info = getRespInfo(result);
      // The order of the cases matters: the body is read only after a successful request, so the
      // state of answer tells something only once the first two are ruled out.
      const std::string why = result.error   ? *result.error
                              : !outcome.ok  ? std::string("<nil>")
                              : !answer.ok() ? answer.error
                                             : std::string("the answer holds no list of elements");
      logging::Printf("get library panels fail, err:%v, status:%s, message:%s", why, info.status,
                      info.message);
      ++run.failures;
      run.tally.failedStep(count ? *count : run.count);
      return;
    }
    const std::size_t onPage = elements->items().size();
    if (onPage == 0) return;
    if (count == nullptr) count = &run.tally.open("backing up", "backed up", "library panels", 0);
    count->total += onPage;
    for (const json::View& element : elements->items()) {
      if (element.isObject()) backUpLibraryPanel(run, folders, *count, element);
    }
    read += onPage;
    // With a totalCount of 250 and pages of 100, read goes 100, 200, 250, and the third page ends
    // the loop without a request for an empty fourth. Without a numeric total, the listing runs on
    // to an empty page.
    const std::optional<json::View> total = listed->find("totalCount");
    if (total && total->kind() == json::Kind::Number &&
        static_cast<double>(read) >= total->number())
      return;
  }
}

}  // namespace service
