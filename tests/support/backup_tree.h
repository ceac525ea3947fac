// A backup folder read back whole, for the tests that compare two backups.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/run_binary.h"

namespace testing_support {

// Every file below `dir`, by relative path.
inline std::map<std::string, std::string> ReadTree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    files[std::filesystem::relative(e.path(), dir).string()] = ReadFileOrEmpty(e.path().string());
  }
  return files;
}

// The manifest with its time replaced by "<t>".
inline std::string WithoutTime(std::string manifest) {
  const std::string key = "\"time\":\"";
  const std::size_t at = manifest.find(key);
  if (at != std::string::npos && manifest.size() >= at + key.size() + 20) {
    manifest.replace(at + key.size(), 20, "<t>");
  }
  return manifest;
}

}  // namespace testing_support
