// Loopback-only listening sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fd.h"

namespace standin {

struct Endpoint {
  std::string host;       // dotted IPv4 text, always within 127.0.0.0/8
  std::uint32_t address;  // host byte order
  std::uint16_t port;
};

// "127.0.0.N:PORT" or "localhost:PORT". Anything outside 127.0.0.0/8 is refused.
std::optional<Endpoint> ParseLoopbackEndpoint(std::string_view text, std::string& error);

// Binds and listens (non-blocking); a port of 0 takes any free one, and
// `boundPort` tells which.
Fd ListenOn(const Endpoint& endpoint, std::uint16_t& boundPort, std::string& error);

}  // namespace standin
