// A small HTTP/1.1 client for plain http URLs, one per process.
//
// One connection handle serves every request of the run, so an idle
// connection to the same server is reused. Opening a connection (name
// resolution included) gives up after 30 seconds; once connected, a request
// waits for its answer and its body without a time limit. Redirects are
// followed for at most ten requests in a row. Bodies are handed over decoded.
// HTTP_PROXY (else http_proxy) names a proxy, NO_PROXY (else no_proxy) the
// hosts reached directly; the loopback host is never reached through a proxy.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Credentials {
  std::string user;
  std::string password;
};

struct Request {
  std::string method;  // "GET", "POST" or "DELETE"
  // "http://host:port/path": no user-info; credentials travel separately.
  std::string url;
  // When set, the request carries "Authorization: Basic base64(user:password)"
  // (also when both are empty) and error texts show the URL with "user:***@".
  const Credentials* credentials = nullptr;
  // POST only: sent with "Content-Type: application/json;charset=utf-8" and
  // its length.
  std::string_view body;
};

struct Answer {
  int code = 0;
  // The status line after the protocol version, as the server sent it:
  // "404 Not Found".
  std::string status;
  // The body, decoded. When reading it broke off, the bytes read before.
  std::string body;
};

struct [[nodiscard]] Result {
  // Present when the server answered; also at the redirect limit, where the
  // last redirect answer comes with an empty body together with the error.
  std::optional<Answer> answer;
  // A transport failure: `Method "URL": cause`, the password in the URL
  // shown as "***". Absent when the exchange went through.
  std::optional<std::string> error;
};

// The request's URL as error texts show it: with credentials, "user:***@"
// after the scheme (the password never shows); without, the URL as it is.
std::string DisplayUrl(const Request& request);

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
