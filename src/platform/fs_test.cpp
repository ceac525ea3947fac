#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_binary.h"

namespace {

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const fs::DirEntry& e : fs::ListDir(dir).value) out.push_back(e.name);
  return out;
}

// What `write` returns when every write of this process past 16 bytes of a
// file fails (the file size limit, which binds root too; SIGXFSZ ignored so
// that the write fails instead of the process).
template <typename Write>
auto WithSmallFileSizeLimit(Write write) {
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = write();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  return result;
}

TEST(FsWrite, NewFileGets0666LessUmaskAndReplacedFileKeepsItsBits) {
  std::string dir = testing_support::TempDir();
  mode_t old = umask(027);
  EXPECT_EQ(fs::WriteFileAtomic(dir + "/new.json", "abc").error, "");
  struct stat st {};
  ASSERT_EQ(stat((dir + "/new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  chmod((dir + "/new.json").c_str(), 0604);
  EXPECT_EQ(fs::WriteFileAtomic(dir + "/new.json", "replaced").error, "");
  ASSERT_EQ(stat((dir + "/new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir + "/new.json"), "replaced");
  umask(old);
  EXPECT_EQ(names(dir), std::vector<std::string>{"new.json"}) << "no temporary file is left";
}

TEST(FsWrite, FailureLeavesTheEarlierFileAndNoTemporary) {
  std::string dir = testing_support::TempDir();
  // Writing onto a directory fails at the rename: the directory stays.
  mkdir((dir + "/taken.json").c_str(), 0755);
  std::string err = fs::WriteFileAtomic(dir + "/taken.json", "x").error;
  EXPECT_NE(err, "");
  EXPECT_NE(err.find(dir + "/taken.json"), std::string::npos) << err;
  EXPECT_EQ(names(dir), std::vector<std::string>{"taken.json"});
  // A folder that is not there.
  EXPECT_NE(fs::WriteFileAtomic(dir + "/missing/x.json", "x").error, "");
}

// A write that fails part way (here: over the file size limit, which also
// binds root) leaves the earlier file whole and no temporary file behind.
TEST(FsWrite, FailedWriteKeepsTheEarlierFile) {
  std::string dir = testing_support::TempDir();
  testing_support::WriteFile(dir + "/d.json", "earlier");
  const std::string err = WithSmallFileSizeLimit(
      [&] { return fs::WriteFileAtomic(dir + "/d.json", std::string(100, 'x')).error; });
  EXPECT_NE(err, "");
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir + "/d.json"), "earlier");
  EXPECT_EQ(names(dir), std::vector<std::string>{"d.json"});
}

TEST(FsList, SortedByBytesWithKindsOfTheEntriesThemselves) {
  std::string dir = testing_support::TempDir();
  for (const char* n : {"b.json", "B.json", "10.json", "9.json"})
    testing_support::WriteFile(dir + "/" + n, "{}");
  mkdir((dir + "/sub.json").c_str(), 0755);
  symlink((dir + "/sub.json").c_str(), (dir + "/link.json").c_str());
  const auto r = fs::ListDir(dir);
  ASSERT_TRUE(r.ok());
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : r.value) got.emplace_back(e.name, e.isDir);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"10.json", false},
                                                            {"9.json", false},
                                                            {"B.json", false},
                                                            {"b.json", false},
                                                            {"link.json", false},
                                                            {"sub.json", true}}));
  EXPECT_FALSE(fs::ListDir(dir + "/nope").ok());
}

TEST(FsStat, ExistsAndIsFileFollowLinks) {
  std::string dir = testing_support::TempDir();
  testing_support::WriteFile(dir + "/f", "");
  symlink((dir + "/f").c_str(), (dir + "/lf").c_str());
  symlink(dir.c_str(), (dir + "/ld").c_str());
  symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str());
  struct Case {
    std::string path;
    bool exists, isFile;
  } cases[] = {
      {dir, true, false},         {dir + "/f", true, true},          {dir + "/lf", true, true},
      {dir + "/ld", true, false}, {dir + "/dangling", false, false}, {dir + "/nope", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    fs::PathStatus s = fs::Stat(c.path);
    EXPECT_EQ(s.exists, c.exists) << c.path;
    EXPECT_EQ(s.isFile, c.isFile) << c.path;
  }
}

