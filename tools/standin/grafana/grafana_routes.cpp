// Authentication, the organisation header and routing of the stand-in Grafana.
#include <algorithm>
#include <string>
#include <vector>

#include "formats.h"
#include "go_json.h"
#include "grafana.h"
#include "platform/record.h"
#include "platform/text.h"

namespace standin {

namespace {

enum class Auth { User, Key, Missing, Wrong };

// Basic with the configured user, Basic with user "api_key" and a key as the
// password, or Bearer with a key (one issued by POST /api/auth/keys or as a
// service-account token, or the --token one). An undecodable header counts
// as none.
Auth Authenticate(const GrafanaState& st, const Request& req) {
  const std::string_view header = req.authorization;
  const std::size_t space = header.find(' ');
  if (space == std::string_view::npos) return Auth::Missing;
  const std::string_view scheme = header.substr(0, space);
  const std::string_view rest = text::TrimSpaces(header.substr(space + 1));
  if (text::LowerAscii(scheme) == "bearer") return IsKnownKey(st, rest) ? Auth::Key : Auth::Wrong;
  if (text::LowerAscii(scheme) != "basic") return Auth::Missing;
  const auto decoded = text::Base64Decode(rest);
  if (!decoded) return Auth::Missing;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return Auth::Missing;
  const std::string_view user = std::string_view(*decoded).substr(0, colon);
  const std::string_view password = std::string_view(*decoded).substr(colon + 1);
  if (user == st.options.user && password == st.options.password) return Auth::User;
  if (user == "api_key" && IsKnownKey(st, password)) return Auth::Key;
  return Auth::Wrong;
}

// The authn service's error bodies of Grafana 10.x.
Answer AuthnError(std::string_view message, std::string_view messageId) {
  return JsonAnswer(401, ErrutilBody(401, message, messageId));
}

// The organisation a request names: 1 (the only one here) when the header is
// absent, or, as the 10.x servers read it, not a number or 0.
std::int64_t RequestedOrg(const Request& req) {
  std::int64_t org = 0;
  if (!req.hasOrgId || !ParseInt64(req.orgId, org) || org == 0) return 1;
  return org;
}

// A user acting in an organisation they are not a member of has no role
// there, so every guarded route refuses with the RBAC body.
Answer AccessDenied(std::string_view action) {
  json::Writer w;
  w.beginObject()
      .key("accessErrorId")
      .string("ACE0000000000")
      .key("message")
      .string("You'll need additional permissions to perform this action. Permissions needed: " +
              std::string(action))
      .key("title")
      .string("Access denied")
      .endObject();
  return JsonAnswer(403, w.take());
}

std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);  // "/api/search/" works too
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path = path.substr(slash + 1);
  }
  return out;
}

Answer Org(const GrafanaState& st) {
  json::Writer w;
  w.beginObject().key("id").integer(st.orgId).key("name").string(st.orgName).endObject();
  return JsonAnswer(200, w.take());
}

using Segs = std::vector<std::string>;

struct Route {
  std::string_view method;   // "GET" also serves HEAD
  std::string_view pattern;  // path segments; "*" matches any one
  std::string_view action;   // the permission a role-less user lacks
  Answer (*handle)(GrafanaState& st, const Request& req, const Segs& seg);
  // Only the server admin (the Basic user) may: keys and tokens lack the
  // role. Such routes act on the server, whatever organisation is named.
  bool serverAdmin = false;
};

