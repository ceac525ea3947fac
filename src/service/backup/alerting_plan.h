// What the restore of alerting objects does with each one, decided without
// a request: the restore follows it and the check shows it. Also the
// bodies the restore sends, made from the backed-up files. Defined in
// alerting_plan.cpp.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_view.h"
#include "service/content/datasource_refs.h"

namespace service {

// What the server's contact points answer in place of a secret setting.
inline constexpr std::string_view kRedacted = "[REDACTED]";

enum class AlertingAction {
  Create,          // not on the server: made
  Replace,         // on the server, overwrite on: replaced
  Keep,            // on the server, overwrite off: left as it is, with a line
  MissingSecrets,  // a contact point whose secrets the configuration lacks: not posted
  Skip,            // the policy tree without restore.alerting_policies: left as it is
};

// The action for an object that `exists` (or not) on the server.
AlertingAction planAction(bool exists, bool overwrite);

// The settings of a contact point that hold "[REDACTED]" and that
// `secrets` (its entry of restore.secrets.contact_points, or none) gives no
// value for; nested settings named by their members joined with ".".
std::vector<std::string> missingSecrets(const json::View& contactPoint,
                                        const std::map<std::string, std::string>* secrets);

// The body of a contact point: the file's object without "provenance", each
// "[REDACTED]" setting given its value from `secrets`.
std::string contactPointBody(const json::View& contactPoint,
                             const std::map<std::string, std::string>* secrets);

// True when `body` holds the text "[REDACTED]" as a value anywhere: such a
// body must never be sent, the server would keep it as the secret.
bool holdsRedacted(const json::View& body);

// An object without the members the server keeps for itself and refuses or
// checks on a write ("provenance", "version", ...), at its top.
std::string withoutServerMembers(const json::View& object);

// What a rule's data-source uids are resolved against: the data sources
// the backup recorded and the target's (none when its list is not known:
// every uid stays), and whether a uid is rewritten at all
// (restore.map_datasources).
struct RuleSources {
  const std::vector<KnownSource>* recorded = nullptr;
  const std::vector<KnownSource>* target = nullptr;
  bool rewrite = true;
};

// The body that replaces a rule group: the file's interval, rules and
// title, each rule without the server's members and with its queries'
// data-source uids given by ruleDatasourceUid.
std::string ruleGroupBody(const json::View& group, const RuleSources& sources);

// The uid a rule's query sends for the data source `uid` of the backed-up
// server, by the rule of the dashboards' references: a uid the target
// lacks but has by the recorded source's name and type becomes the
// target's uid. "__expr__" (an expression) and any other uid stay.
std::string ruleDatasourceUid(std::string_view uid, const RuleSources& sources);

}  // namespace service
