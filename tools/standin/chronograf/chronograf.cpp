/*
 * Answers HTTP requests about sources and their Kapacitors from a ChronografState that the caller
 * holds in memory. HandleChronograf splits the path into prefix, id and tail, then picks a list,
 * read, create or delete step; paths outside these get a fixed web page. The create functions
 * parse the body, check it, take the next id from the state's counter, store a copy and render the
 * record they stored. A refused request leaves the state unchanged, because ids are taken and
 * records pushed after the last check.
 */
#include "chronograf.h"

#include <algorithm>

#include "formats.h"
#include "go_json.h"

namespace standin {

namespace {

constexpr std::string_view kBase = "/chronograf/v1/sources";

// Chronograf's error body: {"code":N,"message":"..."} without a line feed.
Answer Error(int code, std::string_view message) {
  json::Writer w;
  w.beginObject().key("code").integer(code).key("message").string(message).endObject();
  return JsonAnswer(code, w.take());
}

// Success bodies come from an encoder that ends them with a line feed.
Answer Encoded(int status, std::string body) {
  body.push_back('\n');
  return JsonAnswer(status, std::move(body));
}

std::string SourcePath(std::int64_t id) { return std::string(kBase) + "/" + std::to_string(id); }

// The id goes out as a string, although it is counted as an integer. Empty optional texts and a
// false insecureSkipVerify are left out, while name, url, telegraf, organization and defaultRP are
// written even when empty.
void WriteSource(json::Writer& w, const SourceRec& s) {
  const std::string self = SourcePath(s.id);
  w.beginObject().key("id").string(std::to_string(s.id)).key("name").string(s.name);
  if (!s.type.empty()) w.key("type").string(s.type);
  if (!s.username.empty()) w.key("username").string(s.username);
  w.key("url").string(s.url);
  if (!s.metaUrl.empty()) w.key("metaUrl").string(s.metaUrl);
  if (s.insecureSkipVerify) w.key("insecureSkipVerify").boolean(true);
  w.key("default")
      .boolean(s.isDefault)
      .key("telegraf")
      .string(s.telegraf)
      .key("organization")
      .string(s.organization);
  if (!s.role.empty()) w.key("role").string(s.role);
  w.key("defaultRP").string(s.defaultRP);
  if (!s.defaultDB.empty()) w.key("defaultDB").string(s.defaultDB);
  if (!s.version.empty()) w.key("version").string(s.version);
  // A shared secret wins over a username, so a source with both reports "shared". The secret
  // itself is not written into the answer; this word is its only trace.
  const char* auth = !s.sharedSecret.empty() ? "shared" : !s.username.empty() ? "basic" : "unknown";
  w.key("authentication").string(auth);
  w.key("links")
      .beginObject()
      .key("self")
      .string(self)
      .key("kapacitors")
      .string(self + "/kapacitors")
      .key("services")
      .string(self + "/services")
      .key("proxy")
      .string(self + "/proxy")
      .key("queries")
      .string(self + "/queries")
      .key("write")
      .string(self + "/write")
      .key("permissions")
      .string(self + "/permissions")
      .key("users")
      .string(self + "/users")
      .key("databases")
      .string(self + "/dbs")
      .key("annotations")
      .string(self + "/annotations")
      .key("health")
      .string(self + "/health")
      .endObject();
  w.endObject();
}

// The links nest under the owning source: Kapacitor 2 of source 1 has
// /chronograf/v1/sources/1/kapacitors/2 as self. Unlike in WriteSource, insecureSkipVerify is
// written even when false. The stored organization does not appear in the answer.
void WriteKapacitor(json::Writer& w, const KapacitorRec& k) {
  const std::string self = SourcePath(k.sourceId) + "/kapacitors/" + std::to_string(k.id);
  w.beginObject()
      .key("id")
      .string(std::to_string(k.id))
      .key("name")
      .string(k.name)
      .key("url")
      .string(k.url);
  if (!k.username.empty()) w.key("username").string(k.username);
  w.key("insecureSkipVerify").boolean(k.insecureSkipVerify).key("active").boolean(k.active);
  w.key("links")
      .beginObject()
      .key("proxy")
      .string(self + "/proxy")
      .key("self")
      .string(self)
      .key("rules")
      .string(self + "/rules")
      .key("tasks")
      .string(self + "/proxy?path=/kapacitor/v1/tasks")
      .key("ping")
      .string(self + "/proxy?path=/kapacitor/v1/ping")
      .endObject();
  w.endObject();
}

// A URL with a scheme ("http://h:8086"); the error text otherwise.
std::string CheckUrl(std::string_view url) {
  if (url.empty()) return "url required";
  if (url.front() == '/') return "Invalid URL; no URL scheme defined";
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return "invalid source URI: parse \"" + std::string(url) + "\": invalid URI for request";
  }
  for (char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok)
      return "invalid source URI: parse \"" + std::string(url) +
             "\": first path segment in URL cannot contain colon";
  }
  return {};
}

