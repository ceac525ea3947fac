// The restore module: a tree backup back onto the server, when the
// configuration has a "restore" member. Defined in restore.cpp.
#pragma once

#include <string>
#include <vector>

#include "conf/config.h"
#include "service/api/grafana.h"
#include "service/backup/manifest.h"
#include "service/tally.h"

namespace service {

// The manifest's folders (parents first, with their uids), every dashboard
// with its uid into its folder, and, when asked, the folders' permission
// entries. One line per item and a closing count line. Records each item
// in `tally` and returns at once, without a line for the request under
// way, when the run is interrupted.
void addRestore(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                RunTally& tally);

// The uids that more than one folder, or more than one dashboard, of the
// manifest carries, for a line; empty when there are none. The restore
// refuses such a manifest.
std::string duplicateUids(const Manifest& manifest);
// The manifest's folders, parents before their children: by the number of
// ancestors the manifest knows, then by uid.
std::vector<const ManifestFolder*> parentsFirst(const Manifest& manifest);

}  // namespace service
