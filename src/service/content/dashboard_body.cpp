#include "service/content/dashboard_body.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "platform/json.h"

namespace service {
namespace {

// The members of a dashboard file that the plain import sends, in byte
// order, the order in which the body carries them. Everything else is
// dropped, in particular id, uid and version, so the server places the
// dashboard as a new one in the target folder.
constexpr std::array<std::string_view, 8> kDashboardMembersByName = {
    "panels", "refresh", "schemaVersion", "tags", "templating", "time", "timezone", "title"};
static_assert(std::is_sorted(kDashboardMembersByName.begin(), kDashboardMembersByName.end()));

// A body is about as long as the dashboard, plus the members around it: its
// room is taken at once, so that a large body is not copied as it grows.
constexpr std::size_t kBodyRoom = 256;

// The members of the object `dashboard` less id and version, in byte order.
// With `uid`, the uid member is that text, in its place in the order
// (whether the object had one or not). The writer stands inside an object.
void writeWithoutServerMembers(json::Writer& w, const json::Document& document,
                               json::DocumentRef dashboard, const std::string* uid) {
  bool uidWritten = uid == nullptr;
  for (const json::Document::Member member : document.members(dashboard)) {
    if (member.name == "id" || member.name == "version") continue;
    if (!uidWritten && member.name >= "uid") {
      w.key("uid").string(*uid);
      uidWritten = true;
      if (member.name == "uid") continue;
    }
    w.key(member.name).value(document, member.value);
  }
  if (!uidWritten) w.key("uid").string(*uid);
}

// Opens a save body and its "dashboard" object, room taken for `document`.
json::Writer openSaveBody(const json::Document& document, std::size_t more) {
  json::Writer body;
  body.reserve(document.textSize() + kBodyRoom + more);
  body.beginObject().key("dashboard").beginObject();
  return body;
}

// Ends the "dashboard" object that `body` holds open and adds the members
// that follow it, in byte order: folderUid, message, overwrite.
std::string closeSaveBody(json::Writer& body, const std::string& folderUid,
                          std::string_view message, bool overwrite) {
  body.endObject();
  body.key("folderUid").string(folderUid);
  body.key("message").string(message);
  body.key("overwrite").boolean(overwrite);
  body.endObject();
  return body.take();
}

}  // namespace

std::string backupDashboardFile(const json::Document& answer, json::DocumentRef dashboard) {
  json::Writer w;
  w.reserve(answer.textSize());
  w.beginObject();
  writeWithoutServerMembers(w, answer, dashboard, nullptr);
  w.endObject();
  return w.take();
}

std::string backupDashboardFile(const json::Document& document, json::DocumentRef dashboard,
                                const std::string& uid) {
  // No room taken from the document's size: it may be a whole list page.
  json::Writer w;
  w.beginObject();
  writeWithoutServerMembers(w, document, dashboard, &uid);
  w.endObject();
  return w.take();
}

// Writing a document that the reader produced cannot fail, so unlike the
// other steps of the import this one has no failure line. The body is
// written straight from the file's document, members in byte order as the
// writing rules want them, instead of through a copy of the eight values: a
// copy would double the memory and the time that a large dashboard takes.
std::string generateDashboardParams(const json::Document& content, const std::string& folderUid,
                                    bool overwrite) {
  json::Writer body = openSaveBody(content, 0);
  for (std::string_view name : kDashboardMembersByName) {
    const std::optional<json::DocumentRef> value = content.find(content.root(), name);
    body.key(name);
    if (value) {
      body.value(content, *value);
    } else {
      body.null();
    }
  }
  return closeSaveBody(body, folderUid, "import dashboard", overwrite);
}

std::vector<std::string> membersLeftOut(const json::Document& content) {
  std::vector<std::string> out;
  for (const json::Document::Member member : content.members(content.root())) {
    if (member.name == "id" || member.name == "version" ||
        std::binary_search(kDashboardMembersByName.begin(), kDashboardMembersByName.end(),
                           member.name)) {
      continue;
    }
    out.emplace_back(member.name);
  }
  return out;
}

// The uid stays, so that a second import replaces the same dashboard.
std::string generateWholeDashboardParams(const json::Document& content,
                                         const std::string& folderUid, bool overwrite) {
  json::Writer body = openSaveBody(content, 0);
  writeWithoutServerMembers(body, content, content.root(), nullptr);
  return closeSaveBody(body, folderUid, "import dashboard", overwrite);
}

std::string restoreDashboardParams(const json::Document& dashboard, const std::string& uid,
                                   const std::string& folderUid, bool overwrite) {
  json::Writer body = openSaveBody(dashboard, uid.size() + folderUid.size());
  writeWithoutServerMembers(body, dashboard, dashboard.root(), &uid);
  return closeSaveBody(body, folderUid, "restore from backup", overwrite);
}

}  // namespace service
