/*
 * Decides whether an unknown member of the configuration looks like a misspelling of a newer
 * member, and if so builds the line to stop with. StoppingTypoLine walks config.Unknown in order
 * and returns at the first such member; TypoOfAddedMember judges by edit distance against the
 * names in member.known. When an original member is just as close, there is no guess.
 */
#include "conf/typos.h"

#include <algorithm>
#include <array>

#include "platform/similar.h"

namespace conf {
namespace {

// The members of every record that the original file format did not have.
constexpr std::array<std::string_view, 36> kAddedMembers = {
    "layout",
    "indent",
    "concurrency",
    "failure_exit_status",
    "restore",
    "path",
    "overwrite",
    "permissions",
    "tls",
    "ca_file",
    "cert_file",
    "key_file",
    "insecure_skip_verify",
    "grafana_token",
    "grafana_org_id",
    "chronograf_addr",
    "parent_uid",
    "dashboard_keep_all",
    "permission_keep_existing",
    "secureJsonData",
    "request_timeout_s",
    "size_limit_mb",
    "chronograf",
    "expiry_seconds",
    "token_file",
    "report_file",
    "datasource_map",
    "retry",
    "attempts",
    "max_wait_s",
    "alerting",
    "organizations",
    "alerting_policies",
    "create_organizations",
    "secrets",
    "contact_points",
};

bool added(std::string_view name) {
  return std::find(kAddedMembers.begin(), kAddedMembers.end(), name) != kAddedMembers.end();
}

}  // namespace

std::optional<std::string_view> TypoOfAddedMember(const json::RecordReader::Ignored& member) {
  if (member.name.size() < kTypoMinLength) return std::nullopt;
  // One past the limit, so the first name within kTypoMaxEdits counts as closer.
  std::size_t best = kTypoMaxEdits + 1;
  std::optional<std::string_view> guess;
  bool originalAsClose = false;
  for (const std::string& known : member.known) {
    const std::size_t d = text::EditDistance(member.name, known);
    if (d > kTypoMaxEdits || d > best) continue;
    // A strictly closer name clears what farther ones left: an added name at 1 beats an original
    // at 2, while both at 1 end in no guess.
    if (d < best) {
      best = d;
      guess.reset();
      originalAsClose = false;
    }
    if (added(known)) {
      if (!guess) guess = known;
    } else {
      originalAsClose = true;
    }
  }
  if (originalAsClose) return std::nullopt;
  // A view, not a copy, so it must not outlive member.
  return guess;
}

std::optional<std::string> StoppingTypoLine(const Config& config) {
  for (const json::RecordReader::Ignored& member : config.Unknown) {
    if (const std::optional<std::string_view> meant = TypoOfAddedMember(member)) {
      const std::string where =
          member.where.empty() ? std::string("the configuration") : member.where;
      // The text says that nothing was sent, so this has to run before the first request.
      return "unknown member " + member.name + " in " + where + ", did you mean " +
             std::string(*meant) + "? nothing was sent";
    }
  }
  return std::nullopt;
}

}  // namespace conf
