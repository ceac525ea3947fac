// The Chronograf module: a default InfluxDB source and its Kapacitor,
// unless Chronograf lists source 1 already. Defined in connections.cpp.
#pragma once

#include <string>

#include "conf/config.h"
#include "service/api/chronograf.h"
#include "service/tally.h"

namespace service {

// The step adds the default source and its Kapacitor unless Chronograf
// lists a source with the id "1" (`listed` as api::readConnections read it,
// also when it reported an error).
bool hasDefaultSource(const api::Connections& listed);

// Records each entry in `tally` and returns at once, without a line for the
// request under way, when the run is interrupted.
void addConnections(const conf::Config& config, const api::Chronograf& chronograf,
                    const std::string& modules, RunTally& tally);

}  // namespace service
