// What Client::send and the parallel Window share: a curl easy handle set up
// for the client's requests, one request put on such a handle, and the
// mapping of how it ended onto a Result. Both paths go through these
// functions, so a request looks the same on the wire whichever sends it.
//
// Internal to the platform layer (http_client.cpp, http_parallel.cpp): it
// names libcurl's types, which the public header keeps out.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.h"

namespace http::transfer {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// A handle with the options that hold for every request of a client, and
// the buffer curl writes its error text into. Not movable once set up: the
// handle points at the buffer.
struct Easy {
  EasyHandle handle;  // null when curl could not make one; requests then fail
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

// The proxies of the environment, read once per client.
struct Proxies {
  std::string http;     // HTTP_PROXY, else http_proxy
  std::string https;    // HTTPS_PROXY, else https_proxy
  std::string noProxy;  // NO_PROXY, else no_proxy
};
Proxies ProxiesFromEnvironment();

// Makes `easy`'s handle and sets the client-wide options (TLS, protocols,
// redirects, callbacks, time limits).
void SetUpEasy(Easy& easy, const TlsOptions& tls);

// What the callbacks learn about the responses of one request.
struct Exchange {
  // The latest response seen; a new status line starts it over.
  std::string status;
  std::string location;
  std::string body;
  std::string contentLength;  // as announced, for reserving the body's room
  std::string retryAfter;     // the Retry-After header's value, as sent
  bool interim = false;       // a 1xx response whose real answer follows
  bool headersDone = false;   // the latest response's header block ended
  long responses = 0;         // responses whose header block ended (1xx not counted)
  long attempts = 0;          // requests curl was about to send
  bool mayResend = true;      // false: a request that got no answer is not sent again
  bool resendRefused = false;
  CURL* handle = nullptr;
  // The first URL's origin ("http://host:80"), and the redirects the
  // request's method may follow.
  std::string origin;
  enum class Follows {
    Any,         // GET: any redirect but one from https to http
    SameOrigin,  // DELETE: those to `origin` alone
    Resend,      // POST, PUT, PATCH: a 307 or 308 to `origin` alone
  };
  Follows follows = Follows::Any;
  std::string method;           // as error texts name it: "POST"
  std::string redirectRefused;  // why a redirect was not followed; "" when none was refused
  // Header lines that only the first URL's origin may see: the list node
  // curl reads and the whole line, put back when a redirect returns there.
  std::vector<std::pair<curl_slist*, std::string>> originLines;
  // The client's limits, and what the callbacks saw of them.
  Limits limits;
  bool tooBig = false;                             // the answer went past limits.maxAnswerBytes
  bool timedOut = false;                           // no byte came for limits.timeoutSeconds
  std::chrono::steady_clock::time_point lastByte;  // when a byte last went either way
  curl_off_t seenDown = 0;                         // the counts of bytes at that time
  curl_off_t seenUp = 0;
};

// One request on a handle, from BeginTransfer to EndTransfer. The handle
// points into it meanwhile, so it must not move.
struct Transfer {
  Exchange exchange;
  HeaderList headers;
};

// Puts `request` on `easy` (URL, method, body, headers, proxy, limits,
// callbacks' data), on a new connection when `freshConnection`. False when
// there is no handle or no memory for the headers: the request must not be
// performed, and SetUpFailure gives its result.
[[nodiscard]] bool BeginTransfer(Easy& easy, const Request& request, const Proxies& proxies,
                                 const Limits& limits, bool freshConnection, Transfer& transfer);

// True when the request ended on a connection that was reused, before a
// byte of answer came, and may be sent again: the server closed an idle
// connection just as the request went out on it. Such a request gets one
// more try on a new connection; one on a new connection never does.
// curl itself retries such a request only five times in the life of a
// handle, and then gives up with the error of the first try ("Send failure:
// Broken pipe"), so that each later connection loss of a long run would
// cost a request.
bool LostOnReusedConnection(CURL* handle, CURLcode rc, const Exchange& exchange);

// Detaches `transfer` from the handle and maps curl's code onto the result.
// `request` is the one given to BeginTransfer.
Result EndTransfer(Easy& easy, CURLcode rc, const Request& request, Transfer& transfer);

// The result of a request that BeginTransfer refused.
Result SetUpFailure(const Request& request);

// The result of a request that ended, or was never sent, for `cause`: its
// error alone, worded as a transport error.
Result Failure(const Request& request, std::string_view cause);

}  // namespace http::transfer

namespace http {

// What a client keeps for its requests; the window makes its own handles
// from the same TLS options, limits and proxies.
struct Client::Impl {
  transfer::Easy easy;
  transfer::Proxies proxies;
  TlsOptions tls;
  Limits limits;
  Retry retry;
};

}  // namespace http
