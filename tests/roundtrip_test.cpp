// The round trip against the stand-in Grafana: export, import the files into
// a new folder, export again. Every imported dashboard must come back once,
// and the eight members that the import carries must come back unchanged,
// byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/run_binary.h"
#include "support/standin_process.h"

namespace testing_support {
namespace {

constexpr const char* kCarried[] = {"title",    "panels",        "templating", "tags",
                                    "timezone", "schemaVersion", "refresh",    "time"};

// Index one past the JSON value that starts at text[i] (compact or not).
std::size_t SkipValue(const std::string& text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') {
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;
    }
    return i + 1;
  }
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    for (; i < text.size(); ++i) {
      if (text[i] == '"') {
        i = SkipValue(text, i) - 1;
      } else if (text[i] == '{' || text[i] == '[') {
        ++depth;
      } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return i;
  }
  while (i < text.size() && std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos)
    ++i;
  return i;
}

// The members of a compact JSON object as written by the export: the name
// (its JSON text without the quotes) mapped to the value's exact bytes.
std::map<std::string, std::string> TopMembers(const std::string& text) {
  std::map<std::string, std::string> members;
  if (text.empty() || text[0] != '{') return members;
  std::size_t i = 1;
  while (i < text.size() && text[i] == '"') {
    const std::size_t nameEnd = SkipValue(text, i);
    const std::string name = text.substr(i + 1, nameEnd - i - 2);
    if (nameEnd >= text.size() || text[nameEnd] != ':') break;
    const std::size_t valueEnd = SkipValue(text, nameEnd + 1);
    members[name] = text.substr(nameEnd + 1, valueEnd - nameEnd - 1);
    i = valueEnd + 1;  // past the comma
  }
  return members;
}

struct ExportedFile {
  std::string name;
  std::map<std::string, std::string> members;
};

std::vector<ExportedFile> ReadExport(const std::string& dir) {
  std::vector<ExportedFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string path = entry.path().string();
    files.push_back({entry.path().filename().string(), TopMembers(ReadFileOrEmpty(path))});
  }
  return files;
}

std::size_t CountLines(const std::string& log, const std::string& start) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = log.find(start, at)) != std::string::npos; at += start.size()) {
    if (at == 0 || log[at - 1] == '\n') ++count;
  }
  return count;
}

RunResult Dashferry(const std::string& config, const std::vector<std::string>& args) {
  RunOptions options;
  options.args = {"-c", config};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return RunBinary(options);
}

RunResult ExportAll(const std::string& hostPort, const std::string& dir) {
  const std::string config =
      WriteConfig(TempDir(), hostPort, R"("export":{"export_path":")" + dir + "\"}");
  return Dashferry(config, {"-a", "export"});
}

RunResult ImportInto(const std::string& hostPort, const std::string& folderUid,
                     const std::string& title, const std::string& dir) {
  const std::string config =
      WriteConfig(TempDir(), hostPort,
                  R"("folders":[{"uid":")" + folderUid + R"(","title":")" + title +
                      R"(","dashboard_path":")" + dir + R"(","dashboard_overwrite":false}])");
  return Dashferry(config, {"-a", "import", "-m", "dashboard"});
}

// From the export in `firstDir` (made from the stand-in at `hostPort`), the
// files with distinct titles are imported into a new folder, and everything
// is exported again. The new dashboards are those whose uid the first export
// did not have.
void CheckRoundTrip(const Standin& standin, const std::string& firstDir) {
  const std::vector<ExportedFile> first = ReadExport(firstDir);
  ASSERT_FALSE(first.empty());
  std::set<std::string> firstUids;
  std::set<std::string> titles;
  std::map<std::string, const ExportedFile*> byTitle;
  const std::string importDir = TempDir() + "/to-import";
  std::filesystem::create_directory(importDir);
  for (const ExportedFile& f : first) {
    ASSERT_TRUE(f.members.count("uid") && f.members.count("title")) << f.name;
    firstUids.insert(f.members.at("uid"));
    // Grafana keeps titles unique within a folder: a second dashboard of the
    // same title (from another folder) stays behind.
    if (!titles.insert(f.members.at("title")).second) continue;
    byTitle[f.members.at("title")] = &f;
    std::filesystem::copy_file(firstDir + "/" + f.name, importDir + "/" + f.name);
  }

  const RunResult imported =
      ImportInto(standin.hostPort(), "roundtrip-copy", "Round trip copy", importDir);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(CountLines(imported.log, "add dashboard success, filename:"), byTitle.size())
      << imported.log;

  const std::string secondDir = TempDir() + "/second";
  const RunResult exported = ExportAll(standin.hostPort(), secondDir);
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::vector<ExportedFile> second = ReadExport(secondDir);
  EXPECT_EQ(second.size(), first.size() + byTitle.size());

  std::map<std::string, int> arrived;
  for (const ExportedFile& f : second) {
    if (firstUids.count(f.members.at("uid"))) continue;
    const std::string& title = f.members.at("title");
    ++arrived[title];
    const auto original = byTitle.find(title);
    ASSERT_NE(original, byTitle.end()) << "a dashboard that was not imported: " << title;
    for (const char* name : kCarried) {
      const auto& was = original->second->members;
      const std::string expected = was.count(name) ? was.at(name) : "null";
      EXPECT_EQ(f.members.count(name) ? f.members.at(name) : "(absent)", expected)
          << "member " << name << " of " << title;
    }
  }
  EXPECT_EQ(arrived.size(), byTitle.size());
  for (const auto& [title, count] : arrived) EXPECT_EQ(count, 1) << title;
}

