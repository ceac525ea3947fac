// How alike two names are, for telling a typo from a name of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// The Levenshtein distance: the fewest single-byte insertions, deletions
// and substitutions that turn `a` into `b`. Letter case counts.
std::size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace text
