#include "platform/http_retry.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/text.h"

namespace http::retry {
namespace {

// A wait is slept in slices of at most this long, so that an interrupt that
// comes just before a slice begins still ends the wait soon. A signal that
// comes during a slice ends it at once (the handler has no SA_RESTART).
constexpr Millis kSlice{100};

// What made a send fail in a way another send may mend.
enum class Cause {
  None,
  Busy,       // 429 or 503: the server did nothing; any method may go again
  Gateway,    // 502 or 504: a proxy in front failed; GET and DELETE only
  Transport,  // lost on the way; GET and DELETE only
};

bool Mendable(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:     // refused
    case CURLE_SEND_ERROR:          // reset while sending
    case CURLE_RECV_ERROR:          // reset while receiving
    case CURLE_GOT_NOTHING:         // empty reply
    case CURLE_PARTIAL_FILE:        // the answer closed before its end
    case CURLE_OPERATION_TIMEDOUT:  // the connection could not be opened in time
      return true;
    default:
      return false;
  }
}

Cause CauseOf(CURLcode rc, const transfer::Exchange& exchange, const Result& result) {
  if (interrupt::Received() != 0) return Cause::None;
  if (result.error) {
    if (exchange.tooBig || !exchange.redirectRefused.empty()) return Cause::None;
    // A DELETE on a connection the server closed as it went out: its reply
    // was empty.
    if (exchange.timedOut || exchange.resendRefused) return Cause::Transport;
    return Mendable(rc) ? Cause::Transport : Cause::None;
  }
  if (!result.answer) return Cause::None;
  switch (result.answer->code) {
    case 429:
    case 503:
      return Cause::Busy;
    case 502:
    case 504:
      return Cause::Gateway;
    default:
      return Cause::None;
  }
}

bool MayGoAgain(Cause cause, std::string_view method) {
  if (cause == Cause::None) return false;
  return cause == Cause::Busy || method == "GET" || method == "DELETE";
}

// A number from 0 to 1 for the jitter; its seed differs from run to run.
double Random01() {
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

std::optional<Millis> RetryAfterWait(std::string_view value, std::time_t now) {
  value = text::TrimSpaces(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Ten digits are more than any cap; more would overflow.
    long long seconds = 0;
    for (char c : value.substr(0, 10)) seconds = seconds * 10 + (c - '0');
    if (value.size() > 10) seconds = 9999999999;
    return Millis(seconds * 1000);
  }
  const std::string date(value);
  const time_t when = curl_getdate(date.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return Millis(when > now ? static_cast<long long>(when - now) * 1000 : 0);
}

Millis BackOff(int retry, Millis cap, double random01) {
  Millis step{500};
  for (int i = 1; i < retry && step < cap; ++i) step *= 2;
  step = std::min(step, cap);
  const double whole = static_cast<double>(step.count());
  const double drawn = whole / 2 + std::clamp(random01, 0.0, 1.0) * whole / 2;
  const long long tenths = std::max<long long>(1, std::llround(drawn / 100));
  return std::min(Millis(tenths * 100), step);
}

std::string WaitText(Millis wait) {
  const long long tenths = (wait.count() + 50) / 100;
  std::string shown = std::to_string(tenths / 10);
  if (tenths % 10 != 0) shown += "." + std::to_string(tenths % 10);
  return shown + "s";
}

std::string PathOf(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto path = url.find_first_of("/?", authority);
  if (path == std::string_view::npos) return "/";
  std::string shown(url.substr(path));
  if (shown.front() == '?') shown.insert(0, "/");
  return shown;
}

NextSend Plan(const Retry& retry, const Request& request, CURLcode rc,
              const transfer::Exchange& exchange, const Result& result, int attempt) {
  if (attempt >= retry.attempts) return {};
  const Cause cause = CauseOf(rc, exchange, result);
  if (!MayGoAgain(cause, request.method)) return {};
  const Millis cap{retry.maxWaitSeconds * 1000};
  std::optional<Millis> asked;
  if (result.answer && !exchange.retryAfter.empty()) {
    asked = RetryAfterWait(exchange.retryAfter, std::time(nullptr));
  }
  const Millis wait = asked ? std::min(*asked, cap) : BackOff(attempt, cap, Random01());
  const std::string why = cause == Cause::Transport
                              ? "err:" + text::EscapeControls(logging::ErrorText(result.error))
                              : "status:" + text::EscapeControls(result.answer->status);
  logging::Printf("retry %s %s after %s, waiting %s (attempt %s of %s)", request.method,
                  text::EscapeControls(PathOf(request.url)), why, WaitText(wait),
                  std::to_string(attempt + 1), std::to_string(retry.attempts));
  return {true, wait};
}

bool Wait(Millis wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (interrupt::Received() == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    const auto slice = std::min<std::chrono::nanoseconds>(left, kSlice);
    timespec pause{static_cast<time_t>(slice.count() / 1000000000),
                   static_cast<long>(slice.count() % 1000000000)};
    nanosleep(&pause, nullptr);  // EINTR: the loop looks at the interrupt
  }
  return false;
}

Result Interrupted(const Request& request) {
  return transfer::Failure(request, curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
}

}  // namespace http::retry
