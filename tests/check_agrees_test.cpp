// The check against the run it describes: for each case the stand-in plays
// a Grafana release, `-a check` says what the run would do, then the run
// goes with the same configuration, and what it did must be what the check
// said.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json_oracle/json_value.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"
#include "support/standin_process.h"

namespace testing_support {
namespace {

// What became of one item: created anew (a dashboard added next to one of
// the same title counts too), an existing one replaced, or refused.
enum class Fate { Added, Replaced, Refused };

// The words exist for the failure messages. Callers wrap one of the two results in std::string, so
// EXPECT_EQ compares the text and not two char pointers.
const char* Name(Fate fate) {
  switch (fate) {
    case Fate::Added:
      return "added";
    case Fate::Replaced:
      return "replaced";
    case Fate::Refused:
      return "refused";
  }
  // Reached only by a value outside the enum. The switch has no default on purpose of its cases: a
  // new Fate needs its own word here, or it is reported as "?".
  return "?";
}

// The title and uid are pasted into JSON as they stand, so they must hold no quote or backslash.
struct DashboardFile {
  std::string name;  // in the folder's directory
  std::string title;
  std::string uid;  // written into the file when not empty
};

struct Case {
  std::string name;
  std::string version;
  // Requests made as the admin before the runs: path and body, each a POST.
  std::vector<std::pair<std::string, std::string>> before;
  // The members of the folder in the configuration, less dashboard_path.
  std::string folder;
  // Each file is written to the folder's directory and its fate is compared on its own.
  std::vector<DashboardFile> files;
};

// Builds a dashboard that carries members beyond its title. {"load.json", "Load", "load-2"}
// becomes an object with id 7, version 3, title "Load", uid "load-2" and the fixed rest. The
// version 3 is the file's own and says nothing of the version the server answers with.
std::string FileText(const DashboardFile& file) {
  std::string text = R"({"id":7,"version":3,"title":")" + file.title + "\"";
  // An empty uid leaves the member out altogether, which is a different input from a uid of "".
  if (!file.uid.empty()) text += R"(,"uid":")" + file.uid + "\"";
  return text + R"(,"panels":[],"schemaVersion":39,"links":[],"description":"d"})";
}

// The body of a POST to /api/dashboards/db, used to put a dashboard on the server before the runs.
// It asks for no overwrite, so seeding the same dashboard twice would not silently replace the
// first.
std::string Dashboard(const std::string& uid, const std::string& title,
                      const std::string& folderUid) {
  std::string body = R"({"dashboard":{"title":")" + title + "\"";
  if (!uid.empty()) body += R"(,"uid":")" + uid + "\"";
  return body + R"(},"folderUid":")" + folderUid + R"(","overwrite":false})";
}

// The check's word on each dashboard title of the folder: a title it says
// nothing of would be added.
Fate Predicted(const std::string& checkLog, const std::string& folderTitle,
               const std::string& title) {
  // The text every line about this dashboard begins with, for example "check: folder Team:
  // dashboard Fresh " for the title "Fresh".
  const std::string start = "check: folder " + folderTitle + ": dashboard " + title + " ";
  for (const std::string& line : Lines(checkLog)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // does not scan the rest.
    if (line.rfind(start, 0) != 0) continue;
    if (line.find("would be replaced") != std::string::npos) return Fate::Replaced;
    // The check has two wordings for an item that will not get in; both mean that the run logs no
    // success for it.
    if (line.find("conflict") != std::string::npos ||
        line.find("would fail") != std::string::npos) {
      return Fate::Refused;
    }
    // Another copy is a new dashboard beside the old one, and the run's answer for it carries
    // version 1, so it counts as added.
    if (line.find("another copy") != std::string::npos) return Fate::Added;
    // A line on this dashboard with none of the known wordings fails the test, so a changed
    // message cannot pass unnoticed as Added. The failure is not fatal and the search goes on.
    ADD_FAILURE() << "a line the test does not know: " << line;
  }
  // Silence is an answer here: the check has no line for a plain addition.
  return Fate::Added;
}

Fate PredictedFolder(const std::string& checkLog, const std::string& title,
                     const std::string& uid) {
  // The uid is part of the prefix, so a line on another folder of the same title does not match.
  // For the case with uid team-2 it reads "check: folder Team (uid team-2) ".
  const std::string start = "check: folder " + title + " (uid " + uid + ") ";
  for (const std::string& line : Lines(checkLog)) {
    if (line.rfind(start, 0) != 0) continue;
    if (line.find("would be created") != std::string::npos) return Fate::Added;
    // A folder that exists already belongs here too: the run logs no success for it, which RunCase
    // reads as Refused.
    if (line.find("conflict") != std::string::npos || line.find("would fail") != std::string::npos)
      return Fate::Refused;
    ADD_FAILURE() << "a line the test does not know: " << line;
  }
  // Unlike a dashboard, a folder must have its line, so finding none is a failure. The value
  // returned after it only completes the function.
  ADD_FAILURE() << "no line on folder " << title << " in\n" << checkLog;
  return Fate::Refused;
}

