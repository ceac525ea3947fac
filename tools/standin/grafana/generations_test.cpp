// The stand-in as each Grafana release answers where they differ: API keys
// and service accounts, data-source passwords, titles and uids, nested
// folders, permission lists, health, the user's profile, and the tree seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generation.h"
#include "grafana.h"
#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "platform/text.h"
#include "seed.h"
#include "test_call.h"

namespace standin {
namespace {

// The version must be one that ParseGeneration accepts, since the result is dereferenced without a
// check. Each call gives a fresh state whose id counters start over, which is why the tests can
// expect fixed ids.
GrafanaState StateOf(std::string_view version) {
  std::string error;
  GrafanaState st;
  st.options.generation = *ParseGeneration(version, error);
  return st;
}

std::string Member(const std::string& body, std::string_view name) {
  const json::ParseResult doc = json::Parse(body);
  const json::Value* v = doc.ok() && doc.value.isObject() ? doc.value.find(name) : nullptr;
  if (v == nullptr) return "<none>";
  return v->kind() == json::Value::Kind::String ? v->text() : json::Write(*v);
}

// The rows 11.2 and 11.3 show that the two predicates change at different releases: both have
// nested folders, but only 11.3 has keysGone. The "x" rows check the table of late minors, so
// "12.x" must give "12.2.0".
TEST(Generation, ParsesVersions) {
  static const struct {
    const char* text;
    const char* version;  // "" when refused
    bool nested;
    bool keysGone;
  } cases[] = {
      {"8.5", "8.5.0", false, false},   {"9.5.2", "9.5.2", false, false},
      {"10.4", "10.4.0", false, false}, {"11.3", "11.3.0", true, true},
      {"11.2", "11.2.0", true, false},  {"12.x", "12.2.0", true, true},
      {"8.x", "8.5.0", false, false},   {"7.5", "", false, false},
      {"13.x", "13.3.0", true, true},   {"14.0", "", false, false},
      {"11", "", false, false},         {"11.a", "", false, false},
      {"", "", false, false},           {"+9.1", "", false, false},
      {"9.1.", "", false, false},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Generation> g = ParseGeneration(c.text, error);
    // A refused text must also explain itself through the error. The continue keeps the checks
    // below from dereferencing an empty result.
    if (*c.version == '\0') {
      EXPECT_FALSE(g) << c.text;
      EXPECT_NE(error, "") << c.text;
      continue;
    }
    ASSERT_TRUE(g) << c.text << ": " << error;
    EXPECT_EQ(g->version, c.version);
    EXPECT_EQ(g->nestedFolders(), c.nested) << c.text;
    EXPECT_EQ(g->keysGone(), c.keysGone) << c.text;
  }
}

// Walks key creation through its three stages, working, 410 and 404. "12.x" is 12.2, where
// keysGone and keysRouteRemoved are both true, so the 404 has to win over the 410.
TEST(Generations, ApiKeysAndServiceAccounts) {
  const std::string gone =
      R"({"message":"this endpoint has been removed, please use POST /api/serviceaccounts and POST /api/serviceaccounts/{id}/tokens instead"})";
  static const struct {
    const char* version;
    int keyStatus;
    int accountStatus;
  } cases[] = {{"8.5", 200, 404},
               {"9.5", 200, 201},
               {"10.4", 200, 201},
               {"11.3", 410, 201},
               {"12.x", 404, 201}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // A new state for each row, so that the name "Reader" is not already taken when the account is
    // posted.
    GrafanaState st = StateOf(c.version);
    const Answer key = Call(st, "POST", "/api/auth/keys", R"({"name":"k","role":"Viewer"})");
    EXPECT_EQ(key.status, c.keyStatus);
    if (c.keyStatus == 410) {
      EXPECT_EQ(key.body, gone);
    } else if (c.keyStatus == 404) {
      EXPECT_EQ(key.body, R"({"message":"Not found"})");
    }
    const Answer account = Call(st, "POST", "/api/serviceaccounts",
                                R"({"name":"Reader","role":"Viewer","isDisabled":false})");
    EXPECT_EQ(account.status, c.accountStatus) << account.body;
  }

  GrafanaState st = StateOf("11.3");
  const Answer account = Call(st, "POST", "/api/serviceaccounts",
                              R"({"name":"Reader","role":"Editor","isDisabled":false})");
  ASSERT_EQ(account.status, 201);
  // The id is 2 because accounts draw from the user sequence, where 1 is the admin. The login
  // carries the organisation id, as it does from 10.0 on. The comparison stops before the avatar
  // path.
  EXPECT_EQ(
      account.body.substr(0, account.body.find("\"avatarUrl\"")),
      R"({"id":2,"name":"Reader","login":"sa-1-reader","orgId":1,"isDisabled":false,"role":"Editor","tokens":0,)");
  // The name alone makes the clash: the second request asks for another role and is still refused.
  EXPECT_EQ(
      Call(st, "POST", "/api/serviceaccounts", R"({"name":"Reader","role":"Viewer"})").body,
      R"({"message":"service account already exists","messageId":"serviceaccounts.ErrAlreadyExists","statusCode":400,"traceID":""})");
  const Answer token = Call(st, "POST", "/api/serviceaccounts/2/tokens", R"({"name":"Reader"})");
  ASSERT_EQ(token.status, 200) << token.body;
  const std::string key = Member(token.body, "key");
  EXPECT_EQ(key.substr(0, 5), "glsa_");
  // The prefix counts 5 characters, so the whole key is 5 + 32 + 1 + 8 = 46 long.
  EXPECT_EQ(key.size(), 5u + 32 + 1 + 8);
  // Tokens have their own id sequence, so the first one is 1 although its account is 2. The key
  // differs from token to token and is therefore taken from the answer itself.
  EXPECT_EQ(token.body, R"({"id":1,"name":"Reader","key":")" + key + "\"}");
  // A token name can be used once per account, hence the 400; account 9 was never made, hence the
  // 404.
  EXPECT_EQ(Call(st, "POST", "/api/serviceaccounts/2/tokens", R"({"name":"Reader"})").status, 400);
  EXPECT_EQ(Call(st, "POST", "/api/serviceaccounts/9/tokens", R"({"name":"x"})").status, 404);
  // The token signs requests in; the search counts it.
  EXPECT_EQ(Call(st, "GET", "/api/search", "", "Bearer " + key).status, 200);
  // "read" is only a part of the account's name and login. The duplicate account and the duplicate
  // token were both refused above, so each count stays at 1.
  const Answer search = Call(st, "GET", "/api/serviceaccounts/search?query=read");
  EXPECT_EQ(Member(search.body, "totalCount"), "1");
  EXPECT_NE(search.body.find(R"("tokens":1)"), std::string::npos);
  EXPECT_EQ(Member(Call(st, "GET", "/api/serviceaccounts/search?query=zzz").body, "totalCount"),
            "0");
}

// Posts one body with both kinds of secrets, the plain password members and secureJsonData, to an
// old and a newer release. The values differ between the kinds, so a value found in an answer
// tells which member it came from.
TEST(Generations, DataSourcePasswordsAndSecureFields) {
  const std::string body =
      R"({"name":"pg","type":"postgres","uid":"pg-main","password":"pw","basicAuthPassword":"bpw",)"
      R"("secureJsonData":{"password":"s","tlsClientKey":"","token":null}})";
  GrafanaState old = StateOf("8.5");
  const Answer echoed = Call(old, "POST", "/api/datasources", body);
  ASSERT_EQ(echoed.status, 200);
  EXPECT_NE(echoed.body.find(R"("url":"","password":"pw","user":"")"), std::string::npos)
      << echoed.body;
  EXPECT_NE(echoed.body.find(R"("basicAuthUser":"","basicAuthPassword":"bpw","withCredentials")"),
            std::string::npos);

  GrafanaState now = StateOf("11.3");
  const Answer added = Call(now, "POST", "/api/datasources", body);
  ASSERT_EQ(added.status, 200);
  // Searching for "pw" covers both plain members at once, as "bpw" contains it too.
  EXPECT_EQ(added.body.find("pw"), std::string::npos) << added.body;
  // Only non-empty secrets are stored.
  EXPECT_NE(added.body.find(R"("secureJsonFields":{"password":true})"), std::string::npos)
      << added.body;
  const Answer byUid = Call(now, "GET", "/api/datasources/uid/pg-main");
  EXPECT_EQ(Member(byUid.body, "secureJsonFields"), R"({"password":true})");
  // The uid route and the name route must give the same object, byte for byte.
  EXPECT_EQ(Call(now, "GET", "/api/datasources/name/pg").body, byUid.body);
  EXPECT_EQ(Call(now, "GET", "/api/datasources/uid/nope").body,
            R"({"message":"Data source not found"})");
  // The name is new here, so the refusal can only come from the uid.
  EXPECT_EQ(Call(now, "POST", "/api/datasources", R"({"name":"other","uid":"pg-main"})").body,
            R"({"message":"data source with the same uid already exists"})");
  // 12.0 refuses a uid that 11.x only warned about.
  GrafanaState twelve = StateOf("12.x");
  EXPECT_EQ(
      Call(twelve, "POST", "/api/datasources", R"({"name":"x","uid":"a b"})").body,
      R"({"message":"Invalid datasource UID.","messageId":"datasource.uidInvalid","statusCode":400,"traceID":""})");
  // The same body that 12.x refused is stored by 11.3, which shows that the check depends on the
  // release and not on the request.
  EXPECT_EQ(Call(now, "POST", "/api/datasources", R"({"name":"x","uid":"a b"})").status, 200);
}

// Wraps a dashboard in a save request for folder "f". The dashboard is spliced in as raw JSON, so
// it must be a complete object, and folder "f" must exist unless the test wants the save refused.
std::string Save(std::string_view dashboard, bool overwrite) {
  return R"({"dashboard":)" + std::string(dashboard) +
         R"(,"folderUid":"f","message":"m","overwrite":)" + (overwrite ? "true" : "false") + "}";
}

// Runs the same saves on both sides of 11.3, the release where uniqueTitles() turns false, and
// takes the expected statuses from the flag `unique`.
TEST(Generations, TitlesAndUidsOfDashboards) {
  for (const char* version : {"10.4", "11.3"}) {
    SCOPED_TRACE(version);
    GrafanaState st = StateOf(version);
    ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f","title":"Ops"})").status, 200);
    const bool unique = std::string(version) == "10.4";
    ASSERT_EQ(Call(st, "POST", "/api/dashboards/db", Save(R"({"title":"Board"})", false)).status,
              200);
    // Without uid: 412 (or a replacement) up to 11.2, always a new one from 11.3.
    EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Save(R"({"title":"Board"})", false)).status,
              unique ? 412 : 200);
    // "Ops" is the title of the folder itself. Overwrite is on, so the 400 in 10.4 shows that a
    // clash with a folder cannot be overcome by overwriting.
    EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Save(R"({"title":"Ops"})", true)).status,
              unique ? 400 : 200);
    // With a uid the same dashboard is replaced, in every release.
    const Answer first = Call(st, "POST", "/api/dashboards/db",
                              Save(R"({"uid":"cpu","title":"CPU","links":[1]})", true));
    const Answer second = Call(st, "POST", "/api/dashboards/db",
                               Save(R"({"uid":"cpu","title":"CPU","links":[2]})", true));
    EXPECT_EQ(Member(first.body, "id"), Member(second.body, "id"));
    // The save that replaces the dashboard keeps its id and raises the version from 1 to 2.
    EXPECT_EQ(Member(second.body, "version"), "2");
    // A uid that is already taken needs overwrite in both releases; the relaxed title rule of 11.3
    // does not reach this case.
    EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Save(R"({"uid":"cpu","title":"CPU"})", false))
                  .status,
              412);
    // The refused save must leave the store alone, so the links of the second save are still
    // there.
    EXPECT_NE(Call(st, "GET", "/api/dashboards/uid/cpu").bodyView().find(R"("links":[2])"),
              std::string::npos);
    const Answer hits = Call(st, "GET", "/api/search?type=dash-db&query=board");
    const json::ParseResult list = json::Parse(hits.body);
    ASSERT_TRUE(list.ok());
    // In 10.4 the second "Board" was refused, which leaves one hit; 11.3 stored both.
    EXPECT_EQ(list.value.items().size(), unique ? 1u : 2u);
  }
  // This state has no folder "f", so the save fails on its folder, with the lower-case wording
  // used from 12.0.
  GrafanaState twelve = StateOf("12.x");
  EXPECT_EQ(Call(twelve, "POST", "/api/dashboards/db", Save(R"({"title":"X"})", false)).body,
            R"({"message":"folder not found"})");
}

