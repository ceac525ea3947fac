// The HTTP client on top of one libcurl easy handle, and what the parallel
// window (http_parallel.cpp) shares with it: see http_transfer.h.
//
// curl does the protocol work (keep-alive, redirects, gzip); this file decides
// what a request looks like on the wire, which proxy it takes, and how curl's
// outcome maps onto an answer and/or an error text.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_retry.h"
#include "platform/http_status.h"
#include "platform/http_transfer.h"
#include "platform/interrupt.h"
#include "platform/text.h"

namespace http {
namespace {

using transfer::Exchange;
using transfer::HeaderList;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

void InitCurlOnce() {
  // A function-local static: C++ guarantees one initialisation even when
  // two threads build their first Client at the same time.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

// The three digits that open the status text, or 0.
int CodeOf(std::string_view status) {
  if (status.size() < 3) return 0;
  int code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(status[i]))) return 0;
    code = code * 10 + (status[i] - '0');
  }
  return code;
}

// Room for the announced body up front, so that a body of hundreds of
// megabytes is not copied over and over while it grows. Capped, because the
// number comes from the server; a gzip body only gets its compressed size.
void ReserveBody(Exchange& exchange) {
  constexpr unsigned long long kMaxReserve = 1ull << 30;
  if (exchange.contentLength.empty() || exchange.contentLength.size() > 12) return;
  unsigned long long length = 0;
  for (char c : exchange.contentLength) {
    if (c < '0' || c > '9') return;
    length = length * 10 + static_cast<unsigned long long>(c - '0');
  }
  const int code = CodeOf(exchange.status);
  if (code >= 300 && code < 400) return;  // a redirect's body is not kept
  unsigned long long room = length < kMaxReserve ? length : kMaxReserve;
  const std::size_t limit = exchange.limits.maxAnswerBytes;
  if (limit != 0 && room > limit) room = limit;
  exchange.body.reserve(static_cast<std::size_t>(room));
}

std::string RedirectRefusal(const Exchange& exchange);

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  try {
    exchange->lastByte = std::chrono::steady_clock::now();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.substr(0, 5) == "HTTP/") {
      // A new response: redirects and interim answers each bring their own.
      std::string_view rest = line;
      const auto space = rest.find(' ');
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      exchange->status.assign(rest);
      exchange->location.clear();
      exchange->contentLength.clear();
      exchange->retryAfter.clear();
      exchange->body.clear();
      const int code = CodeOf(rest);
      exchange->interim = code >= 100 && code < 200;
      exchange->headersDone = false;
    } else if (line.empty()) {
      // The blank line after trailers must not count the response twice.
      if (!exchange->interim && !exchange->headersDone) {
        exchange->headersDone = true;
        ++exchange->responses;
        ReserveBody(*exchange);
        exchange->redirectRefused = RedirectRefusal(*exchange);
        if (!exchange->redirectRefused.empty()) return 0;  // abandons the request before the body
      }
    } else if (!exchange->headersDone && text::StartsWithFoldAscii(line, "location:")) {
      exchange->location.assign(text::TrimSpaces(line.substr(9)));
    } else if (!exchange->headersDone && text::StartsWithFoldAscii(line, "content-length:")) {
      exchange->contentLength.assign(text::TrimSpaces(line.substr(15)));
    } else if (!exchange->headersDone && text::StartsWithFoldAscii(line, "retry-after:")) {
      exchange->retryAfter.assign(text::TrimSpaces(line.substr(12)));
    }
  } catch (...) {
    return 0;  // aborts the transfer; nothing may be thrown through curl
  }
  return length;
}

