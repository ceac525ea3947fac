#include "service/tally.h"

#include <gtest/gtest.h>

namespace {

TEST(Tally, ThousandsSeparators) {
  struct Case {
    std::uint64_t n;
    std::string text;
  } cases[] = {{0, "0"},        {999, "999"},           {1000, "1,000"},
               {5000, "5,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
  for (const Case& c : cases) EXPECT_EQ(service::withThousands(c.n), c.text) << c.n;
}

TEST(Tally, SummariesAndTheInterruptedLine) {
  service::RunTally tally(false);
  EXPECT_EQ(tally.interruptedLine(), "interrupted before the first item");
  service::Count& keys = tally.open("adding API keys", "added", "API keys", 2);
  tally.succeeded(keys);
  tally.failed(keys);
  service::Count& dashboards = tally.open("exporting", "exported", "dashboards", 5000);
  for (int i = 0; i < 1234; ++i) tally.succeeded(dashboards);
  service::Count& folders = tally.open("importing dashboards", "imported", "dashboards", 0);
  tally.failedStep(folders);
  EXPECT_TRUE(tally.anyFailed());
  EXPECT_EQ(tally.summaries(),
            (std::vector<std::string>{"added 1 of 2 API keys, 1 failed",
                                      "exported 1,234 of 5,000 dashboards",
                                      "imported 0 of 0 dashboards (stopped by a failure)"}));
  // The count last worked on, not the last opened.
  tally.succeeded(dashboards);
  EXPECT_EQ(tally.interruptedLine(), "interrupted after 1,235 of 5,000 dashboards");
  EXPECT_EQ(tally.failureStatus(3), 3);
  tally.failWith(1);
  EXPECT_EQ(tally.failureStatus(3), 1);
}

// Writes under way: one at a time each outcome ends it; several at once
// each outcome ends the oldest, and the line names every one left.
TEST(Tally, TheInterruptedLineNamesTheWritesUnderWay) {
  service::RunTally tally(false);
  service::Count& files = tally.open("importing dashboards", "imported", "dashboards", 4);
  tally.sending("dashboard file a.json");
  EXPECT_EQ(tally.interruptedLine(),
            "interrupted after 0 of 4 dashboards; the request for dashboard file a.json was under "
            "way: the server may have carried it out");
  tally.sending("dashboard file b.json");
  tally.succeeded(files);
  EXPECT_EQ(tally.interruptedLine(), "interrupted after 1 of 4 dashboards");
  for (const char* name : {"c.json", "d.json", "e.json"})
    tally.sendingAlso(std::string("dashboard file ") + name);
  tally.failed(files);
  EXPECT_EQ(tally.interruptedLine(),
            "interrupted after 2 of 4 dashboards; the requests for dashboard file d.json, "
            "dashboard file e.json were under way: the server may have carried them out");
}

TEST(Tally, NoFailureWithoutAFailedItem) {
  service::RunTally tally(false);
  service::Count& c = tally.open("adding data sources", "added", "data sources", 1);
  tally.succeeded(c);
  EXPECT_FALSE(tally.anyFailed());
}

}  // namespace
