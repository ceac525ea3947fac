// Reading the stand-in's JSON answers in end-to-end tests: a parse that fails
// the test on bad JSON, and member lookups that give a null value or empty
// text for what is absent, so that a wrong answer fails a check, not the run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json_oracle/json_value.h"

namespace testing_support {

inline json::Value ParseOrFail(const std::string& text) {
  json::ParseResult doc = json::Parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  return doc.ok() ? std::move(doc.value) : json::Value();
}

// The member `name` of an object; null when absent or not an object.
inline const json::Value& Member(const json::Value& object, std::string_view name) {
  static const json::Value kNull;
  const json::Value* v = object.isObject() ? object.find(name) : nullptr;
  return v ? *v : kNull;
}

// A string member's text or a number member's literal; empty when absent.
inline std::string Text(const json::Value& object, std::string_view name) {
  return Member(object, name).text();
}

}  // namespace testing_support
