#include "conf/config.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigDecode, FieldsFromAFullFile) {
  conf::Config c;
  ASSERT_EQ(conf::DecodeConfig(R"({
    "grafana_addr": "127.0.0.1:3000", "GRAFANA_USER": "admin", "Grafana_Pass": "pw",
    "grafana_port": 1,
    "folders": [null, {"uid": "ops", "title": "Operations", "dashboard_path": "/d", "dashboard_overwrite": true, "x": {}}],
    "datasource": [{"name": "influx", "jsonData": {"defaultDatabase": "telegraf", "other": 1}}],
    "apiKeys": [{"name": "reader", "role": "Viewer"}, null],
    "export": {"folder_uid": ["ops"], "dashboard_uid": [], "export_path": "/data/export"}
  })",
                               c)
                .error,
            "");
  EXPECT_EQ(c.GrafanaAddr, "127.0.0.1:3000");
  EXPECT_EQ(c.GrafanaUser, "admin");
  EXPECT_EQ(c.GrafanaPass, "pw");
  ASSERT_EQ(c.Folders.size(), 1u);  // the null entry holds no record
  EXPECT_EQ(c.Folders[0].Uid, "ops");
  EXPECT_EQ(c.Folders[0].Title, "Operations");
  EXPECT_EQ(c.Folders[0].DashboardPath, "/d");
  EXPECT_TRUE(c.Folders[0].DashboardOverwrite);
  ASSERT_EQ(c.Datasource.size(), 1u);
  ASSERT_TRUE(c.Datasource[0].JsonData);
  EXPECT_EQ(c.Datasource[0].JsonData->DefaultDatabase, "telegraf");
  ASSERT_EQ(c.ApiKeys.size(), 1u);
  EXPECT_EQ(c.ApiKeys[0].Role, "Viewer");
  ASSERT_TRUE(c.Export);
  EXPECT_EQ(c.Export->FolderUid, std::vector<std::string>{"ops"});
  EXPECT_EQ(c.Export->ExportPath, "/data/export");
}

TEST(ConfigDecode, NullsAndAbsenceLeaveZeroValues) {
  conf::Config c;
  ASSERT_EQ(conf::DecodeConfig(R"({"grafana_addr":null,"folders":null,"export":null})", c).error,
            "");
  EXPECT_EQ(c.GrafanaAddr, "");
  EXPECT_TRUE(c.Folders.empty());
  EXPECT_FALSE(c.Export);
  conf::Config n;
  EXPECT_EQ(conf::DecodeConfig("null", n).error, "");
}

TEST(ConfigDecode, WrongKindsFail) {
  for (const char* text : {R"({"grafana_addr":3000})", R"({"folders":{}})", R"({"export":[]})",
                           R"({"datasource":[{"user":1}]})", R"({"export":{"folder_uid":"a"}})",
                           "[]", "", "\xEF\xBB\xBF{}", "{} {}"}) {
    conf::Config c;
    EXPECT_NE(conf::DecodeConfig(text, c).error, "") << text;
  }
}

TEST(ConfigWrite, DatasourceKeepsThreeStates) {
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
    ASSERT_EQ(conf::DecodeConfig(std::string(R"({"datasource":[)") + c.file + "]}", config).error,
              "")
        << c.file;
    ASSERT_EQ(config.Datasource.size(), 1u);
    EXPECT_EQ(conf::WriteDatasource(config.Datasource[0]), c.body) << c.file;
  }
}

TEST(ConfigWrite, FolderAndApiKeyBodies) {
  EXPECT_EQ(conf::WriteFolder({}),
            R"({"uid":"","title":"","dashboard_path":"","dashboard_overwrite":false})");
  EXPECT_EQ(conf::WriteFolder({"ops", "Ops", "/d", true}),
            R"({"uid":"ops","title":"Ops","dashboard_path":"/d","dashboard_overwrite":true})");
  EXPECT_EQ(conf::WriteApiKey({"reader", "Viewer"}), R"({"name":"reader","role":"Viewer"})");
}

TEST(ConfigWrite, FolderParentUidButNeverTheImportFlags) {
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
    EXPECT_EQ(conf::WriteFolder(config.Folders[0]), c.body) << c.file;
  }
  conf::Config config;
  ASSERT_EQ(
      conf::DecodeConfig(
          R"({"folders":[{"dashboard_keep_all":true,"permission_keep_existing":true}]})", config)
          .error,
      "");
  EXPECT_TRUE(config.Folders[0].DashboardKeepAll);
  EXPECT_TRUE(config.Folders[0].PermissionKeepExisting);
  for (const char* bad :
       {R"({"folders":[{"parent_uid":1}]})", R"({"folders":[{"dashboard_keep_all":"yes"}]})",
        R"({"datasource":[{"secureJsonData":"x"}]})", R"({"datasource":[{"uid":7}]})"}) {
    conf::Config c;
    EXPECT_NE(conf::DecodeConfig(bad, c).error, "") << bad;
  }
}

}  // namespace

namespace {

TEST(Config, RequestTimeoutAndSizeLimitDefaultsAndRanges) {
  conf::Config absent;
  ASSERT_EQ(conf::DecodeConfig("{}", absent).error, "");
  EXPECT_EQ(absent.RequestTimeoutS, 0);
  EXPECT_EQ(absent.SizeLimitMb, 256);
  conf::Config set;
  ASSERT_EQ(conf::DecodeConfig(R"({"request_timeout_s":30,"SIZE_LIMIT_MB":1})", set).error, "");
  EXPECT_EQ(set.RequestTimeoutS, 30);
  EXPECT_EQ(set.SizeLimitMb, 1);
  const struct {
    const char* file;
    const char* error;
  } bad[] = {
      {R"({"request_timeout_s":-1})", "request_timeout_s -1 is not from 0 to 86400"},
      {R"({"size_limit_mb":0})", "size_limit_mb 0 is not from 1 to 65536"},
      {R"({"size_limit_mb":65537})", "size_limit_mb 65537 is not from 1 to 65536"},
  };
  for (const auto& c : bad) {
    conf::Config config;
    EXPECT_EQ(conf::DecodeConfig(c.file, config).error, c.error) << c.file;
  }
}

}  // namespace
