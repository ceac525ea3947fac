// Small text helpers: the one copy of each for the program, the stand-in and
// the tests. All of them work on bytes; "ASCII" ones leave every other byte
// as it is, whatever the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// Standard Base64 (RFC 4648) with "=" padding.
std::string Base64(std::string_view bytes);
// The same with the URL and file name alphabet ("-" and "_" for "+" and "/").
std::string Base64Url(std::string_view bytes);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int HexValue(char c);

// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);
// True when all of `s` is valid UTF-8.
bool ValidUtf8(std::string_view s);

// ASCII letters in the other case; every other byte as it is.
char LowerAscii(char c);
char UpperAscii(char c);
[[nodiscard]] std::string LowerAscii(std::string_view s);
// Equal, or starting with `prefix`, when ASCII letter case is ignored.
bool EqualFoldAscii(std::string_view a, std::string_view b);
bool StartsWithFoldAscii(std::string_view s, std::string_view prefix);
// `s` without the spaces and tabs at either end.
std::string_view TrimSpaces(std::string_view s);
// True when `text` holds a control character (below U+0020, or DEL), which
// neither a request line nor a header line may carry.
bool HasControlCharacter(std::string_view text);
// `s` without the ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view TrimWhiteSpace(std::string_view s);

// A double-quoted form of `s` for error messages: " and \ escaped, control
// characters and bytes that are not valid UTF-8 as escapes (\n, \x01, ...).
std::string Quote(std::string_view s);

// Server text for a log line: each control character escaped as Quote
// escapes it (\n, \x1b, \u009b for a C1 control, \x9b for a stray byte
// 0x80 to 0x9f), every other byte as it is and no quotes added, so the text
// can neither start a line of its own nor talk to the terminal. Text that
// lines show whole (answer bodies) keeps its line feeds, carriage returns and
// tabs with LineBreaks::Keep.
enum class LineBreaks { Escape, Keep };
std::string EscapeControls(std::string_view s, LineBreaks breaks = LineBreaks::Escape);
// The character that starts at s[i]: its length in bytes (a byte that starts
// no valid UTF-8 sequence is one of its own), and whether it is a control
// character: below 0x20, DEL, a C1 control in UTF-8 (U+0080 to U+009F), or a
// stray byte 0x80 to 0x9f, which an 8-bit terminal reads as a C1 control.
struct Character {
  std::size_t length = 1;
  bool control = false;
};
Character CharacterAt(std::string_view s, std::size_t i);

// Lengths of valid UTF-8 sequences: the length of the sequence that starts
// at s[i], or 0 when the byte there does not start a valid one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// The bytes of standard Base64 with "=" padding (the form Base64 writes);
// nullopt when `text` is not such a text (a length that is not a multiple of
// 4, a character outside the alphabet, data after the padding).
[[nodiscard]] std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace text
