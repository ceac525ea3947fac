/*
 * Checks the helpers of platform/text.h, mostly with tables whose rows pair an input with the
 * exact result expected and one loop that compares them. Expected bytes are written out by hand,
 * so an encoder and its decoder cannot agree on the same mistake. Rows sit on the borders where a
 * rule changes: padding lengths, the first and last code point of each UTF-8 length, the
 * neighbours of letter ranges. The tests share no state and can run in any order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text {
namespace {

// A row for the one-text-in, one-text-out helpers. The members are std::string because some rows
// hold NUL bytes, which are built with an explicit length; a plain literal would end at the first
// one.
struct Case {
  std::string input;
  std::string expected;
};

// Input lengths of 1, 2 and 3 bytes give two, one and no padding characters. "\xFB\xFF\xBF" splits
// into the six-bit values 62, 63, 62, 63, so it reaches the two characters in which the alphabets
// differ.
TEST(TextBase64, StandardAlphabetWithPadding) {
  const std::vector<Case> cases = {
      {"", ""},
      {":", "Og=="},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"admin:admin", "YWRtaW46YWRtaW4="},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64(c.input), c.expected) << c.input;
  }
}

// The padding stays in this form too: "\xFB\xFF" gives 62, 63 and 60 (four bits left, filled with
// two zero bits), hence "-_8=".
TEST(TextBase64, UrlAlphabet) {
  const std::vector<Case> cases = {
      {"", ""},
      {"a", "YQ=="},
      {"\xFB\xFF\xBF", "-_-_"},
      {"\xFB\xFF", "-_8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Url(c.input), c.expected) << c.input;
  }
}

TEST(TextHexValue, DigitsOfEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The first 16 digits stand at their own value; the capitals follow at 16 to 21, so 'A' at
    // index 16 must give 16 - 6 = 10.
    EXPECT_EQ(HexValue(digits[i]), static_cast<int>(i < 16 ? i : i - 6)) << digits[i];
  }
  // These are the direct neighbours of the three digit ranges, plus a space and a byte that is
  // negative where char is signed.
  for (char c : std::string("/:@`gG \xff")) EXPECT_EQ(HexValue(c), -1) << c;
}

// The code points come in pairs around each change of length: 0x7f and 0x80, 0x7ff and 0x800,
// 0xffff and 0x10000. U+00A3, for one, splits into 00010 and 100011, giving C2 A3.
TEST(TextUtf8, EncodeAndValidate) {
  const struct {
    char32_t cp;
    std::string bytes;
  } encodings[] = {
      {0x24, "$"},
      {0x7f, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xa3, "\xc2\xa3"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xfffd, "\xef\xbf\xbd"},
      {0xffff, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& e : encodings) {
    // Text already in the string shows that AppendUtf8 adds to it and does not replace it.
    std::string out = "x";
    AppendUtf8(out, e.cp);
    EXPECT_EQ(out, "x" + e.bytes) << static_cast<unsigned>(e.cp);
    EXPECT_TRUE(ValidUtf8(out));
  }
  // Invalid bytes before, inside and after the eight-byte ASCII stride.
  for (const std::string bad : {"\xff", "abcdefgh\xc3", "abcdefghij\xc3(", "\xed\xa0\x80",
                                "\xc0\xaf", "abc\xf4\x90\x80\x80"}) {
    // The complete but refused forms are a surrogate (ED A0 80), an overlong slash (C0 AF) and
    // 0x110000, one past the last code point (F4 90 80 80). Quote keeps the bad bytes readable in
    // a failure message.
    EXPECT_FALSE(ValidUtf8(bad)) << Quote(bad);
  }
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("plain ASCII text, longer than eight bytes \xc3\xa9"));
}

TEST(TextAscii, FoldingAndTrimming) {
  EXPECT_EQ(LowerAscii('Q'), 'q');
  // '[' comes right after 'Z'; a range one too wide would turn it into '{'.
  EXPECT_EQ(LowerAscii('['), '[');
  EXPECT_EQ(UpperAscii('q'), 'Q');
  // In Latin-1 this byte is a small letter, which a conversion that follows the locale could
  // change.
  EXPECT_EQ(UpperAscii('\xe9'), '\xe9');
  EXPECT_TRUE(EqualFoldAscii("Content-LENGTH", "content-length"));
  EXPECT_FALSE(EqualFoldAscii("content-length", "content-lengths"));
  EXPECT_FALSE(EqualFoldAscii("\xc3\xa9", "\xc3\x89"));  // only ASCII letters fold
  EXPECT_TRUE(StartsWithFoldAscii("Location: /x", "location:"));
  // A text shorter than the prefix is no match, even when all of it agrees.
  EXPECT_FALSE(StartsWithFoldAscii("Loc", "location:"));
  EXPECT_EQ(TrimSpaces(" \t a b \t "), "a b");
  // Line ends are where the two trims differ: TrimSpaces keeps them, TrimWhiteSpace below removes
  // them.
  EXPECT_EQ(TrimSpaces("\r\n"), "\r\n");
  EXPECT_EQ(TrimSpaces("  "), "");
  EXPECT_EQ(TrimWhiteSpace("\r\n\t tok en \v\f\r\n"), "tok en");
  EXPECT_EQ(TrimWhiteSpace(" \r\n "), "");
  EXPECT_EQ(TrimWhiteSpace("x"), "x");
}

TEST(TextQuote, EscapesLikeGoQuoting) {
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"yes", R"("yes")"},
      {"http://u:***@h/p?a=1&b=<2>", R"("http://u:***@h/p?a=1&b=<2>")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"\xFF", R"("\xff")"},
      {"a\xC0\x80"
       "b",
       R"("a\xc0\x80b")"},
      {"\xE2\x82", R"("\xe2\x82")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE4\xB8\xAD",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE4\xB8\xAD\""},
      // Valid but not printable: C1 controls, other spaces, format marks,
      // private use.
      {"\xC2\x85", R"("\u0085")"},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xE2\x80\x8B", R"("\u200b")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xEE\x80\x80", R"("\ue000")"},
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.input), c.expected) << c.expected;
  }
}

// Keep spares only line feed, carriage return and tab; \b, \f and \v are escaped in both modes.
// The last row guards continuation bytes: 9B after C3 is part of U+00DB and must stay, while a 9B
// standing alone is escaped.
TEST(TextEscapeControls, EscapesControlsAndNothingElse) {
  struct ControlCase {
    std::string input;
    std::string oneLine;  // LineBreaks::Escape
    std::string whole;    // LineBreaks::Keep
  };
  const std::vector<ControlCase> cases = {
      {"", "", ""},
      // Text without control characters stays byte for byte: quotes,
      // backslashes, UTF-8 and bytes that are not UTF-8 alike.
      {"Ops \"A\" \\ caf\xC3\xA9 \xE2\x80\xA8 \xFF", "Ops \"A\" \\ caf\xC3\xA9 \xE2\x80\xA8 \xFF",
       "Ops \"A\" \\ caf\xC3\xA9 \xE2\x80\xA8 \xFF"},
      {"x\n2026/12/17 03:00:00 finished\x1b]0;owned\a",
       R"(x\n2026/12/17 03:00:00 finished\x1b]0;owned\a)",
       R"(x)"
       "\n"
       R"(2026/12/17 03:00:00 finished\x1b]0;owned\a)"},
      {"a\r\nb\tc", R"(a\r\nb\tc)", "a\r\nb\tc"},
      {std::string("\0\x01\x7f\b\f\v", 6), R"(\x00\x01\x7f\b\f\v)", R"(\x00\x01\x7f\b\f\v)"},
      // C1 controls: as UTF-8 (U+009B, the one-byte CSI) and as stray bytes.
      {"a\xC2\x9B"
       "31mb",
       R"(a\u009b31mb)", R"(a\u009b31mb)"},
      {"a\x9B"
       "31m\x85",
       R"(a\x9b31m\x85)", R"(a\x9b31m\x85)"},
      // U+00A0 and beyond are no control characters.
      {"\xC2\xA0\xC3\x9B", "\xC2\xA0\xC3\x9B", "\xC2\xA0\xC3\x9B"},
  };
  for (const ControlCase& c : cases) {
    EXPECT_EQ(EscapeControls(c.input), c.oneLine) << Quote(c.input);
    EXPECT_EQ(EscapeControls(c.input, LineBreaks::Keep), c.whole) << Quote(c.input);
  }
}

// The allowed second byte depends on the first, so rows come in pairs: E0 takes A0 but not 9F, ED
// takes 9F but not A0, F0 takes 90 but not 8F, F4 takes 8F but not 90.
TEST(TextUtf8SequenceLength, FollowsUtf8Validity) {
  struct LengthCase {
    std::string bytes;
    // Where to look in `bytes`; it may equal the size, and the answer is then 0.
    std::size_t at;
    std::size_t expected;
  };
  const std::vector<LengthCase> cases = {
      {"a", 0, 1},
      {std::string(1, '\0'), 0, 1},
      {"\x7F", 0, 1},
      {"\xC3\xA9", 0, 2},
      {"\xC2\x80", 0, 2},
      {"\xDF\xBF", 0, 2},
      {"\xE2\x82\xAC", 0, 3},
      {"\xE0\xA0\x80", 0, 3},
      {"\xED\x9F\xBF", 0, 3},
      {"\xEE\x80\x80", 0, 3},
      {"\xEF\xBF\xBF", 0, 3},
      {"\xF0\x90\x80\x80", 0, 4},
      {"\xF0\x9F\x98\x80", 0, 4},
      {"\xF4\x8F\xBF\xBF", 0, 4},
      {"a\xE2\x82\xAC", 1, 3},
      // Continuation bytes and bytes that never occur.
      {"\x80", 0, 0},
      {"\xBF", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      // Overlong forms.
      {"\xC0\x80", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x80\x80", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      // UTF-16 surrogates, and beyond U+10FFFF.
      {"\xED\xA0\x80", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},
      // Cut short, or broken by a byte that does not continue it.
      {"\xC3", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xE2"
       "A\xAC",
       0, 0},
      {"\xF0\x9F\x98"
       "A",
       0, 0},
      {"\xC3\xC3", 0, 0},
      // Beyond the end.
      {"ab", 2, 0},
      {"", 0, 0},
  };
  for (const LengthCase& c : cases) {
    EXPECT_EQ(Utf8SequenceLength(c.bytes, c.at), c.expected) << Quote(c.bytes) << " at " << c.at;
  }
}

// The refused rows each break one rule: "YQ" lacks its padding, "Y===" has six bits where a byte
// needs eight, "YQ==YQ==" goes on after the padding, and "YWI-" uses the URL alphabet.
TEST(TextBase64Decode, ReadsWhatBase64WritesAndRefusesTheRest) {
  struct DecodeCase {
    std::string input;
    // nullopt means refused, which keeps it apart from the empty text that "" decodes to.
    std::optional<std::string> expected;
  };
  const std::vector<DecodeCase> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWRtaW46YWRtaW4=", "admin:admin"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAAAAA==", std::string("\0\0\0\0", 4)},
      {"YQ", std::nullopt},
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"YQ==YQ==", std::nullopt},
      {"YW=j", std::nullopt},
      {"YW J", std::nullopt},
      {"YWI-", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(Base64Decode(c.input), c.expected) << c.input;
  }
}

TEST(TextLowerAscii, WholeTextTouchesOnlyAscii) {
  // The bytes C3 89 are a capital letter outside ASCII and stay, while the Z right after them is
  // lowered.
  EXPECT_EQ(LowerAscii(std::string_view("Prod Overview \xC3\x89Z9")), "prod overview \xC3\x89z9");
}

}  // namespace
}  // namespace text
