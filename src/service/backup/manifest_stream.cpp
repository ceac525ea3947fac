#include "service/backup/manifest_stream.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "platform/fs.h"
#include "platform/json_document.h"
#include "platform/json_stream.h"
#include "platform/json_view.h"
#include "platform/record.h"

namespace service {
namespace {

constexpr std::string_view kDashboards = "dashboards";
// The folders are cut out too: a backup of a hundred thousand dashboards
// has a thousand folders, whose text and index would be held beside their
// records while the rest of the manifest is read.
constexpr std::string_view kFolders = "folders";

// One entry of "dashboards" or "folders" read as readManifest reads each
// (`read`): nullopt for a null entry, which holds none; false when it does
// not read.
template <typename Entry>
bool readEntry(std::string_view text, std::optional<Entry>& out,
               void (*read)(json::RecordReader&, const json::View&, Entry&)) {
  out.reset();
  const platform::Result<json::Document> document = json::Document::Read(std::string(text));
  if (!document.ok()) return false;
  const json::View entry(document.value);
  if (entry.isNull()) return true;
  json::RecordReader r;
  read(r, entry, out.emplace());
  return r.ok();
}

// Cuts the manifest: the names of its other members to `member`, its
// dashboard entries (null ones left out) to `entry`; with `folders` its
// folder entries, with `rest` the manifest without its dashboards and
// folders. False when the manifest is not one the walk takes, when it
// cannot be read, or when a handler stopped.
bool cutManifest(const std::string& dir, std::int64_t limitMb,
                 const std::function<bool(std::string_view)>& member,
                 const std::function<bool(ManifestDashboard)>& entry,
                 std::deque<ManifestFolder>* folders = nullptr, std::string* rest = nullptr,
                 bool* stopped = nullptr) {
  bool entryStopped = false;
  std::optional<ManifestDashboard> d;
  std::optional<ManifestFolder> f;
  const auto element = [&](std::size_t array, std::string_view text) {
    if (array == 1) {
      if (folders == nullptr) return true;
      if (!readEntry(text, f, readManifestFolder)) return false;
      if (f) folders->push_back(std::move(*f));
      return true;
    }
    if (!readEntry(text, d, readManifestDashboard)) return false;
    if (!d) return true;
    entryStopped = !entry(std::move(*d));
    return !entryStopped;
  };
  json::ObjectCutter cutter({kDashboards, kFolders}, {member, element}, rest != nullptr);
  const platform::Status read =
      fs::ReadFileBelowInPieces(dir, std::string(kManifestName), limitMb,
                                [&](std::string_view piece) { return cutter.feed(piece); });
  if (stopped != nullptr) *stopped = entryStopped;
  if (!read.ok() || !cutter.finish()) return false;
  if (rest != nullptr) *rest = std::move(cutter.rest());
  return true;
}

// The member's name as readManifest matches it; false when it does not
// read.
bool decodedName(std::string_view quoted, std::string& name) {
  const platform::Result<json::Document> read = json::Document::Read(std::string(quoted));
  if (!read.ok()) return false;
  name = json::View(read.value).text();
  return true;
}

}  // namespace

std::set<std::string> uidsGivenTwice(std::vector<const std::string*> uids) {
  std::sort(uids.begin(), uids.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  std::set<std::string> twice;
  for (std::size_t i = 1; i < uids.size(); ++i) {
    if (*uids[i] == *uids[i - 1]) twice.insert(*uids[i]);
  }
  return twice;
}

std::optional<ManifestScan> scanManifest(const std::string& dir, std::int64_t limitMb) {
  ManifestScan scan;
  std::vector<std::string> names;
  // The backup writes the dashboards sorted by uid, so that one given twice
  // comes next to itself: only the last uid is kept while they come sorted.
  std::string lastUid;
  bool sorted = true;
  const auto member = [&](std::string_view quoted) {
    // A name readManifest would take for the dashboards or the folders, or
    // one given twice, is left to the whole read.
    std::string name;
    if (!decodedName(quoted, name) || json::EqualFold(name, kDashboards) ||
        json::EqualFold(name, kFolders) ||
        std::find(names.begin(), names.end(), name) != names.end()) {
      return false;
    }
    names.push_back(std::move(name));
    return true;
  };
  const auto entry = [&](ManifestDashboard d) {
    if (scan.dashboards != 0) {
      if (d.Uid == lastUid) scan.uidsGivenTwice.insert(d.Uid);
      if (d.Uid < lastUid) sorted = false;
    }
    ++scan.dashboards;
    lastUid = std::move(d.Uid);
    return true;
  };
  std::deque<ManifestFolder> folders;
  std::string rest;
  if (!cutManifest(dir, limitMb, member, entry, &folders, &rest)) return std::nullopt;
  platform::Result<Manifest> read = readManifest(std::move(rest));
  if (!read.ok()) return std::nullopt;
  scan.rest = std::move(read.value);
  scan.rest.Folders.reserve(folders.size());
  for (ManifestFolder& f : folders) scan.rest.Folders.push_back(std::move(f));
  if (!sorted) {
    // Edited by hand: every uid is needed to find those given twice.
    std::vector<std::string> uids;
    uids.reserve(scan.dashboards);
    const auto collect = [&](ManifestDashboard d) {
      uids.push_back(std::move(d.Uid));
      return true;
    };
    const auto skip = [](std::string_view) { return true; };
    if (!cutManifest(dir, limitMb, skip, collect) || uids.size() != scan.dashboards) {
      return std::nullopt;
    }
    std::vector<const std::string*> pointers;
    pointers.reserve(uids.size());
    for (const std::string& uid : uids) pointers.push_back(&uid);
    scan.uidsGivenTwice = uidsGivenTwice(std::move(pointers));
  }
  return scan;
}

WalkEnd walkManifestDashboards(const std::string& dir, std::int64_t limitMb, std::size_t expected,
                               const std::function<bool(ManifestDashboard)>& each) {
  std::size_t given = 0;
  bool stopped = false;
  const auto skip = [](std::string_view) { return true; };
  const bool whole = cutManifest(
      dir, limitMb, skip,
      [&](ManifestDashboard d) {
        // More entries than the scan counted: the file changed meanwhile.
        if (++given > expected) return true;
        return each(std::move(d));
      },
      nullptr, nullptr, &stopped);
  if (stopped) return WalkEnd::Stopped;
  return whole && given == expected ? WalkEnd::Done : WalkEnd::Changed;
}

}  // namespace service
