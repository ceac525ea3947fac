// The data-source references inside a dashboard (or a library panel's
// model), checked against the data sources of the server it goes to and,
// where a reference can be read one way only, rewritten. Pure functions, a
// document in and bytes out; they reach no server. Defined in
// datasource_refs.cpp.
//
// A reference is the object a "datasource" member holds:
// - {"type": ..., "uid": ...} in classic dashboards, anywhere (panels,
//   panels of rows, targets, template variables, annotations);
// - {"name": uid} in schema-v2 dashboards, beside the query's "group" (the
//   data source's type).
// References to Grafana's built-in sources and to variables are never
// touched: "-- Grafana --", "-- Mixed --", "-- Dashboard --", "grafana",
// "__expr__", and any uid that holds a "$".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_document.h"
#include "platform/result.h"

namespace service {

// A data source as a server lists it.
struct KnownSource {
  std::string uid;
  std::string name;
  std::string type;
};

// The data sources of Grafana's list answer (GET /api/datasources): an
// array of objects; the error is the reader's.
[[nodiscard]] platform::Result<std::vector<KnownSource>> readKnownSources(std::string_view body);
// The same of a list already read (a backup manifest's "datasources"); an
// item that is no object stands as a source without uid, name or type.
std::vector<KnownSource> knownSourcesOf(const json::Document& list);

// A reference that names no data source of the target and that no rewrite
// resolves: its uid, its type, and the name the source server gave it
// (empty when the source's list does not hold it).
struct UnresolvedRef {
  std::string name;
  std::string type;
  std::string uid;
  bool operator==(const UnresolvedRef&) const = default;
};

struct RemappedRefs {
  // The document's writing (members in byte order) with the rewritten uids;
  // empty when nothing was rewritten, so the caller keeps its own bytes.
  std::string text;
  std::size_t kept = 0;       // references the target resolves as they are
  std::size_t rewritten = 0;  // references rewritten to the target's uid
  // In the order of the writing, each uid and type once.
  std::vector<UnresolvedRef> unresolved;
  // The references rewritten (or, without `rewrite`, that would be): the
  // recorded source's name, the type and the uid they carried, each once.
  std::vector<UnresolvedRef> rewrittenRefs;
};

// The reference's uid is the target's when the target has a data source of
// that uid (and of that type, when the reference names one). Otherwise,
// when `source` (the server the document came from) names that uid and the
// target has a data source of the same name and type, the reference is
// rewritten to the target's uid (when `rewrite` is true; when false it is
// counted as rewritten but left as it is). Anything else is unresolved.
RemappedRefs remapDatasourceRefs(const json::Document& document,
                                 const std::vector<KnownSource>& source,
                                 const std::vector<KnownSource>& target, bool rewrite = true);

// A dashboard file of the folder import under datasource_map (`map`: from
// a source data source's uid or name to the name of a target data source;
// `target`: this Grafana's data sources).
// - Each "datasource" input of its "__inputs" (a file exported for sharing
//   outside its server) gets the uid of the data source that the map names
//   for the input's name, else of the target's only data source of the
//   input's pluginId; each "${NAME}" of a resolved input in any text of the
//   file becomes that uid.
// - Each reference whose uid (a string reference: name) the map holds is
//   rewritten to the named data source's uid (name).
// - "__inputs", "__requires" and "__elements" are left out; the library
//   panels of "__elements" (their models rewritten the same way) are handed
//   back, for the import to create before the dashboard.
struct MappedLibraryPanel {
  std::string uid;
  std::string name;
  std::int64_t kind = 1;
  std::string model;  // its writing
};
struct MappedFile {
  std::string text;  // the file's writing, members in byte order; empty on error
  std::vector<MappedLibraryPanel> libraryPanels;  // of "__elements", by uid
  // Why the file cannot be posted: an input that resolves to none or to
  // several data sources, or a data source the map names that the target
  // does not have. Empty when it can.
  std::string error;
};
MappedFile mapImportedFile(const json::Document& file,
                           const std::map<std::string, std::string>& map,
                           const std::vector<KnownSource>& target);

// True for the uids that name no data source of a server: the built-in
// ones and any that holds a variable.
bool isBuiltinOrVariableRef(std::string_view uid);

}  // namespace service
