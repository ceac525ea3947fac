/*
 * Holds json::Document and json::View to the answers of a second, tree-building reader. Each table
 * test gives one input to both sides and compares errors, then written text and, in some tests,
 * kinds and members, so a new case is usually just one more string in a table. ExpectAsParse does
 * this for Document on valid and invalid input alike; the View test renders both trees to strings
 * with the two Shown overloads. The remaining tests state literal expectations, which also pin
 * down behaviour that a mistake common to both readers would hide.
 */
#include "platform/json_document.h"

#include "json_oracle/json_value.h"
#include "platform/json_view.h"
#include "platform/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json {
namespace {

std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Reading `input` as a Document fails exactly when Parse fails, with its
// error; otherwise the root and each top-level member write as Write writes
// the values Parse read.
void ExpectAsParse(const std::string& input) {
  const ParseResult parsed = Parse(input);
  const platform::Result<Document> read = Document::Read(input);
  // Comparing errors first covers both outcomes: a mismatch leaves before read.value is touched.
  // ASSERT_EQ returns from this function only, so a calling loop still goes on to its next input.
  ASSERT_EQ(read.error, parsed.error) << input;
  if (!parsed.ok()) return;
  const Document& document = read.value;
  EXPECT_EQ(document.Write(document.root()), Write(parsed.value)) << input;
  EXPECT_EQ(document.kind(document.root()), parsed.value.kind()) << input;
  if (!parsed.value.isObject()) return;
  // The loop below walks the reference's members only, so this count is what catches a name that
  // the Document holds in addition or lists twice.
  EXPECT_EQ(document.members(document.root()).size(), parsed.value.members().size()) << input;
  for (const Member& member : parsed.value.members()) {
    const std::optional<DocumentRef> found = document.find(document.root(), member.first);
    ASSERT_TRUE(found.has_value()) << member.first << " in " << input;
    EXPECT_EQ(document.Write(*found), Write(member.second)) << member.first << " in " << input;
    Writer writer;
    // Writing the same reference twice in one array checks the comma between the values, and that
    // the first writing leaves nothing behind that alters the second.
    writer.beginArray().value(document, *found).value(document, *found).endArray();
    EXPECT_EQ(writer.str(), "[" + Write(member.second) + "," + Write(member.second) + "]");
  }
}

TEST(JsonDocument, WritesWhatParseAndWriteGive) {
  const std::vector<std::string> cases = {
      "null",
      "true",
      "false",
      "0",
      "\"\"",
      "{}",
      "[]",
      "[[]]",
      "{\"\":{}}",
      " \t\r\n[ 1 , false , null ,\"x\" , { } , [ ] ] \n\r\t",
      R"({"b":1,"a":2})",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":1,"a":2,"a":3})",
      R"({"a":{"y":1,"x":2},"a":[{"d":1,"c":2,"d":3}]})",
      R"([[{"b":1,"a":{"d":[{"y":1,"x":2}],"c":0}},[]],{},[{"z":[{}]},{"q":{}}]])",
      R"({"k":[{"b":[{"d":1,"c":[{"f":1,"e":2}]}],"a":0},{"y":1,"x":2}],"j":{"n":{"m":1,"l":2}}})",
      // Byte order: upper case before lower, a prefix first, non-ASCII last.
      "{\"b\":1,\"\xC3\xA9\":5,\"B\":2,\"ab\":3,\"~\":6,\"a\":4,\"\":0}",
      // Names with escapes sort by what they decode to, and meet their
      // unescaped twins as duplicates.
      R"({"\u0062":1,"a":2,"\u0041":3,"\\":4,"\"":5})",
      R"({"a":1,"\u0061":2,"b":3,"\u0062":4,"b":5})",
      R"({"\ud83d\ude00":1,"\uffff":2,"\u00e9":3,"\u0000":4,"\u0000a":5})",
      // Texts: escapes, controls, < > &, the line separators.
      R"("\"\\\/\b\f\n\r\t\u0041\u00e9<>&")",
      R"(["\u0000","\u001f","\u007f","\u2028\u2029","\u003c\u003E","\ud83d\ude00","\uD83D\uDE00"])",
      "[\"\xE2\x80\xA8\xE2\x80\xA9\",\"a\xE2\x82\xAC\",\"\xF4\x8F\xBF\xBF\"]",
      R"(["\\ud800","\\\\","a\\","\\\"","\/"])",
      // Lone surrogates become U+FFFD.
      R"(["\ud800","\udc00","\ud800\u0041","\udc00\ud800","\ud800\ud800\udc00"])",
      R"({"\ud800":1,"\udfff":2,"x\ud800":3})",
      // Bytes that are not UTF-8 become U+FFFD, in texts and names.
      "[\"a\xFF"
      "b\",\"\xC0\x80\",\"\xED\xA0\x80\",\"\xE2\x82\"]",
      "{\"a\xFF\":1,\"a\":2,\"\xFE\":{\"b\":\"\x80\"}}",
      // Numbers: from their double, except short plain integers.
      "[1.50,1e2,1E2,1E+2,2.50,-0,0,-0.0,0.1,1e-400,-1e-400,0e400,-0E+999,5e-324,1e21,1e20]",
      "[123456789012345,-123456789012345,1234567890123456,123456789012345678,9007199254740993]",
      "[123456789012345678901234567890,-9223372036854775809,1.7976931348623157e308]",
      "[1e999999999999999999,0.0e309]",
      "[0e-99999999999999999999,1e-99999999999999999999,-1e-99999999999999999999]",
      "1" + std::string(308, '0'),
      "[0." + std::string(400, '0') + "1]",
      "{\"n\":-5,\"m\":100000000000000000000000,\"l\":1.0e-7}",
  };
  for (const std::string& input : cases) ExpectAsParse(input);
}

