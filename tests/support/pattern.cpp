/*
 * Wraps std::regex behind plain strings: each function that takes a pattern compiles it anew at
 * the call, and GroupsOf copies match results into strings that outlive the match.
 */
#include "support/pattern.h"

#include <regex>

namespace testing_support {
namespace {

Groups GroupsOf(const std::smatch& m) {
  Groups groups;
  for (const auto& group : m) groups.push_back(group.str());
  return groups;
}

}  // namespace

std::string RegexLiteral(std::string_view text) {
  static constexpr std::string_view kSpecial = R"(.^$|()[]{}*+?\)";
  std::string out;
  for (char c : text) {
    // The backslash is in the list itself, so `a.b\` becomes `a\.b\\`.
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

bool FullMatch(const std::string& text, const std::string& pattern, Groups* groups) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex(pattern))) return false;
  if (groups != nullptr) *groups = GroupsOf(m);
  return true;
}

std::string ReplaceEach(const std::string& text, const std::string& pattern,
                        const std::function<std::string(const Groups&)>& replacement) {
  const std::regex compiled(pattern);
  std::string out;
  auto rest = text.cbegin();
  // `rest` marks the end of the previous match. With `\d` on "a1b2", the loop copies "a", replaces
  // "1", copies "b" and replaces "2"; text after the last match is added below.
  for (std::sregex_iterator it(text.begin(), text.end(), compiled), end; it != end; ++it) {
    out.append(rest, (*it)[0].first);
    out += replacement(GroupsOf(*it));
    rest = (*it)[0].second;
  }
  out.append(rest, text.cend());
  return out;
}

std::size_t CountMatches(const std::string& text, const std::string& pattern) {
  const std::regex compiled(pattern);
  return static_cast<std::size_t>(std::distance(
      std::sregex_iterator(text.begin(), text.end(), compiled), std::sregex_iterator()));
}

}  // namespace testing_support
