/*
 * Runs tables of JSON input through two parsers and several writers and compares the results with
 * exact expected text. Parse gives objects with sorted, unique members, ParseOrdered keeps them as
 * written, and both have to decode texts and word their errors alike. Three of the parse tests
 * also send their rows through the platform's Document reader, so that the two readers are held to
 * one set of expectations. Later tests build values in code with set and items, or drive Writer
 * step by step, without parsing first.
 */
#include "json_oracle/json_value.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace json {
namespace {

// One table row. Both fields are std::string so that a row can carry a NUL byte when it is built
// with an explicit length.
struct Case {
  std::string input;
  std::string expected;
};

// The names of an object's members in the order the value holds them.
std::string Names(const Value& object) {
  // Joins with commas and keeps repeats, so an object holding b, a, b gives "b,a,b". An empty name
  // shows only by its comma.
  std::string names;
  for (std::size_t i = 0; i < object.members().size(); ++i) {
    if (i != 0) names += ',';
    names += object.members()[i].first;
  }
  return names;
}

// A count of zero gives an empty string.
std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// ---------------------------------------------------------------- reading

TEST(JsonParse, WritesBackCompactAndSorted) {
  // Expected texts are compact, sorted by name and keep the last value of a repeated name. Numbers
  // go through a double: 1e-400 is too small and becomes 0 but keeps its sign, and
  // 9007199254740993 is 2^53 + 1, which no double holds, so it comes out as 9007199254740992.
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "true"},
      {" \t\r\n[ 1 , false , null ,\"x\"] \n\r\t", "[1,false,null,\"x\"]"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"([{"z":{"y":[{"d":1,"c":2}],"x":2}},{}])", R"([{"z":{"x":2,"y":[{"c":2,"d":1}]}},{}])"},
      // Byte order: upper case before lower, a prefix before its extensions,
      // non-ASCII after ASCII.
      {"{\"b\":1,\"\xC3\xA9\":5,\"B\":2,\"ab\":3,\"~\":6,\"a\":4,\"\":0}",
       "{\"\":0,\"B\":2,\"a\":4,\"ab\":3,\"b\":1,\"~\":6,\"\xC3\xA9\":5}"},
      {"[[],[[]],{\"a\":[]}]", "[[],[[]],{\"a\":[]}]"},
      // Numbers are written from their double, not as they were written.
      {"[1.0,1e2,1E2,2.50,-0,0.1,-0.0,1e-400,-1e-400,5e-324,1e21]",
       "[1,100,100,2.5,-0,0.1,-0,0,-0,5e-324,1e+21]"},
      {"[123456789012345678901234567890,9007199254740993,-9223372036854775809]",
       "[1.2345678901234568e+29,9007199254740992,-9223372036854776000]"},
      // Literals in range that the underlying reader turns down on its own.
      {"[0e400,-0E+999,0.0e309,{\"k\":1e-2},\"\\u00e9\\ud800\"]",
       "[0,-0,0,{\"k\":0.01},\"\xC3\xA9\xEF\xBF\xBD\"]"},
      {"1" + std::string(308, '0'), "1e+308"},
      {"17976931348623157" + std::string(292, '0'), "1.7976931348623157e+308"},
      {R"("\"\\\/\b\f\n\r\t\u0041\u00e9<>&")", R"("\"\\/\b\f\n\r\tAé\u003c\u003e\u0026")"},
  };
  for (const Case& c : cases) {
    const ParseResult result = Parse(c.input);
    // A row that fails to parse ends the whole test here, while a mismatch in the EXPECT below
    // still lets the later rows run.
    ASSERT_TRUE(result.ok()) << c.input << ": " << result.error;
    EXPECT_EQ(Write(result.value), c.expected) << c.input;
    // The program's reader writes the same.
    const platform::Result<Document> read = Document::Read(c.input);
    ASSERT_TRUE(read.ok()) << c.input << ": " << read.error;
    // Compared with the same expected string as above, so a row passes only if both readers agree
    // byte for byte.
    EXPECT_EQ(read.value.Write(read.value.root()), c.expected) << c.input;
  }
}