// Before 11.0 a parentUid is ignored rather than refused: the folder is made at the root and its
// answer has no such member. From 11.0 the chain p, c, g is built with ids 1, 2 and 3, which the
// later comparisons rely on.
TEST(Generations, NestedFolders) {
  GrafanaState flat = StateOf("10.4");
  ASSERT_EQ(Call(flat, "POST", "/api/folders", R"({"uid":"p","title":"P"})").status, 200);
  const Answer ignored =
      Call(flat, "POST", "/api/folders", R"({"uid":"c","title":"C","parentUid":"p"})");
  ASSERT_EQ(ignored.status, 200);
  EXPECT_EQ(Member(ignored.body, "parentUid"), "<none>");

  GrafanaState st = StateOf("11.3");
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"p","title":"P"})").status, 200);
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"c","title":"C","parentUid":"p"})").status,
            200);
  const Answer child =
      Call(st, "POST", "/api/folders", R"({"uid":"g","title":"G","parentUid":"c"})");
  ASSERT_EQ(child.status, 200);
  EXPECT_EQ(Member(child.body, "parentUid"), "c");
  // The parents from the root down, each without parents of its own.
  const std::string grandchild = Call(st, "GET", "/api/folders/g").body;
  const std::size_t parents =
      grandchild.find(R"("parentUid":"c","parents":[{"id":1,"uid":"p","title":"P",)");
  ASSERT_NE(parents, std::string::npos) << grandchild;
  EXPECT_NE(grandchild.find(R"("version":1},{"id":2,"uid":"c","title":"C",)", parents),
            std::string::npos);
  // The match starts at the folder's own "parentUid": and those 12 characters are skipped, so a
  // further hit could only come from an entry in the parents list or after it.
  EXPECT_EQ(grandchild.find("parentUid", parents + 12), std::string::npos);
  EXPECT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"x","title":"X","parentUid":"nope"})").body,
            R"({"message":"folder not found","status":"not-found"})");
  // Five levels at most; titles repeat from 11.3.
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"h","title":"P","parentUid":"g"})").status,
            200);
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"i","title":"P","parentUid":"h"})").status,
            200);
  // The folders p, c, g, h and i fill the five levels, so j below i would be the sixth.
  EXPECT_EQ(
      Call(st, "POST", "/api/folders", R"({"uid":"j","title":"J","parentUid":"i"})").body,
      R"({"message":"Maximum nested folder depth reached","messageId":"folder.maximum-depth-reached","statusCode":400,"traceID":""})");
  // Without a parentUid only the root folders are listed. With one, only its direct children are:
  // h lies below g and is missing from the list for c.
  EXPECT_EQ(Call(st, "GET", "/api/folders").body, R"([{"id":1,"uid":"p","title":"P"}])");
  EXPECT_EQ(Call(st, "GET", "/api/folders?parentUid=c").body,
            R"([{"id":3,"uid":"g","title":"G","parentUid":"c"}])");
  // A dashboard's search hit names its own folder.
  ASSERT_EQ(Call(st, "POST", "/api/dashboards/db", R"({"dashboard":{"title":"D"},"folderUid":"g"})")
                .status,
            200);
  EXPECT_NE(
      Call(st, "GET", "/api/search?type=dash-db").body.find(R"("folderUid":"g","folderTitle":"G")"),
      std::string::npos);
}

