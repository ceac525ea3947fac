/*
 * Checks that indenting compact JSON gives the expected layout, that measuring agrees with
 * writing, and that text growing too much is refused; one test covers erasing members.
 */
#include <gtest/gtest.h>

#include "json_oracle/json_value.h"
#include "platform/json.h"

namespace {

TEST(WriteIndented, LaysOutTheCompactWriting) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"null", "null"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"({"b":[1,{},[]],"a":{"x":"s:,{}[]\"q"}})",
       "{\n  \"a\": {\n    \"x\": \"s:,{}[]\\\"q\"\n  },\n  \"b\": [\n    1,\n    {},\n    []\n  ]\n}"},
      // For people, < > & stand as themselves; every other escape stays.
      {R"([1.50,"<"])", "[\n  1.5,\n  \"<\"\n]"},
      {R"(["a<b>&c","\\u003c","\n\u2028\u0001"])",
       "[\n  \"a<b>&c\",\n  \"\\\\u003c\",\n  \"\\n\\u2028\\u0001\"\n]"},
  };
  for (const Case& c : cases) {
    const json::ParseResult parsed = json::Parse(c.in);
    ASSERT_TRUE(parsed.ok()) << c.in;
    EXPECT_EQ(json::WriteIndented(parsed.value), c.want) << c.in;
    EXPECT_EQ(json::Indent(json::Write(parsed.value)), c.want) << c.in;
    EXPECT_EQ(json::IndentedSize(json::Write(parsed.value)), std::string_view(c.want).size())
        << c.in;
  }
}

TEST(Value, EraseRemovesOneMember) {
  json::ParseResult parsed = json::Parse(R"({"id":1,"title":"t","version":3})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed.value.erase("id"));
  // The second erase finds no such member and reports that with false.
  EXPECT_FALSE(parsed.value.erase("id"));
  EXPECT_TRUE(parsed.value.erase("version"));
  EXPECT_EQ(json::Write(parsed.value), R"({"title":"t"})");
}

}  // namespace

namespace {

TEST(IndentFits, MeasuresWithoutWritingAndRefusesDeepNesting) {
  std::string deep;
  // Each level starts two lines on the way in and one on the way out, all indented by depth, so
  // the spaces grow with the square of the nesting while the compact text grows evenly.
  for (int i = 0; i < 200; ++i) deep += "[1,";
  deep += "1";
  for (int i = 0; i < 200; ++i) deep += "]";
  const std::string ordinary =
      R"j({"panels":[{"gridPos":{"h":8,"w":12,"x":0,"y":0},"id":2,"targets":[{"expr":"rate(x[5m])"}],"title":"CPU"}],)j"
      R"("tags":[],"title":"Ops"})";
  // The sizes must agree for the deep text too, although IndentFits refuses it below.
  for (const std::string& compact : {std::string("null"), std::string("[]"), ordinary, deep}) {
    EXPECT_EQ(json::IndentedSize(compact), json::Indent(compact).size()) << compact;
  }
  EXPECT_TRUE(json::IndentFits(ordinary));
  EXPECT_TRUE(json::IndentFits("{}"));
  // 200 levels: about 80,000 bytes of spaces for 1,000 bytes.
  EXPECT_FALSE(json::IndentFits(deep));
}

}  // namespace