TEST(JsonParse, TextsBecomeValidUtf8) {
  // U+FFFD, the replacement character, in UTF-8. Some rows below split a literal after a \x escape
  // because that escape takes every hex digit after it: written in one piece, \xFF followed by b
  // would be a single escape.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", fffd},
      {R"("\udc00")", fffd},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\udc00\ud800")", fffd + fffd},
      {R"("x\ud800")", "x" + fffd},
      // An escaped backslash followed by plain text is no escape.
      {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\" + fffd},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"a\xFF"
       "b\"",
       "a" + fffd + "b"},
      {"\"\xC0\x80\"", fffd + fffd},
      {"\"\xE0\x80\x80\"", fffd + fffd + fffd},
      {"\"\xED\xA0\x80\"", fffd + fffd + fffd},
      {"\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd},
      {"\"\xE2\x82\"", fffd + fffd},
      {"\"\xE2\x82"
       "A\"",
       fffd + fffd + "A"},
      {"\"\xE2\x82\xAC\xC3\xA9\x7F\"", "\xE2\x82\xAC\xC3\xA9\x7F"},
      {"\"\xF0\x9F\x98\"", fffd + fffd + fffd},
  };
  for (const Case& c : cases) {
    // The list of addresses compiles only while both functions have the same signature. It holds
    // them to the same expectations in one loop.
    for (auto* parse : {&Parse, &ParseOrdered}) {
      const ParseResult result = parse(c.input);
      ASSERT_TRUE(result.ok()) << c.input << ": " << result.error;
      // Numbers have a text() too, namely their literal, so the kind has to be checked for the
      // comparison below to prove that a string was read.
      ASSERT_EQ(result.value.kind(), Value::Kind::String);
      EXPECT_EQ(result.value.text(), c.expected) << c.input;
    }
    const platform::Result<Document> read = Document::Read(c.input);
    ASSERT_TRUE(read.ok()) << c.input << ": " << read.error;
    EXPECT_EQ(read.value.text(read.value.root()), c.expected) << c.input;
  }
}

TEST(JsonParse, NamesBecomeValidUtf8) {
  const ParseResult result = Parse("{\"a\xFF\":1,\"\\udc00\":2}");
  ASSERT_TRUE(result.ok()) << result.error;
  // Sorting uses the decoded names. As written, the second name begins with a backslash (0x5C) and
  // would come before 'a' (0x61); decoded, it begins with 0xEF and comes after.
  EXPECT_EQ(Names(result.value), "a\xEF\xBF\xBD,\xEF\xBF\xBD");
  // Lookup takes the repaired name, not the bytes of the input. The ASSERT also guards the
  // dereference on the next statement.
  ASSERT_NE(result.value.find("a\xEF\xBF\xBD"), nullptr);
  EXPECT_EQ(result.value.find("a\xEF\xBF\xBD")->text(), "1");
}

TEST(JsonParse, NumbersKeepTheirLiteral) {
  // The sign has its own field because 0 and -0.0 compare equal, so the comparison of numbers
  // cannot tell them apart.
  struct NumberCase {
    std::string input;
    double number;
    bool negative;
  };
  const std::vector<NumberCase> cases = {
      {"1.50", 1.5, false},
      {"1e2", 100, false},
      {"-0", 0, true},
      {"-0.0e5", 0, true},
      {"1e-400", 0, false},
      {"-1e-400", 0, true},
      {"0e400", 0, false},
      {"2.5E-3", 0.0025, false},
      {"9007199254740993", 9007199254740992.0, false},
      {"-12", -12, true},
  };
  for (const NumberCase& c : cases) {
    const ParseResult result = Parse(c.input);
    ASSERT_TRUE(result.ok()) << c.input << ": " << result.error;
    ASSERT_EQ(result.value.kind(), Value::Kind::Number) << c.input;
    // Exact comparison is right here: the expected value and the parsed literal should both be the
    // double nearest to the same decimal.
    EXPECT_EQ(result.value.number(), c.number) << c.input;
    EXPECT_EQ(std::signbit(result.value.number()), c.negative) << c.input;
    // The literal is kept beside the double, so "1.50" stays "1.50" here although Write would give
    // 1.5.
    EXPECT_EQ(result.value.text(), c.input);
  }
}

