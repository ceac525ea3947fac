// Unit tests of the stand-in's own parts: JSON as Go reads and writes it, the
// 10.x save rules, authentication and the organisation header, Chronograf
// answers, the seed, the command line; and the served side: reason phrases,
// keep-alive, https and client certificates.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chronograf.h"
#include "go_json.h"
#include "grafana.h"
#include "http.h"
#include "options.h"
#include "platform/text.h"
#include "seed.h"
#include "test_call.h"

namespace standin {
namespace {

// Checks the parts below the network: JSON text in and out, the save and access rules of
// HandleGrafana, the Chronograf handler, the seed content and the option parser. Each test makes
// its own state or options, so the tests do not depend on one another, though the requests inside
// one test do. Rewrite parses a text and writes it back in Go's form; a parse failure comes back
// as text starting with "error:", which cannot be mistaken for rewritten JSON.
std::string Rewrite(std::string_view text) {
  const json::ParseResult doc = json::ParseOrdered(text);
  if (!doc.ok()) return "error: " + doc.error;
  std::string out;
  AppendGo(out, doc.value);
  return out;
}

// Numbers keep their spelling, so 1e2 and -0 come back as written and not as 100 or 0. Of the two
// members named b the later value wins, and members are sorted inside nested objects too.
TEST(Json, SortsMembersKeepsLastDuplicateAndNumberLiterals) {
  EXPECT_EQ(Rewrite(R"( {"b":1.50,"a":[{"z":1e2,"y":null}],"b":-0} )"),
            R"({"a":[{"y":null,"z":1e2}],"b":-0})");
}

TEST(Json, EscapesAsGo) {
  EXPECT_EQ(Rewrite(R"("<a>&\u2028\b\f\t\/")"), R"("\u003ca\u003e\u0026\u2028\u0008\u000c\t/")");
  EXPECT_EQ(Rewrite(R"("\\b\\f\\\b")"), R"("\\b\\f\\\u0008")");
  // A lone surrogate becomes the replacement character U+FFFD, bytes EF BF BD, while a proper pair
  // becomes one four-byte character. The next check expects the same replacement for a byte that
  // is not valid UTF-8.
  EXPECT_EQ(Rewrite(R"("\ud800x\ud83d\ude00")"), "\"\xEF\xBF\xBDx\xF0\x9F\x98\x80\"");
  EXPECT_EQ(Rewrite("\"a\xff\""), "\"a\xEF\xBF\xBD\"");
  // UseGoEscapes works in place on text that is already JSON, and it must treat member names like
  // values: both the value of a and the name holding \f are changed.
  std::string written = R"({"a":"\\b\b","b\f":[]})";
  UseGoEscapes(written);
  EXPECT_EQ(written, R"({"a":"\\b\u0008","b\u000c":[]})");
}

// In order: empty input, text after the value, a byte order mark, a leading zero, a trailing
// comma, a missing colon, a raw tab inside a string and a cut-off literal.
TEST(Json, RejectsWhatTheServerRejects) {
  for (std::string_view bad :
       {"", "{} x", "\xEF\xBB\xBF{}", "01", "[1,]", "{\"a\" 1}", "\"a\tb\"", "nul"}) {
    EXPECT_EQ(Rewrite(bad).substr(0, 6), "error:") << bad;
  }
  // Nesting has a limit: 10001 open arrays are refused and 9999 are accepted. The six characters
  // compared tell an error from the opening brackets of a rewritten document.
  EXPECT_EQ(Rewrite(std::string(10001, '[') + std::string(10001, ']')).substr(0, 6), "error:");
  EXPECT_EQ(Rewrite(std::string(9999, '[') + std::string(9999, ']')).substr(0, 6), "[[[[[[");
}

// Builds a save request without a uid, so the server has to match an existing dashboard by title
// and folder. The title and folder go in unescaped and must not hold quotes or backslashes.
std::string Import(std::string_view title, std::string_view folder, bool overwrite) {
  return R"({"dashboard":{"panels":null,"title":")" + std::string(title) + R"("},"folderUid":")" +
         std::string(folder) + R"(","message":"import dashboard","overwrite":)" +
         (overwrite ? "true" : "false") + "}";
}

