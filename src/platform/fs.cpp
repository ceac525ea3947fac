#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <set>
#include <utility>

namespace fs {
namespace {

std::string Describe(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

struct FdCloser {
  int fd;
  explicit FdCloser(int f) : fd(f) {}
  FdCloser(FdCloser&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FdCloser& operator=(FdCloser&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

namespace {

constexpr std::uint64_t kNoLimit = UINT64_MAX;

std::string TooLarge(const std::string& path, std::int64_t limitMb, std::string_view holds) {
  return "read " + path + ": the file holds " + std::string(holds) + " the limit of " +
         std::to_string(limitMb) + " MiB";
}

// Reads from `fd` to its end into `r`. A file bigger than the memory left
// fails like any other read; so does one that grows past `limit` bytes
// while it is read.
void ReadAll(int fd, const std::string& path, platform::Result<std::string>& r,
             std::uint64_t limit = kNoLimit, std::int64_t limitMb = 0) {
  try {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      r.value.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        r.error = Describe("read", path, errno);
        std::string().swap(r.value);
        return;
      }
      if (n == 0) break;
      if (static_cast<std::uint64_t>(n) > limit - r.value.size()) {
        r.error = TooLarge(path, limitMb, "more than");
        std::string().swap(r.value);
        return;
      }
      r.value.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::exception&) {  // bad_alloc, or length_error beyond a string's size
    std::string().swap(r.value);
    r.error = Describe("read", path, ENOMEM);
  }
}

}  // namespace

platform::Result<std::string> ReadFile(const std::string& path) {
  platform::Result<std::string> r;
  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    r.error = Describe("open", path, errno);
    return r;
  }
  ReadAll(f.fd, path, r);
  return r;
}

namespace {

// Only a regular file is read: a device may never end, and opening a FIFO
// waits for a writer. A directory fails at the read as usual.
bool RefuseUnlessRegular(const struct stat& s, const std::string& path, std::string& error) {
  if (S_ISREG(s.st_mode) || S_ISDIR(s.st_mode)) return false;
  error = "read " + path + ": not a regular file";
  return true;
}

}  // namespace

platform::Result<std::string> ReadRegularFile(const std::string& path) {
  platform::Result<std::string> r;
  struct stat st {};
  const auto refuse = [&](const struct stat& s) { return RefuseUnlessRegular(s, path, r.error); };
  if (::stat(path.c_str(), &st) == 0 && refuse(st)) return r;
  // Non-blocking, in case the path was replaced by a FIFO since.
  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) {
    r.error = Describe("open", path, errno);
    return r;
  }
  if (::fstat(f.fd, &st) == 0 && refuse(st)) return r;
  ReadAll(f.fd, path, r);
  return r;
}

PathStatus Stat(const std::string& path) {
  PathStatus s;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.isFile = !S_ISDIR(st.st_mode);
  } else {
    s.exists = errno == EEXIST || errno == ENOTEMPTY;
  }
  return s;
}

platform::Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  platform::Result<std::vector<DirEntry>> r;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) {
    r.error = Describe("open", path, errno);
    return r;
  }
  const int dirFd = ::dirfd(dir.get());
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) {
        r.error = Describe("readdirent", path, errno);
        r.value.clear();
        return r;
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), false, false};
    if (e->d_type == DT_DIR) {
      entry.isDir = true;
    } else if (e->d_type == DT_LNK) {
      entry.isLink = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone while we listed
        r.error = Describe("lstat", path + "/" + entry.name, errno);
        r.value.clear();
        return r;
      }
      entry.isDir = S_ISDIR(st.st_mode);
      entry.isLink = S_ISLNK(st.st_mode);
    }
    r.value.push_back(std::move(entry));
  }
  std::sort(r.value.begin(), r.value.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return r;
}

platform::Status MakeDirs(const std::string& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return {Describe("mkdir", path, ENOTDIR)};
  }
  // Create each missing component from the top down.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/') continue;
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      return {Describe("mkdir", part, errno)};
    }
  }
  if (::stat(path.c_str(), &st) != 0) return {Describe("mkdir", path, errno)};
  if (!S_ISDIR(st.st_mode)) return {Describe("mkdir", path, ENOTDIR)};
  return {};
}

