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
class Grafana {
 public:
  Grafana(const conf::Config& config, http::Client& client);

  // "http://" + GrafanaAddr + path; the credentials travel in the
  // Authorization header, never in the URL.
  std::string url(std::string_view path) const;

  http::Result get(const std::string& url) const;
  http::Result post(const std::string& url, std::string_view body) const;
  http::Result del(const std::string& url) const;

  // `url` as error texts show it: "user:***@" after the scheme.
  std::string displayUrl(const std::string& url) const;

  http::Client& client() const { return client_; }

 private:
  http::Client& client_;
  http::Credentials credentials_;
  std::string addr_;
};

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

// True when `text` holds a control character (below U+0020 or DEL), which
// no request URL may carry.
bool hasControlCharacter(std::string_view text);

}  // namespace service