TEST(JsonParse, FailuresSayWhatAndWhere) {
  // Input that ends too early gets a fixed message without an offset. Other bad characters are
  // named with their zero-based byte offset, as in {"a" 1}, where the 1 is byte 5; the byte order
  // mark has a message of its own. Rows with a NUL byte pass a length, since a plain literal would
  // end at the NUL. A number out of range is located by its first character, and a long one is
  // shortened: in the last row 0e400 is accepted and the number after it, at offset 7, is blamed.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {" \n\t\r", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {"nul", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value at offset 0"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"+1", "invalid character '+' looking for beginning of value at offset 0"},
      {"NaN", "invalid character 'N' looking for beginning of value at offset 0"},
      {"\f1", "invalid character '\\f' looking for beginning of value at offset 0"},
      {"'a'", "invalid character '\\'' looking for beginning of value at offset 0"},
      {R"({"a" 1})", "invalid character '1' after object key at offset 5"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair at offset 7"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string at offset 7"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"1 2", "invalid character '2' after top-level value at offset 2"},
      {"{}x", "invalid character 'x' after top-level value at offset 2"},
      {"[1,2]]", "invalid character ']' after top-level value at offset 5"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {std::string("[1]\0", 4), "invalid character '\\x00' after top-level value at offset 3"},
      {std::string("[1,\0]", 5),
       "invalid character '\\x00' looking for beginning of value at offset 3"},
      {"\xEF\xBB\xBF{}",
       "invalid character '\\ufeff' looking for beginning of value (byte order mark)"},
      {"\"a\nb\"", "invalid character '\\n' in string literal at offset 2"},
      {"\"\x01\"", "invalid character '\\x01' in string literal at offset 1"},
      {std::string("\"a\0\"", 4), "invalid character '\\x00' in string literal at offset 2"},
      {R"("\x")", "invalid character 'x' in string escape code at offset 2"},
      {R"("\u12x4")", "invalid character 'x' in \\u hexadecimal character escape at offset 5"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal at offset 2"},
      {"1ex", "invalid character 'x' in exponent of numeric literal at offset 2"},
      {"1e400", "number 1e400 out of range at offset 0"},
      {"-1e400", "number -1e400 out of range at offset 0"},
      {"[123e307]", "number 123e307 out of range at offset 1"},
      {"[0e400,1" + std::string(309, '0') + "]",
       "number 1000000000000000000000000000000000000000... out of range at offset 7"},
  };
  for (const Case& c : cases) {
    for (auto* parse : {&Parse, &ParseOrdered}) {
      const ParseResult result = parse(c.input);
      EXPECT_FALSE(result.ok()) << c.input;
      EXPECT_EQ(result.error, c.expected) << c.input;
      // A failed parse hands back null and not the part of the tree read so far.
      EXPECT_TRUE(result.value.isNull()) << c.input;
    }
    // Error wording and offsets have to match the platform's reader as well, so changing a message
    // means changing it in both.
    EXPECT_EQ(Document::Read(c.input).error, c.expected) << c.input;
  }
}

// Every control character is refused inside a text, wherever it stands: the
// reader scans texts sixteen bytes at a time, and 0x1A to 0x1F once slipped
// through such a block.
TEST(JsonParse, ControlCharactersInTextsAreRefusedAtAnyOffset) {
  // Starts at 1 because the NUL byte has its own rows in the table of failures.
  for (int c = 0x01; c < 0x20; ++c) {
    // Gives runs of 0, 7, 14, 21, 28 and 35 letters before the control character, which puts it at
    // different places in the first, second and third sixteen bytes of the text.
    for (std::size_t before = 0; before < 40; before += 7) {
      const std::string input = "[\"" + std::string(before, 'a') + static_cast<char>(c) + "bc\"]";
      // The bracket and the opening quote are two bytes, so with 7 letters before it the control
      // character is at offset 9.
      const std::string where = " at offset " + std::to_string(before + 2);
      for (auto* parse : {&Parse, &ParseOrdered}) {
        const ParseResult result = parse(input);
        EXPECT_FALSE(result.ok()) << "byte " << c << where;
        // Only the fixed start of the message, 18 characters long, and its end are compared,
        // because the spelling of the character between them varies, such as \n or \x01.
        EXPECT_EQ(result.error.substr(0, 18), "invalid character ") << result.error;
        EXPECT_EQ(result.error.substr(result.error.size() - where.size()), where) << result.error;
      }
    }
    // Outside a text only tab, line feed and carriage return are white space.
    const bool space = c == '\t' || c == '\n' || c == '\r';
    // The character stands between the comma and the 2, where white space is allowed, so the text
    // parses exactly when the reader counts it as white space.
    EXPECT_EQ(Parse(std::string("[1,") + static_cast<char>(c) + "2]").ok(), space) << c;
  }
}

TEST(JsonParse, NestingIsLimited) {
  // An array level can be empty, but an object level needs a value after its name, so the
  // innermost content differs between the two kinds.
  struct DepthCase {
    std::string open;
    std::string innermost;
    std::string close;
  };
  const std::vector<DepthCase> kinds = {{"[", "", "]"}, {"{\"a\":", "0", "}"}};
  for (const DepthCase& kind : kinds) {
    // For objects, a depth of 2 gives {"a":{"a":0}}.
    auto nested = [&](int depth) {
      return Repeat(kind.open, depth) + kind.innermost + Repeat(kind.close, depth);
    };
    // kMaxDepth is the deepest nesting still accepted; one level more is the first to be refused.
    const std::string deepest = nested(kMaxDepth);
    for (auto* parse : {&Parse, &ParseOrdered}) {
      const ParseResult ok = parse(deepest);
      ASSERT_TRUE(ok.ok()) << ok.error;
      // The input is already compact and has one member per object, so it must come back
      // unchanged. This also takes the recursive writer down to the full depth.
      EXPECT_EQ(Write(ok.value), deepest);
      EXPECT_EQ(parse(nested(kMaxDepth + 1)).error, "exceeded max depth");
      // Far deeper, and never closed: must fail without running out of stack.
      EXPECT_EQ(parse(Repeat(kind.open, 100000)).error, "exceeded max depth");
    }
  }
}

TEST(JsonParseOrdered, KeepsMembersAsWritten) {
  const ParseResult result = ParseOrdered(R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":2})");
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(Names(result.value), "b,a,b");
  // Index 1 is the object named a, because the members stand in written order. Nested objects keep
  // their order and repeats too.
  EXPECT_EQ(Names(result.value.members()[1].second), "y,x,y");
  // Written sorted, a repeated name with its later value.
  EXPECT_EQ(Write(result.value), R"({"a":{"x":2,"y":3},"b":2})");
}

// ---------------------------------------------------------------- values

TEST(JsonValue, SetKeepsMembersSortedAndUnique) {
  // A default Value is null, and the first set turns it into an object.
  Value object;
  object.set("b", Value::Number(1));
  object.set("a", Value::String("x"));
  object.set("c", Value::Boolean(true));
  // Setting a name again replaces its value, here with one of another kind, and adds no second
  // member.
  object.set("b", Value::EmptyArray());
  // The empty name is a valid one and sorts before the others, hence the leading comma in the
  // names below.
  object.set("", Value());
  EXPECT_EQ(Names(object), ",a,b,c");
  EXPECT_EQ(Write(object), R"({"":null,"a":"x","b":[],"c":true})");
  ASSERT_NE(object.find("a"), nullptr);
  EXPECT_EQ(object.find("a")->text(), "x");
  EXPECT_EQ(object.find("B"), nullptr);
  EXPECT_EQ(object.find("d"), nullptr);
  // Looking up a name in a value that is not an object gives a null pointer.
  EXPECT_EQ(Value::String("a").find("a"), nullptr);
}

TEST(JsonValue, FindsInParsedObjects) {
  const ParseResult result = Parse(R"({"panels":[1],"id":7,"title":"t","a":null})");
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_NE(result.value.find("id"), nullptr);
  EXPECT_EQ(result.value.find("id")->number(), 7);
  // A member whose value is null is still found. The pointer tells a missing member from a null
  // one, so callers have to check it before the value.
  ASSERT_NE(result.value.find("a"), nullptr);
  EXPECT_TRUE(result.value.find("a")->isNull());
  EXPECT_EQ(result.value.find("title")->text(), "t");
  EXPECT_EQ(result.value.find("Title"), nullptr);
}

TEST(JsonValue, NumbersMadeInCodeCarryTheirWriting) {
  // There is no source literal to keep here, so text() holds the form that the writer gives the
  // number.
  EXPECT_EQ(Value::Number(1e21).text(), "1e+21");
  EXPECT_EQ(Value::Number(100).text(), "100");
  EXPECT_EQ(Value::Number(-0.0).text(), "-0");
}

// ---------------------------------------------------------------- writing

TEST(JsonWrite, NumbersInShortestForm) {
  struct NumberCase {
    double number;
    std::string expected;
  };
  // Plain digits are used from 1e-6 up to below 1e21 and an exponent outside that range: 1e20 is
  // written in full and 1e21 as 1e+21, 1e-6 as 0.000001 and 1e-7 as 1e-7. The sign of a negative
  // zero is kept.
  const std::vector<NumberCase> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {100, "100"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1.5e-10, "1.5e-10"},
      {1e100, "1e+100"},
      {123.456, "123.456"},
      {9007199254740992.0, "9007199254740992"},
  };
  for (const NumberCase& c : cases) {
    // The buffer starts with a letter to show that AppendNumber adds to the text and does not
    // replace it.
    std::string out = "x";
    AppendNumber(out, c.number);
    EXPECT_EQ(out, "x" + c.expected);
  }
  // The same rounding seen from the parser's side: the literal is 2^53 + 1 and its double is 2^53.
  const ParseResult beyond53Bits = Parse("9007199254740993");
  ASSERT_TRUE(beyond53Bits.ok()) << beyond53Bits.error;
  std::string out;
  AppendNumber(out, beyond53Bits.value.number());
  EXPECT_EQ(out, "9007199254740992");
}

