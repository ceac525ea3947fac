// Loading the configuration file: the fatal lines and what still loads.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run_binary.h"

namespace {

using testing_support::RunBinary;
using testing_support::RunResult;

// Each case writes one malformed file, runs the binary on it with -c and expects exit status 1 and
// a single "Unmarshal: " line. The contents cover nothing to parse, a byte order mark, a second
// value after the first, wrong types at the root or in a member, and 100000 nested arrays, which
// must end in the same error line and not in a crash.
TEST(Config, FatalLines) {
  std::string dir = testing_support::TempDir();
  struct Case {
    std::string name;
    std::string content;  // written to dir/name unless empty name
    std::string wantPrefix;
  } cases[] = {
      {"empty.json", "", "Unmarshal: "},
      {"blank.json", " \n\t\r ", "Unmarshal: "},
      {"bom.json", "\xEF\xBB\xBF{}", "Unmarshal: "},
      {"two.json", "{} {}", "Unmarshal: "},
      {"array.json", "[]", "Unmarshal: "},
      {"number-addr.json", R"({"grafana_addr":3000})", "Unmarshal: "},
      {"folders-object.json", R"({"folders":{}})", "Unmarshal: "},
      {"overwrite-text.json", R"({"folders":[{"dashboard_overwrite":"yes"}]})", "Unmarshal: "},
      {"deep.json", std::string(100000, '[') + std::string(100000, ']'), "Unmarshal: "},
  };
  for (const Case& c : cases) {
    std::string path = testing_support::WriteFile(dir + "/" + c.name, c.content);
    RunResult r = RunBinary({.args = {"-c", path}});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.prefixesOk) << c.name;
    EXPECT_TRUE(r.log.starts_with(c.wantPrefix)) << c.name << ": " << r.log;
    EXPECT_TRUE(r.log.ends_with("\n")) << c.name;
    // The first line feed must also be the last character. On an empty log both sides would be
    // npos and compare equal, so the ends_with check above is what rules that out.
    EXPECT_EQ(r.log.find('\n'), r.log.size() - 1) << c.name << ": one line";
  }
}

// The two paths fail at different stages: a missing file has its own message, while a directory
// passes as existing and fails only when it is read.
TEST(Config, MissingFileAndDirectory) {
  std::string dir = testing_support::TempDir();
  RunResult missing = RunBinary({.args = {"-c", dir + "/nope.json"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.log, "config file: " + dir + "/nope.json is not existent.\n");

  RunResult directory = RunBinary({.args = {"-c", dir}});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.log, "yamlFile.Get err   #read " + dir + ": Is a directory \n");
}

// Run as nobody: root reads every file. The directory lets nobody in, so
// that it is the file that cannot be read.
TEST(Config, UnreadableFile) {
  std::string dir = testing_support::TempDir();
  chmod(dir.c_str(), 0755);
  std::string path = testing_support::WriteFile(dir + "/c.json", "{}");
  // Mode 0 comes after the write and leaves the path reachable, so the open itself has to fail.
  chmod(path.c_str(), 0);
  RunResult r = RunBinary({.args = {"-c", path}, .asNobody = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.log, "yamlFile.Get err   #open " + path + ": Permission denied \n");
}

// A null root, null lists and a differently cased member name all load. The log is compared whole,
// so a warning about any of them would fail the test.
TEST(Config, LoadableFilesReachFinished) {
  std::string dir = testing_support::TempDir();
  for (const std::string content :
       {"{}", "null", " {\"grafana_port\":1,\"Grafana_Addr\":\"x:1\"}\n",
        R"({"folders":null,"datasource":[],"export":null})"}) {
    std::string path = testing_support::WriteFile(dir + "/c.json", content);
    RunResult r = RunBinary({.args = {"-c", path, "-m", "none"}});
    EXPECT_EQ(r.status, 0) << content;
    EXPECT_EQ(r.log, "finished\n") << content;
  }
}

}  // namespace
