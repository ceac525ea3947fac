// Loopback-only listening addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct Endpoint {
  std::string host;  // dotted IPv4 text, always within 127.0.0.0/8
  std::uint16_t port = 0;
};

// "127.0.0.N:PORT" or "localhost:PORT". Anything outside 127.0.0.0/8 is
// refused, with the reason in `error`.
[[nodiscard]] std::optional<Endpoint> ParseLoopbackEndpoint(std::string_view text,
                                                            std::string& error);

}  // namespace standin
