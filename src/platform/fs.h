// File-system operations for the platform layer. Errors come back as texts
// that name the operation, the path and the system's reason
// ("open /x/y: No such file or directory").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace fs {

// Reads the whole file; links are followed. On failure the content is empty.
[[nodiscard]] platform::Result<std::string> ReadFile(const std::string& path);
// The same for a path that must name a regular file (links followed): a
// FIFO, socket or device fails without being read or waited for.
[[nodiscard]] platform::Result<std::string> ReadRegularFile(const std::string& path);

// The status of `path`, following symbolic links.
struct PathStatus {
  bool exists = false;  // readable status, or EEXIST/ENOTEMPTY from reading it
  bool isFile = false;  // readable status that does not say directory
};
[[nodiscard]] PathStatus Stat(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDir = false;  // the entry itself, links not followed
};
// Lists a directory without "." and "..", in ascending byte order of the
// names; an entry that disappears while it is listed is left out. On failure
// the list is empty.
[[nodiscard]] platform::Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Creates `path` and its missing parents (0777 before the umask). Succeeds
// when the folder exists already.
[[nodiscard]] platform::Status MakeDirs(const std::string& path);

// The absolute path of the working directory, empty when it cannot be found.
[[nodiscard]] std::string WorkingDirectory();

// Writes `content` to `path` whole or not at all: it goes to a temporary file
// in the same folder, which is then renamed into place. A replaced file keeps
// its permission bits; a new one gets 0666 before the umask. On failure the
// temporary file is removed and an earlier file at `path` stays as it was.
[[nodiscard]] platform::Status WriteFileAtomic(const std::string& path, std::string_view content);

}  // namespace fs
