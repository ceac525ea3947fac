/*
 * Matches module keys as plain substrings of the -m text: "datasource,restore" selects two
 * modules, "dash" selects none.
 */
#include "service/modules.h"

namespace service {

bool moduleSelected(const std::string& modules, const std::string& key) {
  return modules.empty() || modules.find(key) != std::string::npos;
}

bool anyModuleSelected(const std::string& modules) {
  for (const char* key : kModuleKeys) {
    if (moduleSelected(modules, key)) return true;
  }
  return false;
}

}  // namespace service