const Route kRoutes[] = {
    {"GET", "api/search", "dashboards:read",
     [](GrafanaState& st, const Request& r, const Segs&) { return SearchHandler(st, r); }},
    {"GET", "api/org", "orgs:read",
     [](GrafanaState& st, const Request&, const Segs&) { return Org(st); }},
    {"POST", "api/dashboards/db", "dashboards:write",
     [](GrafanaState& st, const Request& r, const Segs&) { return PostDashboardHandler(st, r); }},
    {"GET", "api/dashboards/uid/*", "dashboards:read",
     [](GrafanaState& st, const Request&, const Segs& s) { return GetDashboardHandler(st, s[3]); }},
    {"DELETE", "api/dashboards/uid/*", "dashboards:delete",
     [](GrafanaState& st, const Request&, const Segs& s) {
       return DeleteDashboardHandler(st, s[3]);
     }},
    {"GET", "api/folders", "folders:read",
     [](GrafanaState& st, const Request& r, const Segs&) { return ListFoldersHandler(st, r); }},
    {"POST", "api/folders", "folders:create",
     [](GrafanaState& st, const Request& r, const Segs&) { return PostFolderHandler(st, r); }},
    {"GET", "api/folders/*", "folders:read",
     [](GrafanaState& st, const Request&, const Segs& s) { return GetFolderHandler(st, s[2]); }},
    {"GET", "api/folders/*/permissions", "folders.permissions:read",
     [](GrafanaState& st, const Request&, const Segs& s) {
       return GetPermissionsHandler(st, s[2]);
     }},
    {"POST", "api/folders/*/permissions", "folders.permissions:write",
     [](GrafanaState& st, const Request& r, const Segs& s) {
       return PostPermissionsHandler(st, r, s[2]);
     }},
    {"GET", "api/auth/keys", "apikeys:read",
     [](GrafanaState& st, const Request&, const Segs&) { return ListKeysHandler(st); }},
    {"POST", "api/auth/keys", "apikeys:create",
     [](GrafanaState& st, const Request& r, const Segs&) { return PostKeyHandler(st, r); }},
    {"GET", "api/datasources", "datasources:read",
     [](GrafanaState& st, const Request&, const Segs&) { return ListDatasourcesHandler(st); }},
    {"POST", "api/datasources", "datasources:create",
     [](GrafanaState& st, const Request& r, const Segs&) { return PostDatasourceHandler(st, r); }},
    {"GET", "api/datasources/uid/*", "datasources:read",
     [](GrafanaState& st, const Request&, const Segs& s) {
       return GetDatasourceHandler(st, "uid", s[3]);
     }},
    {"GET", "api/datasources/name/*", "datasources:read",
     [](GrafanaState& st, const Request&, const Segs& s) {
       return GetDatasourceHandler(st, "name", s[3]);
     }},
    {"GET", "api/datasources/*", "datasources:read",
     [](GrafanaState& st, const Request&, const Segs& s) {
       return DatasourceByIdHandler(st, s[2]);
     }},
    {"GET", "api/datasources/id/*", "datasources:read",
     [](GrafanaState& st, const Request&, const Segs& s) {
       return DatasourceIdByNameHandler(st, s[3]);
     }},
    {"POST", "api/serviceaccounts", "serviceaccounts:create",
     [](GrafanaState& st, const Request& r, const Segs&) {
       return PostServiceAccountHandler(st, r);
     }},
    {"GET", "api/serviceaccounts/search", "serviceaccounts:read",
     [](GrafanaState& st, const Request& r, const Segs&) {
       return SearchServiceAccountsHandler(st, r);
     }},
    {"POST", "api/serviceaccounts/*/tokens", "serviceaccounts:write",
     [](GrafanaState& st, const Request& r, const Segs& s) {
       return PostTokenHandler(st, r, s[2]);
     }},
    {"GET", "api/library-elements", "library.panels:read",
     [](GrafanaState& st, const Request& r, const Segs&) {
       return LibraryElementsHandler(st, r, {});
     }},
    {"POST", "api/library-elements", "library.panels:create",
     [](GrafanaState& st, const Request& r, const Segs&) {
       return LibraryElementsHandler(st, r, {});
     }},
    {"GET", "api/library-elements/*", "library.panels:read",
     [](GrafanaState& st, const Request& r, const Segs& s) {
       return LibraryElementsHandler(st, r, s[2]);
     }},
    {"PATCH", "api/library-elements/*", "library.panels:write",
     [](GrafanaState& st, const Request& r, const Segs& s) {
       return LibraryElementsHandler(st, r, s[2]);
     }},
    {"DELETE", "api/library-elements/*", "library.panels:delete",
     [](GrafanaState& st, const Request& r, const Segs& s) {
       return LibraryElementsHandler(st, r, s[2]);
     }},
    // The stand-in's own: the contact points with their secrets as stored.
    {"GET", "standin/contact-points/secrets", "alert.provisioning.secrets:read",
     [](GrafanaState& st, const Request&, const Segs&) { return ContactPointSecretsHandler(st); }},
    {"GET", "api/orgs", "orgs:read",
     [](GrafanaState& st, const Request&, const Segs&) { return ListOrgsHandler(st); }, true},
    {"POST", "api/orgs", "orgs:create",
     [](GrafanaState& st, const Request& r, const Segs&) { return PostOrgHandler(st, r); }, true},
    {"POST", "api/admin/users", "users:create",
     [](GrafanaState& st, const Request& r, const Segs&) { return PostUserHandler(st, r); }, true},
    {"GET", "api/org/users/lookup", "users:read",
     [](GrafanaState& st, const Request& r, const Segs&) { return LookupUsersHandler(st, r); }},
    {"POST", "api/teams", "teams:create",
     [](GrafanaState& st, const Request& r, const Segs&) { return PostTeamHandler(st, r); }},
    {"GET", "api/teams/search", "teams:read",
     [](GrafanaState& st, const Request& r, const Segs&) { return SearchTeamsHandler(st, r); }},
};

