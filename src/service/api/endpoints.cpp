#include "service/api/endpoints.h"

namespace service::api {
namespace {

Endpoint get(std::string path) { return {"GET", std::move(path)}; }
Endpoint post(std::string path) { return {"POST", std::move(path)}; }

std::string folderPath(std::string_view uid) { return "/api/folders/" + escapeSegment(uid); }

}  // namespace

Endpoint searchPage(int page) {
  return get(page == 1 ? std::string("/api/search") : "/api/search?page=" + std::to_string(page));
}

Endpoint getDashboard(std::string_view uid) {
  return get("/api/dashboards/uid/" + escapeSegment(uid));
}

Endpoint deleteDashboard(std::string_view uid) {
  return {"DELETE", "/api/dashboards/uid/" + escapeSegment(uid)};
}

Endpoint saveDashboard() { return post("/api/dashboards/db"); }

std::string dashboardPathUnescaped(std::string_view uid) {
  return "/api/dashboards/uid/" + std::string(uid);
}

Endpoint listFolders() { return get("/api/folders"); }
Endpoint getFolder(std::string_view uid) { return get(folderPath(uid)); }
Endpoint createFolder() { return post("/api/folders"); }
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

Endpoint health() { return get("/api/health"); }
Endpoint signedInUser() { return get("/api/user"); }
Endpoint currentOrg() { return get("/api/org"); }

}  // namespace service::api