TEST(RoundTrip, SeededDashboardsComeBackUnchanged) {
  // Folders, the General folder, titles repeated across folders, and
  // dashboards of 20 to 60 KB with panels, queries, templating, annotations.
  Standin standin(FreeLoopbackAddress(0), {"--seed", "36"});
  ASSERT_FALSE(standin.hostPort().empty());
  const std::string firstDir = TempDir() + "/first";
  const RunResult exported = ExportAll(standin.hostPort(), firstDir);
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(CountLines(exported.log, "export dashboard "), 36u) << exported.log;
  EXPECT_EQ(ReadExport(firstDir).size(), 36u);
  CheckRoundTrip(standin, firstDir);
}

TEST(RoundTrip, HandMadeDashboardsComeBackUnchanged) {
  // Numbers in several notations, escapes, text beyond ASCII, members out of
  // order, members of every kind, absent members, and titles that are no
  // safe file names. They reach the server through a first import.
  static const char* const kFiles[] = {
      R"j({"uid":"given","id":7,"version":3,"title":"Ünïcode ✓ / slash & <tags>","timezone":"utc",)j"
      R"j("panels":[{"b":1,"a":{"z":[1.50,1e2,-0.0,1e21,1e-7,12345678901234567890,0.1]}}],)j"
      R"j("tags":["x","y"],"schemaVersion":39,"refresh":"5s","time":{"to":"now","from":"now-1h"},)j"
      R"j("templating":{"list":[{"name":"v","query":"label_values(up, job)"}]},"extra":{"k":"v"}})j",
      R"j({"title":"Only a title"})j",
      R"j({"title":"Escapes \"quoted\" \\ back","panels":[{"text":"line\nbreak\ttab \u2028 \u0001 \ud83d\ude00 \u00e9"}],)j"
      R"j("refresh":false,"time":null,"tags":[],"schemaVersion":16.0,"templating":"not an object"})j",
      R"j({"title":"../../escape attempt","timezone":"","panels":[[],{},[[{"deep":{"deeper":[null,true,false]}}]]],)j"
      R"j("Title":"upper-case twin","schemaVersion":-1.25e3})j",
      "null",
  };
  Standin standin(FreeLoopbackAddress(0), {});
  ASSERT_FALSE(standin.hostPort().empty());
  const std::string sourceDir = TempDir() + "/source";
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    WriteFile(sourceDir + "/" + std::to_string(i) + ".json", kFiles[i]);
  }
  const RunResult seeded = ImportInto(standin.hostPort(), "origin", "Origin", sourceDir);
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  // The file that holds null has no title, which the server refuses.
  EXPECT_EQ(CountLines(seeded.log, "add dashboard success, filename:"), std::size(kFiles) - 1)
      << seeded.log;
  EXPECT_EQ(CountLines(seeded.log, "import dashboard failed, filename: 4.json"), 1u) << seeded.log;

  const std::string firstDir = TempDir() + "/first";
  const RunResult exported = ExportAll(standin.hostPort(), firstDir);
  ASSERT_EQ(exported.status, 0) << exported.err;
  ASSERT_EQ(ReadExport(firstDir).size(), std::size(kFiles) - 1) << exported.log;
  CheckRoundTrip(standin, firstDir);
}

}  // namespace
}  // namespace testing_support
