// The permission entries of a restore as the server knows the same people:
// ids differ from server to server, logins and team names do not.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/backup/restore_run.h"
#include "service/request.h"

namespace service {
namespace {

std::int64_t idOf(const json::View& item, std::string_view member) {
  const std::optional<json::View> id = item.find(member);
  if (!id || id->kind() != json::Kind::Number || !std::isfinite(id->number())) return 0;
  return static_cast<std::int64_t>(id->number());
}

// The id of the item of `items` whose `key` is `value`; 0 for none.
std::int64_t matching(const json::View& items, std::string_view key, const std::string& value,
                      std::string_view idMember) {
  for (const json::View& item : items.items()) {
    if (json::MemberText(item, key) == value) return idOf(item, idMember);
  }
  return 0;
}

// GET /api/org/users/lookup answers an array of {userId, login, ...} whose
// login, email or name holds the query; only the login itself counts.
PersonLookup& userId(RestoreRun& run, const std::string& login) {
  if (const auto known = run.userIds.find(login); known != run.userIds.end()) return known->second;
  PersonLookup& lookup = run.userIds[login];
  const api::Outcome outcome = run.grafana.send(api::lookUpOrgUsers(login));
  platform::Result<json::Document> read;
  if (outcome.ok) read = json::Document::Read(outcome.result.answer->body);
  if (!outcome.ok || !read.ok()) {
    const RespInfo info = getRespInfo(outcome.result);
    lookup.failureLine = logging::Sprintf(
        "get user %s fail, err:%v, status:%s, message:%s", text::EscapeControls(login),
        outcome.result.error ? *outcome.result.error
                             : (outcome.ok ? read.error : std::string("<nil>")),
        info.status, info.message);
    return lookup;
  }
  lookup.id = matching(json::View(read.value), "login", login, "userId");
  return lookup;
}

// GET /api/teams/search answers {"teams":[{id, uid, name, ...}], ...}.
// The recorded uid is preferred where the server gives uids; else the name.
PersonLookup& teamId(RestoreRun& run, const api::FolderPermission& entry) {
  const std::string key = entry.Team + "\n" + entry.TeamUid;
  if (const auto known = run.teamIds.find(key); known != run.teamIds.end()) return known->second;
  PersonLookup& lookup = run.teamIds[key];
  const api::Outcome outcome = run.grafana.send(api::searchTeams(entry.Team));
  platform::Result<json::Document> read;
  if (outcome.ok) read = json::Document::Read(outcome.result.answer->body);
  if (!outcome.ok || !read.ok()) {
    const RespInfo info = getRespInfo(outcome.result);
    lookup.failureLine = logging::Sprintf(
        "get team %s fail, err:%v, status:%s, message:%s", text::EscapeControls(entry.Team),
        outcome.result.error ? *outcome.result.error
                             : (outcome.ok ? read.error : std::string("<nil>")),
        info.status, info.message);
    return lookup;
  }
  const json::View teams = json::View(read.value).find("teams").value_or(json::View());
  std::int64_t found = entry.TeamUid.empty() ? 0 : matching(teams, "uid", entry.TeamUid, "id");
  if (found == 0) found = matching(teams, "name", entry.Team, "id");
  lookup.id = found;
  return lookup;
}

// Whom an entry names: a role only, a user or team by id only (not to be
// mapped), or a user by login or team by name (asked for).
enum class Names { Role, IdOnly, User, Team };

Names namedBy(const api::FolderPermission& entry) {
  const bool user = entry.UserId != 0 || !entry.UserLogin.empty();
  const bool team = !user && (entry.TeamId != 0 || !entry.Team.empty());
  if (!user && !team) return Names::Role;
  if (user ? entry.UserLogin.empty() : entry.Team.empty()) return Names::IdOnly;
  return user ? Names::User : Names::Team;
}

PersonLookup& lookUp(RestoreRun& run, const api::FolderPermission& entry) {
  return namedBy(entry) == Names::User ? userId(run, entry.UserLogin) : teamId(run, entry);
}

}  // namespace

void lookUpPeople(RestoreRun& run, const ManifestFolder& folder) {
  for (const api::FolderPermission& entry : folder.Permissions) {
    const Names names = namedBy(entry);
    if (names == Names::User || names == Names::Team) lookUp(run, entry);
  }
}

std::vector<api::FolderPermission> mappedPermissions(RestoreRun& run, const ManifestFolder& folder,
                                                     bool& whole, std::vector<std::string>& lines) {
  const std::string title = text::EscapeControls(folder.Title);
  std::vector<api::FolderPermission> out;
  int idsOnly = 0;
  whole = true;
  for (const api::FolderPermission& entry : folder.Permissions) {
    const Names names = namedBy(entry);
    if (names == Names::Role) {
      out.push_back(entry);
      continue;
    }
    if (names == Names::IdOnly) {
      ++idsOnly;
      whole = false;
      continue;
    }
    const bool user = names == Names::User;
    PersonLookup& lookup = lookUp(run, entry);
    if (!lookup.failureLine.empty()) lines.push_back(std::exchange(lookup.failureLine, {}));
    const std::optional<std::int64_t> id = lookup.id;
    if (!id || *id == 0) {
      whole = false;
      if (!id) continue;  // the question's line says why
      if (user) {
        lines.push_back(logging::Sprintf(
            "restore permissions %s: user %s left out, the server has no user of that login", title,
            text::EscapeControls(entry.UserLogin)));
      } else {
        lines.push_back(logging::Sprintf(
            "restore permissions %s: team %s left out, the server has no team of that name", title,
            text::EscapeControls(entry.Team)));
      }
      continue;
    }
    api::FolderPermission mapped;
    (user ? mapped.UserId : mapped.TeamId) = *id;
    mapped.Permission = entry.Permission;
    out.push_back(mapped);
  }
  if (idsOnly != 0) {
    lines.push_back(logging::Sprintf(
        "restore permissions %s: %v user and team entries left out, the backup records their ids "
        "only, which name other people on another server; the role entries are restored",
        title, std::to_string(idsOnly)));
  }
  return out;
}

}  // namespace service
