// One stand-in service (Grafana or Chronograf) served over HTTP/1.1, or
// https, by cpp-httplib on threads of its own.
//
// Requests are answered one at a time per service (the handler and the state
// behind it need no locking of their own); the --delay-ms wait happens after
// the answer is made and outside that turn, so held answers overlap as a
// remote server's round trips would. Idle keep-alive connections stay open
// for a minute and serve any number of requests, so that a long export runs
// on one connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "endpoint.h"
#include "http.h"

namespace standin {

using Handler = std::function<Answer(const Request&)>;

struct ServeOptions {
  int delayMs = 0;  // before every answer
  // Request number k (from 1) of the service is answered 429 "Too many
  // requests" with "Retry-After: 1" when k is a multiple of rateLimit + 1,
  // before it reaches the handler; 0 answers none so.
  std::int64_t rateLimit = 0;
  // The share of the other requests answered 503 before they reach the
  // handler, in percent, drawn by a generator seeded with unavailableSeed:
  // the same seed turns away the same requests of a run.
  int unavailablePercent = 0;
  std::uint64_t unavailableSeed = 0;
  std::size_t maxBody = 512u << 20;  // larger request bodies get 413
  bool logRequests = false;          // one line per request on stderr
  // Compress answers for clients that accept it. Grafana leaves this off
  // unless enable_gzip is set.
  bool gzip = false;
  // PEM files; https when cert and key are set, and with clientCa a client
  // certificate signed by that CA is required.
  std::string tlsCert;
  std::string tlsKey;
  std::string tlsClientCa;
};

class Service {
 public:
  // Binds `endpoint` (port 0: any free port) and starts serving. nullptr on
  // failure, with the reason in `error`.
  [[nodiscard]] static std::unique_ptr<Service> Start(std::string name, const Endpoint& endpoint,
                                                      const ServeOptions& options, Handler handle,
                                                      std::string& error);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::uint16_t port() const;

  struct Impl;

 private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The status line cpp-httplib writes carries its own reason phrase; for the
// codes the stand-ins answer it is Go's, which standin_test checks.
// Answers that the library makes itself (a body too large, a request it
// cannot read) get Go's plain-text body "413 Request Entity Too Large".
[[nodiscard]] std::string GoPlainErrorBody(int status);

}  // namespace standin
