// API keys and data sources.
#include <algorithm>

#include "grafana.h"
#include "json_out.h"
#include "text_util.h"

namespace standin {

namespace {

// Answers the list and create requests for API keys and data sources, both kept as vectors in the
// shared GrafanaState. Each create handler parses the body, refuses wrong kinds and clashing
// names, and only then takes an id from the state's counter and appends a record, so a refused
// request leaves the state as it was. Data sources are rendered to JSON once, on creation, and
// listing joins the stored texts. Keys are rendered from their fields at each listing.
Answer BadRequestData() { return JsonAnswer(400, json::MessageBody("bad request data")); }

// A legacy API key: base64 of {"k":<32 random characters>,"n":<name>,"id":<org id>}.
std::string MakeKey(GrafanaState& st, std::string_view name) {
  json::Writer w;
  w.Open().Key("k").Str(RandomAlnum(st.rng, 32)).Key("n").Str(name).Key("id").Int(1).Close();
  return Base64Encode(w.text());
}

}  // namespace

// The key text itself is left out of the list; a client sees it only in PostKeyHandler's answer.
Answer ListKeysHandler(const GrafanaState& st) {
  json::Writer w;
  w.OpenArray();
  for (const ApiKeyRec& k : st.keys) {
    w.Open().Key("id").Int(k.id).Key("name").Str(k.name).Key("role").Str(k.role).Key("expiration").Null().Close();
  }
  w.CloseArray();
  return JsonAnswer(200, w.Take());
}

Answer PostKeyHandler(GrafanaState& st, const Request& req) {
  json::Tree tree;
  std::string error;
  std::string name;
  std::string role;
  std::int64_t secondsToLive = 0;
  // Parse has to come first, since the later checks read the tree it fills. Only Got::Wrong is
  // refused here; a role that is still empty is caught by the role check below, with its own
  // message.
  if (!json::Parse(req.body, tree, error) || !json::IsObject(tree, 0) ||
      json::GetString(tree, 0, "name", name) == json::Got::Wrong ||
      json::GetString(tree, 0, "role", role) == json::Got::Wrong ||
      json::GetInt(tree, 0, "secondsToLive", secondsToLive) == json::Got::Wrong) {
    return BadRequestData();
  }
  if (role != "Viewer" && role != "Editor" && role != "Admin" && role != "None") {
    return JsonAnswer(400, json::MessageBody("Invalid role specified"));
  }
  if (secondsToLive < 0) return JsonAnswer(400, json::MessageBody("negative value for SecondsToLive"));
  // Names are compared exactly, and before nextKeyId moves, so a 409 uses up no id.
  for (const ApiKeyRec& k : st.keys) {
    if (k.name == name) return JsonAnswer(409, json::MessageBody("API key, organization ID and name must be unique"));
  }
  ApiKeyRec rec;
  rec.id = st.nextKeyId++;
  rec.name = name;
  rec.role = role;
  rec.key = MakeKey(st, name);
  json::Writer w;
  // Written before the push_back, which moves rec away.
  w.Open().Key("id").Int(rec.id).Key("name").Str(rec.name).Key("key").Str(rec.key).Close();
  st.keys.push_back(std::move(rec));
  return JsonAnswer(200, w.Take());
}

Answer ListDatasourcesHandler(const GrafanaState& st) {
  // A size above 1 means a record already follows the bracket: none gives [], two give [A,B].
  std::string body = "[";
  for (const DatasourceRec& d : st.datasources) {
    if (body.size() > 1) body.push_back(',');
    body += d.rendered;
  }
  body.push_back(']');
  return JsonAnswer(200, std::move(body));
}

Answer PostDatasourceHandler(GrafanaState& st, const Request& req) {
  json::Tree tree;
  std::string error;
  if (!json::Parse(req.body, tree, error) || !json::IsObject(tree, 0)) return BadRequestData();
  std::string name, type, url, access, basicAuthUser, user, database, uid, password, basicAuthPassword;
  bool basicAuth = false;
  bool isDefault = false;
  bool withCredentials = false;
  // Pairs each member name with the local it fills, so one loop checks them all. The password
  // members are still checked for kind, though their values are dropped later.
  const std::pair<const char*, std::string*> texts[] = {
      {"name", &name}, {"type", &type}, {"url", &url}, {"access", &access}, {"basicAuthUser", &basicAuthUser},
      {"user", &user}, {"database", &database}, {"uid", &uid}, {"password", &password},
      {"basicAuthPassword", &basicAuthPassword}};
  for (const auto& [key, target] : texts) {
    if (json::GetString(tree, 0, key, *target) == json::Got::Wrong) return BadRequestData();
  }
  const std::pair<const char*, bool*> flags[] = {
      {"basicAuth", &basicAuth}, {"isDefault", &isDefault}, {"withCredentials", &withCredentials}};
  for (const auto& [key, target] : flags) {
    if (json::GetBool(tree, 0, key, *target) == json::Got::Wrong) return BadRequestData();
  }
  // secureJsonData is a map of texts; only its names show in answers.
  std::vector<std::string> secureFields;
  const std::uint32_t secure = json::FindMemberFold(tree, 0, "secureJsonData");
  // An explicit null counts as an absent map, while a number or list is refused.
  if (secure != json::kNone && tree.nodes[secure].kind != json::Kind::Null) {
    if (tree.nodes[secure].kind != json::Kind::Object) return BadRequestData();
    for (std::uint32_t c : json::Children(tree, secure)) {
      if (tree.nodes[c].kind != json::Kind::String && tree.nodes[c].kind != json::Kind::Null) return BadRequestData();
      secureFields.emplace_back(tree.nodes[c].key);
    }
  }
  // std::unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a,
  // b.
  std::sort(secureFields.begin(), secureFields.end());
  secureFields.erase(std::unique(secureFields.begin(), secureFields.end()), secureFields.end());

  for (const DatasourceRec& d : st.datasources) {
    // A uid is compared only if the client sent one; otherwise a new one is drawn below.
    if (d.name == name || (!uid.empty() && d.uid == uid)) {
      return JsonAnswer(409, json::MessageBody("data source with the same name already exists"));
    }
  }
  DatasourceRec rec;
  rec.id = st.nextDatasourceId++;
  rec.uid = uid.empty() ? NewUid(st.rng) : uid;
  rec.name = name;

  // The plain password members are ignored since 9.0: never stored, never shown.
  json::Writer w;
  w.Open()
      .Key("id").Int(rec.id)
      .Key("uid").Str(rec.uid)
      .Key("orgId").Int(1)
      .Key("name").Str(name)
      .Key("type").Str(type)
      .Key("typeLogoUrl").Str("")
      .Key("access").Str(access)
      .Key("url").Str(url)
      .Key("user").Str(user)
      .Key("database").Str(database)
      .Key("basicAuth").Bool(basicAuth)
      .Key("basicAuthUser").Str(basicAuthUser)
      .Key("withCredentials").Bool(withCredentials)
      .Key("isDefault").Bool(isDefault)
      .Key("jsonData");
  const std::uint32_t jsonData = json::FindMemberFold(tree, 0, "jsonData");
  // An absent or null jsonData is shown as an empty object, so answers carry the member either
  // way.
  if (jsonData == json::kNone || tree.nodes[jsonData].kind == json::Kind::Null) {
    w.Raw("{}");
  } else {
    std::string raw;
    json::AppendSorted(raw, tree, jsonData);
    w.Raw(raw);
  }
  w.Key("secureJsonFields").Open();
  // Each name maps to true, which tells that a secret was given without showing it.
  for (const std::string& field : secureFields) w.Key(field).Bool(true);
  w.Close().Key("version").Int(1).Key("readOnly").Bool(false).Close();
  rec.rendered = w.Take();

  // Wraps the same rendered text that listing returns, and must be built before rec is moved into
  // the state.
  json::Writer answer;
  answer.Open()
      .Key("datasource").Raw(rec.rendered)
      .Key("id").Int(rec.id)
      .Key("message").Str("Datasource added")
      .Key("name").Str(rec.name)
      .Close();
  st.datasources.push_back(std::move(rec));
  return JsonAnswer(200, answer.Take());
}

}  // namespace standin
