// A scriptable HTTP/1.1 server on a loopback address, for tests.
//
// It serves its connections at the same time, each on a thread of its own,
// so a delayed answer holds up only its own connection; the handler may
// then be called from several threads at once.
// It records every request (method, raw target, headers, body, when it
// was received and answered) and answers as
// the test scripts it: a handler picks the reply for each request. Replies
// give the status line byte for byte; they can also redirect forever, close
// without answering, break the body off after some bytes, answer with raw
// bytes that are not HTTP at all, stream a body too big to hold or one that
// never ends, stall, or reset the connection right after an answer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/http_request.h"

namespace testing_support {

struct Reply {
  // The whole status line without CRLF, e.g. "HTTP/1.1 404 Not Found".
  std::string statusLine = "HTTP/1.1 200 OK";
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
  std::string body;

  enum class Mode {
    Normal,       // status line, headers, Content-Length, body
    CloseAtOnce,  // close the connection without answering
    ResetAtOnce,  // reset the connection (RST) without answering
    BreakBody,    // announce the whole body but send only breakAfter bytes, then close
    Raw,          // send `body` as the whole answer (no status line or headers), then close
    // Status line and headers with "Transfer-Encoding: chunked", `body` as
    // the first chunk, then `unit` as a chunk again and again until the
    // client goes away: a body that never ends.
    EndlessChunks,
    // Announce the whole body, send breakAfter bytes of it, then send
    // nothing more and keep the connection open until the client closes it.
    StallBody,
    // Read the request and never answer; the connection stays open until
    // the client closes it.
    Silent,
  };
  Mode mode = Mode::Normal;
  std::size_t breakAfter = 0;
  bool closeAfter = false;  // close the connection after this answer
  // Reset the connection (RST, not FIN) right after this answer, which
  // announced nothing of the kind: a server that drops a kept-alive
  // connection while the client is about to reuse it.
  bool resetAfter = false;
  int delayMs = 0;  // wait before answering
  // A long body made while it is sent: `body`, then `repeat` copies of
  // `unit`, then `tail`, all announced in Content-Length. The fake never
  // holds it whole.
  std::string unit;
  std::size_t repeat = 0;
  std::string tail;

  static Reply Json(int code, std::string body);  // Go-style status text for code
  static Reply Redirect(int code, std::string location);
  static Reply Close();
  static Reply Reset();
  // 200 with "Content-Encoding: gzip, gzip" and a body of 110 bytes that
  // two rounds of gunzip turn into 8 MiB of zero bytes: a small bomb.
  static Reply GzipLayers();
  static constexpr std::size_t kGzipLayersDecoded = std::size_t{8} << 20;
};

class FakeServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on `address` (e.g. "127.0.0.7") and `port` (0: any free port).
  // Fails the test (and throws) when it cannot listen.
  FakeServer(const std::string& address, int port, Handler handler);
  ~FakeServer();  // stops and joins the serving thread
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  const std::string& address() const;
  int port() const;
  std::string hostPort() const;  // "127.0.0.7:41234"

  // Snapshot of the requests received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Number of TCP connections accepted so far.
  int connections() const;
  void setHandler(Handler handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Routes by "METHOD target" (exact), falling back to `fallback` (404 JSON
// {"message":"Not found"} by default).
class Router {
 public:
  Router& on(const std::string& method, const std::string& target, Reply reply);
  Router& on(const std::string& method, const std::string& target,
             std::function<Reply(const RecordedRequest&)> handler);
  FakeServer::Handler handler() const;

 private:
  std::shared_ptr<std::map<std::string, std::function<Reply(const RecordedRequest&)>>> routes_ =
      std::make_shared<std::map<std::string, std::function<Reply(const RecordedRequest&)>>>();
};

// A loopback address of its own for each test, on which `port` (0 or fixed,
// e.g. 8888 for Chronograf) can be bound: "127.0.0.N", N chosen from the
// test's name and moved on while the port is taken.
std::string FreeLoopbackAddress(int port);

}  // namespace testing_support
