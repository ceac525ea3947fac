#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(LogFill, PlacesTakeValuesByteForByte) {
  struct Case {
    std::string_view format;
    std::vector<std::string_view> values;
    std::string want;
  } cases[] = {
      {"finished\n", {}, "finished\n"},
      {"a %s b %v c", {"x", "y"}, "a x b y c"},
      {"%s%s", {"%v", "%s"}, "%v%s"},  // values are never formats
      {"body:%s", {std::string_view("a\0b\nc", 5)}, std::string("body:a\0b\nc", 10)},
      {"100%% %d %s", {"x"}, "100%% %d x"},  // only %s and %v are places
      {"end %", {}, "end %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logging::Fill(c.format, c.values.data(), c.values.size()), c.want) << c.format;
  }
}

TEST(LogPrefix, LocalDateAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(logging::Prefix(0), "1970/01/01 00:00:00 ");
  EXPECT_EQ(logging::Prefix(1703980799), "2023/12/30 23:59:59 ");
  setenv("TZ", "CST-8", 1);
  tzset();
  EXPECT_EQ(logging::Prefix(1703980799), "2023/12/31 07:59:59 ");
  unsetenv("TZ");
  tzset();
}

TEST(LogErrorText, AbsentErrorIsNil) {
  EXPECT_EQ(logging::ErrorText(std::nullopt), "<nil>");
  EXPECT_EQ(logging::ErrorText(std::string("boom")), "boom");
}

}  // namespace

namespace {

// Hidden texts stay hidden for the rest of the process: these are made of
// bytes no other line of these tests holds.
TEST(LogHideSecrets, ReplacesEveryHiddenTextWhateverSurroundsIt) {
  logging::HideInLines("Qv7/\"pw\x7f");
  logging::HideInLines("Qv7/\"pw\x7fLONGER");
  logging::HideInLines("ab1");  // too short to hide
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"resp: {\"password\":\"Qv7/\"pw\x7f\"", "resp: {\"password\":\"***\""},
      {"<pre>Qv7/\"pw\x7f</pre> and Qv7/\"pw\x7f", "<pre>***</pre> and ***"},
      // The longer secret whole, not the shorter one within it.
      {"x Qv7/\"pw\x7fLONGER y", "x *** y"},
      // As lines write it once control characters are escaped.
      {"message:Qv7/\"pw\\x7f", "message:***"},
      // An answer cut off within a secret; three bytes are too few to tell.
      {"message:{\"password\":\"Qv7/\"p", "message:{\"password\":\"***"},
      {"message:{\"password\":\"Qv7/\n", "message:{\"password\":\"***\n"},
      {"message:{\"password\":\"Qv7", "message:{\"password\":\"Qv7"},
      {"ab1 ab12 Qv7/ x", "ab1 ab12 Qv7/ x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::HideSecrets(c.line), c.want) << c.line;
}

}  // namespace
