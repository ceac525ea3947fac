#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "support/fake_server.h"

namespace {

using testing_support::FakeServer;
using testing_support::FreeLoopbackAddress;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Router;

const http::Credentials kAdmin{"admin", "admin"};

Reply delayed(Reply reply, int ms) {
  reply.delayMs = ms;
  return reply;
}

// What a result says, in one text, for comparing two of them.
std::string describe(const http::Result& result) {
  std::string text = result.error ? "error " + *result.error : "no error";
  if (result.answer) {
    text += "; answer " + std::to_string(result.answer->code) + " [" + result.answer->status +
            "] " + result.answer->body;
  }
  return text;
}

// The distinct requests a server saw, as bytes, sorted (a request that curl
// sends again on a new connection counts once).
std::set<std::string> seenBytes(const FakeServer& server) {
  std::set<std::string> bytes;
  for (const RecordedRequest& r : server.requests()) bytes.insert(r.raw);
  return bytes;
}

// The window sends each request exactly as Client::send does, and hands the
// results back in the order started, though the first answer comes last.
TEST(HttpWindow, SendsAsTheClientDoesAndAnswersInTheOrderStarted) {
  const std::string address = FreeLoopbackAddress(0);
  const std::string elsewhereAddress =
      address == "127.0.0.250"
          ? "127.0.0.249"
          : "127.0.0." + std::to_string(std::stoi(address.substr(address.rfind('.') + 1)) + 1);
  FakeServer elsewhere(elsewhereAddress, 0,
                       [](const RecordedRequest&) { return Reply::Json(200, "elsewhere"); });
  Router router;
  router.on("GET", "/slow", delayed(Reply::Json(200, "[slow]"), 60))
      .on("GET", "/a?x=1", Reply::Json(200, "a"))
      .on("GET", "/away", Reply::Redirect(302, "http://" + elsewhere.hostPort() + "/landing"))
      .on("GET", "/missing", delayed(Reply::Json(404, R"({"message":"Not found"})"), 10))
      .on("GET", "/close", Reply::Close())
      .on("GET", "/loop", Reply::Redirect(302, "/loop"));
  FakeServer home(address, 0, router.handler());

  const std::string base = "http://" + home.hostPort();
  const std::string token = "t0ken";
  const std::vector<http::Request> requests = {
      {"GET", base + "/slow", &kAdmin, {}},
      {"GET", base + "/a?x=1", &kAdmin, {}},
      {"GET", base + "/away", nullptr, {}, token, {"X-Grafana-Org-Id: 2"}},
      {"GET", base + "/missing", nullptr, {}, token, {}},
      {"GET", base + "/close", &kAdmin, {}},
      {"GET", base + "/loop", &kAdmin, {}},
      {"GET", base + "/a?x=1", nullptr, {}},
  };

  http::Client client;
  std::vector<std::string> one;
  for (const http::Request& request : requests) one.push_back(describe(client.send(request)));
  const std::set<std::string> homeBytes = seenBytes(home);
  const std::set<std::string> elsewhereBytes = seenBytes(elsewhere);
  // Not a run where everything failed alike.
  EXPECT_EQ(one[0], "no error; answer 200 [200 OK] [slow]");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].hasHeader("Authorization"));
  EXPECT_FALSE(elsewhere.requests()[0].hasHeader("X-Grafana-Org-Id"));

  for (std::size_t width : {1u, 3u, 7u}) {
    SCOPED_TRACE(width);
    http::Window window(client, width);
    std::vector<std::string> many;
    std::size_t started = 0;
    while (many.size() < requests.size()) {
      while (started < requests.size() && window.pending() < window.width())
        window.start(requests[started++]);
      many.push_back(describe(window.next()));
    }
    EXPECT_EQ(window.pending(), 0u);
    EXPECT_EQ(many, one);
    EXPECT_EQ(seenBytes(home), homeBytes);
    EXPECT_EQ(seenBytes(elsewhere), elsewhereBytes);
  }
}

