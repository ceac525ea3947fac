/*
 * Turns a HOST:PORT text into a loopback IPv4 endpoint and opens a listening TCP socket on it.
 * ListenOn binds whatever address the Endpoint holds, so the loopback rule is kept by
 * ParseLoopbackEndpoint alone. Both report failure through their result and put the reason in
 * error.
 */
#include "listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "text_util.h"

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
  const std::uint32_t a = ntohl(addr.s_addr);
  if ((a >> 24) != 127) {
    error = "address " + std::string(text) + ": only loopback addresses (127.0.0.0/8) are served";
    return std::nullopt;
  }
  return Endpoint{host, a, static_cast<std::uint16_t>(port)};
}

Fd ListenOn(const Endpoint& endpoint, std::uint16_t& boundPort, std::string& error) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = std::string("socket: ") + std::strerror(errno);
    return Fd();
  }
  // Lets a restarted server bind its port again while old connections are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(endpoint.address);
  sa.sin_port = htons(endpoint.port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    error = "bind " + endpoint.host + ":" + std::to_string(endpoint.port) + ": " + std::strerror(errno);
    return Fd();
  }
  if (::listen(fd.get(), 128) != 0) {
    error = std::string("listen: ") + std::strerror(errno);
    return Fd();
  }
  // Read back after bind, since a requested port of 0 is replaced by the one the kernel picked.
  socklen_t len = sizeof sa;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  boundPort = ntohs(sa.sin_port);
  return fd;
}

}  // namespace standin