// Sets up the server and the files, runs the check and then the import, and compares the two logs
// item by item. The function returns void because the ASSERT macros need that; a failed one leaves
// this case only, and the caller goes on with the next.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name + " on " + c.version);
  // Each case gets a server of its own, so what one import wrote cannot change the fates in the
  // next.
  Standin standin(FreeLoopbackAddress(0), {"--grafana-version", c.version});
  ASSERT_FALSE(standin.hostPort().empty());
  StandinApi api(standin.hostPort());
  // Sent in the order listed: a folder has to be there before the dashboards that name it or the
  // folders nested in it.
  for (const auto& [path, body] : c.before) api.post(path, body);

  const std::string dir = TempDir();
  for (const DashboardFile& file : c.files) WriteFile(dir + "/boards/" + file.name, FileText(file));
  // The members of the case go in first and dashboard_path is added after a comma, giving for
  // example {"uid":"team","title":"Team","dashboard_path":"..."}.
  const std::string config = WriteConfig(dir, standin.hostPort(),
                                         R"("chronograf":false,"folders":[{)" + c.folder +
                                             R"(,"dashboard_path":")" + dir + R"(/boards"}])");
  // Braces turn the bare members into an object that can be parsed. The expected title and uid
  // thus come from the same text the program reads and cannot drift from it.
  const json::ParseResult folder = json::Parse("{" + c.folder + "}");
  ASSERT_TRUE(folder.ok());
  const std::string folderTitle = folder.value.find("title")->text();
  const std::string folderUid = folder.value.find("uid")->text();

  // The check has to come first. After the import the new items would be on the server, and the
  // check would describe a second run instead of this one. The comparison also relies on the check
  // changing nothing.
  const RunResult check = RunBinary({.args = {"-c", config, "-a", "check"}});
  const RunResult run = RunBinary({.args = {"-c", config, "-m", "dashboard"}});

  // Refused until a success line is found, so a folder the log does not mention counts as refused.
  // The run's log gives no third fate for a folder.
  Fate folderDone = Fate::Refused;
  for (const std::string& line : Lines(run.log)) {
    if (line.rfind("add folder " + folderTitle + " success", 0) == 0) folderDone = Fate::Added;
  }
  // Both logs go into the message, since a disagreement can only be understood with the two side
  // by side.
  EXPECT_EQ(Name(PredictedFolder(check.log, folderTitle, folderUid)), std::string(Name(folderDone)))
      << "folder " << folderTitle << "\ncheck:\n"
      << check.log << "run:\n"
      << run.log;

  for (const DashboardFile& file : c.files) {
    // The answer names the version saved: 1 for a new dashboard.
    Fate done = Fate::Refused;
    // The server's answer follows this prefix directly, so cutting the prefix off leaves the JSON
    // to parse.
    const std::string success = "add dashboard success, filename:" + file.name + ", resp: ";
    for (const std::string& line : Lines(run.log)) {
      if (line.rfind(success, 0) != 0) continue;
      const json::ParseResult resp = json::Parse(line.substr(success.size()));
      // An answer that does not parse gives a null pointer as well, so the one assertion below
      // covers both a broken answer and one without a version.
      const json::Value* version = resp.ok() ? resp.value.find("version") : nullptr;
      ASSERT_NE(version, nullptr) << line;
      // A seeded dashboard is at version 1 already, so saving over it gives 2 and reads as
      // Replaced.
      done = version->number() == 1 ? Fate::Added : Fate::Replaced;
    }
    // The check is asked by title and the run by file name, because that is how each log names the
    // item. The titles within one case must therefore differ.
    EXPECT_EQ(Name(Predicted(check.log, folderTitle, file.title)), std::string(Name(done)))
        << "dashboard file " << file.name << "\ncheck:\n"
        << check.log << "run:\n"
        << run.log;
  }
}

// A folder "Team" (uid team) holding "Load" (uid load-1), and a folder
// "Other" (uid other) holding "Elsewhere" (uid far-1).
std::vector<std::pair<std::string, std::string>> TeamServer() {
  // The order matters: the two folders come first because the dashboards below name them by uid.
  return {{"/api/folders", R"({"uid":"team","title":"Team"})"},
          {"/api/folders", R"({"uid":"other","title":"Other"})"},
          {"/api/dashboards/db", Dashboard("load-1", "Load", "team")},
          {"/api/dashboards/db", Dashboard("far-1", "Elsewhere", "other")}};
}

// Seven cases for each of three releases, 21 in all: two kinds of files with and without
// overwriting, and three special folders. No expected fate is written down; the test asks only
// that check and run agree.
TEST(CheckAgreesWithTheRun, DashboardsAndFolders) {
  // The same uid and title as the folder TeamServer makes, so in those cases the folder is there
  // before the run.
  const std::string team = R"("uid":"team","title":"Team")";
  // Files without a uid: "Load" is the title of a dashboard already in the folder, "Fresh" is
  // free.
  const std::vector<DashboardFile> plainFiles = {{"load.json", "Load", ""},
                                                 {"new.json", "Fresh", ""}};
  // One file for each way a uid or title can meet what TeamServer holds. They are used with
  // dashboard_keep_all, where the uid in the file counts.
  const std::vector<DashboardFile> uidFiles = {
      {"load.json", "Load", "load-2"},        // the title exists in the folder, under another uid
      {"same.json", "Load again", "load-1"},  // the uid exists in the folder
      {"far.json", "Far", "far-1"},           // the uid exists in another folder
      {"new.json", "Fresh", "fresh-1"}};
  std::vector<Case> cases;
  for (const std::string version : {"10.4", "11.2", "12.x"}) {
    for (const bool overwrite : {false, true}) {
      // Starts with its own comma so that it can be put behind the members of the folder; when
      // empty, the option is left out and the program's default applies.
      const std::string ow = overwrite ? R"(,"dashboard_overwrite":true)" : "";
      cases.push_back({"eight members", version, TeamServer(), team + ow, plainFiles});
      cases.push_back({"kept whole", version, TeamServer(),
                       team + ow + R"(,"dashboard_keep_all":true)", uidFiles});
    }
    // The uid is new and only the title is taken, so the case shows whether the title alone stands
    // in the way on each release.
    cases.push_back({"a new folder titled like an existing one", version, TeamServer(),
                     R"("uid":"team-2","title":"Team")", plainFiles});
    // The parent is made first and then the child inside it. The server's API calls the parent
    // "parentUid", the configuration "parent_uid".
    cases.push_back({"a nested folder that exists",
                     version,
                     {{"/api/folders", R"({"uid":"team","title":"Team"})"},
                      {"/api/folders", R"({"uid":"sub","title":"Sub","parentUid":"team"})"}},
                     R"("uid":"sub","title":"Sub","parent_uid":"team")",
                     plainFiles});
    // Nothing is put on the server beforehand, so the dashboard can clash only with the folder
    // that this same run makes.
    cases.push_back(
        {"a dashboard titled like its folder", version, {}, team, {{"team.json", "Team", ""}}});
  }
  for (const Case& c : cases) RunCase(c);
}

