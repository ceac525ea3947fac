#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/fake_server.h"
#include "support/test_certs.h"
#include "support/tls_front.h"

namespace {

using testing_support::FakeServer;
using testing_support::FreeLoopbackAddress;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Router;

// Replaces every "{host}" in `pattern` with `host`.
std::string WithHost(std::string pattern, const std::string& host) {
  for (auto at = pattern.find("{host}"); at != std::string::npos; at = pattern.find("{host}")) {
    pattern.replace(at, 6, host);
  }
  return pattern;
}

// Sets proxy variables for one test and puts the old values back.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const http::Credentials kAdmin{"admin", "admin"};
const http::Credentials kNobody{"", ""};

TEST(HttpClient, SendsExactlyTheseBytesAndLeavesNothingBehindBetweenMethods) {
  struct Case {
    std::string name;
    std::string method;
    const http::Credentials* credentials;
    std::string body;
    std::string expected;  // "{host}" stands for the server's host:port
  };
  // One client sends all of them in this order: a GET after a POST, or a
  // DELETE after a POST, must not carry anything of the POST along.
  const std::vector<Case> cases = {
      {"get with admin", "GET", &kAdmin, "",
       "GET /api/search?query=&page=1 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic YWRtaW46YWRtaW4=\r\n"
       "\r\n"},
      {"post with admin", "POST", &kAdmin, std::string("{\"a\":\"\0\xff\"}", 10),
       "POST /api/search?query=&page=1 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic YWRtaW46YWRtaW4=\r\n"
       "Content-Type: application/json;charset=utf-8\r\n"
       "Content-Length: 10\r\n"
       "\r\n" +
           std::string("{\"a\":\"\0\xff\"}", 10)},
      {"get with empty user and password", "GET", &kNobody, "",
       "GET /api/search?query=&page=1 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic Og==\r\n"
       "\r\n"},
      {"post with empty body", "POST", &kAdmin, "",
       "POST /api/search?query=&page=1 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic YWRtaW46YWRtaW4=\r\n"
       "Content-Type: application/json;charset=utf-8\r\n"
       "Content-Length: 0\r\n"
       "\r\n"},
      {"delete after post", "DELETE", &kAdmin, "",
       "DELETE /api/search?query=&page=1 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic YWRtaW46YWRtaW4=\r\n"
       "\r\n"},
      {"get without credentials after delete", "GET", nullptr, "",
       "GET /api/search?query=&page=1 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "\r\n"},
  };

  FakeServer server(FreeLoopbackAddress(0), 0,
                    [](const RecordedRequest&) { return Reply::Json(200, "{}"); });
  http::Client client;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    http::Request request;
    request.method = c.method;
    request.url = "http://" + server.hostPort() + "/api/search?query=&page=1";
    request.credentials = c.credentials;
    request.body = c.body;
    const http::Result result = client.send(request);
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->body, "{}");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].raw, WithHost(c.expected, server.hostPort()));
    EXPECT_EQ(seen[i].body, c.body);
  }
}

// PUT and PATCH carry their body as a POST does, under their own method;
// the GET after them carries nothing of it.
TEST(HttpClient, PutAndPatchSendTheirBody) {
  struct Case {
    std::string method;
    std::string body;
    std::string expected;  // "{host}" stands for the server's host:port
  };
  const std::vector<Case> cases = {
      {"PUT", R"({"a":1})",
       "PUT /api/folders/x HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic YWRtaW46YWRtaW4=\r\n"
       "Content-Type: application/json;charset=utf-8\r\n"
       "Content-Length: 7\r\n"
       "\r\n"
       R"({"a":1})"},
      {"PATCH", "",
       "PATCH /api/folders/x HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic YWRtaW46YWRtaW4=\r\n"
       "Content-Type: application/json;charset=utf-8\r\n"
       "Content-Length: 0\r\n"
       "\r\n"},
      {"PATCH", R"({"b":[2]})",
       "PATCH /api/folders/x HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic YWRtaW46YWRtaW4=\r\n"
       "Content-Type: application/json;charset=utf-8\r\n"
       "Content-Length: 9\r\n"
       "\r\n"
       R"({"b":[2]})"},
      {"GET", "",
       "GET /api/folders/x HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept: */*\r\n"
       "Accept-Encoding: gzip\r\n"
       "Authorization: Basic YWRtaW46YWRtaW4=\r\n"
       "\r\n"},
  };
  FakeServer server(FreeLoopbackAddress(0), 0,
                    [](const RecordedRequest&) { return Reply::Json(200, "{}"); });
  http::Client client;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.method + " " + c.body);
    const http::Result result =
        client.send({c.method, "http://" + server.hostPort() + "/api/folders/x", &kAdmin, c.body});
    ASSERT_FALSE(result.error) << *result.error;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].raw, WithHost(c.expected, server.hostPort()));
    EXPECT_EQ(seen[i].body, c.body);
  }
}