// Compares the legacy rows of 8.5 with the managed entries of 11.3. The order of the roles tells
// them apart: Viewer comes before Editor in the old list and after it in the new one.
TEST(Generations, PermissionListsOfEachEra) {
  GrafanaState legacy = StateOf("8.5");
  ASSERT_EQ(Call(legacy, "POST", "/api/folders", R"({"uid":"f","title":"F"})").status, 200);
  const std::string rows = Call(legacy, "GET", "/api/folders/f/permissions").body;
  const std::size_t created = rows.find(R"("created":")");
  ASSERT_NE(created, std::string::npos);
  // The text is cut at "created" because the time after it changes from run to run; the rest of
  // the row is compared separately below.
  EXPECT_EQ(rows.substr(0, created), R"([{"folderId":1,)");
  EXPECT_NE(
      rows.find(
          R"("userId":0,"userLogin":"","userEmail":"","userAvatarUrl":"","teamId":0,"teamEmail":"","teamAvatarUrl":"","team":"",)"
          R"("role":"Viewer","permission":1,"permissionName":"View","uid":"f","title":"F","slug":"f","isFolder":true,"url":"/dashboards/f/f/f","inherited":false})"),
      std::string::npos)
      << rows;
  EXPECT_LT(rows.find(R"("role":"Viewer")"), rows.find(R"("role":"Editor")"));
  EXPECT_EQ(rows.find("userUid"), std::string::npos);

  GrafanaState st = StateOf("11.3");
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"p","title":"P"})").status, 200);
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"c","title":"C","parentUid":"p"})").status,
            200);
  // A root folder: the creator as Admin, then Editor and Viewer; a nested one only the creator.
  const std::string root = Call(st, "GET", "/api/folders/p/permissions").body;
  EXPECT_NE(root.find(R"("userId":1,"userUid":"admin-uid","userLogin":"admin")"), std::string::npos)
      << root;
  EXPECT_LT(root.find(R"("permissionName":"Admin")"), root.find(R"("role":"Editor")"));
  EXPECT_LT(root.find(R"("role":"Editor")"), root.find(R"("role":"Viewer")"));
  const std::string nested = Call(st, "GET", "/api/folders/c/permissions").body;
  // The 35 characters end inside "created", before the time. In this row folderId is c's own id,
  // 2, while folderUid names its parent p.
  EXPECT_EQ(nested.substr(0, 35), R"([{"folderId":2,"folderUid":"p","cre)");
  EXPECT_EQ(nested.find("role"), std::string::npos) << nested;
  // Posted entries replace the list and come back users, teams, then roles.
  ASSERT_EQ(
      Call(
          st, "POST", "/api/folders/c/permissions",
          R"({"items":[{"role":"Editor","permission":2},{"teamId":3,"permission":1},{"userId":1,"permission":4}]})")
          .status,
      200);
  const std::string posted = Call(st, "GET", "/api/folders/c/permissions").body;
  // The entries were posted as role, team, user and come back in the opposite order. Team 3 was
  // never made; strictPermissions is off by default, so the entry is kept with a made-up uid.
  EXPECT_LT(posted.find(R"("userId":1,)"), posted.find(R"("teamId":3,"teamUid":"team3")"));
  EXPECT_LT(posted.find(R"("teamId":3,)"), posted.find(R"("role":"Editor")"));
}