platform::Status CanCreateIn(const std::string& path) {
  std::string existing = path.empty() ? std::string(".") : path;
  std::string missing;  // the first component below `existing` that is not there
  struct stat st {};
  while (::stat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return {Describe("mkdir", existing, errno)};
    const std::size_t slash = existing.find_last_of('/');
    missing = existing;
    if (slash == std::string::npos) {
      existing = ".";
    } else {
      existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    }
  }
  if (!S_ISDIR(st.st_mode)) return {Describe("mkdir", missing.empty() ? path : missing, ENOTDIR)};
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    return {Describe(missing.empty() ? "open" : "mkdir", missing.empty() ? path : missing, errno)};
  }
  return {};
}

platform::Result<std::string> RealPath(const std::string& path) {
  platform::Result<std::string> r;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    r.error = Describe("realpath", path, errno);
    return r;
  }
  r.value = resolved.get();
  return r;
}

std::string WorkingDirectory() {
  // The shell's name for it when PWD really names this directory, like `pwd`.
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat a {
    }, b{};
    if (::stat(pwd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      return pwd;
    }
  }
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

namespace {

// 0666 less the process's umask: the bits a new file gets.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// What failed of a step on a file: the operation's name and its errno.
struct Failure {
  std::string_view op;
  int err = 0;
};

// Gives the new temporary file `f` its permission bits, writes all of
// `content` to it, flushes it to the disk when `sync`, and closes it.
Failure FillFile(FdCloser& f, mode_t mode, const ContentPieces& pieces, bool sync) {
  if (::fchmod(f.fd, mode) != 0) return {"chmod", errno};
  int writeErr = 0;  // the first failed write's; the pieces after it are dropped
  pieces([&](std::string_view content) {
    for (std::size_t done = 0; writeErr == 0 && done < content.size();) {
      const ssize_t n = ::write(f.fd, content.data() + done, content.size() - done);
      if (n < 0) {
        if (errno != EINTR) writeErr = errno;
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
  });
  if (writeErr != 0) return {"write", writeErr};
  if (sync && ::fsync(f.fd) != 0) return {"fsync", errno};
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return {"close", errno};
  return {};
}

// `secret`: 0600 and synced; otherwise the bits of the file it replaces, or
// 0666 less the umask.
platform::Status writeAtomic(const std::string& path, std::string_view content, bool secret) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + ".dashferry-XXXXXX";
  FdCloser f{::mkstemp(temp.data())};
  if (f.fd < 0) return {Describe("open", path, errno)};

  auto failWith = [&](std::string_view op, int err) {
    ::unlink(temp.c_str());
    return Describe(op, path, err);
  };

  // mkstemp makes 0600 files; give the final file the bits it should have.
  mode_t mode = 0600;
  struct stat old {};
  if (!secret) {
    mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777
                                                                   : NewFileMode();
  }
  const ContentPieces whole = [&](const auto& put) { put(content); };
  if (const Failure failed = FillFile(f, mode, whole, secret); failed.err != 0) {
    return {failWith(failed.op, failed.err)};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return {failWith("rename", errno)};
  return {};
}

}  // namespace

platform::Status WriteFileAtomic(const std::string& path, std::string_view content) {
  return writeAtomic(path, content, false);
}

platform::Status WriteSecretFileAtomic(const std::string& path, std::string_view content) {
  return writeAtomic(path, content, true);
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + 6 || !name.starts_with(kTemporaryPrefix))
    return false;
  return std::all_of(name.begin() + kTemporaryPrefix.size(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

namespace {

// The folder that holds the last part of <root>/<rel>, opened without
// following a link below the root, and that last part.
struct Located {
  int dir = -1;  // held by the tree that the call walked
  std::string name;
  std::string error;
};

// The text for a call on `full` that met the symbolic link `link`.
std::string LinkRefused(std::string_view op, const std::string& full, const std::string& link) {
  return std::string(op) + " " + full + ": " + link + " is a symbolic link, not followed";
}

// The error of a failed openat of `name` in `dirFd`: a link says so, which
// O_NOFOLLOW reports as ELOOP (or ENOTDIR with O_DIRECTORY).
std::string OpenFailure(int dirFd, const std::string& name, std::string_view op,
                        const std::string& full, const std::string& shown, int err) {
  struct stat st {};
  if ((err == ELOOP || err == ENOTDIR) &&
      ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return LinkRefused(op, full, shown);
  }
  return Describe(op, full, err);
}

// The parts of `rel`; empty when `rel` is empty or has an empty, "." or
// ".." part.
std::vector<std::string> PartsBelow(const std::string& rel) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= rel.size();) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    std::string part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return {};
    parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// The first `count` parts of `parts` joined by "/".
std::string Joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string rel;
  for (std::size_t i = 0; i < count; ++i) rel += (i == 0 ? "" : "/") + parts[i];
  return rel;
}

// Closes the folder `tree` holds at `index` and drops it.
void Forget(TreeBelow& tree, std::size_t index) {
  ::close(tree.held[index].fd);
  tree.held.erase(tree.held.begin() + static_cast<std::ptrdiff_t>(index));
}

// Holds `opened`, the folder `rel` of `tree`, as the most recently used,
// closing the least recently used when too many are held. Returns its fd.
int Hold(TreeBelow& tree, std::string rel, FdCloser opened) {
  if (tree.held.size() >= TreeBelow::kHeldDirs) Forget(tree, 0);
  tree.held.push_back({std::move(rel), opened.fd});
  opened.fd = -1;
  return tree.held.back().fd;
}

// The folder `rel` when `tree` holds it, made the most recently used; -1
// when it is not held.
int Held(TreeBelow& tree, const std::string& rel) {
  const auto it = std::find_if(tree.held.begin(), tree.held.end(),
                               [&](const HeldDir& h) { return h.rel == rel; });
  if (it == tree.held.end()) return -1;
  std::rotate(it, it + 1, tree.held.end());
  return tree.held.back().fd;
}

// Opens the root and then `count` parts of `parts` as folders, each without
// following a link, from the deepest of them that `tree` holds already;
// each one opened is held. With `make`, missing folders are made and their
// relative paths appended to `created`.
Located OpenDirs(TreeBelow& tree, const std::vector<std::string>& parts, std::size_t count,
                 std::string_view op, const std::string& full,
                 std::vector<std::string>* created = nullptr) {
  Located at;
  const std::string& root = tree.root;
  std::size_t from = count;
  std::string rel = Joined(parts, from);
  at.dir = Held(tree, rel);
  while (at.dir < 0 && from > 0) {
    rel = Joined(parts, --from);
    at.dir = Held(tree, rel);
  }
  if (at.dir < 0) {
    FdCloser opened{::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (opened.fd < 0) {
      at.error = Describe(op, full, errno);
      return at;
    }
    at.dir = Hold(tree, "", std::move(opened));
  }
  std::string shown = rel.empty() ? root : root + "/" + rel;
  for (std::size_t i = from; i < count; ++i) {
    shown += "/" + parts[i];
    const char* name = parts[i].c_str();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at.dir, name, kFlags);
    if (fd < 0 && errno == ENOENT && created != nullptr) {
      if (::mkdirat(at.dir, name, 0777) == 0) {
        created->push_back(shown.substr(root.size() + 1));
      } else if (errno != EEXIST) {
        at.error = Describe("mkdir", shown, errno);
        return at;
      }
      fd = ::openat(at.dir, name, kFlags);
    }
    if (fd < 0) {
      at.error = OpenFailure(at.dir, parts[i], op, full, shown, errno);
      return at;
    }
    rel = shown.substr(root.size() + 1);
    at.dir = Hold(tree, rel, FdCloser(fd));
  }
  return at;
}

// The folder of <root>/<rel> and the last part of `rel`.
Located Locate(TreeBelow& tree, const std::string& rel, std::string_view op) {
  const std::string full = tree.root + "/" + rel;
  const std::vector<std::string> parts = PartsBelow(rel);
  if (parts.empty()) {
    Located at;
    at.error = std::string(op) + " " + full + ": not a path below " + tree.root;
    return at;
  }
  Located at = OpenDirs(tree, parts, parts.size() - 1, op, full);
  at.name = parts.back();
  return at;
}

// ".dashferry-" and six random letters or digits, as mkstemp makes them.
std::string TemporaryName(int attempt) {
  constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without random bytes the process, the clock and the attempt still
    // vary the name; O_EXCL keeps a taken one from being used.
    std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) << 32 ^
                         static_cast<std::uint64_t>(std::time(nullptr)) ^
                         static_cast<std::uint64_t>(attempt);
    for (unsigned char& b : bytes)
      b = static_cast<unsigned char>((seed = seed * 6364136223846793005u + 1) >> 56);
  }
  std::string name(kTemporaryPrefix);
  for (unsigned char b : bytes) name += kChars[b % kChars.size()];
  return name;
}

}  // namespace

namespace {

// Opens the regular file <root>/<rel> for reading, as ReadFileBelow reads
// it: links below the root refused, a FIFO, socket or device or a file
// above the limit refused unread. On failure, -1 and `error`.
FdCloser OpenBelowToRead(const std::string& root, const std::string& rel, std::int64_t limitMb,
                         std::string& error) {
  const std::string full = root + "/" + rel;
  TreeBelow tree(root);
  const Located at = Locate(tree, rel, "open");
  if (!at.error.empty()) {
    error = at.error;
    return FdCloser{-1};
  }
  // Non-blocking, in case the name is a FIFO.
  FdCloser f{::openat(at.dir, at.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (f.fd < 0) {
    error = OpenFailure(at.dir, at.name, "open", full, full, errno);
    return f;
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    error = Describe("stat", full, errno);
    return FdCloser{-1};
  }
  if (RefuseUnlessRegular(st, full, error)) return FdCloser{-1};
  const std::uint64_t limit = static_cast<std::uint64_t>(limitMb) << 20;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
    error = TooLarge(full, limitMb, std::to_string(st.st_size) + " bytes, more than");
    return FdCloser{-1};
  }
  return f;
}

}  // namespace

platform::Result<std::string> ReadFileBelow(const std::string& root, const std::string& rel,
                                            std::int64_t limitMb) {
  platform::Result<std::string> r;
  const FdCloser f = OpenBelowToRead(root, rel, limitMb, r.error);
  if (f.fd < 0) return r;
  ReadAll(f.fd, root + "/" + rel, r, static_cast<std::uint64_t>(limitMb) << 20, limitMb);
  return r;
}

platform::Status ReadFileBelowInPieces(const std::string& root, const std::string& rel,
                                       std::int64_t limitMb,
                                       const std::function<bool(std::string_view)>& take) {
  std::string error;
  const FdCloser f = OpenBelowToRead(root, rel, limitMb, error);
  if (f.fd < 0) return {error};
  const std::string full = root + "/" + rel;
  const std::uint64_t limit = static_cast<std::uint64_t>(limitMb) << 20;
  std::uint64_t read = 0;
  std::string buf(65536, '\0');
  for (;;) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Describe("read", full, errno)};
    }
    if (n == 0) return {};
    if (static_cast<std::uint64_t>(n) > limit - read) return {TooLarge(full, limitMb, "more than")};
    read += static_cast<std::uint64_t>(n);
    if (!take(std::string_view(buf.data(), static_cast<std::size_t>(n))))
      return {std::string(kPiecesStopped)};
  }
}

