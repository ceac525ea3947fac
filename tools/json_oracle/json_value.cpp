/*
 * Builds JSON tree values in code and finds, sets and removes object members by name. The member
 * operations share one binary search, which relies on names in ascending byte order; set keeps
 * that order by inserting where the search ends. Numbers made here also carry their literal, as
 * parsed ones do.
 */
#include "json_oracle/json_value.h"

#include <algorithm>

namespace json {

namespace {

bool NameBefore(const Member& member, std::string_view name) {
  return std::string_view(member.first) < name;
}

}  // namespace

Value Value::Boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.boolean_ = b;
  return v;
}

Value Value::Number(double d) {
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = d;
  AppendNumber(v.text_, d);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::EmptyArray() {
  Value v;
  v.kind_ = Kind::Array;
  return v;
}

Value Value::EmptyObject() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

Value::Value(const Document& document) {
  ParseResult parsed = Parse(document.Write(document.root()));
  *this = std::move(parsed.value);
}

const Value* Value::find(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  const auto it = std::lower_bound(members_.begin(), members_.end(), name, NameBefore);
  // The search yields the first name not less than the wanted one: b among a and c lands on c,
  // hence the comparison.
  if (it == members_.end() || it->first != name) return nullptr;
  return &it->second;
}

void Value::set(std::string name, Value value) {
  // Any other kind, null included, loses its content and becomes an empty object first.
  if (kind_ != Kind::Object) *this = EmptyObject();
  const auto it = std::lower_bound(members_.begin(), members_.end(), name, NameBefore);
  if (it != members_.end() && it->first == name) {
    it->second = std::move(value);
    return;
  }
  members_.emplace(it, std::move(name), std::move(value));
}

bool Value::erase(std::string_view name) {
  if (kind_ != Kind::Object) return false;
  const auto it = std::lower_bound(members_.begin(), members_.end(), name, NameBefore);
  if (it == members_.end() || it->first != name) return false;
  members_.erase(it);
  return true;
}

}  // namespace json
