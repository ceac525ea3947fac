#include "service/backup/alerting_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/json_document.h"

namespace {

json::Document Read(const std::string& text) {
  platform::Result<json::Document> read = json::Document::Read(text);
  EXPECT_TRUE(read.ok()) << text;
  return std::move(read.value);
}

TEST(AlertingPlan, ActionsByWhatExistsAndOverwrite) {
  using service::AlertingAction;
  EXPECT_EQ(service::planAction(false, false), AlertingAction::Create);
  EXPECT_EQ(service::planAction(false, true), AlertingAction::Create);
  EXPECT_EQ(service::planAction(true, false), AlertingAction::Keep);
  EXPECT_EQ(service::planAction(true, true), AlertingAction::Replace);
}

TEST(AlertingPlan, ContactPointSecretsFilledOrNamedAsMissing) {
  using Secrets = std::map<std::string, std::string>;
  static const struct {
    const char* contactPoint;
    std::optional<Secrets> secrets;
    std::vector<std::string> missing;
    const char* body;
  } cases[] = {
      // Nothing redacted: the object as it is, less its provenance.
      {R"({"uid":"a","settings":{"addresses":"x"},"provenance":"api"})",
       std::nullopt,
       {},
       R"({"uid":"a","settings":{"addresses":"x"}})"},
      // No entry for the contact point: every redacted setting is missing.
      {R"({"settings":{"token":"[REDACTED]","url":"[REDACTED]","to":"#ops"}})",
       std::nullopt,
       {"token", "url"},
       R"({"settings":{"token":"[REDACTED]","url":"[REDACTED]","to":"#ops"}})"},
      // One given, one not; a nested setting by its joined name.
      {R"({"settings":{"token":"[REDACTED]","auth":{"password":"[REDACTED]"}}})",
       Secrets{{"auth.password", "p"}},
       {"token"},
       R"({"settings":{"token":"[REDACTED]","auth":{"password":"p"}}})"},
      // All given; a secret for a setting that is not redacted changes
      // nothing; "[REDACTED]" outside the settings is not a setting.
      {R"({"name":"[REDACTED]","settings":{"token":"[REDACTED]","url":"plain"}})",
       Secrets{{"token", "t"}, {"url", "other"}},
       {},
       R"({"name":"[REDACTED]","settings":{"token":"t","url":"plain"}})"},
  };
  for (const auto& c : cases) {
    const json::Document point = Read(c.contactPoint);
    const Secrets* secrets = c.secrets ? &*c.secrets : nullptr;
    EXPECT_EQ(service::missingSecrets(json::View(point), secrets), c.missing) << c.contactPoint;
    EXPECT_EQ(service::contactPointBody(json::View(point), secrets), c.body) << c.contactPoint;
  }
}

TEST(AlertingPlan, RedactedTextsAnywhereAreFound) {
  static const struct {
    const char* body;
    bool holds;
  } cases[] = {
      {R"({"a":"x","b":["[REDACTED]x"]})", false},
      {R"({"a":{"b":[1,{"c":"[REDACTED]"}]}})", true},
      {R"(["[REDACTED]"])", true},
      {R"({"[REDACTED]":1})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::holdsRedacted(json::View(Read(c.body))), c.holds) << c.body;
  }
}

TEST(AlertingPlan, BodiesLoseTheServersMembers) {
  EXPECT_EQ(service::withoutServerMembers(json::View(
                Read(R"({"name":"n","version":"v","provenance":"api","time_intervals":[]})"))),
            R"({"name":"n","time_intervals":[]})");
  EXPECT_EQ(
      service::ruleGroupBody(
          json::View(Read(
              R"({"folderUid":"f","interval":60,"rules":[{"id":7,"orgID":1,"uid":"r","updated":"t",)"
              R"("provenance":"","data":[{"refId":"A","datasourceUid":"p","model":{"id":1}},)"
              R"({"refId":"B","datasourceUid":"__expr__"}]}],"title":"g"})")),
          {}),
      R"({"folderUid":"f","interval":60,"rules":[{"uid":"r","data":[{"refId":"A","datasourceUid":"p","model":{"id":1}},)"
      R"({"refId":"B","datasourceUid":"__expr__"}]}],"title":"g"})");
}

// The backed-up server knew "p" as prom and "old-i" as influx; the target
// has prom under "p2" and its own "same".
TEST(AlertingPlan, RuleDataSourcesFollowTheReferencesRule) {
  const std::vector<service::KnownSource> recorded = {
      {"p", "prom", "prometheus"}, {"old-i", "influx", "influxdb"}, {"same", "s", "loki"}};
  const std::vector<service::KnownSource> target = {{"p2", "prom", "prometheus"},
                                                    {"same", "s", "loki"}};
  struct Row {
    std::string uid;
    service::RuleSources sources;
    std::string sent;
  };
  const Row rows[] = {
      {"p", {&recorded, &target, true}, "p2"},         // by the recorded name and type
      {"p", {&recorded, &target, false}, "p"},         // map_datasources off
      {"p", {&recorded, nullptr, true}, "p"},          // the target's list not known
      {"same", {&recorded, &target, true}, "same"},    // the target has the uid
      {"old-i", {&recorded, &target, true}, "old-i"},  // the target lacks influx
      {"gone", {&recorded, &target, true}, "gone"},    // not recorded
      {"__expr__", {&recorded, &target, true}, "__expr__"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(service::ruleDatasourceUid(row.uid, row.sources), row.sent)
        << row.uid << " rewrite:" << row.sources.rewrite;
  }
  EXPECT_EQ(service::ruleGroupBody(
                json::View(Read(R"({"rules":[{"data":[{"refId":"A","datasourceUid":"p"},)"
                                R"({"refId":"B","datasourceUid":"__expr__"}]}]})")),
                {&recorded, &target, true}),
            R"({"rules":[{"data":[{"refId":"A","datasourceUid":"p2"},)"
            R"({"refId":"B","datasourceUid":"__expr__"}]}]})");
}

}  // namespace
