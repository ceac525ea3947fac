/*
 * Turns an address text into a host and port, refusing hosts beyond the loopback network. The port
 * is checked first, then the host's syntax, then its range; the first failure sets error and
 * returns nullopt.
 */
#include "endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "formats.h"

namespace standin {

std::optional<Endpoint> ParseLoopbackEndpoint(std::string_view text, std::string& error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error = "address " + std::string(text) + ": missing port";
    return std::nullopt;
  }
  std::string host(text.substr(0, colon));
  if (host == "localhost") host = "127.0.0.1";
  std::int64_t port = -1;
  if (!ParseInt64(text.substr(colon + 1), port) || port < 0 || port > 65535) {
    error = "address " + std::string(text) + ": bad port";
    return std::nullopt;
  }
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
    error = "address " + std::string(text) + ": host must be an IPv4 loopback address (127.x.y.z)";
    return std::nullopt;
  }
  if ((ntohl(addr.s_addr) >> 24) != 127) {
    error = "address " + std::string(text) + ": only loopback addresses (127.0.0.0/8) are served";
    return std::nullopt;
  }
  return Endpoint{host, static_cast<std::uint16_t>(port)};
}

}  // namespace standin
