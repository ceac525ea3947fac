// Alerting provisioning: the status of each write, provenance, the rule
// groups, and contact-point secrets redacted in answers but kept as given.
#include <gtest/gtest.h>

#include <string>

#include "grafana.h"
#include "test_call.h"

namespace standin {
namespace {

// With the flag unset the write goes through Call like the other requests. With it set, the
// request is built by hand so that disableProvenance can be filled in, and it has to bring its own
// admin credentials because it goes straight to HandleGrafana.
Answer Write(GrafanaState& st, std::string method, std::string path, std::string body,
             bool disableProvenance = false) {
  if (!disableProvenance) return Call(st, std::move(method), path, std::move(body));
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.body = std::move(body);
  req.authorization = "Basic " + text::Base64("admin:admin");
  if (disableProvenance) req.disableProvenance = "true";
  return HandleGrafana(st, req);
}

// The rule belongs to folder "f" and group "g", so that folder has to exist before the rule is
// posted. The steps below refer to it by its uid, r1.
const std::string kRule =
    R"({"uid":"r1","title":"High load","folderUID":"f","ruleGroup":"g","condition":"B",)"
    R"("data":[{"refId":"A","datasourceUid":"prom-main","model":{"expr":"up"}}],"for":"5m"})";

// The steps share one state and run in order, so later ones depend on what earlier ones left: the
// second POST of kRule gets 409 because the first stored r1, and the group disappears once r2, its
// last rule, is deleted. Adding, moving or removing a step can change the answers after it.
TEST(Alerting, WritesAnswerAsTheServerDoes) {
  GrafanaState st;
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f","title":"F"})").status, 200);
  const std::string p = "/api/v1/provisioning";
  // An empty part matches any body, since find of an empty string gives 0; those steps check the
  // status alone. A part can also pin the order of members: the default policy's receiver is
  // followed directly by the closing brace, so no provenance comes after it.
  const struct {
    const char* method;
    std::string path;
    std::string body;
    bool noProvenance;
    int status;
    std::string part;  // within the answer
  } steps[] = {
      {"POST", p + "/alert-rules", kRule, false, 201, R"("provenance":"api")"},
      {"POST", p + "/alert-rules", kRule, false, 409, ""},
      {"POST", p + "/alert-rules",
       R"({"title":"x","folderUID":"nope","ruleGroup":"g","condition":"A"})", false, 400, "folder"},
      {"GET", p + "/alert-rules/r1", "", false, 200, R"("orgID":1,)"},
      {"PUT", p + "/alert-rules/r1", kRule, true, 200, R"("provenance":"")"},
      {"GET", p + "/alert-rules/zz", "", false, 404, ""},
      {"PUT", p + "/folder/f/rule-groups/g",
       R"({"title":"g","interval":120,"rules":[{"uid":"r2","title":"Other","condition":"A"}]})",
       false, 200, R"({"title":"g","folderUid":"f","interval":120,"rules":[{)"},
      // The group's PUT replaced r1 by r2.
      {"GET", p + "/alert-rules/r1", "", false, 404, ""},
      {"GET", p + "/folder/f/rule-groups/g", "", false, 200, R"("uid":"r2")"},
      {"DELETE", p + "/alert-rules/r2", "", false, 204, ""},
      {"GET", p + "/folder/f/rule-groups/g", "", false, 404, ""},
      {"POST", p + "/contact-points",
       R"({"uid":"cp1","name":"ops","type":"slack","settings":{"url":"https://hooks/x","token":"t0k","recipient":"#ops"}})",
       false, 202, R"("settings":{"recipient":"#ops","token":"[REDACTED]","url":"[REDACTED]"})"},
      {"PUT", p + "/contact-points/cp1",
       R"({"name":"ops","type":"slack","settings":{"url":"[REDACTED]","token":"new","recipient":"#ops"}})",
       false, 202, R"({"message":"contactpoint updated"})"},
      {"GET", p + "/contact-points?name=ops", "", false, 200,
       R"([{"disableResolveMessage":false,"name":"ops","provenance":"api","settings":{"recipient":"#ops","token":"[REDACTED]","url":"[REDACTED]"},"type":"slack","uid":"cp1"}])"},
      {"GET", p + "/contact-points", "", false, 200, R"("name":"grafana-default-email")"},
      {"GET", p + "/policies", "", false, 200,
       R"({"group_by":["grafana_folder","alertname"],"receiver":"grafana-default-email"})"},
      {"PUT", p + "/policies", R"({"receiver":"ops","routes":[{"receiver":"ops"}]})", false, 202,
       ""},
      {"GET", p + "/policies", "", false, 200, R"({"provenance":"api","receiver":"ops",)"},
      {"DELETE", p + "/policies", "", false, 202, ""},
      {"GET", p + "/policies", "", false, 200, R"("receiver":"grafana-default-email"})"},
      {"PUT", p + "/templates/t1", R"({"template":"{{ define \"t1\" }}x{{ end }}","version":""})",
       true, 202, R"("name":"t1","provenance":"")"},
      {"GET", p + "/templates", "", false, 200, R"([{"name":"t1")"},
      {"DELETE", p + "/templates/t1", "", false, 204, ""},
      {"GET", p + "/templates", "", false, 200, "[]"},
      {"POST", p + "/mute-timings", R"({"name":"nights","time_intervals":[]})", false, 201,
       R"("provenance":"api")"},
      {"POST", p + "/mute-timings", R"({"name":"nights","time_intervals":[]})", false, 409, ""},
      {"PUT", p + "/mute-timings/nights",
       R"({"name":"nights","time_intervals":[{"weekdays":["monday"]}]})", false, 200, "monday"},
      {"PUT", p + "/mute-timings/days", R"({"name":"days"})", false, 404, ""},
      {"DELETE", p + "/mute-timings/nights", "", false, 204, ""},
      {"DELETE", p + "/contact-points/cp1", "", false, 204, ""},
  };
  // EXPECT lets the remaining steps run after a mismatch, so one early failure can bring further
  // ones with it; look at the first.
  for (const auto& s : steps) {
    const Answer a = Write(st, s.method, s.path, s.body, s.noProvenance);
    EXPECT_EQ(a.status, s.status) << s.method << " " << s.path << ": " << a.body;
    EXPECT_NE(a.body.find(s.part), std::string::npos)
        << s.method << " " << s.path << ": " << a.body;
  }
}

// A secret sent back redacted on a PUT keeps the stored one; on a POST it
// is what gets stored, which the stand-in's own route shows.
TEST(Alerting, SecretsAreStoredAsGiven) {
  // Expected texts list the settings in sorted order, password before url. In the second case the
  // url changes to u2 while the password stays pw, which shows that the update was applied and
  // just the redacted member kept its stored value.
  const struct {
    std::string create;
    std::string update;  // "" for none
    std::string stored;
  } cases[] = {
      {R"({"uid":"w","name":"hook","type":"webhook","settings":{"url":"u","password":"pw"}})", "",
       R"("password":"pw")"},
      {R"({"uid":"w","name":"hook","type":"webhook","settings":{"url":"u","password":"pw"}})",
       R"({"name":"hook","type":"webhook","settings":{"url":"u2","password":"[REDACTED]"}})",
       R"("password":"pw","url":"u2")"},
      {R"({"uid":"w","name":"hook","type":"webhook","settings":{"url":"u","password":"[REDACTED]"}})",
       "", R"("password":"[REDACTED]")"},
      {R"({"uid":"w","name":"mail","type":"email","settings":{"addresses":"a@x"}})", "",
       R"("settings":{"addresses":"a@x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create + c.update);
    // A new state per case, because all of them create the uid "w".
    GrafanaState st;
    ASSERT_EQ(Call(st, "POST", "/api/v1/provisioning/contact-points", c.create).status, 202);
    if (!c.update.empty()) {
      ASSERT_EQ(Call(st, "PUT", "/api/v1/provisioning/contact-points/w", c.update).status, 202);
    }
    // The provisioning routes would show [REDACTED] for both a kept and a lost secret, so this
    // route is needed to tell them apart.
    const std::string secrets = Call(st, "GET", "/standin/contact-points/secrets").body;
    EXPECT_NE(secrets.find(c.stored), std::string::npos) << secrets;
  }
}

TEST(Alerting, ServedFromNine) {
  // The first pair spells out its type so that the list's element type can be deduced; the bare
  // braces after it follow. The route is missing in 8.5 and answers in 9.5 and 13.x.
  for (const auto& [version, status] :
       {std::pair<const char*, int>{"8.5", 404}, {"9.5", 200}, {"13.x", 200}}) {
    std::string error;
    GrafanaState st;
    // The result is dereferenced at once, so the versions listed must be ones ParseGeneration
    // accepts.
    st.options.generation = *ParseGeneration(version, error);
    EXPECT_EQ(Call(st, "GET", "/api/v1/provisioning/alert-rules").status, status) << version;
  }
}

}  // namespace
}  // namespace standin
