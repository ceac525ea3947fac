// One background thread accepts the connections of a FakeServer and gives
// each a thread of its own: clients that keep an idle connection open never
// block others, a delayed answer holds up only its own connection, and the
// destructor wakes every thread through a pipe so they stop at once.
#include "support/fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/http_status.h"
#include "support/fd.h"

namespace testing_support {
namespace {

// The code in "HTTP/1.1 204 No Content", or 0.
int CodeOfStatusLine(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const auto code = ParseSize(line.substr(space + 1, 3), 10);
  return code ? static_cast<int>(*code) : 0;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string StatusLineFor(int code) {
  std::string reason(http::ReasonPhrase(code));
  if (reason.empty()) reason = "status code " + std::to_string(code);
  return "HTTP/1.1 " + std::to_string(code) + " " + reason;
}

// "size in hex" CRLF data CRLF.
std::string Chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// The serving thread gives up on its own after this long, so a test that
// forgets to stop it (or hangs) cannot keep the process alive forever.
constexpr auto kLifetime = std::chrono::minutes(10);
constexpr int kPollMs = 200;

}  // namespace

Reply Reply::Json(int code, std::string body) {
  Reply reply;
  reply.statusLine = StatusLineFor(code);
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::Redirect(int code, std::string location) {
  Reply reply;
  reply.statusLine = StatusLineFor(code);
  // A short HTML body like the usual servers send: lets tests see that a
  // redirect's body is not handed to the caller.
  reply.body = "<a href=\"" + HtmlEscape(location) + "\">" + std::string(http::ReasonPhrase(code)) +
               "</a>.\n\n";
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Location", std::move(location)}};
  return reply;
}

Reply Reply::Close() {
  Reply reply;
  reply.mode = Mode::CloseAtOnce;
  return reply;
}

Reply Reply::Reset() {
  Reply reply;
  reply.mode = Mode::ResetAtOnce;
  return reply;
}

Reply Reply::GzipLayers() {
  // gzip(gzip(8 MiB of zero bytes)), both rounds at level 9 with no time.
  static const std::string kBody(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xd7\xb1\x0d\x82\x40\x00\x85\xe1\x3b"
      "\x2e\x26\x17\x46\xb0\x21\x26\xee\xc0\x04\xce\xc1\x2a\x24\x94\x36\x0e\xe0\x0e\x2c"
      "\x60\xc3\x0a\xb4\xac\x40\x18\x41\x3c\xc6\xc0\x7c\x5f\xf5\xd7\xaf\x7b\xcd\x33\x87"
      "\x43\x95\xd6\x29\xc6\x12\xfd\xeb\x3b\x6e\xb9\x0e\x00\x00\x00\xc0\x9f\xeb\x97\x21"
      "\x55\x47\xdc\xf6\xae\xbd\xdb\x03\x00\x00\x00\x4e\xe0\x7d\x79\x7c\xe6\x6b\xb9\xf5"
      "\xe1\x07\xdb\x19\xd4\xa7\xef\x1f\x00\x00",
      110);
  Reply reply = Json(200, kBody);
  reply.headers.emplace_back("Content-Encoding", "gzip, gzip");
  return reply;
}

struct FakeServer::Impl {
  std::string address;
  int port = 0;
  Fd listener;
  Fd wakeRead;
  Fd wakeWrite;

  mutable std::mutex mutex;
  Handler handler;
  std::vector<RecordedRequest> requests;
  int connections = 0;

  std::thread thread;  // accepts
  std::chrono::steady_clock::time_point deadline;

  struct Connection {
    Fd fd;
    std::string in;
  };
  // A connection's thread; `done` once it has closed the connection.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Worker> workers;  // the accepting thread's alone

  void serve();
  void serveConnection(Connection connection, std::atomic<bool>& done);
  // False when the connection is to be closed.
  bool onReadable(Connection& connection);
  bool answer(Connection& connection, const RecordedRequest& request, bool keepAlive,
              std::size_t index);
  // Notes when the request at `index` was answered: just before its answer
  // goes out, since the client may send its next request as soon as it has
  // the answer, before this thread would get to note the time afterwards.
  void markAnswered(std::size_t index);
  bool waitMs(int ms) const;  // false when woken to stop
  // Reads and drops what the client sends until it closes the connection,
  // or the server stops.
  void holdUntilClosed(int fd) const;
  bool writeEndlessChunks(int fd, const Reply& reply) const;
  bool writeAll(int fd, std::string_view bytes) const;
  // Closes the connection with a zero linger time, which sends RST at once.
  static void resetConnection(Connection& connection);
};

void FakeServer::Impl::resetConnection(Connection& connection) {
  const linger abort{1, 0};
  ::setsockopt(connection.fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  connection.fd.reset(-1);
}

bool FakeServer::Impl::waitMs(int ms) const {
  pollfd wake{wakeRead.get(), POLLIN, 0};
  return ::poll(&wake, 1, ms) == 0;
}

void FakeServer::Impl::holdUntilClosed(int fd) const {
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    if (::poll(fds, 2, kPollMs) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;  // stopping
    if (fds[0].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
  }
}

bool FakeServer::Impl::writeEndlessChunks(int fd, const Reply& reply) const {
  if (!reply.body.empty() && !writeAll(fd, Chunk(reply.body))) return false;
  if (reply.unit.empty()) return false;
  // About a megabyte of whole chunks per write.
  const std::string one = Chunk(reply.unit);
  std::string block;
  while (block.size() < (std::size_t{1} << 20)) block += one;
  while (writeAll(fd, block)) {
  }
  return false;  // the client went away, or the server stops
}

bool FakeServer::Impl::writeAll(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeRead.get(), POLLIN, 0}};
    if (::poll(fds, 2, kPollMs) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;  // stopping
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
  }
  return true;
}

void FakeServer::Impl::markAnswered(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex);
  requests[index].answered = std::chrono::steady_clock::now();
}

bool FakeServer::Impl::answer(Connection& connection, const RecordedRequest& request,
                              bool keepAlive, std::size_t index) {
  Handler current;
  {
    std::lock_guard<std::mutex> lock(mutex);
    current = handler;
  }
  Reply reply;
  try {
    reply = current ? current(request) : Reply::Json(404, R"({"message":"Not found"})");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "fake server handler threw: " << e.what();
    return false;
  }

  if (reply.delayMs > 0 && !waitMs(reply.delayMs)) return false;
  markAnswered(index);
  if (reply.mode == Reply::Mode::CloseAtOnce) return false;
  if (reply.mode == Reply::Mode::ResetAtOnce) {
    resetConnection(connection);
    return false;
  }
  if (reply.mode == Reply::Mode::Silent) {
    holdUntilClosed(connection.fd.get());
    return false;
  }
  if (reply.mode == Reply::Mode::Raw) {
    writeAll(connection.fd.get(), reply.body);
    return false;
  }

  std::string head = reply.statusLine + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  const int code = CodeOfStatusLine(reply.statusLine);
  const bool bodyless = (code >= 100 && code < 200) || code == 204 || code == 304;
  if (reply.mode == Reply::Mode::EndlessChunks) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!HasHeader(reply.headers, "Content-Length") &&
             !HasHeader(reply.headers, "Transfer-Encoding") && !bodyless) {
    const std::size_t length =
        reply.body.size() + reply.unit.size() * reply.repeat + reply.tail.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "\r\n";

  const int fd = connection.fd.get();
  if (!writeAll(fd, head)) return false;
  if (reply.mode == Reply::Mode::EndlessChunks) return writeEndlessChunks(fd, reply);
  if (reply.mode == Reply::Mode::BreakBody || reply.mode == Reply::Mode::StallBody) {
    writeAll(fd, std::string_view(reply.body).substr(0, reply.breakAfter));
    if (reply.mode == Reply::Mode::StallBody) holdUntilClosed(fd);
    return false;
  }
  if (!writeAll(fd, reply.body)) return false;
  if (reply.repeat > 0 && !reply.unit.empty()) {
    // About a megabyte of whole units per write.
    const std::size_t perBlock =
        std::max<std::size_t>(1, (std::size_t{1} << 20) / reply.unit.size());
    std::string block;
    block.reserve(perBlock * reply.unit.size());
    for (std::size_t i = 0; i < perBlock; ++i) block += reply.unit;
    for (std::size_t left = reply.repeat; left > 0;) {
      const std::size_t n = std::min(left, perBlock);
      if (!writeAll(fd, std::string_view(block).substr(0, n * reply.unit.size()))) return false;
      left -= n;
    }
  }
  if (!writeAll(fd, reply.tail)) return false;
  if (reply.resetAfter) {
    resetConnection(connection);
    return false;
  }
  return keepAlive && !reply.closeAfter;
}

bool FakeServer::Impl::onReadable(Connection& connection) {
  char buffer[64 * 1024];
  const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  connection.in.append(buffer, static_cast<std::size_t>(n));

  // Several requests may have arrived at once; each round removes one.
  while (!connection.in.empty()) {
    ParsedRequest parsed = ParseRequest(connection.in);
    if (parsed.outcome == ParseOutcome::Incomplete) return true;
    if (parsed.outcome == ParseOutcome::Malformed) {
      writeAll(connection.fd.get(),
               "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return false;
    }
    connection.in.erase(0, parsed.consumed);
    parsed.request.received = std::chrono::steady_clock::now();
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      index = requests.size();
      requests.push_back(parsed.request);
    }
    const bool keepOpen = answer(connection, parsed.request, parsed.keepAlive, index);
    {
      // A request that got no answer ends when its connection does.
      std::lock_guard<std::mutex> lock(mutex);
      if (requests[index].answered < requests[index].received) {
        requests[index].answered = std::chrono::steady_clock::now();
      }
    }
    if (!keepOpen) return false;
  }
  return true;
}

void FakeServer::Impl::serveConnection(Connection connection, std::atomic<bool>& done) {
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{wakeRead.get(), POLLIN, 0}, {connection.fd.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;  // the destructor asks to stop
    if (fds[1].revents != 0 && !onReadable(connection)) break;
  }
  ::shutdown(connection.fd.get(), SHUT_RDWR);
  connection.fd.reset(-1);
  done = true;
}

void FakeServer::Impl::serve() {
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{wakeRead.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;  // the destructor asks to stop
    if ((fds[1].revents & POLLIN) == 0) continue;

    Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!accepted.valid()) continue;
    // Head and body go out in separate writes; without this the second
    // one waits for the client's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++connections;
    }
    // Threads of closed connections are joined here, so a test that opens
    // thousands of connections does not keep thousands of threads.
    workers.remove_if([](Worker& worker) {
      if (!worker.done) return false;
      worker.thread.join();
      return true;
    });
    Worker& worker = workers.emplace_back();
    worker.thread =
        std::thread([this, connection = Connection{std::move(accepted), {}}, &worker]() mutable {
          serveConnection(std::move(connection), worker.done);
        });
  }
  for (Worker& worker : workers) worker.thread.join();
}