// Objects whose text is exactly their writing are copied as they stand; one
// byte that the writing changes, at any depth, must keep that from happening.
TEST(JsonDocument, CopiesOnlyWhatIsWrittenAsItStands) {
  // Whether a text was copied is not visible here, only its result: a copy made where the writing
  // differs shows up as a mismatch with Write. The text with E2 80 93 and E2 82 AC makes TextStop
  // halt at each 0xE2, yet LineSeparatorAt rejects both, since only E2 80 A8 and E2 80 A9 are
  // separators.
  const std::vector<std::string> values = {
      // Written as they stand.
      R"("plain")",
      R"("\"\\\b\f\n\r\t")",
      R"("\u0000\u001f\u000b")",
      R"("\u003c\u003e\u0026")",
      R"("\u2028\u2029")",
      "\"\xE2\x80\x93\xE2\x82\xAC\xC3\xA9\x7F\"",
      "1.5",
      "-0",
      "0.75",
      "1e+21",
      "1e-7",
      "123456789012345",
      "[1,\"a\",{\"x\":[]},null,true,false]",
      R"({"a":1,"b":{"c":2}})",
      // Changed by the writing.
      R"("\/")",
      R"("\u0041")",
      R"("\u001F")",
      R"("\u003C")",
      R"("\u00e9")",
      R"("\u0008")",
      R"("\u000a")",
      R"("\ud83d\ude00")",
      "\"<\"",
      "\">\"",
      "\"&\"",
      "\"\xE2\x80\xA8\"",
      "\"\xE2\x80\xA9\"",
      "1.0",
      "1E2",
      "1e2",
      "1e21",
      "0.0000001",
      "1.50",
      "-0.0",
      "1234567890123456",
      "[1 ,2]",
      "[ 1]",
      "[1\n]",
      R"({"b":1,"a":2})",
      R"({"a":1,"a":2})",
      R"({"\u0061":1})",
      R"({ "a":1})",
      R"({"a" :1})",
      R"({"a": 1})",
      R"({"a":1 })",
      R"({"a":1}  )",
  };
  for (const std::string& value : values) {
    ExpectAsParse(R"({"a":{"b":)" + value + "}}");
    // Puts the value at two depths with an untouched sibling beside it, so a change in one object
    // must not be lost or spread to its neighbours.
    ExpectAsParse(R"({"a":{"b":)" + value + R"(,"c":{"d":0}},"e":[{"f":)" + value + "}]}");
    ExpectAsParse(R"([{"b":[)" + value + "]}," + value + "]");
    // The second object has "z" before "y" and needs reordering whatever the value is, while the
    // first may be fit to stand as it is.
    ExpectAsParse(R"({"x":[{"a":)" + value + R"(},{"z":0,"y":)" + value + "}]}");
  }
}

TEST(JsonDocument, FailsAsParseFails) {
  // The two std::string entries give their length because a plain literal would end at the
  // embedded NUL. Entries that mix a bad byte or lone surrogate with a syntax error check that
  // replacing the byte does not hide the error.
  const std::vector<std::string> cases = {
      "",
      " ",
      "{",
      "[",
      "]",
      "[1,]",
      "[1 2]",
      "{\"a\"}",
      "{\"a\":1,}",
      "{,}",
      "{\"a\" 1}",
      "{1:2}",
      "\xEF\xBB\xBF{}",
      "01",
      "-",
      "1.",
      "1.e2",
      "1e",
      "+1",
      ".5",
      "1 2",
      "nul",
      "tru",
      "falsey",
      "[nan]",
      "\"\x01\"",
      "\"a\x1f\"",
      "\"open",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\",
      "[1e400]",
      "[-1e400]",
      "{\"a\":1e999999999999}",
      "[1]x",
      "{}{}",
      std::string("[1]\0", 4),
      std::string("\"a\0b\"", 5),
      "[\"a\xFF\",01]",
      "{\"a\xFF\":1,}",
      "[\"\\ud800\",tru]",
      "[\"\x01\xFF\"]",
      "\xFF",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    // Guards the table itself: an input that both readers accept would pass ExpectAsParse without
    // testing any failure.
    ASSERT_FALSE(Parse(input).ok());
    ExpectAsParse(input);
  }
}

