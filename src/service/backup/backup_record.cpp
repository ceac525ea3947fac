// The backup's record of the dashboards it staged (StagedDashboards, see
// backup_run.h).
#include <algorithm>
#include <cstring>

#include "platform/fs.h"
#include "service/backup/backup_run.h"

namespace service {
namespace {

constexpr std::string_view kNameSeparator = "__";
constexpr std::string_view kNameEnd = ".json";

// The texts `a` and `b`, each given in pieces, compared as the pieces
// joined would be, without joining them.
int comparePieces(const std::array<std::string_view, 4>& a,
                  const std::array<std::string_view, 4>& b) {
  std::size_t ai = 0, at = 0, bi = 0, bt = 0;  // piece, and place in it
  for (;;) {
    while (ai < a.size() && at == a[ai].size()) ++ai, at = 0;
    while (bi < b.size() && bt == b[bi].size()) ++bi, bt = 0;
    // Used-up and empty pieces were skipped above, so an index at the end means that whole text is
    // done: both done gives 0, only a gives -1, only b gives 1.
    if (ai == a.size() || bi == b.size())
      return (ai == a.size() ? 0 : 1) - (bi == b.size() ? 0 : 1);
    // Both rests are non-empty here, so n is at least 1 and the loop advances. For the pieces ab,
    // c against a, bc it compares a, then b, then c, and ends with 0.
    const std::size_t n = std::min(a[ai].size() - at, b[bi].size() - bt);
    if (const int c = a[ai].substr(at, n).compare(b[bi].substr(bt, n)); c != 0) return c;
    at += n;
    bt += n;
  }
}

}  // namespace

// Puts back the prefix that add() cuts off when it keeps just the last six characters of a
// temporary name.
std::string temporaryName(const std::array<char, 6>& temp) {
  return std::string(fs::kTemporaryPrefix).append(temp.data(), temp.size());
}

// Returns the index of the pair of uid and directory in folders_, adding it at first sight. The
// length in front keeps pairs apart that would join to the same text: uid a with dir bc gives
// 1:abc, uid ab with dir c gives 2:abc.
std::uint32_t StagedDashboards::folderOf(std::string_view uid, std::string_view dir) {
  std::string key = std::to_string(uid.size());
  key.append(":").append(uid).append(dir);
  const auto [at, added] =
      folderIndex_.try_emplace(std::move(key), static_cast<std::uint32_t>(folders_.size()));
  if (added) folders_.push_back({std::string(uid), std::string(dir)});
  return at->second;
}

std::uint32_t StagedDashboards::kindOf(std::string_view schema, std::string_view apiVersion) {
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    if (kinds_[i].schema == schema && kinds_[i].apiVersion == apiVersion) {
      return static_cast<std::uint32_t>(i);
    }
  }
  kinds_.push_back({std::string(schema), std::string(apiVersion)});
  return static_cast<std::uint32_t>(kinds_.size() - 1);
}

// Expects file to be dir, a slash and the name, and temporary to be at least as long as the
// prefix; substr and copy throw on shorter input.
void StagedDashboards::add(const DashboardToStage& dashboard, std::string_view dir,
                           std::string_view file, std::string_view temporary) {
  const ManifestDashboardItem& d = dashboard.entry;
  Entry e;
  // One pointer and two sizes describe both texts, which works only if the title follows the uid
  // directly in memory. Lasting text already laid out so is pointed to and must outlive this
  // record; anything else is copied into texts_ in that layout.
  if (dashboard.lasting && d.Title.data() == d.Uid.data() + d.Uid.size()) {
    e.text = d.Uid.data();
  } else {
    char* text = texts_.take(d.Uid.size() + d.Title.size());
    std::memcpy(text, d.Uid.data(), d.Uid.size());
    std::memcpy(text + d.Uid.size(), d.Title.data(), d.Title.size());
    e.text = text;
  }
  e.version = d.Version;
  e.uidSize = static_cast<std::uint32_t>(d.Uid.size());
  e.titleSize = static_cast<std::uint32_t>(d.Title.size());
  e.folder = folderOf(d.FolderUid, dir);
  e.kind = kindOf(d.Schema, d.ApiVersion);
  // The name is kTemporaryPrefix and six characters (fs::IsTemporaryName).
  temporary.copy(e.temp.data(), e.temp.size(), fs::kTemporaryPrefix.size());
  entries_.push_back(e);
  std::string_view name = file.substr(dir.size() + 1);
  const std::array<std::string_view, 4> plain{d.Title, kNameSeparator, d.Uid, kNameEnd};
  // Only a name that differs from title__uid.json is stored, for example one changed to suit the
  // file system. Entries are only appended, so names_ stays sorted by index, which the binary
  // search in nameOf() needs.
  if (comparePieces(plain, {name}) != 0) {
    names_.emplace_back(static_cast<std::uint32_t>(entries_.size() - 1), std::string(name));
  }
}

