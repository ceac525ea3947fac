// Runs a program with fork/exec and collects its output through pipes.
//
// Test processes have threads (fake servers), so the child does nothing
// between fork and exec but async-signal-safe calls on prepared data.
#include "support/run_binary.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/fd.h"

#ifndef DASHFERRY_BINARY
#define DASHFERRY_BINARY "dashferry"
#endif

namespace testing_support {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

// The flag is set as the pipe is made, so a program that another thread starts at the same moment
// does not inherit an end and hold the stream open.
void MakePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
}

// A child that hangs must not hang the test run.
constexpr auto kRunLimit = std::chrono::minutes(5);

// "YYYY/MM/DD HH:MM:SS " at the start of `line`.
bool HasLogPrefix(std::string_view line) {
  // A 'd' stands for a digit; other characters must match exactly. Ranges are not checked:
  // "9999/99/99 99:99:99 " passes.
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

// Fills `log` and `prefixesOk` from `err`, which stays as it is. Only the first line can clear
// `prefixesOk`, because later lines may continue a message.
void SplitLog(RunResult& result, bool expectLog) {
  std::string_view rest = result.err;
  bool first = true;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    // The line feed belongs to its line, so `log` keeps it; a last line without one runs to the
    // end.
    const std::size_t length = newline == std::string_view::npos ? rest.size() : newline + 1;
    std::string_view line = rest.substr(0, length);
    rest.remove_prefix(length);
    const bool prefixed = HasLogPrefix(line);
    if (first && expectLog && !prefixed) result.prefixesOk = false;
    first = false;
    // 20 is the length of kShape in HasLogPrefix; the two must change together.
    if (prefixed) line.remove_prefix(20);
    result.log.append(line);
  }
}

