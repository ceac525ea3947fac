// A TLS front for tests: it listens on a loopback address, terminates TLS
// and relays each connection's bytes, both ways and unchanged, to a plain
// backend (a FakeServer), so every scripted reply works over https too. It
// can require a client certificate and can offer HTTP/2 in ALPN (as nginx
// does); it never speaks HTTP/2 itself, so a client that chose it would fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct TlsFrontOptions {
  std::string certFile;      // PEM server certificate
  std::string keyFile;       // PEM key of certFile
  std::string clientCaFile;  // when set, a client certificate signed by it is required
  bool offerH2 = false;      // ALPN: "h2" before "http/1.1"
};

class TlsFront {
 public:
  // Listens on `address` (port 0: any free one) and relays to
  // `backendHostPort` ("127.0.0.7:41234"). Fails the test (and throws) when
  // it cannot listen or load the certificate.
  TlsFront(const std::string& address, int port, const std::string& backendHostPort,
           const TlsFrontOptions& options);
  ~TlsFront();  // stops and joins every thread
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int port() const;
  std::string hostPort() const;  // "127.0.0.7:41235"

  // The ALPN protocol chosen on each connection whose handshake went
  // through, in order ("" when the client offered none we have).
  std::vector<std::string> protocols() const;
  // Connections whose handshake failed.
  int failedHandshakes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