// "scheme://host:port" of `url` in lower case, the scheme's port filled in;
// "" when curl cannot parse it.
std::string OriginOf(const char* url) {
  UrlHandle handle(curl_url());
  if (!handle || url == nullptr) return {};
  if (curl_url_set(handle.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return {};
  std::string origin;
  for (const auto& [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                                    std::pair{CURLUPART_PORT, unsigned{CURLU_DEFAULT_PORT}}}) {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), part, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
    CurlString text(raw);
    origin += part == CURLUPART_SCHEME ? "" : part == CURLUPART_HOST ? "://" : ":";
    origin += text.get();
  }
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

// The URL `location` leads to from `current`, read as curl reads it when it
// follows; "" when it cannot be read.
std::string RedirectTarget(const char* current, const std::string& location) {
  UrlHandle url(curl_url());
  if (!url || current == nullptr) return {};
  if (curl_url_set(url.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return {};
  const unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) return {};
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  CurlString text(raw);
  return text.get();
}

// Why the redirect the latest response asks for is not followed; "" when it
// may be, or when the response is no redirect. A write that was answered
// with a redirect must not be lost in it: curl would send a POST answered
// 301, 302 or 303 again as a GET (and count its answer as the POST's), and
// a 307 or 308 elsewhere would hand the body to another server.
std::string RedirectRefusal(const Exchange& exchange) {
  const int code = CodeOf(exchange.status);
  if (code < 300 || code > 399 || exchange.location.empty()) return {};
  char* current = nullptr;
  curl_easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &current);
  const std::string target = RedirectTarget(current, exchange.location);
  const std::string& method = exchange.method;
  std::string why;
  if (current != nullptr && text::StartsWithFoldAscii(current, "https://") &&
      !text::StartsWithFoldAscii(target, "https://")) {
    why = "nothing is sent from https to another scheme";
  } else if (exchange.follows != Exchange::Follows::Any &&
             (target.empty() || OriginOf(target.c_str()) != exchange.origin)) {
    why = "a " + method + " goes to no other scheme, host or port";
  } else if (exchange.follows == Exchange::Follows::Resend && code != 307 && code != 308) {
    why = "a " + method + " is sent again only for a 307 or 308, never turned into a GET";
  } else {
    return {};
  }
  std::string status = std::to_string(code);
  if (const std::string_view reason = ReasonPhrase(code); !reason.empty()) {
    status += " " + std::string(reason);
  }
  return "redirect " + status + " to " + text::Quote(exchange.location) + " not followed: " + why;
}

// Before each request of a send(), the origin-bound lines are switched on
// for the first URL's origin and off elsewhere. curl itself keeps the
// Authorization line away from other hosts, but sends any other line of its
// list everywhere. A line cut to "Name:" is one that curl leaves out; the
// node's buffer holds the whole line, so it can be written back.
void RestrictToOrigin(Exchange& exchange) {
  if (exchange.originLines.empty()) return;
  char* current = nullptr;
  curl_easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &current);
  const bool home = !exchange.origin.empty() && OriginOf(current) == exchange.origin;
  for (auto& [node, line] : exchange.originLines) {
    std::memcpy(node->data, line.c_str(), line.size() + 1);
    if (!home) node->data[line.find(':') + 1] = '\0';
  }
}

// Called before each request goes out: the first, each redirect, and the one
// that curl sends again on a new connection when a reused connection closed
// without a byte of answer. The server may have acted on that first request
// before it closed, so only a GET is sent again; a POST or DELETE ends there.
int OnPreRequest(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(user);
  const bool previousUnanswered = exchange->attempts++ > exchange->responses;
  if (previousUnanswered && !exchange->mayResend) {
    exchange->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  RestrictToOrigin(*exchange);
  return CURL_PREREQFUNC_OK;
}

// Called often while a request is under way, also while it waits for an
// answer (about once a second then); a non-zero result abandons the
// request. `down` counts the bytes of the current response's body as they
// come, before decoding: for a redirect whose body curl reads and drops,
// this is the only count there is.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  if (interrupt::Received() != 0) return 1;
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange == nullptr) return 0;
  const Limits& limits = exchange->limits;
  if (limits.maxAnswerBytes != 0 && static_cast<unsigned long long>(down) > limits.maxAnswerBytes) {
    exchange->tooBig = true;
    return 1;
  }
  if (limits.timeoutSeconds <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (down != exchange->seenDown || up != exchange->seenUp) {
    exchange->seenDown = down;
    exchange->seenUp = up;
    exchange->lastByte = now;
  } else if (now - exchange->lastByte >= std::chrono::seconds(limits.timeoutSeconds)) {
    exchange->timedOut = true;
    return 1;
  }
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  const std::size_t limit = exchange->limits.maxAnswerBytes;
  if (limit != 0 && length > limit - exchange->body.size()) {
    exchange->tooBig = true;
    return 0;  // abandons the request
  }
  try {
    exchange->body.append(data, length);
  } catch (...) {
    return 0;
  }
  return length;
}

// "GET" -> "Get": the word that opens an error text.
std::string MethodWord(std::string_view method) {
  std::string word(method);
  for (std::size_t i = 0; i < word.size(); ++i) {
    word[i] = i == 0 ? text::UpperAscii(word[i]) : text::LowerAscii(word[i]);
  }
  return word;
}

}  // namespace

