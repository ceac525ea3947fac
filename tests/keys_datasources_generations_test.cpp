// API keys on servers that no longer have them (a service account with a
// token instead), and data sources with every jsonData member, a fixed uid
// and secureJsonData, run as the real program against a fake Grafana.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

// The text that goes with the 410 in the cases below. The 404 row carries a different message and
// leads to the same requests, so the fallback does not hang on this wording.
constexpr char kKeysGone[] =
    R"({"message":"this endpoint has been removed, please use POST /api/serviceaccounts and POST /api/serviceaccounts/{id}/tokens instead"})";
// The numeric id 2 is the part that matters: it becomes the path /api/serviceaccounts/2/tokens of
// the next request.
constexpr char kAccount[] =
    R"({"id":2,"name":"reader","login":"sa-1-reader","orgId":1,"isDisabled":false,"role":"Viewer","tokens":0,"avatarUrl":"/avatar/x"})";
constexpr char kToken[] = R"({"id":7,"name":"reader","key":"glsa_0123456789abcdef"})";
// The three bodies made from the same config entry: the key has name and role, the account adds
// isDisabled, and the token has the name alone. A failure line shows the body of whichever request
// failed, so these texts serve for the log as well.
constexpr char kKeyBody[] = R"({"name":"reader","role":"Viewer"})";
constexpr char kAccountBody[] = R"({"name":"reader","role":"Viewer","isDisabled":false})";
constexpr char kTokenBody[] = R"({"name":"reader"})";

