// Preloaded (LD_PRELOAD) into the program under test: time() answers the
// seconds in DASHFERRY_FIXED_TIME, so that two runs write the same log
// prefixes and file names, and every dashboard of a run falls in the same
// second. Without the variable it answers the real time.
//
// Built without the sanitizers: it stands before their runtime in the list
// of libraries, which a sanitized program accepts only with
// ASAN_OPTIONS=verify_asan_link_order=0 (the tests that preload it set it).
#include <stdlib.h>
#include <time.h>

extern "C" time_t time(time_t* out) noexcept {
  time_t seconds = 0;
  if (const char* fixed = getenv("DASHFERRY_FIXED_TIME"); fixed != nullptr && *fixed != '\0') {
    seconds = static_cast<time_t>(strtoll(fixed, nullptr, 10));
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seconds = now.tv_sec;
  }
  if (out != nullptr) *out = seconds;
  return seconds;
}
