// The configuration file's records and their loader.
//
// Fields carry the member names of the file (snake case at the top level and
// for folders and the export, the server's camel case for data sources).
// Folder, Datasource (with JsonData) and ApiKey are also request bodies, so
// each has a writer that puts its members in the order declared here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/record.h"
#include "platform/result.h"

namespace conf {

struct Folder {
  std::string Uid;                  // uid
  std::string Title;                // title
  std::string DashboardPath;        // dashboard_path
  bool DashboardOverwrite = false;  // dashboard_overwrite
  // parent_uid: the body's parentUid (a nested folder); left out when absent.
  std::optional<std::string> ParentUid;
  // dashboard_keep_all: import each dashboard file whole (less id and
  // version) instead of its eight members. Never written into the body.
  bool DashboardKeepAll = false;
  // permission_keep_existing: read the folder's permission list and post it
  // back with the Viewer item, instead of the Viewer item alone. Never
  // written into the body.
  bool PermissionKeepExisting = false;
};

struct JsonData {
  // defaultDatabase: members whose name matches it in any letter case fill it.
  std::string DefaultDatabase;
  // Every other member of jsonData: name and the compact writing of its
  // value as read; written after defaultDatabase in name order.
  std::map<std::string, std::string, std::less<>> Others;
};

struct Datasource {
  std::string Name;                        // name
  std::string Type;                        // type
  std::string Url;                         // url
  std::string Database;                    // database
  std::optional<std::string> User;         // user: left out of the body when absent
  std::optional<std::string> Password;     // password: left out when absent
  std::string Access;                      // access
  bool BasicAuth = false;                  // basicAuth
  std::string BasicAuthUser;               // basicAuthUser
  std::string BasicAuthPassword;           // basicAuthPassword
  bool IsDefault = false;                  // isDefault
  std::optional<conf::JsonData> JsonData;  // jsonData: left out when absent
  std::optional<std::string> Uid;          // uid: left out when absent
  // secureJsonData: an object, left out when absent. Its text values are
  // secrets: lines show them masked.
  std::optional<json::Document> SecureJsonData;
};

struct ApiKey {
  std::string Name;  // name
  std::string Role;  // role
  // expiry_seconds: sent as secondsToLive with the key, and with the token
  // that stands for it on servers without keys; absent: no expiry.
  std::optional<std::int64_t> ExpirySeconds;
  // token_file: where the new key (or token) is written, mode 0600; the
  // success line then shows "***" in its place. Empty: the line shows it.
  std::string TokenFile;
};

struct Export {
  std::vector<std::string> FolderUid;     // folder_uid
  std::vector<std::string> DashboardUid;  // dashboard_uid
  std::string ExportPath;                 // export_path
  // layout: "flat" (also when empty) writes one file per dashboard into
  // export_path; "tree" writes the backup: folder tree and manifest.
  // Any other text fails the loading.
  std::string Layout;
  bool Indent = false;  // indent: tree files indented by two spaces
  // alerting: the tree backup also keeps the organisation's alert rules,
  // contact points, policy tree, templates and mute timings.
  bool Alerting = false;
  // organizations: "all" backs up every organisation of the server, each
  // into its own folder; empty: the one the credentials act in.
  std::string Organizations;
};

// The restore module's settings: which backup, and how to treat what exists.
struct Restore {
  std::string
      Path;  // path: the backup folder (manifest.json inside); empty means the working directory
  bool Overwrite = false;    // overwrite: replace dashboards that exist on the server
  bool Permissions = false;  // permissions: post each folder's recorded permission entries
  bool Alerting = false;     // alerting: put back the backup's alerting objects
  // alerting_policies: put back the policy tree too, which replaces the
  // server's whole tree.
  bool AlertingPolicies = false;
  // create_organizations: create the organisations of the backup that the
  // server lacks (matched by name), instead of skipping them.
  bool CreateOrganizations = false;
  // secrets.contact_points: by contact-point name, the values of the
  // settings that the backup holds as "[REDACTED]"; a name of a nested
  // setting joins its members with ".". $__env{} and $__file{} are
  // expanded at loading.
  std::map<std::string, std::map<std::string, std::string>> ContactPointSecrets;
  // datasources: create each recorded data source that the server has by
  // neither uid nor name, with its uid, before the dashboards.
  bool Datasources = false;
  // map_datasources: rewrite a data-source reference that names no source of
  // the server to the uid of the source of the recorded name and type. The
  // references are checked either way.
  bool MapDatasources = true;
  // secrets.datasources: by data source name, the secureJsonData to create
  // it with (the backup holds no secret); each value may be written
  // "$__env{NAME}" or "$__file{path}" and is expanded at loading. Lines
  // show the values masked.
  std::map<std::string, std::map<std::string, std::string>> DatasourceSecrets;
};

// How https requests check the server and show who we are.
struct Tls {
  std::string CaFile;               // ca_file: PEM bundle trusted instead of the system's store
  std::string CertFile;             // cert_file: PEM client certificate
  std::string KeyFile;              // key_file: PEM key of that certificate
  bool InsecureSkipVerify = false;  // insecure_skip_verify: no certificate or name check
};

// How requests that the server turned away for now, or that a transport
// error lost, are sent again (see platform/http_retry.h).
struct Retry {
  std::int64_t Attempts = 3;   // attempts: the most sends of one request, 1 to 10
  std::int64_t MaxWaitS = 30;  // max_wait_s: the longest one wait, 1 to 3600 seconds
};

// A null entry of a list holds no record and is left out when loading, so
// every entry of these lists is a real record, in the order of the file.
struct Config {
  // grafana_addr: "host:port", or a base URL "http(s)://host[:port][/prefix]"
  std::string GrafanaAddr;
  std::string GrafanaUser;        // grafana_user
  std::string GrafanaPass;        // grafana_pass
  std::string GrafanaToken;       // grafana_token: when set, Bearer instead of Basic
  std::int64_t GrafanaOrgId = 0;  // grafana_org_id: 0 sends no organisation
  conf::Tls Tls;                  // tls: zero values when absent or null
  std::string ChronografAddr;     // chronograf_addr: empty means the Grafana host, port 8888
  // chronograf: false leaves the Chronograf step out of the import and the
  // check; true when absent or null.
  bool Chronograf = true;
  std::vector<Folder> Folders;               // folders
  std::vector<conf::Datasource> Datasource;  // datasource
  std::vector<ApiKey> ApiKeys;               // apiKeys
  std::optional<conf::Export> Export;        // export: absent when missing or null
  std::optional<conf::Restore> Restore;      // restore: absent when missing or null
  // failure_exit_status: 0 to 125; when not 0, a run in which any item
  // failed still ends with "finished" and then with this status.
  std::int64_t FailureExitStatus = 0;
  // concurrency: 1 to 32, the dashboards the flat export fetches at once;
  // 1 (also when absent or null) fetches them one after the other.
  std::int64_t Concurrency = 1;
  // request_timeout_s: 0 (also when absent or null) lets a request wait for
  // its answer without a time limit; otherwise a request whose answer has not
  // come, or whose body has sent no byte, for this many seconds fails.
  std::int64_t RequestTimeoutS = 0;
  // size_limit_mb: the most any answer may hold once decoded, and the most
  // any file the run reads (manifest, backed-up dashboards, dashboard files)
  // may hold, in MiB. 256 when absent or null.
  std::int64_t SizeLimitMb = 256;
  // retry: absent or null sends each request once; a member left out of it
  // takes the value above.
  std::optional<conf::Retry> Retry;
  // report_file: where a run writes its report for scripts (see
  // service/report.h); empty: no report.
  std::string ReportFile;
  // datasource_map: from a data source's uid or name on the server a
  // dashboard file came from to the name of a data source of this Grafana.
  // When present (even empty), the folder import rewrites each file's
  // data-source references by it and resolves its "__inputs"; absent or
  // null: the files are posted as they are.
  std::optional<std::map<std::string, std::string>> DatasourceMap;
  // Not a member of the file: the members of the file that no record
  // knows, in the order of the file, as the loader passed over them. The
  // check reports them; nothing else reads them.
  std::vector<json::RecordReader::Ignored> Unknown;
};

// Loads the configuration file at `cfg` (relative to the working directory),
// expands its secrets and checks its connection settings. On failure the
// error is the whole fatal line for the log (a missing -c, a missing or
// unreadable file, a text that does not decode, a bad connection setting);
// the caller writes it and ends the run with status 1.
[[nodiscard]] platform::Result<std::unique_ptr<const Config>> ParseConfig(const std::string& cfg);

// Decodes the text of a configuration file into `config`. The error is the
// reader's description of the first problem.
[[nodiscard]] platform::Status DecodeConfig(std::string_view text, Config& config);

}  // namespace conf