// For each entry of a module, in the order of the configuration: whether
// the check says it would be added, and whether the run added it.
std::vector<std::string> CheckedEntries(const std::string& checkLog, const std::string& start) {
  // One text per entry, such as "fresh added" or "influx refused", in the order of the log.
  // Repeated names stay as separate elements, so two entries called "fresh" can have different
  // fates.
  std::vector<std::string> out;
  for (const std::string& line : Lines(checkLog)) {
    if (line.rfind(start, 0) != 0) continue;
    const std::string rest = line.substr(start.size());
    // The name ends at the first space or colon, whichever comes first, so the names used in the
    // test must hold neither.
    const std::string name = rest.substr(0, rest.find_first_of(" :"));
    const bool added = line.find(" would be added") != std::string::npos;
    // A line that says neither is still recorded as refused, but the test fails on it, so a new
    // wording is noticed.
    EXPECT_TRUE(added || line.find("conflict") != std::string::npos) << line;
    out.push_back(name + (added ? " added" : " refused"));
  }
  return out;
}

// The counterpart of CheckedEntries for the log of the run; it builds the same texts so that both
// can be compared with one expected list.
std::vector<std::string> RunEntries(const std::string& runLog, const std::string& start) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(runLog)) {
    if (line.rfind(start, 0) != 0) continue;
    const std::string rest = line.substr(start.size());
    const std::string name = rest.substr(0, rest.find(' '));
    // " success" must follow the name at once. For "fresh success" the name has 5 characters and
    // the word is found at 5, so it is added; a " success" further on in an error text is found
    // elsewhere and counts as refused.
    out.push_back(name + (rest.find(" success") == name.size() ? " added" : " refused"));
  }
  return out;
}

// Names and uids taken on the server, and taken by an earlier entry of the
// same run: Grafana refuses both.
TEST(CheckAgreesWithTheRun, KeysAndDataSources) {
  // The two releases take keys through different endpoints, so the name "reader" is claimed in a
  // different way on each.
  for (const std::string version : {"10.4", "12.x"}) {
    SCOPED_TRACE(version);
    Standin standin(FreeLoopbackAddress(0), {"--grafana-version", version});
    ASSERT_FALSE(standin.hostPort().empty());
    StandinApi api(standin.hostPort());
    // Takes both a name and a uid, so that the configuration below can collide with either one
    // separately.
    api.post("/api/datasources",
             R"({"name":"influx","type":"influxdb","url":"http://db:8086","access":"proxy",)"
             R"("uid":"infl-1"})");
    // The older release has API keys, the newer one service accounts in their place. Either way
    // the name "reader" is in use before the program starts.
    if (version == "10.4") {
      api.post("/api/auth/keys", R"({"name":"reader","role":"Viewer"})");
    } else {
      api.post("/api/serviceaccounts", R"({"name":"reader","role":"Viewer"})", 201);
    }
    // The members all five data sources share, without a comma at either end; the pieces around it
    // supply the commas.
    const std::string source = R"("type":"prometheus","url":"http://p:9090","access":"proxy")";
    // The order of the entries is part of the test. The third takes the name "fresh" and the uid
    // "fresh-1", and only because of that do the fourth and fifth fail. Moving an entry means
    // changing the expected list as well.
    const std::string config = WriteConfig(
        TempDir(), standin.hostPort(),
        R"("chronograf":false,"datasource":[)"
        R"({"name":"influx",)" +
            source +
            R"(},)"  // the name is taken
            R"({"name":"prom",)" +
            source +
            R"(,"uid":"infl-1"},)"  // the uid is taken
            R"({"name":"fresh",)" +
            source +
            R"(,"uid":"fresh-1"},)"  // added
            R"({"name":"fresh",)" +
            source +
            R"(},)"  // taken in this run
            R"({"name":"other",)" +
            source +
            R"(,"uid":"fresh-1"}],)"  // uid taken in this run
            R"("apiKeys":[{"name":"reader","role":"Viewer"},{"name":"writer","role":"Editor"},)"
            R"({"name":"writer","role":"Admin"}])");
    const RunResult check = RunBinary({.args = {"-c", config, "-a", "check"}});
    const RunResult run = RunBinary({.args = {"-c", config, "-m", "datasource,apiKeys"}});
    // In the order of the configuration: two collisions with the server, one addition, two
    // collisions with that addition.
    const std::vector<std::string> sources = {"influx refused", "prom refused", "fresh added",
                                              "fresh refused", "other refused"};
    EXPECT_EQ(CheckedEntries(check.log, "check: data source "), sources) << check.log;
    EXPECT_EQ(RunEntries(run.log, "add datasource "), sources) << run.log;
    // The second "writer" asks for another role and is still refused, because the name alone
    // decides.
    const std::vector<std::string> keys = {"reader refused", "writer added", "writer refused"};
    EXPECT_EQ(CheckedEntries(check.log, "check: api key "), keys) << check.log;
    EXPECT_EQ(RunEntries(run.log, "add apikey "), keys) << run.log;
  }
}

// The number of dashboards the check says the export would write.
int PredictedWrites(const std::string& checkLog) {
  for (const std::string& line : Lines(checkLog)) {
    // A line "would write 0 of" gives 0 by its wording; with any other the number follows the
    // prefix, and stoi stops at the first character that is not a digit, so "3 dashboards" gives
    // 3.
    for (const std::string start :
         {"check: the export would write 0 of ", "check: the export would write "}) {
      if (line.rfind(start, 0) == 0)
        return start.find(" of ") != std::string::npos ? 0 : std::stoi(line.substr(start.size()));
    }
  }
  // A count of written files is at least 0, so the -1 cannot agree with it by chance and the
  // caller's comparison fails too.
  ADD_FAILURE() << "no export line in\n" << checkLog;
  return -1;
}

