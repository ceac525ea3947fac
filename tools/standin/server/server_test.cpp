// The served side of the stand-ins: status lines, keep-alive, the library's
// own refusals, https and client certificates, against a live Service on a
// loopback address, with cpp-httplib's client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/http_status.h"
#include "server.h"

namespace standin {
namespace {

// Answers the status named by the path ("/404"), or 200 with the body "ok".
Answer ByPath(const Request& req) {
  Answer a;
  a.status = req.path.size() > 1 ? std::atoi(req.path.c_str() + 1) : 200;
  a.contentType = "text/plain";
  a.body = "ok";
  return a;
}

std::unique_ptr<Service> StartOrFail(const ServeOptions& options, std::string host = "127.0.0.71") {
  std::string error;
  auto service = Service::Start("test", Endpoint{std::move(host), 0}, options, ByPath, error);
  EXPECT_NE(service, nullptr) << error;
  return service;
}

TEST(Served, StatusLinesCarryGoReasonPhrases) {
  auto service = StartOrFail({});
  ASSERT_NE(service, nullptr);
  httplib::Client client("127.0.0.71", service->port());
  // Every status the stand-ins answer from a handler.
  for (int code : {200, 201, 204, 400, 401, 403, 404, 405, 406, 409, 410, 412, 422, 500}) {
    const auto res = client.Get("/" + std::to_string(code));
    ASSERT_TRUE(res) << code;
    EXPECT_EQ(res->status, code);
    EXPECT_EQ(res->reason, http::ReasonPhrase(code)) << code;
  }
}

// --rate-limit 2: requests 3, 6, 9 ... are turned away with Retry-After.
TEST(Served, RateLimitTurnsAwayTheRequestAfterEveryN) {
  ServeOptions options;
  options.rateLimit = 2;
  auto service = StartOrFail(options);
  ASSERT_NE(service, nullptr);
  httplib::Client client("127.0.0.71", service->port());
  std::string statuses;
  for (int i = 1; i <= 7; ++i) {
    const auto res = client.Get("/");
    ASSERT_TRUE(res) << i;
    statuses += std::to_string(res->status) + " ";
    if (res->status == 429) {
      EXPECT_EQ(res->get_header_value("Retry-After"), "1");
      EXPECT_EQ(res->body, R"({"message":"Too many requests"})");
      EXPECT_EQ(res->reason, "Too Many Requests");
    }
  }
  EXPECT_EQ(statuses, "200 200 429 200 200 429 200 ");
}

// --unavailable-percent: about that share answered 503, the same ones for
// the same seed, others for another.
TEST(Served, UnavailablePercentIsDrawnFromTheSeed) {
  const auto statuses = [](int percent, std::uint64_t seed) {
    ServeOptions options;
    options.unavailablePercent = percent;
    options.unavailableSeed = seed;
    auto service = StartOrFail(options);
    std::string seen;
    if (service == nullptr) return seen;
    httplib::Client client("127.0.0.71", service->port());
    for (int i = 0; i < 200; ++i) {
      const auto res = client.Get("/");
      seen += !res ? '?' : res->status == 503 ? 'U' : res->status == 200 ? '.' : '!';
    }
    return seen;
  };
  const std::string first = statuses(30, 7);
  const auto unavailable = std::count(first.begin(), first.end(), 'U');
  EXPECT_EQ(std::count(first.begin(), first.end(), '.'), 200 - unavailable) << first;
  EXPECT_GT(unavailable, 30) << first;
  EXPECT_LT(unavailable, 90) << first;
  EXPECT_EQ(statuses(30, 7), first);
  EXPECT_NE(statuses(30, 8), first);
  EXPECT_EQ(statuses(0, 7), std::string(200, '.'));
  EXPECT_EQ(statuses(100, 7), std::string(200, 'U'));
}

TEST(Served, LibraryRefusalsCarryGoBodies) {
  ServeOptions options;
  options.maxBody = 16;
  auto service = StartOrFail(options);
  ASSERT_NE(service, nullptr);
  httplib::Client client("127.0.0.71", service->port());
  const auto res = client.Post("/", std::string(17, 'x'), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "413 Request Entity Too Large");
  const auto small = client.Post("/", std::string(16, 'x'), "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "ok");
}

// Grafana compresses only when enable_gzip is set; so does the stand-in,
// with --gzip. A client that accepts gzip gets plain answers otherwise.
TEST(Served, CompressesOnlyWhenAsked) {
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    ServeOptions options;
    options.gzip = gzip;
    auto service = StartOrFail(options);
    ASSERT_NE(service, nullptr);
    httplib::Client client("127.0.0.71", service->port());
    client.set_decompress(false);
    const auto res = client.Get("/", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), gzip ? "gzip" : "");
    if (!gzip) {
      EXPECT_EQ(res->body, "ok");
    }
  }
}

// Sends `count` requests one after another on one connection and counts the
// answers that came back on it.
int AnswersOnOneConnection(std::uint16_t port, int count) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.71", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request = "GET /api/x HTTP/1.1\r\nHost: h\r\n\r\n";
  int answers = 0;
  std::string in;
  for (int i = 0; i < count; ++i) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      break;
    // Each answer ends with its two-byte body "ok".
    while (in.find("\r\n\r\nok") == std::string::npos) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t end = in.find("\r\n\r\nok");
    if (end == std::string::npos) break;
    ++answers;
    in.erase(0, end + 6);
  }
  ::close(fd);
  return answers;
}