TEST(FsMakeDirs, CreatesParentsAndAcceptsExisting) {
  std::string dir = testing_support::TempDir();
  EXPECT_EQ(fs::MakeDirs(dir + "/a/b/c").error, "");
  EXPECT_EQ(fs::MakeDirs(dir + "/a/b/c/").error, "");
  EXPECT_TRUE(fs::Stat(dir + "/a/b/c").exists);
  testing_support::WriteFile(dir + "/file", "");
  EXPECT_NE(fs::MakeDirs(dir + "/file/x").error, "");
}

// Found without creating anything, and failing where MakeDirs fails.
TEST(FsMakeDirs, CanCreateInAgreesWithMakeDirs) {
  const std::string dir = testing_support::TempDir();
  testing_support::WriteFile(dir + "/file", "");
  const std::string cases[] = {dir,           dir + "/a",      dir + "/a/b/c",
                               dir + "/file", dir + "/file/x", dir + "/file/x/y"};
  for (const std::string& path : cases) {
    const std::string foreseen = fs::CanCreateIn(path).error;
    EXPECT_FALSE(fs::Stat(dir + "/a").exists) << path;
    EXPECT_EQ(foreseen, fs::MakeDirs(path).error) << path;
    std::filesystem::remove_all(dir + "/a");
  }
  EXPECT_EQ(fs::CanCreateIn(dir + "/file/x/y").error, "mkdir " + dir + "/file/x: Not a directory");
  EXPECT_EQ(fs::CanCreateIn("").error, "");
}

TEST(FsTemporary, NamesOfTheTemporaryPatternOnly) {
  struct Case {
    std::string name;
    bool temporary;
  } cases[] = {
      {".dashferry-AbC123", true},  {".dashferry-zzzzzz", true},
      {".dashferry-AbC12", false},  {".dashferry-AbC1234", false},
      {".dashferry-AbC-23", false}, {"dashferry-AbC123", false},
      {".dashferry-AbC12.", false}, {".git", false},
  };
  for (const Case& c : cases) EXPECT_EQ(fs::IsTemporaryName(c.name), c.temporary) << c.name;
}

// A tree with a secret outside it and links below it: one to the secret
// file, one to the folder that holds it.
struct LinkedTree {
  std::string root = testing_support::TempDir();
  std::string outside = testing_support::TempDir();
  LinkedTree() {
    testing_support::WriteFile(outside + "/secret.json", "{\"secret\":1}");
    testing_support::WriteFile(root + "/in/ok.json", "{}");
    symlink((outside + "/secret.json").c_str(), (root + "/in/file.json").c_str());
    symlink(outside.c_str(), (root + "/dir").c_str());
  }
};

TEST(FsBelow, ReadRefusesLinksBelowTheRootAndNamesThem) {
  LinkedTree t;
  EXPECT_EQ(fs::ReadFileBelow(t.root, "in/ok.json", 1).value, "{}");
  struct Case {
    std::string rel, error;
  } cases[] = {
      {"in/file.json", "open " + t.root + "/in/file.json: " + t.root +
                           "/in/file.json is a symbolic link, not followed"},
      {"dir/secret.json",
       "open " + t.root + "/dir/secret.json: " + t.root + "/dir is a symbolic link, not followed"},
      {"in/../dir/secret.json",
       "open " + t.root + "/in/../dir/secret.json: not a path below " + t.root},
      {"/etc/passwd", "open " + t.root + "//etc/passwd: not a path below " + t.root},
      {"in/none.json", "open " + t.root + "/in/none.json: No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto r = fs::ReadFileBelow(t.root, c.rel, 1);
    EXPECT_EQ(r.error, c.error) << c.rel;
    EXPECT_EQ(r.value, "") << c.rel;
  }
  // The root itself may be a link: it is the operator's.
  EXPECT_EQ(fs::ReadFileBelow(t.root + "/dir", "secret.json", 1).value, "{\"secret\":1}");
}

TEST(FsBelow, ReadRefusesAFileAboveTheLimitBeforeReadingIt) {
  std::string dir = testing_support::TempDir();
  // Sparse: a read of it would take a gigabyte of memory.
  const int fd = ::open((dir + "/big.json").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (std::int64_t{1} << 30) + 1), 0);
  close(fd);
  testing_support::WriteFile(dir + "/fits.json", std::string(1 << 20, ' '));
  EXPECT_EQ(fs::ReadFileBelow(dir, "big.json", 1024).error,
            "read " + dir +
                "/big.json: the file holds 1073741825 bytes, more than the limit of 1024 MiB");
  EXPECT_EQ(fs::ReadFileBelow(dir, "fits.json", 1).value.size(), std::size_t{1} << 20);
  mkfifo((dir + "/fifo").c_str(), 0600);
  EXPECT_EQ(fs::ReadFileBelow(dir, "fifo", 1).error, "read " + dir + "/fifo: not a regular file");
}

