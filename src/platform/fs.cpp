#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <exception>
#include <memory>

namespace fs {
namespace {

std::string Describe(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

namespace {

// Reads from `fd` to its end into `r`. A file bigger than the memory left
// fails like any other read.
void ReadAll(int fd, const std::string& path, platform::Result<std::string>& r) {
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

platform::Result<std::string> ReadRegularFile(const std::string& path) {
  platform::Result<std::string> r;
  // Only a regular file is opened: a device may never end, and opening a
  // FIFO waits for a writer. A directory fails at the read as usual.
  struct stat st {};
  const auto refuse = [&](const struct stat& s) {
    if (S_ISREG(s.st_mode) || S_ISDIR(s.st_mode)) return false;
    r.error = "read " + path + ": not a regular file";
    return true;
  };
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
    DirEntry entry{std::string(name), false};
    if (e->d_type == DT_DIR) {
      entry.isDir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone while we listed
        r.error = Describe("lstat", path + "/" + entry.name, errno);
        r.value.clear();
        return r;
      }
      entry.isDir = S_ISDIR(st.st_mode);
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

std::string WorkingDirectory() {
  // The shell's name for it when PWD really names this directory, like `pwd`.
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat a {}, b {};
    if (::stat(pwd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      return pwd;
    }
  }
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

platform::Status WriteFileAtomic(const std::string& path, std::string_view content) {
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
  mode_t mode = 0666;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (::fchmod(f.fd, mode) != 0) return {failWith("chmod", errno)};

  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {failWith("write", errno)};
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return {failWith("close", errno)};
  if (::rename(temp.c_str(), path.c_str()) != 0) return {failWith("rename", errno)};
  return {};
}

}  // namespace fs
