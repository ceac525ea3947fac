#include "platform/fs.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "support/run_binary.h"

namespace {

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const fs::DirEntry& e : fs::ListDir(dir).value) out.push_back(e.name);
  return out;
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
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string err = fs::WriteFileAtomic(dir + "/d.json", std::string(100, 'x')).error;
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_NE(err, "");
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir + "/d.json"), "earlier");
  EXPECT_EQ(names(dir), std::vector<std::string>{"d.json"});
}

TEST(FsList, SortedByBytesWithKindsOfTheEntriesThemselves) {
  std::string dir = testing_support::TempDir();
  for (const char* n : {"b.json", "B.json", "10.json", "9.json"}) testing_support::WriteFile(dir + "/" + n, "{}");
  mkdir((dir + "/sub.json").c_str(), 0755);
  symlink((dir + "/sub.json").c_str(), (dir + "/link.json").c_str());
  const auto r = fs::ListDir(dir);
  ASSERT_TRUE(r.ok());
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : r.value) got.emplace_back(e.name, e.isDir);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"10.json", false}, {"9.json", false}, {"B.json", false}, {"b.json", false},
                     {"link.json", false}, {"sub.json", true}}));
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
      {dir, true, false},           {dir + "/f", true, true},  {dir + "/lf", true, true},
      {dir + "/ld", true, false},   {dir + "/dangling", false, false},
      {dir + "/nope", false, false}, {"", false, false},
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

}  // namespace
