// The JSON value tree and its reader on rapidjson: the reference that the
// program's own reader (json::Document) is checked against by the tests and
// the fuzz targets, and the tree the stand-in servers read requests into.
//
// Parse accepts and refuses exactly what Document::Read does, with the same
// error texts; Write gives the bytes of Document::Write for what it read.
// The reading rules are those of platform/json.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/result.h"

namespace json {

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  using Kind = json::Kind;

  Value() = default;
  // The tree of a document's root, read back from its writing. For the
  // service operations only while they still read through the tree; they
  // move to Document next.
  Value(const Document& document);  // NOLINT(google-explicit-constructor)
  static Value Boolean(bool b);
  static Value Number(double d);
  static Value String(std::string s);
  static Value EmptyArray();
  static Value EmptyObject();

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isObject() const { return kind_ == Kind::Object; }

  bool boolean() const { return boolean_; }
  double number() const { return number_; }
  // String: the text (valid UTF-8). Number: the literal as it was written
  // ("1.50", "1e2"), or as the writer forms it for numbers made in code.
  const std::string& text() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  // Object members. Documents read by Parse and objects filled through set()
  // hold unique names in ascending byte order; ParseOrdered keeps the
  // members as written, duplicates included.
  const std::vector<Member>& members() const { return members_; }

  // Object lookup by exact name; nullptr when absent. Needs sorted members.
  const Value* find(std::string_view name) const;
  // Sets a member of an object, keeping the members sorted and unique.
  void set(std::string name, Value value);
  // Removes a member of an object; false when it had none of that name.
  // Needs sorted members.
  bool erase(std::string_view name);

 private:
  friend class Builder;
  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// On failure the value is null.
using ParseResult = platform::Result<Value>;

// Reads a free-form document: a member that occurs twice keeps its later
// value and the members of every object are sorted by bytes.
[[nodiscard]] ParseResult Parse(std::string_view text);
// Reads for record decoding: members stay in the order written, duplicates
// included, so that the record reader can apply them one after another.
[[nodiscard]] ParseResult ParseOrdered(std::string_view text);

// Appends the compact writing of `value`, object members in byte order.
void AppendValue(std::string& out, const Value& value);
std::string Write(const Value& value);
// The writing of Write, indented as Indent lays it out.
std::string WriteIndented(const Value& value);

}  // namespace json