TEST(HttpClient, AnswerCarriesStatusTextByteForByteAndTheBody) {
  struct Case {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int code;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK", {}, "[]", 200, "200 OK"},
      {"HTTP/1.1 404 Not Found",
       {{"Content-Type", "application/json"}},
       R"({"message":"Dashboard not found"})",
       404,
       "404 Not Found"},
      {"HTTP/1.1 418 Short And  Stout \xc3\xa9", {}, "", 418, "418 Short And  Stout \xc3\xa9"},
      {"HTTP/1.1    201 Created", {}, "{}", 201, "201 Created"},
      {"HTTP/1.0 500 Internal Server Error", {}, "boom\n", 500, "500 Internal Server Error"},
      {"HTTP/1.1 299", {}, "x", 299, "299"},
      // Without a Location there is nothing to follow: the 302 is the answer.
      {"HTTP/1.1 302 Found", {}, "nowhere", 302, "302 Found"},
      // An interim answer is skipped; the real one follows it. (The fake
      // server sees a 1xx line and adds no length, hence the explicit one.)
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK",
       {{"Content-Length", "5"}},
       "after",
       200,
       "200 OK"},
  };

  FakeServer server(FreeLoopbackAddress(0), 0, nullptr);
  http::Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusLine);
    server.setHandler([&c](const RecordedRequest&) {
      Reply reply;
      reply.statusLine = c.statusLine;
      reply.headers = c.headers;
      reply.body = c.body;
      return reply;
    });
    const http::Result result =
        client.send({"GET", "http://" + server.hostPort() + "/api/x", &kAdmin, {}});
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->code, c.code);
    EXPECT_EQ(result.answer->status, c.status);
    EXPECT_EQ(result.answer->body, c.body);
  }
}

TEST(HttpClient, ReusesOneConnectionForSeveralRequests) {
  FakeServer server(FreeLoopbackAddress(0), 0,
                    Router()
                        .on("GET", "/api/search", Reply::Json(200, "[1]"))
                        .on("POST", "/api/dashboards/db", Reply::Json(200, "{\"ok\":1}"))
                        .handler());
  http::Client client;
  const std::string base = "http://" + server.hostPort();
  const std::string body = "{\"dashboard\":{}}";

  const auto first = client.send({"GET", base + "/api/search", &kAdmin, {}});
  const auto second = client.send({"POST", base + "/api/dashboards/db", &kAdmin, body});
  const auto third = client.send({"GET", base + "/missing", &kAdmin, {}});

  ASSERT_TRUE(first.answer && second.answer && third.answer);
  EXPECT_EQ(first.answer->body, "[1]");
  EXPECT_EQ(second.answer->body, "{\"ok\":1}");
  EXPECT_EQ(third.answer->status, "404 Not Found");
  EXPECT_EQ(third.answer->body, "{\"message\":\"Not found\"}");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, FollowsRedirectOnTheSameServerKeepingCredentials) {
  FakeServer server(FreeLoopbackAddress(0), 0,
                    Router()
                        .on("GET", "/old", Reply::Redirect(302, "/new?x=1"))
                        .on("GET", "/new?x=1", Reply::Json(200, "moved here"))
                        .handler());
  http::Client client;
  const auto result = client.send({"GET", "http://" + server.hostPort() + "/old", &kAdmin, {}});

  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->status, "200 OK");
  EXPECT_EQ(result.answer->body, "moved here");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/new?x=1");
  EXPECT_EQ(seen[0].header("Authorization"), "Basic YWRtaW46YWRtaW4=");
  EXPECT_EQ(seen[1].header("Authorization"), "Basic YWRtaW46YWRtaW4=");
}

TEST(HttpClient, StopsAfterTenRequestsInARow) {
  struct Case {
    std::string method;
    int redirects;  // how many answers in a row are redirects
    std::optional<std::string> error;
    int code;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", 9, std::nullopt, 200, "finally"},
      {"GET", 1000, "Get \"/hop?n=10\": stopped after 10 redirects", 307, ""},
      {"POST", 1000, "Post \"/hop?n=10\": stopped after 10 redirects", 307, ""},
      {"DELETE", 1000, "Delete \"/hop?n=10\": stopped after 10 redirects", 307, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.redirects));
    auto count = std::make_shared<std::atomic<int>>(0);
    FakeServer server(FreeLoopbackAddress(0), 0, [count, &c](const RecordedRequest&) {
      const int n = ++*count;
      if (n > c.redirects) return Reply::Json(200, "finally");
      return Reply::Redirect(307, "/hop?n=" + std::to_string(n));
    });
    http::Client client;
    const auto result =
        client.send({c.method, "http://" + server.hostPort() + "/start", &kAdmin, "{}"});

    EXPECT_EQ(result.error, c.error);
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->code, c.code);
    EXPECT_EQ(result.answer->body, c.body);
    EXPECT_EQ(server.requests().size(), 10u);
    EXPECT_EQ(server.requests().back().target, "/hop?n=9");
  }
}

