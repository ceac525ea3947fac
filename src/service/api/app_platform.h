// The App Platform API (/apis, Grafana 12 and later) as the backup and the
// restore use it: which versions of the dashboard and folder groups the
// server serves, the organisation's namespace, the lists page by page, and
// what a dashboard object becomes in a backup file and back. Nothing here
// writes a line. Defined in app_platform.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_document.h"
#include "platform/json_view.h"
#include "service/api/endpoints.h"
#include "service/api/grafana.h"

namespace service::api {

// The versions of the two groups that GET /apis lists, as listed.
struct ServedApis {
  std::vector<std::string> dashboard;
  std::vector<std::string> folder;
};
// Reads an APIGroupList ({"groups":[{"name":..,"versions":[{"version":..}]}]});
// anything else serves nothing.
ServedApis readApiGroups(std::string_view body);

// The version in which dashboards keep the classic schema, and folders are
// listed: "v1" when served, else "v1beta1"; empty when neither is.
std::string stableVersion(const std::vector<std::string>& served);
// The newest served version of the v2 schema: "v2", then the betas and the
// alphas, newest first; empty when none is served.
std::string newestV2(const std::vector<std::string>& served);
// A version of the v2 schema ("v2", "v2beta1", ...).
bool isV2(std::string_view version);
// The version part of an apiVersion ("dashboard.grafana.app/v2" -> "v2").
std::string versionOf(std::string_view apiVersion);

// What GET /apis said.
struct Discovery {
  Outcome outcome;  // the exchange
  ServedApis served;
  // Dashboards and folders both in a version that keeps the classic schema:
  // the backup reads through /apis.
  bool readable() const;
};
Discovery discover(const Grafana& grafana);

// The namespace of an organisation: "default" for the first, "org-<n>" for
// any other.
std::string namespaceOf(std::int64_t orgId);
// The id of GET /api/org; 0 after a failed exchange or an answer without a
// positive id (`outcome` then says what came).
std::int64_t currentOrgId(const Grafana& grafana, Outcome& outcome);

// Items carry their whole spec, so a page of large dashboards is large:
// a hundred holds a page of ordinary dashboards to a few megabytes while
// keeping the requests few.
inline constexpr int kListPageSize = 100;

// How a paged list ended.
struct PagedList {
  bool interrupted = false;  // a signal came while a page was under way
  bool stopped = false;      // the caller asked to stop
  // The page whose request or answer failed; the items of the pages before
  // it were given.
  bool failed = false;
  std::string failedPath;
  http::Result failure;     // its exchange
  std::string decodeError;  // the reader's error when the exchange succeeded
};
// One page of a list, read: its answer and the continue token of the page
// after it (empty after the last page).
struct ListPage {
  json::Document answer;
  std::string next;
  // The objects of its "items", in the order listed.
  json::View::Items items() const;
};
// The page that `outcome` (of `endpoint`, which carried the continue token
// `token`) answered; nullopt after a failure, which `list` then records.
// The answer's body is moved into the page, so that the two are never held
// together. A continue token that comes back unchanged ends the list, since
// its pages would never end.
std::optional<ListPage> readListPage(Outcome outcome, const Endpoint& endpoint,
                                     const std::string& token, PagedList& list);

// Lists the resource page by page (kListPageSize items, then the answer's
// metadata.continue until it has none), giving each item of a page to
// `item` before the next page is asked for; only one page is held at a
// time. `item` returns false to stop. A continue token that comes back
// unchanged ends the list, since its pages would never end.
PagedList listAll(const Grafana& grafana, const ResourcePath& path,
                  const std::function<bool(const json::View&)>& item);

// The members of an object that the backup reads.
std::string objectName(const json::View& object);       // metadata.name
std::string folderOf(const json::View& object);         // its grafana.app/folder annotation
std::string specTitle(const json::View& object);        // spec.title
std::string resourceVersion(const json::View& object);  // metadata.resourceVersion
// spec.version when it is a number, else metadata.generation, else 0.
std::int64_t dashboardVersion(const json::View& object);

// A dashboard's status.conversion: the server could not convert it to the
// version asked for (failed, its spec then not valid), and the version it
// is stored in.
struct Conversion {
  bool failed = false;
  std::string storedVersion;
  std::string error;  // the server's words for a failure
};
Conversion conversionOf(const json::View& object);
// The dashboard is stored in the v2 schema, or could not be given in the
// version asked for: read it again in a v2 version. Releases disagree on
// how they say so: one gives a lossy classic rendition with storedVersion
// "v2...", another a failed conversion and an empty spec.
bool storedAsV2(const json::View& object);

// The backup file of a dashboard object in the classic schema: its spec
// less id and version, with its name as uid, members in byte order; the
// same bytes as the classic answer's file.
std::string classicDashboardFile(const json::View& object);
// The backup file of a dashboard object in the v2 schema: apiVersion, kind,
// metadata with its name only, spec. Nothing that changes without the
// dashboard changing (resourceVersion, timestamps, generation, labels,
// annotations) is kept.
std::string v2DashboardFile(const json::View& object);
// The body that creates (or, with a resourceVersion, replaces) the
// dashboard of a v2 backup file under `name` in `folderUid` (empty: at the
// root), in `apiVersion`.
std::string v2DashboardBody(const json::View& file, std::string_view apiVersion,
                            const std::string& name, const std::string& folderUid,
                            const std::string& resourceVersion);

}  // namespace service::api
