// What a run did, item by item. The dispatcher makes one RunTally and hands
// it to the action it runs; each module opens a Count for each kind of item
// it works on and records every item as it ends. The run uses it to end
// with the configured failure status, to say how far an interrupted run
// got, and, on a terminal, to show progress and a summary.
//
// Counting changes no log line: the modules write their lines as before and
// record the outcome beside them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace service {

struct Count {
  std::string doing;      // "exporting", for the status line
  std::string did;        // "exported", for the summary
  std::string noun;       // "dashboards"
  std::size_t total = 0;  // items known so far
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  // Not done because the server has them already (a re-run): neither done
  // nor failed.
  std::size_t existing = 0;
  std::uint64_t bytes = 0;  // written to files; shown when not 0
  std::string note;         // appended to the summary when not empty
  std::chrono::steady_clock::time_point started;

  std::size_t ended() const { return succeeded + failed + existing; }
};

// A failed item as the report lists it.
struct FailedItem {
  std::string kind;  // the noun of its count: "dashboards"
  std::string item;  // the item whose write was under way, when one was
  std::string line;  // its failure line (the latest line when it was counted)
};

class RunTally {
 public:
  // `terminal`: standard error is a terminal with a status line.
  explicit RunTally(bool terminal) : terminal_(terminal) {}

  // Opens a count of `total` items (more may be added to `total` later).
  // The reference stays valid as long as the tally.
  Count& open(std::string doing, std::string did, std::string noun, std::size_t total);

  void succeeded(Count& count, std::uint64_t bytes = 0);
  void failed(Count& count);
  // An item whose failure line says only that the server has it already.
  void existing(Count& count);
  // The write about to be sent for `item` ("data source influx"): until an
  // outcome of its count is recorded, an interrupt line names it, since the
  // server may have carried the request out.
  void sending(std::string item) {
    underWay_.clear();
    underWay_.push_back(std::move(item));
  }
  // The same for one more write under way beside the others (several sent
  // at once): each outcome recorded ends the oldest of them.
  void sendingAlso(std::string item) { underWay_.push_back(std::move(item)); }
  // A failing step that is no single item (a listing that could not be
  // read, a directory that is missing): the run has failed all the same.
  void failedStep(Count& count);

  // Any failure line was written.
  [[nodiscard]] bool anyFailed() const { return failures_ > 0; }
  [[nodiscard]] std::size_t failures() const { return failures_; }
  // A signal asked the run to stop; modules return at once when it did.
  [[nodiscard]] bool interrupted() const;
  // Interrupted, or Grafana refused the credentials: a loop over items that
  // each need a Grafana request ends before the next item.
  [[nodiscard]] bool stopped() const;
  // Counts every item not yet done as failed: the items that a run whose
  // credentials were refused left unsent. Returns how many there were.
  std::size_t failUnsent();
  [[nodiscard]] bool terminal() const { return terminal_; }
  // Any failure ends the run with `status`, whatever the configuration
  // says (the check's problems end it with 1).
  void failWith(int status) { failWith_ = status; }
  // The status a failed run ends with: failWith's, else `configured`.
  [[nodiscard]] int failureStatus(int configured) const {
    return failWith_ != 0 ? failWith_ : configured;
  }

  // With keepFailures(true), each failure records a FailedItem, its line
  // taken from logging::LatestLine(), which is kept from then on.
  void keepFailures(bool keep);
  [[nodiscard]] const std::vector<FailedItem>& failedItems() const { return failedItems_; }
  [[nodiscard]] const std::deque<Count>& counts() const { return counts_; }

  // "exported 4,998 of 5,000 dashboards, 2 failed", one per count.
  [[nodiscard]] std::vector<std::string> summaries() const;
  // "interrupted after 3 of 10 dashboards", for the count last worked on.
  [[nodiscard]] std::string interruptedLine() const;

 private:
  // Notes `count` as the one under way and draws it on a terminal.
  void show(const Count& count);

  bool terminal_;
  int failWith_ = 0;
  std::size_t failures_ = 0;
  std::deque<Count> counts_;  // a deque keeps references to its elements
  const Count* current_ = nullptr;
  // The items whose writes have no recorded outcome yet, oldest first.
  std::deque<std::string> underWay_;
  void ended();  // the oldest write under way has its outcome
  bool keepFailures_ = false;
  std::vector<FailedItem> failedItems_;
  void noteFailure(const Count& count);
};

// 1234567 as "1,234,567".
[[nodiscard]] std::string withThousands(std::uint64_t n);

}  // namespace service
