// Splitting "host:port" into its host and port.
#pragma once

#include <string>
#include <string_view>

namespace hostport {

struct SplitResult {
  std::string host;
  std::string port;
  std::string error;  // "address <text>: <reason>", or the reason alone for an empty text
  bool ok() const { return error.empty(); }
};

// "[::1]:80" gives the host "::1". The port is not examined and an empty host
// is accepted. Reasons: "missing port in address", "missing ']' in address",
// "too many colons in address", "unexpected '[' in address",
// "unexpected ']' in address".
SplitResult SplitHostPort(std::string_view hostport);

}  // namespace hostport
