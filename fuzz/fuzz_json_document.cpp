// The document reader against the reference reader (Parse and Write): it
// fails exactly when Parse fails, with the same error, and otherwise writes
// the root, and each top-level member found by name, exactly as Write writes
// what Parse read; its view holds what ParseOrdered reads, in the same order.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/json_view.h"

namespace {

// The view of a document and the tree of the reference reader, read with the
// members as written, hold the same values in the same order.
void CheckSame(const json::View& view, const json::Value& value, const std::string& where) {
  FUZZ_CHECK(view.kind() == value.kind(), where);
  switch (value.kind()) {
    case json::Kind::Bool:
      FUZZ_CHECK(view.boolean() == value.boolean(), where);
      break;
    case json::Kind::Number:
      FUZZ_CHECK(view.text() == value.text(), where);
      FUZZ_CHECK(std::signbit(view.number()) == std::signbit(value.number()) &&
                     view.number() == value.number(),
                 where);
      break;
    case json::Kind::String:
      FUZZ_CHECK(view.text() == value.text(), where);
      break;
    case json::Kind::Array: {
      std::size_t i = 0;
      for (const json::View item : view.items()) {
        FUZZ_CHECK(i < value.items().size(), where);
        CheckSame(item, value.items()[i], where + "[" + std::to_string(i) + "]");
        ++i;
      }
      FUZZ_CHECK(i == value.items().size(), where);
      break;
    }
    case json::Kind::Object: {
      std::size_t i = 0;
      for (const auto& [name, member] : view.members()) {
        FUZZ_CHECK(i < value.members().size(), where);
        FUZZ_CHECK(name == value.members()[i].first, where);
        CheckSame(member, value.members()[i].second, where + "." + std::string(name));
        ++i;
      }
      FUZZ_CHECK(i == value.members().size(), where);
      break;
    }
    case json::Kind::Null:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const json::ParseResult parsed = json::Parse(input);
  const platform::Result<json::Document> read = json::Document::Read(input);
  FUZZ_CHECK(read.error == parsed.error, read.error + " vs " + parsed.error);
  if (!parsed.ok()) return 0;

  const json::Document& document = read.value;
  const json::ParseResult ordered = json::ParseOrdered(input);
  FUZZ_CHECK(ordered.ok(), ordered.error);
  CheckSame(json::View(document), ordered.value, "$");
  const std::string written = json::Write(parsed.value);
  FUZZ_CHECK(document.Write(document.root()) == written,
             document.Write(document.root()) + " vs " + written);
  FUZZ_CHECK(document.kind(document.root()) == parsed.value.kind(), written);
  if (!parsed.value.isObject()) return 0;

  const auto& members = parsed.value.members();
  FUZZ_CHECK(document.members(document.root()).size() == members.size(), written);
  std::size_t i = 0;
  for (const json::Document::Member member : document.members(document.root())) {
    FUZZ_CHECK(member.name == members[i].first,
               std::string(member.name) + " vs " + members[i].first);
    ++i;
  }
  for (const json::Member& member : members) {
    const std::optional<json::DocumentRef> found = document.find(document.root(), member.first);
    FUZZ_CHECK(found.has_value(), member.first);
    FUZZ_CHECK(document.kind(*found) == member.second.kind(), member.first);
    FUZZ_CHECK(document.Write(*found) == json::Write(member.second), member.first);
    if (member.second.kind() == json::Value::Kind::Number) {
      FUZZ_CHECK(document.number(*found) == member.second.number(), member.first);
    }
  }
  return 0;
}