TEST(CheckAgreesWithTheRun, ExportPath) {
  Standin standin(FreeLoopbackAddress(0), {"--grafana-version", "12.x", "--seed", "3"});
  ASSERT_FALSE(standin.hostPort().empty());
  const std::string dir = TempDir();
  // A regular file whose name is then used as a directory: nothing can be created below dir/file,
  // whoever runs the test.
  WriteFile(dir + "/file", "");
  for (const std::string& layout : {std::string("flat"), std::string("tree")}) {
    for (const std::string& path : {dir + "/new/" + layout, dir + "/file/" + layout}) {
      SCOPED_TRACE(layout + " into " + path);
      const std::string config =
          WriteConfig(dir, standin.hostPort(),
                      R"("export":{"layout":")" + layout + R"(","export_path":")" + path + R"("})");
      // Again before the run, since the export makes the folder whose absence the check has to
      // judge.
      const RunResult check = RunBinary({.args = {"-c", config, "-a", "check"}});
      const RunResult run = RunBinary({.args = {"-c", config, "-a", "export"}});
      int written = 0;
      for (const std::string& line : Lines(run.log)) {
        // The flat export and the tree backup word their lines differently; either counts as one
        // dashboard when it also reports success.
        if ((line.rfind("export dashboard ", 0) == 0 || line.rfind("backup dashboard ", 0) == 0) &&
            line.find(" success") != std::string::npos) {
          ++written;
        }
      }
      EXPECT_EQ(PredictedWrites(check.log), written) << "check:\n"
                                                     << check.log << "run:\n"
                                                     << run.log;
    }
  }
}

// "folders: a created, b existing, c failed; dashboards: d restored, e failed"
// of the restore's closing line, or of the check's word on it.
std::string RestoreCounts(const std::string& log, const std::string& start) {
  for (const std::string& line : Lines(log)) {
    if (line.rfind(start, 0) != 0) continue;
    // The second search starts at "dashboards: ", because the folder counts have a " failed" of
    // their own before it. If "dashboards: " is missing, the search starts past the end and finds
    // nothing.
    const std::size_t from = line.find("folders: ");
    const std::size_t to = line.find(" failed", line.find("dashboards: "));
    if (from != std::string::npos && to != std::string::npos)
      return line.substr(from, to + 7 - from);
    // "check: restore from D: N folders and M dashboards would be restored";
    // the check's other lines on the restore say no count.
    if (line.find(" dashboards would be restored") == std::string::npos) continue;
    // The search starts behind the prefix because "check: " holds a ": " itself. The next one ends
    // the backup path, so that path must not hold a ": ".
    const std::size_t colon = line.find(": ", start.size());
    std::istringstream words(line.substr(colon + 2));
    std::string folders, dashboards, skip;
    // "4 folders and 9 dashboards" puts 4 in folders, drops "folders" and "and", and puts 9 in
    // dashboards.
    words >> folders >> skip >> skip >> dashboards;
    // The short sentence stands for a restore with nothing existing and nothing failing, so those
    // counts are filled in as 0 to give the same text as the run's closing line.
    return "folders: " + folders + " created, 0 existing, 0 failed; dashboards: " + dashboards +
           " restored, 0 failed";
  }
  ADD_FAILURE() << "no line beginning " << start << " in\n" << log;
  return "";
}

