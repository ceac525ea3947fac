/*
 * Checks json::ObjectCutter, which takes a JSON object in pieces, hands over the elements of the
 * named arrays one by one and keeps the remaining members as one compact text. Cut() turns each
 * callback into a line and ends with the rest or "refused", so a table row compares order, content
 * and outcome as a single string. The other tests drive nesting to the limit and let a handler end
 * the work early.
 */
#include "platform/json_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/json.h"

namespace {

// What the cutter hands over for `text` fed `pieceSize` bytes at a time:
// "m <name>" lines, "e <element>" of "list" and "o <element>" of "other",
// then the rest or "refused".
std::string Cut(std::string_view text, std::size_t pieceSize) {
  std::string out;
  json::ObjectCutter cutter({"list", "other"},
                            {[&](std::string_view name) {
                               out.append("m ").append(name).append("\n");
                               return true;
                             },
                             [&](std::size_t array, std::string_view element) {
                               // `array` is the position in the list of names given above: 0 for
                               // "list", 1 for "other".
                               out.append(array == 0 ? "e " : "o ").append(element).append("\n");
                               return true;
                             }},
                            true);
  bool fed = true;
  // The first refused piece ends the feeding. An empty text feeds nothing, so finish() alone
  // decides about it.
  for (std::size_t at = 0; fed && at < text.size(); at += pieceSize)
    fed = cutter.feed(text.substr(at, pieceSize));
  // Lines collected before a refusal stay in front of it: {"list":[1,]} gives "e 1", then
  // "refused".
  return out + (fed && cutter.finish() ? cutter.rest() : "refused");
}

TEST(ObjectCutter, HandsOverTheArraysElementsAndKeepsTheRestWhateverThePieces) {
  // A member's "m" line comes only once its value has begun: {"a":} yields none, while {"a":1,}
  // yields one before the refusal.
  static const struct {
    const char* text;
    const char* cut;
  } cases[] = {
      {R"({})", "{}"},
      {" \t\r\n{ } \n", "{}"},
      {R"({"list":[]})", "{}"},
      {R"({"a":1,"list":[],"b":"x"})", "m \"a\"\nm \"b\"\n{\"a\":1,\"b\":\"x\"}"},
      {R"({"other":[{"a":[]}],"list":[2],"b":[3],"other2":[4]})",
       "o {\"a\":[]}\ne 2\nm \"b\"\nm \"other2\"\n{\"b\":[3],\"other2\":[4]}"},
      // Strings that hold what ends a value, escapes, nesting.
      {R"({"a":"},]\"[{","list":[{"u":"a,]}"} , [1,[2]] ,"\\",null],"c":{"d":[1,{"e":2}]}})",
       "m \"a\"\ne {\"u\":\"a,]}\"}\ne [1,[2]]\ne \"\\\\\"\ne null\nm \"c\"\n"
       "{\"a\":\"},]\\\"[{\",\"c\":{\"d\":[1,{\"e\":2}]}}"},
      // A name written with an escape is another member; so is another case.
      {R"({"li\u0073t":[1],"List":[2]})",
       "m \"li\\u0073t\"\nm \"List\"\n{\"li\\u0073t\":[1],\"List\":[2]}"},
      // White space between tokens left out, but inside texts kept, and
      // kept between two tokens that nothing else separates.
      {"{ \"a b\" : [ 1 ,\n\t{ \"c\" :\r\n \" d \" } ] , \"list\" : [ { \"x\" : 1 } , 2 ] }",
       "m \"a b\"\ne {\"x\":1}\ne 2\n{\"a b\":[1,{\"c\":\" d \"}]}"},
      {R"({"a":[1 2, true  false, "x" "y"],"list":[1 2]})",
       "m \"a\"\ne 1 2\n{\"a\":[1 2,true false,\"x\" \"y\"]}"},
      // Not taken: left to the whole read.
      {"", "refused"},
      {"[]", "refused"},
      {"\xEF\xBB\xBF{}", "refused"},
      {R"({"a":1} x)", "m \"a\"\nrefused"},
      {R"({"a":1}{})", "m \"a\"\nrefused"},
      {R"({"a":1)", "m \"a\"\nrefused"},
      {R"({"a":})", "refused"},
      {R"({"a":1,})", "m \"a\"\nrefused"},
      {R"({,"a":1})", "refused"},
      {R"({"a" 1})", "refused"},
      {R"({a:1})", "refused"},
      {R"({"a":1]})", "m \"a\"\nrefused"},
      {R"({"list":null})", "refused"},
      {R"({"list":{}})", "refused"},
      {R"({"list":[1,]})", "e 1\nrefused"},
      {R"({"list":[,1]})", "refused"},
      {R"({"list":[1}})", "refused"},
      {R"({"list":[1],"list":[2]})", "e 1\nrefused"},
      {R"({"other":[1],"list":[2],"other":[3]})", "o 1\ne 2\nrefused"},
  };
  for (const auto& c : cases) {
    // One byte at a time splits every longer token, three bytes move the cuts elsewhere, and 1000
    // exceeds every text here, so it arrives whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      EXPECT_EQ(Cut(c.text, piece), c.cut) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(ObjectCutter, RefusesNestingTheWholeReadWouldRefuse) {
  // The element alone is kMaxDepth levels deep. The object around it adds one level and the "list"
  // array another, so both long texts pass the limit.
  const std::size_t deep = json::kMaxDepth;
  const std::string element = std::string(deep, '[') + std::string(deep, ']');
  EXPECT_EQ(Cut(R"({"list":[)" + element + "]}", 4096), "refused");
  EXPECT_EQ(Cut(R"({"a":)" + element + "}", 4096), "m \"a\"\nrefused");
  EXPECT_EQ(Cut(R"({"list":[[[1]]]})", 4096), "e [[1]]\n{}");
}

TEST(ObjectCutter, AHandlerStopsTheCutting) {
  // The second element makes the handler return false, so 3 is never handed over.
  int elements = 0;
  json::ObjectCutter cutter({"list"},
                            {[](std::string_view) { return true; },
                             [&](std::size_t, std::string_view) { return ++elements < 2; }},
                            false);
  EXPECT_FALSE(cutter.feed(R"({"list":[1,2,3]})"));
  EXPECT_TRUE(cutter.stopped());
  EXPECT_EQ(elements, 2);
  EXPECT_FALSE(cutter.finish());
  json::ObjectCutter refusing(
      {"list"},
      {[](std::string_view) { return true; }, [](std::size_t, std::string_view) { return true; }},
      false);
  // No handler refuses here; the text itself is malformed, so feed() fails while stopped() stays
  // false.
  EXPECT_FALSE(refusing.feed("x"));
  EXPECT_FALSE(refusing.stopped());
}

}  // namespace