TEST(JsonDocument, NestingIsLimitedAsParseLimitsIt) {
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    // One below, at and one above the limit, so that an off-by-one in either direction shows, for
    // arrays and objects separately.
    for (const int depth : {kMaxDepth - 1, kMaxDepth, kMaxDepth + 1}) {
      ExpectAsParse(Repeat(open, depth) + "0" + Repeat(close, depth));
    }
  }
  // Arrays and objects must draw on one shared depth count. Each repetition opens two containers,
  // so with an even kMaxDepth this line reaches the limit exactly, and the [1] in the next goes
  // one past it.
  ExpectAsParse(Repeat("[{\"a\":", kMaxDepth / 2) + "1" + Repeat("}]", kMaxDepth / 2));
  ExpectAsParse(Repeat("[{\"a\":", kMaxDepth / 2) + "[1]" + Repeat("}]", kMaxDepth / 2));
  // Nothing closes here, so the input is both too deep and cut short; the two readers must agree
  // on which failure they report.
  ExpectAsParse(Repeat("[", 100000));
  // The literal message pins the wording, which comparing the two readers with each other cannot
  // do.
  EXPECT_EQ(Document::Read(Repeat("[", kMaxDepth + 1) + Repeat("]", kMaxDepth + 1)).error,
            "exceeded max depth");
}

TEST(JsonDocument, LooksIntoObjects) {
  const platform::Result<Document> read =
      Document::Read(R"({"b":[1,{"x":2}],"a":-1.5e1,"c":{"d":"e"},"b":{"z":1,"y":true}})");
  ASSERT_TRUE(read.ok()) << read.error;
  const Document& document = read.value;
  const DocumentRef root = document.root();
  std::string names;
  for (const Document::Member member : document.members(root))
    names += std::string(member.name) + ",";
  // The text has b, a, c, b: members come back sorted by name, with the repeated b once.
  EXPECT_EQ(names, "a,b,c,");
  const std::optional<DocumentRef> a = document.find(root, "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(document.kind(*a), Value::Kind::Number);
  EXPECT_EQ(document.number(*a), -15);
  const std::optional<DocumentRef> b = document.find(root, "b");
  ASSERT_TRUE(b.has_value());
  // The later b replaces the earlier one whole; nothing of the array [1,{"x":2}] is merged in.
  EXPECT_EQ(document.Write(*b), R"({"y":true,"z":1})");
  const std::optional<DocumentRef> y = document.find(*b, "y");
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(document.kind(*y), Value::Kind::Bool);
  // Asking a Bool for its number gives 0 even when it is true, so callers must look at the kind
  // first.
  EXPECT_EQ(document.number(*y), 0);
  const std::optional<DocumentRef> c = document.find(root, "c");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(document.Write(*document.find(*c, "d")), "\"e\"");
  EXPECT_FALSE(document.find(root, "").has_value());
  // "bb" falls between b and c in the sorted order, and the empty name above falls before them
  // all, so a search that settles for the nearest name would fail.
  EXPECT_FALSE(document.find(root, "bb").has_value());
  EXPECT_FALSE(document.find(*a, "a").has_value());
  EXPECT_EQ(document.members(*a).size(), 0u);
}

TEST(JsonDocument, EmptyDocumentIsNull) {
  const Document document;
  EXPECT_EQ(document.kind(document.root()), Value::Kind::Null);
  EXPECT_EQ(document.Write(document.root()), "null");
  EXPECT_EQ(document.members(document.root()).size(), 0u);
  EXPECT_FALSE(document.find(document.root(), "a").has_value());
}

}  // namespace
}  // namespace json

