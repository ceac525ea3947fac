#include "platform/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace logging {

std::string Fill(std::string_view format, const std::string_view* values, std::size_t count) {
  // Values may be whole answer bodies: room for all of them at once, so the
  // line is never copied while it grows.
  std::size_t total = format.size();
  for (std::size_t i = 0; i < count; ++i) total += values[i].size();
  std::string out;
  out.reserve(total);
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

// One system call per line, so that lines never interleave with another
// writer; more only when the line is too long for one.
void writeAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto written = static_cast<std::size_t>(n);
    while (count > 0 && written >= parts->iov_len) {
      written -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + written;
      parts->iov_len -= written;
    }
  }
}

}  // namespace

void Line(std::string_view message) {
  // The message is not copied: it may hold a whole answer body.
  std::string prefix = Prefix(std::time(nullptr));
  static char kNewline[] = "\n";
  const bool addNewline = message.empty() || message.back() != '\n';
  iovec parts[3] = {{prefix.data(), prefix.size()},
                    {const_cast<char*>(message.data()), message.size()},
                    {kNewline, addNewline ? std::size_t{1} : std::size_t{0}}};
  writeAll(STDERR_FILENO, parts, 3);
}

}  // namespace logging
