// What the check says of the App Platform API: which generation of the API
// the server speaks, and, when it speaks the App Platform one, how many
// dashboards it keeps in the v2 schema and what the export would make of
// them. GET requests only.
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/text.h"
#include "service/api/app_platform.h"
#include "service/api/endpoints.h"
#include "service/check/check.h"

namespace service {
namespace {

std::string joined(const std::vector<std::string>& versions) {
  std::string out;
  for (const std::string& v : versions) out += (out.empty() ? "" : ", ") + text::EscapeControls(v);
  return out.empty() ? std::string("none") : out;
}

// The dashboards the server keeps in the v2 schema, counted through the
// list the backup reads; nothing when the list cannot be read (its line
// said so).
std::optional<std::size_t> countV2(const conf::Config& config, const Grafana& grafana,
                                   const api::ServedApis& served, RunTally& tally, Count& checks) {
  std::int64_t org = config.GrafanaOrgId;
  api::Outcome asked;
  if (org == 0) org = api::currentOrgId(grafana, asked);
  if (org == 0) return std::nullopt;  // the organisation line said why
  const std::string space = api::namespaceOf(org);
  const std::string version = api::stableVersion(served.dashboard);
  std::size_t v2 = 0, all = 0;
  const api::PagedList list = api::listAll(
      grafana, {api::kDashboardGroup, version, space, "dashboards"}, [&](const json::View& object) {
        ++all;
        v2 += api::storedAsV2(object) ? 1 : 0;
        return !tally.interrupted();
      });
  if (list.interrupted || tally.interrupted()) return std::nullopt;
  if (list.failed) {
    const RespInfo info = getRespInfo(list.failure);
    logging::Printf("check: cannot list the dashboards (GET %s), err:%v, status:%s",
                    list.failedPath,
                    list.decodeError.empty() ? std::string(logging::ErrorText(list.failure.error))
                                             : list.decodeError,
                    info.status);
    problem(tally, checks);
    return std::nullopt;
  }
  logging::Printf("check: grafana keeps %v of its %v dashboards in the v2 schema",
                  std::to_string(v2), std::to_string(all));
  passed(tally, checks);
  return v2;
}

// What the export of the configuration makes of the v2 dashboards.
void sayWhatTheExportMakesOfV2(const conf::Config& config, const Release& release, std::size_t v2) {
  if (v2 == 0 || !config.Export) return;
  const std::string n = std::to_string(v2);
  if (config.Export->Layout == "tree") {
    logging::Printf(
        "check: the backup (layout tree) would keep the %v dashboards of the v2 "
        "schema whole, through the App Platform API",
        n);
    return;
  }
  if (release.since(13, 0)) {
    logging::Printf(
        "check: warning: the flat export would write the %v dashboards of the v2 schema as "
        "Grafana renders them in the classic schema, without their rows, tabs and auto-grids; "
        "export.layout \"tree\" keeps them whole",
        n);
  } else {
    logging::Printf(
        "check: warning: the flat export would fail on the %v dashboards of the v2 schema "
        "(Grafana answers 406 for them); export.layout \"tree\" keeps them whole",
        n);
  }
}

}  // namespace

api::ServedApis checkAppPlatform(const conf::Config& config, const Grafana& grafana,
                                 const std::string& version, RunTally& tally, Count& checks) {
  // Releases before 12 have no App Platform API: nothing is asked of them,
  // and nothing said, as before it existed.
  const Release release = ReadRelease(version);
  if (release.major != 0 && !release.since(12, 0)) return {};
  const api::Discovery apis = api::discover(grafana);
  if (tally.interrupted()) return {};
  if (!apis.outcome.ok || (apis.served.dashboard.empty() && apis.served.folder.empty())) {
    logging::Printf("check: grafana speaks the classic API only");
    return {};
  }
  logging::Printf("check: grafana speaks the App Platform API: dashboards %v; folders %v",
                  joined(apis.served.dashboard), joined(apis.served.folder));
  if (!apis.readable()) return apis.served;
  if (const std::optional<std::size_t> v2 = countV2(config, grafana, apis.served, tally, checks))
    sayWhatTheExportMakesOfV2(config, release, *v2);
  return apis.served;
}

}  // namespace service
