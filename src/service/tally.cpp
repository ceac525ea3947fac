#include "service/tally.h"

#include <cstdio>

#include "platform/interrupt.h"
#include "platform/log.h"
#include "service/api/grafana.h"

namespace service {
namespace {

std::string megabytes(std::uint64_t bytes) {
  char buf[32];
  const double mb = static_cast<double>(bytes) / 1e6;
  std::snprintf(buf, sizeof buf, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
  return buf;
}

std::string seconds(std::chrono::steady_clock::duration elapsed) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(elapsed).count());
  return buf;
}

}  // namespace

std::string withThousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

Count& RunTally::open(std::string doing, std::string did, std::string noun, std::size_t total) {
  Count& count = counts_.emplace_back();
  count.doing = std::move(doing);
  count.did = std::move(did);
  count.noun = std::move(noun);
  count.total = total;
  count.started = std::chrono::steady_clock::now();
  show(count);
  return count;
}

void RunTally::succeeded(Count& count, std::uint64_t bytes) {
  ended();
  ++count.succeeded;
  count.bytes += bytes;
  show(count);
}

void RunTally::ended() {
  if (!underWay_.empty()) underWay_.pop_front();
}

void RunTally::keepFailures(bool keep) {
  keepFailures_ = keep;
  logging::KeepLatestLine(keep);
}

void RunTally::noteFailure(const Count& count) {
  if (keepFailures_) {
    failedItems_.push_back(
        {count.noun, underWay_.empty() ? std::string() : underWay_.front(), logging::LatestLine()});
  }
}

void RunTally::failed(Count& count) {
  noteFailure(count);
  ended();
  ++count.failed;
  ++failures_;
  show(count);
}

void RunTally::existing(Count& count) {
  ended();
  ++count.existing;
  show(count);
}

void RunTally::failedStep(Count& count) {
  noteFailure(count);
  ended();
  ++failures_;
  current_ = &count;
  if (count.note.empty()) count.note = "stopped by a failure";
}

bool RunTally::interrupted() const { return interrupt::Received() != 0; }

bool RunTally::stopped() const { return interrupted() || grafanaRefusedCredentials(); }

std::size_t RunTally::failUnsent() {
  std::size_t unsent = 0;
  for (Count& c : counts_) {
    if (c.total <= c.ended()) continue;
    unsent += c.total - c.ended();
    c.failed += c.total - c.ended();
  }
  failures_ += unsent;
  return unsent;
}

// "exporting 1,234/5,000 · 48 MB · 3.2 s"
void RunTally::show(const Count& count) {
  current_ = &count;
  if (!terminal_) return;
  std::string text =
      count.doing + " " + withThousands(count.ended()) + "/" + withThousands(count.total);
  if (count.bytes > 0) text += " · " + megabytes(count.bytes);
  text += " · " + seconds(std::chrono::steady_clock::now() - count.started);
  logging::SetStatus(text);
}

std::vector<std::string> RunTally::summaries() const {
  std::vector<std::string> lines;
  for (const Count& c : counts_) {
    std::string line =
        c.did + " " + withThousands(c.succeeded) + " of " + withThousands(c.total) + " " + c.noun;
    if (c.existing > 0) line += ", " + withThousands(c.existing) + " existing";
    if (c.failed > 0) line += ", " + withThousands(c.failed) + " failed";
    if (!c.note.empty()) line += " (" + c.note + ")";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string RunTally::interruptedLine() const {
  if (current_ == nullptr) return "interrupted before the first item";
  const Count& c = *current_;
  std::string line = "interrupted after " + withThousands(c.ended()) + " of " +
                     withThousands(c.total) + " " + c.noun;
  if (underWay_.size() == 1) {
    line += "; the request for " + underWay_.front() +
            " was under way: the server may have carried it out";
  } else if (!underWay_.empty()) {
    std::string items;
    for (const std::string& item : underWay_) items += (items.empty() ? "" : ", ") + item;
    line += "; the requests for " + items + " were under way: the server may have carried them out";
  }
  return line;
}

}  // namespace service
