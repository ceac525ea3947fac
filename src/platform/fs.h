// File-system operations for the platform layer. Errors come back as texts
// that name the operation, the path and the system's reason
// ("open /x/y: No such file or directory").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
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
  bool isDir = false;   // the entry itself, links not followed
  bool isLink = false;  // the entry is a symbolic link
};
// Lists a directory without "." and "..", in ascending byte order of the
// names; an entry that disappears while it is listed is left out. On failure
// the list is empty.
[[nodiscard]] platform::Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Creates `path` and its missing parents (0777 before the umask). Succeeds
// when the folder exists already.
[[nodiscard]] platform::Status MakeDirs(const std::string& path);
// Whether MakeDirs(path) and a file written into it could succeed, found
// without creating anything: the nearest existing folder on the way must
// be a folder we may write into. The error reads as MakeDirs's or the
// write's would ("mkdir /a/b: Not a directory").
[[nodiscard]] platform::Status CanCreateIn(const std::string& path);

// The absolute path of `path` with every link, "." and ".." resolved
// (realpath).
[[nodiscard]] platform::Result<std::string> RealPath(const std::string& path);

// The absolute path of the working directory, empty when it cannot be found.
[[nodiscard]] std::string WorkingDirectory();

// Writes `content` to `path` whole or not at all: it goes to a temporary file
// in the same folder, which is then renamed into place. A replaced file keeps
// its permission bits; a new one gets 0666 before the umask. On failure the
// temporary file is removed and an earlier file at `path` stays as it was.
[[nodiscard]] platform::Status WriteFileAtomic(const std::string& path, std::string_view content);
// The same for a secret: the file gets 0600 whatever was there before, and
// reaches the disk (fsync) before it is renamed into place.
[[nodiscard]] platform::Status WriteSecretFileAtomic(const std::string& path,
                                                     std::string_view content);

// True for the names of the temporary files that WriteFileAtomic and
// StageFileBelow make: kTemporaryPrefix and six letters or digits.
inline constexpr std::string_view kTemporaryPrefix = ".dashferry-";
[[nodiscard]] bool IsTemporaryName(std::string_view name);

// Paths below a root folder. `root` is opened as it is given, links in it
// followed (it is the operator's); each component of the relative path
// `rel` ("a/b/c.json", no empty, "." or ".." part) is opened without
// following a symbolic link, so that nothing below the root can lead the
// call elsewhere. A link anywhere below the root fails the call:
// "open <root>/<rel>: <root>/<part> is a symbolic link, not followed".
// Other errors name the operation and <root>/<rel> as above.

// The folders below a root that the calls below have opened, held open
// for the calls that follow on the same tree: a backup that writes
// thousands of files into a few dozen folders opens each folder once,
// where a walk from the root for every call opened each part of each path
// again. Each folder is opened as the walk from the root would open it
// (without following a link below the root) and then trusted while it is
// held: a folder that is swapped for a link meanwhile is not followed, the
// calls go on in the folder that was opened. At most kHeldDirs are held;
// the least recently used is closed and opened again when it is needed.
struct HeldDir {
  std::string rel;  // "" for the root
  int fd = -1;
};
struct TreeBelow {
  static constexpr std::size_t kHeldDirs = 64;
  std::string root;
  std::vector<HeldDir> held;  // the most recently used last

  TreeBelow() = default;
  explicit TreeBelow(std::string rootPath) : root(std::move(rootPath)) {}
  TreeBelow(TreeBelow&& other) noexcept;
  TreeBelow& operator=(TreeBelow&& other) noexcept;
  TreeBelow(const TreeBelow&) = delete;
  TreeBelow& operator=(const TreeBelow&) = delete;
  ~TreeBelow();
};

// Reads the regular file <root>/<rel>. A FIFO, socket or device fails
// unread; so does a file of more than `limitMb` MiB, before any byte of it
// is read: "read <path>: the file holds N bytes, more than the limit of
// M MiB".
[[nodiscard]] platform::Result<std::string> ReadFileBelow(const std::string& root,
                                                          const std::string& rel,
                                                          std::int64_t limitMb);

