// Library panels: writes and their refusals, the list's pages, the element
// shape, connections, and the seeds' library panels.
#include <gtest/gtest.h>

#include <string>

#include "grafana.h"
#include "seed.h"
#include "test_call.h"

namespace standin {
namespace {

// Drives the library element routes through Call and checks status and parts of the JSON answer.
// Post builds the create body used by the first two tests; it inserts its arguments unescaped, so
// they must not hold quotes or backslashes. The write and list tests start from an empty state and
// fill it by requests, while the last one fills it with the seed functions and looks up known
// uids. Within a test the state is shared, so the order of the requests matters.
std::string Post(std::string_view uid, std::string_view name, std::string_view folder = "") {
  return R"({"uid":")" + std::string(uid) + R"(","folderUid":")" + std::string(folder) +
         R"(","name":")" + std::string(name) +
         R"(","kind":1,"model":{"type":"stat","title":"T","description":"D"}})";
}

// The steps are one conversation on one state, and later rows rely on earlier ones. Refused posts
// use up no id: lp-1 gets 1, and the next accepted element, lp-2, gets 2 although two posts failed
// in between, as the delete answer shows.
TEST(Library, WritesAndTheirRefusals) {
  GrafanaState st;
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f","title":"F"})").status, 200);
  // One message serves both clashes, a uid already taken and a name already taken in the same
  // folder.
  const std::string exists =
      R"({"message":"library element with that name or UID already exists"})";
  // The two PATCH rows both send version 1. The first succeeds and raises the stored version to 2,
  // so the second is out of date and gets 412; the GET after it shows that the version stayed at
  // 2. The patch body has no model, yet the type is still stat.
  const struct {
    const char* method;
    std::string path;
    std::string body;
    int status;
    std::string answer;  // a part of the answer; "" for none
  } steps[] = {
      {"POST", "/api/library-elements", Post("lp-1", "Status"), 200,
       R"({"result":{"id":1,"orgId":1,"folderId":0,"folderUid":"","uid":"lp-1","name":"Status",)"
       R"("kind":1,"type":"stat","description":"D","model":{"description":"D","title":"T","type":"stat"},)"
       R"("version":1,"meta":{"folderName":"General","folderUid":"","connectedDashboards":0,)"},
      {"POST", "/api/library-elements", Post("lp-1", "Other"), 400, exists},
      {"POST", "/api/library-elements", Post("lp-2", "Status"), 400, exists},
      // The same name in another folder is another element.
      {"POST", "/api/library-elements", Post("lp-2", "Status", "f"), 200,
       R"("folderId":1,"folderUid":"f")"},
      {"POST", "/api/library-elements", Post("lp-3", "X", "nope"), 404, "folder not found"},
      {"POST", "/api/library-elements", Post("a b", "Y"), 400, "illegal characters"},
      {"GET", "/api/library-elements/lp-2", "", 200, R"("folderName":"F","folderUid":"f")"},
      {"GET", "/api/library-elements/nope", "", 404, "could not be found"},
      {"PATCH", "/api/library-elements/lp-1", R"({"name":"Renamed","kind":1,"version":1})", 200,
       R"("name":"Renamed","kind":1,"type":"stat")"},
      {"PATCH", "/api/library-elements/lp-1", R"({"name":"Again","kind":1,"version":1})", 412,
       "changed by someone else"},
      {"GET", "/api/library-elements/lp-1", "", 200, R"("version":2,)"},
      // Used by a dashboard, it cannot go.
      {"POST", "/api/dashboards/db",
       R"({"dashboard":{"title":"D","panels":[{"id":1,"libraryPanel":{"uid":"lp-1","name":"Renamed"}}]}})",
       200, ""},
      {"GET", "/api/library-elements/lp-1", "", 200, R"("connectedDashboards":1,)"},
      {"DELETE", "/api/library-elements/lp-1", "", 400, "has connections"},
      {"DELETE", "/api/library-elements/lp-2", "", 200,
       R"({"id":2,"message":"Library element deleted"})"},
      {"DELETE", "/api/library-elements/lp-2", "", 404, ""},
  };
  // An empty answer is found at position 0 of whatever body comes back, so those rows check the
  // status alone. The EXPECT macros let the loop go on after a failure, so one failed write can
  // make later rows fail too; read the first message first.
  for (const auto& s : steps) {
    const Answer a = Call(st, s.method, s.path, s.body);
    EXPECT_EQ(a.status, s.status) << s.method << " " << s.path << " " << s.body << ": " << a.body;
    EXPECT_NE(a.body.find(s.answer), std::string::npos)
        << s.method << " " << s.path << ": " << a.body;
  }
}

