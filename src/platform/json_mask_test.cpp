#include "platform/json_mask.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 2> kSecrets = {"password", "basicAuthPassword"};

std::string Mask(std::string_view text) { return json::MaskMembers(text, kSecrets, "***"); }

TEST(MaskMembers, ReplacesOnlySecretTexts) {
  static const struct {
    const char* input;
    const char* want;
  } cases[] = {
      // The data-source answer of Grafana 8: nested, members in server order.
      {R"({"datasource":{"id":1,"password":"s3cret","user":"u","basicAuthPassword":"b"},"id":1})",
       R"({"datasource":{"id":1,"password":"***","user":"u","basicAuthPassword":"***"},"id":1})"},
      // Empty secrets are masked too, so the line does not tell that they are empty.
      {R"({"password":"","basicAuthPassword":""})", R"({"password":"***","basicAuthPassword":"***"})"},
      // Everything else stays as written: spacing, number forms, escapes, order.
      {"{ \"b\" : 1.50 ,\n \"password\" :\t\"x\\\"y\", \"a\":\"\\u003c\" }\n",
       "{ \"b\" : 1.50 ,\n \"password\" :\t\"***\", \"a\":\"\\u003c\" }\n"},
      // Names compare exactly, after their escapes are resolved.
      {R"({"Password":"x","passwords":"y","pass\u0077ord":"z"})",
       R"({"Password":"x","passwords":"y","pass\u0077ord":"***"})"},
      // Only text values are replaced; a name that occurs twice is masked twice.
      {R"({"password":null,"password":7,"password":{"password":"in"},"password":"last"})",
       R"({"password":null,"password":7,"password":{"password":"***"},"password":"***"})"},
      // A secret name used as a value, or in an array, is no member.
      {R"(["password","x",{"k":"password"}])", R"(["password","x",{"k":"password"}])"},
      {R"([{"password":"a"},[{"basicAuthPassword":"b"}]])",
       R"([{"password":"***"},[{"basicAuthPassword":"***"}]])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mask(c.input), c.want) << c.input;
  }
}

TEST(MaskMembers, LeavesInvalidJsonAlone) {
  static const char* const cases[] = {
      "",
      "   ",
      "not json",
      R"({"password":"x")",                       // not closed
      R"({"password":"x"} {"password":"y"})",     // two values
      R"({"password":"x",})",                     // trailing comma
      R"([1,])",
      R"({"password":"x"]")",
      R"({"password":01})",
      R"({"password":"tab	inside"})",           // raw control character
      R"({"password":"\q"})",
      "\xEF\xBB\xBF{\"password\":\"x\"}",          // byte order mark
      "<html>password</html>",
  };
  for (const char* c : cases) {
    EXPECT_EQ(Mask(c), c) << c;
  }
}

TEST(MaskMembers, WritesTheMaskAsAQuotedText) {
  const std::array<std::string_view, 1> names = {"k"};
  EXPECT_EQ(json::MaskMembers(R"({"k":"v"})", names, "a\"<b"), R"({"k":"a\"\u003cb"})");
}

TEST(MaskMembers, HandlesDeepNesting) {
  std::string deep(100000, '[');
  deep += R"({"password":"x"})";
  deep += std::string(100000, ']');
  std::string want(100000, '[');
  want += R"({"password":"***"})";
  want += std::string(100000, ']');
  EXPECT_EQ(Mask(deep), want);
}

}  // namespace
