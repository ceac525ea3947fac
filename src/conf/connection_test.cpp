/*
 * Tests the address reader, secret expansion and the HTTP client's limits. The first two run
 * tables of input and expected result, with SCOPED_TRACE naming the input that failed; the secrets
 * also need a temporary directory and an environment variable, which the test sets and later
 * removes. The limits are read from a Config filled by hand, without decoding JSON.
 */
#include "conf/connection.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/run_binary.h"

namespace conf {
namespace {

TEST(BaseUrl, ReadsEveryPart) {
  // An absent port stays empty rather than becoming 443 or 80, and origin leaves it out too. The
  // mixed-case scheme comes back in lower case, and both slashes after /a/b are dropped.
  const struct {
    std::string text;
    std::string origin;
    std::string host;
    std::string port;
    std::string prefix;
  } cases[] = {
      {"https://grafana.example.com", "https://grafana.example.com", "grafana.example.com", "", ""},
      {"HtTpS://g.example:8443/grafana/", "https://g.example:8443", "g.example", "8443",
       "/grafana"},
      {"http://[::1]:3000/a/b//", "http://[::1]:3000", "[::1]", "3000", "/a/b"},
      {"http://10.0.0.1/", "http://10.0.0.1", "10.0.0.1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BaseUrl base;
    ASSERT_EQ(ParseBaseUrl(c.text, base).error, "");
    EXPECT_EQ(base.origin(), c.origin);
    EXPECT_EQ(base.host, c.host);
    EXPECT_EQ(base.port, c.port);
    EXPECT_EQ(base.prefix, c.prefix);
  }
}

TEST(BaseUrl, RefusesWhatIsNoBaseUrl) {
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"file:///etc/passwd", "the scheme \"file\" is not http or https"},
      {"https://[::1", "the IPv6 address has no closing \"]\""},
      {"https://[::1]x", "the address cannot be read as host[:port]"},
      {"https://h:", "the port \"\" is not a number from 1 to 65535"},
      {"https://h:0", "the port \"0\" is not a number from 1 to 65535"},
      {"https://h /x", "the address holds a space, a backslash or a control character"},
      {"https://h#x", "a base URL holds no query (\"?\") or fragment (\"#\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BaseUrl base;
    EXPECT_EQ(ParseBaseUrl(c.text, base).error, c.problem);
  }
}

TEST(ExpandSecret, EnvironmentAndFileForms) {
  const std::string dir = testing_support::TempDir();
  testing_support::WriteFile(dir + "/two", "s3cret\n\n");
  testing_support::WriteFile(dir + "/none", "");
  ::setenv("DASHFERRY_TEST_SECRET", "from-env", 1);
  const struct {
    std::string value;
    std::string expanded;
  } cases[] = {
      {"$__env{DASHFERRY_TEST_SECRET}", "from-env"},
      {"$__file{" + dir + "/two}", "s3cret"},  // white space trimmed at both ends, as Grafana does
      {"$__file{" + dir + "/none}", ""},
      {"x$__env{DASHFERRY_TEST_SECRET}",
       "x$__env{DASHFERRY_TEST_SECRET}"},  // the whole value or nothing
      {"$__env{DASHFERRY_TEST_SECRET", "$__env{DASHFERRY_TEST_SECRET"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // ExpandSecret rewrites its argument, so it works on a copy of the const case.
    std::string value = c.value;
    EXPECT_EQ(ExpandSecret(value).error, "");
    EXPECT_EQ(value, c.expanded);
  }
  ::unsetenv("DASHFERRY_TEST_SECRET");
  // With the variable removed, the form that expanded above must now fail instead of giving an
  // empty value.
  std::string unset = "$__env{DASHFERRY_TEST_SECRET}";
  EXPECT_EQ(ExpandSecret(unset).error, "the environment variable DASHFERRY_TEST_SECRET is not set");
}

// The client's limits come from size_limit_mb (in MiB) and
// request_timeout_s; without them, 256 MiB and no time limit.
TEST(LimitsOf, SizeInMibAndSecondsFromTheConfiguration) {
  Config config;
  EXPECT_EQ(LimitsOf(config).maxAnswerBytes, std::size_t{256} << 20);
  EXPECT_EQ(LimitsOf(config).timeoutSeconds, 0);
  config.SizeLimitMb = 65536;
  config.RequestTimeoutS = 86400;
  // 65536 MiB is 2^36 bytes, so this line also catches a shift done in 32 bits.
  EXPECT_EQ(LimitsOf(config).maxAnswerBytes, std::size_t{65536} << 20);
  EXPECT_EQ(LimitsOf(config).timeoutSeconds, 86400);
}

}  // namespace
}  // namespace conf
