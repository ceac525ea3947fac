// The Grafana release the stand-in plays (--grafana-version), and what
// differs between the releases for the routes it serves. Each predicate
// names the first release with the behaviour, as read from Grafana's
// documentation, code and issue threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct Generation {
  int major = 10;
  int minor = 4;
  std::string version = "10.4.0";  // as /api/health shows it

  // True from release major.minor on.
  bool since(int sinceMajor, int sinceMinor) const {
    return major > sinceMajor || (major == sinceMajor && minor >= sinceMinor);
  }

  // Up to 8.x the plain password members are stored and echoed back.
  bool echoesPasswords() const { return !since(9, 0); }
  // Service accounts: a beta behind a toggle in 8.5, served from 9.0.
  bool hasServiceAccounts() const { return since(9, 0); }
  // POST /api/auth/keys answers 410 Gone from 11.3 and is gone (404) from 12.1.
  bool keysGone() const { return since(11, 3); }
  bool keysRouteRemoved() const { return since(12, 1); }
  // Nested folders are on by default from 11.0.
  bool nestedFolders() const { return since(11, 0); }
  // From 11.3 titles need not be unique and never clash with folders'.
  bool uniqueTitles() const { return !since(11, 3); }
  // RBAC: folder permission lists hold managed entries, users first; the
  // creator gets Admin. Before 9.0 the legacy lists of the folder's rows.
  bool rbac() const { return since(9, 0); }
  // 10.x permission entries carry userUid, teamUid and folderUid.
  bool permissionUids() const { return since(10, 0); }
  // The health answer is a sorted map up to 10.x, then a struct.
  bool healthStruct() const { return since(11, 0); }
  // 12.0 refuses invalid data-source uids and writes "folder not found".
  bool strictDatasourceUid() const { return since(12, 0); }
  bool lowerCaseFolderNotFound() const { return since(12, 0); }
  // Service-account logins are "sa-<org>-<name>" from 10.x, "sa-<name>" before.
  bool orgInServiceAccountLogin() const { return since(10, 0); }
  // The App Platform routes under /apis are served from 12.0.
  bool appPlatform() const { return since(12, 0); }
  // 13.0: dashboards and folders at v1 (GA), schema v2 dashboards on by
  // default, the classic GET down-converts a v2 dashboard (lossily) instead
  // of refusing it with 406, and the routes that name a data source or a
  // dashboard by numeric id are gone.
  bool generallyAvailableApis() const { return since(13, 0); }
  bool dynamicDashboardsByDefault() const { return since(13, 0); }
  bool classicReadsDownConvert() const { return since(13, 0); }
  bool numericIdRoutesRemoved() const { return since(13, 0); }
};

// "MAJOR.MINOR", "MAJOR.MINOR.PATCH" or "MAJOR.x" for majors 8 to 13;
// "MAJOR.x" plays a late release of that major: 8.5, 9.5, 10.4, 11.6, 12.2,
// 13.3.
[[nodiscard]] std::optional<Generation> ParseGeneration(std::string_view text, std::string& error);

}  // namespace standin