// The requests build on each other: the folder f1 comes first, then Board in it, which the later
// saves clash with, overwrite or stay clear of.
TEST(Grafana, SaveRulesOfTen) {
  GrafanaState st;
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f1","title":"Ops"})").status, 200);
  EXPECT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f1","title":"Other"})").status, 409);
  const Answer first = Call(st, "POST", "/api/dashboards/db", Import("Board", "f1", false));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.body.find(R"("slug":"board","status":"success")"), std::string::npos);
  EXPECT_EQ(
      Call(st, "POST", "/api/dashboards/db", Import("Board", "f1", false)).body,
      R"({"message":"A dashboard with the same name in the folder already exists","status":"name-exists"})");
  // Overwriting by title keeps id and uid and counts the version up.
  const Answer again = Call(st, "POST", "/api/dashboards/db", Import("Board", "f1", true));
  std::string expected = first.body;
  // The answer ends in the version digit and a closing brace, so the character at size - 2 is the
  // 1 that must become 2. This holds while the version is the last member and has one digit.
  expected.replace(expected.size() - 2, 1, "2");
  EXPECT_EQ(again.body, expected);
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("Board", "", false)).status,
            200);  // General differs
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("Ops", "f1", true)).status,
            400);  // a folder's title
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("X", "nope", true)).body,
            R"({"message":"Folder not found"})");
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("", "f1", true)).status, 400);
  EXPECT_EQ(Call(st, "GET", "/api/search?limit=5001").status, 422);
  const Answer search = Call(st, "GET", "/api/search");
  // Both searches give the position of the first type member, so they are equal only if the first
  // hit is a folder. If there were no hits both would be npos and the check would pass too.
  EXPECT_EQ(search.body.find(R"("type":"dash-folder")"),
            search.body.find("\"type\""));  // folder first
  // Built by hand so that the authorization stays empty.
  Request anonymous;
  anonymous.method = "GET";
  anonymous.path = "/api/search";
  EXPECT_EQ(HandleGrafana(st, anonymous).body, R"({"message":"Unauthorized"})");
}

// Each dashboard keeps the text it was saved with: the object as sent, in
// Go's member order and escapes, with its id, uid and version; the GET
// answer holds that very text under "dashboard".
TEST(Grafana, KeepsTheTextEachDashboardWasSavedWith) {
  GrafanaState st;
  // The third row saves a again, so the order matters: a keeps id 1 and goes to version 2, though
  // b took id 2 in between. In b the null id is replaced by the assigned one, and of the two x
  // members the later 2.50 is kept as spelled.
  const struct {
    std::string uid;
    std::string body;
    std::string text;
  } cases[] = {
      {"a", R"({"dashboard":{"uid":"a","title":"A","panels":[{"b":1,"a":"\b\f"}]}})",
       R"({"id":1,"panels":[{"a":"\u0008\u000c","b":1}],"title":"A","uid":"a","version":1})"},
      {"b", R"({"dashboard":{"uid":"b","title":"B","x":1,"x":2.50,"id":null}})",
       R"({"id":2,"title":"B","uid":"b","version":1,"x":2.50})"},
      // Saved again: the new object, one version up.
      {"a", R"({"dashboard":{"uid":"a","title":"A","version":1,"z":[]},"overwrite":true})",
       R"({"id":1,"title":"A","uid":"a","version":2,"z":[]})"},
  };
  for (const auto& c : cases) {
    const Answer saved = Call(st, "POST", "/api/dashboards/db", c.body);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(DashboardText(st.dashboards.at(c.uid)), c.text) << c.body;
    const std::string answer(Call(st, "GET", "/api/dashboards/uid/" + c.uid).bodyView());
    // Cutting the answer before its meta member leaves the opening and the stored text, with no
    // closing brace. The cut is at the first such marker, so a dashboard in this table must not
    // contain one itself.
    EXPECT_EQ(answer.substr(0, answer.find(",\"meta\":")), "{\"dashboard\":" + c.text) << c.body;
  }
}

