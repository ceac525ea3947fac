/*
 * Builds the method, path and success codes of Grafana requests as plain values; nothing is sent
 * from here. Grafana::send() turns such an Endpoint into a request and judges the answer by its
 * codes. When a creation is refused, the caller can hand the result to a predicate here, which
 * tells an item already present from a real failure by status and body text. Caller text is
 * escaped on its way into a path, except in dashboardPathUnescaped() and for the group and
 * resource of a ResourcePath.
 */
#include "service/api/endpoints.h"

namespace service::api {
namespace {

// Leaves `success` at the Endpoint default, so only 200 counts; an endpoint that may also be
// answered 201 is built with kCreated instead.
Endpoint get(std::string path) { return {"GET", std::move(path)}; }
Endpoint post(std::string path) { return {"POST", std::move(path)}; }

std::string folderPath(std::string_view uid) { return "/api/folders/" + escapeSegment(uid); }

}  // namespace

Endpoint searchPage(int page) {
  // searchPage(1) gives "/api/search" and searchPage(2) gives "/api/search?page=2".
  return get(page == 1 ? std::string("/api/search") : "/api/search?page=" + std::to_string(page));
}

Endpoint getDashboard(std::string_view uid) {
  return get("/api/dashboards/uid/" + escapeSegment(uid));
}

Endpoint deleteDashboard(std::string_view uid) {
  return {"DELETE", "/api/dashboards/uid/" + escapeSegment(uid)};
}

Endpoint saveDashboard() { return post("/api/dashboards/db"); }

// The body is searched as raw text, so the match depends on exact wording and case. A 412 with
// neither phrase returns false and stays a failure for the caller.
bool dashboardExists(const http::Result& result) {
  if (!result.answer || result.answer->code != 412) return false;
  const std::string& body = result.answer->body;
  return body.find("version-mismatch") != std::string::npos ||
         body.find("same uid") != std::string::npos;
}

std::string dashboardPathUnescaped(std::string_view uid) {
  // A uid "a/b" stays two segments here, while getDashboard() would make it "a%2Fb".
  return "/api/dashboards/uid/" + std::string(uid);
}

Endpoint listFolders() { return get("/api/folders"); }
Endpoint getFolder(std::string_view uid) { return get(folderPath(uid)); }
Endpoint createFolder() { return post("/api/folders"); }

// The two branches test in opposite directions. A 409 or 412 counts as taken unless the body says
// "same name", so an empty body gives true; a 400 can mean any bad request, so it counts only when
// the body names the uid, and an empty body gives false.
bool folderUidTaken(const http::Result& result) {
  if (!result.answer) return false;
  const std::string& body = result.answer->body;
  switch (result.answer->code) {
    case 409:
    case 412:
      return body.find("same name") == std::string::npos;
    case 400:
      return body.find("same uid already exists") != std::string::npos;
    default:
      return false;
  }
}

// Grafana uids are letters, digits, "-" and "_", which pass the escaping
// unchanged; anything else must not turn into extra path segments or dot
// segments that the client would resolve.
Endpoint getFolderPermissions(std::string_view uid) {
  return get(folderPath(uid) + "/permissions");
}
Endpoint setFolderPermissions(std::string_view uid) {
  return post(folderPath(uid) + "/permissions");
}

Endpoint listDatasources() { return get("/api/datasources"); }
Endpoint createDatasource() { return post("/api/datasources"); }
Endpoint getDatasourceByUid(std::string_view uid) {
  return get("/api/datasources/uid/" + escapeSegment(uid));
}
Endpoint getDatasourceByName(std::string_view name) {
  return get("/api/datasources/name/" + escapeSegment(name));
}

Endpoint listLibraryPanels(int page) {
  return get("/api/library-elements?perPage=" + std::to_string(kLibraryPanelsPerPage) +
             "&page=" + std::to_string(page));
}
Endpoint getLibraryPanel(std::string_view uid) {
  return get("/api/library-elements/" + escapeSegment(uid));
}
Endpoint createLibraryPanel() { return post("/api/library-elements"); }
Endpoint updateLibraryPanel(std::string_view uid) {
  return {"PATCH", "/api/library-elements/" + escapeSegment(uid)};
}
bool libraryPanelExists(const http::Result& result) {
  // succeeded() is used here to match the status 400 exactly. It also requires an answer, so the
  // body is read only when there is one.
  return succeeded(result, 400) && result.answer->body.find("already exists") != std::string::npos;
}

Endpoint lookUpOrgUsers(std::string_view query) {
  // Escaping keeps the text inside its own parameter: "a&b" becomes "a%26b" and cannot start a
  // second one.
  return get("/api/org/users/lookup?query=" + escapeSegment(query));
}
Endpoint searchTeams(std::string_view name) {
  return get("/api/teams/search?name=" + escapeSegment(name));
}

Endpoint listApiKeys() { return get("/api/auth/keys"); }
Endpoint createApiKey() { return post("/api/auth/keys"); }
Endpoint searchServiceAccounts() { return get("/api/serviceaccounts/search?perpage=1000"); }
Endpoint createServiceAccount() { return {"POST", "/api/serviceaccounts", kCreated}; }
Endpoint createServiceAccountToken(std::int64_t accountId) {
  return post("/api/serviceaccounts/" + std::to_string(accountId) + "/tokens");
}

bool apiKeysGone(const http::Result& result) {
  return succeeded(result, 410) || succeeded(result, 404);
}

// A 409 is enough by itself, whatever the body says; a 400 needs the phrase as well, because other
// invalid input is answered 400 too.
bool nameTaken(const http::Result& result) {
  if (!result.answer) return false;
  const int code = result.answer->code;
  return code == 409 ||
         (code == 400 && result.answer->body.find("already exists") != std::string::npos);
}

namespace {

// With the example values of ResourcePath and the space "default" this gives
// "/apis/dashboard.grafana.app/v1/namespaces/default/dashboards". The group and resource are
// appended unchanged, so they must already be valid path text.
std::string resourcesPath(const ResourcePath& p) {
  std::string path = "/apis/";
  path.append(p.group).append("/").append(escapeSegment(p.version)).append("/namespaces/");
  path.append(escapeSegment(p.space)).append("/").append(p.resource);
  return path;
}

}  // namespace

Endpoint apiGroups() { return get("/apis"); }

Endpoint listResources(const ResourcePath& path, int limit, std::string_view continueToken) {
  std::string target = resourcesPath(path) + "?limit=" + std::to_string(limit);
  // The token is opaque and may hold characters with a meaning in a query. With limit 50, "a=b"
  // gives "?limit=50&continue=a%3Db".
  if (!continueToken.empty()) target += "&continue=" + escapeSegment(continueToken);
  return get(std::move(target));
}

Endpoint getResource(const ResourcePath& path, std::string_view name) {
  return get(resourcesPath(path) + "/" + escapeSegment(name));
}

Endpoint createResource(const ResourcePath& path) {
  return {"POST", resourcesPath(path), kCreated};
}

Endpoint replaceResource(const ResourcePath& path, std::string_view name) {
  return {"PUT", resourcesPath(path) + "/" + escapeSegment(name), kCreated};
}

Endpoint listOrganisations() { return get("/api/orgs"); }
Endpoint createOrganisation() { return post("/api/orgs"); }

Endpoint health() { return get("/api/health"); }
Endpoint signedInUser() { return get("/api/user"); }
Endpoint currentOrg() { return get("/api/org"); }

}  // namespace service::api
