// A folder's permission list: the one record of an entry, the one reader of
// the list a server gives, and the bodies that set a list. Defined in
// permissions.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace service::api {

// One entry: a user, a team, or a basic role ("Viewer", "Editor",
// "Admin"), with the permission 1 (View), 2 (Edit) or 4 (Admin).
struct FolderPermission {
  std::int64_t UserId = 0;      // userId
  std::int64_t TeamId = 0;      // teamId
  std::string Role;             // role
  std::int64_t Permission = 0;  // permission
  // Who the ids stand for, as the server lists them: the same people on
  // another server have other ids. Empty where the server gave none (and in
  // backups written before they were kept).
  std::string UserLogin;  // userLogin
  std::string Team;       // team: the team's name
  std::string TeamUid;    // teamUid: Grafana 10 and later
  // inherited: granted on a parent folder, so not the folder's own to set;
  // only read, never written.
  bool Inherited = false;
};

// A permission list as the server answered it.
struct PermissionList {
  std::vector<FolderPermission> entries;  // null entries left out
  // The answer is an array of objects only (no null, no null entry).
  bool objectsOnly = false;
};

// Reads a permission-list answer; the error is the reader's.
[[nodiscard]] platform::Result<PermissionList> readPermissionList(std::string_view answer);

// Writes the entry as a JSON object: the members it has (userId, teamId,
// role, userLogin, team and teamUid left out when 0 or empty) and
// permission, in byte order. The backup manifest keeps entries in this form.
void writePermission(json::Writer& w, const FolderPermission& permission);

// The body that sets the list to the Viewer role's View alone, its entry
// in the full form.
std::string viewerOnlyBody();
// The body that sets the list to the folder's own entries of `listed`, each
// in the one form the server accepts for it (it refuses a role next to a
// user or team), then the Viewer item unless a kept role entry is the
// Viewer's.
std::string keepingBody(const std::vector<FolderPermission>& listed);
// The body that sets the list to `entries`, each as writePermission writes
// it less the names: the server takes ids only.
std::string entriesBody(const std::vector<FolderPermission>& entries);

}  // namespace service::api