// The header counts as sent on each call, so an empty org here would be a header with an empty
// value and not a missing one.
Answer CallInOrg(GrafanaState& st, std::string path, std::string authorization, std::string org) {
  Request req;
  req.method = "GET";
  req.path = std::move(path);
  req.authorization = std::move(authorization);
  req.hasOrgId = true;
  req.orgId = std::move(org);
  return HandleGrafana(st, req);
}

TEST(Grafana, BearerTokensAndTheOrganisationHeader) {
  GrafanaState st;
  st.options.token = "glsa_admin";
  // The key is issued while the test runs, so it is read from the answer and used to build the
  // table below.
  const Answer issued = Call(st, "POST", "/api/auth/keys", R"({"name":"k","role":"Admin"})");
  ASSERT_EQ(issued.status, 200) << issued.body;
  const json::ParseResult doc = json::Parse(issued.body);
  // A fatal check, because the next line dereferences the result of find.
  ASSERT_TRUE(doc.ok() && doc.value.find("key") != nullptr);
  const std::string key = doc.value.find("key")->text();
  const std::string basic = "Basic " + text::Base64("admin:admin");
  const std::string denied =
      R"({"accessErrorId":"ACE0000000000","message":"You'll need additional permissions to perform this action. )"
      R"(Permissions needed: dashboards:read","title":"Access denied"})";
  const std::string mismatch =
      R"({"message":"API key does not belong to the requested organization",)"
      R"("messageId":"api-key.organization-mismatch","statusCode":401,"traceID":""})";
  const std::string wrong =
      R"({"message":"Invalid username or password","messageId":"password-auth.failed","statusCode":401,"traceID":""})";
  // The scheme name may be in lower case and extra spaces are tolerated, and an issued key also
  // works as the password of the user api_key. A token or key with a foreign organisation is a 401
  // mismatch, while the basic user gets 403. 0 and main count as no organisation named, but -1 is
  // a number and is denied. Without credentials the answer is Unauthorized even for organisation
  // 2, so that check comes first.
  const struct {
    std::string authorization;
    std::string org;
    int status;
    std::string body;  // "" when the search answer itself is expected
  } cases[] = {
      {"Bearer glsa_admin", "1", 200, ""},
      {"bearer  glsa_admin ", "1", 200, ""},
      {"Bearer " + key, "1", 200, ""},
      {"Basic " + text::Base64("api_key:" + key), "1", 200, ""},
      {"Bearer glsa_other", "1", 401, wrong},
      {"Bearer glsa_admin", "2", 401, mismatch},
      {"Bearer " + key, "7", 401, mismatch},
      {basic, "1", 200, ""},
      {basic, "0", 200, ""},
      {basic, "main", 200, ""},  // not a number: no organisation named
      {basic, "2", 403, denied},
      {basic, "-1", 403, denied},
      {"", "2", 401, R"({"message":"Unauthorized"})"},
  };
  for (const auto& c : cases) {
    const Answer a = CallInOrg(st, "/api/search", c.authorization, c.org);
    EXPECT_EQ(a.status, c.status) << c.authorization << " org " << c.org;
    // The state has no folders or dashboards, so a search that is let through answers with an
    // empty array.
    if (c.body.empty()) {
      EXPECT_EQ(a.body, "[]") << c.authorization << " org " << c.org;
    } else {
      EXPECT_EQ(a.body, c.body) << c.authorization << " org " << c.org;
    }
  }
  // The action named is the route's; health needs neither credentials nor an organisation.
  EXPECT_NE(
      CallInOrg(st, "/api/dashboards/uid/x", basic, "2").body.find("needed: dashboards:read\""),
      std::string::npos);
  // CallInOrg sends GET requests, so this POST is put together here. It shows that the action
  // named depends on the method and path: folders:create and not a read action.
  Request post;
  post.method = "POST";
  post.path = "/api/folders";
  post.authorization = basic;
  post.hasOrgId = true;
  post.orgId = "3";
  EXPECT_NE(HandleGrafana(st, post).body.find("Permissions needed: folders:create\""),
            std::string::npos);
  EXPECT_EQ(CallInOrg(st, "/api/health", "", "2").status, 200);
  // The same user and organisation would be denied on a known route; 404 here shows that an
  // unknown path is reported before the organisation is judged.
  EXPECT_EQ(CallInOrg(st, "/api/nowhere", basic, "2").status, 404);
}