TEST(JsonWrite, TextsEscaped) {
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text 123 ~!@#$%^*()_+=-`{}[]|:;',.?/",
       R"("plain text 123 ~!@#$%^*()_+=-`{}[]|:;',.?/")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"\xE2\x80\xAA", "\"\xE2\x80\xAA\""},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xE2\x82"
       "x\xE2",
       R"("\ufffd\ufffdx\ufffd")"},
  };
  for (const Case& c : cases) {
    std::string out = "[";
    AppendQuoted(out, c.input);
    EXPECT_EQ(out, "[" + c.expected);
  }
}

TEST(JsonWrite, ValuesOfEveryKind) {
  Value object = Value::EmptyObject();
  object.set("z", Value::Boolean(false));
  Value array = Value::EmptyArray();
  // items() gives access to the array's own elements, so appending here changes the array itself.
  array.items().push_back(Value());
  array.items().push_back(Value::Number(0.5));
  array.items().push_back(Value::String("<"));
  array.items().push_back(Value::EmptyObject());
  // The array is moved into the object and must not be used afterwards.
  object.set("list", std::move(array));
  object.set("A", Value::Boolean(true));
  EXPECT_EQ(Write(object), R"({"A":true,"list":[null,0.5,"\u003c",{}],"z":false})");
  EXPECT_EQ(Write(Value()), "null");
  EXPECT_EQ(Write(Value::EmptyArray()), "[]");
}

