/*
 * Turns configuration records and recorded values into the JSON text of request bodies. Each
 * function fills a json::Writer of its own in an order fixed by the code and takes the text out at
 * the end, so they share no state. An optional member is tested before its key is written, since a
 * key without a value would break the JSON. Values that are already parsed are copied from their
 * document by reference instead of being rebuilt member by member.
 */
#include "service/api/bodies.h"

#include "platform/json.h"
#include "platform/json_document.h"

namespace service::api {

// The test for parentUid is whether it is set, not whether it is empty: a record with an empty
// parent still sends "parentUid":"". folderWithUidBody treats an empty parent as none.
std::string folderBody(const conf::Folder& f) {
  json::Writer w;
  w.beginObject()
      .key("uid")
      .string(f.Uid)
      .key("title")
      .string(f.Title)
      .key("dashboard_path")
      .string(f.DashboardPath)
      .key("dashboard_overwrite")
      .boolean(f.DashboardOverwrite);
  if (f.ParentUid) w.key("parentUid").string(*f.ParentUid);
  w.endObject();
  return w.take();
}

// Plain fields are written even when empty, optional ones only when set. A record with just a name
// therefore gives nine members, the others "" or false, and no user, password, jsonData, uid or
// secureJsonData.
std::string datasourceBody(const conf::Datasource& d) {
  json::Writer w;
  w.beginObject()
      .key("name")
      .string(d.Name)
      .key("type")
      .string(d.Type)
      .key("url")
      .string(d.Url)
      .key("database")
      .string(d.Database);
  if (d.User) w.key("user").string(*d.User);
  if (d.Password) w.key("password").string(*d.Password);
  w.key("access")
      .string(d.Access)
      .key("basicAuth")
      .boolean(d.BasicAuth)
      .key("basicAuthUser")
      .string(d.BasicAuthUser)
      .key("basicAuthPassword")
      .string(d.BasicAuthPassword)
      .key("isDefault")
      .boolean(d.IsDefault);
  if (d.JsonData) {
    // defaultDatabase first, as it always was, then the others in name order.
    w.key("jsonData").beginObject().key("defaultDatabase").string(d.JsonData->DefaultDatabase);
    // These values go in as the JSON they already are; string() would turn the 1 of {"x":1} into
    // quoted text.
    for (const auto& [name, writing] : d.JsonData->Others) w.key(name).written(writing);
    w.endObject();
  }
  if (d.Uid) w.key("uid").string(*d.Uid);
  if (d.SecureJsonData) w.key("secureJsonData").value(*d.SecureJsonData, d.SecureJsonData->root());
  w.endObject();
  return w.take();
}

std::string apiKeyBody(const conf::ApiKey& k) {
  json::Writer w;
  w.beginObject().key("name").string(k.Name).key("role").string(k.Role);
  if (k.ExpirySeconds) w.key("secondsToLive").integer(*k.ExpirySeconds);
  w.endObject();
  return w.take();
}

// The account itself takes no lifetime; the key's expiry goes into serviceAccountTokenBody
// instead.
std::string serviceAccountBody(const conf::ApiKey& key) {
  json::Writer w;
  w.beginObject()
      .key("name")
      .string(key.Name)
      .key("role")
      .string(key.Role)
      .key("isDisabled")
      .boolean(false)
      .endObject();
  return w.take();
}

std::string serviceAccountTokenBody(const conf::ApiKey& key) {
  json::Writer t;
  t.beginObject().key("name").string(key.Name);
  if (key.ExpirySeconds) t.key("secondsToLive").integer(*key.ExpirySeconds);
  t.endObject();
  return t.take();
}

std::string folderWithUidBody(const std::string& uid, const std::string& title,
                              const std::string& parentUid) {
  json::Writer w;
  w.beginObject().key("uid").string(uid).key("title").string(title);
  if (!parentUid.empty()) w.key("parentUid").string(parentUid);
  return w.endObject().take();
}

namespace {

// To be called right after the key is written. A view without a document has nothing to copy, and
// null then fills the place, because the key still needs a value.
void writeModel(json::Writer& w, const json::View& model) {
  if (model.document() == nullptr) {
    w.null();
  } else {
    w.value(*model.document(), model.ref());
  }
}

}  // namespace

// Walks the fixed list and looks each name up in the record, not the other way round, so the order
// does not depend on how the backup was written and a member outside the list is dropped.
std::string recordedDatasourceBody(const json::View& recorded,
                                   const std::map<std::string, std::string>& secure) {
  // readOnly stays out: Grafana sets it only for provisioned sources.
  constexpr std::string_view kMembers[] = {
      "uid",  "name",      "type",          "url",       "access",   "database",
      "user", "basicAuth", "basicAuthUser", "isDefault", "jsonData", "withCredentials"};
  json::Writer w;
  w.beginObject();
  for (const std::string_view name : kMembers) {
    // A ref means something only within its own document, so it is passed together with the
    // document of the record it was found in.
    if (const std::optional<json::View> value = recorded.find(name))
      w.key(name).value(*recorded.document(), value->ref());
  }
  if (!secure.empty()) {
    w.key("secureJsonData").beginObject();
    // The map iterates in name order, so the same secrets give the same bytes each time.
    for (const auto& [member, secret] : secure) w.key(member).string(secret);
    w.endObject();
  }
  w.endObject();
  return w.take();
}

std::string libraryPanelBody(const std::string& uid, const std::string& folderUid,
                             const std::string& name, const json::View& model, std::int64_t kind) {
  json::Writer w;
  w.beginObject().key("uid").string(uid).key("folderUid").string(folderUid);
  w.key("name").string(name).key("model");
  writeModel(w, model);
  w.key("kind").integer(kind).endObject();
  return w.take();
}

std::string libraryPanelUpdateBody(const std::string& folderUid, const std::string& name,
                                   const json::View& model, std::int64_t kind,
                                   std::int64_t version) {
  json::Writer w;
  w.beginObject().key("name").string(name).key("kind").integer(kind);
  w.key("version").integer(version).key("model");
  writeModel(w, model);
  w.key("folderUid").string(folderUid).endObject();
  return w.take();
}

}  // namespace service::api
