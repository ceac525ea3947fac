// The one shape of a fallible call's outcome below main: a value, or the text
// of what went wrong. No exception crosses a layer; a caller that drops an
// outcome gets a compiler warning.
//
// The error text is complete and ready for a log line (it names the path,
// the field or the cause); an empty text means success, and then `value`
// holds the result. On failure `value` is its default.
#pragma once

#include <string>

namespace platform {

template <typename T>
struct [[nodiscard]] Result {
  T value{};
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }
};

// The outcome of a call that gives back nothing but may fail.
struct [[nodiscard]] Status {
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }
};

}  // namespace platform