// The names are posted out of order, so the listing shows sorting and not the order of creation.
TEST(Library, ListPagesByNameFromPageOne) {
  GrafanaState st;
  for (const char* name : {"delta", "Alpha", "charlie", "bravo", "echo"}) {
    ASSERT_EQ(
        Call(st, "POST", "/api/library-elements", Post(std::string("u-") + name, name)).status,
        200);
  }
  // totalCount counts the matches before paging: page 4 of two per page lists nothing but still
  // reports 5, while searchString=HA reports 2. That search finds Alpha and charlie, so it ignores
  // case and matches inside a name.
  const struct {
    std::string query;
    std::string head;   // the answer up to the elements
    std::string names;  // the names listed, in order
  } cases[] = {
      {"", R"({"result":{"totalCount":5,"page":1,"perPage":100,"elements":[)",
       "Alpha,bravo,charlie,delta,echo,"},
      {"?perPage=2&page=2", R"({"result":{"totalCount":5,"page":2,"perPage":2,"elements":[)",
       "charlie,delta,"},
      {"?perPage=2&page=3", R"({"result":{"totalCount":5,"page":3,"perPage":2,"elements":[)",
       "echo,"},
      {"?perPage=2&page=4", R"({"result":{"totalCount":5,"page":4,"perPage":2,"elements":[)", ""},
      {"?searchString=HA", R"({"result":{"totalCount":2,"page":1,"perPage":100,"elements":[)",
       "Alpha,charlie,"},
  };
  for (const auto& c : cases) {
    const Answer a = Call(st, "GET", "/api/library-elements" + c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.substr(0, c.head.size()), c.head) << c.query;
    std::string names;
    // The elements' names follow their uids; the users' follow their ids.
    for (std::size_t at = a.body.find(R"(","name":")"); at != std::string::npos;
         at = a.body.find(R"(","name":")", at + 1)) {
      // The marker searched for is 10 characters long, so at + 10 is the first character of the
      // name, which runs to the next quote. A comma follows each name, so the expected lists end
      // in one as well.
      const std::size_t from = at + 10;
      names += a.body.substr(from, a.body.find('"', from) - from) + ",";
    }
    EXPECT_EQ(names, c.names) << c.query;
  }
}

// The seeds' dashboards name library panels that exist, and are counted
// as their connections.
TEST(Library, SeedsUseLibraryPanelsThatExist) {
  // Both seed functions fill the same state, and the cases look up library panels from each. A uid
  // appears twice where two separate parts of its answer are checked.
  std::string error;
  GrafanaState st;
  st.options.generation = *ParseGeneration("13.x", error);
  SeedTree(st);
  SeedV2(st, 3);
  const struct {
    std::string uid;
    std::string part;
  } cases[] = {
      {"tree-lib-requests", R"("name":"Shared requests")"},
      {"tree-lib-requests", R"("connectedDashboards":3,)"},
      {"tree-lib-status", R"("folderUid":"tree-databases","connectedDashboards":1,)"},
      {"lib-status-0", R"("name":"Shared status 0")"},
      {"lib-status-2", R"("folderUid":"v2-dynamic","connectedDashboards":1,)"},
  };
  for (const auto& c : cases) {
    const Answer a = Call(st, "GET", "/api/library-elements/" + c.uid);
    EXPECT_EQ(a.status, 200) << c.uid;
    EXPECT_NE(a.body.find(c.part), std::string::npos) << c.uid << ": " << a.body;
  }
  // The text is copied into a string of its own because the Answer is a temporary that ends with
  // this statement. The panel reference is expected with its members in sorted order, name before
  // uid.
  const std::string board(Call(st, "GET", "/api/dashboards/uid/tree-latency").bodyView());
  EXPECT_NE(board.find(R"("libraryPanel":{"name":"Shared status","uid":"tree-lib-status"})"),
            std::string::npos);
}

}  // namespace
}  // namespace standin