// One Request is reused, so a field keeps its value until it is set again; the method stays POST
// from the second call on. The kapacitor is posted twice with the same body: first refused because
// source 1 does not exist, then accepted once the source has been made.
TEST(Chronograf, SourcesAndKapacitors) {
  ChronografState st;
  Request req;
  req.method = "GET";
  req.path = "/chronograf/v1/sources";
  EXPECT_EQ(HandleChronograf(st, req).body, "{\"sources\":[]}\n");
  req.method = "POST";
  req.path = "/chronograf/v1/sources/1/kapacitors";
  req.body = R"({"name":"Kapacitor","url":"http://127.0.0.1:9092/"})";
  EXPECT_EQ(HandleChronograf(st, req).body, R"({"code":404,"message":"ID 1 not found"})");
  req.path = "/chronograf/v1/sources";
  req.body = R"({"url":"http://127.0.0.1:8086","name":"Influx","default":true})";
  const Answer source = HandleChronograf(st, req);
  EXPECT_EQ(source.status, 201);
  EXPECT_EQ(source.body.substr(0, 9), R"({"id":"1")");
  // A fatal check, because the next line indexes the first header. Its value is the path of the
  // new source, which the following request extends.
  ASSERT_EQ(source.headers.size(), 1u);
  EXPECT_EQ(source.headers[0].second, "/chronograf/v1/sources/1");
  req.path = "/chronograf/v1/sources/1/kapacitors";
  req.body = R"({"name":"Kapacitor","url":"http://127.0.0.1:9092/"})";
  EXPECT_EQ(HandleChronograf(st, req).status, 201);
}

// Seeds two states with the same count and compares them board by board, so content that depended
// on the time or on unseeded randomness would show as a difference.
TEST(Seed, DeterministicRealisticContent) {
  GrafanaState a;
  GrafanaState b;
  const SeedSummary sa = SeedContent(a, 60);
  SeedContent(b, 60);
  EXPECT_EQ(sa.dashboards, 60u);
  EXPECT_GE(sa.folders, 3u);
  EXPECT_GE(sa.minBytes, 20u * 1024);
  EXPECT_LE(sa.maxBytes, 60u * 1024);
  std::set<std::string> titles;
  std::size_t general = 0;
  std::size_t repeated = 0;
  for (const auto& [uid, d] : a.dashboards) {
    // Stops the test if the uid is missing, since at() on the next line would throw. The answers
    // are held through pointers and are dereferenced, so their text is compared and not their
    // addresses.
    ASSERT_TRUE(b.dashboards.count(uid));
    EXPECT_EQ(*d.answer, *b.dashboards.at(uid).answer);
    general += d.folderUid.empty() ? 1 : 0;
    // insert reports false for a title seen before, so three boards sharing one title count as 2
    // repeats.
    repeated += titles.insert(d.title).second ? 0 : 1;
  }
  EXPECT_GE(general, 2u);
  EXPECT_GE(repeated, 2u);
}

// The large dashboard comes on top of the 3 asked for, which makes 4. Its size must lie between
// 2097152 bytes and 65536 more, so the filler may overshoot a little but must not fall short.
TEST(Seed, OneLargeDashboardOfTheAskedSize) {
  GrafanaState st;
  const SeedSummary summary = SeedContent(st, 3, 2u << 20);
  EXPECT_EQ(summary.dashboards, 4u);
  EXPECT_GE(summary.maxBytes, 2u << 20);
  EXPECT_LE(summary.maxBytes, (2u << 20) + 64 * 1024);
  std::size_t large = 0;
  for (const auto& [uid, d] : st.dashboards) {
    if (d.title != "Large dashboard") continue;
    ++large;
    EXPECT_FALSE(d.folderUid.empty());
    EXPECT_GE(d.answer->size(), 2u << 20);
  }
  EXPECT_EQ(large, 1u);
}