TEST(JsonWriter, WritesMembersInTheGivenOrder) {
  const ParseResult nested = Parse(R"({"y":[1.0,"a"],"x":null})");
  ASSERT_TRUE(nested.ok()) << nested.error;
  Writer writer;
  // Members appear in the order of the calls, unsorted, and the writer sets the commas and colons
  // itself. Both ends of the 64-bit range are written exactly, which a double could not do. The
  // lowest is spelled as a subtraction because 9223372036854775808 alone does not fit a long long.
  // Finished JSON given to written() goes in unchanged, so the nested document shows Write's
  // sorted order, x before y.
  writer.beginObject()
      .key("version")
      .integer(-9223372036854775807LL - 1)
      .key("uid")
      .string("a<b")
      .key("empty")
      .beginObject()
      .endObject()
      .key("list")
      .beginArray()
      .integer(9223372036854775807LL)
      .number(2.5)
      .number(1e21)
      .boolean(true)
      .boolean(false)
      .null()
      .beginArray()
      .endArray()
      .beginObject()
      .key("k")
      .integer(0)
      .endObject()
      .endArray()
      .key("doc")
      .written(Write(nested.value))
      .endObject();
  const std::string expected =
      R"({"version":-9223372036854775808,"uid":"a\u003cb","empty":{},)"
      R"("list":[9223372036854775807,2.5,1e+21,true,false,null,[],{"k":0}],)"
      R"("doc":{"x":null,"y":[1,"a"]}})";
  EXPECT_EQ(writer.str(), expected);
  // Taken last, so nothing here depends on the state of the writer afterwards.
  EXPECT_EQ(writer.take(), expected);
}

TEST(JsonWriter, WritesTopLevelListsOfRecords) {
  Writer writer;
  writer.beginArray();
  for (int i = 1; i <= 3; ++i) {
    // From the second record on, the writer has to put a comma before the brace without being
    // told.
    writer.beginObject()
        .key("id")
        .integer(i)
        .key("title")
        .string("t" + std::to_string(i))
        .endObject();
  }
  writer.endArray();
  EXPECT_EQ(writer.str(), R"([{"id":1,"title":"t1"},{"id":2,"title":"t2"},{"id":3,"title":"t3"}])");
}

}  // namespace
}  // namespace json
