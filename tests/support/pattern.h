// Regular expressions for tests (ECMAScript syntax, as std::regex reads
// them). Only pattern.cpp includes <regex>: every file that does takes about
// half a minute to compile. std::regex walks recursively, so keep the texts
// matched against a pattern short (log lines, not whole answers).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The whole match first, then each group ("" for a group that took no part).
using Groups = std::vector<std::string>;

// `text` with every character that a pattern treats specially escaped, so
// that the pattern matches it literally.
std::string RegexLiteral(std::string_view text);

// True when all of `text` matches `pattern`; then `groups`, when given,
// receives the groups.
bool FullMatch(const std::string& text, const std::string& pattern, Groups* groups = nullptr);

// `text` with each match of `pattern`, left to right, replaced by what
// `replacement` makes of its groups.
std::string ReplaceEach(const std::string& text, const std::string& pattern,
                        const std::function<std::string(const Groups&)>& replacement);

// How many matches of `pattern` stand in `text`, one after another.
std::size_t CountMatches(const std::string& text, const std::string& pattern);

}  // namespace testing_support
