/*
 * Compares request bodies byte for byte with literals. Two of the tests begin with configuration
 * text and run it through conf::DecodeConfig, so they cover the decoder and the body writer
 * together and show what an absent, a null and an empty member each turn into. The other builds
 * its records directly. The last test also checks that members of the wrong type are refused.
 */
#include "service/api/bodies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// For user, password and jsonData, absent and null both leave the member out of the body, while an
// empty string or object is sent. Fields such as type and url have no such difference and come out
// as "" when absent.
TEST(RecordBodies, DatasourceKeepsThreeStates) {
  struct Case {
    const char* file;
    const char* body;
  } cases[] = {
      {R"({"name":"a"})",
       R"({"name":"a","type":"","url":"","database":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false})"},
      {R"({"name":"a","user":null,"password":null,"jsonData":null})",
       R"({"name":"a","type":"","url":"","database":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false})"},
      {R"({"name":"a","user":"","password":"","jsonData":{"x":1}})",
       R"({"name":"a","type":"","url":"","database":"","user":"","password":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false,"jsonData":{"defaultDatabase":"","x":1}})"},
      {R"({"name":"a","jsonData":{}})",
       R"({"name":"a","type":"","url":"","database":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false,"jsonData":{"defaultDatabase":""}})"},
      // Every jsonData member is kept: defaultDatabase first (filled by any
      // letter case, the later one counting), the others in name order,
      // nested objects sorted, the later of two equal names; then uid and
      // secureJsonData.
      {R"({"name":"a","uid":"P1","secureJsonData":{"z":"1","basicAuthPassword":"b"},"jsonData":{"timeInterval":"10s","DefaultDatabase":"x","httpMethod":"POST","tls":{"b":1,"a":[2,{"d":0,"c":1}]},"defaultdatabase":"y","httpMethod":"GET","Zeta":null}})",
       R"({"name":"a","type":"","url":"","database":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false,"jsonData":{"defaultDatabase":"y","Zeta":null,"httpMethod":"GET","timeInterval":"10s","tls":{"a":[2,{"c":1,"d":0}],"b":1}},"uid":"P1","secureJsonData":{"basicAuthPassword":"b","z":"1"}})"},
      // Null uid and secureJsonData are absent; an empty uid is sent.
      {R"({"name":"a","uid":null,"secureJsonData":null})",
       R"({"name":"a","type":"","url":"","database":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false})"},
      {R"({"name":"a","uid":"","secureJsonData":{}})",
       R"({"name":"a","type":"","url":"","database":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false,"uid":"","secureJsonData":{}})"},
      {R"({"NAME":"<a&b>","user":"u","password":"p","type":"influxdb","isDefault":true,"jsonData":{"defaultDatabase":"t"}})",
       R"({"name":"\u003ca\u0026b\u003e","type":"influxdb","url":"","database":"","user":"u","password":"p","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":true,"jsonData":{"defaultDatabase":"t"}})"},
  };
  for (const Case& c : cases) {
    conf::Config config;
    // An ASSERT, like the size check below: after a failed decode there may be no first record to
    // index.
    ASSERT_EQ(conf::DecodeConfig(std::string(R"({"datasource":[)") + c.file + "]}", config).error,
              "")
        << c.file;
    ASSERT_EQ(config.Datasource.size(), 1u);
    EXPECT_EQ(service::api::datasourceBody(config.Datasource[0]), c.body) << c.file;
  }
}

TEST(RecordBodies, FolderAndApiKeyBodies) {
  EXPECT_EQ(service::api::folderBody({}),
            R"({"uid":"","title":"","dashboard_path":"","dashboard_overwrite":false})");
  // The values are matched by position, so these lines depend on the order in which conf::Folder
  // declares its fields; a field inserted before the flag would shift them.
  EXPECT_EQ(service::api::folderBody({"ops", "Ops", "/d", true}),
            R"({"uid":"ops","title":"Ops","dashboard_path":"/d","dashboard_overwrite":true})");
  // No expiry is given, so secondsToLive must be absent and not 0.
  EXPECT_EQ(service::api::apiKeyBody({"reader", "Viewer"}), R"({"name":"reader","role":"Viewer"})");
}

// The configuration spells the member parent_uid, in any letter case, and the request parentUid.
// Null leaves it out and an empty string is sent. The two import flags are set in some cases to
// prove that they do not leak into the body.
TEST(RecordBodies, FolderParentUidButNeverTheImportFlags) {
  static const struct {
    const char* file;
    const char* body;
  } cases[] = {
      {R"({"uid":"c","title":"C","parent_uid":"p","dashboard_keep_all":true,"permission_keep_existing":true})",
       R"({"uid":"c","title":"C","dashboard_path":"","dashboard_overwrite":false,"parentUid":"p"})"},
      {R"({"uid":"c","title":"C","parent_uid":null,"dashboard_keep_all":true})",
       R"({"uid":"c","title":"C","dashboard_path":"","dashboard_overwrite":false})"},
      {R"({"uid":"c","title":"C","PARENT_UID":""})",
       R"({"uid":"c","title":"C","dashboard_path":"","dashboard_overwrite":false,"parentUid":""})"},
  };
  for (const auto& c : cases) {
    conf::Config config;
    ASSERT_EQ(conf::DecodeConfig(std::string(R"({"folders":[)") + c.file + "]}", config).error, "")
        << c.file;
    ASSERT_EQ(config.Folders.size(), 1u);
    EXPECT_EQ(service::api::folderBody(config.Folders[0]), c.body) << c.file;
  }
  // Without this part the bodies above would look the same if the decoder simply ignored the
  // flags; here both are shown to arrive in the record.
  conf::Config config;
  ASSERT_EQ(
      conf::DecodeConfig(
          R"({"folders":[{"dashboard_keep_all":true,"permission_keep_existing":true}]})", config)
          .error,
      "");
  EXPECT_TRUE(config.Folders[0].DashboardKeepAll);
  EXPECT_TRUE(config.Folders[0].PermissionKeepExisting);
  // A wrong type has to be an error instead of quietly becoming a default: a number as parent_uid
  // or uid, a string as a flag, and a string where secureJsonData needs an object.
  for (const char* bad :
       {R"({"folders":[{"parent_uid":1}]})", R"({"folders":[{"dashboard_keep_all":"yes"}]})",
        R"({"datasource":[{"secureJsonData":"x"}]})", R"({"datasource":[{"uid":7}]})"}) {
    conf::Config c;
    EXPECT_NE(conf::DecodeConfig(bad, c).error, "") << bad;
  }
}

}  // namespace