SourceRec* FindSource(ChronografState& st, std::int64_t id) {
  for (SourceRec& s : st.sources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Answer ListSources(const ChronografState& st) {
  json::Writer w;
  w.beginObject().key("sources").beginArray();
  for (const SourceRec& s : st.sources) WriteSource(w, s);
  w.endArray().endObject();
  return Encoded(200, w.take());
}

// The checks run in a fixed order that decides which error a client sees: unreadable body 400,
// unknown type 422, bad URL 422, then the simulated outage 400.
Answer PostSource(ChronografState& st, const Request& req) {
  SourceRec s;
  // The password is read and then dropped: SourceRec has no field for it, so it can't show up in
  // an answer.
  std::string password;
  std::string idText;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return Error(400, "Unparsable JSON");
  json::RecordReader r;
  r.object(
      doc.value,
      {TextField(r, "id", idText), TextField(r, "name", s.name), TextField(r, "type", s.type),
       TextField(r, "username", s.username), TextField(r, "password", password),
       TextField(r, "sharedSecret", s.sharedSecret), TextField(r, "url", s.url),
       TextField(r, "metaUrl", s.metaUrl), TextField(r, "telegraf", s.telegraf),
       TextField(r, "organization", s.organization), TextField(r, "role", s.role),
       TextField(r, "defaultRP", s.defaultRP), TextField(r, "defaultDB", s.defaultDB),
       TextField(r, "version", s.version), BoolField(r, "insecureSkipVerify", s.insecureSkipVerify),
       BoolField(r, "default", s.isDefault)},
      "source");
  // A client may send an id, but it is just tested for being a number and then replaced by the
  // sequence: "7" sent to a fresh state creates source 1, "abc" gets 400.
  std::int64_t ignored = 0;
  if (!r.ok() || (!idText.empty() && !ParseInt64(idText, ignored)))
    return Error(400, "Unparsable JSON");
  static constexpr std::string_view kTypes[] = {"influx", "influx-enterprise", "influx-relay",
                                                "influx-v2"};
  if (!s.type.empty() &&
      std::find(std::begin(kTypes), std::end(kTypes), s.type) == std::end(kTypes)) {
    return Error(422, "invalid source type " + s.type);
  }
  if (const std::string bad = CheckUrl(s.url); !bad.empty()) return Error(422, bad);
  // A real Chronograf asks InfluxDB for its type and version first; the
  // stand-in never contacts it, unless told to act as if it were down.
  if (st.influxDown) return Error(400, "Error contacting source");
  // Defaults are filled in after the checks. The version is overwritten whatever the body said,
  // since no InfluxDB was asked.
  if (s.type.empty()) s.type = "influx";
  if (s.telegraf.empty()) s.telegraf = "telegraf";
  if (s.organization.empty()) s.organization = "default";
  s.version = "Unknown";
  s.id = st.nextSourceId++;
  st.sources.push_back(s);

  json::Writer w;
  WriteSource(w, s);
  Answer a = Encoded(201, w.take());
  a.headers.emplace_back("Location", SourcePath(s.id));
  return a;
}

Answer PostKapacitor(ChronografState& st, const Request& req, std::int64_t sourceId) {
  // The source is looked up before the body is read, so an unknown source gives 404 even with
  // broken JSON.
  if (FindSource(st, sourceId) == nullptr)
    return Error(404, "ID " + std::to_string(sourceId) + " not found");
  KapacitorRec k;
  std::string password;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return Error(400, "Unparsable JSON");
  json::RecordReader r;
  r.object(
      doc.value,
      {TextField(r, "name", k.name), TextField(r, "url", k.url),
       TextField(r, "username", k.username), TextField(r, "password", password),
       TextField(r, "organization", k.organization),
       BoolField(r, "insecureSkipVerify", k.insecureSkipVerify), BoolField(r, "active", k.active)},
      "kapacitor");
  if (!r.ok()) return Error(400, "Unparsable JSON");
  // An empty string counts as missing, so CheckUrl's own "url required" can't arise here.
  if (k.name.empty() || k.url.empty()) return Error(422, "name and url required");
  if (const std::string bad = CheckUrl(k.url); !bad.empty()) return Error(422, bad);
  // Kapacitor itself is not contacted, as in the real server.
  k.id = st.nextKapacitorId++;
  // This ties the record to its source. Kapacitor ids come from one sequence for all sources: if
  // source 1 gets Kapacitor 1, the next one, under source 2, is 2.
  k.sourceId = sourceId;
  st.kapacitors.push_back(k);

  json::Writer w;
  WriteKapacitor(w, k);
  Answer a = Encoded(201, w.take());
  a.headers.emplace_back("Location", SourcePath(sourceId) + "/kapacitors/" + std::to_string(k.id));
  return a;
}

// An unknown source would give an empty list here, so the caller first checks that it exists.
Answer ListKapacitors(const ChronografState& st, std::int64_t sourceId) {
  json::Writer w;
  w.beginObject().key("kapacitors").beginArray();
  for (const KapacitorRec& k : st.kapacitors) {
    if (k.sourceId == sourceId) WriteKapacitor(w, k);
  }
  w.endArray().endObject();
  return Encoded(200, w.take());
}

// Without a base path, paths outside the API serve the web application.
Answer WebApp() {
  Answer a;
  a.contentType = "text/html; charset=utf-8";
  a.body =
      "<!DOCTYPE html><html><head><title>Chronograf</title></head><body><div id=\"react-root\"></div></body></html>";
  return a;
}

Answer MethodNotAllowed() {
  Answer a;
  a.status = 405;
  a.contentType = "text/plain; charset=utf-8";
  a.body = "Method Not Allowed\n";
  return a;
}

}  // namespace

// The id comes from the same sequence as posted sources, so it is 1 only if this runs before any
// other source is added to a new state.
void AddDefaultSource(ChronografState& st) {
  SourceRec s;
  s.id = st.nextSourceId++;
  s.name = "Influx";
  s.type = "influx";
  s.url = "http://127.0.0.1:8086";
  s.metaUrl = "http://127.0.0.1:8091";
  s.isDefault = true;
  s.telegraf = "telegraf";
  s.organization = "default";
  s.version = "Unknown";
  st.sources.push_back(s);
}

Answer HandleChronograf(ChronografState& st, const Request& req) {
  std::string_view path = req.path;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::string& m = req.method;
  const bool get = m == "GET" || m == "HEAD";
  // This compares a bare prefix, so "/chronograf/v1/sourcesX" gets through and is turned away
  // further down, where the rest has to start with a slash.
  if (path.substr(0, kBase.size()) != kBase) return WebApp();
  std::string_view rest = path.substr(kBase.size());
  if (rest.empty()) {
    if (get) return ListSources(st);
    if (m == "POST") return PostSource(st, req);
    return MethodNotAllowed();
  }
  if (rest.front() != '/') return WebApp();
  rest.remove_prefix(1);
  const std::size_t slash = rest.find('/');
  // For "/chronograf/v1/sources/5/kapacitors" the id text is "5" and the tail "/kapacitors".
  // Without a second slash find gives npos, and substr then takes the whole rest.
  const std::string idText(rest.substr(0, slash));
  const std::string_view tail =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!tail.empty() && tail != "/kapacitors") return WebApp();
  std::int64_t id = 0;
  // The id is checked before the method, so even an unsupported method on "abc" gets 422 rather
  // than 405.
  if (!ParseInt64(idText, id)) return Error(422, "Error converting ID " + idText);
  if (tail.empty()) {
    if (get) {
      SourceRec* s = FindSource(st, id);
      if (s == nullptr) return Error(404, "ID " + std::to_string(id) + " not found");
      json::Writer w;
      WriteSource(w, *s);
      return Encoded(200, w.take());
    }
    if (m == "DELETE") {
      const auto it = std::find_if(st.sources.begin(), st.sources.end(),
                                   [&](const SourceRec& s) { return s.id == id; });
      if (it == st.sources.end()) return Error(404, "ID " + std::to_string(id) + " not found");
      // The source's Kapacitors stay in the state but can't be reached: both Kapacitor routes look
      // for the source first, and its id isn't handed out again.
      st.sources.erase(it);
      Answer a;
      a.status = 204;
      return a;
    }
    return MethodNotAllowed();
  }
  if (m == "POST") return PostKapacitor(st, req, id);
  if (get) {
    if (FindSource(st, id) == nullptr) return Error(404, "ID " + std::to_string(id) + " not found");
    return ListKapacitors(st, id);
  }
  return MethodNotAllowed();
}

}  // namespace standin
