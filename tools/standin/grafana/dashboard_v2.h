// Schema v2 dashboards (elements placed by a layout) and the lossy classic
// rendition that 13.x servers give of one.
#pragma once

#include <string>

#include "json_oracle/json_value.h"

namespace standin {

// The classic (v1) dashboard object a 13.x server shows for the v2 spec
// `spec` (read with json::Parse): title, description, tags, time and time
// zone kept; every panel and library panel the layout places, in layout
// order, flattened into one `panels` list; rows, tabs, auto grids,
// variables and annotations gone. Queries name their data source as
// {"type": group, "uid": datasource.name}.
[[nodiscard]] std::string ClassicRenditionOfV2(const json::Value& spec);

}  // namespace standin
