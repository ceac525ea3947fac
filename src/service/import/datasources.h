// The data-source module: each configured data source, one line each, its
// secrets masked. Defined in datasources.cpp.
#pragma once

#include <string>

#include "conf/config.h"
#include "service/api/grafana.h"
#include "service/tally.h"

namespace service {

// Records each data source in `tally` and returns at once, without a line
// for the request under way, when the run is interrupted.
void addDatasource(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                   RunTally& tally);

}  // namespace service
