/*
 * Builds a configuration, runs the program on it and turns the results into plain strings and
 * lists that a test can compare. RunImport passes the text on as a file, Exchanges flattens what
 * the fake server recorded, and LogOf and Lines serve the expected and the actual log. The port
 * helpers share Bind, which never listens, and close their socket before returning, so their
 * answer describes one moment and reserves nothing.
 */
#include "support/import_fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testing_support {
namespace {

// Binds a TCP socket to address:port; returns the descriptor or -1.
int Bind(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string ImportConfig(const std::string& grafanaAddr, const std::string& members) {
  // The values go in unescaped, so they must already be valid inside JSON strings, and `members`
  // must bring its own leading comma.
  return std::string(R"({"grafana_addr":")") + grafanaAddr + R"(","grafana_user":")" +
         kGrafanaUser + R"(","grafana_pass":")" + kGrafanaPass + "\"" + members + "}";
}

RunResult RunImport(const std::string& configText, const std::optional<std::string>& modules) {
  const std::string config = WriteFile(TempDir() + "/config.json", configText);
  RunOptions options;
  options.args = {"-c", config};
  // No value leaves -m out altogether, whereas an empty string still passes -m with an empty
  // argument.
  if (modules) {
    options.args.push_back("-m");
    options.args.push_back(*modules);
  }
  return RunBinary(options);
}

std::vector<std::string> Exchanges(const FakeServer& server) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : server.requests()) {
    std::string entry = r.method + " " + r.target;
    if (!r.body.empty()) entry += " " + r.body;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string LogOf(std::initializer_list<std::string> lines) {
  std::string log;
  for (const std::string& line : lines) log += line + "\n";
  return log + "finished\n";
}

std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    // Text after the last line feed counts as a line, but a final line feed adds none: "a\n\nb"
    // gives "a", "", "b", and "a\n" gives only "a".
    if (end == std::string::npos) {
      lines.push_back(log.substr(start));
      break;
    }
    lines.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int ClosedPort(const std::string& address) {
  // Port 0 lets the system choose a free port, which getsockname then reads back.
  const int fd = Bind(address, 0);
  if (fd < 0) {
    ADD_FAILURE() << "cannot bind " << address;
    return 1;
  }
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool CanListen(const std::string& address, int port) {
  const int fd = Bind(address, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

::testing::AssertionResult Framed(const std::string& line, const std::string& prefix,
                                  const std::string& suffix) {
  // The length check comes first: it keeps the subtraction below from wrapping and stops prefix
  // and suffix from sharing characters, so "aba" is not framed by "ab" and "ba".
  const bool ok = line.size() >= prefix.size() + suffix.size() &&
                  line.compare(0, prefix.size(), prefix) == 0 &&
                  line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "line:   " << line << "\nprefix: " << prefix << "\nsuffix: " << suffix;
}

}  // namespace testing_support
