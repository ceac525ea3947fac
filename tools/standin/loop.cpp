/*
 * Serves HTTP requests on all listeners from one thread, with a Conn for each accepted socket.
 * Input goes from ReadFrom into Conn::in, Pump cuts requests out of it and calls the service's
 * handler, and Flush writes the queued answers and decides when the connection is over. With a
 * delay set, Pump parks one answer in the Conn until RunLoop hands it to ReleasePending. Functions
 * only mark a connection dead; Reap destroys it at the end of a pass, so references to a Conn stay
 * valid until then.
 */
#include "loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <unordered_map>

#include "text_util.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 256 * 1024;
// Bounds one connection's turn: 64 reads of 256 KiB are at most 16 MiB before others are served.
// Epoll is level-triggered here, so what is left wakes the loop again.
constexpr int kMaxReadsPerEvent = 64;
constexpr int kMaxAcceptsPerEvent = 64;
constexpr std::size_t kMaxQueuedOut = 8u << 20;  // stop taking pipelined requests beyond this
constexpr std::size_t kMaxIov = 64;
constexpr auto kDrainTime = std::chrono::milliseconds(500);

// One piece of output, either owned or shared. A shared body is sent from the common string
// without a copy, and offset counts the bytes already sent.
struct OutChunk {
  std::string own;
  std::shared_ptr<const std::string> shared;
  std::size_t offset = 0;

  std::string_view rest() const {
    const std::string& s = shared ? *shared : own;
    return std::string_view(s).substr(offset);
  }
};

struct Conn {
  Fd fd;
  std::size_t service = 0;
  std::string in;
  std::size_t pos = 0;
  RequestReader reader;
  std::deque<OutChunk> out;
  // Equals the unsent bytes of all chunks in out. Code that adds a chunk or sends bytes must
  // adjust it, because Pump uses it to stop taking requests.
  std::size_t outBytes = 0;
  std::uint32_t watched = EPOLLIN | EPOLLRDHUP;  // the epoll mask now registered
  // An answer held back by the delay option.
  bool havePending = false;
  Answer pending;
  // Worked out while the request still exists; it is gone when the delay ends.
  bool pendingClose = false;
  bool pendingKeepAlive10 = false;
  bool pendingHead = false;
  Clock::time_point due;
  bool closeAfterWrite = false;
  bool peerClosed = false;
  // After our side is shut, input is read and dropped for a short while, so
  // that closing with unread input does not reset away the last answer.
  bool draining = false;
  Clock::time_point drainUntil;
  bool dead = false;
};

struct LoopState {
  std::vector<Service>& services;
  const LoopOptions& options;
  Fd epoll;
  std::unordered_map<int, std::unique_ptr<Conn>> conns;
  // Shared by all connections, which works because one thread copies the bytes out before the next
  // recv.
  std::array<char, kReadChunk> scratch{};
  std::time_t dateSecond = 0;
  std::string date;
};

const std::string& CurrentDate(LoopState& st) {
  const std::time_t now = std::time(nullptr);
  if (now != st.dateSecond) {
    st.dateSecond = now;
    st.date = FormatHttpDate(now);
  }
  return st.date;
}

