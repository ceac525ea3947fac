// JSON writing as the imitated server's Go code does it: compact, no
// trailing line feed, "<", ">", "&", U+2028 and U+2029 escaped, control
// characters as \u00xx except \n \r \t (the Go release that built Grafana
// 10.x writes \b and \f as \u0008 and \u000c), bad UTF-8 bytes as \ufffd.
// Documents held as Go maps have their members sorted by bytes at every
// depth; a member that occurs twice keeps its later value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_tree.h"

namespace standin::json {

void AppendQuoted(std::string& out, std::string_view text);

// Writes node `n` of `t` with sorted object members.
void AppendSorted(std::string& out, const Tree& t, std::uint32_t n);

// Writes object `n` (or an empty object when `n` is not one) with the members
// of `replace` (name, JSON text) set over it, all sorted.
void AppendSortedWith(std::string& out, const Tree& t, std::uint32_t n,
                      std::vector<std::pair<std::string_view, std::string>> replace);

// Builds JSON texts member by member, in the caller's order.
class Writer {
 public:
  Writer& Open();
  Writer& Close();
  Writer& OpenArray();
  Writer& CloseArray();
  Writer& Key(std::string_view name);
  Writer& Str(std::string_view text);
  Writer& Int(std::int64_t value);
  Writer& Bool(bool value);
  Writer& Null();
  // An already written JSON value.
  Writer& Raw(std::string_view json);

  std::string& text() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  bool needComma_ = false;
};

// {"message":"..."}
std::string MessageBody(std::string_view message);
// {"message":"...","status":"..."}
std::string MessageStatusBody(std::string_view message, std::string_view status);

}  // namespace standin::json
