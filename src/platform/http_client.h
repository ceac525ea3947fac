// A small HTTP/1.1 client for http and https URLs, one per process.
//
// One connection handle serves every request of the run, so an idle
// connection to the same server is reused; a GET that a reused connection
// lost before any byte of answer is sent once more on a new connection.
// Opening a connection (name resolution and TLS handshake included) gives up
// after 30 seconds; once connected, a request waits for its answer and its
// body as long as the client's Limits allow (without a time limit by
// default). Redirects, to http and https only, are followed for at most ten
// requests in a row, and never from https to http. A POST, PUT or PATCH
// follows only a 307 or 308 to the origin (scheme, host and port) of its
// URL, sent again with the same method and body; a DELETE follows any
// redirect to that origin. A redirect not followed is the request's error.
// Bodies are handed over decoded, at most as many bytes as the Limits allow.
// HTTP/1.1 is spoken over TLS too: it is the only protocol offered to the
// server.
// HTTP_PROXY (else http_proxy) names a proxy for http URLs, HTTPS_PROXY (else
// https_proxy) one for https URLs, NO_PROXY (else no_proxy) the hosts reached
// directly; the loopback host is never reached through a proxy.
// With a Retry of more than one attempt, a request the server answered 429
// or 503 (any method), or a GET or DELETE answered 502 or 504 or lost to a
// transport error a second try could mend, is sent again after a wait, and
// each such send again writes one log line (see http_retry.h).
// A Window (below) sends several GETs at once, each as the client would.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// How every https request of a client checks the server and shows who it is.
// Certificate and host-name checks are on unless insecureSkipVerify is set.
struct TlsOptions {
  std::string caFile;    // PEM bundle trusted instead of the system's store; "" for the system's
  std::string certFile;  // PEM client certificate; used with keyFile, "" for none
  std::string keyFile;   // PEM key of certFile
  bool insecureSkipVerify = false;
};

// What a client allows an answer. A request that goes past a limit is
// abandoned, and its result is an error that names the limit.
struct Limits {
  // The most bytes one answer's body may hold once decoded (and the most
  // bytes of one response the server may send, also of a redirect whose
  // body is dropped), counted as they arrive; 0: no limit.
  std::size_t maxAnswerBytes = 0;
  // Seconds a request waits for its answer, and an answer for its next
  // byte; 0: as long as it takes. Opening a connection keeps its own limit.
  long timeoutSeconds = 0;
};

// How a client sends a request again when the server turned it away for
// now, or when a transport error lost it (http_retry.h says which).
struct Retry {
  // The most sends of one request; 1 sends each request once.
  int attempts = 1;
  // The longest one wait before a send again may last, in seconds.
  long maxWaitSeconds = 30;
};

struct Credentials {
  std::string user;
  std::string password;
};

struct Request {
  std::string method;  // "GET", "POST", "PUT", "PATCH" or "DELETE"
  // "http://host:port/path": no user-info; credentials travel separately.
  std::string url;
  // When set, the request carries "Authorization: Basic base64(user:password)"
  // (also when both are empty) and error texts show the URL with "user:***@".
  const Credentials* credentials = nullptr;
  // POST, PUT and PATCH only: sent with "Content-Type:
  // application/json;charset=utf-8" and its length.
  std::string_view body;
  // When not empty (and `credentials` null): "Authorization: Bearer <token>".
  std::string_view bearerToken;
  // Further header lines ("Name: value"). Like the Authorization header,
  // they go only to the scheme, host and port of `url`: a redirect elsewhere
  // leaves them out, a redirect back brings them again.
  std::vector<std::string> originHeaders;
};

struct Answer {
  int code = 0;
  // The status line after the protocol version, as the server sent it:
  // "404 Not Found".
  std::string status;
  // The body, decoded. When reading it broke off, the bytes read before,
  // and the Result holds an error too.
  std::string body;
};

struct [[nodiscard]] Result {
  // Present when the server answered; also at the redirect limit, where the
  // last redirect answer comes with an empty body together with the error,
  // and when the body broke off, with the error.
  std::optional<Answer> answer;
  // A transport failure, a redirect not followed, or a limit of the
  // client passed: `Method "URL": cause`, the password in the URL shown as
  // "***". Absent when the exchange went through.
  std::optional<std::string> error;
};

// The request's URL as error texts show it: with credentials, "user:***@"
// after the scheme (the password never shows); without, the URL as it is.
std::string DisplayUrl(const Request& request);

class Client {
 public:
  explicit Client(const TlsOptions& tls = {}, const Limits& limits = {}, const Retry& retry = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result send(const Request& request);

 private:
  friend class Window;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Several requests under way at once, for GETs whose order on the server
// does not matter. Each request is sent as Client::send sends it (the
// client's TLS options, limits and proxies, the same headers, redirects,
// retry and errors), on a connection of its own: at most `width` connections to a
// server, HTTP/1.1 on each, kept open for the next request. At most `width`
// requests are under way; those started beyond them wait, in order, for one
// to end. A request to be sent again after a wait holds up the whole window:
// nothing is sent before that wait is over, and then the requests waiting to
// be sent again go first, in the order they were started. Results are handed back in the order the
// requests were started, whatever order the answers arrive in, so the bodies held are at most those
// of the pending requests. One thread drives it, like the client.
class Window {
 public:
  // `width` is at least 1.
  Window(const Client& client, std::size_t width);
  ~Window();  // abandons the requests still under way
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::size_t width() const { return width_; }
  // Requests started whose results have not been taken.
  std::size_t pending() const { return slots_.size(); }

  // Starts `request`, or queues it while `width` requests are under way.
  // The request is copied; the credentials, body and token it points at
  // must live until its result is taken.
  void start(const Request& request);
  // The result of the oldest pending request, waiting for it as long as it
  // takes; needs pending() > 0. The others go on meanwhile. An interrupted
  // run (see interrupt.h) abandons requests as Client::send does.
  Result next();
  // Lets the requests under way go on as far as they can without waiting
  // (sent, their answers read as far as they have come), so that a caller
  // with other work between start() and next() keeps them moving.
  void advance();

 private:
  struct Slot;
  struct Multi;
  void launch();  // begins queued requests, in order, while fewer than `width` are under way
  void begin(Slot& slot, bool freshConnection);  // hands the slot's request to curl
  void drive();                                  // lets curl work until the oldest slot is done
  int perform();  // one turn of curl's work and of the ended transfers; curl's code
  // Takes the result of the slot's ended transfer, or sets the slot to be
  // sent again after a pause of the whole window.
  void finish(Slot& slot);
  int pollMs() const;  // how long one wait for the sockets may last now

  const Client& client_;
  std::size_t width_;
  std::size_t running_ = 0;  // requests in the multi handle
  // Nothing is sent before this time: a request is waiting to be sent again.
  std::chrono::steady_clock::time_point pausedUntil_;
  std::unique_ptr<Multi> multi_;
  std::deque<std::unique_ptr<Slot>> slots_;  // pending, oldest first
  std::vector<std::unique_ptr<Slot>> idle_;  // handles set up, kept for reuse
};

}  // namespace http
