// Splitting "host:port" on arbitrary bytes: a split puts the pieces back
// together into the input; a failure names one of the known reasons.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/host_split.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const platform::Result<hostport::HostPort> r = hostport::SplitHostPort(input);
  if (!r.ok()) {
    // A failed split must leave no partial host or port behind.
    FUZZ_CHECK(r.value.host.empty() && r.value.port.empty(), r.error);
    // Errors repeat the input, except when it is empty. "abc" without a port must give "address
    // abc: missing port in address".
    const std::string prefix = input.empty() ? "" : "address " + std::string(input) + ": ";
    FUZZ_CHECK(r.error.substr(0, prefix.size()) == prefix, r.error);
    const std::string reason = r.error.substr(prefix.size());
    FUZZ_CHECK(reason == "missing port in address" || reason == "missing ']' in address" ||
                   reason == "too many colons in address" ||
                   reason == "unexpected '[' in address" || reason == "unexpected ']' in address",
               r.error);
    return 0;
  }
  FUZZ_CHECK(r.value.port.find(':') == std::string::npos, r.value.port);
  FUZZ_CHECK(r.value.port.find_first_of("[]") == std::string::npos, r.value.port);
  const bool bracketed = !input.empty() && input[0] == '[';
  // Brackets aren't part of the host, so they are put back before comparing: "[::1]:80" splits
  // into "::1" and "80" and joins to the same text.
  const std::string joined =
      bracketed ? "[" + r.value.host + "]:" + r.value.port : r.value.host + ":" + r.value.port;
  FUZZ_CHECK(joined == input, joined);
  FUZZ_CHECK(r.value.host.find_first_of("[]") == std::string::npos, r.value.host);
  // Only a bracketed host may contain colons; otherwise the border between host and port would be
  // unclear.
  if (!bracketed) FUZZ_CHECK(r.value.host.find(':') == std::string::npos, r.value.host);
  return 0;
}