TEST(HttpClient, RedirectLimitAnswerHasStatusTextAndNoBody) {
  FakeServer server(FreeLoopbackAddress(0), 0, nullptr);
  // An absolute Location, given back as the server wrote it.
  server.setHandler([&server](const RecordedRequest&) {
    return Reply::Redirect(302, "http://" + server.hostPort() + "/loop");
  });
  http::Client client;
  const auto result = client.send({"GET", "http://" + server.hostPort() + "/", &kAdmin, {}});

  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error,
            "Get \"http://" + server.hostPort() + "/loop\": stopped after 10 redirects");
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->code, 302);
  EXPECT_EQ(result.answer->status, "302 Found");
  EXPECT_EQ(result.answer->body, "");
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST(HttpClient, RedirectToAnotherHostDoesNotCarryCredentials) {
  FakeServer target(FreeLoopbackAddress(0), 0,
                    [](const RecordedRequest&) { return Reply::Json(200, "other host"); });
  // A second address next to the first, different from it.
  const std::string targetAddress = target.address();
  const std::string otherAddress =
      targetAddress == "127.0.0.250"
          ? "127.0.0.249"
          : "127.0.0." +
                std::to_string(std::stoi(targetAddress.substr(targetAddress.rfind('.') + 1)) + 1);
  FakeServer origin(otherAddress, 0, [&target](const RecordedRequest&) {
    return Reply::Redirect(302, "http://" + target.hostPort() + "/landing");
  });

  http::Client client;
  const auto result = client.send({"GET", "http://" + origin.hostPort() + "/api/x", &kAdmin, {}});

  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->body, "other host");
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].header("Authorization"), "Basic YWRtaW46YWRtaW4=");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].target, "/landing");
  EXPECT_FALSE(target.requests()[0].hasHeader("Authorization"));
}

TEST(HttpClient, TransportErrorsNameTheUrlWithoutThePassword) {
  const std::string address = FreeLoopbackAddress(0);
  const http::Credentials secret{"admin", "s3cr3t-pw"};
  const http::Credentials noPassword{"viewer", ""};
  struct Case {
    std::string method;
    std::string url;
    const http::Credentials* credentials;
    std::string prefix;  // the error text up to the cause
  };
  const std::vector<Case> cases = {
      {"POST", "http://" + address + ":1/api/x", &secret,
       "Post \"http://admin:***@" + address + ":1/api/x\": "},
      {"GET", "http://" + address + ":1/api/x", &noPassword,
       "Get \"http://viewer:***@" + address + ":1/api/x\": "},
      {"DELETE", "http://" + address + ":1/api/x", &kNobody,
       "Delete \"http://:***@" + address + ":1/api/x\": "},
      {"GET", "http://" + address + ":1/api/x", nullptr,
       "Get \"http://" + address + ":1/api/x\": "},
      {"GET", "http://bad host/x", &secret, "Get \"http://admin:***@bad host/x\": "},
      {"GET", "ftp://" + address + "/x", nullptr, "Get \"ftp://" + address + "/x\": "},
  };
  http::Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = client.send({c.method, c.url, c.credentials, "{}"});
    EXPECT_FALSE(result.answer);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->substr(0, c.prefix.size()), c.prefix) << *result.error;
    EXPECT_GT(result.error->size(), c.prefix.size()) << "no cause given";
    EXPECT_EQ(result.error->find("s3cr3t"), std::string::npos) << *result.error;
  }
}

TEST(HttpClient, RefusedConnectionSaysWhatCurlSaw) {
  const std::string address = FreeLoopbackAddress(0);
  http::Client client;
  const auto result = client.send({"GET", "http://" + address + ":1/", nullptr, {}});
  ASSERT_TRUE(result.error);
  const std::string expectedStart =
      "Get \"http://" + address + ":1/\": Failed to connect to " + address + " port 1 after ";
  EXPECT_EQ(result.error->substr(0, expectedStart.size()), expectedStart) << *result.error;
  const std::string expectedEnd = " ms: Couldn't connect to server";
  ASSERT_GE(result.error->size(), expectedEnd.size());
  EXPECT_EQ(result.error->substr(result.error->size() - expectedEnd.size()), expectedEnd);
}