// A server that drops a request gives the same error whether the window
// holds idle connections or not: curl would retry on each idle one and give
// up with an error of its own, where Client::send says "Empty reply".
TEST(HttpWindow, ARequestDroppedOnEveryConnectionFailsAsTheClientSays) {
  Router router;
  router.on("GET", "/slow", delayed(Reply::Json(200, "slow"), 50))
      .on("GET", "/close", Reply::Close());
  FakeServer server(FreeLoopbackAddress(0), 0, router.handler());
  const std::string base = "http://" + server.hostPort();
  http::Client client;
  const std::string one = describe(client.send({"GET", base + "/close", &kAdmin, {}}));
  EXPECT_NE(one.find("Empty reply from server"), std::string::npos) << one;

  // More idle connections than the five tries curl makes before giving up.
  constexpr int kWidth = 8;
  http::Window window(client, kWidth);
  for (int k = 0; k < kWidth; ++k) window.start({"GET", base + "/slow", &kAdmin, {}});
  for (int k = 0; k < kWidth; ++k)
    EXPECT_EQ(describe(window.next()), "no error; answer 200 [200 OK] slow");
  const int opened = server.connections();
  window.start({"GET", base + "/close", &kAdmin, {}});
  EXPECT_EQ(describe(window.next()), one);
  // The last try went out on a new connection.
  EXPECT_GT(server.connections(), opened);
}

// The client's limits and its one retry on a new connection hold in the
// window too: a server that resets each connection after its answer loses
// no request, and an answer past the size limit is abandoned as by
// Client::send.
TEST(HttpWindow, LimitsAndTheRetryAreTheClientsOwn) {
  FakeServer server(FreeLoopbackAddress(0), 0, [](const RecordedRequest& req) {
    if (req.target == "/bomb") return Reply::GzipLayers();
    Reply reply = Reply::Json(200, req.target);
    reply.resetAfter = true;
    return reply;
  });
  const std::string base = "http://" + server.hostPort();
  std::vector<http::Request> requests;
  for (int i = 0; i < 20; ++i)
    requests.push_back({"GET", base + "/d" + std::to_string(i), &kAdmin, {}});
  requests.push_back({"GET", base + "/bomb", &kAdmin, {}});
  http::Client client({}, {.maxAnswerBytes = std::size_t{1} << 20});
  for (std::size_t width : {1u, 3u}) {
    SCOPED_TRACE(width);
    http::Window window(client, width);
    std::size_t started = 0;
    for (std::size_t done = 0; done < requests.size(); ++done) {
      while (started < requests.size() && window.pending() < window.width())
        window.start(requests[started++]);
      const http::Result result = window.next();
      if (done + 1 < requests.size()) {
        EXPECT_EQ(describe(result), "no error; answer 200 [200 OK] /d" + std::to_string(done));
      } else {
        EXPECT_EQ(describe(result), describe(client.send(requests.back())));
        EXPECT_EQ(describe(result),
                  "error Get \"http://admin:***@" + server.hostPort() +
                      "/bomb\": the answer grew past size_limit_mb (1 MiB) and was abandoned");
      }
    }
  }
}

// Requests left under way when the window goes are abandoned, not waited for.
TEST(HttpWindow, ClosingAbandonsTheRequestsUnderWay) {
  Router router;
  router.on("GET", "/fast", Reply::Json(200, "fast"));
  router.on("GET", "/stuck", delayed(Reply::Json(200, "late"), 60000));
  FakeServer server(FreeLoopbackAddress(0), 0, router.handler());
  http::Client client;
  const std::string base = "http://" + server.hostPort();
  {
    http::Window window(client, 2);
    window.start({"GET", base + "/fast", nullptr, {}});
    window.start({"GET", base + "/stuck", nullptr, {}});
    EXPECT_EQ(describe(window.next()), "no error; answer 200 [200 OK] fast");
  }
  // The client goes on as before.
  EXPECT_EQ(describe(client.send({"GET", base + "/fast", nullptr, {}})),
            "no error; answer 200 [200 OK] fast");
}

}  // namespace
