// How the configuration reaches its servers: the base URL form of an
// address, secrets kept outside the file, and the check of every connection
// setting before the first request.
//
// An address without "://" is used as it always was ("host:port", put
// between "http://" and the path unchanged). An address with "://" is a base
// URL "http(s)://host[:port][/prefix]".
#pragma once

#include <string>
#include <string_view>

#include "conf/config.h"
#include "platform/http_client.h"
#include "platform/result.h"

namespace conf {

struct BaseUrl {
  std::string scheme;  // "http" or "https", in lower case
  std::string host;    // as written; an IPv6 address keeps its brackets
  std::string port;    // digits, or empty for the scheme's own port
  std::string prefix;  // "" or "/grafana": no trailing slash

  // "https://host:port", without the prefix.
  std::string origin() const;
};

// True when `addr` is written as a base URL (it holds "://").
bool HasScheme(std::string_view addr);

// Reads a base URL into `out`. The error is the problem ("the scheme \"ftp\"
// is not http or https"); the text of the address is never part of it, since
// it may hold a password.
platform::Status ParseBaseUrl(std::string_view text, BaseUrl& out);

// Replaces "$__env{NAME}" by the value of that environment variable and
// "$__file{/path}" by the file's content less one final line feed, when the
// whole of `value` is written so; any other text stays as it is. The error is
// the problem (unset variable, unreadable file).
platform::Status ExpandSecret(std::string& value);

// Expands the secrets of `config` and checks its addresses, credentials and
// TLS settings. A password or token that holds a control character (a line
// break from a file, say) is refused: it would end the header that carries
// it. The error is the one line that names the first bad member and its
// problem; it never shows the secret. Nothing is sent.
platform::Status ResolveConnection(Config& config);

// The TLS settings of the run's HTTP client.
http::TlsOptions TlsOptionsOf(const Config& config);

// The limits of the run's HTTP client: size_limit_mb and request_timeout_s.
http::Limits LimitsOf(const Config& config);

// How the run's HTTP client sends requests again: retry, or one send of
// each request when it is absent.
http::Retry RetryOf(const Config& config);

}  // namespace conf
