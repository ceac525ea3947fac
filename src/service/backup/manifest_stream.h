// The manifest of a tree backup read with its dashboards walked one entry
// at a time rather than held: a restore of a hundred thousand dashboards
// holds one entry, not the manifest's text, its index and every entry.
// Defined in manifest_stream.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/backup/manifest.h"

namespace service {

// What the first walk of a manifest found.
struct ManifestScan {
  // Every member but "dashboards", read as readManifest reads them; its
  // Dashboards stay empty.
  Manifest rest;
  std::size_t dashboards = 0;            // the entries that are not null
  std::set<std::string> uidsGivenTwice;  // of the dashboards
};

// Reads <dir>/manifest.json in pieces, below `dir` and within `limitMb` as
// fs::ReadFileBelow reads it, and checks every dashboard entry as
// readManifest does. nullopt when the walk does not take the manifest
// cleanly (it cannot be read, is not JSON, gives a member twice, holds a
// value of the wrong kind...): the caller reads it whole then, which says
// exactly what is wrong. A manifest whose dashboards do not come sorted by
// uid, as the backup writes them, is walked once more for their uids.
[[nodiscard]] std::optional<ManifestScan> scanManifest(const std::string& dir,
                                                       std::int64_t limitMb);

// How a walk of the dashboards ended.
enum class WalkEnd {
  Done,
  Stopped,  // `each` returned false
  Changed,  // the manifest no longer reads as the scan read it
};

// Gives each dashboard entry of the manifest that scanManifest took to
// `each`, in the manifest's order; `expected` is the scan's count of them.
WalkEnd walkManifestDashboards(const std::string& dir, std::int64_t limitMb, std::size_t expected,
                               const std::function<bool(ManifestDashboard)>& each);

// The uids that `uids` holds more than once.
std::set<std::string> uidsGivenTwice(std::vector<const std::string*> uids);

}  // namespace service
