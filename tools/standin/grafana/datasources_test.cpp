// Data sources as each release shows them: the list without secrets, the
// object by uid or name with the names of the stored secrets.
#include <gtest/gtest.h>

#include <string>

#include "grafana.h"
#include "test_call.h"

namespace standin {
namespace {

// Each call gives a fresh state. The parse result is dereferenced unchecked and the error text
// dropped, so `version` must be one that ParseGeneration accepts.
GrafanaState Release(std::string_view version) {
  std::string error;
  GrafanaState st;
  st.options.generation = *ParseGeneration(version, error);
  return st;
}

// Posts one body to each release and compares whole response texts, so key order and absent keys
// count as much as values.
TEST(Datasources, ListAndObjectAsEachReleaseShowsThem) {
  // The secrets cover two filled strings, an empty string and a null; only the filled ones are
  // expected in secureJsonFields. jsonData is posted with sslmode before b and expected back
  // sorted.
  const std::string post =
      R"({"name":"pg","type":"postgres","uid":"pg-main","url":"http://pg:5432","access":"proxy",)"
      R"("user":"u","database":"db","basicAuth":true,"basicAuthUser":"ba","withCredentials":true,)"
      R"("password":"pw","jsonData":{"sslmode":"disable","b":1},)"
      R"("secureJsonData":{"password":"s3cret","tlsClientKey":"","token":null,"basicAuthPassword":"b"}})";
  const struct {
    const char* version;
    // The list form has typeName but lacks basicAuthUser, withCredentials, secureJsonFields and
    // version. Release 8.5 shows `password` in both forms and an empty basicAuthPassword in the
    // object; 12.x shows neither.
    std::string listItem;
    std::string object;
  } cases[] = {
      {"8.5",
       R"({"id":1,"uid":"pg-main","orgId":1,"name":"pg","type":"postgres","typeName":"PostgreSQL",)"
       R"("typeLogoUrl":"","access":"proxy","url":"http://pg:5432","password":"pw","user":"u",)"
       R"("database":"db","basicAuth":true,"isDefault":false,"jsonData":{"b":1,"sslmode":"disable"},)"
       R"("readOnly":false})",
       R"({"id":1,"uid":"pg-main","orgId":1,"name":"pg","type":"postgres","typeLogoUrl":"",)"
       R"("access":"proxy","url":"http://pg:5432","password":"pw","user":"u","database":"db",)"
       R"("basicAuth":true,"basicAuthUser":"ba","basicAuthPassword":"","withCredentials":true,)"
       R"("isDefault":false,"jsonData":{"b":1,"sslmode":"disable"},)"
       R"("secureJsonFields":{"basicAuthPassword":true,"password":true},"version":1,"readOnly":false})"},
      {"12.x",
       R"({"id":1,"uid":"pg-main","orgId":1,"name":"pg","type":"postgres","typeName":"PostgreSQL",)"
       R"("typeLogoUrl":"","access":"proxy","url":"http://pg:5432","user":"u",)"
       R"("database":"db","basicAuth":true,"isDefault":false,"jsonData":{"b":1,"sslmode":"disable"},)"
       R"("readOnly":false})",
       R"({"id":1,"uid":"pg-main","orgId":1,"name":"pg","type":"postgres","typeLogoUrl":"",)"
       R"("access":"proxy","url":"http://pg:5432","user":"u","database":"db",)"
       R"("basicAuth":true,"basicAuthUser":"ba","withCredentials":true,)"
       R"("isDefault":false,"jsonData":{"b":1,"sslmode":"disable"},)"
       R"("secureJsonFields":{"basicAuthPassword":true,"password":true},"version":1,"readOnly":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // A new state per case keeps the expected id at 1.
    GrafanaState st = Release(c.version);
    const Answer added = Call(st, "POST", "/api/datasources", post);
    // The later checks need the stored object, so a failure here ends the whole test, remaining
    // releases included.
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(added.body, R"({"datasource":)" + c.object +
                              R"(,"id":1,"message":"Datasource added","name":"pg"})");
    EXPECT_EQ(Call(st, "GET", "/api/datasources").body, "[" + c.listItem + "]");
    EXPECT_EQ(Call(st, "GET", "/api/datasources/uid/pg-main").body, c.object);
    EXPECT_EQ(Call(st, "GET", "/api/datasources/name/pg").body, c.object);
    // The secrets are kept as given, for what a test may want to look at.
    ASSERT_EQ(st.datasources.size(), 1u);
    // Four counts the empty and null secrets too, although secureJsonFields leaves them out.
    EXPECT_EQ(st.datasources[0].secrets.size(), 4u);
    // The first entry is the first one posted; sorting by name would put basicAuthPassword, with
    // value "b", here.
    EXPECT_EQ(st.datasources[0].secrets[0].second, "s3cret");
  }
}

TEST(Datasources, ListIsSortedByNameAndKeepsGivenUids) {
  GrafanaState st = Release("11.3");
  // Posted as zeta, Alpha, beta, so neither insertion order nor its reverse gives the expected
  // result.
  for (const char* body : {R"({"name":"zeta","type":"loki","uid":"z-1"})",
                           R"({"name":"Alpha","type":"tempo","uid":"a-1"})",
                           R"({"name":"beta","type":"prometheus"})"}) {
    ASSERT_EQ(Call(st, "POST", "/api/datasources", body).status, 200);
  }
  const std::string list = Call(st, "GET", "/api/datasources").body;
  const std::size_t alpha = list.find(R"("name":"Alpha")");
  const std::size_t beta = list.find(R"("name":"beta")");
  const std::size_t zeta = list.find(R"("name":"zeta")");
  // A missing name yields npos, the largest value, so losing Alpha or beta breaks the chain; a
  // lost zeta shows in the uid check below.
  EXPECT_TRUE(alpha < beta && beta < zeta) << list;
  EXPECT_NE(list.find(R"("uid":"z-1")"), std::string::npos);
  EXPECT_NE(list.find(R"("uid":"a-1")"), std::string::npos);
  // The key must be absent altogether, not present as an empty object.
  EXPECT_EQ(list.find("secureJsonFields"), std::string::npos);
}

}  // namespace
}  // namespace standin
