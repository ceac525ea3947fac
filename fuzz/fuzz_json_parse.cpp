// The JSON reader on arbitrary bytes: it must not crash, both readings must
// agree on what is a document, and what they hand out must be well formed.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json_oracle/json_value.h"
#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const json::ParseResult sorted = json::Parse(input);
  const json::ParseResult ordered = json::ParseOrdered(input);
  FUZZ_CHECK(sorted.ok() == ordered.ok(), sorted.error + " | " + ordered.error);
  FUZZ_CHECK(sorted.error == ordered.error, sorted.error + " | " + ordered.error);
  if (!sorted.ok()) {
    FUZZ_CHECK(sorted.value.isNull() && ordered.value.isNull(), "a failure holds a value");
    // Nothing around a broken document repairs it.
    FUZZ_CHECK(!json::Parse(" " + std::string(input) + "\n").ok(), sorted.error);
    return 0;
  }
  FUZZ_CHECK(sorted.value.kind() == ordered.value.kind(), "kinds differ");
  fuzzing::CheckDocument(sorted.value, true);
  fuzzing::CheckDocument(ordered.value, false);

  // White space around a document is allowed; anything else after it is not.
  FUZZ_CHECK(json::Parse("\t " + std::string(input) + "\r\n").ok(), "white space around");
  FUZZ_CHECK(!json::Parse(std::string(input) + " x").ok(), "trailing text accepted");
  FUZZ_CHECK(!json::Parse(std::string(input) + std::string(1, '\0')).ok(), "trailing NUL accepted");
  return 0;
}
