// The file name given to an exported dashboard, from an arbitrary title and
// clock reading. Input: eight bytes of seconds, then the title.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "service/export/file_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t raw = 0;
  std::memcpy(&raw, data, std::min(size, sizeof raw));
  const auto seconds = static_cast<std::time_t>(raw);
  const std::size_t skip = std::min(size, sizeof raw);
  const std::string_view title(reinterpret_cast<const char*>(data) + skip, size - skip);

  const std::filesystem::path folder = "/export/folder";
  service::UsedNames used;
  std::set<std::string> given;
  // The same title three times in one run: three different names.
  for (int round = 0; round < 3; ++round) {
    const std::string name = service::dashboardFileName(title, seconds, used);
    FUZZ_CHECK(!name.empty(), "empty name");
    FUZZ_CHECK(name.find('/') == std::string::npos, name);
    FUZZ_CHECK(name.find('\0') == std::string::npos, name);
    FUZZ_CHECK(name != "." && name != "..", name);
    FUZZ_CHECK(name.size() <= 255, name);
    FUZZ_CHECK(name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0, name);
    const std::filesystem::path placed = (folder / name).lexically_normal();
    FUZZ_CHECK(placed.parent_path() == folder, placed.string());
    FUZZ_CHECK(given.insert(name).second, name);
    // A short title keeps every byte but "/" and NUL.
    if (title.size() <= 200) {
      for (std::size_t i = 0; i < title.size(); ++i) {
        const char want = title[i] == '/' || title[i] == '\0' ? '_' : title[i];
        FUZZ_CHECK(name[i] == want, name);
      }
    }
  }
  return 0;
}