TEST(HttpClient, FailuresBeforeTheHeadersAreTransportErrors) {
  struct Case {
    std::string name;
    Reply reply;
  };
  Reply notHttp;
  notHttp.statusLine = "SSH-2.0-OpenSSH_9.2";
  notHttp.body = "hello";
  Reply badVersion;
  badVersion.statusLine = "HTTP/1.7 200 OK";
  const std::vector<Case> cases = {
      {"closed without answer", Reply::Close()},
      {"status line that is not http", notHttp},
      {"unknown http version", badVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(FreeLoopbackAddress(0), 0, [&c](const RecordedRequest&) { return c.reply; });
    http::Client client;
    const std::string url = "http://" + server.hostPort() + "/api/x";
    const auto result = client.send({"GET", url, &kAdmin, {}});
    EXPECT_FALSE(result.answer);
    ASSERT_TRUE(result.error);
    const std::string prefix = "Get \"http://admin:***@" + server.hostPort() + "/api/x\": ";
    EXPECT_EQ(result.error->substr(0, prefix.size()), prefix) << *result.error;
    EXPECT_GT(result.error->size(), prefix.size());
  }
}

// 3 times "{\"title\":\"Compressed\"}\n", gzip-compressed.
const std::string kGzipped(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\xc9\x2c\xc9\x49\x55\xb2\x52\x72\xce"
    "\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\xaa\xe5\xaa\x26\x49\x18\x00\x85\x61\x08\x90\x45\x00"
    "\x00\x00",
    46);

TEST(HttpClient, BodyProblemsAfterTheHeadersStillGiveTheAnswer) {
  struct Case {
    std::string name;
    Reply reply;
    std::string body;
  };
  Reply broken = Reply::Json(200, "0123456789");
  broken.mode = Reply::Mode::BreakBody;
  broken.breakAfter = 4;

  Reply gzipped = Reply::Json(200, kGzipped);
  gzipped.headers.emplace_back("Content-Encoding", "gzip");

  Reply corrupt = Reply::Json(200, "this is not gzip at all");
  corrupt.headers.emplace_back("Content-Encoding", "gzip");

  Reply shortGzip = Reply::Json(200, kGzipped);
  shortGzip.headers.emplace_back("Content-Encoding", "gzip");
  shortGzip.mode = Reply::Mode::BreakBody;
  shortGzip.breakAfter = 10;  // the gzip header only

  const std::string three = "{\"title\":\"Compressed\"}\n";
  const std::vector<Case> cases = {
      {"body broken off", broken, "0123"},
      {"gzip decoded", gzipped, three + three + three},
      {"corrupt gzip", corrupt, ""},
      {"gzip broken off", shortGzip, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(FreeLoopbackAddress(0), 0, [&c](const RecordedRequest&) { return c.reply; });
    http::Client client;
    const auto result = client.send({"GET", "http://" + server.hostPort() + "/d", &kAdmin, {}});
    // Only a whole body is a success: a broken one comes with the error.
    EXPECT_EQ(result.error.has_value(), c.name != std::string("gzip decoded"));
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->code, 200);
    EXPECT_EQ(result.answer->status, "200 OK");
    EXPECT_EQ(result.answer->body, c.body);
  }
}

TEST(HttpClient, RedirectToAClosedPortIsATransportError) {
  const std::string address = FreeLoopbackAddress(0);
  FakeServer server(address, 0, [&address](const RecordedRequest&) {
    return Reply::Redirect(302, "http://" + address + ":1/gone");
  });
  http::Client client;
  const auto result = client.send({"GET", "http://" + server.hostPort() + "/x", &kAdmin, {}});
  EXPECT_FALSE(result.answer);
  ASSERT_TRUE(result.error);
  const std::string prefix = "Get \"http://admin:***@" + server.hostPort() + "/x\": ";
  EXPECT_EQ(result.error->substr(0, prefix.size()), prefix) << *result.error;
}

TEST(HttpClient, LargeBodyArrivesWhole) {
  std::string big(16u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  FakeServer server(FreeLoopbackAddress(0), 0,
                    [&big](const RecordedRequest&) { return Reply::Json(200, big); });
  http::Client client;
  const auto result = client.send({"GET", "http://" + server.hostPort() + "/big", nullptr, {}});
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->body.size(), big.size());
  EXPECT_TRUE(result.answer->body == big);
}

TEST(HttpClient, ProxyFromTheEnvironment) {
  FakeServer proxy(FreeLoopbackAddress(0), 0,
                   [](const RecordedRequest&) { return Reply::Json(200, "via proxy"); });
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
    std::string proxyTarget;  // what the proxy is asked for; "" when it must see nothing
  };
  const std::vector<Case> cases = {
      {"upper case without scheme",
       {{"HTTP_PROXY", proxy.hostPort()}},
       "http://grafana.example:3000/api/search",
       "http://grafana.example:3000/api/search"},
      {"lower case with scheme",
       {{"http_proxy", "http://" + proxy.hostPort()}},
       "http://grafana.example/api/x",
       "http://grafana.example/api/x"},
      {"upper case wins",
       {{"HTTP_PROXY", proxy.hostPort()}, {"http_proxy", "127.0.0.1:1"}},
       "http://grafana.example/a",
       "http://grafana.example/a"},
      {"no_proxy for another host",
       {{"HTTP_PROXY", proxy.hostPort()}, {"NO_PROXY", "other.example"}},
       "http://grafana.example/b",
       "http://grafana.example/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = proxy.requests().size();
    ProxyEnvironment env(c.env);
    http::Client client;
    const auto result = client.send({"GET", c.url, &kAdmin, {}});
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->body, "via proxy");
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().target, c.proxyTarget);
    EXPECT_EQ(seen.back().header("Authorization"), "Basic YWRtaW46YWRtaW4=");
  }
}

