/*
 * Describes requests to the provisioning API as Endpoint values; nothing is sent here. Reads are
 * built by get and writes by write, which adds the provenance header, and both put the common
 * prefix in front through path.
 */
#include "service/api/alerting.h"

#include <string>

namespace service::api {
namespace {

constexpr std::string_view kProvisioning = "/api/v1/provisioning";

// `rest` must bring its own leading slash, as the two parts are simply joined.
std::string path(std::string_view rest) { return std::string(kProvisioning).append(rest); }

Endpoint get(std::string_view rest) { return {"GET", path(rest)}; }

// A write that leaves the object editable in the UI.
Endpoint write(const char* method, std::string rest, std::array<int, 2> success) {
  return {method, path(rest), success, std::string(kDisableProvenance)};
}

// Each part is escaped by itself before joining, so a slash in a group name cannot become a
// separator of the path.
std::string groupPath(std::string_view folderUid, std::string_view group) {
  return "/folder/" + escapeSegment(folderUid) + "/rule-groups/" + escapeSegment(group);
}

}  // namespace

Endpoint listAlertRules() { return get("/alert-rules"); }
Endpoint getRuleGroup(std::string_view folderUid, std::string_view group) {
  return get(groupPath(folderUid, group));
}
Endpoint replaceRuleGroup(std::string_view folderUid, std::string_view group) {
  // One status is expected here; the 0 fills the second place of the pair.
  return write("PUT", groupPath(folderUid, group), {200, 0});
}

Endpoint listContactPoints() { return get("/contact-points"); }
Endpoint createContactPoint() { return write("POST", "/contact-points", {202, 0}); }
// The uid is escaped before it joins the path, as the names in the replacements below are.
Endpoint replaceContactPoint(std::string_view uid) {
  return write("PUT", "/contact-points/" + escapeSegment(uid), {202, 0});
}

Endpoint getPolicies() { return get("/policies"); }
Endpoint replacePolicies() { return write("PUT", "/policies", {202, 0}); }

Endpoint listTemplates() { return get("/templates"); }
Endpoint putTemplate(std::string_view name) {
  return write("PUT", "/templates/" + escapeSegment(name), {202, 0});
}

Endpoint listMuteTimings() { return get("/mute-timings"); }
Endpoint createMuteTiming() { return write("POST", "/mute-timings", {201, 0}); }
Endpoint replaceMuteTiming(std::string_view name) {
  return write("PUT", "/mute-timings/" + escapeSegment(name), {200, 0});
}

}  // namespace service::api