// One backup is made from a seeded server and restored onto a row of different targets. For each,
// the counts the check foresees must be the counts the restore reports.
TEST(CheckAgreesWithTheRun, Restore) {
  Standin source(FreeLoopbackAddress(0), {"--grafana-version", "12.x", "--seed-tree"});
  ASSERT_FALSE(source.hostPort().empty());
  // The seeded dashboards use this data source: every server has it, so the
  // references resolve and the counts are those of the posts.
  const std::string prometheus =
      R"({"name":"prom","type":"prometheus","url":"http://p:9090","access":"proxy","uid":"prom-main"})";
  // Done before the backup is taken, so that the backup holds the data source and the rows can ask
  // what happens when the target lacks it.
  StandinApi(source.hostPort()).post("/api/datasources", prometheus);
  const std::string dir = TempDir();
  const std::string backup = dir + "/backup";
  // Every row restores this one backup, so the test stops here if the export did not succeed.
  ASSERT_EQ(RunBinary({.args = {"-c",
                                WriteConfig(dir, source.hostPort(),
                                            R"("export":{"layout":"tree","export_path":")" +
                                                backup + R"("})"),
                                "-a", "export"}})
                .status,
            0);
  // The last three members have defaults, so a row that needs no special data sources gives four
  // values only.
  struct Row {
    std::string name;
    std::string version;  // empty: the source server itself
    bool overwrite;
    std::vector<std::pair<std::string, std::string>> before;
    bool lacksSources = false;  // the target has not the dashboards' data source
    std::string members;        // more members of "restore"
    std::string says;           // a line of the check on the data sources, after "D: "
  };
  // Expected in two rows: where the target is a 10.4 without the data source, and where the same
  // source has another uid but map_datasources is off.
  const std::string lacking =
      "dashboard ../../etc/passwd references data sources the server would not "
      "have, refs: name:prom type:prometheus uid:prom-main";
  const Row rows[] = {
      {"onto an empty 12.x without the data source",
       "12.x",
       false,
       {},
       true,
       "",
       "data source prom (uid prom-main) is not on the server and would not be created: "
       "restore.datasources is off"},
      {"onto an empty 10.4 without the data source, overwriting",
       "10.4",
       true,
       {},
       true,
       "",
       lacking},
      {"onto an empty 12.x creating the data source",
       "12.x",
       false,
       {},
       true,
       R"(,"datasources":true)",
       "data source prom (uid prom-main) would be created"},
      {"onto 12.x holding the data source under another uid",
       "12.x",
       false,
       {{"/api/datasources",
         R"({"name":"prom","type":"prometheus","url":"http://p:9090","access":"proxy","uid":"p2"})"}},
       true,
       "",
       "dashboard ../../etc/passwd: its references to name:prom type:prometheus uid:prom-main would be "
       "rewritten to the server's data sources of the same name and type"},
      {"onto 12.x holding the data source under another uid, not rewritten",
       "12.x",
       false,
       {{"/api/datasources",
         R"({"name":"prom","type":"prometheus","url":"http://p:9090","access":"proxy","uid":"p2"})"}},
       true,
       R"(,"map_datasources":false)",
       lacking},
      {"onto the server that holds it all", "", false, {}},
      {"onto the server that holds it all, overwriting", "", true, {}},
      {"onto an empty 12.x", "12.x", false, {}},
      {"onto an empty 10.4", "10.4", false, {}},
      {"onto 11.2 with a root folder of the same title",
       "11.2",
       false,
       {{"/api/folders", R"({"uid":"mine","title":"Platform"})"}}},
      {"onto 12.x holding a dashboard of a backed-up uid elsewhere",
       "12.x",
       true,
       {{"/api/folders", R"({"uid":"mine","title":"Mine"})"},
        {"/api/dashboards/db", Dashboard("tree-latency", "Mine too", "mine")}}},
  };
  // The two rows without a version both write to the source server, so the second of them meets
  // whatever the first left there. The other rows each get a new server.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stays empty when the backup goes back to the server it came from. Otherwise it holds the
    // target for this round and ends it with the round.
    std::optional<Standin> target;
    if (!row.version.empty())
      target.emplace(FreeLoopbackAddress(0),
                     std::vector<std::string>{"--grafana-version", row.version});
    const std::string hostPort = target ? target->hostPort() : source.hostPort();
    StandinApi api(hostPort);
    // The source server has this data source already, so only a separate target is given it, and
    // only if the row does not test its absence.
    if (target && !row.lacksSources) api.post("/api/datasources", prometheus);
    for (const auto& [path, body] : row.before) api.post(path, body);
    // The row's extra members bring their own leading comma and go inside "restore", before its
    // closing brace.
    const std::string config =
        WriteConfig(TempDir(), hostPort,
                    R"("chronograf":false,"restore":{"path":")" + backup + R"(","overwrite":)" +
                        (row.overwrite ? "true" : "false") + row.members + "}");
    const RunResult check = RunBinary({.args = {"-c", config, "-a", "check", "-m", "restore"}});
    const RunResult run = RunBinary({.args = {"-c", config, "-m", "restore"}});
    // Both sides are brought to the same sentence by RestoreCounts, whichever of the two wordings
    // the log uses.
    EXPECT_EQ(RestoreCounts(check.log, "check: restore from "),
              RestoreCounts(run.log, "restore from " + backup + " finished"))
        << "check:\n"
        << check.log << "run:\n"
        << run.log;
    if (!row.says.empty()) {
      // The newline at the end makes the expected text the end of the line, so a sentence that
      // goes on differently does not pass.
      EXPECT_NE(check.log.find("check: restore from " + backup + ": " + row.says + "\n"),
                std::string::npos)
          << check.log;
    }
  }
}

// The lines of `log` after the one that begins with `start` + `name` + " ",
// up to the next that names an organisation that way.
std::string SectionOf(const std::string& log, const std::string& start, const std::string& name) {
  std::string out;
  bool in = false;
  for (const std::string& line : Lines(log)) {
    // Set before the line is copied, so the line that names the organisation is itself part of the
    // section; Fates reads it. A line with `start` and another name ends the section, and one with
    // the same name keeps it open. The space after the name stops a longer name from matching.
    if (line.rfind(start, 0) == 0) in = line.rfind(start + name + " ", 0) == 0;
    if (in) out += line + "\n";
  }
  return out;
}

// The text of `line` between `before` and the first `after` that follows
// it; empty when `line` does not read so.
std::string Between(const std::string& line, const std::string& before, const std::string& after) {
  // For the text "data source Prom 1 (uid prom-1) would be created", with "data source " and "
  // (uid" around it, the result is "Prom 1".
  if (line.rfind(before, 0) != 0) return "";
  // Looking from the end of `before` keeps an `after` that occurs inside `before` from being
  // taken.
  const std::size_t end = line.find(after, before.size());
  return end == std::string::npos ? "" : line.substr(before.size(), end - before.size());
}

// What became of one organisation of the backup, in the words both logs can
// be read in: the organisation, the folder and dashboard counts, each data
// source and library panel, and per alerting kind how many were posted,
// left as they were, or not posted for want of a secret.
std::vector<std::string> Fates(const std::string& section, bool check) {
  std::vector<std::string> out;
  // Each vector is brought to three elements where it is first used; resize fills them with 0 and
  // changes nothing on later calls.
  std::map<std::string, std::vector<int>> alerting;  // posted, left, not posted
  for (const std::string& line : Lines(section)) {
    std::string name;
    if (check) {
      const std::string from = "check: restore from ";
      if (line.rfind("check: organization ", 0) == 0) {
        if (line.find(" would be skipped") != std::string::npos) out.push_back("skipped");
        if (line.find(" would be created") != std::string::npos) out.push_back("created");
      }
      // The last " (id" is taken, so a parenthesis earlier in the line does no harm. Skipping its
      // 4 characters leaves " 1" of " (id 1", which makes "into 1".
      if (!(name = Between(line, "check: organization ", " on the target)")).empty())
        out.push_back("into" + name.substr(name.rfind(" (id") + 4));
      // What follows the backup path, or an empty text for a line of another kind, in which case
      // none of the tests on `rest` below match.
      const std::string rest =
          line.rfind(from, 0) == 0 ? line.substr(line.find(": ", from.size()) + 2) : "";
      if (!(name = Between(rest, "data source ", " exists, found by")).empty())
        out.push_back("data source " + name + " exists");
      // The ending has to be tested too: a line with the same beginning may say that the data
      // source would not be created.
      if (!(name = Between(rest, "data source ", " (uid")).empty() &&
          rest.ends_with(" would be created"))
        out.push_back("data source " + name + " created");
      if (!(name = Between(rest, "library panel ", " (uid")).empty())
        out.push_back("library panel " + name + " posted");
      if (!(name = Between(rest, "library panel ", " exists, left as it is")).empty())
        out.push_back("library panel " + name + " left");
      if (!(name = Between(rest, "alerting contact point ", " would not be posted")).empty()) {
        // The line with the totals counts this contact point among those to be created, so it is
        // moved from posted to not posted. With a total of 1 and this line, the result is 0 posted
        // and 1 not posted. The two lines may come in either order, so the count may stand at -1
        // for a while.
        alerting["contact point"].resize(3);
        --alerting["contact point"][0];
        ++alerting["contact point"][2];
      }
      // Cutting at "s: " drops the plural, so "contact points: " is filed under "contact point",
      // the key the run's lines use.
      if (!(name = Between(rest, "alerting ", "s: ")).empty()) {
        std::istringstream words(rest.substr(rest.find("s: ") + 3));
        int created = 0, replaced = 0, left = 0;
        std::string skip;
        // Reads a text of the form "1 would be created, 0 replaced, 2 left": the number, three
        // words to drop, the next number, one word to drop, the last number.
        words >> created >> skip >> skip >> skip >> replaced >> skip >> left;
        alerting[name].resize(3);
        // The run logs a success whether it made the object or replaced it, so both go into the
        // posted count.
        alerting[name][0] += created + replaced;
        alerting[name][1] += left;
      }
    } else {
      if (line.find(" skipped, the server has no organization") != std::string::npos)
        out.push_back("skipped");
      if (line.rfind("restore organization ", 0) == 0 &&
          line.find(" created, resp: ") != std::string::npos)
        out.push_back("created");
      // An organisation made in this run is left out here, because the check cannot know the id it
      // will get. This relies on the line that reports its creation coming earlier in the log.
      if (!(name = Between(line, "restore organization ", ") from ")).empty() &&
          std::find(out.begin(), out.end(), "created") == out.end())
        out.push_back("into" + name.substr(name.rfind(" (id") + 4));
      if (!(name = Between(line, "restore datasource ", " exists, left as it is")).empty())
        out.push_back("data source " + name + " exists");
      if (!(name = Between(line, "restore datasource ", " success, resp: ")).empty())
        out.push_back("data source " + name + " created");
      if (!(name = Between(line, "restore library panel ", " success, file:")).empty())
        out.push_back("library panel " + name + " posted");
      if (!(name = Between(line, "restore library panel ", " exists, left as it is")).empty())
        out.push_back("library panel " + name + " left");
      // Here every object has a line of its own, so the totals are counted up one by one, under
      // the same singular names as on the check's side.
      for (const std::string kind : {"template", "contact point", "mute timing", "rule group"}) {
        const std::string start = "restore alerting " + kind + " ";
        if (line.rfind(start, 0) != 0) continue;
        alerting[kind].resize(3);
        if (line.find(" success, resp: ") != std::string::npos) ++alerting[kind][0];
        if (line.find(" exists, left as it is") != std::string::npos) ++alerting[kind][1];
        if (line.find(" not posted, ") != std::string::npos) ++alerting[kind][2];
      }
    }
  }
  const std::string start = check ? "check: restore from " : "restore from ";
  // Asked for only when the section has such a line, since RestoreCounts fails the test when it
  // finds none; a skipped organisation has nothing to count. The newline in front works because
  // the section begins with the line on the organisation.
  if (section.find("\n" + start) != std::string::npos) out.push_back(RestoreCounts(section, start));
  for (const auto& [kind, n] : alerting) {
    out.push_back(kind + ": " + std::to_string(n[0]) + " posted, " + std::to_string(n[1]) +
                  " left, " + std::to_string(n[2]) + " not posted");
  }
  // The two logs may tell the same things in a different order, so both lists are sorted before
  // they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Organisation `n`'s data source, folder, dashboard on that source, library
// panel, contact point with a secret and template, made through the API.
void SeedOrganization(StandinApi& api, const std::string& n) {
  // The organisation is the one `api` speaks for; `n` goes into names and uids only. With "1" this
  // makes "Prom 1" with the uid prom-1. The source and the folder come first because the objects
  // after them refer to both.
  api.post("/api/datasources", R"({"name":"Prom )" + n + R"(","type":"prometheus","uid":"prom-)" +
                                   n + R"(","access":"proxy","url":"http://prom:9090"})");
  api.post("/api/folders", R"({"uid":"alerts-)" + n + R"(","title":"Alerts )" + n + "\"}");
  api.post("/api/dashboards/db",
           R"({"folderUid":"alerts-)" + n + R"(","dashboard":{"uid":"board-)" + n +
               R"(","title":"Board )" + n +
               R"(","panels":[{"id":1,"datasource":{"type":"prometheus","uid":"prom-)" + n +
               R"("}}]}})");
  api.post("/api/library-elements", R"({"uid":"lib-)" + n + R"(","name":"Lib )" + n +
                                        R"(","kind":1,"folderUid":"alerts-)" + n +
                                        R"(","model":{"type":"text","title":"Lib )" + n + "\"}}");
  // The url is the secret part of this contact point. The restore needs it from the configuration
  // under the name "ops-" + n.
  api.post("/api/v1/provisioning/contact-points",
           R"({"uid":"cp-)" + n + R"(","name":"ops-)" + n +
               R"(","type":"slack","settings":{"recipient":"#ops","url":"https://hooks/)" + n +
               R"("}})",
           202);
  api.put("/api/v1/provisioning/templates/tpl-" + n,
          R"({"template":"{{ define \"tpl-)" + n + R"(\" }}firing{{ end }}"})", 202);
}

