// Users and teams, and the folder permission entries that name them.
#include <gtest/gtest.h>

#include <string>

#include "grafana.h"
#include "test_call.h"

namespace standin {
namespace {

// Creates users and teams over the API and checks how lookups, team searches and folder permission
// lists show them. Release makes an empty state for a given server version, and Play runs scripted
// steps on it in order, so ids follow from the successful creations before them. Uids are not
// predictable here, so the expected bodies take them from the state after the requests have run.
// The version text must be one that ParseGeneration accepts, since its result is dereferenced
// unchecked.
GrafanaState Release(std::string_view version) {
  std::string error;
  GrafanaState st;
  st.options.generation = *ParseGeneration(version, error);
  return st;
}

// One scripted conversation: each step's status and, when given, its body.
struct Step {
  const char* method;
  std::string path;
  std::string body;
  int status;
  std::string answer;  // "" when only the status is checked
};

// The state is taken by reference and keeps what the steps made, so the caller can go on querying
// it. A given answer must equal the whole body, not a part of it.
void Play(GrafanaState& st, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    const Answer a = Call(st, s.method, s.path, s.body);
    EXPECT_EQ(a.status, s.status) << s.method << " " << s.path << ": " << a.body;
    if (!s.answer.empty()) {
      EXPECT_EQ(a.body, s.answer) << s.method << " " << s.path;
    }
  }
}

TEST(Members, UsersAndTeamsAreMadeAndFound) {
  GrafanaState st = Release("11.3");
  // With the token configured, the Bearer request below is recognised and fails on its missing
  // role with 403, not on its credentials.
  st.options.token = "glsa_admin";
  // Sent twice: the first makes the user and the second must clash. The clash and the post without
  // a login use up no id, so ada is 2 and bob is 3.
  const std::string ada = R"({"name":"Ada L","login":"ada","email":"ada@x","password":"pw"})";
  Play(st, {
               {"POST", "/api/admin/users", ada, 200, R"({"id":2,"message":"User created"})"},
               {"POST", "/api/admin/users", ada, 412,
                R"({"message":"User with email 'ada@x' or username 'ada' already exists"})"},
               {"POST", "/api/admin/users", R"({"name":"No login","password":"pw"})", 400, ""},
               {"POST", "/api/admin/users", R"({"login":"bob","password":"pw"})", 200,
                R"({"id":3,"message":"User created"})"},
               {"POST", "/api/teams", R"({"name":"Ops","email":"ops@x"})", 200, ""},
               {"POST", "/api/teams", R"({"name":"Ops"})", 409, R"({"message":"Team name taken"})"},
               {"POST", "/api/teams", R"({"name":"Dev"})", 200, ""},
           });
  // Only the server admin makes users; a token has no such role.
  EXPECT_EQ(
      Call(st, "POST", "/api/admin/users", R"({"login":"c","password":"p"})", "Bearer glsa_admin")
          .status,
      403);

  // The query is in capitals and the login is not, so a match shows that case is ignored. users[0]
  // is ada, the first user made here; the admin seen in the next lookup is not at the front of
  // that vector.
  const Answer lookup = Call(st, "GET", "/api/org/users/lookup?query=ADA&limit=5");
  ASSERT_EQ(lookup.status, 200);
  EXPECT_EQ(lookup.body, R"([{"userId":2,"uid":")" + st.users[0].uid +
                             R"(","login":"ada","name":"Ada L","avatarUrl":")" +
                             AvatarUrl("ada@x") + R"("}])");
  // Without a query the limit alone cuts the list: admin and ada fill the two places and bob, made
  // last, is left out.
  const std::string all = Call(st, "GET", "/api/org/users/lookup?limit=2").body;
  EXPECT_NE(all.find(R"("login":"admin")"), std::string::npos) << all;
  EXPECT_EQ(all.find(R"("login":"bob")"), std::string::npos) << all;  // past the limit

  // The name parameter asks for the whole name: Ops finds the team, while Op in the next check
  // finds none.
  const Answer team = Call(st, "GET", "/api/teams/search?name=Ops");
  EXPECT_EQ(team.body, R"({"totalCount":1,"teams":[{"id":1,"uid":")" + st.teams[0].uid +
                           R"(","orgId":1,"name":"Ops","email":"ops@x","avatarUrl":")" +
                           AvatarUrl("ops@x") +
                           R"(","memberCount":0,"permission":0}],"page":1,"perPage":1000})");
  EXPECT_NE(Call(st, "GET", "/api/teams/search?name=Op").body.find(R"("totalCount":0)"),
            std::string::npos);
  EXPECT_NE(Call(st, "GET", "/api/teams/search?perpage=1&page=2").body.find(R"("name":"Ops")"),
            std::string::npos);  // Dev, then Ops

  // Before 10.0 teams carry no uid.
  GrafanaState nine = Release("9.5");
  EXPECT_EQ(Call(nine, "POST", "/api/teams", R"({"name":"Ops"})").body,
            R"({"message":"Team created","teamId":1})");
}