// The same file given to `take` piece by piece (64 KiB at most each), so
// that a large file need not be held whole; `take` returns false to stop
// the reading, which then fails with kPiecesStopped. A file that grows past
// the limit while it is read fails as ReadFileBelow's does.
inline constexpr std::string_view kPiecesStopped = "stopped";
[[nodiscard]] platform::Status ReadFileBelowInPieces(
    const std::string& root, const std::string& rel, std::int64_t limitMb,
    const std::function<bool(std::string_view)>& take);

// Creates the missing folders of `rel` below `root` (0777 before the
// umask); `root` itself must exist. Appends the relative path of each folder
// it created to `created`, parents first.
[[nodiscard]] platform::Status MakeDirsBelow(const std::string& root, const std::string& rel,
                                             std::vector<std::string>& created);

// Writes `content` to a new temporary file in the folder of <root>/<rel>,
// flushed to the disk unless `flush` is false (the caller flushes the
// whole tree at once, SyncFileSystemsBelow), with the permission bits the
// file at <root>/<rel> has (0666 before the umask when there is none).
// Returns the temporary's name, which CommitFileBelow renames to
// <root>/<rel>. Fails when <root>/<rel> is a folder or a symbolic link; on
// failure no temporary stays.
[[nodiscard]] platform::Result<std::string> StageFileBelow(const std::string& root,
                                                           const std::string& rel,
                                                           std::string_view content,
                                                           bool flush = true);

// Renames the temporary `tempName` that StageFileBelow made for `rel` to
// <root>/<rel>.
[[nodiscard]] platform::Status CommitFileBelow(const std::string& root, const std::string& rel,
                                               const std::string& tempName);

// Removes the file (or, with `dir`, the empty folder) <root>/<rel>; a link
// is removed itself, never followed.
[[nodiscard]] platform::Status RemoveBelow(const std::string& root, const std::string& rel,
                                           bool dir = false);

// Flushes the folder <root>/<rel> ("" for the root) to the disk, so that
// the names renamed or created in it survive a power cut.
[[nodiscard]] platform::Status SyncDirBelow(const std::string& root, const std::string& rel);

// Flushes to the disk everything written so far on the file systems that
// hold the folder <root> and the folders `rels` below it ("" for the root),
// one syncfs for each file system. A tree of files staged unflushed then
// reaches the disk at once, before any of them is renamed into place,
// where a flush per file would wait for the disk once per file.
[[nodiscard]] platform::Status SyncFileSystemsBelow(const std::string& root,
                                                    const std::vector<std::string>& rels);

// The calls above on the folders that `tree` holds or opens, for a run that
// makes many calls below one root; their errors read the same.
[[nodiscard]] platform::Status MakeDirsBelow(TreeBelow& tree, const std::string& rel,
                                             std::vector<std::string>& created);
[[nodiscard]] platform::Result<std::string> StageFileBelow(TreeBelow& tree, const std::string& rel,
                                                           std::string_view content,
                                                           bool flush = true);
// The same for content given piece by piece: `pieces` calls its argument
// with each in turn, so that a large file need not be held whole.
using ContentPieces = std::function<void(const std::function<void(std::string_view)>& put)>;
[[nodiscard]] platform::Result<std::string> StageFileBelow(TreeBelow& tree, const std::string& rel,
                                                           const ContentPieces& pieces,
                                                           bool flush = true);
[[nodiscard]] platform::Status CommitFileBelow(TreeBelow& tree, const std::string& rel,
                                               const std::string& tempName);
[[nodiscard]] platform::Status RemoveBelow(TreeBelow& tree, const std::string& rel,
                                           bool dir = false);
[[nodiscard]] platform::Status SyncDirBelow(TreeBelow& tree, const std::string& rel);
[[nodiscard]] platform::Status SyncFileSystemsBelow(TreeBelow& tree,
                                                    const std::vector<std::string>& rels);

}  // namespace fs
