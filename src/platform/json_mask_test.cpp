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
      {R"({"password":"","basicAuthPassword":""})",
       R"({"password":"***","basicAuthPassword":"***"})"},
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
      R"({"password":"x")",                    // not closed
      R"({"password":"x"} {"password":"y"})",  // two values
      R"({"password":"x",})",                  // trailing comma
      R"([1,])",
      R"({"password":"x"]")",
      R"({"password":01})",
      R"({"password":"tab	inside"})",  // raw control character
      R"({"password":"\q"})",
      "\xEF\xBB\xBF{\"password\":\"x\"}",  // byte order mark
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

TEST(MaskMembers, MasksEveryTextWithinAWholeSecret) {
  const std::array<std::string_view, 1> whole = {"secureJsonData"};
  static const struct {
    const char* input;
    const char* want;
  } cases[] = {
      // Every text inside, at any depth; names, numbers, true/false and null stay.
      {R"({"secureJsonData":{"password":"p","httpHeaderValue1":"Bearer x","n":1,"b":true,"z":null,"deep":[{"k":"v"},"w"]},"x":"y"})",
       R"({"secureJsonData":{"password":"***","httpHeaderValue1":"***","n":1,"b":true,"z":null,"deep":[{"k":"***"},"***"]},"x":"y"})"},
      // A text as the whole value; empty containers; members after it are plain again.
      {R"({"secureJsonData":"s","a":"b"})", R"({"secureJsonData":"***","a":"b"})"},
      {R"({"secureJsonData":{},"a":"b","c":{"secureJsonData":[]},"d":"e"})",
       R"({"secureJsonData":{},"a":"b","c":{"secureJsonData":[]},"d":"e"})"},
      {R"([{"secureJsonData":{"a":{"b":"c"}},"after":"x"},"y"])",
       R"([{"secureJsonData":{"a":{"b":"***"}},"after":"x"},"y"])"},
      // The member-name secrets still apply outside.
      {R"({"password":"p","secureJsonFields":{"password":true}})",
       R"({"password":"***","secureJsonFields":{"password":true}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::MaskMembers(c.input, kSecrets, "***", whole), c.want) << c.input;
  }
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

namespace {

TEST(SecretForms, PlainJsonAndHtmlForms) {
  const std::vector<std::string> forms = json::SecretForms("a\"b/<c>&'d\n");
  const std::vector<std::string> want = {
      "a\"b/<c>&'d\n",
      R"(a\"b/\u003cc\u003e\u0026'd\n)",  // as this writer and Go write it
      R"(a\"b/<c>&'d\n)",                 // only what JSON requires
      R"(a\"b\/\u003cc\u003e\u0026'd\n)",
      R"(a\"b\/<c>&'d\n)",
      "a&#34;b/&lt;c&gt;&amp;&#39;d\n",
      R"(a\&#34;b/\u003cc\u003e\u0026&#39;d\n)",
      R"(a\&#34;b/&lt;c&gt;&amp;&#39;d\n)",
      "a&quot;b/&lt;c&gt;&amp;&#39;d\n",
      R"(a\&quot;b/\u003cc\u003e\u0026&#39;d\n)",
      R"(a\&quot;b/&lt;c&gt;&amp;&#39;d\n)",
  };
  EXPECT_EQ(forms, want);
  EXPECT_EQ(json::SecretForms("plain123"), std::vector<std::string>{"plain123"});
}

}  // namespace