TEST(HttpClient, LoopbackNeverGoesThroughTheProxy) {
  FakeServer proxy(FreeLoopbackAddress(0), 0,
                   [](const RecordedRequest&) { return Reply::Json(200, "via proxy"); });
  FakeServer local("127.0.0.1", 0,
                   [](const RecordedRequest&) { return Reply::Json(200, "direct"); });
  const std::string port = std::to_string(local.port());
  ProxyEnvironment env({{"HTTP_PROXY", proxy.hostPort()},
                        {"ALL_PROXY", proxy.hostPort()},
                        {"all_proxy", proxy.hostPort()}});
  http::Client client;
  for (const std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
    SCOPED_TRACE(host);
    const auto result = client.send({"GET", "http://" + host + ":" + port + "/x", nullptr, {}});
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->body, "direct");
  }
  EXPECT_EQ(proxy.requests().size(), 0u);
  EXPECT_EQ(local.requests().size(), 3u);
}

TEST(HttpClient, ProxyNotTakenWhenTheEnvironmentSaysSo) {
  FakeServer proxy(FreeLoopbackAddress(0), 0,
                   [](const RecordedRequest&) { return Reply::Json(200, "via proxy"); });
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"ALL_PROXY", proxy.hostPort()}, {"all_proxy", proxy.hostPort()}},
      {{"HTTP_PROXY", proxy.hostPort()}, {"NO_PROXY", "grafana.invalid"}},
      {{"HTTP_PROXY", proxy.hostPort()}, {"no_proxy", "*"}},
  };
  for (const auto& vars : cases) {
    SCOPED_TRACE(vars[1].first + "=" + vars[1].second);
    ProxyEnvironment env(vars);
    http::Client client;
    // Going direct, the name must be resolved here, and ".invalid" never is.
    const auto result = client.send({"GET", "http://grafana.invalid/x", nullptr, {}});
    EXPECT_FALSE(result.answer);
    EXPECT_EQ(result.error,
              "Get \"http://grafana.invalid/x\": Could not resolve host: grafana.invalid");
  }
  EXPECT_EQ(proxy.requests().size(), 0u);
}

// https URLs take HTTPS_PROXY (else https_proxy) and only that: the proxy
// is asked for a tunnel, which carries no credentials. http URLs never take
// it, and NO_PROXY holds for both.
TEST(HttpClient, HttpsProxyFromTheEnvironment) {
  FakeServer proxy(FreeLoopbackAddress(0), 0,
                   [](const RecordedRequest&) { return Reply::Json(403, "{}"); });
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
    std::string error;  // the whole error text
  };
  const std::string refused = "CONNECT tunnel failed, response 403";
  const std::vector<Case> cases = {
      {"upper case",
       {{"HTTPS_PROXY", proxy.hostPort()}},
       "https://grafana.invalid/x",
       "Get \"https://admin:***@grafana.invalid/x\": " + refused},
      {"lower case with scheme",
       {{"https_proxy", "http://" + proxy.hostPort()}},
       "https://grafana.invalid:8443/x",
       "Get \"https://admin:***@grafana.invalid:8443/x\": " + refused},
      {"HTTP_PROXY is not for https",
       {{"HTTP_PROXY", proxy.hostPort()}},
       "https://grafana.invalid/x",
       "Get \"https://admin:***@grafana.invalid/x\": Could not resolve host: grafana.invalid"},
      {"HTTPS_PROXY is not for http",
       {{"HTTPS_PROXY", proxy.hostPort()}},
       "http://grafana.invalid/x",
       "Get \"http://admin:***@grafana.invalid/x\": Could not resolve host: grafana.invalid"},
      {"no_proxy",
       {{"HTTPS_PROXY", proxy.hostPort()}, {"NO_PROXY", "grafana.invalid"}},
       "https://grafana.invalid/x",
       "Get \"https://admin:***@grafana.invalid/x\": Could not resolve host: grafana.invalid"},
  };
  std::vector<std::string> targets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    http::Client client;
    const auto result = client.send({"GET", c.url, &kAdmin, {}});
    EXPECT_EQ(result.error, c.error);
  }
  for (const RecordedRequest& seen : proxy.requests()) {
    targets.push_back(seen.method + " " + seen.target);
    EXPECT_FALSE(seen.hasHeader("Authorization"));
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"CONNECT grafana.invalid:443",
                                               "CONNECT grafana.invalid:8443"}));
}

