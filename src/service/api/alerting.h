// The alerting objects of an organisation through the provisioning API
// (/api/v1/provisioning, Grafana 9 and later): alert rules and their
// groups, contact points, the notification policy tree, notification
// templates and mute timings. Every write carries X-Disable-Provenance, so
// that what a restore puts back stays editable in the UI. Names and uids are
// escaped as one path segment. Defined in alerting.cpp.
#pragma once

#include <string_view>

#include "service/api/grafana.h"

namespace service::api {

inline constexpr std::string_view kDisableProvenance = "X-Disable-Provenance: true";

// Alert rules: the list, and the groups they live in. A group is replaced
// whole (its interval and rules) and made when it is not there: 200.
Endpoint listAlertRules();
Endpoint getRuleGroup(std::string_view folderUid, std::string_view group);
Endpoint replaceRuleGroup(std::string_view folderUid, std::string_view group);

// Contact points: made with 202 and replaced by uid with 202.
Endpoint listContactPoints();
Endpoint createContactPoint();
Endpoint replaceContactPoint(std::string_view uid);

// The notification policy tree: one per organisation, replaced whole (202).
Endpoint getPolicies();
Endpoint replacePolicies();

// Notification templates: a PUT by name makes or replaces one (202).
Endpoint listTemplates();
Endpoint putTemplate(std::string_view name);

// Mute timings: made with 201, replaced by name with 200.
Endpoint listMuteTimings();
Endpoint createMuteTiming();
Endpoint replaceMuteTiming(std::string_view name);

}  // namespace service::api
