/*
 * Runs JSON texts through RecordReader and compares the records and the first error that come out.
 * Most tests hand a table to Check, which parses each text twice, into a Document seen through
 * View and into a ParseOrdered tree, and reads both with the same ReadConfig template. The View
 * result is held against the row, the tree result against the View result. Records are compared as
 * the single-line texts Show makes of them. Rows start from fresh records, so their order doesn't
 * matter. The tests of ignored members and of EqualFold work without Check.
 */
#include "platform/record.h"

#include <gtest/gtest.h>

#include "json_oracle/json_value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace json {
namespace {

// Used both as a single member and as a list entry. It stays an aggregate, so expected values can
// be written in member order, as in {"x", 1}.
struct Item {
  std::string name{};
  std::int64_t id = 0;
};

// Between them the fields use each reading function of RecordReader: text, boolean, integer,
// optionalText, textList, list and a nested object. The defaults are part of the tests, because a
// row without an `expect` function demands exactly these values.
struct Config {
  std::string addr{};
  bool verbose = false;
  std::int64_t port = 0;
  std::optional<std::string> token{};
  std::vector<std::string> tags{};
  std::vector<Item> items{};
  Item inner{};
  // Two fields whose names differ only in letter case.
  std::string upperLabel{};
  std::string lowerLabel{};
};

// Written for both value types: the program reads documents through View,
// and the reference tree must read every case alike.
template <typename Value>
void ReadItem(RecordReader& reader, const Value& v, Item& item) {
  // The lambdas hold references to `reader` and `item`, which is sound because object() calls them
  // before it returns. The closing "Item" names the value as a whole in errors: {"inner":[1]} is
  // reported as an array into Item, not into inner.
  reader.object(v,
                {
                    {"name", [&](const Value& m) { reader.text(m, item.name, "name"); }},
                    {"id", [&](const Value& m) { reader.integer(m, item.id, "id"); }},
                },
                "Item");
}

// The order of the fields carries meaning. When no name matches exactly, the first one that folds
// equal wins, so "Label" must stay ahead of "label" for "LABEL" to land in upperLabel. The names
// listed with an ignored member follow this order too.
template <typename Value>
void ReadConfig(RecordReader& reader, const Value& v, Config& config) {
  // This has the very type list() takes, so it is passed by reference without a conversion. The
  // "items" lambda refers to it, so it has to outlive the object() call below.
  const std::function<void(const Value&, Item&)> readItem = [&](const Value& m, Item& item) {
    ReadItem<Value>(reader, m, item);
  };
  reader.object(
      v,
      {
          {"addr", [&](const Value& m) { reader.text(m, config.addr, "addr"); }},
          {"verbose", [&](const Value& m) { reader.boolean(m, config.verbose, "verbose"); }},
          {"port", [&](const Value& m) { reader.integer(m, config.port, "port"); }},
          {"token", [&](const Value& m) { reader.optionalText(m, config.token, "token"); }},
          {"tags", [&](const Value& m) { reader.textList(m, config.tags, "tags"); }},
          {"items", [&](const Value& m) { reader.list<Item>(m, config.items, "items", readItem); }},
          {"inner", [&](const Value& m) { ReadItem<Value>(reader, m, config.inner); }},
          {"Label", [&](const Value& m) { reader.text(m, config.upperLabel, "Label"); }},
          {"label", [&](const Value& m) { reader.text(m, config.lowerLabel, "label"); }},
      },
      "Config");
}

// An empty name still leaves its space: a record with only the id 2 shows as "{ 2}".
std::string Show(const Item& item) {
  std::string out = "{";
  out += item.name;
  out += ' ';
  out += std::to_string(item.id);
  out += '}';
  return out;
}

// Every field of a Config in one line, so that a failing row shows the whole
// record.
std::string Show(const Config& c) {
  std::string out = "addr=";
  out += c.addr;
  out += c.verbose ? " verbose=true" : " verbose=false";
  out += " port=";
  out += std::to_string(c.port);
  out += " token=";
  // The brackets keep an empty token apart from a missing one: "token=[]" against "token=absent".
  if (c.token) {
    out += '[';
    out += *c.token;
    out += ']';
  } else {
    out += "absent";
  }
  out += " tags=[";
  // Empty entries stay visible through their commas: "a", "", "", "b", "" shows as [a,,,b,].
  for (std::size_t i = 0; i < c.tags.size(); ++i) {
    if (i != 0) out += ',';
    out += c.tags[i];
  }
  out += "] items=[";
  for (const Item& item : c.items) out += Show(item);
  out += "] inner=";
  out += Show(c.inner);
  out += " Label=";
  out += c.upperLabel;
  out += " label=";
  out += c.lowerLabel;
  return out;
}

struct Case {
  std::string input;
  // Turns a fresh record into the one expected; nullptr: left as it is.
  std::function<void(Config&)> expect;
  // The exact text of the first failure; empty when the whole read must succeed.
  std::string error;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const platform::Result<Document> read = Document::Read(c.input);
    // There is nothing to read without a parsed document. The assertion returns from Check, so the
    // rows after a text that doesn't parse are not run.
    ASSERT_TRUE(read.ok()) << c.input << ": " << read.error;
    RecordReader reader;
    Config config;
    ReadConfig(reader, View(read.value), config);
    Config expected;
    if (c.expect) c.expect(expected);
    EXPECT_EQ(Show(config), Show(expected)) << c.input;
    EXPECT_EQ(reader.error(), c.error) << c.input;
    EXPECT_EQ(reader.ok(), c.error.empty()) << c.input;
    // The reference tree, read with the members as written, reads the same.
    const ParseResult parsed = ParseOrdered(c.input);
    // Duplicate members have to survive this parse in their written order, since rows such as
    // {"PORT":1,"port":2,"Port":3} expect the last one to win.
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error;
    RecordReader treeReader;
    Config fromTree;
    ReadConfig(treeReader, parsed.value, fromTree);
    // Compared with the View result rather than with `expected`: a mistake in the row shows up
    // above, and a failure here means that the two value types were read differently.
    EXPECT_EQ(Show(fromTree), Show(config)) << c.input;
    EXPECT_EQ(treeReader.error(), reader.error()) << c.input;
  }
}

