// Runs a program on a pseudo-terminal, for output that differs on a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/run_binary.h"

namespace testing_support {
namespace {

// The pointers stay valid only while `strings` is alive and unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// One descriptor carries everything here: the terminal merges standard output and error, so
// nothing can be sorted into `err` or `log`.
RunResult RunInTerminal(const RunOptions& options) {
  RunResult result;
  // Everything the child needs is built before fork (the test has threads).
  std::vector<std::string> argStrings{options.program.empty() ? BinaryPath() : options.program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings;
  for (const char* name : {"PATH", "HOME", "TZ", "LANG"}) {
    if (const char* value = std::getenv(name))
      envStrings.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [name, value] : options.env) envStrings.push_back(name + "=" + value);
  std::vector<char*> argv = Pointers(argStrings);
  std::vector<char*> envp = Pointers(envStrings);
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

  termios raw{};
  ::cfmakeraw(&raw);
  // A fixed size keeps output that depends on the width the same wherever the tests run.
  winsize size{.ws_row = 24, .ws_col = 120};
  int master = -1;
  // The child gets the terminal as its standard streams and controlling terminal; only the parent
  // uses `master`.
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // No message is written here, so a failed chdir or exec shows only as status 127.
    if (workDir != nullptr && ::chdir(workDir) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (options.onStart) options.onStart(pid);

  // The terminal reports EIO once the child and all it started are gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  char buffer[16 * 1024];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << argv[0] << " ran too long on the terminal; killed";
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fd{master, POLLIN, 0};
    // Waking after a second at most lets the deadline be checked while the program is silent.
    if (::poll(&fd, 1, 1000) < 0 && errno != EINTR) break;
    // A timeout or an interrupted poll leaves no events; reading then would block past the
    // deadline.
    if (fd.revents == 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    // Output arrives in pieces of up to 16 KiB. The EIO that marks the normal end takes the branch
    // that leaves the loop, as any read error but EINTR does.
    if (n > 0) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace testing_support
