// The stand-in Grafana: its records, its state and its request handler.
// It imitates Grafana 10.4 by default, or the release named by
// GrafanaOptions::generation (see README.md for the choices and deviations).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "generation.h"
#include "http.h"
#include "ids.h"
#include "json_oracle/json_value.h"
#include "platform/json.h"

namespace standin {

struct PermissionItem {
  std::string role;
  std::int64_t userId = 0;
  std::int64_t teamId = 0;
  std::int64_t permission = 0;
};

// What the App Platform view of a folder or dashboard adds to the record.
struct AppObject {
  std::string internalUid;  // metadata.uid, not the Grafana uid
  std::int64_t resourceVersion = 0;
  std::int64_t generation = 0;
};

struct FolderRec {
  std::int64_t id = 0;
  std::string uid;
  std::string title;
  std::string slug;
  std::string created;
  std::string updated;
  std::int64_t version = 1;
  std::string parentUid;  // empty at the root
  std::vector<PermissionItem> permissions;
  // The App Platform view (see AppObject): its internal object id, the
  // store's resourceVersion at its last write, and its write count.
  AppObject app;
};

struct DashboardRec {
  std::int64_t id = 0;
  std::string uid;
  std::string title;
  std::string slug;
  std::string folderUid;  // empty: the General folder
  std::vector<std::string> tags;
  std::int64_t version = 1;
  std::string created;
  std::string updated;
  // The whole GET answer, rendered once when the dashboard is saved.
  std::shared_ptr<const std::string> answer;
  // Where in `answer` the dashboard's text lies (see DashboardText).
  std::size_t textStart = 0;
  std::size_t textSize = 0;
  // The dashboard API version the dashboard was written in ("" when written
  // through /api, as v1). A v2 dashboard keeps its v2 spec here, and its
  // `answer` holds the lossy v1 rendition of it.
  std::string storedVersion;
  std::shared_ptr<const std::string> v2Spec;
  AppObject app;
  // The classic text as an App Platform read shows it in `spec`, made at
  // the first such read from `answer`. `specFrom` keeps that answer alive,
  // so that a later save's answer is never taken for it.
  mutable std::shared_ptr<const std::string> specFrom;
  mutable std::string spec;
};

struct ApiKeyRec {
  std::int64_t id = 0;
  std::string name;
  std::string role;
  std::string key;
};

struct TokenRec {
  std::int64_t id = 0;
  std::string name;
  std::string key;
};

// Service accounts are users: their ids follow the admin's (1).
struct ServiceAccountRec {
  std::int64_t id = 0;
  std::string name;
  std::string login;
  std::string role;
  std::vector<TokenRec> tokens;
};

// A library panel (kind 1) or variable (kind 2).
struct LibraryElementRec {
  std::int64_t id = 0;
  std::string uid;
  std::string folderUid;  // empty: the General folder
  std::string name;
  std::int64_t kind = 1;
  std::string model;  // as Go writes the posted model
  std::string type;   // the model's type and description members
  std::string description;
  std::int64_t version = 1;
  std::string created;
  std::string updated;
};

// What /api/v1/provisioning holds: every resource as the object the
// answers show (members sorted), secrets as they were given.
struct AlertingState {
  std::vector<json::Value> rules;                      // ProvisionedAlertRule objects
  std::map<std::string, std::int64_t> groupIntervals;  // "<folder uid>/<group>" -> seconds
  std::vector<json::Value> contactPoints;              // settings unredacted
  json::Value policies;                                // null: the default tree
  std::string policiesProvenance;
  std::vector<json::Value> templates;
  std::vector<json::Value> muteTimings;
  std::int64_t nextRuleId = 1;
  bool defaultsAdded = false;  // the default contact point, added on first use
};

// A user made through POST /api/admin/users; the admin (id 1) is not one.
struct UserRec {
  std::int64_t id = 0;
  std::string uid;
  std::string login;
  std::string name;
  std::string email;
};

struct TeamRec {
  std::int64_t id = 0;
  std::string uid;
  std::string name;
  std::string email;
};

struct DatasourceRec {
  std::int64_t id = 0;
  std::string uid;
  std::string name;
  std::string rendered;  // the object as the uid and name routes show it
  std::string listItem;  // its entry in GET /api/datasources: no secrets at all
  // secureJsonData as posted, values included; answers show only the names
  // of the non-empty ones.
  std::vector<std::pair<std::string, std::string>> secrets;
};

struct GrafanaOptions {
  std::string user = "admin";
  std::string password = "admin";
  std::int64_t maxHits = 1000;  // search hits when no limit is given
  std::string token;            // accepted as a Bearer token besides issued keys; "" for none
  Generation generation;        // the release whose answers are played
  // 12.x serves the schema v2 dashboard versions only with this switch
  // (the dashboardNewLayouts flag); 13.x serves them by default.
  bool dynamicDashboards = false;
  // Permission posts naming a user or team that does not exist are refused,
  // as the servers refuse them; off, such entries are kept with made-up
  // logins and team names.
  bool strictPermissions = false;
};

struct GrafanaState {
  GrafanaOptions options;
  std::int64_t orgId = 1;  // the organisation this state holds
  std::string orgName = "Main Org.";
  // Organisation 1's state holds the others (POST /api/orgs), each with
  // its own content; they share nothing with it but the options.
  std::map<std::int64_t, std::unique_ptr<GrafanaState>> otherOrgs;
  std::int64_t nextOrgId = 2;
  std::int64_t nextId = 1;                   // folders and dashboards share one id sequence
  std::map<std::string, FolderRec> folders;  // by uid
  std::unordered_map<std::int64_t, std::string> folderUidById;
  std::unordered_map<std::string, DashboardRec> dashboards;  // by uid
  std::unordered_map<std::int64_t, std::string> dashboardUidById;
  std::unordered_map<std::string, std::string> dashboardUidBySlug;  // SlugKey -> uid
  std::vector<ApiKeyRec> keys;
  std::int64_t nextKeyId = 1;
  std::vector<DatasourceRec> datasources;
  std::int64_t nextDatasourceId = 1;
  std::vector<ServiceAccountRec> serviceAccounts;
  AlertingState alerting;
  std::vector<LibraryElementRec> libraryElements;
  std::int64_t nextLibraryElementId = 1;
  std::vector<UserRec> users;
  std::vector<TeamRec> teams;
  std::int64_t nextUserId = 2;  // user 1 is the admin; service accounts are users too
  std::int64_t nextTeamId = 1;
  std::int64_t nextTokenId = 1;
  std::int64_t resourceVersion = 0;  // counts every write of a folder or dashboard
  Rng rng{0x5eed5eed};
};

Answer HandleGrafana(GrafanaState& st, const Request& req);

// Handlers, one per route (grafana_*.cpp).
Answer SearchHandler(const GrafanaState& st, const Request& req);
Answer GetDashboardHandler(const GrafanaState& st, const std::string& uid);
Answer PostDashboardHandler(GrafanaState& st, const Request& req);
Answer DeleteDashboardHandler(GrafanaState& st, const std::string& uid);
Answer ListFoldersHandler(const GrafanaState& st, const Request& req);
Answer GetFolderHandler(const GrafanaState& st, const std::string& uid);
Answer PostFolderHandler(GrafanaState& st, const Request& req);
Answer GetPermissionsHandler(const GrafanaState& st, const std::string& uid);
Answer PostPermissionsHandler(GrafanaState& st, const Request& req, const std::string& uid);
Answer ListKeysHandler(const GrafanaState& st);
Answer PostKeyHandler(GrafanaState& st, const Request& req);
Answer ListDatasourcesHandler(const GrafanaState& st);
Answer GetDatasourceHandler(const GrafanaState& st, std::string_view by, const std::string& value);
Answer PostDatasourceHandler(GrafanaState& st, const Request& req);
Answer PostServiceAccountHandler(GrafanaState& st, const Request& req);
Answer PostTokenHandler(GrafanaState& st, const Request& req, const std::string& id);
Answer SearchServiceAccountsHandler(const GrafanaState& st, const Request& req);
// /api/library-elements and below (grafana_library.cpp); `uid` empty for
// the collection.
Answer LibraryElementsHandler(GrafanaState& st, const Request& req, const std::string& uid);
// Stores a library element made by the seeding (rec.id is given here).
void AddLibraryElement(GrafanaState& st, LibraryElementRec rec);
// Everything below /api/v1/provisioning (from 9.0), and the stand-in's
// own GET /standin/contact-points/secrets (grafana_alerting.cpp).
Answer ProvisioningHandler(GrafanaState& st, const Request& req,
                           const std::vector<std::string>& seg);
Answer ContactPointSecretsHandler(const GrafanaState& st);
Answer PostUserHandler(GrafanaState& st, const Request& req);
// GET and POST /api/orgs, on organisation 1's state (grafana_orgs.cpp).
Answer ListOrgsHandler(const GrafanaState& st);
Answer PostOrgHandler(GrafanaState& st, const Request& req);
// The state of organisation `id`: `st` itself for 1, nullptr when there is
// no such organisation.
GrafanaState* FindOrg(GrafanaState& st, std::int64_t id);
// The App Platform namespace of the state's organisation.
std::string NamespaceOf(const GrafanaState& st);
Answer LookupUsersHandler(const GrafanaState& st, const Request& req);
Answer PostTeamHandler(GrafanaState& st, const Request& req);
Answer SearchTeamsHandler(const GrafanaState& st, const Request& req);
// `viaKey`: the caller is a key or token, not the Basic user.
Answer UserHandler(const GrafanaState& st, bool viaKey);
Answer HealthHandler(const GrafanaState& st);
// The App Platform routes: GET /apis and everything below /apis/ (grafana_apis.cpp).
Answer ApisHandler(GrafanaState& st, const Request& req, const std::vector<std::string>& seg);
Answer DatasourceByIdHandler(const GrafanaState& st, const std::string& id);
Answer DatasourceIdByNameHandler(const GrafanaState& st, const std::string& name);
// True when `key` was issued as an API key or service-account token, or is
// the --token one.
bool IsKnownKey(const GrafanaState& st, std::string_view key);

// Shared by the handlers and the seeding.
// The user `id` shown in permission entries: the admin (1), a user made
// through the API or a service account; nullopt for an unknown id.
struct MemberView {
  std::string login;
  std::string uid;
  std::string email;
  std::string avatarUrl;
};
std::optional<MemberView> FindUserView(const GrafanaState& st, std::int64_t id);
const TeamRec* FindTeam(const GrafanaState& st, std::int64_t id);
// An avatar path of the shape Grafana serves ("/avatar/" and 32 hex digits),
// the same for the same name.
std::string AvatarUrl(std::string_view name);
// The entries [first, last) of page `page` (from 1, > 0) of `perPage` (> 0)
// entries each, out of `total`.
// The query parameter `name` (its last value), "" when absent.
std::string Param(const Request& req, std::string_view name);
// A whole number parameter; `fallback` when absent, not a number or below 1.
std::int64_t PositiveParam(const Request& req, std::string_view name, std::int64_t fallback);
struct PageBounds {
  std::size_t first = 0;
  std::size_t last = 0;
};
PageBounds PageOf(std::size_t total, std::int64_t page, std::int64_t perPage);
// The internal object id (metadata.uid) of the folder or dashboard `id`.
std::string InternalUid(std::int64_t id);
std::string SlugKey(std::string_view folderUid, std::string_view slug);
std::string FolderUrl(const FolderRec& folder);
std::string DashboardUrl(std::string_view uid, std::string_view slug);
const FolderRec* FindFolder(const GrafanaState& st, std::string_view uid);
// Creates a folder with the default permissions (Editor: Edit, Viewer: View),
// under `parentUid` when not empty.
FolderRec& AddFolder(GrafanaState& st, std::string uid, std::string title, std::string created,
                     std::string parentUid = {});
// The folders above `folder`, from the root down to its parent.
std::vector<const FolderRec*> Ancestors(const GrafanaState& st, const FolderRec& folder);
// The permissions a folder made through the API starts with (a nested
// one: `nested`).
std::vector<PermissionItem> CreatedFolderPermissions(const Generation& g, bool nested);
// Gives a folder written now its next resourceVersion and generation (and
// its internal uid when it has none).
void StampFolderWrite(GrafanaState& st, FolderRec& folder);
// "folder not found" as the release writes it for an unknown folderUid.
Answer UnknownFolderOfDashboard(const GrafanaState& st);
// Stores (or replaces, by id) a dashboard whose object is `doc`; rec.id,
// uid, version, title, folderUid and times must be set (and storedVersion
// and v2Spec for a v2 dashboard). The stored object gets id, uid and
// version members from rec; the App Platform view its next resourceVersion.
const DashboardRec& StoreDashboard(GrafanaState& st, DashboardRec rec, const json::Value& doc);
// Removes a dashboard from the store and its indexes.
void RemoveDashboard(GrafanaState& st, const std::string& uid);
// The dashboard's text as it was saved: the object it was saved with, as
// the server keeps it (Go's member order and escapes, with the id, uid and
// version it was given); what the GET answer holds under "dashboard", and
// what other views of the dashboard are rendered from.
std::string_view DashboardText(const DashboardRec& rec);

}  // namespace standin