// A null in place of the whole object reads like {}: nothing is set and nothing fails. In the long
// row the null list entry holds no record, so three entries give two items, and "y" keeps the
// default id 0.
TEST(RecordReader, ReadsEveryKindOfField) {
  Check({
      {"{}", nullptr, ""},
      {"null", nullptr, ""},
      {R"({"addr":"h:3000","verbose":true,"port":3000,"token":"t","tags":["a","b"],)"
       R"("items":[{"name":"x","id":1},null,{"name":"y"}],"inner":{"name":"n","id":-5},)"
       R"("Label":"L","label":"l"})",
       [](Config& c) {
         c.addr = "h:3000";
         c.verbose = true;
         c.port = 3000;
         c.token = "t";
         c.tags = {"a", "b"};
         c.items = {{"x", 1}, {"y", 0}};
         c.inner = {"n", -5};
         c.upperLabel = "L";
         c.lowerLabel = "l";
       },
       ""},
  });
}

// The exact pass goes over all fields before the folding pass starts. That is why "label" reaches
// lowerLabel although "Label", declared before it, folds equal as well.
TEST(RecordReader, MatchesNamesExactlyThenRegardlessOfCase) {
  Check({
      // Exact match first; otherwise the first field that folds equal.
      {R"({"label":"exact"})", [](Config& c) { c.lowerLabel = "exact"; }, ""},
      {R"({"LABEL":"folded"})", [](Config& c) { c.upperLabel = "folded"; }, ""},
      {R"({"Label":"exact"})", [](Config& c) { c.upperLabel = "exact"; }, ""},
      // Members apply in document order, so the later one wins.
      {R"({"Addr":"folded","addr":"exact"})", [](Config& c) { c.addr = "exact"; }, ""},
      {R"({"addr":"exact","ADDR":"folded"})", [](Config& c) { c.addr = "folded"; }, ""},
      {R"({"PORT":1,"port":2,"Port":3})", [](Config& c) { c.port = 3; }, ""},
      // KELVIN SIGN folds to k, LATIN SMALL LETTER LONG S to s.
      {"{\"to\xE2\x84\xAA"
       "en\":\"kelvin\",\"tag\xC5\xBF\":[\"long s\"]}",
       [](Config& c) {
         // The name in the input has 7 bytes against the 5 of "token", because the three bytes of
         // the sign are taken together as one k. The literal is split before "en" since the hex
         // escape would otherwise swallow the e.
         c.token = "kelvin";
         c.tags = {"long s"};
       },
       ""},
      // No field: ignored, at every level.
      {R"({"other":{"addr":"x"},"inner":{"zzz":[1,{}],"name":"n"},)"
       R"("items":[{"x":1,"id":2}],"adr":"y"})",
       [](Config& c) {
         // An unknown member is passed over with its whole value, so the addr inside "other" never
         // reaches the top addr. "adr" isn't taken for "addr" either: only letter case is
         // forgiven.
         c.items = {{"", 2}};
         c.inner = {"n", 0};
       },
       ""},
  });
}

