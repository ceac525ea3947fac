/*
 * Pins down the foreseen fates, the reading of releases and the title slugs. The table tests run
 * each post against a fresh copy of one small server, so a case depends only on its release, post
 * and overwrite flag. PostsMeetEachOther instead keeps one view through all its posts, because
 * there the changes left by earlier posts are what is tested.
 */
#include "service/api/post_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace service {
namespace {

// The switch has no default, so a compiler can warn when a new fate lacks a word here.
const char* Name(PostFate fate) {
  switch (fate) {
    case PostFate::kCreated:
      return "created";
    case PostFate::kAddedAgain:
      return "added again";
    case PostFate::kReplaced:
      return "replaced";
    case PostFate::kMoved:
      return "moved";
    case PostFate::kExisting:
      return "existing";
    case PostFate::kConflict:
      return "conflict";
    case PostFate::kTitleTaken:
      return "title taken";
    case PostFate::kNoFolder:
      return "no folder";
  }
  return "?";
}

// Folders Team (team) and Sub (sub, in team); dashboards Load (load-1, in
// team) and Far (far-1, in other).
ServerView Server(const char* version) {
  // Root board is the one dashboard at the root; the 10.4 folder case of that title is refused
  // because of it.
  return {ReadRelease(version),
          {{"team", "Team", ""}, {"sub", "Sub", "team"}, {"other", "Other", ""}},
          {{"load-1", "Load", "team"}, {"far-1", "Far", "other"}, {"root-1", "Root board", ""}}};
}

TEST(PostOutcome, Dashboards) {
  struct Case {
    const char* version;
    ServerItem post;
    bool overwrite;
    const char* want;
  };
  // Posts read uid, title, folder uid. The same post of load-2 titled Load shows the change of
  // rules: its uid matches nothing, so on 11.2 the title decides and it conflicts, while on 12.2
  // it is added beside load-1.
  const std::vector<Case> cases = {
      {"11.2.0", {"", "Load", "team"}, false, "conflict"},
      {"11.2.0", {"", "load", "team"}, true, "replaced"},  // titles compare by slug
      {"11.3.0", {"", "Load", "team"}, false, "added again"},
      {"12.2.0", {"", "Fresh", "team"}, false, "created"},
      {"12.2.0", {"load-2", "Load", "team"}, false, "added again"},
      {"11.2.0", {"load-2", "Load", "team"}, false, "conflict"},
      {"12.2.0", {"load-1", "Other title", "team"}, false, "conflict"},
      {"12.2.0", {"load-1", "Other title", "team"}, true, "replaced"},
      {"12.2.0", {"far-1", "Far", "team"}, true, "moved"},
      {"10.4.0", {"", "Team", "team"}, true, "title taken"},  // a folder's title
      {"12.2.0", {"", "Team", "team"}, false, "created"},
      {"12.2.0", {"", "Fresh", "gone"}, true, "no folder"},
      {"12.2.0", {"team", "Fresh", ""}, true, "conflict"},  // a folder's uid
      {"", {"", "Load", "team"}, true, "replaced"},         // unknown: the oldest rules
  };
  for (const Case& c : cases) {
    // Built anew for each case, since foreseeing a post changes the view.
    ServerView view = Server(c.version);
    // The std::string on one side makes this compare the words and not two pointers.
    EXPECT_EQ(Name(ForeseeDashboard(view, c.post, c.overwrite).fate), std::string(c.want))
        << c.version << " " << c.post.uid << " " << c.post.title << " " << c.post.folderUid;
  }
}

TEST(PostOutcome, Folders) {
  struct Case {
    const char* version;
    ServerItem post;
    const char* want;
  };
  // Sub posted at the root is created on 11.2, where only siblings count, but refused on 10.4,
  // where a folder title at any level does.
  const std::vector<Case> cases = {
      {"12.2.0", {"team", "Team", ""}, "existing"},
      {"12.2.0", {"sub", "Sub", "team"}, "existing"},
      {"11.2.0", {"team-2", "Team", ""}, "title taken"},
      {"11.2.0", {"sub-2", "sub", "team"}, "title taken"},
      {"11.2.0", {"sub-2", "Sub", ""}, "created"},  // another level
      {"10.4.0", {"sub-2", "Sub", ""}, "title taken"},
      {"10.4.0", {"r", "Root board", ""}, "title taken"},  // a root dashboard's
      {"11.3.0", {"team-2", "Team", ""}, "created"},
      {"12.2.0", {"n", "N", "gone"}, "no folder"},
      {"10.4.0", {"n", "N", "gone"}, "created"},  // the parent is not read
      {"12.2.0", {"load-1", "N", ""}, "conflict"},
  };
  for (const Case& c : cases) {
    ServerView view = Server(c.version);
    EXPECT_EQ(Name(ForeseeFolder(view, c.post).fate), std::string(c.want))
        << c.version << " " << c.post.uid << " " << c.post.title;
  }
}

// Each post is applied: the second of two files meets the first.
TEST(PostOutcome, PostsMeetEachOther) {
  ServerView view = Server("11.2.0");
  EXPECT_EQ(Name(ForeseeFolder(view, {"new", "New", ""}).fate), std::string("created"));
  // Needs the folder post above: without "new" in the view this would be "no folder".
  EXPECT_EQ(Name(ForeseeDashboard(view, {"", "A", "new"}, false).fate), std::string("created"));
  EXPECT_EQ(Name(ForeseeDashboard(view, {"", "A", "new"}, false).fate), std::string("conflict"));
  // Only the release changes; the folder and the first dashboard A stay. The uid a-1 is new, so
  // the next post adds a second A, and the one after it meets that uid.
  view.release = ReadRelease("12.0.0");
  EXPECT_EQ(Name(ForeseeDashboard(view, {"a-1", "A", "new"}, false).fate),
            std::string("added again"));
  EXPECT_EQ(Name(ForeseeDashboard(view, {"a-1", "A", "new"}, false).fate), std::string("conflict"));
}

// The one reader of a release: the check's API-key rule reads it too.
TEST(PostOutcome, Releases) {
  struct Case {
    const char* version;
    bool since113;
  };
  // "12" and "12.x" read as 12.0 and pass on the major alone; "11" reads as 11.0 and falls short
  // of 11.3.
  const Case cases[] = {{"11.3.0", true}, {"11.2.9", false}, {"12", true}, {"12.x", true},
                        {"11", false},    {"x", false},      {"", false},  {"10.4.1", false}};
  for (const Case& c : cases)
    EXPECT_EQ(ReadRelease(c.version).since(11, 3), c.since113) << c.version;
}

TEST(PostOutcome, Slugs) {
  EXPECT_EQ(TitleSlug("  CPU & Memory: Prod "), "cpu-memory-prod");
  EXPECT_EQ(TitleSlug("a--b"), "a-b");
  // The bytes of the two accented letters count as neither letters nor digits: the first run leads
  // and leaves no dash, the second leaves one.
  EXPECT_EQ(TitleSlug("Ünïcode"), "n-code");
}

}  // namespace
}  // namespace service