// The map holds one value per name, so an entry in `extra` replaces the inherited one instead of
// standing beside it.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  // The sanitizers' settings too, so that a sanitized program reports where
  // the test run wants it.
  for (const char* name :
       {"PATH", "HOME", "TZ", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // A variable that is not set stays absent; it is not passed on as an empty one.
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  for (const auto& [name, value] : extra) env[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// The null-terminated array that exec expects. It points into `strings`, which must outlive it and
// must not change afterwards.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Directories from TempDir(), removed when the process exits.
struct TempDirs {
  std::mutex mutex;
  std::vector<std::string> paths;
  pid_t owner = ::getpid();
  ~TempDirs() {
    if (::getpid() != owner) return;  // a forked child must not remove them
    for (const auto& path : paths) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

// Built at the first call and destroyed at normal exit, which is when the directories are removed.
TempDirs& TempDirRegistry() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

bool OthersMayRun(const std::filesystem::path& program) {
  std::filesystem::path at = program;
  // For /opt/t/app this checks app, t and opt; the root itself is left out.
  for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    const auto perms = std::filesystem::status(at).permissions();
    if ((perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none) return false;
  }
  return true;
}

std::string BinaryPath() {
  const char* fromEnv = std::getenv("DASHFERRY_BINARY");
  // A variable that is set but empty counts as not set.
  return fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : DASHFERRY_BINARY;
}

// The words of DASHFERRY_TEST_WRAPPER, split at spaces: a command (such as
// a memory checker) that the program under test is run under.
std::vector<std::string> WrapperWords() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("DASHFERRY_TEST_WRAPPER");
  std::string_view rest = wrapper != nullptr ? wrapper : "";
  while (!rest.empty()) {
    // Without a further space, find gives npos and min turns it into the length of the rest. For
    // "a  b" the ends are 1, 0 and 1; the 0 between the two spaces adds no word.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (end > 0) words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return words;
}

// Forks, feeds standard input and drains both output pipes in one poll loop, then reaps the child
// and splits its log. Problems in the parent before the child starts are mostly test failures with
// status -1; the child itself can report only through its standard error and status 127.
RunResult RunBinary(const RunOptions& options) {
  RunResult result;

  // Everything the child needs is built before fork. Only the program under
  // test runs under the wrapper; it still sees its own path as argv[0].
  const std::string program = options.program.empty() ? BinaryPath() : options.program;
  std::vector<std::string> argStrings =
      options.program.empty() ? WrapperWords() : std::vector<std::string>{};
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = ChildEnvironment(options.env);
  // From here on argStrings and envStrings must not change, as these arrays point into them.
  std::vector<char*> argv = Pointers(argStrings);
  std::vector<char*> envp = Pointers(envStrings);
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
  // The first word decides, which is the wrapper's when there is one. A name without a slash is
  // looked up in PATH.
  const bool searchPath = argStrings[0].find('/') == std::string::npos;
  // The user nobody, and its group.
  constexpr uid_t kNobody = 65534;
  // Changing the user needs root, so without it the request has no effect.
  const bool asNobody = options.asNobody && ::geteuid() == 0;
  if (asNobody && !OthersMayRun(program)) {
    ADD_FAILURE() << "the user nobody cannot run " << program;
    return result;
  }

  Pipe out;
  Pipe err;
  Pipe in;
  MakePipe(out);
  MakePipe(err);
  const bool feedStdin = !options.stdinText.empty();
  // Without input text the child reads /dev/null and sees end of file at once.
  if (feedStdin) MakePipe(in);
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // the test process ignores it; the child must not
    ::dup2(feedStdin ? in.read.get() : devNull.get(), 0);
    ::dup2(out.write.get(), 1);
    ::dup2(err.write.get(), 2);
    // The order matters: once setuid has given up root, the groups could no longer be changed.
    if (asNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      // Standard error is already the pipe, so the message ends up in `err`. The size leaves out
      // the terminating zero.
      static const char kMessage[] = "run_binary: cannot become the user nobody\n";
      [[maybe_unused]] const ssize_t n = ::write(2, kMessage, sizeof kMessage - 1);
      ::_exit(127);
    }
    if (workDir != nullptr && ::chdir(workDir) != 0) {
      static const char kMessage[] = "run_binary: cannot change to the work directory\n";
      [[maybe_unused]] const ssize_t n = ::write(2, kMessage, sizeof kMessage - 1);
      ::_exit(127);
    }
    if (searchPath) {
      ::execvpe(argv[0], argv.data(), envp.data());
    } else {
      ::execve(argv[0], argv.data(), envp.data());
    }
    // Reached only when exec failed, since a successful exec does not return.
    static const char kMessage[] = "run_binary: cannot execute the program\n";
    [[maybe_unused]] const ssize_t n = ::write(2, kMessage, sizeof kMessage - 1);
    ::_exit(127);
  }

  // The child may not have reached exec yet, so a signal sent from here can arrive before the
  // program has started.
  if (options.onStart) options.onStart(pid);
  // The parent must give up its copies of the write ends: while one is open, reading the pipe
  // never reports end of file and the loop below would not finish.
  out.write.reset();
  err.write.reset();
  in.read.reset();
  // Writing must not block: with a full input pipe the parent would stop draining the output, and
  // a child stuck on its own full output pipe would never read again.
  if (feedStdin) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading gives EPIPE instead
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  }

  std::string_view pending = options.stdinText;
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  bool outOpen = true;
  bool errOpen = true;
  char buffer[64 * 1024];
  // Runs until both streams end, not until the child exits, so a process it leaves behind with an
  // open output keeps the loop going up to the limit.
  while (outOpen || errOpen) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program << " ran too long; killed";
      ::kill(pid, SIGKILL);
      break;
    }
    // poll skips an entry with a negative descriptor and reports no events for it, so finished
    // streams stay in the array with fixed indexes.
    pollfd fds[3] = {{outOpen ? out.read.get() : -1, POLLIN, 0},
                     {errOpen ? err.read.get() : -1, POLLIN, 0},
                     {feedStdin && in.write.get() >= 0 ? in.write.get() : -1, POLLOUT, 0}};
    // The timeout of one second lets the deadline be checked even when the child is silent.
    if (::poll(fds, 3, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Other events count as well as POLLIN: a closed pipe may report only POLLHUP, and the read
      // that returns 0 is what marks the stream as ended.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in.write.get(), pending.data(), pending.size());
      // A write may take only part: of 100 pending bytes, 60 written leave 40 for a later round.
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
      // Closing after the last byte gives the child its end of file. EAGAIN and EINTR keep the
      // pipe for another try; other errors, such as EPIPE, drop the remaining input.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in.write.reset();
    }
  }
  // Input may be left over when the child closed its outputs early. Without this, a child still
  // reading would wait for end of file while waitpid waits for the child.
  in.write.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal, such as the kill at the deadline, gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  SplitLog(result, options.expectLog);
  return result;
}

std::string TempDir() {
  // mkdtemp replaces the X characters in place, so this string becomes the path.
  std::string pattern = "/tmp/dashferry-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    throw std::runtime_error("mkdtemp failed");
  }
  auto& registry = TempDirRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.paths.push_back(pattern);
  return pattern;
}

std::string WriteFile(const std::string& path, const std::string& content) {
  const std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing first flushes the buffer, so that a late failure such as a full disk still shows in
  // the check below.
  file.close();
  if (!file) ADD_FAILURE() << "cannot write " << path;
  return path;
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened looks the same as an empty one to the caller.
  if (!file) return {};
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // When the directory cannot be opened, `ec` takes the error and the iterator equals the end, so
  // the loop does not run.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // The order in which a directory yields its entries is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
