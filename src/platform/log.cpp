#include "platform/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/text.h"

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
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 's' || format[i + 1] == 'v') && next < count) {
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

// Carriage return, then erase to the end of the line.
char kClear[] = "\r\x1b[K";

// Standard error is one per process, and so is what is drawn on it: every
// writer of lines must know whether a status sits at the bottom.
struct Terminal {
  bool enabled = false;
  std::string status;  // shown now; empty when none
};
Terminal& terminal() {
  static Terminal t;
  return t;
}

// The hidden texts, longest first.
std::vector<std::string>& hidden() {
  static std::vector<std::string> texts;
  return texts;
}

constexpr std::string_view kMask = "***";

// The length of the longest beginning of `secret`, at least
// kShortestHidden bytes, that ends `message` (before a final line break):
// what is left of a secret in an answer cut off within it. 0 when none.
std::size_t cutSecretAtEnd(std::string_view message, std::string_view secret) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.remove_suffix(1);
  for (std::size_t n = std::min(secret.size() - 1, message.size()); n >= kShortestHidden; --n) {
    if (message.ends_with(secret.substr(0, n))) return n;
  }
  return 0;
}

bool holdsSecret(std::string_view message) {
  for (const std::string& secret : hidden()) {
    if (message.find(secret) != std::string_view::npos || cutSecretAtEnd(message, secret) > 0)
      return true;
  }
  return false;
}

}  // namespace

void HideInLines(std::string_view secret) {
  std::vector<std::string>& texts = hidden();
  for (const std::string& form : {std::string(secret), text::EscapeControls(secret),
                                  text::EscapeControls(secret, text::LineBreaks::Keep)}) {
    if (form.size() < kShortestHidden || std::find(texts.begin(), texts.end(), form) != texts.end())
      continue;
    texts.push_back(form);
  }
  std::stable_sort(texts.begin(), texts.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string HideSecrets(std::string_view message) {
  std::string out(message);
  for (const std::string& secret : hidden()) {
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kMask.size())) {
      out.replace(at, secret.size(), kMask);
    }
  }
  for (const std::string& secret : hidden()) {
    if (const std::size_t cut = cutSecretAtEnd(out, secret); cut > 0) {
      const std::size_t end = out.find_last_not_of("\r\n") + 1;
      out.replace(end - cut, cut, kMask);
    }
  }
  return out;
}

namespace {
bool keepLatest = false;
std::string& latestLine() {
  static std::string line;
  return line;
}
}  // namespace

void KeepLatestLine(bool keep) { keepLatest = keep; }

const std::string& LatestLine() { return latestLine(); }

std::string UtcTimestamp(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void Line(std::string_view message) {
  // The message is copied only when it holds a secret: it may hold a whole
  // answer body.
  std::string masked;
  if (holdsSecret(message)) {
    masked = HideSecrets(message);
    message = masked;
  }
  if (keepLatest) {
    std::string_view kept = message.substr(0, kLatestLineMax);
    while (!kept.empty() && kept.back() == '\n') kept.remove_suffix(1);
    latestLine().assign(kept);
  }
  std::string prefix = Prefix(std::time(nullptr));
  static char kNewline[] = "\n";
  const bool addNewline = message.empty() || message.back() != '\n';
  Terminal& t = terminal();
  const std::size_t statusBytes = t.status.empty() ? 0 : t.status.size();
  iovec parts[5] = {{kClear, statusBytes > 0 ? sizeof kClear - 1 : 0},
                    {prefix.data(), prefix.size()},
                    {const_cast<char*>(message.data()), message.size()},
                    {kNewline, addNewline ? std::size_t{1} : std::size_t{0}},
                    {t.status.data(), statusBytes}};
  writeAll(STDERR_FILENO, parts, 5);
}

bool EnableStatusLine() {
  terminal().enabled = ::isatty(STDERR_FILENO) == 1;
  return terminal().enabled;
}

void SetStatus(std::string_view text) {
  Terminal& t = terminal();
  if (!t.enabled || text == t.status) return;
  t.status.assign(text);
  iovec parts[2] = {{kClear, sizeof kClear - 1}, {t.status.data(), t.status.size()}};
  writeAll(STDERR_FILENO, parts, 2);
}

void ClearStatus() {
  Terminal& t = terminal();
  if (!t.enabled || t.status.empty()) return;
  t.status.clear();
  iovec parts[1] = {{kClear, sizeof kClear - 1}};
  writeAll(STDERR_FILENO, parts, 1);
}

}  // namespace logging