// Read in pieces, a file is refused as ReadFileBelow refuses it, and what
// is taken is the file; `take` can stop the reading.
TEST(FsBelow, ReadInPiecesRefusesAsTheWholeReadAndCanStop) {
  LinkedTree t;
  const std::string dir = testing_support::TempDir();
  std::string content;
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + ",";
  testing_support::WriteFile(dir + "/big.json", content);
  mkfifo((dir + "/fifo").c_str(), 0600);
  struct Case {
    std::string root, rel;
    std::int64_t limitMb;
  } cases[] = {
      {t.root, "in/ok.json", 1},  {t.root, "in/file.json", 1}, {t.root, "dir/secret.json", 1},
      {t.root, "/etc/passwd", 1}, {t.root, "in/none.json", 1}, {dir, "big.json", 1},
      {dir, "fifo", 1},
  };
  for (const Case& c : cases) {
    const auto whole = fs::ReadFileBelow(c.root, c.rel, c.limitMb);
    std::string read;
    std::size_t pieces = 0;
    const platform::Status s =
        fs::ReadFileBelowInPieces(c.root, c.rel, c.limitMb, [&](std::string_view piece) {
          ++pieces;
          read.append(piece);
          return true;
        });
    EXPECT_EQ(s.error, whole.error) << c.rel;
    EXPECT_EQ(read, whole.value) << c.rel;
    if (c.rel == "big.json") {
      EXPECT_GT(pieces, 1u);
    }
  }
  std::size_t pieces = 0;
  EXPECT_EQ(
      fs::ReadFileBelowInPieces(dir, "big.json", 1, [&](std::string_view) { return ++pieces < 2; })
          .error,
      fs::kPiecesStopped);
  EXPECT_EQ(pieces, 2u);
}

TEST(FsBelow, MakeDirsReportsWhatItMadeAndStopsAtALink) {
  LinkedTree t;
  std::vector<std::string> created;
  EXPECT_EQ(fs::MakeDirsBelow(t.root, "in/a/b", created).error, "");
  EXPECT_EQ(created, (std::vector<std::string>{"in/a", "in/a/b"}));
  created.clear();
  EXPECT_EQ(fs::MakeDirsBelow(t.root, "dir/x", created).error,
            "mkdir " + t.root + "/dir/x: " + t.root + "/dir is a symbolic link, not followed");
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(names(t.outside), std::vector<std::string>{"secret.json"})
      << "nothing made through the link";
}