// A backup of two organisations restored onto a server that has the first
// (holding some of its objects already) and not the second: the check names
// the missing one, foresees each organisation's restore in that
// organisation, and the restore then does what it said, organisation by
// organisation.
TEST(CheckAgreesWithTheRun, RestoreOfEveryOrganization) {
  Standin source(FreeLoopbackAddress(0), {"--grafana-version", "12.x"});
  ASSERT_FALSE(source.hostPort().empty());
  // The new organisation gets id 2, after Main Org. with id 1. The loop below relies on this: it
  // uses "1" and "2" both as the organisation to speak for and as the suffix of the names.
  StandinApi(source.hostPort()).post("/api/orgs", R"({"name":"Second org"})");
  for (const std::string n : {"1", "2"}) {
    StandinApi api(source.hostPort(), n);
    SeedOrganization(api, n);
  }
  const std::string backup = TempDir() + "/backup";
  // The backup has to cover all organisations and their alerting objects, or the comparison below
  // would have nothing to say on them.
  ASSERT_EQ(RunBinary({.args = {"-c",
                                WriteConfig(TempDir(), source.hostPort(),
                                            R"("export":{"layout":"tree","organizations":"all",)"
                                            R"("alerting":true,"export_path":")" +
                                                backup + "\"}"),
                                "-a", "export"}})
                .status,
            0);
  // Catches failures that did not end the test, such as those reported while seeding. Comparing
  // restores of an incomplete backup would only bury the cause.
  ASSERT_FALSE(HasFailure());

  // First the missing organisation has to be skipped, then created. Each round gets a new target,
  // because the restore changes it.
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "creating" : "not creating");
    Standin target(FreeLoopbackAddress(0), {"--grafana-version", "12.x"});
    ASSERT_FALSE(target.hostPort().empty());
    StandinApi admin(target.hostPort());
    // It takes id 2, which "Second org" had on the source. A restore that went by the id instead
    // of the name would write into the wrong organisation.
    admin.post("/api/orgs", R"({"name":"Unrelated"})");  // the second gets id 3
    // Main Org. holds the data source, the folder, the dashboard, the
    // library panel and the template of the backup's first organisation.
    SeedOrganization(admin, "1");
    // Only ops-1 gets its secret, so the contact point ops-2 of the second organisation cannot be
    // posted when that organisation is created.
    const std::string config =
        WriteConfig(TempDir(), target.hostPort(),
                    R"("chronograf":false,"restore":{"path":")" + backup +
                        R"(","datasources":true,"alerting":true,"create_organizations":)" +
                        (create ? "true" : "false") +
                        R"(,"secrets":{"contact_points":{"ops-1":{"url":"https://hooks/1"}}}})");
    const RunResult check = RunBinary({.args = {"-c", config, "-a", "check", "-m", "restore"}});
    // In both rounds the check has only looked: even when told to create organisations, it must
    // leave that to the run.
    EXPECT_EQ(admin.get("/api/orgs").find("Second org"), std::string::npos);  // nothing written
    const RunResult run = RunBinary({.args = {"-c", config, "-m", "restore"}});
    for (const std::string name : {"Main Org.", "Second org"}) {
      // The two logs name an organisation with different prefixes. The flag tells Fates which of
      // the two wordings to read.
      const std::vector<std::string> foreseen =
          Fates(SectionOf(check.log, "check: organization ", name), true);
      EXPECT_EQ(foreseen, Fates(SectionOf(run.log, "restore organization ", name), false))
          << name << "\ncheck:\n"
          << check.log << "run:\n"
          << run.log;
      // Two empty lists would be equal, so the agreement above means something only if the check
      // said anything at all.
      EXPECT_FALSE(foreseen.empty()) << name << "\n" << check.log;
    }
    EXPECT_EQ(check.status, 1) << check.log;  // a skipped organisation, or ops-2's secret
  }
}

