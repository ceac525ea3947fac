/*
 * Checks conf::DecodeConfig through its two outputs, the filled conf::Config and the error text,
 * which is empty on success. Accepted input is followed by checks of the decoded fields; refused
 * input comes from tables of JSON text, some with the exact message expected. Each decode gets a
 * fresh Config, so a value left by an earlier case cannot hide a failure.
 */
#include "conf/config.h"

#include <gtest/gtest.h>

namespace {

// The member names come in mixed case and still reach their fields, and the members grafana_port,
// x and other raise no error.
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
  // ASSERT rather than EXPECT, because the next line dereferences JsonData and must not run when
  // it is unset.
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
  // The bare word null is accepted as a whole document, although [] and empty text are refused in
  // the next test.
  conf::Config n;
  EXPECT_EQ(conf::DecodeConfig("null", n).error, "");
}

TEST(ConfigDecode, WrongKindsFail) {
  // Wrong kinds of value come first, then whole texts that are not a single object: an array,
  // nothing at all, a UTF-8 byte order mark before the object, and two objects in a row. The
  // presence of an error is checked, not its words.
  for (const char* text : {R"({"grafana_addr":3000})", R"({"folders":{}})", R"({"export":[]})",
                           R"({"datasource":[{"user":1}]})", R"({"export":{"folder_uid":"a"}})",
                           "[]", "", "\xEF\xBB\xBF{}", "{} {}"}) {
    conf::Config c;
    EXPECT_NE(conf::DecodeConfig(text, c).error, "") << text;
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
  // Values just outside a limit: -1 below 0, 0 below 1 and 65537 above 65536. The message is
  // compared whole, so a change to its words or to a limit must be made here too.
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

namespace {

TEST(Config, RetryAbsentNullDefaultsAndRanges) {
  // Absent and null both leave Retry unset, unlike the empty object below, which sets it with the
  // defaults of 3 attempts and 30 seconds.
  for (const char* file : {"{}", R"({"retry":null})"}) {
    conf::Config c;
    ASSERT_EQ(conf::DecodeConfig(file, c).error, "") << file;
    EXPECT_FALSE(c.Retry) << file;
  }
  conf::Config empty;
  ASSERT_EQ(conf::DecodeConfig(R"({"retry":{}})", empty).error, "");
  ASSERT_TRUE(empty.Retry);
  EXPECT_EQ(empty.Retry->Attempts, 3);
  EXPECT_EQ(empty.Retry->MaxWaitS, 30);
  conf::Config set;
  ASSERT_EQ(conf::DecodeConfig(R"({"retry":{"attempts":10,"MAX_WAIT_S":3600}})", set).error, "");
  ASSERT_TRUE(set.Retry);
  EXPECT_EQ(set.Retry->Attempts, 10);
  EXPECT_EQ(set.Retry->MaxWaitS, 3600);
  const struct {
    const char* file;
    const char* error;
  } bad[] = {
      {R"({"retry":{"attempts":0}})", "retry.attempts 0 is not from 1 to 10"},
      {R"({"retry":{"attempts":11}})", "retry.attempts 11 is not from 1 to 10"},
      {R"({"retry":{"attempts":-3}})", "retry.attempts -3 is not from 1 to 10"},
      {R"({"retry":{"max_wait_s":0}})", "retry.max_wait_s 0 is not from 1 to 3600"},
      {R"({"retry":{"max_wait_s":3601}})", "retry.max_wait_s 3601 is not from 1 to 3600"},
  };
  for (const auto& c : bad) {
    conf::Config config;
    EXPECT_EQ(conf::DecodeConfig(c.file, config).error, c.error) << c.file;
  }
  // A quoted "3" is not turned into a number, and 1.5 is not rounded to one.
  for (const char* file : {R"({"retry":3})", R"({"retry":[]})", R"({"retry":{"attempts":"3"}})",
                           R"({"retry":{"attempts":1.5}})"}) {
    conf::Config c;
    EXPECT_NE(conf::DecodeConfig(file, c).error, "") << file;
  }
}

}  // namespace

namespace {

// Every organisation is kept apart only by the backup's tree; a flat
// export would take one and say nothing of the others.
TEST(Config, OrganizationsNeedTheTreeLayout) {
  // An empty error marks a case that must decode. A missing layout gets the same refusal as a flat
  // one, and "some" fails for its own value even though the layout is tree.
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {R"({"export":{"layout":"tree","organizations":"all"}})", ""},
      {R"({"export":{"layout":"tree"}})", ""},
      {R"({"export":{"organizations":"all"}})",
       "export.organizations \"all\" needs export.layout \"tree\""},
      {R"({"export":{"layout":"flat","organizations":"all"}})",
       "export.organizations \"all\" needs export.layout \"tree\""},
      {R"({"export":{"layout":"tree","organizations":"some"}})",
       "export.organizations must be \"all\" or left out, not \"some\""},
  };
  for (const auto& c : cases) {
    conf::Config config;
    EXPECT_EQ(conf::DecodeConfig(c.file, config).error, c.error) << c.file;
  }
}

}  // namespace
