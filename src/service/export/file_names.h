// The names of the files the exports write. Defined in file_names.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The file names one run has given out. An export of a hundred thousand
// dashboards keeps the names of the current second whole and of every other
// second only a 64-bit hash: a name of another second can come again only
// when the clock steps back, and two names of one hash (about one chance in
// 10^9 at a million names) cost a "-2" that was not needed.
struct UsedNames {
  std::time_t second = 0;
  std::set<std::string> current;       // the names given out at `second`
  std::vector<std::uint64_t> earlier;  // the hashes of all others, sorted
};

// The file name of one dashboard: the title with "/" and NUL replaced by "_"
// (so the file stays in the export folder), "-", the seconds, and ".json".
// A name already given out in this run (`used`) gets "-2", "-3", ...
// before ".json", so that no dashboard replaces another one written by the
// same run. A title too long for the file system is cut at a character
// boundary.
std::string dashboardFileName(std::string_view title, std::time_t seconds, UsedNames& used);

// `name` made safe as one file name: "/" and each control character (NUL
// among them; text::CharacterAt) replaced by "_", cut at a
// character boundary so that it and `suffix` fit in 255 bytes, then
// `suffix` appended.
std::string safeFileName(std::string_view name, std::string_view suffix);

}  // namespace service
