// A backup of every organisation written by hand, for the tests of its
// restore and of the check's word on it.
#pragma once

#include <string>

#include "support/run_binary.h"

namespace testing_support {

// A backup of two organisations, "Main Org." (folder Main) and "Other"
// (folder Other), each with one dashboard at the root (uid uMain, uOther,
// both titled "x"). Returns its folder.
inline std::string MakeOrganizationsBackup() {
  const std::string dir = TempDir() + "/backup";
  WriteFile(
      dir + "/manifest.json",
      R"({"format":"dashferry-backup/1","time":"t","serverVersion":"","folders":[],"dashboards":[],)"
      R"("datasources":[],"organizations":[{"dir":"Main","id":1,"name":"Main Org."},)"
      R"({"dir":"Other","id":3,"name":"Other"}]})");
  for (const std::string org : {"Main", "Other"}) {
    WriteFile(
        dir + "/" + org + "/manifest.json",
        R"({"format":"dashferry-backup/1","time":"t","serverVersion":"","folders":[],)"
        R"("dashboards":[{"uid":"u)" +
            org +
            R"(","title":"x","folderUid":"","version":1,"file":"General/x.json"}],"datasources":[]})");
    WriteFile(dir + "/" + org + "/General/x.json", R"({"title":"x"})");
  }
  return dir;
}

}  // namespace testing_support