std::string DisplayUrl(const Request& request) {
  if (request.credentials == nullptr) return request.url;
  const auto scheme = request.url.find("://");
  if (scheme == std::string::npos) return request.url;
  std::string shown = request.url;
  shown.insert(scheme + 3, request.credentials->user + ":***@");
  return shown;
}

namespace {

std::string FirstNonEmptyEnv(const char* first, const char* second) {
  for (const char* name : {first, second}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The host part of `url` without brackets, or "" when curl cannot parse it.
std::string HostOf(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle) return {};
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return {};
  }
  CurlString host(raw);
  std::string result(host.get());
  if (result.size() >= 2 && result.front() == '[' && result.back() == ']') {
    result = result.substr(1, result.size() - 2);
  }
  return result;
}

// Local traffic never goes through a proxy: a proxy elsewhere could not reach
// this machine's loopback interface anyway.
bool IsLoopbackHost(const std::string& host) {
  if (text::EqualFoldAscii(host, "localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.y.z is the IPv4 loopback in IPv6 clothing.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string ProxyFromEnvironment(const char* upper, const char* lower) {
  std::string proxy = FirstNonEmptyEnv(upper, lower);
  if (!proxy.empty() && proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

// The lines our request adds to curl's own (Host, Accept, Accept-Encoding);
// `originBound` says which of them are for the first URL's origin only.
struct HeaderLine {
  std::string text;
  bool originBound = false;
};
// The methods that send the request's body.
bool CarriesBody(const Request& request) {
  return request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

std::vector<HeaderLine> HeaderLines(const Request& request) {
  std::vector<HeaderLine> lines;
  if (request.credentials != nullptr) {
    // Built here rather than by curl's own basic auth: curl keeps a custom
    // Authorization header away from other hosts when following a redirect.
    lines.push_back({"Authorization: Basic " + text::Base64(request.credentials->user + ":" +
                                                            request.credentials->password)});
  } else if (!request.bearerToken.empty()) {
    lines.push_back({"Authorization: Bearer " + std::string(request.bearerToken), true});
  }
  for (const std::string& line : request.originHeaders) lines.push_back({line, true});
  if (CarriesBody(request)) {
    lines.push_back({"Content-Type: application/json;charset=utf-8"});
    lines.push_back({"Expect:"});  // no waiting for a 100 Continue that may never come
  }
  return lines;
}

// Builds the list and notes its origin-bound nodes. False when out of memory.
bool BuildHeaderList(const std::vector<HeaderLine>& lines, HeaderList& list, Exchange& exchange) {
  curl_slist* last = nullptr;
  for (const HeaderLine& line : lines) {
    curl_slist* grown = curl_slist_append(list.get(), line.text.c_str());
    if (grown == nullptr) return false;
    (void)list.release();  // `grown` is the same list, one line longer
    list.reset(grown);
    last = last == nullptr ? grown : last->next;
    if (line.originBound) exchange.originLines.emplace_back(last, line.text);
  }
  return true;
}

// Method and body. The handle is reused, so all of them are set each time:
// a GET after a POST or a DELETE must carry nothing of it.
void SetMethod(CURL* h, const Request& request) {
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // after POSTFIELDS, which switches to POST
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (CarriesBody(request)) {
    // curl does not copy the body: `request` outlives the transfer.
    static const char kEmpty[] = "";
    const char* data = request.body.empty() ? kEmpty : request.body.data();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    // The body is sent as a POST's; PUT and PATCH only name another method.
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

Answer TakeAnswer(CURL* h, Exchange& exchange) {
  Answer answer;
  answer.status = std::move(exchange.status);
  answer.code = CodeOf(answer.status);
  if (answer.code == 0) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    answer.code = static_cast<int>(code);
  }
  answer.body = std::move(exchange.body);
  return answer;
}

std::string TransportError(const Request& request, std::string_view cause) {
  return MethodWord(request.method) + " " + text::Quote(DisplayUrl(request)) + ": " +
         std::string(cause);
}

// "256 MiB", or "1000 bytes" for a limit that is no whole number of MiB.
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The cause of a request that went past one of the client's limits; "" when
// none was passed.
std::string LimitPassed(const Exchange& exchange) {
  if (exchange.tooBig) {
    return "the answer grew past size_limit_mb (" + SizeText(exchange.limits.maxAnswerBytes) +
           ") and was abandoned";
  }
  if (!exchange.timedOut) return {};
  const std::string seconds = std::to_string(exchange.limits.timeoutSeconds) + " s";
  if (exchange.headersDone) {
    return "the answer stalled: no byte for request_timeout_s (" + seconds + ")";
  }
  return "no answer within request_timeout_s (" + seconds + ")";
}

// Maps how the transfer ended onto an answer and/or an error.
Result Outcome(CURL* h, CURLcode rc, const Request& request, Exchange& exchange,
               const char* errorBuffer) {
  Result result;
  if (exchange.resendRefused) {
    result.error = TransportError(request, "Empty reply from server");
    return result;
  }
  if (!exchange.redirectRefused.empty()) {
    result.error = TransportError(request, exchange.redirectRefused);
    return result;
  }
  if (const std::string passed = LimitPassed(exchange); !passed.empty()) {
    result.error = TransportError(request, passed);
    return result;
  }
  if (rc == CURLE_OK) {
    result.answer = TakeAnswer(h, exchange);
    return result;
  }
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    const std::string location = exchange.location;
    result.answer = TakeAnswer(h, exchange);
    result.answer->body.clear();
    result.error =
        MethodWord(request.method) + " " + text::Quote(location) + ": stopped after 10 redirects";
    return result;
  }
  std::string cause =
      *errorBuffer != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  result.error = TransportError(request, cause);
  // When the latest response's header block had arrived and curl had not
  // moved on to a redirect target yet, the server did answer and only its
  // body broke off: the caller gets the answer with what came, and the
  // error, since a cut-off answer is no success (a key cut in half is no key).
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  if (exchange.headersDone && redirects == exchange.responses - 1)
    result.answer = TakeAnswer(h, exchange);
  return result;
}

// curl checks the server's certificate and name by default; these options
// only narrow what is trusted, add our certificate, or switch checks off.
void SetTls(CURL* h, const TlsOptions& tls) {
  if (!tls.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, tls.caFile.c_str());
    // The system's directory of certificates would be trusted as well.
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (!tls.certFile.empty()) {
    curl_easy_setopt(h, CURLOPT_SSLCERT, tls.certFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLKEY, tls.keyFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  if (tls.insecureSkipVerify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
}

}  // namespace

namespace transfer {

Proxies ProxiesFromEnvironment() {
  return {ProxyFromEnvironment("HTTP_PROXY", "http_proxy"),
          ProxyFromEnvironment("HTTPS_PROXY", "https_proxy"),
          FirstNonEmptyEnv("NO_PROXY", "no_proxy")};
}

void SetUpEasy(Easy& easy, const TlsOptions& tls) {
  InitCurlOnce();
  easy.handle.reset(curl_easy_init());
  CURL* h = easy.handle.get();
  if (h == nullptr) return;  // BeginTransfer reports it
  // Options that hold for every request of this client.
  // An interrupted run abandons the request under way (see interrupt.h).
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Over TLS this makes "http/1.1" the only protocol offered: a server that
  // also speaks HTTP/2 then answers as every other does, status text included
  // (HTTP/2 has no reason phrase).
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer calls for big bodies
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 9L);  // ten requests in a row at most
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // A proxy's answer to CONNECT is not the server's: it must not count as a
  // response, and a refused tunnel is a transport error.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnPreRequest);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.errorBuffer);
  SetTls(h, tls);
}

bool BeginTransfer(Easy& easy, const Request& request, const Proxies& proxies, const Limits& limits,
                   bool freshConnection, Transfer& transfer) {
  CURL* h = easy.handle.get();
  Exchange& exchange = transfer.exchange;
  if (h == nullptr || !BuildHeaderList(HeaderLines(request), transfer.headers, exchange))
    return false;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  SetMethod(h, request);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer.headers.get());
  // Set every time, so that curl never looks at the environment itself.
  const std::string& proxy =
      text::StartsWithFoldAscii(request.url, "https://") ? proxies.https : proxies.http;
  const bool direct = proxy.empty() || IsLoopbackHost(HostOf(request.url));
  curl_easy_setopt(h, CURLOPT_PROXY, direct ? "" : proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxies.noProxy.c_str());

  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, freshConnection ? 1L : 0L);

  exchange.handle = h;
  exchange.origin = OriginOf(request.url.c_str());
  exchange.method = request.method;
  exchange.mayResend = request.method == "GET";
  exchange.follows = request.method == "GET"      ? Exchange::Follows::Any
                     : request.method == "DELETE" ? Exchange::Follows::SameOrigin
                                                  : Exchange::Follows::Resend;
  exchange.limits = limits;
  exchange.lastByte = std::chrono::steady_clock::now();
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  easy.errorBuffer[0] = '\0';
  return true;
}

Result EndTransfer(Easy& easy, CURLcode rc, const Request& request, Transfer& transfer) {
  CURL* h = easy.handle.get();
  // The list and the exchange die with the transfer; the handle must not
  // keep pointing at them.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(h, CURLOPT_PREREQDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  return Outcome(h, rc, request, transfer.exchange, easy.errorBuffer);
}

bool LostOnReusedConnection(CURL* handle, CURLcode rc, const Exchange& exchange) {
  if (rc != CURLE_SEND_ERROR && rc != CURLE_RECV_ERROR && rc != CURLE_GOT_NOTHING) return false;
  if (!exchange.mayResend || exchange.resendRefused || exchange.responses != 0 ||
      !exchange.status.empty()) {
    return false;
  }
  long connects = 0;
  long headerBytes = 0;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes);
  return connects == 0 && headerBytes == 0;
}

Result SetUpFailure(const Request& request) { return Failure(request, "out of memory"); }

Result Failure(const Request& request, std::string_view cause) {
  Result result;
  result.error = TransportError(request, cause);
  return result;
}

}  // namespace transfer

Client::Client(const TlsOptions& tls, const Limits& limits, const Retry& retry)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  impl_->limits = limits;
  impl_->retry = retry;
  impl_->proxies = transfer::ProxiesFromEnvironment();
  transfer::SetUpEasy(impl_->easy, tls);
}

Client::~Client() = default;

namespace {

// One send of `request` on the client's handle, with the one more try on a
// new connection that LostOnReusedConnection allows. `rc` and `current`
// receive how the last try ended, for the decision to send it again.
Result SendOnce(transfer::Easy& easy, const transfer::Proxies& proxies, const Limits& limits,
                const Request& request, CURLcode& rc, transfer::Transfer& current) {
  CURL* h = easy.handle.get();
  for (const bool fresh : {false, true}) {
    current = {};
    if (!transfer::BeginTransfer(easy, request, proxies, limits, fresh, current)) {
      rc = CURLE_FAILED_INIT;
      return transfer::SetUpFailure(request);
    }
    rc = curl_easy_perform(h);
    const bool again = !fresh && transfer::LostOnReusedConnection(h, rc, current.exchange);
    Result result = transfer::EndTransfer(easy, rc, request, current);
    if (!again) return result;
  }
  return {};  // not reached: the try on a new connection returns
}

}  // namespace

Result Client::send(const Request& request) {
  for (int attempt = 1;; ++attempt) {
    CURLcode rc = CURLE_OK;
    transfer::Transfer current;
    Result result = SendOnce(impl_->easy, impl_->proxies, impl_->limits, request, rc, current);
    const retry::NextSend next =
        retry::Plan(impl_->retry, request, rc, current.exchange, result, attempt);
    if (!next.again) return result;
    if (!retry::Wait(next.wait)) return retry::Interrupted(request);
  }
}

}  // namespace http