TreeBelow::TreeBelow(TreeBelow&& other) noexcept
    : root(std::move(other.root)), held(std::move(other.held)) {
  other.held.clear();
}

TreeBelow& TreeBelow::operator=(TreeBelow&& other) noexcept {
  std::swap(root, other.root);
  std::swap(held, other.held);
  return *this;
}

TreeBelow::~TreeBelow() {
  for (const HeldDir& h : held) ::close(h.fd);
}

platform::Status MakeDirsBelow(TreeBelow& tree, const std::string& rel,
                               std::vector<std::string>& created) {
  const std::string full = tree.root + "/" + rel;
  const std::vector<std::string> parts = PartsBelow(rel);
  if (parts.empty()) return {"mkdir " + full + ": not a path below " + tree.root};
  return {OpenDirs(tree, parts, parts.size(), "mkdir", full, &created).error};
}

platform::Result<std::string> StageFileBelow(TreeBelow& tree, const std::string& rel,
                                             std::string_view content, bool flush) {
  return StageFileBelow(
      tree, rel, [&](const auto& put) { put(content); }, flush);
}

platform::Result<std::string> StageFileBelow(TreeBelow& tree, const std::string& rel,
                                             const ContentPieces& pieces, bool flush) {
  platform::Result<std::string> r;
  const std::string full = tree.root + "/" + rel;
  const Located at = Locate(tree, rel, "open");
  if (!at.error.empty()) {
    r.error = at.error;
    return r;
  }
  // The rename would replace a link rather than write through it; still,
  // a link where a backup file belongs is not ours to replace.
  mode_t mode = 0;
  struct stat old {};
  if (::fstatat(at.dir, at.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(old.st_mode)) {
      r.error = LinkRefused("open", full, full);
      return r;
    }
    if (S_ISDIR(old.st_mode)) {
      r.error = Describe("open", full, EISDIR);
      return r;
    }
    mode = old.st_mode & 07777;
  } else {
    mode = NewFileMode();
  }

  std::string temp;
  FdCloser f{-1};
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    temp = TemporaryName(attempt);
    f = FdCloser(
        ::openat(at.dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (f.fd < 0 && errno != EEXIST) break;
  }
  if (f.fd < 0) {
    r.error = Describe("open", full, errno);
    return r;
  }
  const auto failWith = [&](std::string_view op, int err) {
    ::unlinkat(at.dir, temp.c_str(), 0);
    r.error = Describe(op, full, err);
    return r;
  };
  // On the disk before the rename (here, or by the caller's flush of the
  // tree): a power cut must not leave an empty file under the final name.
  if (const Failure failed = FillFile(f, mode, pieces, flush); failed.err != 0) {
    return failWith(failed.op, failed.err);
  }
  r.value = std::move(temp);
  return r;
}

platform::Status CommitFileBelow(TreeBelow& tree, const std::string& rel,
                                 const std::string& tempName) {
  const Located at = Locate(tree, rel, "rename");
  if (!at.error.empty()) return {at.error};
  if (::renameat(at.dir, tempName.c_str(), at.dir, at.name.c_str()) != 0) {
    return {Describe("rename", tree.root + "/" + rel, errno)};
  }
  return {};
}

platform::Status RemoveBelow(TreeBelow& tree, const std::string& rel, bool dir) {
  const Located at = Locate(tree, rel, "remove");
  if (!at.error.empty()) return {at.error};
  if (::unlinkat(at.dir, at.name.c_str(), dir ? AT_REMOVEDIR : 0) != 0) {
    return {Describe("remove", tree.root + "/" + rel, errno)};
  }
  // A removed folder is no longer one of the tree's.
  for (std::size_t i = tree.held.size(); dir && i-- > 0;) {
    const std::string& held = tree.held[i].rel;
    if (held == rel || held.starts_with(rel + "/")) Forget(tree, i);
  }
  return {};
}

platform::Status SyncDirBelow(TreeBelow& tree, const std::string& rel) {
  const std::string full = rel.empty() ? tree.root : tree.root + "/" + rel;
  const std::vector<std::string> parts = PartsBelow(rel);
  if (!rel.empty() && parts.empty()) return {"fsync " + full + ": not a path below " + tree.root};
  const Located at = OpenDirs(tree, parts, parts.size(), "fsync", full);
  if (!at.error.empty()) return {at.error};
  if (::fsync(at.dir) != 0) return {Describe("fsync", full, errno)};
  return {};
}

platform::Status SyncFileSystemsBelow(TreeBelow& tree, const std::vector<std::string>& rels) {
  std::set<dev_t> flushed;
  const auto flush = [&](const std::string& rel) -> platform::Status {
    const std::string full = rel.empty() ? tree.root : tree.root + "/" + rel;
    const std::vector<std::string> parts = PartsBelow(rel);
    if (!rel.empty() && parts.empty())
      return {"syncfs " + full + ": not a path below " + tree.root};
    const Located at = OpenDirs(tree, parts, parts.size(), "syncfs", full);
    if (!at.error.empty()) return {at.error};
    struct stat st {};
    if (::fstat(at.dir, &st) != 0) return {Describe("syncfs", full, errno)};
    if (!flushed.insert(st.st_dev).second) return {};
    if (::syncfs(at.dir) != 0) return {Describe("syncfs", full, errno)};
    return {};
  };
  if (platform::Status done = flush(""); !done.ok()) return done;
  for (const std::string& rel : rels) {
    if (platform::Status done = flush(rel); !done.ok()) return done;
  }
  return {};
}

// The calls on a root alone walk a tree of their own, closed on return.
platform::Status MakeDirsBelow(const std::string& root, const std::string& rel,
                               std::vector<std::string>& created) {
  TreeBelow tree(root);
  return MakeDirsBelow(tree, rel, created);
}

platform::Result<std::string> StageFileBelow(const std::string& root, const std::string& rel,
                                             std::string_view content, bool flush) {
  TreeBelow tree(root);
  return StageFileBelow(tree, rel, content, flush);
}

platform::Status CommitFileBelow(const std::string& root, const std::string& rel,
                                 const std::string& tempName) {
  TreeBelow tree(root);
  return CommitFileBelow(tree, rel, tempName);
}

platform::Status RemoveBelow(const std::string& root, const std::string& rel, bool dir) {
  TreeBelow tree(root);
  return RemoveBelow(tree, rel, dir);
}

platform::Status SyncDirBelow(const std::string& root, const std::string& rel) {
  TreeBelow tree(root);
  return SyncDirBelow(tree, rel);
}

platform::Status SyncFileSystemsBelow(const std::string& root,
                                      const std::vector<std::string>& rels) {
  TreeBelow tree(root);
  return SyncFileSystemsBelow(tree, rels);
}

}  // namespace fs