// The health answer holds the same three members in both releases, so the whole text is compared
// to catch their order and the spacing. Health is asked for without credentials and answers, while
// /api/user gives 401 in that case.
TEST(Generations, HealthAndUser) {
  GrafanaState ten = StateOf("10.4");
  const Answer sorted = Call(ten, "GET", "/api/health", "", "");
  EXPECT_EQ(sorted.body,
            "{\n  \"commit\": \"standin\",\n  \"database\": \"ok\",\n  \"version\": \"10.4.0\"\n}");
  EXPECT_EQ(sorted.contentType, "application/json; charset=UTF-8");
  GrafanaState eleven = StateOf("11.3");
  EXPECT_EQ(Call(eleven, "GET", "/api/health", "", "").body,
            "{\n  \"database\": \"ok\",\n  \"version\": \"11.3.0\",\n  \"commit\": \"standin\"\n}");

  const Answer user = Call(ten, "GET", "/api/user");
  EXPECT_EQ(
      user.body.substr(0, user.body.find(",\"authLabels\"")),
      R"({"id":1,"email":"admin@localhost","name":"Admin","login":"admin","theme":"","orgId":1,)"
      R"("isGrafanaAdmin":true,"isDisabled":false,"isExternal":false)");
  EXPECT_EQ(Call(ten, "GET", "/api/user", "", "").status, 401);
  static const struct {
    const char* version;
    int status;
  } viaToken[] = {{"8.5", 404}, {"9.5", 404}, {"10.4", 403}, {"11.3", 200}};
  for (const auto& c : viaToken) {
    GrafanaState st = StateOf(c.version);
    // The configured token is accepted without having been issued, so the loop also works for 8.5,
    // which has no service accounts to issue one.
    st.options.token = "glsa_t";
    EXPECT_EQ(Call(st, "GET", "/api/user", "", "Bearer glsa_t").status, c.status) << c.version;
  }
}