// A write (POST, PUT, PATCH) follows only a 307 or 308 to its own origin,
// with its method and body; a DELETE any redirect to its own origin; a GET
// any redirect. Every other redirect is the request's error, and nothing is
// sent after it: not the body elsewhere, not the write turned into a GET.
TEST(HttpClient, RedirectsOfWritesStayOnTheirOriginAndKeepTheirMethod) {
  const std::string address = FreeLoopbackAddress(0);
  FakeServer elsewhere(address, 0,
                       [](const RecordedRequest&) { return Reply::Json(200, "elsewhere"); });
  FakeServer home(address, 0, nullptr);
  struct Case {
    std::string method;
    int code;
    std::string location;  // "{elsewhere}" stands for the other server's host:port
    // What the home server sees after the first request ("METHOD target
    // body"), and what the other one sees.
    std::vector<std::string> homeAfter;
    std::vector<std::string> elsewhereSaw;
    // The error; "" when the redirect is followed to "landed".
    std::string error;
  };
  const std::string why302 =
      " not followed: a POST is sent again only for a 307 or 308, never turned into a GET";
  const std::vector<Case> cases = {
      {"GET", 302, "/landing", {"GET /landing "}, {}, ""},
      {"GET", 301, "http://{elsewhere}/landing", {}, {"GET /landing "}, ""},
      {"POST", 307, "/landing", {"POST /landing {\"k\":1}"}, {}, ""},
      {"POST", 308, "/landing", {"POST /landing {\"k\":1}"}, {}, ""},
      {"PUT", 307, "/landing", {"PUT /landing "}, {}, ""},
      {"DELETE", 302, "/landing", {"DELETE /landing "}, {}, ""},
      {"DELETE", 303, "/landing", {"DELETE /landing "}, {}, ""},
      {"POST",
       301,
       "/landing",
       {},
       {},
       "Post \"http://admin:***@{home}/start\": redirect 301 Moved Permanently to \"/landing\"" +
           why302},
      {"POST",
       302,
       "/landing",
       {},
       {},
       "Post \"http://admin:***@{home}/start\": redirect 302 Found to \"/landing\"" + why302},
      {"POST",
       303,
       "/landing",
       {},
       {},
       "Post \"http://admin:***@{home}/start\": redirect 303 See Other to \"/landing\"" + why302},
      {"PATCH",
       302,
       "/landing",
       {},
       {},
       "Patch \"http://admin:***@{home}/start\": redirect 302 Found to \"/landing\" not followed: a PATCH is sent again "
       "only for a 307 or 308, never turned into a GET"},
      {"POST",
       307,
       "http://{elsewhere}/landing",
       {},
       {},
       "Post \"http://admin:***@{home}/start\": redirect 307 Temporary Redirect to \"http://{elsewhere}/landing\" not "
       "followed: a POST goes to no other scheme, host or port"},
      {"POST",
       308,
       "//localhost:{port}/landing",
       {},
       {},
       "Post \"http://admin:***@{home}/start\": redirect 308 Permanent Redirect to \"//localhost:{port}/landing\" not "
       "followed: a POST goes to no other scheme, host or port"},
      {"DELETE",
       307,
       "http://{elsewhere}/landing",
       {},
       {},
       "Delete \"http://admin:***@{home}/start\": redirect 307 Temporary Redirect to \"http://{elsewhere}/landing\" not "
       "followed: a DELETE goes to no other scheme, host or port"},
  };
  const auto fill = [&](std::string text) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{elsewhere}", elsewhere.hostPort()},
          {"{home}", home.hostPort()},
          {"{port}", std::to_string(home.port())}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), value);
    }
    return text;
  };
  const auto seen = [](const FakeServer& server, std::size_t from) {
    std::vector<std::string> all;
    const auto requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      all.push_back(requests[i].method + " " + requests[i].target + " " + requests[i].body);
    }
    return all;
  };
  http::Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.code) + " " + c.location);
    home.setHandler([&](const RecordedRequest& req) {
      if (req.target == "/start") return Reply::Redirect(c.code, fill(c.location));
      return Reply::Json(200, "landed");
    });
    const std::size_t homeBefore = home.requests().size();
    const std::size_t elsewhereBefore = elsewhere.requests().size();
    const std::string body = c.method == "POST" ? "{\"k\":1}" : "";
    const auto result =
        client.send({c.method, "http://" + home.hostPort() + "/start", &kAdmin, body});
    if (c.error.empty()) {
      ASSERT_FALSE(result.error) << *result.error;
      ASSERT_TRUE(result.answer);
      EXPECT_EQ(result.answer->body, c.homeAfter.empty() ? "elsewhere" : "landed");
    } else {
      EXPECT_EQ(result.error, fill(c.error));
      EXPECT_FALSE(result.answer);
    }
    const std::vector<std::string> homeSaw = seen(home, homeBefore);
    ASSERT_FALSE(homeSaw.empty());
    EXPECT_EQ(homeSaw.front(), c.method + " /start " + body);
    EXPECT_EQ(std::vector<std::string>(homeSaw.begin() + 1, homeSaw.end()), c.homeAfter);
    EXPECT_EQ(seen(elsewhere, elsewhereBefore), c.elsewhereSaw);
  }
}