// The pieces are views, partly into names_, so they must not be kept across a later add(). A
// stored name fills the first piece and leaves the other three empty, which comparePieces() skips.
std::array<std::string_view, 4> StagedDashboards::nameOf(std::size_t i) const {
  const auto held = std::lower_bound(
      names_.begin(), names_.end(), i,
      [](const std::pair<std::uint32_t, std::string>& n, std::size_t at) { return n.first < at; });
  if (held != names_.end() && held->first == i) return {held->second};
  const Entry& e = entries_[i];
  return {titleOf(e), kNameSeparator, uidOf(e), kNameEnd};
}

std::string StagedDashboards::fileOf(std::size_t i) const {
  std::string file = folders_[entries_[i].folder].dir;
  file.push_back('/');
  for (const std::string_view piece : nameOf(i)) file.append(piece);
  return file;
}

std::string StagedDashboards::temporaryOf(std::size_t i) const {
  return temporaryName(entries_[i].temp);
}

// One view per pair of folder uid and directory, so a directory used by two uids appears twice.
// The views point into folders_ and do not survive its growth.
std::vector<std::string_view> StagedDashboards::dirs() const {
  std::vector<std::string_view> dirs;
  for (const Folder& f : folders_) dirs.push_back(f.dir);
  return dirs;
}

bool StagedDashboards::holdsFile(std::string_view file) {
  // The index is built at the first question and again once entries were added; comparing sizes is
  // enough because entries are never removed. Alternating add() and holdsFile() would sort each
  // time.
  if (byFile_.size() != entries_.size()) {
    byFile_.resize(entries_.size());
    for (std::uint32_t i = 0; i < byFile_.size(); ++i) byFile_[i] = i;
    std::sort(byFile_.begin(), byFile_.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::string& da = folders_[entries_[a].folder].dir;
      const std::string& db = folders_[entries_[b].folder].dir;
      return da != db ? da < db : comparePieces(nameOf(a), nameOf(b)) < 0;
    });
  }
  const std::size_t slash = file.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view dir = file.substr(0, slash);
  const std::array<std::string_view, 4> name{file.substr(slash + 1)};
  // Must rank exactly as the sort above does, by directory first and then by name, not by the
  // joined path. The file x/y/n.json is looked up as directory x/y and name n.json.
  const auto order = [&](std::uint32_t i) {
    const int c = std::string_view(folders_[entries_[i].folder].dir).compare(dir);
    return c != 0 ? c : comparePieces(nameOf(i), name);
  };
  // The 0 is a dummy, as order already holds the wanted file.
  const auto at = std::lower_bound(byFile_.begin(), byFile_.end(), 0,
                                   [&](std::uint32_t i, int) { return order(i) < 0; });
  return at != byFile_.end() && order(*at) == 0;
}

// The returned function holds this, so the record must outlive it, and it covers only the entries
// present now. The stable sort leaves equal uids in the order they were added.
EachManifestDashboard StagedDashboards::byUid() const {
  // Sorted once: the writer of an indented manifest walks the dashboards
  // twice, once for the size of its text.
  std::vector<std::uint32_t> order(entries_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return uidOf(entries_[a]) < uidOf(entries_[b]);
  });
  return [this,
          order = std::move(order)](const std::function<void(const ManifestDashboardItem&)>& take) {
    for (const std::uint32_t i : order) {
      const Entry& e = entries_[i];
      const Folder& folder = folders_[e.folder];
      const Kind& kind = kinds_[e.kind];
      const std::string file = fileOf(i);
      // The item and file last only for this call, so take must copy what it wants to keep.
      take({uidOf(e), titleOf(e), folder.uid, e.version, file, kind.schema, kind.apiVersion});
    }
  };
}

}  // namespace service
