/*
 * Checks the flag parser and its help text against one small sample table. The parse test runs a
 * list of argument vectors, each on a fresh table, and compares the outcome, the exact error text
 * and, after a successful parse, the resulting values. The usage test compares the whole rendered
 * text, so a change of wording or spacing in either function shows up here.
 */
#include "platform/flags.h"

#include <gtest/gtest.h>

namespace {

// One flag for each rule: c has a default with backslashes, a takes any text, d refuses an empty
// value, k takes only its two choices and v is the true/false flag. The usage test depends on this
// table as well, so a flag added here changes the text expected there.
std::vector<flags::Flag> sampleFlags() {
  return {
      {"c", false, "configuration file", "D:\\work\\x.json", "D:\\work\\x.json"},
      {"a", false, "action", "", ""},
      {"d", false, "uid", "", "", {}, true},
      {"k", false, "kind", "", "", {"import", "export"}},
      {"v", true, "show version", "false", "false"},
  };
}

// "?" stands for a name that is not in the table, which keeps a missing flag distinct from one
// whose value is empty.
std::string valueOf(const std::vector<flags::Flag>& fs, const std::string& name) {
  for (const auto& f : fs) {
    if (f.name == name) return f.value;
  }
  return "?";
}

// The cases fix the less obvious rules too: "-a -v" gives a the value "-v", "-d=x -d=" fails
// although the first value was good, and a second "-a" replaces the first.
TEST(FlagsParse, FormsAndOutcomes) {
  struct Case {
    std::vector<std::string> args;
    flags::Outcome outcome;
    std::string error;
    // Error and help cases leave these three empty, because values are compared only after a
    // successful parse.
    std::string a = "", c = "", v = "";
  } cases[] = {
      {{}, flags::Outcome::Parsed, "", "", "D:\\work\\x.json", "false"},
      {{"-a", "export"}, flags::Outcome::Parsed, "", "export", "D:\\work\\x.json", "false"},
      {{"--a=export", "-c="}, flags::Outcome::Parsed, "", "export", "", "false"},
      {{"-a", "-v"}, flags::Outcome::Parsed, "", "-v", "D:\\work\\x.json", "false"},
      {{"-a=x=y"}, flags::Outcome::Parsed, "", "x=y", "D:\\work\\x.json", "false"},
      {{"-v=false"}, flags::Outcome::Parsed, "", "", "D:\\work\\x.json", "false"},
      {{"-v=T"}, flags::Outcome::Parsed, "", "", "D:\\work\\x.json", "true"},
      {{"-a", "export", "--"}, flags::Outcome::Parsed, "", "export", "D:\\work\\x.json", "false"},
      {{"export", "-a", "export"},
       flags::Outcome::Error,
       "unexpected argument \"export\": every argument must be a flag"},
      {{"-", "-a", "export"},
       flags::Outcome::Error,
       "unexpected argument \"-\": every argument must be a flag"},
      {{"--", "-a", "export"},
       flags::Outcome::Error,
       "unexpected argument \"-a\": every argument must be a flag"},
      {{"-a", "export", "x"},
       flags::Outcome::Error,
       "unexpected argument \"x\": every argument must be a flag"},
      {{"-v", "false"},
       flags::Outcome::Error,
       "unexpected argument \"false\": every argument must be a flag"},
      {{"-k", "export", "-a", "Export"},
       flags::Outcome::Parsed,
       "",
       "Export",
       "D:\\work\\x.json",
       "false"},
      {{"-k", "Export"},
       flags::Outcome::Error,
       "invalid value \"Export\" for flag -k: want import or export"},
      {{"-k="}, flags::Outcome::Error, "invalid value \"\" for flag -k: want import or export"},
      {{"-k", "-v"},
       flags::Outcome::Error,
       "invalid value \"-v\" for flag -k: want import or export"},
      {{"-d", ""},
       flags::Outcome::Error,
       "invalid value \"\" for flag -d: want a value that is not empty"},
      {{"-d=x", "-d="},
       flags::Outcome::Error,
       "invalid value \"\" for flag -d: want a value that is not empty"},
      {{"-a", "export", "-a", "import"},
       flags::Outcome::Parsed,
       "",
       "import",
       "D:\\work\\x.json",
       "false"},
      {{"-v=yes"}, flags::Outcome::Error, "invalid boolean value \"yes\" for -v: parse error"},
      {{"-v="}, flags::Outcome::Error, "invalid boolean value \"\" for -v: parse error"},
      {{"-x"}, flags::Outcome::Error, "flag provided but not defined: -x"},
      {{"-a"}, flags::Outcome::Error, "flag needs an argument: -a"},
      {{"---a"}, flags::Outcome::Error, "bad flag syntax: ---a"},
      {{"-=x"}, flags::Outcome::Error, "bad flag syntax: -=x"},
      {{"-h"}, flags::Outcome::Help, ""},
      {{"-help"}, flags::Outcome::Help, ""},
      {{"--help"}, flags::Outcome::Help, ""},
      {{"-help=x"}, flags::Outcome::Help, ""},
  };
  for (const Case& c : cases) {
    // Parse writes into the table it is given, so each case needs its own copy, or values from one
    // case would leak into the next.
    std::vector<flags::Flag> fs = sampleFlags();
    flags::ParseResult r = flags::Parse(fs, c.args);
    // The printed arguments tell which case failed, as the expectations are shared by all of them.
    std::string where = testing::PrintToString(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << where;
    EXPECT_EQ(r.error, c.error) << where;
    // A failed parse may already have stored values from earlier arguments, so the table is not
    // checked then.
    if (c.outcome == flags::Outcome::Parsed) {
      EXPECT_EQ(valueOf(fs, "a"), c.a) << where;
      EXPECT_EQ(valueOf(fs, "c"), c.c) << where;
      EXPECT_EQ(valueOf(fs, "v"), c.v) << where;
    }
  }
}

// The table begins with c, yet a comes first in the text, which shows the sorting. Each backslash
// of the default is doubled in the output and doubled again in this source, hence four in a row.
// The choices of k and the non-empty rule of d do not appear, and v shows no default because it is
// "false".
TEST(FlagsUsage, LayoutSortedWithQuotedDefault) {
  EXPECT_EQ(flags::Usage("prog", sampleFlags()),
            "Usage of prog:\n"
            "  -a string\n"
            "    \taction\n"
            "  -c string\n"
            "    \tconfiguration file (default \"D:\\\\work\\\\x.json\")\n"
            "  -d string\n"
            "    \tuid\n"
            "  -k string\n"
            "    \tkind\n"
            "  -v\tshow version\n");
}

}  // namespace
