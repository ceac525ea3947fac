// The import modules the -m text selects. Every module, the check and the
// dispatcher ask here. Defined in modules.cpp.
#pragma once

#include <string>

namespace service {

// True when the module with this key runs for the -m text: an empty text
// selects every module, otherwise the key must occur in it, letter case
// significant.
bool moduleSelected(const std::string& modules, const std::string& key);

// The keys of the import modules, in the order they run.
inline constexpr const char* kModuleKeys[] = {"apiKeys", "datasource", "dashboard", "restore",
                                              "connection"};

// True when the -m text selects at least one module.
bool anyModuleSelected(const std::string& modules);

}  // namespace service