// Nothing follows a redirect from https to plain http: not a GET, not a
// write, not to the same host.
TEST(HttpClient, NothingFollowsARedirectFromHttpsToHttp) {
  const std::string address = FreeLoopbackAddress(0);
  FakeServer plain(address, 0, [](const RecordedRequest&) { return Reply::Json(200, "plain"); });
  FakeServer backend(address, 0, nullptr);
  testing_support::TlsFront front(address, 0, backend.hostPort(),
                                  {testing_support::ServerCertificate(address).cert,
                                   testing_support::ServerCertificate(address).key});
  const std::string home = "https://" + front.hostPort();
  backend.setHandler([&](const RecordedRequest& req) {
    if (req.target == "/down")
      return Reply::Redirect(req.method == "POST" ? 307 : 302, "http://" + plain.hostPort() + "/x");
    if (req.target == "/hop") return Reply::Redirect(302, home + "/down");
    if (req.target == "/up") return Reply::Redirect(302, home + "/landing");
    return Reply::Json(200, "landed");
  });
  http::TlsOptions tls;
  tls.caFile = testing_support::PrivateCaFile();
  http::Client client(tls);
  const std::string why = " not followed: nothing is sent from https to another scheme";
  for (const std::string method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    const auto result = client.send({method, home + "/down", &kAdmin, "{}"});
    const std::string code = method == "POST" ? "307 Temporary Redirect" : "302 Found";
    EXPECT_EQ(result.error, method.substr(0, 1) + text::LowerAscii(method.substr(1)) +
                                " \"https://admin:***@" + front.hostPort() + "/down\": redirect " +
                                code + " to \"http://" + plain.hostPort() + "/x\"" + why);
  }
  // Also after a hop on https.
  const auto hopped = client.send({"GET", home + "/hop", &kAdmin, {}});
  EXPECT_EQ(hopped.error, "Get \"https://admin:***@" + front.hostPort() +
                              "/hop\": redirect 302 Found to \"http://" + plain.hostPort() +
                              "/x\"" + why);
  EXPECT_TRUE(plain.requests().empty());
  // https to https is followed as before.
  const auto up = client.send({"GET", home + "/up", &kAdmin, {}});
  ASSERT_FALSE(up.error) << *up.error;
  EXPECT_EQ(up.answer->body, "landed");
}