namespace json {
namespace {

// The reference tree read with the members as written, shown with kinds and
// literals, to compare a view with.
std::string Shown(const Value& v) {
  // Every item and member ends in ";", which keeps nesting unambiguous: [[],[[]]] shows as
  // [[];[[];];]. Kinds without a case of their own get their kind name in front, so the number 1
  // and the text "1" stay apart.
  switch (v.kind()) {
    case Kind::Array: {
      std::string out = "[";
      for (const Value& item : v.items()) out += Shown(item) + ";";
      return out + "]";
    }
    case Kind::Object: {
      std::string out = "{";
      for (const auto& [name, value] : v.members()) out += name + "=" + Shown(value) + ";";
      return out + "}";
    }
    case Kind::Bool:
      return v.boolean() ? "T" : "F";
    case Kind::Null:
      return "N";
    default:
      return std::string(KindName(v.kind())) + ":" + v.text();
  }
}

// Must build exactly the same format as the overload for Value; a change to one without the other
// makes the comparison of views fail.
std::string Shown(const View& v) {
  switch (v.kind()) {
    case Kind::Array: {
      std::string out = "[";
      for (const View item : v.items()) out += Shown(item) + ";";
      return out + "]";
    }
    case Kind::Object: {
      std::string out = "{";
      for (const auto& [name, value] : v.members())
        out += std::string(name) + "=" + Shown(value) + ";";
      return out + "}";
    }
    case Kind::Bool:
      return v.boolean() ? "T" : "F";
    case Kind::Null:
      return "N";
    default:
      return std::string(KindName(v.kind())) + ":" + v.text();
  }
}

// A view holds what the reference reader reads with the members as written:
// duplicates in their places, texts decoded (bad bytes and lone surrogates
// as U+FFFD), number literals as written, objects inside arrays inside
// objects found by their place.
TEST(JsonView, ReadsMembersAsWrittenAndItemsInOrder) {
  const std::vector<std::string> cases = {
      R"({"b":1,"a":2,"b":3})",
      R"( { "z" : [ 1 , {"y":[{},{"x":1}],"w":{"v":[]}} , "s" ] , "a\u0062":true, "n":null } )",
      R"([{"a":{"b":{}}},{"c":[{"d":1}]},{"e":2}])",
      "{\"k\xff\":\"\\ud800x\\udc00\",\"q\":\"\xc3\"}",
      R"({"num":[1.50,1e2,-0,1e-400,-1e-400,0.1]})",
      R"({"\u003c":"<>&\u2028","esc":"\"\\\/\b\f\n\r\t\u0000"})",
      R"([[],[[]],{},[{}]])",
  };
  for (const std::string& c : cases) {
    const platform::Result<Document> read = Document::Read(c);
    ASSERT_TRUE(read.ok()) << c << ": " << read.error;
    // ParseOrdered keeps repeated members where they were written, which is what a View has to
    // show; find and sortedMembers are where the later one wins.
    const ParseResult ordered = ParseOrdered(c);
    ASSERT_TRUE(ordered.ok()) << c;
    EXPECT_EQ(Shown(View(read.value)), Shown(ordered.value)) << c;
    EXPECT_EQ(View(read.value).write(), Write(ordered.value)) << c;
  }
}

TEST(JsonView, FindsAndCountsAsTheTreeDoes) {
  const platform::Result<Document> read = Document::Read(R"({"a":[1,2,3],"b":"x","a":[4]})");
  ASSERT_TRUE(read.ok());
  const View root(read.value);
  const std::optional<View> a = root.find("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->items().size(), 1u);  // the later of the two
  EXPECT_EQ(a->write(), "[4]");
  EXPECT_FALSE(root.find("c").has_value());
  EXPECT_FALSE(a->find("a").has_value());  // no object
  // Three members are written, but the repeated a counts once here.
  EXPECT_EQ(root.sortedMembers().size(), 2u);
  EXPECT_TRUE(View().isNull());
  EXPECT_EQ(View().items().size(), 0u);
}

// Texts the one pass cannot take are checked and written anew by our own
// code: the failures and the writings are those of the reference reader.
TEST(JsonDocument, ChecksWhatTheOnePassLeaves) {
  // The 400 ones are about 1.1e399, beyond a double, yet with e-500 the value is about 1.1e-101
  // and must be accepted; followed by ".x" the same digits are malformed, and the error must match
  // the reference. Zero stays zero under any exponent, so 0e400 is no overflow.
  const std::vector<std::string> cases = {
      "\"\xff\"",
      "{\"\xed\xa0\x80\":1}",
      R"(["\ud800","\udc00\ud800\udc00","\ud800\u12"])",
      R"(["\ud800\uzz00"])",
      R"([1e-400,-1e-400,1e400])",
      "[" + std::string(400, '1') + ".x]",
      "[" + std::string(400, '1') + "e-500]",
      "[0e400,1e--1e-400400]",
      "[0e400,--1e-400]",
      "\xef\xbb\xbf{}",
      "[\"a\x1f\"]",
      "[\"\\x\"]",
      "{\"a\" 1}",
      "[tru]",
      "[1,]",
      "{\"a\":1,}",
      "[\"\xff\",",
  };
  for (const std::string& c : cases) {
    const platform::Result<Document> read = Document::Read(c);
    const ParseResult parsed = Parse(c);
    EXPECT_EQ(read.error, parsed.error) << c;
    // EXPECT_EQ above does not stop the loop, so both results are checked again before either
    // value is used.
    if (read.ok() && parsed.ok()) {
      EXPECT_EQ(read.value.Write(read.value.root()), Write(parsed.value)) << c;
    }
  }
}

}  // namespace
}  // namespace json
