// The document reader against Parse and Write: it fails exactly when Parse
// fails, with the same error, and otherwise writes the root, and each
// top-level member found by name, exactly as Write writes what Parse read.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "platform/json_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const json::ParseResult parsed = json::Parse(input);
  const platform::Result<json::Document> read = json::Document::Read(input);
  FUZZ_CHECK(read.error == parsed.error, read.error + " vs " + parsed.error);
  if (!parsed.ok()) return 0;

  const json::Document& document = read.value;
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
