/*
 * Checks the dashboard bodies byte for byte, JSON text in and JSON text out. Small adapters fix
 * the folder uid, the overwrite choice and the other arguments, so that functions of different
 * signatures fit one callable type and share a single table. The test reads the document of each
 * row, hands it to the row's adapter and compares the returned string with the wanted one. Whole
 * strings are compared, so member order and spacing count as much as the values do.
 */
#include "service/content/dashboard_body.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/json_document.h"

namespace {

using Body = std::function<std::string(const json::Document&)>;

std::string backup(const json::Document& d) {
  // The lookup is dereferenced unchecked, so a document given to this adapter must have a
  // "dashboard" member at its root.
  return service::backupDashboardFile(d, *d.find(d.root(), "dashboard"));
}
std::string plain(const json::Document& d) {
  return service::generateDashboardParams(d, "f1", true);
}
std::string whole(const json::Document& d) {
  return service::generateWholeDashboardParams(d, "f1", false);
}
// A comma follows each name, the last one too: names a and b give "a,b," and no names give an
// empty string.
std::string leftOut(const json::Document& d) {
  std::string names;
  for (const std::string& name : service::membersLeftOut(d)) names += name + ",";
  return names;
}
std::string restore(const json::Document& d) {
  // The uid u9 differs from the "a" that one of the restore documents carries, so a replaced uid
  // can be told from a kept one.
  return service::restoreDashboardParams(d, "u9", "f2", true);
}

// Every body of a dashboard, from the same kinds of documents: the server's
// id and version never travel, members go in byte order, and only the
// plain import drops what is not one of its eight members.
TEST(DashboardBody, EachBodyKeepsWhatItShouldAndDropsIdAndVersion) {
  struct Case {
    const char* name;
    Body body;
    std::string document;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"backup file", backup,
       R"({"meta":{"x":1},"dashboard":{"version":7,"title":"A","id":3,"uid":"a","panels":[]}})",
       R"({"panels":[],"title":"A","uid":"a"})"},
      {"backup file of nothing but id and version", backup, R"({"dashboard":{"id":3,"version":7}})",
       "{}"},
      {"plain import", plain,
       R"({"id":3,"uid":"a","version":2,"title":"A","links":[],"tags":["t"]})",
       R"({"dashboard":{"panels":null,"refresh":null,"schemaVersion":null,"tags":["t"],)"
       R"("templating":null,"time":null,"timezone":null,"title":"A"},)"
       R"("folderUid":"f1","message":"import dashboard","overwrite":true})"},
      {"plain import of null", plain, "null",
       R"({"dashboard":{"panels":null,"refresh":null,"schemaVersion":null,"tags":null,)"
       R"("templating":null,"time":null,"timezone":null,"title":null},)"
       R"("folderUid":"f1","message":"import dashboard","overwrite":true})"},
      {"what the plain import leaves out", leftOut,
       R"({"id":3,"uid":"a","version":2,"title":"A","links":[],"tags":["t"],"annotations":{}})",
       "annotations,links,uid,"},
      {"what the plain import leaves out of null", leftOut, "null", ""},
      {"whole import", whole, R"({"id":3,"uid":"a","version":2,"title":"A","links":[]})",
       R"({"dashboard":{"links":[],"title":"A","uid":"a"},)"
       R"("folderUid":"f1","message":"import dashboard","overwrite":false})"},
      {"restore replaces the uid", restore, R"({"id":3,"uid":"a","version":2,"title":"A","z":0})",
       R"({"dashboard":{"title":"A","uid":"u9","z":0},)"
       R"("folderUid":"f2","message":"restore from backup","overwrite":true})"},
      {"restore puts a missing uid in its place", restore, R"({"title":"A","zz":1})",
       R"({"dashboard":{"title":"A","uid":"u9","zz":1},)"
       R"("folderUid":"f2","message":"restore from backup","overwrite":true})"},
      {"restore puts a missing uid last", restore, R"({"id":1,"title":"A"})",
       R"({"dashboard":{"title":"A","uid":"u9"},)"
       R"("folderUid":"f2","message":"restore from backup","overwrite":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<json::Document> read = json::Document::Read(c.document);
    // An unreadable document ends the whole test at this row, while a body that differs is
    // reported below and the next rows still run.
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(c.body(read.value), c.want);
  }
}

}  // namespace