TEST(Served, OneConnectionServesALongRun) {
  auto service = StartOrFail({});
  ASSERT_NE(service, nullptr);
  // The library's own default closes after 5 requests.
  EXPECT_EQ(AnswersOnOneConnection(service->port(), 200), 200);
}

// A private CA, a server certificate for 127.0.0.72 and a client
// certificate, made with the openssl command-line tool.
class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dirTemplate[] = "/tmp/standin-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
    const std::string script =
        "cd " + dir_ +
        " && exec >log 2>&1 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=standin-test-ca && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.72 && "
        "printf 'subjectAltName=IP:127.0.0.72\\n' >server.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile server.ext && "
        "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj /CN=client && "
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2";
    ASSERT_EQ(std::system(script.c_str()), 0) << "see " << dir_ << "/log";
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static ServeOptions TlsOptions(bool clientCa) {
    ServeOptions options;
    options.tlsCert = dir_ + "/server.pem";
    options.tlsKey = dir_ + "/server.key";
    if (clientCa) options.tlsClientCa = dir_ + "/ca.pem";
    return options;
  }

  // Trusts the private CA only; `cert` names the client certificate's files, if any.
  static std::unique_ptr<httplib::SSLClient> Client(std::uint16_t port,
                                                    const std::string& cert = "") {
    auto client = cert.empty() ? std::make_unique<httplib::SSLClient>("127.0.0.72", port)
                               : std::make_unique<httplib::SSLClient>("127.0.0.72", port,
                                                                      dir_ + "/" + cert + ".pem",
                                                                      dir_ + "/" + cert + ".key");
    client->set_ca_cert_path((dir_ + "/ca.pem").c_str());
    client->enable_server_certificate_verification(true);
    return client;
  }

  static std::string dir_;
};

std::string Tls::dir_;

TEST_F(Tls, ServesHttpsWithTheGivenCertificate) {
  auto service = StartOrFail(TlsOptions(false), "127.0.0.72");
  ASSERT_NE(service, nullptr);
  const auto res = Client(service->port())->Get("/201");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "ok");
  // Plain http to the https port gets no answer of ours.
  httplib::Client plain("127.0.0.72", service->port());
  const auto refused = plain.Get("/201");
  EXPECT_TRUE(!refused || refused->status != 201);
}

TEST_F(Tls, ClientCertificateRequiredWhenAsked) {
  auto service = StartOrFail(TlsOptions(true), "127.0.0.72");
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(Client(service->port())->Get("/"));
  const auto res = Client(service->port(), "client")->Get("/");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "ok");
}

TEST_F(Tls, UnusableFilesAreRefusedAtStart) {
  ServeOptions options = TlsOptions(false);
  options.tlsKey = dir_ + "/client.key";  // not the certificate's key
  std::string error;
  EXPECT_EQ(Service::Start("test", Endpoint{"127.0.0.72", 0}, options, ByPath, error), nullptr);
  EXPECT_NE(error.find("cannot use the TLS files"), std::string::npos) << error;
  options.tlsKey = dir_ + "/missing.key";
  EXPECT_EQ(Service::Start("test", Endpoint{"127.0.0.72", 0}, options, ByPath, error), nullptr);
}

}  // namespace
}  // namespace standin
