/*
 * Foresees the fate of folder and dashboard posts by playing them against an in-memory ServerView.
 * ForeseeFolder and ForeseeDashboard test for refusals first and return before changing the view,
 * so a refused post leaves no trace. An accepted dashboard, or a new folder with a uid, is
 * recorded there for later calls to meet. Calls therefore have to come in posting order, a folder
 * before the dashboards that go into it. The view's release picks the rules.
 */
#include "service/api/post_outcome.h"

#include <charconv>

namespace service {
namespace {

const ServerItem* byUid(const std::vector<ServerItem>& items, std::string_view uid) {
  for (const ServerItem& item : items) {
    if (item.uid == uid) return &item;
  }
  return nullptr;
}

bool anyTitled(const std::vector<ServerItem>& items, const std::string& slug,
               const std::string* folderUid) {
  for (const ServerItem& item : items) {
    if ((folderUid == nullptr || item.folderUid == *folderUid) && TitleSlug(item.title) == slug)
      return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Release ReadRelease(std::string_view version) {
  Release release;
  const char* end = version.data() + version.size();
  // Reading stops at the first byte that is no digit: "11.2.0" gives 11 with the pointer at the
  // dot, then minor 2; the rest is not read. A text without a leading number gives 0.0.
  const auto major = std::from_chars(version.data(), end, release.major);
  if (major.ec != std::errc()) return {};
  // The minor stays 0 when it is missing or unreadable ("12", "12.x").
  if (major.ptr != end && *major.ptr == '.') std::from_chars(major.ptr + 1, end, release.minor);
  return release;
}

std::string TitleSlug(std::string_view title) {
  std::string slug;
  bool pendingDash = false;
  for (const char c : title) {
    if (!isAlnum(c)) {
      pendingDash = true;
      continue;
    }
    // The dash waits for the next letter or digit, which is why a trailing run leaves none.
    if (pendingDash && !slug.empty()) slug.push_back('-');
    pendingDash = false;
    slug.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return slug;
}

bool Refused(PostFate fate) {
  return fate == PostFate::kConflict || fate == PostFate::kTitleTaken ||
         fate == PostFate::kNoFolder;
}

Foreseen ForeseeFolder(ServerView& view, const ServerItem& folder) {
  if (!folder.uid.empty()) {
    if (const ServerItem* same = byUid(view.folders, folder.uid))
      return {PostFate::kExisting, *same};
    if (const ServerItem* dashboard = byUid(view.dashboards, folder.uid))
      return {PostFate::kConflict, *dashboard};
  }
  // Before nested folders the parent is not read: the folder goes to the root.
  const std::string parent = view.release.nestedFolders() ? folder.folderUid : std::string();
  if (!parent.empty() && byUid(view.folders, parent) == nullptr) return {PostFate::kNoFolder, {}};
  if (view.release.uniqueTitles()) {
    const std::string slug = TitleSlug(folder.title);
    // With nested folders only siblings under the same parent count. Otherwise both calls after
    // the colon apply: any folder, or a dashboard in `parent`, which is empty there and so means
    // the root.
    const bool taken = view.release.nestedFolders() ? anyTitled(view.folders, slug, &parent)
                                                    : anyTitled(view.folders, slug, nullptr) ||
                                                          anyTitled(view.dashboards, slug, &parent);
    if (taken) return {PostFate::kTitleTaken, {}};
  }
  // Records the parent used, not the one posted: on 10.4 a folder posted under "gone" is held at
  // the root.
  if (!folder.uid.empty()) view.folders.push_back({folder.uid, folder.title, parent});
  return {PostFate::kCreated, {}};
}

Foreseen ForeseeDashboard(ServerView& view, const ServerItem& dashboard, bool overwrite) {
  if (!dashboard.folderUid.empty() && byUid(view.folders, dashboard.folderUid) == nullptr)
    return {PostFate::kNoFolder, {}};
  // Overwrite does not help here: a dashboard cannot replace a folder.
  if (!dashboard.uid.empty() && byUid(view.folders, dashboard.uid) != nullptr)
    return {PostFate::kConflict, *byUid(view.folders, dashboard.uid)};
  // The dashboard the post lands on: the one of its uid, or up to 11.2 the
  // one of its title in the folder.
  ServerItem* target = nullptr;
  for (ServerItem& item : view.dashboards) {
    if (!dashboard.uid.empty() && item.uid == dashboard.uid) target = &item;
  }
  if (target != nullptr && !overwrite) return {PostFate::kConflict, *target};
  if (view.release.uniqueTitles()) {
    const std::string slug = TitleSlug(dashboard.title);
    if (anyTitled(view.folders, slug, nullptr)) return {PostFate::kTitleTaken, {}};
    for (ServerItem& item : view.dashboards) {
      // The dashboard found by uid is skipped, so keeping its own title is no clash.
      if (&item == target || item.folderUid != dashboard.folderUid || TitleSlug(item.title) != slug)
        continue;
      if (!overwrite) return {PostFate::kConflict, item};
      target = &item;
    }
  }
  if (target == nullptr) {
    // Exact titles count here, not slugs. Up to 11.2 this stays false, since a dashboard of the
    // same title in the folder was refused or made the target above.
    bool titled = false;
    for (const ServerItem& item : view.dashboards)
      titled |= item.folderUid == dashboard.folderUid && item.title == dashboard.title;
    // A post without uid gets a new one: no later post can name it.
    view.dashboards.push_back({dashboard.uid.empty() ? std::string() : dashboard.uid,
                               dashboard.title, dashboard.folderUid});
    return {titled ? PostFate::kAddedAgain : PostFate::kCreated, {}};
  }
  // Copied before the writes below, so `met` shows the dashboard as it was and the fate compares
  // its old folder with the new one.
  const Foreseen foreseen{
      target->folderUid == dashboard.folderUid ? PostFate::kReplaced : PostFate::kMoved, *target};
  target->title = dashboard.title;
  target->folderUid = dashboard.folderUid;
  return foreseen;
}

}  // namespace service
