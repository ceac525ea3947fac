// Every organisation of the server in one backup (export.organizations
// "all"), and its restore, matched by name. Defined in organizations.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/json_view.h"
#include "service/api/grafana.h"
#include "service/backup/manifest.h"
#include "service/tally.h"

namespace service {

struct Organisation {
  std::int64_t id = 0;
  std::string name;
};

// The entries of GET /api/orgs's list; an entry without a numeric id is
// passed over.
std::vector<Organisation> readOrganisations(const json::View& list);

// The id of the organisation named `name` among `existing`, 0 when none is.
// Of two of one name the later wins.
std::int64_t matchOrganisation(const std::vector<Organisation>& existing, const std::string& name);

// GET /api/orgs (a server administrator's); nothing after the failure line.
std::optional<std::vector<Organisation>> listOrganisations(const Grafana& grafana);

// The backup of one organisation, with the configuration and the request
// object of that organisation and the count its dashboards go into.
using OrganisationBackup = std::function<void(const conf::Config&, const Grafana&, Count&)>;

// Lists the organisations and backs up each into the folder named after it
// below the export folder, with the organisation's header; then writes the
// manifest that names them, when every one of them succeeded. With a token,
// one line says why only its own organisation is backed up, which then is,
// as without export.organizations.
void backupEveryOrganisation(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                             Count& count, const OrganisationBackup& backUpOne);

// The restore of one organisation's backup folder `dir`, with its request
// object and its id.
using OrganisationRestore =
    std::function<void(const std::string& dir, const Grafana&, std::int64_t orgId)>;

// Matches the manifest's organisations by name with the server's; creates
// the missing ones with restore.create_organizations, else names and skips
// each (a failure); restores each matched one from its folder.
void restoreEveryOrganisation(const conf::Restore& settings, const Grafana& grafana,
                              const std::string& dir, const Manifest& manifest, RunTally& tally,
                              Count& count, const OrganisationRestore& restoreOne);

}  // namespace service