// A backup holding schema-v2 dashboards, restored where the v2 schema is
// served and where it is not: the check counts as the restore does.
TEST(CheckAgreesWithTheRun, RestoreOfV2Dashboards) {
  // Three v2 dashboards beside the seeded tree. The 3 comes back in the line expected at the end
  // of the loop, and the two must be changed together.
  Standin source(FreeLoopbackAddress(0),
                 {"--grafana-version", "13.x", "--seed-tree", "--seed-v2", "3"});
  ASSERT_FALSE(source.hostPort().empty());
  const std::string dir = TempDir();
  const std::string backup = dir + "/backup";
  ASSERT_EQ(RunBinary({.args = {"-c",
                                WriteConfig(dir, source.hostPort(),
                                            R"("export":{"layout":"tree","export_path":")" +
                                                backup + R"("})"),
                                "-a", "export"}})
                .status,
            0);
  struct Row {
    std::vector<std::string> target;
    std::string v2Line;  // the check's word on the v2 files
  };
  // The first two targets serve the v2 schema, 12.x only because of its extra switch; the last two
  // do not.
  const Row rows[] = {
      {{"--grafana-version", "13.x"}, "dashboards of the v2 schema would go through the App"},
      {{"--grafana-version", "12.x", "--dynamic-dashboards"},
       "dashboards of the v2 schema would go through the App"},
      {{"--grafana-version", "12.x"}, "dashboards of the v2 schema cannot be restored"},
      {{"--grafana-version", "11.3"}, "dashboards of the v2 schema cannot be restored"},
  };
  for (const Row& row : rows) {
    // The second argument is the release. The third is there only in the row with the extra
    // switch, hence the test of the size.
    SCOPED_TRACE(row.target[1] + (row.target.size() > 2 ? " " + row.target[2] : ""));
    Standin target(FreeLoopbackAddress(0), row.target);
    ASSERT_FALSE(target.hostPort().empty());
    // The seeded dashboards use these data sources: the target has them, so
    // the references resolve and the counts are those of the posts.
    for (
        const char* datasource :
        {R"({"name":"prom","type":"prometheus","url":"http://p:9090","access":"proxy","uid":"prom-main"})",
         R"({"name":"influx","type":"influxdb","url":"http://i:8086","access":"proxy","uid":"influx-main"})"}) {
      StandinApi(target.hostPort()).post("/api/datasources", datasource);
    }
    const std::string config = WriteConfig(
        TempDir(), target.hostPort(),
        R"("chronograf":false,"restore":{"path":")" + backup + R"(","overwrite":false})");
    const RunResult check = RunBinary({.args = {"-c", config, "-a", "check", "-m", "restore"}});
    const RunResult run = RunBinary({.args = {"-c", config, "-m", "restore"}});
    // Where the v2 dashboards cannot be restored, this also holds the check to counting them the
    // way the restore does.
    EXPECT_EQ(RestoreCounts(check.log, "check: restore from "),
              RestoreCounts(run.log, "restore from " + backup + " finished"))
        << "check:\n"
        << check.log << "run:\n"
        << run.log;
    // No newline is asked for at the end, so the line may go on after the words given in the row.
    EXPECT_NE(check.log.find("check: restore from " + backup + ": its 3 " + row.v2Line),
              std::string::npos)
        << check.log;
  }
}