// Level-triggered: input is watched until the peer has closed its side (else
// the hang-up would wake the loop forever), output while bytes are queued.
void Watch(LoopState& st, Conn& c) {
  const std::uint32_t mask = (c.peerClosed ? 0u : (EPOLLIN | EPOLLRDHUP)) | (c.out.empty() ? 0u : EPOLLOUT);
  if (c.watched == mask) return;
  epoll_event ev{};
  ev.events = mask;
  // EPOLL_CTL_MOD replaces the user data as well as the mask, so the fd must be set again.
  ev.data.fd = c.fd.get();
  ::epoll_ctl(st.epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
  c.watched = mask;
}

void Enqueue(Conn& c, std::string bytes) {
  c.outBytes += bytes.size();
  OutChunk chunk;
  chunk.own = std::move(bytes);
  c.out.push_back(std::move(chunk));
}

// Moves the body out of answer, so an answer can be queued only once. A HEAD request gets the head
// alone. With close set, the connection ends only after these bytes have left, through
// closeAfterWrite.
void EnqueueAnswer(LoopState& st, Conn& c, Answer& answer, bool close, bool keepAlive10, bool head) {
  Enqueue(c, RenderHead(answer, close, keepAlive10, CurrentDate(st)));
  if (!head) {
    if (answer.sharedBody) {
      c.outBytes += answer.sharedBody->size();
      OutChunk chunk;
      chunk.shared = std::move(answer.sharedBody);
      c.out.push_back(std::move(chunk));
    } else if (!answer.body.empty()) {
      Enqueue(c, std::move(answer.body));
    }
  }
  if (close) c.closeAfterWrite = true;
}

void Flush(LoopState& st, Conn& c) {
  if (c.dead) return;
  // The cap on rounds keeps a fast reader from holding the single thread; leftovers wait for
  // EPOLLOUT.
  for (int round = 0; round < 1024 && !c.out.empty(); ++round) {
    std::array<iovec, kMaxIov> iov{};
    std::size_t n = 0;
    for (auto it = c.out.begin(); it != c.out.end() && n < kMaxIov; ++it, ++n) {
      const std::string_view rest = it->rest();
      iov[n].iov_base = const_cast<char*>(rest.data());
      iov[n].iov_len = rest.size();
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = n;
    const ssize_t sent = ::sendmsg(c.fd.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      c.dead = true;
      return;
    }
    auto left = static_cast<std::size_t>(sent);
    c.outBytes -= left;
    // A send may end inside a chunk: with chunks of 200 and 5000 bytes and 1200 sent, the first is
    // removed and the second gets offset 1000.
    while (left > 0 && !c.out.empty()) {
      const std::size_t size = c.out.front().rest().size();
      if (left >= size) {
        left -= size;
        c.out.pop_front();
      } else {
        c.out.front().offset += left;
        left = 0;
      }
    }
  }
  Watch(st, c);
  // A held answer keeps the connection open even with an empty queue. Draining starts once, so a
  // later Flush does not push drainUntil back.
  if (c.out.empty() && !c.havePending) {
    if (c.closeAfterWrite) {
      ::shutdown(c.fd.get(), SHUT_WR);
      if (c.peerClosed) {
        c.dead = true;
      } else if (!c.draining) {
        c.draining = true;
        c.drainUntil = Clock::now() + kDrainTime;
      }
    } else if (c.peerClosed) {
      c.dead = true;
    }
  }
}

void LogRequest(const LoopState& st, const Conn& c, const Request& req, int status, Clock::duration took) {
  if (!st.options.logRequests) return;
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  std::fprintf(stderr, "%s %s %s -> %d (%zu bytes in, %.1f ms)\n", st.services[c.service].name.c_str(),
               req.method.c_str(), req.target.c_str(), status, req.body.size(), ms);
}

// Takes as many complete requests from the input as the state allows.
void Pump(LoopState& st, Conn& c) {
  for (int guard = 0; guard < 100000; ++guard) {
    if (c.outBytes > kMaxQueuedOut) Flush(st, c);  // a pipelining client: drain first
    // While an answer is held or too much output is queued, further requests stay in c.in;
    // ReleasePending or an EPOLLOUT event runs Pump again.
    if (c.dead || c.havePending || c.closeAfterWrite || c.outBytes > kMaxQueuedOut) break;
    ReadResult res = AdvanceReader(c.reader, c.in, c.pos, st.options.maxBody);
    if (res.step == ReadStep::NeedMore) {
      if (WantsContinue(c.reader)) {
        Enqueue(c, "HTTP/1.1 100 Continue\r\n\r\n");
        c.reader.continueSent = true;
      }
      if (c.reader.stage == RequestReader::Stage::FixedBody) {
        // Make room for the whole body at once instead of growing step by step.
        c.in.reserve(c.pos + c.reader.remaining);
      }
      break;
    }
    if (res.step == ReadStep::Bad) {
      if (st.options.logRequests) std::fprintf(stderr, "%s bad request -> %d %s\n", st.services[c.service].name.c_str(), res.status, res.detail.c_str());
      Enqueue(c, RenderBadRequest(res.status, res.detail));
      // After a malformed request the start of the next one is unknown, so the connection ends
      // with this answer.
      c.closeAfterWrite = true;
      break;
    }
    Request req = std::move(c.reader.request);
    c.reader = RequestReader{};
    // Emptying a fully read buffer is cheap, but erasing a front part moves the rest, so that
    // waits until more than 1 MiB is consumed.
    if (c.pos == c.in.size()) {
      c.in.clear();
      c.pos = 0;
    } else if (c.pos > (1u << 20)) {
      c.in.erase(0, c.pos);
      c.pos = 0;
    }
    const auto started = Clock::now();
    Answer answer = st.services[c.service].handle(req);
    LogRequest(st, c, req, answer.status, Clock::now() - started);
    const bool close = req.wantsClose || c.peerClosed;
    const bool keepAlive10 = req.versionMinor == 0 && req.keepAliveToken;
    const bool head = req.method == "HEAD";
    if (st.options.delayMs > 0) {
      c.havePending = true;
      c.pending = std::move(answer);
      c.pendingClose = close;
      c.pendingKeepAlive10 = keepAlive10;
      c.pendingHead = head;
      c.due = Clock::now() + std::chrono::milliseconds(st.options.delayMs);
      break;
    }
    EnqueueAnswer(st, c, answer, close, keepAlive10, head);
  }
  Flush(st, c);
}

void ReadFrom(LoopState& st, Conn& c) {
  for (int i = 0; i < kMaxReadsPerEvent; ++i) {
    const ssize_t n = ::recv(c.fd.get(), st.scratch.data(), st.scratch.size(), MSG_DONTWAIT);
    if (n > 0) {
      if (c.closeAfterWrite) continue;  // no more requests are taken: drop it
      c.in.append(st.scratch.data(), static_cast<std::size_t>(n));
      // A short read usually means the socket is empty, so this saves a recv that would give
      // EAGAIN; a close still to be read raises a new event.
      if (static_cast<std::size_t>(n) < st.scratch.size()) break;
      continue;
    }
    if (n == 0) {
      c.peerClosed = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
    break;
  }
}

void Accept(LoopState& st, std::size_t serviceIndex) {
  const int lfd = st.services[serviceIndex].listener.get();
  for (int i = 0; i < kMaxAcceptsPerEvent; ++i) {
    Fd fd(::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;  // EAGAIN or a transient error
    if (st.conns.size() >= st.options.maxConnections) continue;  // closed at once by Fd
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    epoll_event ev{};
    // Must match the initial Conn::watched, since Watch skips the system call when the mask looks
    // unchanged.
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd.get();
    if (::epoll_ctl(st.epoll.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) continue;
    auto conn = std::make_unique<Conn>();
    conn->service = serviceIndex;
    const int key = fd.get();
    conn->fd = std::move(fd);
    st.conns[key] = std::move(conn);
  }
}

// Clears havePending first, because Pump stops at once while it is set. The next pipelined request
// then starts its own delay: with 50 ms, three sent together are answered after about 50, 100 and
// 150 ms.
void ReleasePending(LoopState& st, Conn& c) {
  c.havePending = false;
  EnqueueAnswer(st, c, c.pending, c.pendingClose, c.pendingKeepAlive10, c.pendingHead);
  c.pending = Answer{};
  Pump(st, c);
}

void Reap(LoopState& st) {
  for (auto it = st.conns.begin(); it != st.conns.end();) {
    if (it->second->dead) {
      ::epoll_ctl(st.epoll.get(), EPOLL_CTL_DEL, it->first, nullptr);
      it = st.conns.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

LoopEnd RunLoop(std::vector<Service>& services, const LoopOptions& options) {
  auto st = std::make_unique<LoopState>(LoopState{services, options, Fd(::epoll_create1(EPOLL_CLOEXEC)), {}, {}, 0, {}});
  if (!st->epoll.valid()) return LoopEnd::Failed;
  // Listener keys are negative so that they never clash with connection fds.
  for (std::size_t i = 0; i < services.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Bit 40 marks a listener and the low 32 bits hold its service index: service 1 is stored as
    // 2^40 + 1, which the event loop splits back into the mark 1 and the index 1.
    ev.data.u64 = (std::uint64_t{1} << 40) | i;
    if (::epoll_ctl(st->epoll.get(), EPOLL_CTL_ADD, services[i].listener.get(), &ev) != 0) return LoopEnd::Failed;
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options.timeLimitSeconds));
  std::array<epoll_event, 64> events{};
  while (true) {
    if (options.stop != nullptr && *options.stop != 0) return LoopEnd::Stopped;
    auto now = Clock::now();
    if (now >= deadline) break;
    auto wake = deadline;
    for (const auto& [fd, c] : st->conns) {
      if (c->havePending && c->due < wake) wake = c->due;
      if (c->draining && c->drainUntil < wake) wake = c->drainUntil;
    }
    // Held answers are due at exact times: wait to the microsecond, not to
    // the next whole millisecond, so that a delay of D ms costs D ms.
    const auto wait = std::min<Clock::duration>(wake - now, std::chrono::seconds(60));
    const auto waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
    int n = ::epoll_pwait2(st->epoll.get(), events.data(), static_cast<int>(events.size()), &timeout,
                           options.waitMask);
    if (n < 0 && errno == ENOSYS) {  // kernels before 5.11
      // Rounded up, because 0.3 ms cut to 0 would make the wait return at once and the loop spin
      // until the time came.
      const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      n = ::epoll_pwait(st->epoll.get(), events.data(), static_cast<int>(events.size()), static_cast<int>(waitMs),
                        options.waitMask);
    }
    // After EINTR n is -1, so no event is read and the next pass tests stop.
    if (n < 0 && errno != EINTR) return LoopEnd::Failed;
    for (int i = 0; i < n; ++i) {
      const epoll_event& ev = events[static_cast<std::size_t>(i)];
      if ((ev.data.u64 >> 40) == 1) {
        Accept(*st, static_cast<std::size_t>(ev.data.u64 & 0xffffffffu));
        continue;
      }
      auto it = st->conns.find(ev.data.fd);
      if (it == st->conns.end()) continue;
      Conn& c = *it->second;
      if (ev.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadFrom(*st, c);
      if (ev.events & (EPOLLHUP | EPOLLERR)) c.peerClosed = true;
      // Runs for EPOLLOUT alone too: Pump ends in Flush, which sends what is queued.
      Pump(*st, c);
    }
    now = Clock::now();
    for (auto& [fd, c] : st->conns) {
      if (c->havePending && c->due <= now && !c->dead) ReleasePending(*st, *c);
      if (c->draining && (c->peerClosed || c->drainUntil <= now)) c->dead = true;
    }
    // Connections are closed only after the whole batch, so a socket accepted in it cannot reuse
    // the fd number of a connection whose event is still to be handled.
    Reap(*st);
  }
  return LoopEnd::TimeLimit;
}

}  // namespace standin
