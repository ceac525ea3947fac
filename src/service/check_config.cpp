// The configuration side of the check: members that no record knows, and
// the dashboard directories that an import would read.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/record.h"
#include "service/check.h"

namespace service {
namespace {

using Names = std::vector<std::string_view>;

// The members each record of the configuration file knows. A new member of
// a record belongs here too, or the check calls it unknown.
const Names kTop = {"grafana_addr",    "grafana_user", "grafana_pass", "grafana_token",
                    "grafana_org_id",  "tls",          "chronograf_addr", "folders",
                    "datasource",      "apiKeys",      "export",       "failure_exit_status"};
const Names kTls = {"ca_file", "cert_file", "key_file", "insecure_skip_verify"};
const Names kFolder = {"uid", "title", "dashboard_path", "dashboard_overwrite"};
const Names kDatasource = {"name",     "type",      "url",           "database",
                           "user",     "password",  "access",        "basicAuth",
                           "basicAuthUser", "basicAuthPassword", "isDefault", "jsonData"};
// Applies one level down, to the jsonData object inside a datasource entry; checkList is what
// descends into it.
const Names kJsonData = {"defaultDatabase"};
const Names kApiKey = {"name", "role"};
const Names kExport = {"folder_uid", "dashboard_uid", "export_path"};

// Levenshtein distance over bytes, so letter case counts. One row is kept instead of a full table:
// after round i, row[j] is the distance between the first i bytes of `a` and the first j of `b`.
// For "ab" and "b" the row goes from 0,1 to 1,1 to 2,1, and the result is 1.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the next line overwrites it: this is the previous round's value, which the
      // following column needs as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known name closest to `name`, when one is close enough to be a typo.
std::string_view closest(std::string_view name, const Names& known) {
  std::string_view best;
  // One more than the largest distance accepted, because the comparison below is strict. A name of
  // 5 bytes may differ by 2, one of 12 by 4: "titel" is 2 away from "title" and so gets it as a
  // suggestion. On a tie the name listed first in `known` stays.
  std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
  for (std::string_view k : known) {
    const std::size_t d = editDistance(name, k);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  // Empty when nothing was close enough, which checkMembers takes as having no suggestion to
  // print.
  return best;
}

// Reports the members of `object` that no field of `known` takes (the
// loader matches names regardless of letter case).
void checkMembers(const json::Value& object, const Names& known, const std::string& where,
                  RunTally& tally, Count& checks) {
  // A value of another kind has no members to compare, so callers may pass whatever they found
  // without testing it first.
  if (!object.isObject()) return;
  for (const json::Member& member : object.members()) {
    const bool isKnown = std::any_of(known.begin(), known.end(),
                                     [&](std::string_view k) { return json::EqualFold(k, member.first); });
    if (isKnown) continue;
    if (std::string_view guess = closest(member.first, known); !guess.empty()) {
      logging::Printf("check: unknown member %s in %s, ignored; did you mean %s?", member.first, where,
                      std::string(guess));
    } else {
      logging::Printf("check: unknown member %s in %s, ignored", member.first, where);
    }
    problem(tally, checks);
  }
}

// The member of `object` that the loader would read for `name`.
const json::Value* member(const json::Value& object, std::string_view name) {
  const json::Value* found = nullptr;
  for (const json::Member& m : object.members()) {
    // An exact match wins at once, even after a match in other letter case. With "Folders" before
    // "folders", asking for "folders" gives the second; without an exact match, the first that
    // differs only in case is returned. The pointer refers into `object` and lasts no longer than
    // it.
    if (m.first == name) return &m.second;
    if (found == nullptr && json::EqualFold(m.first, name)) found = &m.second;
  }
  return found;
}

void checkList(const json::Value& top, std::string_view name, const Names& known, RunTally& tally,
               Count& checks) {
  const json::Value* list = member(top, name);
  // A list that is absent or not an array is passed over without a line or a problem.
  if (list == nullptr || list->kind() != json::Value::Kind::Array) return;
  for (std::size_t i = 0; i < list->items().size(); ++i) {
    const json::Value& entry = list->items()[i];
    // Builds the place shown in the message, counted from 0, such as "datasource[0]", or
    // "datasource[0].jsonData" for the nested object.
    const std::string where = std::string(name) + "[" + std::to_string(i) + "]";
    checkMembers(entry, known, where, tally, checks);
    // The object test comes first because member() walks the entry's members without testing its
    // kind.
    if (name == "datasource" && entry.isObject()) {
      if (const json::Value* data = member(entry, "jsonData")) {
        checkMembers(*data, kJsonData, where + ".jsonData", tally, checks);
      }
    }
  }
}

// Case matters here: "a.JSON" is skipped, while a file named just ".json" qualifies.
bool hasJsonSuffix(std::string_view name) { return name.size() >= 5 && name.ends_with(".json"); }

}  // namespace

void checkConfigFile(const std::string& cfg, RunTally& tally, Count& checks) {
  const platform::Result<std::string> file = fs::ReadFile(cfg);
  if (!file.ok()) return;  // the loader read it a moment ago
  const json::ParseResult parsed = json::ParseOrdered(file.value);
  if (!parsed.ok() || !parsed.value.isObject()) return;
  // Refers into `parsed`, which has to stay alive through the checks below.
  const json::Value& top = parsed.value;
  checkMembers(top, kTop, "the configuration", tally, checks);
  checkList(top, "folders", kFolder, tally, checks);
  checkList(top, "datasource", kDatasource, tally, checks);
  checkList(top, "apiKeys", kApiKey, tally, checks);
  // export and tls are single objects rather than arrays, so they go straight to checkMembers.
  if (const json::Value* e = member(top, "export")) checkMembers(*e, kExport, "export", tally, checks);
  if (const json::Value* t = member(top, "tls")) checkMembers(*t, kTls, "tls", tally, checks);
}

// Returns one title for each file that passes the checks, in listing order. No value means the
// directory could not be used, which differs from an empty list, where it was listed but held no
// acceptable file.
std::optional<std::vector<std::string>> checkDashboardDir(const conf::Folder& folder, RunTally& tally,
                                                          Count& checks) {
  const fs::PathStatus path = fs::Stat(folder.DashboardPath);
  if (!path.exists || path.isFile) {
    logging::Printf("check: folder %s: dashboard_path %s is not a directory", folder.Title,
                    folder.DashboardPath);
    problem(tally, checks);
    return std::nullopt;
  }
  const platform::Result<std::vector<fs::DirEntry>> dir = fs::ListDir(folder.DashboardPath);
  if (!dir.ok()) {
    logging::Printf("check: folder %s: cannot list %s: %v", folder.Title, folder.DashboardPath, dir.error);
    problem(tally, checks);
    return std::nullopt;
  }
  std::vector<std::string> titles;
  for (const fs::DirEntry& entry : dir.value) {
    if (entry.isDir || !hasJsonSuffix(entry.name)) {
      // The import passes over these without a word; the check names them.
      logging::Printf("check: folder %s: %s would be skipped: %s", folder.Title, entry.name,
                      std::string(entry.isDir ? "a directory" : "the name does not end in .json"));
      // Skipped entries are only logged; unlike refused files, they do not count as problems.
      continue;
    }
    const platform::Result<std::string> content = fs::ReadRegularFile(folder.DashboardPath + "/" + entry.name);
    // Holds the first reason for refusal. Parsing runs only while it is empty, so a read error is
    // not replaced by a parse error.
    std::string why = content.error;
    json::ParseResult parsed;
    if (why.empty()) {
      parsed = json::Parse(content.value);
      if (!parsed.ok()) {
        why = parsed.error;
      } else if (!parsed.value.isNull() && !parsed.value.isObject()) {
        why = "not a JSON object";
      }
    }
    if (!why.empty()) {
      logging::Printf("check: folder %s: %s would be refused: %v", folder.Title, entry.name, why);
      problem(tally, checks);
      continue;
    }
    // A file holding just null gets this far, hence the object test before find. It adds an empty
    // title, as does an object whose title is missing or not a string.
    const json::Value* title = parsed.value.isObject() ? parsed.value.find("title") : nullptr;
    titles.push_back(title != nullptr && title->kind() == json::Value::Kind::String ? title->text() : "");
  }
  return titles;
}

}  // namespace service