// The args leave out the program name, which the test puts in front. For Run and Help the error
// text is expected to stay empty.
struct OptionCase {
  std::vector<std::string> args;
  ParseOutcome outcome;
  std::string error;
};

// The table covers the outcome and the exact message; the values read are checked once at the end.
// Both ways of giving a value appear, "--delay-ms=3" and "--seed 5". Since "--log -h" gives Help,
// --log does not take the next argument as its value.
TEST(Options, ReadsTheTable) {
  const OptionCase cases[] = {
      {{"--seed", "5", "--delay-ms=3", "--time-limit", "0.5", "--token", "t"},
       ParseOutcome::Run,
       ""},
      {{"--chronograf-port", "0"}, ParseOutcome::Run, ""},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem", "--tls-client-ca=ca.pem"},
       ParseOutcome::Run,
       ""},
      {{"--log", "-h"}, ParseOutcome::Help, ""},
      {{"--tls-cert", "c.pem"}, ParseOutcome::Error, "--tls-cert and --tls-key go together"},
      {{"--tls-key", "k.pem"}, ParseOutcome::Error, "--tls-cert and --tls-key go together"},
      {{"--tls-client-ca", "ca.pem"},
       ParseOutcome::Error,
       "--tls-client-ca needs --tls-cert and --tls-key"},
      {{"--seed", "-1"}, ParseOutcome::Error, "bad value for --seed: -1"},
      {{"--max-hits=5001"}, ParseOutcome::Error, "bad value for --max-hits: 5001"},
      {{"--time-limit", "0"}, ParseOutcome::Error, "bad value for --time-limit: 0"},
      {{"--time-limit", "1s"}, ParseOutcome::Error, "bad value for --time-limit: 1s"},
      {{"--user"}, ParseOutcome::Error, "option --user needs a value"},
      {{"--nope"}, ParseOutcome::Error, "unknown option --nope"},
      {{"--grafana-version", "13.x", "--seed-v2", "3"}, ParseOutcome::Run, ""},
      {{"--grafana-version", "12.x", "--dynamic-dashboards", "--seed-v2", "3"},
       ParseOutcome::Run,
       ""},
      {{"--grafana-version", "12.x", "--seed-v2", "3"},
       ParseOutcome::Error,
       "--seed-v2 needs --grafana-version 13.x, or 12.x with --dynamic-dashboards"},
      {{"--grafana-version", "11.6", "--seed-v2", "1"},
       ParseOutcome::Error,
       "--seed-v2 needs --grafana-version 13.x, or 12.x with --dynamic-dashboards"},
      {{"--grafana-version", "11.6", "--dynamic-dashboards"},
       ParseOutcome::Error,
       "--dynamic-dashboards needs --grafana-version 12.0 or later"},
  };
  for (const OptionCase& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("grafana-standin")};
    // The table is const, but argv needs pointers to writable characters, so the strings are
    // copied first. The pointers stay valid because args is not changed after they are taken.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) argv.push_back(a.data());
    // New for each row, so that an option set by one row cannot affect the checks between options
    // in the next.
    Options o;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error), c.outcome)
        << args[0];
    EXPECT_EQ(error, c.error) << args[0];
  }
  // Parses a valid line once more to look at the stored values. Giving a Chronograf port is also
  // what switches Chronograf on. 0.5 has an exact binary form, so comparing it for equality is
  // sound.
  Options o;
  std::string error;
  std::vector<std::string> args = {"grafana-standin",
                                   "--seed",
                                   "5",
                                   "--delay-ms=3",
                                   "--time-limit",
                                   "0.5",
                                   "--chronograf-port",
                                   "9",
                                   "--token",
                                   "t"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error), ParseOutcome::Run);
  EXPECT_EQ(o.seed, 5);
  EXPECT_EQ(o.delayMs, 3);
  EXPECT_EQ(o.timeLimitSeconds, 0.5);
  EXPECT_TRUE(o.chronograf);
  EXPECT_EQ(o.chronografPort, 9);
  EXPECT_EQ(o.token, "t");
}

}  // namespace
}  // namespace standin
