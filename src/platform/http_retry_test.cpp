/*
 * Checks the pure helpers behind a retry: reading a Retry-After value, computing a back-off and
 * wording the log line. The clock and the random draw are passed in as arguments, so the expected
 * waits are exact and no test sleeps or sends a request.
 */
#include "platform/http_retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using http::retry::Millis;

// With the clock fixed at 08:49:37, a date of 08:49:47 must give 10000 ms. A past date gives a
// zero wait, not nullopt, because Plan falls back to BackOff only on nullopt.
TEST(RetryAfter, DeltaSecondsAndHttpDates) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  constexpr std::time_t kNow = 784111777;
  const struct {
    const char* value;
    std::optional<Millis> wait;
  } cases[] = {
      {"1", Millis(1000)},
      {" 120 ", Millis(120000)},
      {"0", Millis(0)},
      {"99999999999999999999", Millis(9999999999LL * 1000)},  // no overflow
      {"Sun, 06 Nov 1994 08:49:47 GMT", Millis(10000)},       // IMF date
      {"Sunday, 06-Nov-94 08:50:37 GMT", Millis(60000)},      // RFC 850 date
      {"Sun Nov  6 08:49:39 1994", Millis(2000)},             // asctime date
      {"Sun, 06 Nov 1994 08:00:00 GMT", Millis(0)},           // gone by
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::retry::RetryAfterWait(c.value, kNow), c.wait) << c.value;
  }
}

// Retry 3 doubles 500 ms twice to 2000, and a draw of 0.5 gives 1000 + 500 = 1500. Retry 9 stops
// doubling at 32000 and is cut to the 30000 cap, so its lowest wait is 15000.
TEST(RetryBackOff, DoublesFromHalfASecondWithinItsStepUpToTheCap) {
  const struct {
    int retry;
    long long capMs;
    double random01;
    long long waitMs;
  } cases[] = {
      {1, 30000, 1.0, 500},  {1, 30000, 0.0, 300},  // 250 ms rounded to tenths
      {2, 30000, 1.0, 1000}, {2, 30000, 0.0, 500},   {3, 30000, 1.0, 2000},
      {3, 30000, 0.5, 1500}, {9, 30000, 1.0, 30000}, {9, 30000, 0.0, 15000},
      {4, 1000, 1.0, 1000},  {4, 1000, 0.0, 500},    {1, 1000, 2.0, 500},  // random01 clamped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::retry::BackOff(c.retry, Millis(c.capMs), c.random01), Millis(c.waitMs))
        << "retry " << c.retry << ", cap " << c.capMs << ", random " << c.random01;
  }
}

TEST(RetryLine, WaitsAndPathsAsTheLineShowsThem) {
  EXPECT_EQ(http::retry::WaitText(Millis(1000)), "1s");
  EXPECT_EQ(http::retry::WaitText(Millis(500)), "0.5s");
  EXPECT_EQ(http::retry::WaitText(Millis(12300)), "12.3s");
  EXPECT_EQ(http::retry::WaitText(Millis(0)), "0s");
  EXPECT_EQ(http::retry::WaitText(Millis(3600000)), "3600s");
  EXPECT_EQ(http::retry::PathOf("http://127.0.0.1:3000/api/dashboards/uid/abc"),
            "/api/dashboards/uid/abc");
  EXPECT_EQ(http::retry::PathOf("https://h/grafana/api/search?page=2"),
            "/grafana/api/search?page=2");
  // A URL without a path still shows "/", and a query right after the port gets one put before it.
  EXPECT_EQ(http::retry::PathOf("http://h:1"), "/");
  EXPECT_EQ(http::retry::PathOf("http://h:1?x"), "/?x");
}

}  // namespace
