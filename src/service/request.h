// How every operation talks to a server: the Grafana URL forms, sending
// through the one client of the run, and turning an answer into the status
// text and body text that outcome lines show. Defined in request.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "conf/config.h"
#include "platform/http_client.h"

namespace service {

// The Grafana server of the configuration, reached through the run's client.
// Every request carries Basic credentials, or the Bearer token when
// grafana_token is set, and the organisation header when grafana_org_id is
// not 0; the client keeps both headers to the Grafana origin.
class Grafana {
 public:
  Grafana(const conf::Config& config, http::Client& client);

  // "http://" + GrafanaAddr + path; for a base-URL address, its scheme, host,
  // port and prefix + path. The credentials travel in the Authorization
  // header, never in the URL.
  std::string url(std::string_view path) const;
  // url(path) as lines show it: with "user:***@" when Basic is used.
  std::string shownUrl(std::string_view path) const;

  http::Result get(const std::string& url) const;
  http::Result post(const std::string& url, std::string_view body) const;
  http::Result del(const std::string& url) const;

  // The client itself, for a caller that sends through an http::Window;
  // such requests bypass the refusal rule below.
  http::Client& client() const { return client_; }

  // The request that get, post and del send, for a caller that sends it
  // another way (several at once through an http::Window). It points into
  // this object, which must outlive its sending.
  http::Request request(const char* method, const std::string& url, std::string_view body) const;

 private:
  http::Client& client_;
  http::Credentials credentials_;
  std::string token_;
  std::string orgHeader_;  // "X-Grafana-Org-Id: n", or empty
  std::string base_;       // what stands before the path

  http::Result send(const http::Request& request) const;
};

// Grafana answered 401 to a request of this run (one run per process): the
// credentials were refused. From then on get, post and del send nothing and
// fail at once, since every further request would be refused too and a
// real Grafana locks a user out after a few failed logins.
bool grafanaRefusedCredentials();
// The error of a request that was not sent for that reason.
inline constexpr char kNotSentAfterRefusal[] =
    "not sent: Grafana refused the credentials earlier in this run";

// The Chronograf sources URL ".../chronograf/v1/sources": chronograf_addr
// when set, else port 8888 of the Grafana host. `splitError` receives the
// host split's error when grafana_addr is "host:port" and cannot be split;
// the host is then 127.0.0.1.
std::string chronografSourcesUrl(const conf::Config& config, std::string& splitError);

// An answer as lines show it. Both come from the server, so neither may
// forge a line or talk to the terminal: control characters are escaped
// (text::EscapeControls), in the body all but line feeds, carriage returns
// and tabs. Read the answer itself, not these, for its content.
struct RespInfo {
  std::string status;   // "404 Not Found"; empty when no answer came
  std::string message;  // the body text; empty when no answer came
};
RespInfo getRespInfo(const http::Result& result);

// The exchange succeeded: no transport error and exactly this status code.
bool succeeded(const http::Result& result, int code = 200);

// `uid` as one path segment: letters, digits and - _ . ~ pass unchanged;
// every other byte is percent-escaped, and so is a whole "." or ".." segment.
std::string escapeSegment(std::string_view uid);

// Hides every secret of the configuration in every line written from now on
// (logging::HideInLines), in each form an answer could show it in: the
// Grafana password and token, the Basic credentials as they travel, and the
// data sources' password, basicAuthPassword and every text within
// secureJsonData. The client key never leaves the process, so no answer can
// hold it.
void hideSecretsInLines(const conf::Config& config);

}  // namespace service
