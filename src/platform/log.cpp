#include "platform/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace logging {

std::string Fill(std::string_view format, const std::string_view* values, std::size_t count) {
  std::string out;
  out.reserve(format.size() + 64);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'v') &&
        next < count) {
      out.append(values[next++]);
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

std::string Prefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buf[96];  // roomy enough for any int the fields could hold
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

namespace {

// One write per line, so that lines never interleave with another writer.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void Line(std::string_view message) {
  std::string line = Prefix(std::time(nullptr));
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  writeAll(STDERR_FILENO, line);
}

void FatalLine(std::string_view message) {
  Line(message);
  std::exit(1);
}

}  // namespace logging
