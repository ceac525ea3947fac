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
// The dashboard path with `uid` as it is, for a line about a uid that no
// request may carry.
std::string dashboardPathUnescaped(std::string_view uid);

// Folders and their permission lists.
Endpoint listFolders();
Endpoint getFolder(std::string_view uid);
Endpoint createFolder();
Endpoint getFolderPermissions(std::string_view uid);
Endpoint setFolderPermissions(std::string_view uid);

// Data sources.
Endpoint listDatasources();
Endpoint createDatasource();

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

// The server itself and who the credentials are.
Endpoint health();
Endpoint signedInUser();
Endpoint currentOrg();

}  // namespace service::api
