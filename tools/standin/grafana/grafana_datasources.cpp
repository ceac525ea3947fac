// Data sources: the list, the object by uid, name or id, and the post.
#include <algorithm>

#include "platform/text.h"

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

Answer BadRequestData() { return JsonAnswer(400, MessageBody("bad request data")); }

// The 404 of a route that a release no longer serves.
Answer NotFound() { return JsonAnswer(404, MessageBody("Not found")); }

// secureJsonData: a map of texts (or nulls), kept as given; the names of
// the non-empty ones are what answers show, in secureJsonFields.
void ReadSecrets(json::RecordReader& r, const json::Value& v,
                 std::vector<std::pair<std::string, std::string>>& secrets) {
  // A null map counts as one that was not sent: it is accepted and leaves the secrets empty.
  if (v.isNull()) return;
  if (!v.isObject()) {
    // Nothing is returned to the caller; the mismatch goes to the shared reader, and
    // ReadDatasourcePost turns the reader's state into its result.
    r.wrongKind(v, "secureJsonData", "map[string]string");
    return;
  }
  for (const json::Member& m : v.members()) {
    if (m.second.kind() != json::Value::Kind::String && !m.second.isNull()) {
      // Entries read before the bad one stay in the vector. That does no harm because
      // PostDatasourceHandler drops the whole post when reading fails.
      r.wrongKind(m.second, "secureJsonData", "string");
      return;
    }
    // A null is stored as an empty text, which SecretNames then treats as not set. Names are
    // appended without looking for earlier ones, so a repeated name is settled later, in
    // SecretNames.
    secrets.emplace_back(m.first, m.second.isNull() ? "" : m.second.text());
  }
}

// The plugin's display name that list entries carry as typeName.
std::string_view TypeName(std::string_view type) {
  // The ids are matched exactly, including case.
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"prometheus", "Prometheus"},
      {"influxdb", "InfluxDB"},
      {"postgres", "PostgreSQL"},
      {"mysql", "MySQL"},
      {"loki", "Loki"},
      {"tempo", "Tempo"},
      {"elasticsearch", "Elasticsearch"},
      {"graphite", "Graphite"},
  };
  for (const auto& [id, name] : kNames) {
    if (id == type) return name;
  }
  // A type missing from the table is its own display name: "prometheus" gives "Prometheus", but
  // "jaeger" comes back as "jaeger". In that case the view points into the caller's text, which
  // must outlive it.
  return type;
}

}  // namespace

// Sorted by lower-cased name, as the server sorts its query's rows.
Answer ListDatasourcesHandler(const GrafanaState& st) {
  // The sort works on pointers, so the stored order in the state stays the order of creation.
  // GetDatasourceHandler and the others walk that order.
  std::vector<const DatasourceRec*> list;
  for (const DatasourceRec& d : st.datasources) list.push_back(&d);
  // PostDatasourceHandler compares names with their case, so "Loki" and "loki" can both exist.
  // They compare equal here, and the stable sort keeps them in stored order.
  std::stable_sort(list.begin(), list.end(), [](const DatasourceRec* a, const DatasourceRec* b) {
    return text::LowerAscii(a->name) < text::LowerAscii(b->name);
  });
  std::string body = "[";
  for (const DatasourceRec* d : list) {
    // A length above 1 means an entry already follows the opening bracket, so a comma is due. An
    // empty list comes out as "[]".
    if (body.size() > 1) body.push_back(',');
    // The entry was rendered when the source was posted. A change to a record's other fields would
    // not show here unless listItem were rendered again.
    body += d->listItem;
  }
  body.push_back(']');
  return JsonAnswer(200, std::move(body));
}

// Any value of `by` other than "uid" selects the name. Both are compared exactly, and the first
// match answers with the text rendered at the post.
Answer GetDatasourceHandler(const GrafanaState& st, std::string_view by, const std::string& value) {
  for (const DatasourceRec& d : st.datasources) {
    if ((by == "uid" ? d.uid : d.name) == value) return JsonAnswer(200, d.rendered);
  }
  return JsonAnswer(404, MessageBody("Data source not found"));
}

