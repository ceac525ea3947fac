/*
 * Runs a table of server answers through readPermissionList() and compares the reader's error, the
 * objectsOnly flag and the exact text of the bodies made from the entries. Because whole strings
 * are compared, a change in member order or in which members are left out fails the test.
 */
#include "service/api/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using service::api::FolderPermission;

// One permission list as the server may answer it, and every body made from
// it: the folder's own entries only, each in the form its body takes.
TEST(FolderPermissions, ListReadAndWrittenBackInEachForm) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;  // the reader's, or empty
    bool objectsOnly;
    std::string keeping;  // keepingBody of what was read
    std::string entries;  // entriesBody of the entries not inherited
  };
  // The full form with its zero ids, as keepingBody() appends it when no Viewer entry was kept.
  const std::string viewer = R"({"userId":0,"teamId":0,"role":"Viewer","permission":1})";
  // In the first case user 8 is inherited and appears in neither body, and the Admin role appears
  // only in `entries`. The last two cases expect an error, so their remaining fields are
  // placeholders that are not compared.
  const std::vector<Case> cases = {
      {"user, team, roles and an inherited entry",
       R"([{"userId":4,"permission":2},{"teamId":5,"permission":1,"inherited":false},)"
       R"({"role":"Editor","permission":2},{"role":"Admin","permission":4},)"
       R"({"userId":8,"permission":4,"inherited":true}])",
       "", true,
       R"({"items":[{"userId":4,"permission":2},{"teamId":5,"permission":1},)"
       R"({"role":"Editor","permission":2},)" +
           viewer + "]}",
       R"({"items":[{"permission":2,"userId":4},{"permission":1,"teamId":5},)"
       R"({"permission":2,"role":"Editor"},{"permission":4,"role":"Admin"}]})"},
      {"the Viewer kept is not added again", R"([{"role":"Viewer","permission":2}])", "", true,
       R"({"items":[{"role":"Viewer","permission":2}]})",
       R"({"items":[{"permission":2,"role":"Viewer"}]})"},
      {"an empty list", "[]", "", true, R"({"items":[)" + viewer + "]}", R"({"items":[]})"},
      {"null is no list of entries", "null", "", false, R"({"items":[)" + viewer + "]}",
       R"({"items":[]})"},
      {"a null entry is no entry", R"([null,{"userId":4,"permission":2}])", "", false,
       R"({"items":[{"userId":4,"permission":2},)" + viewer + "]}",
       R"({"items":[{"permission":2,"userId":4}]})"},
      {"a text for a number", R"([{"userId":"4"}])",
       "json: cannot unmarshal string into userId of type int64", false, "", ""},
      {"not JSON", "[", "unexpected end of JSON input", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<service::api::PermissionList> read =
        service::api::readPermissionList(c.answer);
    EXPECT_EQ(read.error, c.error);
    // A failed read has no entries to build bodies from; its error has been compared already.
    if (!read.ok()) continue;
    EXPECT_EQ(read.value.objectsOnly, c.objectsOnly);
    EXPECT_EQ(service::api::keepingBody(read.value.entries), c.keeping);
    // entriesBody() does not filter, so the inherited entries are removed here, as its callers
    // have to do.
    std::vector<FolderPermission> own;
    for (const FolderPermission& p : read.value.entries) {
      if (!p.Inherited) own.push_back(p);
    }
    EXPECT_EQ(service::api::entriesBody(own), c.entries);
  }
  // Stands outside the loop because this body does not depend on any answer.
  EXPECT_EQ(service::api::viewerOnlyBody(), R"({"items":[)" + viewer + "]}");
}

}  // namespace