// Follows one key through up to three requests. A 410 or 404 for the key leads to a service
// account, and an account answer with status 200 or 201 and a numeric id leads to a token for that
// id. Whatever step ends the chain, the log has one "add apikey" line.
TEST(ApiKeysFallback, ServiceAccountAndTokenWhenTheServerHasNoKeys) {
  const std::string address = FreeLoopbackAddress(8888);
  // Starts without routes; the loop gives the server a new handler for each case, while its
  // address and its request list stay.
  FakeServer grafana(address, 0, Router().handler());
  const std::string keys = std::string("POST /api/auth/keys ") + kKeyBody;
  const std::string account = std::string("POST /api/serviceaccounts ") + kAccountBody;
  const std::string token = std::string("POST /api/serviceaccounts/2/tokens ") + kTokenBody;

  // A reply left as nullopt means that the case expects the program not to get that far, and
  // exchanges lists the requests that it does send. In the row with the id "2" as a string, the
  // account was created with 201 but no token is asked for, and the account's answer is logged as
  // the failure.
  static const struct {
    const char* what;
    Reply keyReply;
    std::optional<Reply> accountReply;
    std::optional<Reply> tokenReply;
    std::vector<std::string> exchanges;
    std::string line;
  } cases[] = {
      {"11.3 and later: 410, account 201, token 200",
       Reply::Json(410, kKeysGone),
       Reply::Json(201, kAccount),
       Reply::Json(200, kToken),
       {keys, account, token},
       std::string("add apikey reader success, resp: ") + kToken},
      {"route gone: 404, account 200",
       Reply::Json(404, R"({"message":"Not found"})"),
       Reply::Json(200, kAccount),
       Reply::Json(200, kToken),
       {keys, account, token},
       std::string("add apikey reader success, resp: ") + kToken},
      {"account refused",
       Reply::Json(410, kKeysGone),
       Reply::Json(
           400,
           R"({"message":"service account already exists","messageId":"serviceaccounts.ErrAlreadyExists","statusCode":400,"traceID":""})"),
       std::nullopt,
       {keys, account},
       std::string("add apikey reader failed, params: ") + kAccountBody +
           R"(, err:<nil>, status:400 Bad Request, message:{"message":"service account already exists","messageId":"serviceaccounts.ErrAlreadyExists","statusCode":400,"traceID":""})"},
      {"account answer without a numeric id",
       Reply::Json(410, kKeysGone),
       Reply::Json(201, R"({"id":"2","message":"Service account created"})"),
       std::nullopt,
       {keys, account},
       std::string("add apikey reader failed, params: ") + kAccountBody +
           R"(, err:<nil>, status:201 Created, message:{"id":"2","message":"Service account created"})"},
      {"account answer that is not JSON",
       Reply::Json(410, kKeysGone),
       Reply::Json(201, "created"),
       std::nullopt,
       {keys, account},
       std::string("add apikey reader failed, params: ") + kAccountBody +
           ", err:<nil>, status:201 Created, message:created"},
      {"token refused",
       Reply::Json(410, kKeysGone),
       Reply::Json(201, kAccount),
       Reply::Json(
           400,
           R"({"message":"service account token with given name already exists in the organization"})"),
       {keys, account, token},
       std::string("add apikey reader failed, params: ") + kTokenBody +
           R"(, err:<nil>, status:400 Bad Request, message:{"message":"service account token with given name already exists in the organization"})"},
      {"only 200 counts for the token",
       Reply::Json(410, kKeysGone),
       Reply::Json(201, kAccount),
       Reply::Json(201, kToken),
       {keys, account, token},
       std::string("add apikey reader failed, params: ") + kTokenBody +
           ", err:<nil>, status:201 Created, message:" + kToken},
      {"other refusals of the key: no fallback",
       Reply::Json(409, R"({"message":"API key, organization ID and name must be unique"})"),
       std::nullopt,
       std::nullopt,
       {keys},
       std::string("add apikey reader failed, params: ") + kKeyBody +
           R"(, err:<nil>, status:409 Conflict, message:{"message":"API key, organization ID and name must be unique"})"},
      {"a server with keys",
       Reply::Json(200, R"({"id":1,"name":"reader","key":"eyJr"})"),
       std::nullopt,
       std::nullopt,
       {keys},
       R"(add apikey reader success, resp: {"id":1,"name":"reader","key":"eyJr"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new router for each case, so that no route of an earlier case can answer a request that
    // this one does not expect.
    Router routes;
    routes.on("POST", "/api/auth/keys", c.keyReply);
    if (c.accountReply) routes.on("POST", "/api/serviceaccounts", *c.accountReply);
    if (c.tokenReply) routes.on("POST", "/api/serviceaccounts/2/tokens", *c.tokenReply);
    grafana.setHandler(routes.handler());
    // The server's list still holds the requests of the earlier cases; this is how many to skip.
    const std::size_t before = grafana.requests().size();

    const RunResult run = RunImport(
        ImportConfig(grafana.hostPort(), R"(,"apiKeys":[{"name":"reader","role":"Viewer"}])"),
        "apiKeys");

    EXPECT_EQ(run.status, 0);
    // One line even after three requests: a 410 or 404 that starts the fallback is not logged by
    // itself.
    EXPECT_EQ(run.log, LogOf({c.line}));
    std::vector<std::string> exchanges = Exchanges(grafana);
    // Drops what earlier cases sent. The first case leaves three exchanges, so in the second
    // before is 3 and of the six entries the last three remain. The cast is there because iterator
    // offsets are signed.
    exchanges.erase(exchanges.begin(), exchanges.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(exchanges, c.exchanges);
  }
  // Runs over the requests of all the cases together, so the account and token requests are held
  // to the same headers as the key request.
  for (const RecordedRequest& r : grafana.requests()) {
    EXPECT_EQ(r.header("Authorization"), kAuthorization);
    EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
  }
}

// Each entry decides alone: the second key's fallback runs after the first
// one's failure, names and roles are sent unchanged and escaped as JSON.
TEST(ApiKeysFallback, OneLinePerEntryInOrder) {
  const std::string address = FreeLoopbackAddress(8888);
  // Counts the accounts created. It is declared before the server and so outlives it, which
  // matters because the handler holds a reference to it.
  int accounts = 0;
  Router routes;
  routes.on("POST", "/api/auth/keys", Reply::Json(410, kKeysGone))
      .on("POST", "/api/serviceaccounts",
          [&accounts](const RecordedRequest&) {
            // The first account gets id 41 and the second 42, so each key has a token path of its
            // own and a mix-up of the ids would show. The answer holds nothing but the id, which
            // is enough for the program to go on.
            ++accounts;
            return Reply::Json(201, R"({"id":)" + std::to_string(40 + accounts) + "}");
          })
      .on("POST", "/api/serviceaccounts/41/tokens",
          Reply::Json(500, R"({"message":"Internal error"})"))
      .on("POST", "/api/serviceaccounts/42/tokens",
          Reply::Json(200, R"({"id":9,"name":"a<b","key":"glsa_x"})"));
  FakeServer grafana(address, 0, routes.handler());

  const RunResult run = RunImport(
      ImportConfig(
          grafana.hostPort(),
          R"(,"apiKeys":[{"name":"first","role":"Admin"},{"name":"a<b","role":"Editor"}])"),
      "apiKeys");

  // The first key fails at its last step and the second still succeeds. The server's answer is
  // logged as it came, with a plain "<" in the name.
  EXPECT_EQ(
      run.log,
      LogOf({
          R"(add apikey first failed, params: {"name":"first"}, err:<nil>, status:500 Internal Server Error, message:{"message":"Internal error"})",
          R"(add apikey a<b success, resp: {"id":9,"name":"a<b","key":"glsa_x"})",
      }));
  EXPECT_EQ(
      Exchanges(grafana),
      (std::vector<std::string>{
          R"(POST /api/auth/keys {"name":"first","role":"Admin"})",
          R"(POST /api/serviceaccounts {"name":"first","role":"Admin","isDisabled":false})",
          R"(POST /api/serviceaccounts/41/tokens {"name":"first"})",
          R"(POST /api/auth/keys {"name":"a\u003cb","role":"Editor"})",
          R"(POST /api/serviceaccounts {"name":"a\u003cb","role":"Editor","isDisabled":false})",
          R"(POST /api/serviceaccounts/42/tokens {"name":"a\u003cb"})",
      }));
}

// One data source succeeds and one is refused by a server that sends the whole body back, so both
// kinds of log line are checked with secrets in secureJsonData.
TEST(DatasourcesGenerations, UidSecureJsonDataAndEveryJsonDataMember) {
  const std::string address = FreeLoopbackAddress(8888);
  // How Grafana 9 and later answer: secrets only as secureJsonFields.
  const std::string added =
      R"({"datasource":{"id":1,"uid":"prom-main","name":"prom","jsonData":{"httpMethod":"POST"},)"
      R"("secureJsonFields":{"basicAuthPassword":true,"httpHeaderValue1":true}},"id":1,"message":"Datasource added","name":"prom"})";
  Router routes;
  routes.on("POST", "/api/datasources", [&added](const RecordedRequest& r) {
    // Only the second entry has "pg" as a complete quoted string; "pgpw" does not match because of
    // the quotes.
    if (r.body.find("\"pg\"") != std::string::npos) {
      // A server that echoes what it was sent, secrets included.
      return Reply::Json(
          409,
          R"({"message":"data source with the same uid already exists","echo":)" + r.body + "}");
    }
    return Reply::Json(200, added);
  });
  FakeServer grafana(address, 0, routes.handler());

  const RunResult run = RunImport(
      ImportConfig(
          grafana.hostPort(),
          R"(,"datasource":[)"
          R"({"name":"prom","type":"prometheus","url":"http://prom:9090","access":"proxy","basicAuth":true,)"
          R"("basicAuthUser":"u","uid":"prom-main","jsonData":{"timeInterval":"15s","httpMethod":"POST",)"
          R"("httpHeaderName1":"Authorization","custom":{"z":[1.50,true],"a":null}},)"
          R"("secureJsonData":{"httpHeaderValue1":"Bearer t0k","basicAuthPassword":"b"}},)"
          R"({"name":"pg","type":"postgres","password":"old","uid":"","jsonData":{"sslmode":"disable","defaultDatabase":"app"},)"
          R"("secureJsonData":{"password":"pgpw","nested":{"k":"v","n":1}}}])"),
      "datasource");

  // The body is written anew, not copied from the config. In jsonData defaultDatabase comes first,
  // empty here because the entry has none, and the others follow in name order, also inside
  // "custom". The number 1.50 becomes 1.5, and a null inside jsonData is kept. The
  // basicAuthPassword in secureJsonData does not fill the member of the same name outside it,
  // which stays empty.
  const std::string promBody =
      R"({"name":"prom","type":"prometheus","url":"http://prom:9090","database":"","access":"proxy","basicAuth":true,)"
      R"("basicAuthUser":"u","basicAuthPassword":"","isDefault":false,)"
      R"("jsonData":{"defaultDatabase":"","custom":{"a":null,"z":[1.5,true]},"httpHeaderName1":"Authorization","httpMethod":"POST","timeInterval":"15s"},)"
      R"("uid":"prom-main","secureJsonData":{"basicAuthPassword":"b","httpHeaderValue1":"Bearer t0k"}})";
  // An empty uid is sent because the entry gives one; the entries of the other data source tests
  // have none, and their bodies lack the member. The old password and the one in secureJsonData
  // are both sent, each in its own place.
  const std::string pgBody =
      R"({"name":"pg","type":"postgres","url":"","database":"","password":"old","access":"","basicAuth":false,)"
      R"("basicAuthUser":"","basicAuthPassword":"","isDefault":false,"jsonData":{"defaultDatabase":"app","sslmode":"disable"},)"
      R"("uid":"","secureJsonData":{"nested":{"k":"v","n":1},"password":"pgpw"}})";
  // The requests carry the real values.
  EXPECT_EQ(Exchanges(grafana), (std::vector<std::string>{"POST /api/datasources " + promBody,
                                                          "POST /api/datasources " + pgBody}));
  // Lines show every text inside secureJsonData masked, in the body and in
  // the answer; secureJsonFields tells only which secrets are stored.
  const std::string pgMasked =
      R"({"name":"pg","type":"postgres","url":"","database":"","password":"***","access":"","basicAuth":false,)"
      R"("basicAuthUser":"","basicAuthPassword":"***","isDefault":false,"jsonData":{"defaultDatabase":"app","sslmode":"disable"},)"
      R"("uid":"","secureJsonData":{"nested":{"k":"***","n":1},"password":"***"}})";
  // The first answer is logged unchanged: the true values under secureJsonFields are no secrets,
  // even where the member is called basicAuthPassword. In the second line the same masked text
  // must appear twice, once as params and once inside the echo. Masking reaches into "nested",
  // where "v" becomes "***" and the number 1 stays.
  EXPECT_EQ(
      run.log,
      LogOf({
          "add datasource prom success, resp: " + added,
          "add datasource pg failed, params: " + pgMasked +
              R"(, err:<nil>, status:409 Conflict, message:{"message":"data source with the same uid already exists","echo":)" +
              pgMasked + "}",
      }));
  // The log was compared in full above, so only the error output is left to search. Looking for
  // "t0k" without "Bearer" also finds the token when it is printed alone.
  EXPECT_EQ(run.err.find("pgpw"), std::string::npos);
  EXPECT_EQ(run.err.find("t0k"), std::string::npos);
}

}  // namespace
}  // namespace testing_support
