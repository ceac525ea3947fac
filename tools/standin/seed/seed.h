// Synthetic content for --seed: folders and realistic dashboards, the same
// for the same count on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "grafana.h"

namespace standin {

struct SeedSummary {
  std::size_t folders = 0;
  std::size_t dashboards = 0;
  std::size_t minBytes = 0;  // smallest dashboard object as served
  std::size_t maxBytes = 0;
  std::size_t totalBytes = 0;
};

// Adds `count` dashboards (and the folders they live in) to an empty state,
// and, when `largeBytes` is not 0, one more dashboard of about that size
// ("Large dashboard", in the first folder).
SeedSummary SeedContent(GrafanaState& st, std::int64_t count, std::size_t largeBytes = 0);

// Adds the tree of seed_tree.cpp (README.md lists it): nested folders where
// the release has them, one title in several folders and at the root,
// awkward titles, and dashboards with annotations, links and a description.
SeedSummary SeedTree(GrafanaState& st);

// Adds `count` schema v2 dashboards (Grafana 12.x with dynamic dashboards,
// or 13.x): panels whose queries name their data source by group and name,
// a library panel, grid, rows, tabs and auto-grid layouts; some at the
// root, some in a folder of their own, some in the tree seed's deepest
// folder when it is there. The same count gives the same content and uids.
SeedSummary SeedV2(GrafanaState& st, std::int64_t count);

// Adds `count` small dashboards (three panels each, uids `small-NNNNNN`)
// spread over folders nested three deep (at the root where the release does
// not nest folders), one in twenty in the General folder; built without
// random draws, so that a hundred thousand seed in seconds.
SeedSummary SeedSmall(GrafanaState& st, std::int64_t count);

// Grafana's own "Annotations & Alerts" entry, which every dashboard's
// annotation list begins with.
void BuiltInAnnotation(json::Writer& w);

// A uid free in `st`, the same for the same salt and index on every run.
std::string UniqueUid(const GrafanaState& st, std::uint64_t salt, std::int64_t index);

// Stores the dashboard object `text` (made by the seeding) and counts it.
void StoreSeedDashboard(GrafanaState& st, SeedSummary& summary, const std::string& text,
                        const std::string& uid, const std::string& title,
                        const std::string& folderUid, const std::string& created);

}  // namespace standin
