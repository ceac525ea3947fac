// API keys and data sources.
#include <algorithm>

#include "platform/text.h"

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

Answer BadRequestData() { return JsonAnswer(400, MessageBody("bad request data")); }

// A legacy API key: base64 of {"k":<32 random characters>,"n":<name>,"id":<org id>}.
std::string MakeKey(GrafanaState& st, std::string_view name) {
  json::Writer w;
  w.beginObject()
      .key("k")
      .string(RandomAlnum(st.rng, 32))
      .key("n")
      .string(name)
      .key("id")
      .integer(1)
      .endObject();
  return text::Base64(w.str());
}

// secureJsonData: a map of texts (or nulls); the names of the non-empty
// ones are stored secrets, shown only in secureJsonFields.
void ReadSecureFields(json::RecordReader& r, const json::Value& v,
                      std::vector<std::string>& names) {
  if (v.isNull()) return;
  if (!v.isObject()) {
    r.wrongKind(v, "secureJsonData", "map[string]string");
    return;
  }
  for (const json::Member& m : v.members()) {
    if (m.second.kind() != json::Value::Kind::String && !m.second.isNull()) {
      r.wrongKind(m.second, "secureJsonData", "string");
      return;
    }
    if (!m.second.isNull() && !m.second.text().empty()) names.push_back(m.first);
  }
}

// The 404 of a route that a release no longer serves.
Answer NotFound() { return JsonAnswer(404, MessageBody("Not found")); }

}  // namespace

Answer ListKeysHandler(const GrafanaState& st) {
  if (st.options.generation.keysRouteRemoved()) return NotFound();
  json::Writer w;
  w.beginArray();
  for (const ApiKeyRec& k : st.keys) {
    w.beginObject()
        .key("id")
        .integer(k.id)
        .key("name")
        .string(k.name)
        .key("role")
        .string(k.role)
        .key("expiration")
        .null()
        .endObject();
  }
  w.endArray();
  return JsonAnswer(200, w.take());
}

Answer PostKeyHandler(GrafanaState& st, const Request& req) {
  if (st.options.generation.keysRouteRemoved()) return NotFound();
  if (st.options.generation.keysGone()) {
    return JsonAnswer(
        410,
        MessageBody("this endpoint has been removed, please use POST /api/serviceaccounts and POST "
                    "/api/serviceaccounts/{id}/tokens instead"));
  }
  std::string name;
  std::string role;
  std::int64_t secondsToLive = 0;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return BadRequestData();
  json::RecordReader r;
  r.object(doc.value,
           {TextField(r, "name", name), TextField(r, "role", role),
            IntField(r, "secondsToLive", secondsToLive)},
           "key");
  if (!r.ok()) return BadRequestData();
  if (role != "Viewer" && role != "Editor" && role != "Admin" && role != "None") {
    return JsonAnswer(400, MessageBody("Invalid role specified"));
  }
  if (secondsToLive < 0) return JsonAnswer(400, MessageBody("negative value for SecondsToLive"));
  for (const ApiKeyRec& k : st.keys) {
    if (k.name == name)
      return JsonAnswer(409, MessageBody("API key, organization ID and name must be unique"));
  }
  ApiKeyRec rec;
  rec.id = st.nextKeyId++;
  rec.name = name;
  rec.role = role;
  rec.key = MakeKey(st, name);
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(rec.id)
      .key("name")
      .string(rec.name)
      .key("key")
      .string(rec.key)
      .endObject();
  st.keys.push_back(std::move(rec));
  return JsonAnswer(200, w.take());
}

Answer ListDatasourcesHandler(const GrafanaState& st) {
  std::string body = "[";
  for (const DatasourceRec& d : st.datasources) {
    if (body.size() > 1) body.push_back(',');
    body += d.rendered;
  }
  body.push_back(']');
  return JsonAnswer(200, std::move(body));
}

Answer GetDatasourceHandler(const GrafanaState& st, std::string_view by, const std::string& value) {
  for (const DatasourceRec& d : st.datasources) {
    if ((by == "uid" ? d.uid : d.name) == value) return JsonAnswer(200, d.rendered);
  }
  return JsonAnswer(404, MessageBody("Data source not found"));
}

// The routes by numeric id, which 13.0 no longer serves.
Answer DatasourceByIdHandler(const GrafanaState& st, const std::string& id) {
  if (st.options.generation.numericIdRoutesRemoved()) return NotFound();
  std::int64_t n = 0;
  if (!ParseInt64(id, n)) return JsonAnswer(400, MessageBody("id is invalid"));
  for (const DatasourceRec& d : st.datasources) {
    if (d.id == n) return JsonAnswer(200, d.rendered);
  }
  return JsonAnswer(404, MessageBody("Data source not found"));
}

Answer DatasourceIdByNameHandler(const GrafanaState& st, const std::string& name) {
  if (st.options.generation.numericIdRoutesRemoved()) return NotFound();
  for (const DatasourceRec& d : st.datasources) {
    if (d.name != name) continue;
    json::Writer w;
    w.beginObject().key("id").integer(d.id).endObject();
    return JsonAnswer(200, w.take());
  }
  return JsonAnswer(404, MessageBody("Data source not found"));
}

