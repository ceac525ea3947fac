// The JSON writer on whatever the reader accepts: the writing reads back,
// writes again to the same bytes, and does not depend on which reading
// (sorted or as written, duplicates included) produced the document.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "json_oracle/json_value.h"
#include "platform/json.h"

namespace {

// Plain decimal for magnitudes 0 and [1e-6, 1e21), else d.ddde[+-]N with no
// leading zero in N.
void CheckNumberForm(double d) {
  std::string t;
  json::AppendNumber(t, d);
  const std::size_t e = t.find('e');
  const double magnitude = std::fabs(d);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  FUZZ_CHECK(plain == (e == std::string::npos), t);
  if (e != std::string::npos) {
    FUZZ_CHECK(e + 2 < t.size() && (t[e + 1] == '+' || t[e + 1] == '-') && t[e + 2] != '0', t);
  }
  FUZZ_CHECK(t.find_first_not_of("-0123456789.e+") == std::string::npos, t);
}

// Same shape and same doubles, bit for bit (so -0 stays -0).
void CheckSame(const json::Value& a, const json::Value& b) {
  FUZZ_CHECK(a.kind() == b.kind(), "kind");
  switch (a.kind()) {
    case json::Value::Kind::Bool:
      FUZZ_CHECK(a.boolean() == b.boolean(), "bool");
      break;
    case json::Value::Kind::Number:
      FUZZ_CHECK(
          std::bit_cast<std::uint64_t>(a.number()) == std::bit_cast<std::uint64_t>(b.number()),
          a.text() + " vs " + b.text());
      CheckNumberForm(a.number());
      break;
    case json::Value::Kind::String:
      FUZZ_CHECK(a.text() == b.text(), a.text());
      break;
    case json::Value::Kind::Array:
      FUZZ_CHECK(a.items().size() == b.items().size(), "array size");
      for (std::size_t i = 0; i < a.items().size(); ++i) CheckSame(a.items()[i], b.items()[i]);
      break;
    case json::Value::Kind::Object:
      FUZZ_CHECK(a.members().size() == b.members().size(), "member count");
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        FUZZ_CHECK(a.members()[i].first == b.members()[i].first, a.members()[i].first);
        CheckSame(a.members()[i].second, b.members()[i].second);
      }
      break;
    case json::Value::Kind::Null:
      break;
  }
}

// Compact: no white space outside texts. Escaped as the output rules say:
// no control character, no < > &, no U+2028 or U+2029 anywhere.
void CheckCompact(const std::string& written) {
  bool inText = false;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto c = static_cast<unsigned char>(written[i]);
    FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&', written);
    if (inText) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inText = false;
      }
    } else {
      FUZZ_CHECK(c != ' ', written);
      inText = c == '"';
    }
  }
  FUZZ_CHECK(written.find("\xE2\x80\xA8") == std::string::npos, written);
  FUZZ_CHECK(written.find("\xE2\x80\xA9") == std::string::npos, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const json::ParseResult first = json::Parse(input);
  if (!first.ok()) return 0;
  const std::string written = json::Write(first.value);
  FUZZ_CHECK(fuzzing::ValidUtf8(written), written);
  CheckCompact(written);

  const json::ParseResult again = json::Parse(written);
  FUZZ_CHECK(again.ok(), again.error + " in " + written);
  CheckSame(first.value, again.value);
  FUZZ_CHECK(json::Write(again.value) == written, written);

  // The reading as written, duplicates and all, writes the same bytes: the
  // writer sorts and keeps the later of two equal names, as the reader does.
  const json::ParseResult ordered = json::ParseOrdered(input);
  FUZZ_CHECK(ordered.ok(), ordered.error);
  FUZZ_CHECK(json::Write(ordered.value) == written, json::Write(ordered.value) + " vs " + written);

  // The record writer gives the same for a value handed to it.
  json::Writer w;
  w.written(json::Write(first.value));
  FUZZ_CHECK(w.str() == written, w.str());
  return 0;
}
