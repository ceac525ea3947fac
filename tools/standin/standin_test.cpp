// Unit tests of the stand-in's own parts: JSON as Go reads and writes it, the
// request reader, the 10.x save rules, Chronograf answers, the seed.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chronograf.h"
#include "grafana.h"
#include "http.h"
#include "json_out.h"
#include "json_tree.h"
#include "seed.h"
#include "text_util.h"

namespace standin {
namespace {

// Parses the text and prints it again through AppendSorted, so one string comparison covers both
// reader and writer. A parse failure comes back as "error: " plus the message, which
// RejectsWhatTheServerRejects recognises by its first six characters.
std::string Rewrite(std::string_view text) {
  json::Tree tree;
  std::string error;
  if (!json::Parse(text, tree, error)) return "error: " + error;
  std::string out;
  json::AppendSorted(out, tree, 0);
  return out;
}

TEST(Json, SortsMembersKeepsLastDuplicateAndNumberLiterals) {
  // Of the two "b" members the later value, -0, survives. Keys are sorted in the inner object as
  // well as the outer one, and 1e2 keeps its spelling instead of turning into 100.
  EXPECT_EQ(Rewrite(R"( {"b":1.50,"a":[{"z":1e2,"y":null}],"b":-0} )"), R"({"a":[{"y":null,"z":1e2}],"b":-0})");
}

TEST(Json, EscapesAsGo) {
  EXPECT_EQ(Rewrite(R"("<a>&\u2028\b\f\t\/")"), R"("\u003ca\u003e\u0026\u2028\u0008\u000c\t/")");
  EXPECT_EQ(Rewrite(R"("\ud800x\ud83d\ude00")"), "\"\xEF\xBF\xBDx\xF0\x9F\x98\x80\"");
  // The byte 0xFF cannot occur in UTF-8; it is replaced by U+FFFD and the string is still
  // accepted.
  EXPECT_EQ(Rewrite("\"a\xff\""), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, RejectsWhatTheServerRejects) {
  // In order: empty input, text after the value, a byte order mark, a leading zero, a trailing
  // comma, a missing colon, a raw tab inside a string and a cut-off literal.
  for (std::string_view bad : {"", "{} x", "\xEF\xBB\xBF{}", "01", "[1,]", "{\"a\" 1}", "\"a\tb\"", "nul"}) {
    EXPECT_EQ(Rewrite(bad).substr(0, 6), "error:") << bad;
  }
  // Brackets the nesting limit: 10001 levels fail and 9999 pass. Depth 10000 itself is not tested.
  EXPECT_EQ(Rewrite(std::string(10001, '[') + std::string(10001, ']')).substr(0, 6), "error:");
  EXPECT_EQ(Rewrite(std::string(9999, '[') + std::string(9999, ']')).substr(0, 6), "[[[[[[");
}

TEST(RequestReader, ReadsBodiesInPiecesAndPipelined) {
  RequestReader r;
  std::string buf = "POST /api/x?a=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab";
  std::size_t pos = 0;
  // Content-Length announces five bytes and only "ab" has arrived. The same reader, buffer and
  // position go into the next call, which has to carry on from there.
  EXPECT_EQ(AdvanceReader(r, buf, pos, 100).step, ReadStep::NeedMore);
  buf += "cdeGET /y HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n";
  // "cde" completes the first body. The bytes after it belong to the next request and must not
  // leak into "abcde".
  ASSERT_EQ(AdvanceReader(r, buf, pos, 100).step, ReadStep::Ready);
  EXPECT_EQ(r.request.body, "abcde");
  EXPECT_EQ(r.request.path, "/api/x");
  EXPECT_EQ(r.request.query, "a=1");
  // The next request needs a fresh reader, but pos is kept because it marks where the first
  // request ended. At the end pos equals buf.size(), so the closing zero chunk has been consumed
  // too.
  r = RequestReader{};
  ASSERT_EQ(AdvanceReader(r, buf, pos, 100).step, ReadStep::Ready);
  EXPECT_EQ(r.request.body, "xyz");
  EXPECT_EQ(pos, buf.size());
}

TEST(RequestReader, RefusesMalformedRequests) {
  // No proper request line, HTTP/1.1 without a Host header, and a Content-Length that is not a
  // number.
  for (std::string bad : {"HELLO\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n"}) {
    RequestReader r;
    std::size_t pos = 0;
    const ReadResult res = AdvanceReader(r, bad, pos, 100);
    EXPECT_EQ(res.step, ReadStep::Bad) << bad;
    EXPECT_EQ(res.status, 400) << bad;
  }
}

// Hands a request built in memory straight to the handler, with admin credentials on each call.
// Without a '?' q is npos, so substr takes the whole path and the query stays empty.
Answer Call(GrafanaState& st, std::string method, std::string path, std::string body = {}) {
  Request req;
  req.method = std::move(method);
  const std::size_t q = path.find('?');
  req.path = path.substr(0, q);
  if (q != std::string::npos) req.query = path.substr(q + 1);
  req.authorization = "Basic " + Base64Encode("admin:admin");
  req.body = std::move(body);
  return HandleGrafana(st, req);
}

// Title and folder are pasted in unescaped, so neither may contain a quote, a backslash or a
// control character. An empty folder stands for General.
std::string Import(std::string_view title, std::string_view folder, bool overwrite) {
  return R"({"dashboard":{"panels":null,"title":")" + std::string(title) + R"("},"folderUid":")" + std::string(folder) +
         R"(","message":"import dashboard","overwrite":)" + (overwrite ? "true" : "false") + "}";
}

