// How every operation talks to Grafana: one request object made by the
// dispatcher for the run and passed down, the endpoints it is sent to, and
// what each answer means. Nothing here writes a line: the operations word
// their own lines from the outcomes. Defined in grafana.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "conf/config.h"
#include "platform/http_client.h"

namespace service {
namespace api {

// One request to Grafana: its method, its path below the server's base and
// the status codes that mean success (0 for an unused place). The
// endpoints themselves are made by the functions of endpoints.h.
struct Endpoint {
  const char* method = "GET";
  std::string path;  // "/api/search?page=2"
  std::array<int, 2> success = {200, 0};
  // One more header line for this request alone ("X-Disable-Provenance:
  // true"), or empty.
  std::string header;
};

// The statuses of a creation: Grafana's service accounts and Chronograf's
// entries are answered 201, by some versions 200.
inline constexpr std::array<int, 2> kCreated = {200, 201};

// An exchange and what it means for its endpoint.
struct Outcome {
  http::Result result;
  bool ok = false;  // no transport error and one of the endpoint's success codes
};

// The exchange succeeded for `endpoint`: no transport error and one of its
// success codes.
bool meansSuccess(const Endpoint& endpoint, const http::Result& result);

}  // namespace api

// The Grafana server of the configuration, reached through the run's client.
// Every request carries Basic credentials, or the Bearer token when
// grafana_token is set, and the organisation header when grafana_org_id is
// not 0; the client keeps both headers to the Grafana origin.
class Grafana {
 public:
  Grafana(const conf::Config& config, http::Client& client);

  // The same server with the organisation header naming `orgId`: the
  // request object of that organisation, made once for it.
  Grafana inOrganisation(std::int64_t orgId) const;

  // "http://" + GrafanaAddr + path; for a base-URL address, its scheme, host,
  // port and prefix + path. The credentials travel in the Authorization
  // header, never in the URL.
  std::string url(std::string_view path) const;
  // url(path) as lines show it: with "user:***@" when Basic is used.
  std::string shownUrl(std::string_view path) const;

  // Sends `body` (POST, PUT and PATCH) to the endpoint.
  api::Outcome send(const api::Endpoint& endpoint, std::string_view body = {}) const;

  // The outcome of a request to `endpoint` that was sent another way
  // (through an http::Window): what it means, and a 401 noted as send()
  // notes it, so that nothing more is sent.
  api::Outcome received(const api::Endpoint& endpoint, http::Result result) const;

  // The client itself, for a caller that sends through an http::Window;
  // such requests bypass the refusal rule below.
  http::Client& client() const { return client_; }

  // The request that send() sends, for a caller that sends it another way
  // (several at once through an http::Window). It points into this object
  // and into `body`, which must outlive its sending.
  http::Request request(const api::Endpoint& endpoint, std::string_view body = {}) const;

 private:
  http::Client& client_;
  http::Credentials credentials_;
  std::string token_;
  std::string orgHeader_;  // "X-Grafana-Org-Id: n", or empty
  std::string base_;       // what stands before the path
};

// Grafana answered 401 to a request of this run (one run per process): the
// credentials were refused. From then on send() sends nothing and fails at
// once, since every further request would be refused too and a real
// Grafana locks a user out after a few failed logins.
bool grafanaRefusedCredentials();
// The error of a request that was not sent for that reason.
inline constexpr char kNotSentAfterRefusal[] =
    "not sent: Grafana refused the credentials earlier in this run";

// The exchange succeeded: no transport error and exactly this status code.
bool succeeded(const http::Result& result, int code = 200);

// `uid` as one path segment: letters, digits and - _ . ~ pass unchanged;
// every other byte is percent-escaped, and so is a whole "." or ".." segment.
std::string escapeSegment(std::string_view uid);

}  // namespace service
