/*
 * Cuts the text at its last colon, then checks the brackets and colons around the cut. Bracketed
 * and plain hosts take separate branches, which set the host and where the shared bracket scans
 * start. Rejections go through fail, which leaves host and port empty.
 */
#include "platform/host_split.h"

namespace hostport {
namespace {

platform::Result<HostPort> fail(std::string_view hostport, std::string_view reason) {
  platform::Result<HostPort> r;
  r.error = hostport.empty() ? std::string(reason)
                             : "address " + std::string(hostport) + ": " + std::string(reason);
  return r;
}

}  // namespace

platform::Result<HostPort> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return fail(hostport, kMissingPort);

  std::string_view host;
  std::size_t afterOpen = 0;   // where a second '[' would be unexpected from
  std::size_t afterClose = 0;  // where a second ']' would be unexpected from
  // A colon was found, so the text is not empty and index 0 exists.
  if (hostport[0] == '[') {
    std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) return fail(hostport, "missing ']' in address");
    if (close + 1 == hostport.size()) return fail(hostport, kMissingPort);
    // In "[::1]:x:80" close is 4 and the last colon 7, so the character at 5 picks the reason; the
    // check above ensures it exists.
    if (close + 1 != colon) {
      return fail(hostport, hostport[close + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = hostport.substr(1, close - 1);
    afterOpen = 1;
    afterClose = close + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail(hostport, kTooManyColons);
  }
  if (hostport.find('[', afterOpen) != std::string_view::npos) {
    return fail(hostport, "unexpected '[' in address");
  }
  // This scan covers the port too: in "[ab]:8]0" it starts at 4 and finds the bracket at 6.
  if (hostport.find(']', afterClose) != std::string_view::npos) {
    return fail(hostport, "unexpected ']' in address");
  }
  platform::Result<HostPort> r;
  r.value.host = std::string(host);
  r.value.port = std::string(hostport.substr(colon + 1));
  return r;
}

}  // namespace hostport
