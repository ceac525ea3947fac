// The parallel window on top of libcurl's multi interface: one easy handle
// per request under way, set up and read exactly as Client::send does it
// (http_transfer.h), and one multi handle whose connection cache keeps a
// connection per handle open for the next request.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "platform/http_client.h"
#include "platform/http_retry.h"
#include "platform/http_transfer.h"
#include "platform/interrupt.h"

namespace http {
namespace {

// How long one wait for the sockets lasts at most. A signal ends the wait
// earlier (poll returns on it); this only bounds how long curl's own timers
// may go unlooked-at.
constexpr int kPollMs = 1000;

}  // namespace

struct Window::Multi {
  CURLM* handle = nullptr;
  ~Multi() {
    if (handle != nullptr) curl_multi_cleanup(handle);
  }
};

struct Window::Slot {
  transfer::Easy easy;
  Request request;
  transfer::Transfer current;
  std::optional<Result> result;  // once the request ended (or was refused)
  bool launched = false;         // handed to curl (or refused)
  bool added = false;            // in the multi handle
  int attempt = 1;               // the send under way or waited for
  bool waiting = false;          // to be sent again once the window's pause is over
  // Sent again on a new connection (transfer::LostOnReusedConnection): curl
  // retries such a request on another idle connection of the cache while
  // there is one, so a server that drops it on every connection would
  // otherwise get another line here than from Client::send.
  bool retriedFresh = false;
  bool done = false;
  CURLcode code = CURLE_OK;
};

Window::Window(const Client& client, std::size_t width)
    : client_(client), width_(std::max<std::size_t>(width, 1)), multi_(std::make_unique<Multi>()) {
  multi_->handle = curl_multi_init();
  if (multi_->handle == nullptr) return;  // each request then fails (start)
  // HTTP/1.1 only: one request at a time on a connection, so `width`
  // requests take `width` connections, and the cache keeps them all.
  const long connections = static_cast<long>(width_);
  curl_multi_setopt(multi_->handle, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  curl_multi_setopt(multi_->handle, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  curl_multi_setopt(multi_->handle, CURLMOPT_MAXCONNECTS, connections);
}

Window::~Window() {
  for (const auto& slot : slots_) {
    if (slot->added) curl_multi_remove_handle(multi_->handle, slot->easy.handle.get());
  }
}

void Window::start(const Request& request) {
  std::unique_ptr<Slot> slot;
  if (!idle_.empty()) {
    slot = std::move(idle_.back());
    idle_.pop_back();
  } else {
    slot = std::make_unique<Slot>();
    transfer::SetUpEasy(slot->easy, client_.impl_->tls);
  }
  slot->request = request;
  slot->launched = false;
  slot->attempt = 1;
  slot->waiting = false;
  slot->done = false;
  slot->retriedFresh = false;
  slot->code = CURLE_OK;
  slots_.push_back(std::move(slot));
  launch();
}

void Window::launch() {
  if (std::chrono::steady_clock::now() < pausedUntil_) return;
  // Those waiting to be sent again were started before any not launched
  // yet, so going in order sends them first.
  for (const auto& slot : slots_) {
    if (running_ >= width_) return;
    if (slot->waiting) {
      slot->waiting = false;
      slot->retriedFresh = false;
      slot->current = {};
      begin(*slot, false);
    } else if (!slot->launched) {
      slot->launched = true;
      begin(*slot, false);
    }
  }
}

void Window::finish(Slot& s) {
  const Client::Impl& client = *client_.impl_;
  Result result = transfer::EndTransfer(s.easy, s.code, s.request, s.current);
  const retry::NextSend next =
      retry::Plan(client.retry, s.request, s.code, s.current.exchange, result, s.attempt);
  if (!next.again) {
    s.result = std::move(result);
    s.done = true;
    return;
  }
  // The server is busy for every request of the window, not only this one.
  ++s.attempt;
  s.waiting = true;
  pausedUntil_ = std::max(pausedUntil_, std::chrono::steady_clock::now() + next.wait);
}

void Window::begin(Slot& s, bool freshConnection) {
  const Client::Impl& client = *client_.impl_;
  if (multi_->handle == nullptr ||
      !transfer::BeginTransfer(s.easy, s.request, client.proxies, client.limits, freshConnection,
                               s.current)) {
    s.result = transfer::SetUpFailure(s.request);
    s.done = true;
    return;
  }
  curl_easy_setopt(s.easy.handle.get(), CURLOPT_PRIVATE, static_cast<void*>(&s));
  const CURLMcode added = curl_multi_add_handle(multi_->handle, s.easy.handle.get());
  if (added != CURLM_OK) {
    // The request never went out: its error says why in curl's words.
    std::snprintf(s.easy.errorBuffer, CURL_ERROR_SIZE, "%s", curl_multi_strerror(added));
    s.code = CURLE_FAILED_INIT;
    s.result = transfer::EndTransfer(s.easy, s.code, s.request, s.current);
    s.done = true;
    return;
  }
  s.added = true;
  ++running_;
}

int Window::perform() {
  int running = 0;
  const CURLMcode performed = curl_multi_perform(multi_->handle, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_->handle, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    auto* finished = static_cast<Slot*>(owner);
    const CURLcode code = message->data.result;
    // Out of the multi at once: its connection goes back to the cache for
    // the next request.
    curl_multi_remove_handle(multi_->handle, message->easy_handle);
    finished->added = false;
    --running_;
    if (!finished->retriedFresh &&
        transfer::LostOnReusedConnection(finished->easy.handle.get(), code,
                                         finished->current.exchange)) {
      finished->retriedFresh = true;
      // The failed try is dropped: detached, and a new transfer begun.
      (void)transfer::EndTransfer(finished->easy, code, finished->request, finished->current);
      finished->current = {};
      begin(*finished, true);
      continue;
    }
    finished->code = code;
    finish(*finished);
  }
  launch();
  return static_cast<int>(performed);
}

void Window::advance() {
  if (multi_->handle != nullptr && !slots_.empty()) (void)perform();
}

void Window::drive() {
  Slot& oldest = *slots_.front();
  while (!oldest.done) {
    const auto performed = static_cast<CURLMcode>(perform());
    if (oldest.done) return;
    // The oldest request is given up (as curl_easy_perform would give it up)
    // when the run is interrupted or the multi handle fails; the others wait
    // for their own turn.
    const bool interrupted = interrupt::Received() != 0;
    if (interrupted || performed != CURLM_OK) {
      oldest.code = interrupted ? CURLE_ABORTED_BY_CALLBACK : CURLE_FAILED_INIT;
      if (oldest.added) {
        curl_multi_remove_handle(multi_->handle, oldest.easy.handle.get());
        oldest.added = false;
        --running_;
        if (!interrupted) {
          std::snprintf(oldest.easy.errorBuffer, CURL_ERROR_SIZE, "%s",
                        curl_multi_strerror(performed));
        }
        oldest.result =
            transfer::EndTransfer(oldest.easy, oldest.code, oldest.request, oldest.current);
      } else {
        // Not on the wire: waiting for its next send, or for the pause to
        // end before its first.
        oldest.result = interrupted
                            ? retry::Interrupted(oldest.request)
                            : transfer::Failure(oldest.request, curl_multi_strerror(performed));
      }
      oldest.done = true;
      return;
    }
    curl_multi_poll(multi_->handle, nullptr, 0, pollMs(), nullptr);
  }
}

int Window::pollMs() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      pausedUntil_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) return kPollMs;
  // Rounded up, so that the pause is over when the poll returns.
  return static_cast<int>(std::min<long long>(kPollMs, left.count() + 1));
}

Result Window::next() {
  drive();
  std::unique_ptr<Slot> slot = std::move(slots_.front());
  slots_.pop_front();
  Result result = std::move(*slot->result);
  slot->result.reset();
  slot->current = {};
  idle_.push_back(std::move(slot));
  return result;
}

}  // namespace http