// Entries name the users and teams they grant to; with --strict-permissions
// an id that is neither is refused.
TEST(Members, PermissionEntriesNameKnownUsersAndTeams) {
  // Each row posts one entry. The setup in the loop makes user 2 and team 1, so user 9 and team 7
  // are the unknown ones: without strict they are accepted and listed under made-up names such as
  // user9 and team7, with strict they get 400.
  const struct {
    bool strict;
    std::string items;
    int status;
    std::string entryPart;  // expected within the list after the post
  } cases[] = {
      {false, R"({"userId":2,"permission":2})", 200,
       R"("userId":2,"userUid":"UID2","userLogin":"ada","userEmail":"ada@x")"},
      {false, R"({"teamId":1,"permission":1})", 200,
       R"("teamId":1,"teamUid":"TEAMUID","teamEmail":"ops@x","teamAvatarUrl":"TEAMAVATAR","team":"Ops")"},
      {false, R"({"userId":9,"permission":1})", 200,
       R"("userId":9,"userUid":"user9-uid","userLogin":"user9")"},
      {false, R"({"teamId":7,"permission":1})", 200, R"("teamId":7,"teamUid":"team7")"},
      {true, R"({"userId":2,"permission":4})", 200, R"("userLogin":"ada")"},
      {true, R"({"userId":9,"permission":1})", 400, ""},
      {true, R"({"teamId":7,"permission":1})", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    // A new state for each row keeps the ids at 2 and 1 and stops one row's permissions from
    // showing in the next.
    GrafanaState st = Release("11.3");
    st.options.strictPermissions = c.strict;
    ASSERT_EQ(Call(st, "POST", "/api/admin/users",
                   R"({"name":"Ada","login":"ada","email":"ada@x","password":"pw"})")
                  .status,
              200);
    ASSERT_EQ(Call(st, "POST", "/api/teams", R"({"name":"Ops","email":"ops@x"})").status, 200);
    ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f","title":"F"})").status, 200);
    const Answer posted =
        Call(st, "POST", "/api/folders/f/permissions", R"({"items":[)" + c.items + "]}");
    EXPECT_EQ(posted.status, c.status) << posted.body;
    const std::string list = Call(st, "GET", "/api/folders/f/permissions").body;
    // For a refused post the old list must still be there, which its Editor role entry shows. The
    // row has no entryPart to look for, so the loop moves on.
    if (c.status != 200) {
      EXPECT_NE(posted.body.find("not found"), std::string::npos) << posted.body;
      EXPECT_NE(list.find(R"("role":"Editor")"), std::string::npos);  // unchanged
      continue;
    }
    std::string part = c.entryPart;
    // The table is built before the users and teams exist, so it holds markers that are swapped
    // here for the real values. For user 2, "userUid":"UID2" becomes the uid of users[0]. The
    // search is case-sensitive, so the literal user9-uid stays as it is, and a row without markers
    // passes through unchanged.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"TEAMUID", st.teams[0].uid},
                                   {"TEAMAVATAR", AvatarUrl("ops@x")},
                                   {"UID2", st.users[0].uid}}) {
      if (const std::size_t at = part.find(from); at != std::string::npos)
        part.replace(at, from.size(), to);
    }
    EXPECT_NE(list.find(part), std::string::npos) << list;
  }
}

}  // namespace
}  // namespace standin