TEST(Grafana, SaveRulesOfTen) {
  GrafanaState st;
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f1","title":"Ops"})").status, 200);
  EXPECT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f1","title":"Other"})").status, 409);
  const Answer first = Call(st, "POST", "/api/dashboards/db", Import("Board", "f1", false));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.body.find(R"("slug":"board","status":"success")"), std::string::npos);
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("Board", "f1", false)).body,
            R"({"message":"A dashboard with the same name in the folder already exists","status":"name-exists"})");
  // Overwriting by title keeps id and uid and counts the version up.
  const Answer again = Call(st, "POST", "/api/dashboards/db", Import("Board", "f1", true));
  // Relies on the body ending in a one-digit version and the closing brace: size() - 2 is that
  // digit, changed here from 1 to 2. The rest must match byte for byte.
  std::string expected = first.body;
  expected.replace(expected.size() - 2, 1, "2");
  EXPECT_EQ(again.body, expected);
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("Board", "", false)).status, 200);  // General differs
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("Ops", "f1", true)).status, 400);   // a folder's title
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("X", "nope", true)).body, R"({"message":"Folder not found"})");
  EXPECT_EQ(Call(st, "POST", "/api/dashboards/db", Import("", "f1", true)).status, 400);
  EXPECT_EQ(Call(st, "GET", "/api/search?limit=5001").status, 422);
  const Answer search = Call(st, "GET", "/api/search");
  EXPECT_EQ(search.body.find(R"("type":"dash-folder")"), search.body.find("\"type\""));  // folder first
  // Built by hand because Call would add the credentials.
  Request anonymous;
  anonymous.method = "GET";
  anonymous.path = "/api/search";
  EXPECT_EQ(HandleGrafana(st, anonymous).body, R"({"message":"Unauthorized"})");
}

// One Request is reused throughout, so each step sets just the fields that change, and the state
// carries over. The same kapacitor post gets 404 before source 1 exists and 201 afterwards.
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
  ASSERT_EQ(source.headers.size(), 1u);
  EXPECT_EQ(source.headers[0].second, "/chronograf/v1/sources/1");
  req.path = "/chronograf/v1/sources/1/kapacitors";
  req.body = R"({"name":"Kapacitor","url":"http://127.0.0.1:9092/"})";
  EXPECT_EQ(HandleChronograf(st, req).status, 201);
}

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
  // Compares the answers' contents through the pointers, since the two states were seeded
  // separately. The ASSERT leaves the test before at() could throw on a uid that b lacks.
  for (const auto& [uid, d] : a.dashboards) {
    ASSERT_TRUE(b.dashboards.count(uid));
    EXPECT_EQ(*d.answer, *b.dashboards.at(uid).answer);
    general += d.folderUid.empty() ? 1 : 0;
    // insert reports false for a title already in the set, so a title used three times adds 2.
    repeated += titles.insert(d.title).second ? 0 : 1;
  }
  EXPECT_GE(general, 2u);
  EXPECT_GE(repeated, 2u);
}

TEST(Seed, OneLargeDashboardOfTheAskedSize) {
  GrafanaState st;
  const SeedSummary summary = SeedContent(st, 3, 2u << 20);
  // The large dashboard comes on top of the three asked for. Its size may exceed the requested 2
  // MiB by at most 64 KiB.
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

}  // namespace
}  // namespace standin
