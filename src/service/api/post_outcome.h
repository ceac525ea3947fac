// What a Grafana release does with the import's folder and dashboard posts,
// foreseen from what GET answers showed of the server. The check prints
// these outcomes; a test holds them against what the stand-in then does.
//
// The rules, by release (Grafana's code and issue threads):
// - a dashboard posted with a uid the server has (in any folder) replaces it
//   and moves it into the posted folder with overwrite, else the server
//   refuses it (the posted version, left out, never matches);
// - up to 11.2 titles are unique: a dashboard titled like any folder is
//   refused, and one titled like another dashboard of its folder (by slug)
//   replaces it with overwrite, else is refused; a folder titled like a
//   sibling (before 11.0: like any root folder or root dashboard) is refused;
// - from 11.3 titles may repeat: a post that names no existing uid always
//   adds a dashboard, next to any of the same title.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

// A Grafana release as its health answer names it ("11.2.0"); a minor that
// is missing or not a number reads as 0. An unknown one (no major) is taken
// for the oldest: its rules refuse the most.
struct Release {
  int major = 0;
  int minor = 0;
  bool since(int sinceMajor, int sinceMinor) const {
    return major > sinceMajor || (major == sinceMajor && minor >= sinceMinor);
  }
  bool nestedFolders() const { return since(11, 0); }
  bool uniqueTitles() const { return !since(11, 3); }
};
Release ReadRelease(std::string_view version);

// A title as the server compares titles: lower-case ASCII letters and
// digits, each run of other bytes one "-", none at either end.
std::string TitleSlug(std::string_view title);

// A folder or dashboard of the server. For a folder `folderUid` is its
// parent's uid (empty at the root).
struct ServerItem {
  std::string uid;
  std::string title;
  std::string folderUid;
};

// What the server holds, as the run would meet it; each foreseen post is
// applied to it in the run's order, so that two files of one folder meet
// each other as they would.
struct ServerView {
  Release release;
  std::vector<ServerItem> folders;
  std::vector<ServerItem> dashboards;
};

enum class PostFate {
  kCreated,     // a new item
  kAddedAgain,  // a new dashboard beside one of the same title
  kReplaced,    // an existing dashboard replaced in its folder
  kMoved,       // an existing dashboard replaced and moved into the folder
  kExisting,    // a folder with that uid is there already (and used)
  kConflict,    // refused: the item exists and overwrite is off
  kTitleTaken,  // refused: the title is taken (a folder's, or a sibling's)
  kNoFolder,    // refused: the folder (or the parent folder) is not there
};

// True for the fates the server refuses.
bool Refused(PostFate fate);

struct Foreseen {
  PostFate fate = PostFate::kCreated;
  // The dashboard replaced, moved or met, when there is one.
  ServerItem met;
};

// A folder post (uid, title, parent uid or empty), applied to `view`.
Foreseen ForeseeFolder(ServerView& view, const ServerItem& folder);

// A dashboard post: its title, its uid (empty when the body has none), the
// folder it goes into, the overwrite flag. Applied to `view`.
Foreseen ForeseeDashboard(ServerView& view, const ServerItem& dashboard, bool overwrite);

}  // namespace service
