// The dashboard module: each configured folder, its Viewer permission (with
// the folder's other permissions kept when asked), then the dashboard files
// of its directory. Defined in folders.cpp and dashboard_files.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/fs.h"
#include "platform/result.h"
#include "service/api/grafana.h"
#include "service/content/datasource_refs.h"
#include "service/tally.h"

namespace service {

// folders.cpp: records each item in `tally` and returns at once, without a
// line for the request under way, when the run is interrupted.
void addFolder(const conf::Config& config, const Grafana& grafana, const std::string& modules,
               RunTally& tally);

// dashboard_files.cpp: the dashboard files of one folder.

// The file `entry` of the folder's dashboard directory, as the import reads
// it: no link below the directory is followed, but for a link to a file
// inside it; one that leads outside sets `outside` and fails. A file of more
// than `sizeLimitMb` MiB fails unread.
platform::Result<std::string> readDashboardFile(const conf::Folder& folder,
                                                const fs::DirEntry& entry, std::int64_t sizeLimitMb,
                                                bool& outside);

// Byte for byte and case-sensitive; the name ".json" itself counts.
bool hasJsonSuffix(std::string_view name);

// datasource_map and the data sources of this Grafana, listed once per run
// (see content/datasource_refs.h). Without datasource_map the import has
// none and posts each file as it is.
struct DatasourceMapping {
  const std::map<std::string, std::string>* map = nullptr;
  std::vector<KnownSource> target;
};

// What the import does with one entry of the folder's dashboard directory,
// found without sending anything: the import sends each planned post, the
// check prints each plan. Files are read one at a time, so planning a file
// holds only that file.
struct PlannedFile {
  enum class Kind {
    kNotTried,    // a directory, or a name without .json: passed over without a word
    kOutside,     // a link that leads outside the directory
    kUnreadable,  // the file cannot be read (or is above the size limit)
    kNotObject,   // JSON, but neither an object nor null
    kBadJson,     // no JSON the import takes
    kAppObject,   // a dashboard object of the App Platform API, not a dashboard JSON
    kUnmapped,    // under datasource_map, an input or a reference that resolves to nothing
    kPost,        // posted with `body`
  };
  Kind kind = Kind::kNotTried;
  std::string error;  // why it is not posted
  std::string body;   // the save body
  std::string title;  // the dashboard's title text, empty when it has none
  std::string uid;    // the uid the body carries, empty when none
  // The members of the file the body leaves out (the eight-member body).
  std::vector<std::string> leftOut;
  // Under datasource_map, the library panels of the file's "__elements",
  // created (when missing) before the dashboard is posted.
  std::vector<MappedLibraryPanel> libraryPanels;
};
PlannedFile planDashboardFile(const conf::Folder& folder, const fs::DirEntry& entry,
                              std::int64_t sizeLimitMb, const DatasourceMapping* mapping = nullptr);

// Posts every dashboard file of the folder's dashboard directory into it,
// counting each file tried in `count`. A file of more than `sizeLimitMb`
// MiB fails unread. With `width` above 1, up to that many posts are under
// way at once (never two that could meet on the server); the lines are
// those of one post at a time, in the same order.
void importDashboard(const Grafana& grafana, const conf::Folder& folder, std::int64_t sizeLimitMb,
                     const DatasourceMapping* mapping, std::size_t width, RunTally& tally,
                     Count& count);

}  // namespace service
