// The data-source module: each configured data source, one line each, its
// secrets masked. Defined in datasources.cpp.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "conf/config.h"
#include "service/api/grafana.h"
#include "service/tally.h"

namespace service {

// What the import would meet with one data source, in the order it sends
// them: Grafana refuses a data source whose name, or uid, another holds,
// including one that an earlier entry of the same run created.
struct DatasourcePlan {
  const conf::Datasource* source = nullptr;
  std::string body;       // as sent
  std::string takenBy;    // the data source that holds the name or uid; empty: none
  bool uidTaken = false;  // takenBy holds the uid rather than the name
};

// The data sources a server lists, by name and by uid.
struct KnownDatasources {
  std::set<std::string> names;
  std::map<std::string, std::string> uids;  // uid → name
};

// The import's sends, one per configured data source, against what the
// server holds (`known`; pass an empty one when nothing is known).
std::vector<DatasourcePlan> planDatasources(const conf::Config& config, KnownDatasources known);

// Records each data source in `tally` and returns at once, without a line
// for the request under way, when the run is interrupted.
void addDatasource(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                   RunTally& tally);

}  // namespace service
