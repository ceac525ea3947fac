// One accepting thread, and one thread per connection that does the
// handshake and then relays with poll() until either side closes or the
// front stops.
#include "support/tls_front.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

// These deleters let unique_ptr free the OpenSSL objects on early returns and exceptions too.
struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Owns one descriptor and closes it at the end of its life; -1 means none. It cannot be copied, as
// two owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// `host` must be a numeric IPv4 address, since no name is looked up.
sockaddr_in AddressOf(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  return addr;
}

// ALPN wire lists: each name preceded by its length.
const unsigned char kH2First[] = "\x02h2\x08http/1.1";
const unsigned char kHttp11[] = "\x08http/1.1";

// OpenSSL calls this during the handshake. `arg` serves only as a flag: non-null means h2 is
// offered. The order of our list decides, so a client that offers http/1.1 before h2 still gets h2
// when the front offers it.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* offered, unsigned int offeredLength, void* arg) {
  const bool h2 = arg != nullptr;
  const unsigned char* ours = h2 ? kH2First : kHttp11;
  // The terminating zero of the literal is not part of the wire list, which leaves 12 bytes for
  // the first list and 9 for the second.
  const unsigned int oursLength = h2 ? sizeof kH2First - 1 : sizeof kHttp11 - 1;
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLength, ours, oursLength, offered, offeredLength) !=
      OPENSSL_NPN_NEGOTIATED) {
    // Without a common protocol the handshake goes on and no protocol is selected.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool WriteAllPlain(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Shared by the accepting thread, the connection threads and the test. `mutex` guards `protocols`
// and `failed`, which change while connections run. The context, addresses and port are set before
// the first thread starts and only read afterwards.
struct TlsFront::Impl {
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
  Socket listener;
  std::string address;
  int port = 0;
  sockaddr_in backend{};
  std::atomic<bool> stop{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> workers;
  std::vector<std::string> protocols;
  int failed = 0;

  void acceptLoop();
  void serve(int fd);
  void relay(SSL* ssl, int clientFd, int backendFd);
};

// A failure throws before the accepting thread exists, so there is no thread to join when Impl is
// destroyed.
TlsFront::TlsFront(const std::string& address, int port, const std::string& backendHostPort,
                   const TlsFrontOptions& options)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.address = address;
  const auto colon = backendHostPort.rfind(':');
  d.backend =
      AddressOf(backendHostPort.substr(0, colon), std::stoi(backendHostPort.substr(colon + 1)));

  d.ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!d.ctx || SSL_CTX_use_certificate_chain_file(d.ctx.get(), options.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(d.ctx.get(), options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    ADD_FAILURE() << "TLS front: cannot load " << options.certFile;
    throw std::runtime_error("TLS front certificate");
  }
  if (!options.clientCaFile.empty()) {
    SSL_CTX_load_verify_locations(d.ctx.get(), options.clientCaFile.c_str(), nullptr);
    // Both flags are needed: the first asks for a certificate, the second makes the handshake fail
    // when the client sends none.
    SSL_CTX_set_verify(d.ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // The pointer to `d` is passed just for being non-null; SelectProtocol does not read through it.
  SSL_CTX_set_alpn_select_cb(d.ctx.get(), &SelectProtocol, options.offerH2 ? &d : nullptr);

  d.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(d.listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = AddressOf(address, port);
  socklen_t length = sizeof addr;
  if (::bind(d.listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(d.listener.get(), 16) != 0 ||
      ::getsockname(d.listener.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ADD_FAILURE() << "TLS front: cannot listen on " << address << ":" << port;
    throw std::runtime_error("TLS front listen");
  }
  // With port 0 the system picks a free one, so the real number comes from getsockname.
  d.port = ntohs(addr.sin_port);
  // Started last, because the thread uses the context, listener and backend set above.
  d.acceptor = std::thread([&d] { d.acceptLoop(); });
}

// Idle loops notice `stop` within about 50 ms. A thread in the middle of a handshake can take
// longer, as its reads wait up to 5 seconds.
TlsFront::~TlsFront() {
  impl_->stop = true;
  impl_->acceptor.join();
  // The acceptor has stopped, so the list of workers no longer grows.
  for (std::thread& worker : impl_->workers) worker.join();
}

void TlsFront::Impl::acceptLoop() {
  while (!stop) {
    pollfd p{listener.get(), POLLIN, 0};
    // The short timeout is what lets the loop see `stop`; a blocking accept would keep the
    // destructor waiting for another client.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex);
    // Finished threads stay in the list until the destructor joins them.
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsFront::Impl::serve(int fd) {
  // OpenSSL writes with write(): a client that went away must give EPIPE
  // here, not a SIGPIPE that ends the test process. A signal the write
  // raises goes to this thread, which has it blocked; the programs under
  // test are started from other threads and keep their own masks.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Declared before `ssl`, so the descriptor is closed after the SSL object that uses it is freed.
  Socket client(fd);
  timeval wait{5, 0};  // a client that stalls the handshake does not hang the test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    std::lock_guard<std::mutex> lock(mutex);
    ++failed;
    return;
  }
  const unsigned char* chosen = nullptr;
  unsigned int chosenLength = 0;
  SSL_get0_alpn_selected(ssl.get(), &chosen, &chosenLength);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Without an agreed protocol the length is 0 and an empty string is added, so the list has one
    // entry for each completed handshake, even if the backend then refuses the connection.
    protocols.emplace_back(reinterpret_cast<const char*>(chosen), chosenLength);
  }
  // The backend is contacted only now, so a failed handshake never reaches it.
  Socket upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&backend), sizeof backend) != 0)
    return;
  relay(ssl.get(), fd, upstream.get());
  SSL_shutdown(ssl.get());
  ERR_clear_error();
}

void TlsFront::Impl::relay(SSL* ssl, int clientFd, int backendFd) {
  char buffer[16384];
  while (!stop) {
    pollfd p[2] = {{clientFd, POLLIN, 0}, {backendFd, POLLIN, 0}};
    // Bytes that OpenSSL has already decrypted are invisible to poll, so without this check they
    // would wait for new traffic. In such a round poll is skipped and `revents` stays 0, which
    // leaves the backend for the next one.
    const bool pending = SSL_pending(ssl) > 0;
    if (!pending && ::poll(p, 2, 50) <= 0) continue;
    if (pending || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) {
        const int error = SSL_get_error(ssl, n);
        // The receive timeout from serve can end a read before a whole record has arrived; this
        // shows up here and is no reason to close.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
        return;  // the client closed, or TLS broke
      }
      if (!WriteAllPlain(backendFd, buffer, static_cast<std::size_t>(n))) return;
    }
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(backendFd, buffer, sizeof buffer, 0);
      if (n <= 0) return;  // the backend closed: so does the front
      // In OpenSSL's default mode a successful write has taken all `n` bytes, so no loop is
      // needed.
      if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) return;
    }
  }
}

// Needs no lock, since the port does not change after construction.
int TlsFront::port() const { return impl_->port; }

std::string TlsFront::hostPort() const {
  return impl_->address + ":" + std::to_string(impl_->port);
}

std::vector<std::string> TlsFront::protocols() const {
  // Returns a copy made under the lock, as connection threads may still be adding entries.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->protocols;
}

int TlsFront::failedHandshakes() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->failed;
}

}  // namespace testing_support
