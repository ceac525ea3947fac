// Hiding secret member values in a JSON text without rewriting the rest.
//
// Log lines show server answers byte for byte; reading and writing them again
// would reorder members and change number forms. The masker instead walks
// the text token by token and swaps only the secret texts.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The forms in which a secret text can stand in what a server sends back,
// for hiding it in text of any shape (a cut-off answer, an HTML page that
// quotes the request): as it is; inside a JSON text as this writer escapes it
// (< > & as \u003c \u003e \u0026, as Go does) and with only " \ and
// control characters escaped; each of those two with "/" as "\/"; and the
// plain form and both JSON forms as HTML escapes them (&amp; &lt; &gt; and
// quotes as &#34; &#39; or &quot;). Each form once, the plain one first.
std::vector<std::string> SecretForms(std::string_view secret);

}  // namespace json
