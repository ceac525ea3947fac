// Reason phrases of HTTP status codes, as Go's net/http writes them in status
// lines ("404 Not Found", "413 Request Entity Too Large").
#pragma once

#include <string_view>

namespace http {

// Go's reason phrase for `code`; empty for a code Go has no phrase for.
[[nodiscard]] std::string_view ReasonPhrase(int code);

}  // namespace http