bool Matches(const Route& route, const Request& req, const Segs& seg) {
  const bool methodOk =
      req.method == route.method || (route.method == "GET" && req.method == "HEAD");
  if (!methodOk) return false;
  std::string_view pattern = route.pattern;
  if (static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '/')) + 1 != seg.size())
    return false;
  for (const std::string& s : seg) {
    const std::size_t slash = pattern.find('/');
    const std::string_view part = pattern.substr(0, slash);
    if (part != "*" && part != s) return false;
    pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
  }
  return true;
}

}  // namespace

Answer HandleGrafana(GrafanaState& st, const Request& req) {
  const Segs seg = Segments(req.path);
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (get && seg.size() == 2 && seg[0] == "api" && seg[1] == "health") return HealthHandler(st);
  const Auth auth = Authenticate(st, req);
  if (auth == Auth::Missing) return JsonAnswer(401, MessageBody("Unauthorized"));
  if (auth == Auth::Wrong)
    return AuthnError("Invalid username or password", "password-auth.failed");
  const std::int64_t requested = RequestedOrg(req);
  // Keys and tokens belong to organisation 1 and are refused elsewhere.
  if (requested != 1 && auth == Auth::Key) {
    return AuthnError("API key does not belong to the requested organization",
                      "api-key.organization-mismatch");
  }
  // The server admin acts in any organisation there is; one that does not
  // exist leaves the request without a role.
  GrafanaState* org = FindOrg(st, requested);
  const bool otherOrg = org == nullptr;
  GrafanaState& in = org != nullptr ? *org : st;
  // The profile depends on who asks, and even a caller without a role in
  // the organisation may read its own.
  if (get && seg.size() == 2 && seg[0] == "api" && seg[1] == "user")
    return UserHandler(st, auth == Auth::Key);
  // The App Platform routes name the organisation by namespace, not by header.
  if (!seg.empty() && seg[0] == "apis" && st.options.generation.appPlatform()) {
    std::int64_t nsOrg = 0;
    GrafanaState* named = nullptr;
    if (auth == Auth::User && seg.size() > 4 && seg[3] == "namespaces" &&
        seg[4].rfind("org-", 0) == 0 && ParseInt64(seg[4].substr(4), nsOrg) && nsOrg != 1)
      named = FindOrg(st, nsOrg);
    return ApisHandler(named != nullptr ? *named : st, req, seg);
  }
  // Before 9.0 these are unknown routes.
  if (seg.size() >= 3 && seg[0] == "api" && seg[1] == "v1" && seg[2] == "provisioning" &&
      st.options.generation.since(9, 0)) {
    if (otherOrg) return AccessDenied("alert.provisioning:read");
    return ProvisioningHandler(in, req, seg);
  }
  for (const Route& route : kRoutes) {
    if (!Matches(route, req, seg)) continue;
    if (otherOrg || (route.serverAdmin && auth == Auth::Key)) return AccessDenied(route.action);
    return route.handle(route.serverAdmin ? st : in, req, seg);
  }
  return JsonAnswer(404, MessageBody("Not found"));
}

}  // namespace standin