// The routes by numeric id, which 13.0 no longer serves.
Answer DatasourceByIdHandler(const GrafanaState& st, const std::string& id) {
  // This test comes before the id is parsed, so a release without these routes answers 404 even
  // for a malformed id.
  if (st.options.generation.numericIdRoutesRemoved()) return NotFound();
  std::int64_t n = 0;
  // An id that does not parse is a 400, while a well-formed number that matches no source falls
  // through to the 404 below.
  if (!ParseInt64(id, n)) return JsonAnswer(400, MessageBody("id is invalid"));
  for (const DatasourceRec& d : st.datasources) {
    if (d.id == n) return JsonAnswer(200, d.rendered);
  }
  return JsonAnswer(404, MessageBody("Data source not found"));
}

// Answers with just the number, as in {"id":3}, and not with the rendered object that the other
// lookups return.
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
  // A text member that was not sent stays empty. For uid, empty means that PostDatasourceHandler
  // makes one up.
  std::string name, type, url, access, basicAuthUser, user, database, uid, password,
      basicAuthPassword;
  bool basicAuth = false;
  bool isDefault = false;
  bool withCredentials = false;
  std::vector<std::pair<std::string, std::string>> secrets;
  json::Value jsonData;  // null when not sent
};

// Returns false for malformed JSON, for a top level that is not an object, and for a member of the
// wrong kind. On false, p may be partly filled and must not be used.
bool ReadDatasourcePost(std::string_view body, DatasourcePost& p) {
  const json::ParseResult doc = json::ParseOrdered(body);
  if (!doc.ok() || !doc.value.isObject()) return false;
  json::RecordReader r;
  // Each entry ties a member name to a reader that writes straight into p. Kind errors collect in
  // r, so one check after the whole object is enough.
  r.object(doc.value,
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
            {"secureJsonData", [&](const json::Value& v) { ReadSecrets(r, v, p.secrets); }},
            {"jsonData", [&](const json::Value& v) { p.jsonData = v; }}},
           "datasource");
  return r.ok();
}

std::string JsonDataText(const DatasourcePost& p) {
  // An absent jsonData and an explicit null look the same here, and both show as an empty object.
  // The result is finished JSON, which the callers splice in with written() and not string(), as
  // string() would quote it.
  if (p.jsonData.isNull()) return "{}";
  std::string text;
  AppendGo(text, p.jsonData);
  return text;
}

