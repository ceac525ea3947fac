/*
 * Turns the facts and tally of a run into one JSON document and saves it with a closing newline.
 * writeReport builds the whole text in memory, first the counts of each step and then the failed
 * items, and saveReport hands it to an atomic write. The tally is only read here.
 */
#include "service/report.h"

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/log.h"

namespace service {

std::string actionName(const std::string& action, const std::string& uid) {
  // A uid outranks the action text: "export" with a uid gives "delete". Without one, an unknown or
  // empty action gives "import".
  if (!uid.empty()) return "delete";
  if (action == "export" || action == "check") return action;
  return "import";
}

std::string writeReport(const RunFacts& facts, const RunTally& tally) {
  json::Writer w;
  w.beginObject()
      .key("started")
      .string(logging::UtcTimestamp(facts.started))
      .key("ended")
      .string(logging::UtcTimestamp(facts.ended))
      .key("action")
      .string(facts.action)
      .key("exitStatus")
      .integer(facts.exitStatus)
      .key("counts")
      .beginArray();
  for (const Count& c : tally.counts()) {
    // Guarded because skipped is unsigned: a total of 10 with 7 ended gives 3, while a total below
    // the ended count gives 0 instead of wrapping round.
    const std::size_t skipped = c.total > c.ended() ? c.total - c.ended() : 0;
    w.beginObject()
        .key("step")
        .string(c.doing)
        .key("kind")
        .string(c.noun)
        .key("total")
        .integer(static_cast<std::int64_t>(c.total))
        .key("done")
        .integer(static_cast<std::int64_t>(c.succeeded))
        .key("existing")
        .integer(static_cast<std::int64_t>(c.existing))
        .key("failed")
        .integer(static_cast<std::int64_t>(c.failed))
        .key("skipped")
        .integer(static_cast<std::int64_t>(skipped))
        .endObject();
  }
  w.endArray().key("failed").beginArray();
  for (const FailedItem& f : tally.failedItems()) {
    w.beginObject()
        .key("kind")
        .string(f.kind)
        .key("item")
        .string(f.item)
        .key("line")
        .string(f.line)
        .endObject();
  }
  w.endArray().endObject();
  return w.take();
}

platform::Status saveReport(const std::string& path, const RunFacts& facts, const RunTally& tally) {
  return fs::WriteFileAtomic(path, writeReport(facts, tally) + "\n");
}

}  // namespace service
