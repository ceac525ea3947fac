/*
 * Turns a release text into a Generation by splitting it at the dots and checking each part. The
 * error text is set before the first check and cleared only on success, so each early return
 * already carries its message.
 */
#include "generation.h"

#include <array>

#include "formats.h"

namespace standin {

namespace {

// A whole number of one to three digits.
bool SmallNumber(std::string_view text, int& out) {
  std::int64_t n = 0;
  // Three characters at most keep the value within 999, so the cast to int loses nothing.
  if (text.empty() || text.size() > 3 || text.front() == '-' || text.front() == '+' ||
      !ParseInt64(text, n)) {
    return false;
  }
  out = static_cast<int>(n);
  return true;
}

}  // namespace

std::optional<Generation> ParseGeneration(std::string_view text, std::string& error) {
  // The late minor of each major that "MAJOR.x" stands for, from 8 on.
  constexpr std::array<int, 6> kLateMinor = {5, 5, 4, 6, 2, 3};
  error = "a Grafana version from 8.0 to 13.x, such as 8.5, 11.3.1 or 13.x: " + std::string(text);
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  Generation g;
  if (!SmallNumber(text.substr(0, dot), g.major) || g.major < 8 || g.major > 13)
    return std::nullopt;
  std::string_view rest = text.substr(dot + 1);
  std::string patch = "0";
  if (rest == "x") {
    // The range check above keeps the index within 0 to 5: "13.x" reads entry 5 and gets minor 3.
    g.minor = kLateMinor[static_cast<std::size_t>(g.major - 8)];
  } else {
    const std::size_t second = rest.find('.');
    if (second != std::string_view::npos) {
      int p = 0;
      if (!SmallNumber(rest.substr(second + 1), p)) return std::nullopt;
      patch = std::to_string(p);
      rest = rest.substr(0, second);
    }
    if (!SmallNumber(rest, g.minor)) return std::nullopt;
  }
  g.version = std::to_string(g.major) + "." + std::to_string(g.minor) + "." + patch;
  error.clear();
  return g;
}

}  // namespace standin