namespace {

// A data-source post as the server reads it.
struct DatasourcePost {
  std::string name, type, url, access, basicAuthUser, user, database, uid, password,
      basicAuthPassword;
  bool basicAuth = false;
  bool isDefault = false;
  bool withCredentials = false;
  std::vector<std::string> secureFields;  // secureJsonData is a map of texts; only its names show
  json::Value jsonData;                   // null when not sent
};

bool ReadDatasourcePost(std::string_view body, DatasourcePost& p) {
  const json::ParseResult doc = json::ParseOrdered(body);
  if (!doc.ok() || !doc.value.isObject()) return false;
  json::RecordReader r;
  r.object(
      doc.value,
      {TextField(r, "name", p.name),
       TextField(r, "type", p.type),
       TextField(r, "url", p.url),
       TextField(r, "access", p.access),
       TextField(r, "basicAuthUser", p.basicAuthUser),
       TextField(r, "user", p.user),
       TextField(r, "database", p.database),
       TextField(r, "uid", p.uid),
       TextField(r, "password", p.password),
       TextField(r, "basicAuthPassword", p.basicAuthPassword),
       BoolField(r, "basicAuth", p.basicAuth),
       BoolField(r, "isDefault", p.isDefault),
       BoolField(r, "withCredentials", p.withCredentials),
       {"secureJsonData", [&](const json::Value& v) { ReadSecureFields(r, v, p.secureFields); }},
       {"jsonData", [&](const json::Value& v) { p.jsonData = v; }}},
      "datasource");
  std::sort(p.secureFields.begin(), p.secureFields.end());
  p.secureFields.erase(std::unique(p.secureFields.begin(), p.secureFields.end()),
                       p.secureFields.end());
  return r.ok();
}

// The data source object as answers show it. The plain password members are
// stored and echoed in clear up to 8.x, ignored since 9.0: never stored,
// never shown.
std::string RenderDatasource(const Generation& g, const DatasourceRec& rec,
                             const DatasourcePost& p) {
  const bool echo = g.echoesPasswords();
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(rec.id)
      .key("uid")
      .string(rec.uid)
      .key("orgId")
      .integer(1)
      .key("name")
      .string(p.name)
      .key("type")
      .string(p.type)
      .key("typeLogoUrl")
      .string("")
      .key("access")
      .string(p.access)
      .key("url")
      .string(p.url);
  if (echo) w.key("password").string(p.password);
  w.key("user")
      .string(p.user)
      .key("database")
      .string(p.database)
      .key("basicAuth")
      .boolean(p.basicAuth)
      .key("basicAuthUser")
      .string(p.basicAuthUser);
  if (echo) w.key("basicAuthPassword").string(p.basicAuthPassword);
  w.key("withCredentials")
      .boolean(p.withCredentials)
      .key("isDefault")
      .boolean(p.isDefault)
      .endObject();
  // The jsonData document goes in as the server stores it; the writer has no
  // way to embed a written value, so the object is closed and reopened.
  std::string rendered = w.take();
  rendered.back() = ',';
  rendered += "\"jsonData\":";
  if (p.jsonData.isNull()) {
    rendered += "{}";
  } else {
    AppendGo(rendered, p.jsonData);
  }
  json::Writer tail;
  tail.beginObject().key("secureJsonFields").beginObject();
  for (const std::string& field : p.secureFields) tail.key(field).boolean(true);
  tail.endObject().key("version").integer(1).key("readOnly").boolean(false).endObject();
  rendered += ',';
  rendered.append(tail.str(), 1);
  UseGoEscapes(rendered);
  return rendered;
}

}  // namespace

Answer PostDatasourceHandler(GrafanaState& st, const Request& req) {
  DatasourcePost p;
  if (!ReadDatasourcePost(req.body, p)) return BadRequestData();
  const Generation& g = st.options.generation;
  if (g.strictDatasourceUid() && !p.uid.empty() && (!IsShortUid(p.uid) || p.uid.size() > 40)) {
    return JsonAnswer(400, ErrutilBody(400, "Invalid datasource UID.", "datasource.uidInvalid"));
  }
  for (const DatasourceRec& d : st.datasources) {
    if (d.name == p.name)
      return JsonAnswer(409, MessageBody("data source with the same name already exists"));
  }
  for (const DatasourceRec& d : st.datasources) {
    if (!p.uid.empty() && d.uid == p.uid) {
      return JsonAnswer(409, MessageBody("data source with the same uid already exists"));
    }
  }
  DatasourceRec rec;
  rec.id = st.nextDatasourceId++;
  rec.uid = p.uid.empty() ? NewUid(st.rng) : p.uid;
  rec.name = p.name;
  rec.rendered = RenderDatasource(g, rec, p);

  json::Writer rest;
  rest.beginObject()
      .key("id")
      .integer(rec.id)
      .key("message")
      .string("Datasource added")
      .key("name")
      .string(rec.name)
      .endObject();
  std::string answer = "{\"datasource\":" + rec.rendered + ",";
  answer.append(rest.str(), 1);
  st.datasources.push_back(std::move(rec));
  return JsonAnswer(200, std::move(answer));
}

}  // namespace standin
