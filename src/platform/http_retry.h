// When a request is sent again, after how long, and the line that says so.
// Client::send and the parallel Window both decide here, so a request is
// sent again by the same rule whichever sends it.
//
// Sent again, while sends are left (Retry::attempts):
// - any request the server answered 429 or 503: it says it did nothing;
// - a GET or DELETE answered 502 or 504, or lost to a transport error that
//   a second try could mend: a refused or reset connection, a reply that
//   never came or was empty, an answer cut off, request_timeout_s passed.
// Never a request the run's interrupt abandoned, nor one whose answer grew
// past the size limit, whose redirect was not followed, or whose server
// failed the TLS checks; a 401 is never sent again either. A POST, PUT or
// PATCH lost to a transport error may have been acted on: never again.
//
// The wait is the server's Retry-After (delta seconds or an HTTP date),
// else 0.5 s doubled for each further send, each at most
// Retry::maxWaitSeconds; see BackOff.
//
// Internal to the platform layer: it names libcurl's types.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/http_transfer.h"

namespace http::retry {

using Millis = std::chrono::milliseconds;

// The wait a Retry-After value asks for at `now`: delta seconds ("120") or
// an HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT"; a date gone by asks for
// none). nullopt when the value is neither.
std::optional<Millis> RetryAfterWait(std::string_view value, std::time_t now);

// The wait before send again number `retry` (1 before the second send)
// when the server named none. Its step is 0.5 s, doubled for each further
// send, at most `cap`; the wait is drawn between half the step and the
// whole step (`random01` from 0 to 1 picks where), in tenths of a second,
// so that clients turned away together do not all come back together.
Millis BackOff(int retry, Millis cap, double random01);

// A wait as the line shows it: "1s", "0.5s", "12.3s".
std::string WaitText(Millis wait);

// The URL as the line shows it: its path and query ("/api/search?page=2"),
// without scheme, host or port, so without any user-info.
std::string PathOf(std::string_view url);

// What follows one send of a request.
struct NextSend {
  bool again = false;
  Millis wait{0};
};

// Decides, after send number `attempt` of `request` ended with curl's `rc`,
// `exchange` and `result`, whether the request is sent again and after how
// long. When it is, writes the one line that says so:
//   retry GET /api/dashboards/uid/abc after status:429 Too Many Requests,
//   waiting 1s (attempt 2 of 3)
// with "err:<error>" in place of "status:<status>" after a transport error.
NextSend Plan(const Retry& retry, const Request& request, CURLcode rc,
              const transfer::Exchange& exchange, const Result& result, int attempt);

// Sleeps for `wait`, ending at once on an interrupt (see interrupt.h).
// False when the run was interrupted, before or during the wait.
[[nodiscard]] bool Wait(Millis wait);

// The result of a request whose wait an interrupt ended: the error of a
// request that an interrupt abandoned.
Result Interrupted(const Request& request);

}  // namespace http::retry
