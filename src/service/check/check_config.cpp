// The configuration side of the check: members that no record knows (as
// the loader found them), and the dashboard directories that an import
// would read.
#include <algorithm>
#include <string_view>
#include <vector>

#include "conf/typos.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/record.h"
#include "platform/similar.h"
#include "service/check/check.h"
#include "service/import/folders.h"

namespace service {
namespace {

// The known name closest to `name`, when one is close enough to be a typo.
std::string_view closest(std::string_view name, const std::vector<std::string>& known) {
  std::string_view best;
  // One more than the largest distance accepted, since the loop tests with a strict less-than. A
  // name of 5 letters has 5 / 3 = 1, raised to 2, so up to 2 edits still count as a typo; a name
  // of 12 letters allows 4.
  std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
  for (std::string_view k : known) {
    const std::size_t d = text::EditDistance(name, k);
    // On equal distances the earlier entry of `known` stays, so the order of that list decides
    // ties.
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  // Empty when nothing came close enough. Otherwise it points into a string of `known`, so it must
  // not outlive that list.
  return best;
}

}  // namespace

void checkConfigFile(const conf::Config& config, RunTally& tally, Count& checks) {
  for (const json::RecordReader::Ignored& member : config.Unknown) {
    const std::string where =
        member.where.empty() ? std::string("the configuration") : member.where;
    // Tested before the looser guess by distance, because a member found here stops the other
    // runs, while the ones below are merely ignored.
    if (const std::optional<std::string_view> typo = conf::TypoOfAddedMember(member)) {
      // Every other action stops on this member before sending anything.
      logging::Printf(
          "check: unknown member %s in %s stops every run but a check; did you mean %s?",
          member.name, where, std::string(*typo));
    } else if (std::string_view guess = closest(member.name, member.known); !guess.empty()) {
      logging::Printf("check: unknown member %s in %s, ignored; did you mean %s?", member.name,
                      where, std::string(guess));
    } else {
      logging::Printf("check: unknown member %s in %s, ignored", member.name, where);
    }
    // Counted once per unknown member, whichever line was printed; a configuration without unknown
    // members adds nothing to the checks.
    problem(tally, checks);
  }
}

// An empty list means the directory was read but holds nothing to post; nullopt means it could not
// be read and the problem is already counted, so the caller just returns.
std::optional<std::vector<PlannedFile>> checkDashboardDir(const conf::Folder& folder,
                                                          std::int64_t sizeLimitMb,
                                                          const DatasourceMapping* mapping,
                                                          RunTally& tally, Count& checks) {
  const fs::PathStatus path = fs::Stat(folder.DashboardPath);
  if (!path.exists || path.isFile) {
    logging::Printf("check: folder %s: dashboard_path %s is not a directory", folder.Title,
                    folder.DashboardPath);
    problem(tally, checks);
    return std::nullopt;
  }
  const platform::Result<std::vector<fs::DirEntry>> dir = fs::ListDir(folder.DashboardPath);
  if (!dir.ok()) {
    logging::Printf("check: folder %s: cannot list %s: %v", folder.Title, folder.DashboardPath,
                    dir.error);
    problem(tally, checks);
    return std::nullopt;
  }
  std::vector<PlannedFile> posts;
  for (const fs::DirEntry& entry : dir.value) {
    PlannedFile plan = planDashboardFile(folder, entry, sizeLimitMb, mapping);
    // Inside this switch `continue` goes on to the next directory entry, while `break` only leaves
    // the switch and reaches the refusal line below it.
    switch (plan.kind) {
      case PlannedFile::Kind::kNotTried:
        // The import passes over these without a word; the check names them.
        logging::Printf(
            "check: folder %s: %s would be skipped: %s", folder.Title, entry.name,
            std::string(entry.isDir ? "a directory" : "the name does not end in .json"));
        continue;
      case PlannedFile::Kind::kPost:
        // The caller needs only the uid, title and left-out names of a plan. Dropping each body
        // here keeps the check from holding the text of a whole directory at once; clear() alone
        // would keep the capacity.
        plan.body.clear();
        plan.body.shrink_to_fit();
        posts.push_back(std::move(plan));
        continue;
      case PlannedFile::Kind::kNotObject:
        plan.error = "not a JSON object";
        break;
      default:
        break;
    }
    logging::Printf("check: folder %s: %s would be refused: %v", folder.Title, entry.name,
                    plan.error);
    // A refused file is left out of the result, but the files after it are still planned.
    problem(tally, checks);
  }
  return posts;
}

}  // namespace service