// What the check says of the schema-v2 dashboards a server keeps, by
// release and layout.
TEST(CheckWarns, OfWhatTheExportMakesOfV2Dashboards) {
  // An empty `apis` leaves that line untested. An empty `says` means that the server keeps no v2
  // dashboards, and changes what the test expects below.
  struct Row {
    std::vector<std::string> args;
    std::string layout;
    std::string apis;  // the line naming the API generation
    std::string says;  // the line on the v2 dashboards
  };
  // Three rows seed two v2 dashboards, and the 2 appears in their expected lines. The last seeds
  // none and shows what the check says then.
  const Row rows[] = {
      {{"--grafana-version", "12.x", "--dynamic-dashboards", "--seed", "4", "--seed-v2", "2"},
       "flat",
       "check: grafana speaks the App Platform API: dashboards v1beta1, v2alpha1, v2beta1; "
       "folders v1beta1",
       "check: warning: the flat export would fail on the 2 dashboards of the v2 schema (Grafana "
       "answers 406 for them); export.layout \"tree\" keeps them whole"},
      {{"--grafana-version", "13.x", "--seed", "4", "--seed-v2", "2"},
       "flat",
       "",
       "check: warning: the flat export would write the 2 dashboards of the v2 schema as Grafana "
       "renders them in the classic schema, without their rows, tabs and auto-grids; "
       "export.layout \"tree\" keeps them whole"},
      {{"--grafana-version", "13.x", "--seed", "4", "--seed-v2", "2"},
       "tree",
       "",
       "check: the backup (layout tree) would keep the 2 dashboards of the v2 schema whole, "
       "through the App Platform API"},
      {{"--grafana-version", "12.x", "--seed", "4"},
       "flat",
       "check: grafana speaks the App "
       "Platform API: dashboards v1beta1; folders v1beta1",
       ""},
  };
  for (const Row& row : rows) {
    // The second argument is the release in each row, so the trace reads for example "13.x tree".
    SCOPED_TRACE(row.args[1] + " " + row.layout);
    Standin standin(FreeLoopbackAddress(0), row.args);
    ASSERT_FALSE(standin.hostPort().empty());
    const std::string dir = TempDir();
    const std::string config =
        WriteConfig(dir, standin.hostPort(),
                    R"("chronograf":false,"export":{"layout":")" + row.layout +
                        R"(","export_path":")" + dir + R"(/out"})");
    const RunResult check = RunBinary({.args = {"-c", config, "-a", "check"}});
    if (!row.apis.empty()) {
      EXPECT_NE(check.log.find(row.apis + "\n"), std::string::npos) << check.log;
    }
    // The total after "of its " is left open; only the number of v2 dashboards is pinned, 2 where
    // they are seeded and 0 otherwise.
    const std::string kept = row.says.empty() ? "0" : "2";
    EXPECT_NE(check.log.find("check: grafana keeps " + kept + " of its "), std::string::npos)
        << check.log;
    if (row.says.empty()) {
      EXPECT_EQ(check.log.find("v2 schema whole"), std::string::npos) << check.log;
    } else {
      EXPECT_NE(check.log.find(row.says + "\n"), std::string::npos) << check.log;
    }
  }
}

// Warnings say what the specified import does to an existing server; they
// are no problem: a check with nothing else to say ends with status 0.
TEST(CheckWarns, OfWhatTheImportDoesToAnExistingServer) {
  struct Row {
    std::string name;
    std::string version;
    std::string folder;  // members of the folder less dashboard_path
    int status;
    std::vector<std::string> warnings;
  };
  // The 1 of 2 is a.json, which has all three members named. b.json has none of them, and its id
  // and version are not counted as a loss.
  const std::string lose =
      "check: warning: folder Team: 1 of 2 dashboard files would lose what the import leaves out "
      "(description, links, uid); dashboard_keep_all keeps it";
  // Expected on 12.x and not on 10.4, because the text speaks of releases from 11.3 on.
  const std::string copies =
      "check: warning: folder Team: from Grafana 11.3 on, each of its 2 dashboard files is added as "
      "a new dashboard on every run, since the import sends no uid; dashboard_keep_all sends the "
      "files' uids";
  // The folder is given three entries below: Editor, team 3 and Viewer. Setting the Viewer
  // permission alone drops the first two.
  const std::string permissions =
      "check: warning: folder Team: the Viewer permission the import sets would remove 2 of its 3 "
      "permission entries; permission_keep_existing keeps them";
  // Status 1 goes with the rows whose folder uid is taken on the server. The last row shows that
  // this does not come from the warnings: it has none and still ends with 1.
  const Row rows[] = {
      {"a new folder on 10.4", "10.4", R"("uid":"team-new","title":"Team")", 0, {lose}},
      {"a new folder on 12.x", "12.x", R"("uid":"team-new","title":"Team")", 0, {lose, copies}},
      {"an existing folder on 12.x",
       "12.x",
       R"("uid":"team","title":"Team")",
       1,
       {permissions, lose, copies}},
      {"kept whole, permissions kept",
       "12.x",
       R"("uid":"team","title":"Team","dashboard_keep_all":true,"permission_keep_existing":true)",
       1,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Standin standin(FreeLoopbackAddress(0), {"--grafana-version", row.version});
    ASSERT_FALSE(standin.hostPort().empty());
    StandinApi api(standin.hostPort());
    // The closing quote belongs to the text searched for, so "team-new" does not match and those
    // rows start on an empty server.
    if (row.folder.find(R"("uid":"team")") != std::string::npos) {
      api.post("/api/folders", R"({"uid":"other","title":"Other"})");
      // The uid is the one in the configuration but the title is not, so the folder exists under
      // another name.
      api.post("/api/folders", R"({"uid":"team","title":"Team Old"})");
      api.post("/api/folders/team/permissions",
               R"({"items":[{"role":"Editor","permission":2},{"teamId":3,"permission":1},)"
               R"({"role":"Viewer","permission":1}]})");
    }
    const std::string dir = TempDir();
    // The two files differ in what the import would drop: this one has a uid, links and a
    // description, the next one none of them. Changing either changes the "1 of 2" expected above.
    WriteFile(dir + "/boards/a.json", R"({"title":"A","uid":"a-1","links":[],"description":"d"})");
    WriteFile(dir + "/boards/b.json", R"({"title":"B","panels":[],"id":4,"version":2})");
    const std::string config = WriteConfig(dir, standin.hostPort(),
                                           R"("chronograf":false,"folders":[{)" + row.folder +
                                               R"(,"dashboard_path":")" + dir + R"(/boards"}])");
    const RunResult check = RunBinary({.args = {"-c", config, "-a", "check"}});
    std::vector<std::string> warnings;
    for (const std::string& line : Lines(check.log)) {
      // Kept in the order of the log, which the expected lists follow.
      if (line.rfind("check: warning: ", 0) == 0) warnings.push_back(line);
    }
    // The whole list is compared, so a warning too many fails the test just as a missing one does.
    EXPECT_EQ(warnings, row.warnings) << check.log;
    EXPECT_EQ(check.status, row.status) << check.log;
  }
}

}  // namespace
}  // namespace testing_support
