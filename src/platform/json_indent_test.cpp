#include <gtest/gtest.h>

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
      {R"([1.50,"<"])", "[\n  1.5,\n  \"\\u003c\"\n]"},
  };
  for (const Case& c : cases) {
    const json::ParseResult parsed = json::Parse(c.in);
    ASSERT_TRUE(parsed.ok()) << c.in;
    EXPECT_EQ(json::WriteIndented(parsed.value), c.want) << c.in;
    EXPECT_EQ(json::Indent(json::Write(parsed.value)), c.want) << c.in;
  }
}

TEST(Value, EraseRemovesOneMember) {
  json::ParseResult parsed = json::Parse(R"({"id":1,"title":"t","version":3})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed.value.erase("id"));
  EXPECT_FALSE(parsed.value.erase("id"));
  EXPECT_TRUE(parsed.value.erase("version"));
  EXPECT_EQ(json::Write(parsed.value), R"({"title":"t"})");
}

}  // namespace
