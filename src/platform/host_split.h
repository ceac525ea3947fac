// Splitting "host:port" into its host and port.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace hostport {

struct HostPort {
  std::string host;
  std::string port;
};

// "[::1]:80" gives the host "::1". An error reads "address <text>: <reason>",
// or the reason alone for an empty text. The port is not examined and an empty host
// is accepted. Reasons: "missing port in address", "missing ']' in address",
// "too many colons in address", "unexpected '[' in address",
// "unexpected ']' in address".
[[nodiscard]] platform::Result<HostPort> SplitHostPort(std::string_view hostport);

}  // namespace hostport
