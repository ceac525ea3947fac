#include "service/api/bodies.h"

#include "platform/json.h"

namespace service::api {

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

}  // namespace service::api
