// The names of the files the exports write. Defined in file_names.cpp.
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <string_view>

namespace service {

// The file name of one dashboard: the title with "/" and NUL replaced by "_"
// (so the file stays in the export folder), "-", the seconds, and ".json".
// A name already given out in this run (`usedNames`) gets "-2", "-3", ...
// before ".json", so that no dashboard replaces another one written by the
// same run. A title too long for the file system is cut at a character
// boundary.
std::string dashboardFileName(std::string_view title, std::time_t seconds,
                              std::set<std::string>& usedNames);

// `name` made safe as one file name: "/" and each control character (NUL
// among them; text::CharacterAt) replaced by "_", cut at a
// character boundary so that it and `suffix` fit in 255 bytes, then
// `suffix` appended.
std::string safeFileName(std::string_view name, std::string_view suffix);

}  // namespace service