// An answer larger than the client's limit is abandoned as its bytes
// arrive: whether the server announces it, hides it in layers of gzip,
// sends chunks that never end, or hangs it on a redirect whose body curl
// reads and drops. An answer of exactly the limit is whole.
TEST(HttpClient, AnswersPastTheSizeLimitAreAbandoned) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  Reply exact = Reply::Json(200, std::string(kLimit, 'x'));
  Reply oneMore = Reply::Json(200, std::string(kLimit + 1, 'x'));
  Reply endless = Reply::Json(200, "[");
  endless.mode = Reply::Mode::EndlessChunks;
  endless.unit = std::string(4096, ' ');
  Reply endlessRedirect = Reply::Redirect(302, "/landing");
  endlessRedirect.mode = Reply::Mode::EndlessChunks;
  endlessRedirect.unit = std::string(4096, ' ');
  Reply bigFailure = Reply::Json(500, std::string(3 * kLimit, 'e'));
  struct Case {
    std::string name;
    Reply reply;
    bool whole;  // the answer is handed over whole
  };
  const std::vector<Case> cases = {
      {"exactly the limit", exact, true},
      {"one byte more", oneMore, false},
      {"gzip in gzip", Reply::GzipLayers(), false},
      {"chunks without end", endless, false},
      {"a redirect's body without end", endlessRedirect, false},
      {"a failure body", bigFailure, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(FreeLoopbackAddress(0), 0, [&c](const RecordedRequest& req) {
      if (req.target == "/landing") return Reply::Json(200, "landed");
      return c.reply;
    });
    http::Client client({}, {.maxAnswerBytes = kLimit});
    const std::string url = "http://" + server.hostPort() + "/big";
    const auto result = client.send({"GET", url, nullptr, {}});
    if (c.whole) {
      ASSERT_FALSE(result.error) << *result.error;
      ASSERT_TRUE(result.answer);
      EXPECT_EQ(result.answer->body, c.reply.body);
    } else {
      EXPECT_FALSE(result.answer);
      EXPECT_EQ(
          result.error,
          "Get \"" + url + "\": the answer grew past size_limit_mb (1 MiB) and was abandoned");
    }
    // The client goes on with the next request.
    server.setHandler([](const RecordedRequest&) { return Reply::Json(200, "next"); });
    const auto next = client.send({"GET", url, nullptr, {}});
    ASSERT_TRUE(next.answer);
    EXPECT_EQ(next.answer->body, "next");
  }
  // Without a limit the layers are decoded whole.
  FakeServer server(FreeLoopbackAddress(0), 0,
                    [](const RecordedRequest&) { return Reply::GzipLayers(); });
  http::Client unlimited;
  const auto all = unlimited.send({"GET", "http://" + server.hostPort() + "/big", nullptr, {}});
  ASSERT_TRUE(all.answer);
  EXPECT_EQ(all.answer->body, std::string(Reply::kGzipLayersDecoded, '\0'));
}

// With a time limit, a server that never answers, or whose body stops,
// costs that long and an error; a slower connection than the limit that
// keeps sending is waited for.
TEST(HttpClient, TheTimeLimitEndsSilentAndStalledAnswers) {
  Reply stalled = Reply::Json(200, R"({"dashboard":{"title":"Stalled"}})");
  stalled.mode = Reply::Mode::StallBody;
  stalled.breakAfter = 5;
  struct Case {
    std::string name;
    Reply reply;
    std::string cause;  // "" for an answer
  };
  const std::vector<Case> cases = {
      {"no answer",
       [] {
         Reply silent;
         silent.mode = Reply::Mode::Silent;
         return silent;
       }(),
       "no answer within request_timeout_s (1 s)"},
      {"a body that stops", stalled, "the answer stalled: no byte for request_timeout_s (1 s)"},
      {"a body that stops after the headers",
       [&] {
         Reply r = stalled;
         r.breakAfter = 0;
         return r;
       }(),
       "the answer stalled: no byte for request_timeout_s (1 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(FreeLoopbackAddress(0), 0, [&c](const RecordedRequest&) { return c.reply; });
    http::Client client({}, {.timeoutSeconds = 1});
    const std::string url = "http://" + server.hostPort() + "/d";
    const auto result = client.send({"POST", url, &kAdmin, "{}"});
    EXPECT_FALSE(result.answer);
    EXPECT_EQ(result.error, "Post \"http://admin:***@" + server.hostPort() + "/d\": " + c.cause);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// A server that resets each kept-alive connection right after its answer:
// every GET that finds its reused connection gone is sent once more on a new
// one, however long the run (curl alone gives up after five such losses in
// the life of a handle). A write is not sent again, and a request that fails
// on a new connection is not either.
TEST(HttpClient, AGetLostOnAReusedConnectionIsSentOnceMoreOnANewOne) {
  FakeServer server(FreeLoopbackAddress(0), 0, [](const RecordedRequest& req) {
    if (req.target == "/close") return Reply::Close();
    Reply reply = Reply::Json(200, req.target);
    reply.resetAfter = true;
    return reply;
  });
  const std::string base = "http://" + server.hostPort();
  http::Client client;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const auto result = client.send({"GET", base + "/d" + std::to_string(i), &kAdmin, {}});
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.answer->body, "/d" + std::to_string(i));
  }
  // A POST on the reset connection is not sent again.
  const auto post = client.send({"POST", base + "/p", &kAdmin, "{}"});
  EXPECT_EQ(post.error,
            "Post \"http://admin:***@" + server.hostPort() + "/p\": Empty reply from server");
  for (const RecordedRequest& req : server.requests()) EXPECT_NE(req.target, "/p");
  // A GET dropped on a new connection gets one try.
  http::Client fresh;
  const std::size_t beforeClose = server.requests().size();
  const auto closed = fresh.send({"GET", base + "/close", &kAdmin, {}});
  EXPECT_EQ(closed.error,
            "Get \"http://admin:***@" + server.hostPort() + "/close\": Empty reply from server");
  EXPECT_EQ(server.requests().size(), beforeClose + 1);
}

}  // namespace
