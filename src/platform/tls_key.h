// Checks of a client certificate and its key before any request: curl would
// find a bad key only at the first https request, and OpenSSL would ask for
// the pass phrase of an encrypted key on the terminal, in the middle of a
// run that nobody watches.
#pragma once

#include <string>

#include "platform/result.h"

namespace tls {

// The PEM key at `keyFile` is a private key without a pass phrase and
// belongs to the PEM certificate at `certFile`. Never prompts. The error
// says what is wrong with the key ("is encrypted with a pass phrase, ...").
[[nodiscard]] platform::Status CheckClientKey(const std::string& certFile,
                                              const std::string& keyFile);

}  // namespace tls
