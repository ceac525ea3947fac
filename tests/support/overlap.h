// How many requests a fake server had under way at once, for the tests of
// `concurrency`.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_server.h"

namespace testing_support {

// The most requests under way at once on the server's side.
inline std::size_t MostAtOnce(const std::vector<RecordedRequest>& requests) {
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> events;
  for (const RecordedRequest& r : requests) {
    EXPECT_GE(r.answered, r.received) << r.target << " was never answered";
    events.emplace_back(r.received, 1);
    events.emplace_back(r.answered, -1);
  }
  // An answer and the next request at the same instant do not overlap.
  std::sort(events.begin(), events.end());
  std::size_t most = 0;
  std::size_t now = 0;
  for (const auto& [when, step] : events) {
    now = step > 0 ? now + 1 : now - 1;
    most = std::max(most, now);
  }
  return most;
}

// The requests after the first `before`, once each is answered: the
// program may have read the last answer before the server noted that it
// was out.
inline std::vector<RecordedRequest> SettledRequests(const FakeServer& server, std::size_t before) {
  std::vector<RecordedRequest> all = server.requests();
  const auto unsettled = [](const RecordedRequest& r) {
    return r.answered == decltype(r.answered){};
  };
  for (int i = 0; i < 500 && std::any_of(all.begin(), all.end(), unsettled); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    all = server.requests();
  }
  return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

}  // namespace testing_support