TEST(FsBelow, StagedFileTakesItsPlaceOnlyWhenCommitted) {
  LinkedTree t;
  chmod((t.root + "/in/ok.json").c_str(), 0604);
  const auto staged = fs::StageFileBelow(t.root, "in/ok.json", "new");
  ASSERT_EQ(staged.error, "");
  EXPECT_TRUE(fs::IsTemporaryName(staged.value)) << staged.value;
  EXPECT_EQ(testing_support::ReadFileOrEmpty(t.root + "/in/ok.json"), "{}")
      << "the earlier file until the commit";
  EXPECT_EQ(testing_support::ReadFileOrEmpty(t.root + "/in/" + staged.value), "new");
  EXPECT_EQ(fs::CommitFileBelow(t.root, "in/ok.json", staged.value).error, "");
  EXPECT_EQ(testing_support::ReadFileOrEmpty(t.root + "/in/ok.json"), "new");
  struct stat st {};
  ASSERT_EQ(stat((t.root + "/in/ok.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(fs::SyncDirBelow(t.root, "in").error, "");
  EXPECT_EQ(fs::SyncDirBelow(t.root, "").error, "");

  // Content given piece by piece is written whole.
  fs::TreeBelow tree(t.root);
  const auto pieced = fs::StageFileBelow(
      tree, "in/ok.json",
      [](const auto& put) {
        put("{\"a\":");
        put("");
        put("[1,2]}");
      },
      false);
  ASSERT_EQ(pieced.error, "");
  EXPECT_EQ(testing_support::ReadFileOrEmpty(t.root + "/in/" + pieced.value), "{\"a\":[1,2]}");
  EXPECT_EQ(fs::RemoveBelow(t.root, "in/" + pieced.value).error, "");

  // A staged file that is removed leaves nothing.
  const auto dropped = fs::StageFileBelow(t.root, "in/new.json", "x");
  ASSERT_EQ(dropped.error, "");
  EXPECT_EQ(fs::RemoveBelow(t.root, "in/" + dropped.value).error, "");
  EXPECT_EQ(names(t.root + "/in"), (std::vector<std::string>{"file.json", "ok.json"}));

  // A link or a folder where the file belongs, or a link on the way, is refused.
  mkdir((t.root + "/in/taken.json").c_str(), 0755);
  struct Case {
    std::string rel, error;
  } cases[] = {
      {"in/file.json", "open " + t.root + "/in/file.json: " + t.root +
                           "/in/file.json is a symbolic link, not followed"},
      {"dir/secret.json",
       "open " + t.root + "/dir/secret.json: " + t.root + "/dir is a symbolic link, not followed"},
      {"in/taken.json", "open " + t.root + "/in/taken.json: Is a directory"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fs::StageFileBelow(t.root, c.rel, "x").error, c.error) << c.rel;
  EXPECT_EQ(names(t.root + "/in"),
            (std::vector<std::string>{"file.json", "ok.json", "taken.json"}));
  EXPECT_EQ(testing_support::ReadFileOrEmpty(t.outside + "/secret.json"), "{\"secret\":1}");
}

// The flush of a staged tree opens its folders as every call below the
// root does: a link on the way is refused and named, not followed.
TEST(FsBelow, FlushOfTheTreeRefusesLinksAndBadPaths) {
  LinkedTree t;
  const auto staged = fs::StageFileBelow(t.root, "in/new.json", "x", false);
  ASSERT_EQ(staged.error, "");
  EXPECT_EQ(fs::SyncFileSystemsBelow(t.root, {"in", "in"}).error, "");
  struct Case {
    std::string rel, error;
  } cases[] = {
      {"dir", "syncfs " + t.root + "/dir: " + t.root + "/dir is a symbolic link, not followed"},
      {"in/../in", "syncfs " + t.root + "/in/../in: not a path below " + t.root},
      {"gone", "syncfs " + t.root + "/gone: No such file or directory"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fs::SyncFileSystemsBelow(t.root, {"in", c.rel}).error, c.error) << c.rel;
  EXPECT_EQ(testing_support::ReadFileOrEmpty(t.root + "/in/" + staged.value), "x");
}

// A write that fails part way removes its temporary.
TEST(FsBelow, FailedStageLeavesNoTemporary) {
  std::string dir = testing_support::TempDir();
  testing_support::WriteFile(dir + "/d.json", "earlier");
  const auto staged = WithSmallFileSizeLimit(
      [&] { return fs::StageFileBelow(dir, "d.json", std::string(100, 'x')); });
  EXPECT_EQ(staged.error, "write " + dir + "/d.json: File too large");
  EXPECT_EQ(names(dir), std::vector<std::string>{"d.json"});
}

// The open descriptors of this process.
std::size_t OpenFds() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    n += e.exists() ? 1 : 0;
  return n;
}

// A tree walked once refuses what the walk from the root refuses, with the
// same errors, and then works in the folders it opened: one swapped for a
// link after the staging is not followed by the commit, which renames the
// file in the folder the staging used.
TEST(FsTree, RefusesLinksAndKeepsToTheFoldersItOpened) {
  LinkedTree t;
  fs::TreeBelow tree(t.root);
  std::vector<std::string> created;
  EXPECT_EQ(fs::MakeDirsBelow(tree, "in/a", created).error, "");
  EXPECT_EQ(created, std::vector<std::string>{"in/a"});
  for (const std::string rel : {"dir/secret.json", "in/file.json", "in/a/../x.json"}) {
    EXPECT_EQ(fs::StageFileBelow(tree, rel, "x").error, fs::StageFileBelow(t.root, rel, "x").error)
        << rel;
  }
  EXPECT_EQ(fs::MakeDirsBelow(tree, "dir/x", created).error,
            "mkdir " + t.root + "/dir/x: " + t.root + "/dir is a symbolic link, not followed");

  const auto staged = fs::StageFileBelow(tree, "in/a/new.json", "new", false);
  ASSERT_EQ(staged.error, "");
  std::filesystem::rename(t.root + "/in/a", t.root + "/in/moved");
  symlink(t.outside.c_str(), (t.root + "/in/a").c_str());
  EXPECT_EQ(fs::SyncFileSystemsBelow(tree, {"in/a"}).error, "");
  EXPECT_EQ(fs::CommitFileBelow(tree, "in/a/new.json", staged.value).error, "");
  EXPECT_EQ(names(t.outside), std::vector<std::string>{"secret.json"})
      << "nothing through the link";
  EXPECT_EQ(testing_support::ReadFileOrEmpty(t.root + "/in/moved/new.json"), "new");
  // A fresh walk meets the link and refuses it.
  EXPECT_EQ(
      fs::CommitFileBelow(t.root, "in/a/new.json", staged.value).error,
      "rename " + t.root + "/in/a/new.json: " + t.root + "/in/a is a symbolic link, not followed");
}

// A folder the tree removed is made again when it is asked for, not taken
// from the descriptor of the removed one; and however many folders the
// tree writes into, it holds at most its few descriptors.
TEST(FsTree, ForgetsRemovedFoldersAndHoldsFewDescriptors) {
  const std::string root = testing_support::TempDir();
  fs::TreeBelow tree(root);
  std::vector<std::string> created;
  ASSERT_EQ(fs::MakeDirsBelow(tree, "a/b", created).error, "");
  ASSERT_EQ(fs::RemoveBelow(tree, "a/b", true).error, "");
  ASSERT_EQ(fs::RemoveBelow(tree, "a", true).error, "");
  created.clear();
  ASSERT_EQ(fs::MakeDirsBelow(tree, "a/b", created).error, "");
  EXPECT_EQ(created, (std::vector<std::string>{"a", "a/b"}));
  const auto staged = fs::StageFileBelow(tree, "a/b/f.json", "f");
  ASSERT_EQ(staged.error, "");
  ASSERT_EQ(fs::CommitFileBelow(tree, "a/b/f.json", staged.value).error, "");
  EXPECT_EQ(testing_support::ReadFileOrEmpty(root + "/a/b/f.json"), "f");

  const std::size_t before = OpenFds();
  const std::size_t folders = 3 * fs::TreeBelow::kHeldDirs;
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < folders; ++i) {
    const std::string dir = "many/d" + std::to_string(i);
    ASSERT_EQ(fs::MakeDirsBelow(tree, dir, created).error, "");
    const auto file = fs::StageFileBelow(tree, dir + "/f.json", std::to_string(i), false);
    ASSERT_EQ(file.error, "");
    files.emplace_back(dir + "/f.json", file.value);
  }
  EXPECT_LE(OpenFds(), before + fs::TreeBelow::kHeldDirs);
  for (const auto& [rel, temp] : files) EXPECT_EQ(fs::CommitFileBelow(tree, rel, temp).error, "");
  EXPECT_EQ(testing_support::ReadFileOrEmpty(root + "/many/d0/f.json"), "0");
  const std::string last = std::to_string(folders - 1);
  EXPECT_EQ(testing_support::ReadFileOrEmpty(root + "/many/d" + last + "/f.json"), last);
  EXPECT_EQ(names(root + "/many/d7"), std::vector<std::string>{"f.json"});
}

TEST(FsList, MarksLinks) {
  LinkedTree t;
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : fs::ListDir(t.root + "/in").value) got.emplace_back(e.name, e.isLink);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, bool>>{{"file.json", true}, {"ok.json", false}}));
}

}  // namespace
