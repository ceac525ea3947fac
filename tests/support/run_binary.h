// Runs the built program as a child process and collects what it printed.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error, raw
  // Standard error with the "YYYY/MM/DD HH:MM:SS " prefix of each log line
  // removed. Lines that continue a message (a body with line feeds) have no
  // prefix and are kept as they are.
  std::string log;
  // False when standard error is not empty and its first line does not begin
  // with a well-formed prefix (checked only when RunOptions::expectLog).
  bool prefixesOk = true;
};

struct RunOptions {
  std::vector<std::string> args;           // without the program name
  std::map<std::string, std::string> env;  // added to a clean environment (PATH, HOME, TZ kept)
  std::string workDir;                     // empty: the test's current directory
  std::string program;                     // empty: the dashferry binary under test
  bool expectLog = true;                   // check log prefixes on standard error
  std::string stdinText;
  // Called with the child's process id as soon as it runs (to signal it).
  std::function<void(int pid)> onStart;
  // When the tests run as root, the program runs as the user nobody (65534,
  // no supplementary groups), for whom file permissions hold: root reads
  // every file. Whatever it reads must be reachable by others; otherwise the
  // run is a test failure. Without root it runs as the test's user.
  bool asNobody = false;
};

// When the environment variable DASHFERRY_TEST_WRAPPER holds a command
// (words separated by spaces, such as "valgrind --error-exitcode=97"), the
// program under test (not an explicit RunOptions::program) runs under it.
RunResult RunBinary(const RunOptions& options);

// Runs the program like RunBinary, but with standard input, output and error
// on a new pseudo-terminal in raw mode (no carriage return is added before a
// line feed), and without DASHFERRY_TEST_WRAPPER. `out` holds everything the
// program wrote; `err` and `log` stay empty.
RunResult RunInTerminal(const RunOptions& options);

// Path of the dashferry binary under test.
std::string BinaryPath();

// True when users other than the owner may reach and run `program` (every
// directory above it searchable by others, the file executable by them).
bool OthersMayRun(const std::filesystem::path& program);

// A fresh empty directory for the test, removed at exit of the process.
std::string TempDir();

// Writes a file (creating parents), returns its path.
std::string WriteFile(const std::string& path, const std::string& content);
std::string ReadFileOrEmpty(const std::string& path);
// The names in `dir`, sorted by bytes; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace testing_support
