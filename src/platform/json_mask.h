// Hiding secret member values in a JSON text without rewriting the rest.
//
// Log lines show server answers byte for byte; reading and writing them again
// would reorder members and change number forms. The masker instead walks
// the text token by token and swaps only the secret texts.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace json {

// When `jsonText` is one valid JSON value (white space around it allowed),
// returns it with the text value of every member whose name is one of `names`
// replaced by `mask`, written as a quoted JSON text; this holds at any depth
// and for names given twice. Names are compared after their escapes are
// decoded. Members whose value is not a text keep it. Every other byte is
// unchanged. When `jsonText` is not valid JSON, returns it unchanged.
// Members named one of `wholeNames` hold secrets throughout: every text
// value within theirs, at any depth (the value itself when it is a text),
// is masked too; the names of the members inside stay.
std::string MaskMembers(std::string_view jsonText, std::span<const std::string_view> names,
                        std::string_view mask, std::span<const std::string_view> wholeNames = {});

}  // namespace json
