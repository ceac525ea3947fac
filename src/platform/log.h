// Log lines: "YYYY/MM/DD HH:MM:SS message" on standard error, in local time,
// with a line feed added unless the message ends with one.
//
// Formats use "%s" and "%v" as places; each value fills its place byte for
// byte (line feeds, percent signs and bytes that are not UTF-8 pass through,
// and a value is never read as a format). The number of places is checked
// against the number of values when the program is compiled.
//
// The wording of each line is written out where the line is made, and it is
// a contract: operators' scripts match these lines, so a line keeps its words,
// spacing and punctuation byte for byte, misspellings and odd spacing
// included ("get dashbaord info fail", "unmarshar dashboard info error",
// "yamlFile.Get err   #%v "). Never correct them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace logging {

// The text of an error for a "%v" place: "<nil>" when absent.
inline std::string_view ErrorText(const std::optional<std::string>& error) {
  return error ? std::string_view(*error) : std::string_view("<nil>");
}

consteval std::size_t CountPlaces(std::string_view format) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] == '%' && (format[i + 1] == 's' || format[i + 1] == 'v')) {
      ++n;
      ++i;
    }
  }
  return n;
}

template <typename... Args>
struct Format {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval Format(const S& s) : text(s) {
    if (CountPlaces(text) != sizeof...(Args)) {
      throw "the format's places do not match its values";
    }
  }
  std::string_view text;
};

// Fills the places of `format` with `values`, in order.
std::string Fill(std::string_view format, const std::string_view* values, std::size_t count);

// "YYYY/MM/DD HH:MM:SS " for `when`, in local time.
std::string Prefix(std::time_t when);

// Writes one log line with the current time.
void Line(std::string_view message);

// Keeps the message of the latest line (as written, secrets hidden, cut at
// kLatestLineMax bytes) for a report of the failed items; off by default, so
// a run without a report copies nothing.
inline constexpr std::size_t kLatestLineMax = 8192;
void KeepLatestLine(bool keep);
const std::string& LatestLine();

// "YYYY-MM-DDTHH:MM:SSZ" for `when`, in UTC.
std::string UtcTimestamp(std::time_t when);

// Secrets no line may show. Once a text is hidden, every line written after
// shows "***" wherever the text, or the text with its control characters
// escaped as lines escape server text (text::EscapeControls), stands in it,
// whatever stands around it, and where a line ends (before a final line
// break) with the first kShortestHidden or more bytes of one (an answer cut
// off within a secret). Longer secrets are replaced first. Texts
// shorter than kShortestHidden bytes are not taken: replacing every "ab" or
// "200" would leave lines unreadable, and hiding them would guard nothing.
// Hidden texts are meant to be given once, before the first request.
inline constexpr std::size_t kShortestHidden = 4;
void HideInLines(std::string_view secret);
// `message` with every hidden text replaced; the message itself when none
// stands in it.
std::string HideSecrets(std::string_view message);

// A status line for a terminal: one line below the log that rewrites
// itself in place. EnableStatusLine() turns it on only when standard error
// is a terminal, and says whether it did; until then SetStatus and
// ClearStatus do nothing, so output to a file or a pipe stays as it is.
// While a status is shown, each log line clears it first and draws it again
// below itself.
[[nodiscard]] bool EnableStatusLine();
void SetStatus(std::string_view text);
void ClearStatus();

template <typename... Args>
void Printf(Format<std::type_identity_t<Args>...> format, const Args&... values) {
  const std::string_view views[] = {std::string_view(values)..., std::string_view()};
  Line(Fill(format.text, views, sizeof...(Args)));
}

// The message that Printf would write, for an error text that the caller
// writes later (a fatal line that main reports).
template <typename... Args>
std::string Sprintf(Format<std::type_identity_t<Args>...> format, const Args&... values) {
  const std::string_view views[] = {std::string_view(values)..., std::string_view()};
  return Fill(format.text, views, sizeof...(Args));
}

}  // namespace logging
