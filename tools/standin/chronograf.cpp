/*
 * Plays the sources and Kapacitor part of the Chronograf API out of records held in memory.
 * HandleChronograf splits the path into a source id and a tail, then chooses by method whether to
 * list, show, create or delete. The two create functions read the JSON body into a record, check
 * it, and only then take an id from ChronografState and store the record, so a refused request
 * leaves the state unchanged. The two Write functions turn records into answer bodies.
 * AddDefaultSource puts in a first source without a request.
 */
#include "chronograf.h"

#include <algorithm>

#include "json_out.h"
#include "json_tree.h"
#include "text_util.h"

namespace standin {

namespace {

// Used both to match request paths and to build links, so the links handed out lead back to this
// handler. It has no slash at the end; SourcePath adds one.
constexpr std::string_view kBase = "/chronograf/v1/sources";

// Chronograf's error body: {"code":N,"message":"..."} without a line feed.
Answer Error(int code, std::string_view message) {
  json::Writer w;
  w.Open().Key("code").Int(code).Key("message").Str(message).Close();
  return JsonAnswer(code, w.Take());
}

// Success bodies come from an encoder that ends them with a line feed.
Answer Encoded(int status, std::string body) {
  body.push_back('\n');
  return JsonAnswer(status, std::move(body));
}

std::string SourcePath(std::int64_t id) { return std::string(kBase) + "/" + std::to_string(id); }

// Optional fields are left out when empty, while url, telegraf, organization and defaultRP are
// written even then. The shared secret itself is not written; it shows only in the authentication
// field.
void WriteSource(json::Writer& w, const SourceRec& s) {
  const std::string self = SourcePath(s.id);
  // The id is a number in the record but a string in the JSON.
  w.Open().Key("id").Str(std::to_string(s.id)).Key("name").Str(s.name);
  if (!s.type.empty()) w.Key("type").Str(s.type);
  if (!s.username.empty()) w.Key("username").Str(s.username);
  w.Key("url").Str(s.url);
  if (!s.metaUrl.empty()) w.Key("metaUrl").Str(s.metaUrl);
  // Left out when false, whereas WriteKapacitor writes this flag either way.
  if (s.insecureSkipVerify) w.Key("insecureSkipVerify").Bool(true);
  w.Key("default").Bool(s.isDefault).Key("telegraf").Str(s.telegraf).Key("organization").Str(s.organization);
  if (!s.role.empty()) w.Key("role").Str(s.role);
  w.Key("defaultRP").Str(s.defaultRP);
  if (!s.defaultDB.empty()) w.Key("defaultDB").Str(s.defaultDB);
  if (!s.version.empty()) w.Key("version").Str(s.version);
  // The order decides: a source with both a shared secret and a user name is reported as shared.
  const char* auth = !s.sharedSecret.empty() ? "shared" : !s.username.empty() ? "basic" : "unknown";
  w.Key("authentication").Str(auth);
  w.Key("links").Open()
      .Key("self").Str(self)
      .Key("kapacitors").Str(self + "/kapacitors")
      .Key("services").Str(self + "/services")
      .Key("proxy").Str(self + "/proxy")
      .Key("queries").Str(self + "/queries")
      .Key("write").Str(self + "/write")
      .Key("permissions").Str(self + "/permissions")
      .Key("users").Str(self + "/users")
      .Key("databases").Str(self + "/dbs")
      .Key("annotations").Str(self + "/annotations")
      .Key("health").Str(self + "/health")
      .Close();
  w.Close();
}

void WriteKapacitor(json::Writer& w, const KapacitorRec& k) {
  // Kapacitor paths lie below their source: number 2 of source 1 is
  // /chronograf/v1/sources/1/kapacitors/2.
  const std::string self = SourcePath(k.sourceId) + "/kapacitors/" + std::to_string(k.id);
  w.Open().Key("id").Str(std::to_string(k.id)).Key("name").Str(k.name).Key("url").Str(k.url);
  if (!k.username.empty()) w.Key("username").Str(k.username);
  w.Key("insecureSkipVerify").Bool(k.insecureSkipVerify).Key("active").Bool(k.active);
  // Tasks and ping are reached through the proxy link, with the Kapacitor path given as a query
  // parameter.
  w.Key("links").Open()
      .Key("proxy").Str(self + "/proxy")
      .Key("self").Str(self)
      .Key("rules").Str(self + "/rules")
      .Key("tasks").Str(self + "/proxy?path=/kapacitor/v1/tasks")
      .Key("ping").Str(self + "/proxy?path=/kapacitor/v1/ping")
      .Close();
  w.Close();
}

// A URL with a scheme ("http://h:8086"); the error text otherwise.
std::string CheckUrl(std::string_view url) {
  // An empty result means that the URL passed. This test has to come first, since front() needs at
  // least one character.
  if (url.empty()) return "url required";
  if (url.front() == '/') return "Invalid URL; no URL scheme defined";
  const std::size_t colon = url.find(':');
  // Refuses both a text without a colon, such as localhost, and one that starts with it, such as
  // :8086.
  if (colon == std::string_view::npos || colon == 0) {
    return "invalid source URI: parse \"" + std::string(url) + "\": invalid URI for request";
  }
  // Looks only at the part before the first colon: http passes, while my_host:8086 is refused for
  // its underscore.
  for (char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return "invalid source URI: parse \"" + std::string(url) + "\": first path segment in URL cannot contain colon";
  }
  return {};
}

// The pointer leads into the vector, so it must not be kept across an insertion or removal of
// sources.
SourceRec* FindSource(ChronografState& st, std::int64_t id) {
  for (SourceRec& s : st.sources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Answer ListSources(const ChronografState& st) {
  json::Writer w;
  w.Open().Key("sources").OpenArray();
  // Sources appear in the order they were added; without any, the answer still holds an empty
  // array.
  for (const SourceRec& s : st.sources) WriteSource(w, s);
  w.CloseArray().Close();
  return Encoded(200, w.Take());
}

Answer PostSource(ChronografState& st, const Request& req) {
  json::Tree tree;
  std::string error;
  // Node 0 is the root of the tree, and the calls below read their members from it.
  if (!json::Parse(req.body, tree, error) || !json::IsObject(tree, 0)) return Error(400, "Unparsable JSON");
  SourceRec s;
  std::string password;
  std::string idText;
  // Pairs each JSON key with the place its text goes, mostly straight into the new record. The id
  // and the password land in local strings: they are checked for their kind but not stored.
  const std::pair<const char*, std::string*> texts[] = {
      {"id", &idText}, {"name", &s.name}, {"type", &s.type}, {"username", &s.username}, {"password", &password},
      {"sharedSecret", &s.sharedSecret}, {"url", &s.url}, {"metaUrl", &s.metaUrl}, {"telegraf", &s.telegraf},
      {"organization", &s.organization}, {"role", &s.role}, {"defaultRP", &s.defaultRP},
      {"defaultDB", &s.defaultDB}, {"version", &s.version}};
  for (const auto& [key, target] : texts) {
    // Only a value of the wrong kind is refused here. A field that stays empty is dealt with
    // further down, by a default or by CheckUrl.
    if (json::GetString(tree, 0, key, *target) == json::Got::Wrong) return Error(400, "Unparsable JSON");
  }
  std::int64_t ignored = 0;
  // A given id has to be a number, but its value is dropped, because the server assigns its own.
  if (!idText.empty() && !ParseInt64(idText, ignored)) return Error(400, "Unparsable JSON");
  if (json::GetBool(tree, 0, "insecureSkipVerify", s.insecureSkipVerify) == json::Got::Wrong ||
      json::GetBool(tree, 0, "default", s.isDefault) == json::Got::Wrong) {
    return Error(400, "Unparsable JSON");
  }
  static constexpr std::string_view kTypes[] = {"influx", "influx-enterprise", "influx-relay", "influx-v2"};
  // An empty type passes and becomes influx below.
  if (!s.type.empty() && std::find(std::begin(kTypes), std::end(kTypes), s.type) == std::end(kTypes)) {
    return Error(422, "invalid source type " + s.type);
  }
  if (const std::string bad = CheckUrl(s.url); !bad.empty()) return Error(422, bad);
  // A real Chronograf asks InfluxDB for its type and version first; the
  // stand-in never contacts it, unless told to act as if it were down.
  if (st.influxDown) return Error(400, "Error contacting source");
  if (s.type.empty()) s.type = "influx";
  if (s.telegraf.empty()) s.telegraf = "telegraf";
  if (s.organization.empty()) s.organization = "default";
  // Overwrites a version sent by the client, which was read only to check its kind.
  s.version = "Unknown";
  // The counter only goes up, so deleting a source does not free its id for a later one.
  s.id = st.nextSourceId++;
  st.sources.push_back(s);

  json::Writer w;
  WriteSource(w, s);
  Answer a = Encoded(201, w.Take());
  a.headers.emplace_back("Location", SourcePath(s.id));
  return a;
}

Answer PostKapacitor(ChronografState& st, const Request& req, std::int64_t sourceId) {
  // Checked before the body, so an unknown source gives 404 even when the JSON is broken too.
  if (FindSource(st, sourceId) == nullptr) return Error(404, "ID " + std::to_string(sourceId) + " not found");
  json::Tree tree;
  std::string error;
  if (!json::Parse(req.body, tree, error) || !json::IsObject(tree, 0)) return Error(400, "Unparsable JSON");
  KapacitorRec k;
  std::string password;
  // The organization is kept in the record but does not appear in the answer, and the password is
  // read and dropped.
  const std::pair<const char*, std::string*> texts[] = {{"name", &k.name},
                                                        {"url", &k.url},
                                                        {"username", &k.username},
                                                        {"password", &password},
                                                        {"organization", &k.organization}};
  for (const auto& [key, target] : texts) {
    if (json::GetString(tree, 0, key, *target) == json::Got::Wrong) return Error(400, "Unparsable JSON");
  }
  if (json::GetBool(tree, 0, "insecureSkipVerify", k.insecureSkipVerify) == json::Got::Wrong ||
      json::GetBool(tree, 0, "active", k.active) == json::Got::Wrong) {
    return Error(400, "Unparsable JSON");
  }
  // Catches an empty URL before CheckUrl does, so its "url required" is not seen for a Kapacitor.
  if (k.name.empty() || k.url.empty()) return Error(422, "name and url required");
  if (const std::string bad = CheckUrl(k.url); !bad.empty()) return Error(422, bad);
  // Kapacitor itself is not contacted, as in the real server.
  k.id = st.nextKapacitorId++;
  // Ids are counted across all sources, not per source; this field is what ties the record to its
  // source.
  k.sourceId = sourceId;
  st.kapacitors.push_back(k);

  json::Writer w;
  WriteKapacitor(w, k);
  Answer a = Encoded(201, w.Take());
  a.headers.emplace_back("Location", SourcePath(sourceId) + "/kapacitors/" + std::to_string(k.id));
  return a;
}

Answer ListKapacitors(const ChronografState& st, std::int64_t sourceId) {
  json::Writer w;
  w.Open().Key("kapacitors").OpenArray();
  for (const KapacitorRec& k : st.kapacitors) {
    // An unknown source would give an empty list here, so the caller checks first that the source
    // exists.
    if (k.sourceId == sourceId) WriteKapacitor(w, k);
  }
  w.CloseArray().Close();
  return Encoded(200, w.Take());
}

// Without a base path, paths outside the API serve the web application.
Answer WebApp() {
  Answer a;
  a.contentType = "text/html; charset=utf-8";
  a.body = "<!DOCTYPE html><html><head><title>Chronograf</title></head><body><div id=\"react-root\"></div></body></html>";
  return a;
}

// Plain text, unlike the JSON bodies made by Error.
Answer MethodNotAllowed() {
  Answer a;
  a.status = 405;
  a.contentType = "text/plain; charset=utf-8";
  a.body = "Method Not Allowed\n";
  return a;
}

}  // namespace

void AddDefaultSource(ChronografState& st) {
  SourceRec s;
  // Takes the id from the same counter as PostSource, so sources posted later do not collide with
  // this one. A second call would add a second default source.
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
  // Drops a single slash at the end, so /chronograf/v1/sources/ acts as the list itself; the root
  // path "/" is kept whole.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::string& m = req.method;
  const bool get = m == "GET" || m == "HEAD";
  if (path.substr(0, kBase.size()) != kBase) return WebApp();
  std::string_view rest = path.substr(kBase.size());
  if (rest.empty()) {
    if (get) return ListSources(st);
    if (m == "POST") return PostSource(st, req);
    return MethodNotAllowed();
  }
  // The prefix also matches longer words such as /chronograf/v1/sourcesX, which are not part of
  // the API.
  if (rest.front() != '/') return WebApp();
  rest.remove_prefix(1);
  // For /1/kapacitors the id text is 1 and the tail is /kapacitors. Without a second slash find
  // gives npos: the id then takes the whole rest, and the tail must be set empty by hand, because
  // substr would throw at that position.
  const std::size_t slash = rest.find('/');
  const std::string idText(rest.substr(0, slash));
  const std::string_view tail = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // Tested before the id, so an unknown tail gets the web page even when the id is not a number.
  // This includes the path of a single Kapacitor.
  if (!tail.empty() && tail != "/kapacitors") return WebApp();
  std::int64_t id = 0;
  if (!ParseInt64(idText, id)) return Error(422, "Error converting ID " + idText);
  if (tail.empty()) {
    if (get) {
      SourceRec* s = FindSource(st, id);
      if (s == nullptr) return Error(404, "ID " + std::to_string(id) + " not found");
      json::Writer w;
      WriteSource(w, *s);
      return Encoded(200, w.Take());
    }
    if (m == "DELETE") {
      // Searches by iterator instead of calling FindSource, because erase needs one.
      const auto it = std::find_if(st.sources.begin(), st.sources.end(), [&](const SourceRec& s) { return s.id == id; });
      if (it == st.sources.end()) return Error(404, "ID " + std::to_string(id) + " not found");
      st.sources.erase(it);
      Answer a;
      a.status = 204;
      return a;
    }
    return MethodNotAllowed();
  }
  if (m == "POST") return PostKapacitor(st, req, id);
  if (get) {
    // ListKapacitors does not check the source, so it is done here; PostKapacitor does its own
    // check.
    if (FindSource(st, id) == nullptr) return Error(404, "ID " + std::to_string(id) + " not found");
    return ListKapacitors(st, id);
  }
  return MethodNotAllowed();
}

}  // namespace standin