// Ignored members are noted with their place and the names it knows; a
// member matched regardless of case is no ignored one.
TEST(RecordReader, NotesIgnoredMembersWithTheirPlace) {
  const platform::Result<Document> parsed =
      Document::Read(R"({"ADDR":"a","other":{"addr":"x"},"inner":{"zzz":[1,{}],"name":"n"},)"
                     R"("items":[null,{"x":1,"id":2},{"Id":3,"nam":"y"}],"adr":"y"})");
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  RecordReader reader(RecordReader::NoteIgnored);
  Config config;
  ReadConfig(reader, View(parsed.value), config);
  // A plain reader does not note them.
  RecordReader plain;
  Config again;
  ReadConfig(plain, View(parsed.value), again);
  EXPECT_TRUE(plain.ignored().empty());
  std::string shown;
  for (const RecordReader::Ignored& i : reader.ignored()) {
    shown += i.name + " at \"" + i.where + "\" of";
    for (const std::string& k : i.known) shown += " " + k;
    shown += "\n";
  }
  // Members are noted while the objects are walked, so those of inner and items come before the
  // top-level "adr" that follows them. The null entry at index 0 makes no record but still counts,
  // which puts the other two at items[1] and items[2]. Nothing inside "other" or "zzz" is noted,
  // as an ignored value is not entered.
  EXPECT_EQ(shown,
            "other at \"\" of addr verbose port token tags items inner Label label\n"
            "zzz at \"inner\" of name id\n"
            "x at \"items[1]\" of name id\n"
            "nam at \"items[2]\" of name id\n"
            "adr at \"\" of addr verbose port token tags items inner Label label\n");
}

TEST(RecordReader, NullLeavesFieldsAsTheyAre) {
  Check({
      {R"({"addr":null,"verbose":null,"port":null,"token":null,"tags":null,)"
       R"("items":null,"inner":null})",
       nullptr, ""},
      {R"({"addr":"a","verbose":true,"port":5,"inner":{"name":"n"},)"
       R"("addr":null,"verbose":null,"port":null,"inner":null,"inner":{"name":null}})",
       [](Config& c) {
         // The values are set first and the nulls come after, so a null that reset a field would
         // show. The third inner is an object again, and its null name leaves the "n" read from
         // the first.
         c.addr = "a";
         c.verbose = true;
         c.port = 5;
         c.inner = {"n", 0};
       },
       ""},
      // Except where null has a meaning of its own: no text, no list.
      {R"({"token":"t","token":null,"tags":["a"],"tags":null,"items":[{}],"items":null})", nullptr,
       ""},
  });
}

// An empty text counts as present; only a missing or null member leaves the token absent.
TEST(RecordReader, OptionalTextHasThreeStates) {
  Check({
      {R"({})", [](Config& c) { c.token = std::nullopt; }, ""},
      {R"({"token":""})", [](Config& c) { c.token = ""; }, ""},
      {R"({"token":"x"})", [](Config& c) { c.token = "x"; }, ""},
  });
}

