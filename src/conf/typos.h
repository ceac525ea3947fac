// Unknown members that are most likely misspelt names of the members this
// program added to the configuration file. Such a typo silently changes
// what a run does (a flat export instead of a backup, a status of 0 where
// failures were to be reported), so every run but the check stops on it.
// Near misses of the file's original members stay ignored, as they always
// were.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "conf/config.h"
#include "platform/record.h"

namespace conf {

// The shortest unknown member name that is taken for a typo.
inline constexpr std::size_t kTypoMinLength = 5;
// The most edits between a typo and the member it stands for.
inline constexpr std::size_t kTypoMaxEdits = 2;

// The added member that `member` is most likely a typo of: at least
// kTypoMinLength bytes long, within kTypoMaxEdits edits of that member, and
// no original member of its record as close. Absent otherwise.
std::optional<std::string_view> TypoOfAddedMember(const json::RecordReader::Ignored& member);

// The first unknown member of `config`, in file order, that is such a typo,
// as the line that stops the run: "unknown member layot in export, did you
// mean layout? nothing was sent".
std::optional<std::string> StoppingTypoLine(const Config& config);

}  // namespace conf
