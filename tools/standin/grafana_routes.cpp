// Authentication and routing of the stand-in Grafana.
#include <string>
#include <vector>

#include "grafana.h"
#include "json_out.h"
#include "text_util.h"

namespace standin {

namespace {

// Missing covers an absent header and one that cannot be read as credentials; Wrong means
// credentials were read but match nothing. HandleGrafana gives the two different 401 bodies, so
// the distinction reaches the client.
enum class Auth { Ok, Missing, Wrong };

// The comparison is exact and case-sensitive, and with no keys stored every key is unknown.
bool IsKnownKey(const GrafanaState& st, std::string_view key) {
  for (const ApiKeyRec& k : st.keys) {
    if (k.key == key) return true;
  }
  return false;
}

// Basic with the configured user, Basic with user "api_key" and a key as the
// password, or Bearer with a key. An undecodable header counts as none.
Auth Authenticate(const GrafanaState& st, const Request& req) {
  const std::string_view header = req.authorization;
  if (header.empty()) return Auth::Missing;
  // A scheme with nothing after it, such as "Bearer" alone, has no space and so counts as Missing,
  // not Wrong.
  const std::size_t space = header.find(' ');
  if (space == std::string_view::npos) return Auth::Missing;
  const std::string_view scheme = header.substr(0, space);
  const std::string_view rest = TrimSpace(header.substr(space + 1));
  if (EqualFoldAscii(scheme, "Bearer")) return IsKnownKey(st, rest) ? Auth::Ok : Auth::Wrong;
  if (!EqualFoldAscii(scheme, "Basic")) return Auth::Missing;
  // This owns the bytes that user and password view below, so it has to live until the last
  // comparison.
  const auto decoded = Base64Decode(rest);
  if (!decoded) return Auth::Missing;
  // The first colon splits the pair, so a password may itself contain colons: "admin:a:b" gives
  // user "admin" and password "a:b".
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return Auth::Missing;
  const std::string_view user = std::string_view(*decoded).substr(0, colon);
  const std::string_view password = std::string_view(*decoded).substr(colon + 1);
  if (user == st.options.user && password == st.options.password) return Auth::Ok;
  if (user == "api_key" && IsKnownKey(st, password)) return Auth::Ok;
  return Auth::Wrong;
}

Answer WrongCredentials() {
  // The authn service's error body of Grafana 10.x.
  json::Writer w;
  w.Open()
      .Key("message").Str("Invalid username or password")
      .Key("messageId").Str("password-auth.failed")
      .Key("statusCode").Int(401)
      .Key("traceID").Str("")
      .Close();
  return JsonAnswer(401, w.Take());
}

// The result always has at least one element: "/" gives a single empty segment, and
// "/api/folders/" gives "api" and "folders". Only one trailing slash is dropped, and a doubled
// slash inside the path yields an empty segment.
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);  // "/api/search/" works too
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    // Without a further slash the count is npos, so substr takes the whole rest as the last
    // segment.
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path = path.substr(slash + 1);
  }
  return out;
}

Answer Health() {
  json::Writer w;
  w.Open().Key("commit").Str("standin").Key("database").Str("ok").Key("version").Str(kGrafanaVersion).Close();
  return JsonAnswer(200, w.Take());
}

Answer Org() {
  json::Writer w;
  w.Open().Key("id").Int(1).Key("name").Str("Main Org.").Close();
  return JsonAnswer(200, w.Take());
}

}  // namespace

Answer HandleGrafana(GrafanaState& st, const Request& req) {
  const std::vector<std::string> seg = Segments(req.path);
  const std::string& m = req.method;
  const bool get = m == "GET" || m == "HEAD";
  // Tested before Authenticate, so the health check answers without credentials.
  if (get && seg.size() == 2 && seg[0] == "api" && seg[1] == "health") return Health();

  switch (Authenticate(st, req)) {
    case Auth::Ok: break;
    case Auth::Missing: return JsonAnswer(401, json::MessageBody("Unauthorized"));
    case Auth::Wrong: return WrongCredentials();
  }

  // Routes compare the exact segment count as well as the names, so a longer path never matches a
  // shorter route. A known path with an unsupported method falls through to the 404 at the end:
  // DELETE on /api/search gives "Not found", not 405. Since authentication came first, an unknown
  // path without credentials gives 401 instead.
  const std::size_t n = seg.size();
  if (n >= 2 && seg[0] == "api") {
    const std::string& area = seg[1];
    if (area == "search" && n == 2 && get) return SearchHandler(st, req);
    if (area == "org" && n == 2 && get) return Org();
    if (area == "dashboards") {
      if (n == 3 && seg[2] == "db" && m == "POST") return PostDashboardHandler(st, req);
      if (n == 4 && seg[2] == "uid" && get) return GetDashboardHandler(st, seg[3]);
      if (n == 4 && seg[2] == "uid" && m == "DELETE") return DeleteDashboardHandler(st, seg[3]);
    }
    if (area == "folders") {
      if (n == 2 && get) return ListFoldersHandler(st);
      if (n == 2 && m == "POST") return PostFolderHandler(st, req);
      if (n == 3 && get) return GetFolderHandler(st, seg[2]);
      if (n == 4 && seg[3] == "permissions" && get) return GetPermissionsHandler(st, seg[2]);
      if (n == 4 && seg[3] == "permissions" && m == "POST") return PostPermissionsHandler(st, req, seg[2]);
    }
    if (area == "auth" && n == 3 && seg[2] == "keys") {
      if (get) return ListKeysHandler(st);
      if (m == "POST") return PostKeyHandler(st, req);
    }
    if (area == "datasources" && n == 2) {
      if (get) return ListDatasourcesHandler(st);
      if (m == "POST") return PostDatasourceHandler(st, req);
    }
  }
  return JsonAnswer(404, json::MessageBody("Not found"));
}

}  // namespace standin