// Once an error is held, later failures are dropped, yet their fields still keep their old values.
// In the row that starts with "verbose" six members have the wrong kind; only the first is
// reported, and the addr at the end is still read.
TEST(RecordReader, WrongKindsFailButReadingGoesOn) {
  Check({
      {"[]", nullptr, "json: cannot unmarshal array into Config of type object"},
      {R"("x")", nullptr, "json: cannot unmarshal string into Config of type object"},
      {R"({"addr":1,"port":7})", [](Config& c) { c.port = 7; },
       "json: cannot unmarshal number 1 into addr of type string"},
      // The first failure is the one reported; later members are still read.
      {R"({"verbose":"yes","port":"80","token":5,"tags":"a","items":{},"inner":[],"addr":"h"})",
       [](Config& c) { c.addr = "h"; }, "json: cannot unmarshal string into verbose of type bool"},
      {R"({"port":"80","verbose":true})", [](Config& c) { c.verbose = true; },
       "json: cannot unmarshal string into port of type int64"},
      {R"({"token":false})", nullptr, "json: cannot unmarshal bool into token of type string"},
      {R"({"tags":{"a":"b"}})", nullptr,
       "json: cannot unmarshal object into tags of type []string"},
      {R"({"items":"x"})", nullptr, "json: cannot unmarshal string into items of type list"},
      {R"({"inner":[1]})", nullptr, "json: cannot unmarshal array into Item of type object"},
      {R"({"items":[{"id":"1","name":"a"},{"id":2}]})",
       [](Config& c) {
         // The entry is added to the list before its members are read, so a bad id costs only that
         // member: the record stays, with its name and the id 0.
         c.items = {{"a", 0}, {"", 2}};
       },
       "json: cannot unmarshal string into id of type int64"},
      // A bad entry of a text list stays empty; the others are read.
      {R"({"tags":["a",1,null,"b",[]]})",
       [](Config& c) {
         // Each entry gets its slot before its kind is checked, so five entries in give five out
         // and positions hold. A null becomes an empty text without a failure, whereas a list of
         // records leaves it out.
         c.tags = {"a", "", "", "b", ""};
       },
       "json: cannot unmarshal number 1 into tags of type string"},
  });
}

// Parsing "1.5" stops at the point with 1 read, and the literal is refused because it was not used
// up. The field is written only on success, so a port of 1 survives the oversized number after it.
// The row with -0 starts from 5 to show that the 0 was really stored.
TEST(RecordReader, IntegersMustBeWholeAndFit) {
  // The smallest value is written as -9223372036854775807LL - 1 because C++ applies the minus sign
  // after reading the digits, and 9223372036854775808 alone doesn't fit a long long.
  Check({
      {R"({"port":9223372036854775807})", [](Config& c) { c.port = 9223372036854775807LL; }, ""},
      {R"({"port":-9223372036854775808})", [](Config& c) { c.port = -9223372036854775807LL - 1; },
       ""},
      {R"({"port":5,"port":-0})", [](Config& c) { c.port = 0; }, ""},
      {R"({"port":1,"port":9223372036854775808})", [](Config& c) { c.port = 1; },
       "json: cannot unmarshal number 9223372036854775808 into port of type int64"},
      {R"({"port":-9223372036854775809})", nullptr,
       "json: cannot unmarshal number -9223372036854775809 into port of type int64"},
      {R"({"port":1.5})", nullptr, "json: cannot unmarshal number 1.5 into port of type int64"},
      {R"({"port":1e2})", nullptr, "json: cannot unmarshal number 1e2 into port of type int64"},
      {R"({"port":1.0})", nullptr, "json: cannot unmarshal number 1.0 into port of type int64"},
      {R"({"port":1E+0})", nullptr, "json: cannot unmarshal number 1E+0 into port of type int64"},
  });
}

TEST(RecordReader, EqualFold) {
  struct FoldCase {
    std::string a;
    std::string b;
    bool equal;
  };
  // '[' is 0x5B and '{' is 0x7B, so folding by setting bit 0x20 would wrongly call them equal. The
  // last row holds a KELVIN SIGN cut short, whose bytes then stand for themselves.
  const std::vector<FoldCase> cases = {
      {"", "", true},
      {"grafana_addr", "GRAFANA_ADDR", true},
      {"Grafana_Addr", "gRAFANA_aDDR", true},
      {"k", "\xE2\x84\xAA", true},
      {"K", "\xE2\x84\xAA", true},
      {"\xE2\x84\xAA", "\xE2\x84\xAA", true},
      {"s", "\xC5\xBF", true},
      {"S", "\xC5\xBF", true},
      {"\xC3\xA9", "\xC3\xA9", true},
      {"ab", "abc", false},
      {"abc", "ab", false},
      {"a", "b", false},
      // Only letters fold: these pairs differ by the case bit alone.
      {"[", "{", false},
      {"@", "`", false},
      {"1", "\x11", false},
      {"k", "\xE2\x84", false},
  };
  // Both orders are tried because the two sides advance separately: against "k", the sign moves
  // one index by three and the other by one.
  for (const FoldCase& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace json
