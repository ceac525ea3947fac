// Writes a configuration file for end-to-end tests.
#pragma once

#include <string>

#include "support/run_binary.h"

namespace testing_support {

// A configuration naming `grafanaAddr` with user "admin" and password
// `password`, plus `extraMembers` (e.g. R"("export":{...})"), written to
// dir/config.json. Returns its path.
inline std::string WriteConfig(const std::string& dir, const std::string& grafanaAddr,
                               const std::string& extraMembers = "",
                               const std::string& password = "secret") {
  std::string text = R"({"grafana_addr":")" + grafanaAddr +
                     R"(","grafana_user":"admin","grafana_pass":")" + password + "\"";
  if (!extraMembers.empty()) text += "," + extraMembers;
  text += "}";
  return WriteFile(dir + "/config.json", text);
}

}  // namespace testing_support