FakeServer::FakeServer(const std::string& address, int port, Handler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->address = address;
  impl_->handler = std::move(handler);

  const auto fail = [&](const std::string& what) {
    const std::string message = "fake server on " + address + ":" + std::to_string(port) + ": " +
                                what + ": " + std::strerror(errno);
    ADD_FAILURE() << message;
    throw std::runtime_error(message);
  };

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    fail("not an IPv4 address");
  }
  impl_->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!impl_->listener.valid()) fail("socket");
  const int one = 1;
  ::setsockopt(impl_->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(impl_->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    fail("bind");
  }
  if (::listen(impl_->listener.get(), 64) != 0) fail("listen");
  socklen_t length = sizeof addr;
  if (::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    fail("getsockname");
  }
  impl_->port = ntohs(addr.sin_port);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
  impl_->wakeRead.reset(pipeFds[0]);
  impl_->wakeWrite.reset(pipeFds[1]);

  impl_->deadline = std::chrono::steady_clock::now() + kLifetime;
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

FakeServer::~FakeServer() {
  const char stop = 's';
  // The byte stays in the pipe, so every later poll of the thread sees it.
  [[maybe_unused]] const ssize_t n = ::write(impl_->wakeWrite.get(), &stop, 1);
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& FakeServer::address() const { return impl_->address; }

int FakeServer::port() const { return impl_->port; }

std::string FakeServer::hostPort() const {
  return impl_->address + ":" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

int FakeServer::connections() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->connections;
}

void FakeServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

Router& Router::on(const std::string& method, const std::string& target, Reply reply) {
  return on(method, target, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

Router& Router::on(const std::string& method, const std::string& target,
                   std::function<Reply(const RecordedRequest&)> handler) {
  (*routes_)[method + " " + target] = std::move(handler);
  return *this;
}

FakeServer::Handler Router::handler() const {
  return [routes = routes_](const RecordedRequest& request) {
    const auto found = routes->find(request.method + " " + request.target);
    if (found == routes->end()) return Reply::Json(404, R"({"message":"Not found"})");
    return found->second(request);
  };
}

std::string FreeLoopbackAddress(int port) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
  // FNV-1a: the same test gets the same address from one build to the next.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;

  constexpr int kFirst = 2;
  constexpr int kCount = 249;  // 127.0.0.2 .. 127.0.0.250
  const int start = static_cast<int>(hash % kCount);
  for (int i = 0; i < kCount; ++i) {
    const std::string address = "127.0.0." + std::to_string(kFirst + (start + i) % kCount);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) break;
    const int one = 1;
    ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      return address;
    }
  }
  ADD_FAILURE() << "no loopback address has port " << port << " free";
  return "127.0.0.1";
}

}  // namespace testing_support
