#include "service/export/file_names.h"

#include <algorithm>
#include <functional>

#include "platform/text.h"

namespace service {
namespace {

// The longest file name most Linux file systems take, in bytes.
constexpr std::size_t kNameMax = 255;

// Cuts `s` to at most `max` bytes without splitting a UTF-8 character.
std::string_view cutAtCharacter(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = 0;
  while (end < max) {
    std::size_t len = text::Utf8SequenceLength(s, end);
    if (len == 0) len = 1;  // a stray byte is a character of its own
    if (end + len > max) break;
    end += len;
  }
  return s.substr(0, end);
}

std::uint64_t nameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

// Moves the names of the second before `seconds` to the hashes.
void turnSecond(UsedNames& used, std::time_t seconds) {
  if (seconds == used.second) return;
  const auto middle = static_cast<std::ptrdiff_t>(used.earlier.size());
  for (const std::string& name : used.current) used.earlier.push_back(nameHash(name));
  std::sort(used.earlier.begin() + middle, used.earlier.end());
  std::inplace_merge(used.earlier.begin(), used.earlier.begin() + middle, used.earlier.end());
  used.current.clear();
  used.second = seconds;
}

}  // namespace

std::string safeFileName(std::string_view name, std::string_view suffix) {
  const std::string_view cut =
      cutAtCharacter(name, suffix.size() < kNameMax ? kNameMax - suffix.size() : 0);
  // A control character (NUL among them) would forge lines or talk to the
  // terminal wherever the name is shown: each one becomes "_", as "/" does.
  std::string safe;
  safe.reserve(cut.size() + suffix.size());
  for (std::size_t i = 0; i < cut.size();) {
    const text::Character ch = text::CharacterAt(cut, i);
    if (ch.control || cut[i] == '/') {
      safe.push_back('_');
    } else {
      safe.append(cut, i, ch.length);
    }
    i += ch.length;
  }
  return safe.append(suffix);
}

std::string dashboardFileName(std::string_view title, std::time_t seconds, UsedNames& used) {
  turnSecond(used, seconds);
  std::string stamp = "-" + std::to_string(seconds);
  for (int n = 1;; ++n) {
    std::string suffix = n == 1 ? stamp + ".json" : stamp + "-" + std::to_string(n) + ".json";
    std::string name = safeFileName(title, suffix);
    if (used.current.count(name) != 0 ||
        std::binary_search(used.earlier.begin(), used.earlier.end(), nameHash(name))) {
      continue;
    }
    used.current.insert(name);
    return name;
  }
}
}  // namespace service
