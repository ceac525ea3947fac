// Every Grafana endpoint the operations use, with the statuses that mean
// success for it. Each kind of item has its functions together, so that a
// second back end for a kind (the App Platform's /apis beside the classic
// /api) is chosen in one place. Defined in endpoints.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "service/api/grafana.h"

namespace service::api {

// Dashboards. `uid` is escaped as one path segment.
Endpoint searchPage(int page);  // the first page is asked for without a page number
Endpoint getDashboard(std::string_view uid);
Endpoint deleteDashboard(std::string_view uid);
Endpoint saveDashboard();
// A save was refused because the server has the dashboard already (a rerun
// without overwrite): 412 for its uid, or for a newer version of it. A 412
// for another dashboard's title in the folder is a real conflict.
bool dashboardExists(const http::Result& result);
// The dashboard path with `uid` as it is, for a line about a uid that no
// request may carry.
std::string dashboardPathUnescaped(std::string_view uid);

// Folders and their permission lists.
Endpoint listFolders();
Endpoint getFolder(std::string_view uid);
Endpoint createFolder();
// A creation was refused because the folder's uid is taken already (a
// re-run): 400 "... with the same uid already exists" up to 8.0.4, then 409,
// or 412 on some 9.x and 10.x. A conflict that names the title is a clash
// with another folder, a failure.
bool folderUidTaken(const http::Result& result);
Endpoint getFolderPermissions(std::string_view uid);
Endpoint setFolderPermissions(std::string_view uid);

// Data sources.
Endpoint listDatasources();
Endpoint createDatasource();
// One data source with all it keeps but its secrets (basicAuthUser,
// withCredentials, the names of its secure fields), by uid, or by name
// for one listed without a uid.
Endpoint getDatasourceByUid(std::string_view uid);
Endpoint getDatasourceByName(std::string_view name);

// Library panels (Grafana 8 and later). Pages count from 1.
inline constexpr int kLibraryPanelsPerPage = 100;
Endpoint listLibraryPanels(int page);
Endpoint getLibraryPanel(std::string_view uid);
Endpoint createLibraryPanel();
Endpoint updateLibraryPanel(std::string_view uid);
// A creation was refused because a library panel of that uid or name is
// there already: 400 "... already exists".
bool libraryPanelExists(const http::Result& result);

// The organisation's users whose login, email or name holds `query`, and
// the teams of exactly that name. The texts are escaped as query values.
Endpoint lookUpOrgUsers(std::string_view query);
Endpoint searchTeams(std::string_view name);

// API keys, and the service accounts with tokens that replace them. A new
// service account is answered 201, by some versions 200.
Endpoint listApiKeys();
Endpoint createApiKey();
Endpoint searchServiceAccounts();
Endpoint createServiceAccount();
Endpoint createServiceAccountToken(std::int64_t accountId);
// An API-key request found no API-key endpoint: 410 Gone since Grafana 11.3,
// 404 where the route is gone altogether.
bool apiKeysGone(const http::Result& result);

// A creation was refused because the server has a key, service account,
// token or data source of this name already (a re-run): 409 on every
// version; 400 "... already exists" for a service account or a token on
// newer ones.
bool nameTaken(const http::Result& result);

// The App Platform API (/apis, Grafana 12 and later): its discovery, and
// the objects of one resource of a group and version in a namespace. Names
// and continue tokens are escaped as one path segment or query value.
inline constexpr std::string_view kDashboardGroup = "dashboard.grafana.app";
inline constexpr std::string_view kFolderGroup = "folder.grafana.app";
struct ResourcePath {
  std::string_view group;     // "dashboard.grafana.app"
  std::string_view version;   // "v1"
  std::string_view space;     // the namespace: "default", "org-2"
  std::string_view resource;  // "dashboards"
};
Endpoint apiGroups();
// `continueToken` empty: the first page.
Endpoint listResources(const ResourcePath& path, int limit, std::string_view continueToken);
Endpoint getResource(const ResourcePath& path, std::string_view name);
// A creation is answered 201, by some releases 200; a name taken 409.
Endpoint createResource(const ResourcePath& path);
// A replacement is answered 200, 201 when the object was not there; a
// stale resourceVersion 409.
Endpoint replaceResource(const ResourcePath& path, std::string_view name);

// The server's organisations, for a server administrator: the list, and a
// new one (answered 200 with its "orgId").
Endpoint listOrganisations();
Endpoint createOrganisation();

// The server itself and who the credentials are.
Endpoint health();
Endpoint signedInUser();
Endpoint currentOrg();

}  // namespace service::api