// The names of the stored secrets: the non-empty values, each name once
// (a repeated name keeps its later value, as a Go map does).
std::vector<std::string> SecretNames(const DatasourcePost& p) {
  std::vector<std::string> names;
  for (const auto& [name, value] : p.secrets) {
    std::string last = value;
    // The inner loop finds the last value given for this name. With a="x" then a="", both passes
    // see "" and a is left out; with a="" then a="x", both see "x" and a is pushed twice.
    for (const auto& [other, otherValue] : p.secrets) {
      if (other == name) last = otherValue;
    }
    if (!last.empty()) names.push_back(name);
  }
  // unique() drops adjacent repeats only, so the sort has to come first. It also gives the order
  // in which Go writes map keys.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The data source object as the uid and name routes show it. The plain
// password members are stored and echoed in clear up to 8.x, ignored since
// 9.0: never stored, never shown.
std::string RenderDatasource(const GrafanaState& st, const DatasourceRec& rec,
                             const DatasourcePost& p) {
  // Reads the id and uid from rec, so both must be set before the call; the other members come
  // from the post. The order of the calls below is the order of the members in the answer.
  const Generation& g = st.options.generation;
  const bool echo = g.echoesPasswords();
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(rec.id)
      .key("uid")
      .string(rec.uid)
      .key("orgId")
      .integer(st.orgId)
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
  // On releases that do not echo passwords the key is left out altogether, not sent as an empty
  // text.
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
      .key("jsonData")
      .written(JsonDataText(p))
      .key("secureJsonFields")
      .beginObject();
  // Just the names of the secrets go out, each with true; their values are not written. Without
  // secrets the member is an empty object.
  for (const std::string& field : SecretNames(p)) w.key(field).boolean(true);
  w.endObject().key("version").integer(1).key("readOnly").boolean(false).endObject();
  std::string rendered = w.take();
  // Runs on the finished text, so it covers the spliced jsonData as well as the members written
  // here.
  UseGoEscapes(rendered);
  return rendered;
}

// The list entry: no basicAuthUser, withCredentials or secureJsonFields;
// the clear password still up to 8.x.
std::string RenderListItem(const GrafanaState& st, const DatasourceRec& rec,
                           const DatasourcePost& p) {
  // Besides the members named above, version is missing here too, and basicAuthPassword is left
  // out even on releases that echo passwords. typeName is the one member that RenderDatasource
  // does not have.
  const Generation& g = st.options.generation;
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(rec.id)
      .key("uid")
      .string(rec.uid)
      .key("orgId")
      .integer(st.orgId)
      .key("name")
      .string(p.name)
      .key("type")
      .string(p.type)
      .key("typeName")
      .string(TypeName(p.type))
      .key("typeLogoUrl")
      .string("")
      .key("access")
      .string(p.access)
      .key("url")
      .string(p.url);
  if (g.echoesPasswords()) w.key("password").string(p.password);
  w.key("user")
      .string(p.user)
      .key("database")
      .string(p.database)
      .key("basicAuth")
      .boolean(p.basicAuth)
      .key("isDefault")
      .boolean(p.isDefault)
      .key("jsonData")
      .written(JsonDataText(p))
      .key("readOnly")
      .boolean(false)
      .endObject();
  std::string rendered = w.take();
  UseGoEscapes(rendered);
  return rendered;
}

}  // namespace

// Every refusal comes before the state is touched, so a refused post uses up no id and draws no
// uid. The record is then completed, rendered twice and stored.
Answer PostDatasourceHandler(GrafanaState& st, const Request& req) {
  DatasourcePost p;
  if (!ReadDatasourcePost(req.body, p)) return BadRequestData();
  const Generation& g = st.options.generation;
  // An empty uid skips this test because one is generated below. A uid of 40 characters passes the
  // length limit and one of 41 is refused.
  if (g.strictDatasourceUid() && !p.uid.empty() && (!IsShortUid(p.uid) || p.uid.size() > 40)) {
    return JsonAnswer(400, ErrutilBody(400, "Invalid datasource UID.", "datasource.uidInvalid"));
  }
  // The names of all sources are checked before any uid, so a post that clashes on both gets the
  // name message, whichever record holds the uid.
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
  // The record takes the current counter value and the next source gets one more.
  rec.id = st.nextDatasourceId++;
  rec.uid = p.uid.empty() ? NewUid(st.rng) : p.uid;
  rec.name = p.name;
  // Both renderings need the id and uid set above, and SecretNames reads p.secrets, so they must
  // run before the secrets are moved out below.
  rec.rendered = RenderDatasource(st, rec, p);
  rec.listItem = RenderListItem(st, rec, p);
  rec.secrets = std::move(p.secrets);

  json::Writer w;
  w.beginObject()
      .key("datasource")
      .written(rec.rendered)
      .key("id")
      .integer(rec.id)
      .key("message")
      .string("Datasource added")
      .key("name")
      .string(rec.name)
      .endObject();
  // The answer was written from rec first, because the move leaves its texts unspecified.
  st.datasources.push_back(std::move(rec));
  return JsonAnswer(200, w.take());
}

}  // namespace standin
