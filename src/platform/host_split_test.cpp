/*
 * Runs one table of addresses through SplitHostPort and compares error, host and port for each
 * row. Rows with an empty error are accepted forms; the others pin the exact message, including
 * which reason wins when several could apply.
 */
#include "platform/host_split.h"

#include <gtest/gtest.h>

namespace {

TEST(HostSplit, Table) {
  // The input can be a view because it points at string literals, which outlive the loop.
  struct Case {
    std::string_view in;
    std::string host, port, error;
  } cases[] = {
      {"127.0.0.1:3000", "127.0.0.1", "3000", ""},
      {"grafana.example:80", "grafana.example", "80", ""},
      {":3000", "", "3000", ""},
      {"host:", "host", "", ""},
      {"[::1]:3000", "::1", "3000", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {"[]:80", "", "80", ""},
      {"", "", "", "missing port in address"},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"http://127.0.0.1:3000", "", "",
       "address http://127.0.0.1:3000: too many colons in address"},
      {"::1", "", "", "address ::1: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1", "", "", "address [::1: missing ']' in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1]:x:80", "", "", "address [::1]:x:80: too many colons in address"},
      {"[a[b]:80", "", "", "address [a[b]:80: unexpected '[' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
      {"[ab]]:80", "", "", "address [ab]]:80: missing port in address"},
      {"[ab]:8]0", "", "", "address [ab]:8]0: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    platform::Result<hostport::HostPort> r = hostport::SplitHostPort(c.in);
    // EXPECT lets the other fields and rows run after a mismatch, and the streamed input names the
    // row. Rejected rows expect an empty host and port, so a partial split fails.
    EXPECT_EQ(r.error, c.error) << c.in;
    EXPECT_EQ(r.value.host, c.host) << c.in;
    EXPECT_EQ(r.value.port, c.port) << c.in;
  }
}

}  // namespace
