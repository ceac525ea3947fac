// File-system operations for the platform layer. Errors come back as texts
// that name the path and the system's reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fs {

struct ReadResult {
  std::string content;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Reads the whole file; links are followed.
ReadResult ReadFile(const std::string& path);
// The same for a path that must name a regular file (links followed): a
// FIFO, socket or device fails without being read or waited for.
ReadResult ReadRegularFile(const std::string& path);

// The status of `path`, following symbolic links.
struct PathStatus {
  bool exists = false;  // readable status, or EEXIST/ENOTEMPTY from reading it
  bool isFile = false;  // readable status that does not say directory
};
PathStatus Stat(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDir = false;  // the entry itself, links not followed
};
struct ListResult {
  std::vector<DirEntry> entries;  // ascending byte order of the names
  std::string error;
  bool ok() const { return error.empty(); }
};
// Lists a directory without "." and "..", sorted by name; an entry that
// disappears while it is listed is left out.
ListResult ListDir(const std::string& path);

// Creates `path` and its missing parents (0777 before the umask). Returns the
// error text, empty on success or when the folder exists.
std::string MakeDirs(const std::string& path);

// The absolute path of the working directory, empty when it cannot be found.
std::string WorkingDirectory();

// Writes `content` to `path` whole or not at all: it goes to a temporary file
// in the same folder, which is then renamed into place. A replaced file keeps
// its permission bits; a new one gets 0666 before the umask. On failure the
// temporary file is removed and an earlier file at `path` stays as it was.
// Returns the error text, empty on success.
std::string WriteFileAtomic(const std::string& path, std::string_view content);

}  // namespace fs
