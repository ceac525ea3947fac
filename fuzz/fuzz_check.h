// What the fuzz targets share: a check that stops the run with a message,
// and walks over read documents.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "platform/text.h"

// Unlike assert, stays on in every build type.
#define FUZZ_CHECK(cond, what)                                                          \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #cond, \
                   std::string(what).c_str());                                          \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

namespace fuzzing {

inline bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = text::Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// What every document the reader hands out must satisfy: texts and names
// are valid UTF-8, numbers finite, and (when `sorted`) the members of every
// object unique and in ascending byte order.
inline void CheckDocument(const json::Value& v, bool sorted, int depth = 0) {
  FUZZ_CHECK(depth <= json::kMaxDepth, "nesting beyond the reader's limit");
  switch (v.kind()) {
    case json::Value::Kind::Number:
      FUZZ_CHECK(v.number() - v.number() == 0, v.text());
      break;
    case json::Value::Kind::String:
      FUZZ_CHECK(ValidUtf8(v.text()), v.text());
      break;
    case json::Value::Kind::Array:
      for (const json::Value& item : v.items()) CheckDocument(item, sorted, depth + 1);
      break;
    case json::Value::Kind::Object:
      for (std::size_t i = 0; i < v.members().size(); ++i) {
        const json::Member& m = v.members()[i];
        FUZZ_CHECK(ValidUtf8(m.first), m.first);
        if (sorted && i > 0) FUZZ_CHECK(v.members()[i - 1].first < m.first, m.first);
        if (sorted) FUZZ_CHECK(v.find(m.first) == &m.second, m.first);
        CheckDocument(m.second, sorted, depth + 1);
      }
      break;
    default:
      break;
  }
}

}  // namespace fuzzing