// Seeds the same tree into a release with nested folders and one without. The first part checks
// the counts, the nesting and some dashboards, the second that the tree comes out flat.
TEST(Generations, TreeSeed) {
  GrafanaState nested = StateOf("11.3");
  const SeedSummary summary = SeedTree(nested);
  EXPECT_EQ(summary.folders, 5u);
  EXPECT_EQ(summary.dashboards, 7u);
  EXPECT_EQ(Member(Call(nested, "GET", "/api/folders/tree-replicas").body, "parentUid"),
            "tree-databases");
  const std::string overview = Call(nested, "GET", "/api/search?query=overview").body;
  EXPECT_NE(overview.find(R"("uid":"tree-overview-root","title":"Overview")"), std::string::npos);
  // A dashboard matching "overview" must also turn up inside the nested folder, not just at the
  // root.
  EXPECT_NE(overview.find(R"("folderUid":"tree-replicas")"), std::string::npos);
  // The view is copied into a string because the Answer it is taken from is gone after this
  // statement.
  const std::string board(Call(nested, "GET", "/api/dashboards/uid/tree-dotdot").bodyView());
  // A title shaped like a path must come back unchanged, as plain text.
  EXPECT_NE(board.find(R"("title":"../../etc/passwd")"), std::string::npos);
  EXPECT_NE(board.find(R"("name":"Deploys")"), std::string::npos);
  EXPECT_NE(board.find(R"("title":"Runbook")"), std::string::npos);

  GrafanaState flat = StateOf("10.4");
  SeedTree(flat);
  // The replicas folder still exists in 10.4, but without the parent it has in 11.3.
  EXPECT_EQ(Member(Call(flat, "GET", "/api/folders/tree-replicas").body, "parentUid"), "<none>");
}

}  // namespace
}  // namespace standin
