// API-key entries with an expiry, on servers with keys and on servers that
// make a service-account token instead, run as the real program against a
// fake Grafana.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

constexpr char kAccount[] = R"({"id":2,"name":"reader","login":"sa-1-reader","orgId":1,"role":"Viewer"})";
constexpr char kToken[] = R"({"id":7,"name":"reader","key":"glsa_0123456789abcdef"})";

TEST(ApiKeys, ExpirySecondsTravelsAsSecondsToLiveWithTheKeyAndTheToken) {
  const std::string address = FreeLoopbackAddress(8888);
  const std::string keys = R"("apiKeys":[{"name":"reader","role":"Viewer","expiry_seconds":86400}])";
  {
    Router routes;
    routes.on("POST", "/api/auth/keys", Reply::Json(200, R"({"id":1,"name":"reader","key":"eyJrIjoi"})"));
    FakeServer grafana(address, 0, routes.handler());
    const RunResult run = RunImport(ImportConfig(grafana.hostPort(), "," + std::string(keys)), "apiKeys");
    EXPECT_EQ(Exchanges(grafana),
              std::vector<std::string>{R"(POST /api/auth/keys {"name":"reader","role":"Viewer","secondsToLive":86400})"})
        << run.log;
  }
  Router routes;
  routes.on("POST", "/api/auth/keys", Reply::Json(410, R"({"message":"this endpoint has been removed"})"))
      .on("POST", "/api/serviceaccounts", Reply::Json(201, kAccount))
      .on("POST", "/api/serviceaccounts/2/tokens", Reply::Json(200, kToken));
  FakeServer grafana(address, 0, routes.handler());
  const RunResult run = RunImport(ImportConfig(grafana.hostPort(), "," + std::string(keys)), "apiKeys");
  EXPECT_EQ(Exchanges(grafana),
            (std::vector<std::string>{
                R"(POST /api/auth/keys {"name":"reader","role":"Viewer","secondsToLive":86400})",
                R"(POST /api/serviceaccounts {"name":"reader","role":"Viewer","isDisabled":false})",
                R"(POST /api/serviceaccounts/2/tokens {"name":"reader","secondsToLive":86400})"}))
      << run.log;
  EXPECT_EQ(run.log, LogOf({std::string("add apikey reader success, resp: ") + kToken}));
}

TEST(ApiKeys, ExpiryThatIsNotAPositiveWholeNumberIsABadSetting) {
  FakeServer grafana(FreeLoopbackAddress(0), 0, Router().handler());
  for (const char* expiry : {"0", "-5", "1.5", "\"60\""}) {
    const RunResult run = RunImport(
        ImportConfig(grafana.hostPort(), std::string(R"(,"apiKeys":[{"name":"k","role":"Viewer","expiry_seconds":)") +
                                             expiry + "}]"),
        "apiKeys");
    EXPECT_EQ(run.status, 1) << expiry;
    EXPECT_TRUE(run.log.starts_with("Unmarshal: ")) << run.log;
  }
  EXPECT_EQ(grafana.requests().size(), 0u);
}

}  // namespace
}  // namespace testing_support
