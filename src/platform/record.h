// Reading JSON objects into plain records.
//
// A member name is matched to a field exactly first, else regardless of
// letter case; members that no field declares are ignored, at every level.
// A reader made with NoteIgnored also notes them (ignored()), with where
// they stood and the names that place knows; the others skip that work,
// which a search answer of thousands of entries would pay for nothing.
// An absent or null member leaves its field as it is (its zero value for a
// fresh record). A value of the wrong kind (a number for a text, an object for
// a list, a fraction or a number beyond 64 bits for a whole number) leaves its
// field unchanged, reading goes on with the other members and entries, and
// the reader then reports the first such failure.
//
// The reader takes the values of a json::Document through json::View, with
// the members of each object in the order written (duplicates included, so
// that the later value wins as it does in Go). Its functions are written for
// any value type with View's reading functions, so that the test side can read
// its JSON value tree the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/json.h"
#include "platform/json_view.h"

namespace json {

// The name error texts give a kind of value: "null", "bool", "number",
// "string", "array" or "object".
std::string_view KindName(Kind kind);

// The wording of every wrong-kind failure: "json: cannot unmarshal <what>
// into <into> of type <type>". The reader's own failures name a number
// with its literal ("number 1.5").
std::string CannotUnmarshal(std::string_view what, std::string_view into, std::string_view type);

// True when `a` and `b` are equal regardless of letter case.
bool EqualFold(std::string_view a, std::string_view b);

class RecordReader {
 public:
  template <typename V>
  struct FieldOf {
    std::string_view name;
    std::function<void(const V&)> read;
  };
  using Field = FieldOf<View>;

  // A member that no field took. `where` is the path of its object from the
  // top: the field names that led there, list entries as "[i]" (the index in
  // the list as written, null entries counted), "." between names; empty
  // for the top object.
  struct Ignored {
    std::string name;
    std::string where;
    std::vector<std::string> known;  // the field names of that object
  };

  RecordReader() = default;
  enum NoteIgnoredTag { NoteIgnored };
  explicit RecordReader(NoteIgnoredTag) : noteIgnored_(true) {}

  // Reads the members of `object` into the fields; a value that is not an
  // object (nor null) is a failure named after `what`.
  template <typename V>
  void object(const V& object, std::initializer_list<FieldOf<V>> fields, std::string_view what) {
    if (object.isNull()) return;
    if (!object.isObject()) {
      wrongKind(object, what, "object");
      return;
    }
    for (const auto& [name, value] : object.members()) {
      const FieldOf<V>* match = Match(fields, name);
      if (match == nullptr) {
        if (noteIgnored_) noteIgnoredMember(name, FieldNames(fields));
        continue;
      }
      const std::size_t outer = enter(match->name);
      match->read(value);
      leave(outer);
    }
  }

  template <typename V>
  void text(const V& v, std::string& out, std::string_view field) {
    if (v.isNull()) return;
    if (v.kind() != Kind::String) {
      wrongKind(v, field, "string");
      return;
    }
    out = v.text();
  }

  template <typename V>
  void boolean(const V& v, bool& out, std::string_view field) {
    if (v.isNull()) return;
    if (v.kind() != Kind::Bool) {
      wrongKind(v, field, "bool");
      return;
    }
    out = v.boolean();
  }

  template <typename V>
  void integer(const V& v, std::int64_t& out, std::string_view field) {
    if (v.isNull()) return;
    if (v.kind() != Kind::Number || !WholeNumber(v.text(), out)) wrongKind(v, field, "int64");
  }

  // An optional text: null makes it absent, a text makes it present.
  template <typename V>
  void optionalText(const V& v, std::optional<std::string>& out, std::string_view field) {
    if (v.isNull()) {
      out.reset();
      return;
    }
    if (v.kind() != Kind::String) {
      wrongKind(v, field, "string");
      return;
    }
    out = v.text();
  }

  template <typename V>
  void textList(const V& v, std::vector<std::string>& out, std::string_view field) {
    if (v.isNull()) {
      out.clear();
      return;
    }
    if (v.kind() != Kind::Array) {
      wrongKind(v, field, "[]string");
      return;
    }
    out.clear();
    for (const auto& item : v.items()) {
      std::string& entry = out.emplace_back();
      if (item.isNull()) continue;
      if (item.kind() != Kind::String) {
        wrongKind(item, field, "string");
        continue;
      }
      entry = item.text();
    }
  }

  // A list of records: null empties it; null entries hold no record and are
  // left out; every other entry is read by `readEntry`.
  template <typename T, typename V>
  void list(const V& v, std::vector<T>& out, std::string_view field,
            const std::function<void(const std::type_identity_t<V>&, T&)>& readEntry) {
    if (v.isNull()) {
      out.clear();
      return;
    }
    if (v.kind() != Kind::Array) {
      wrongKind(v, field, "list");
      return;
    }
    out.clear();
    // One allocation, where growing would hold the old records beside the
    // new ones: a list of a hundred thousand records doubles its peak.
    out.reserve(v.items().size());
    std::size_t i = 0;
    for (const auto& item : v.items()) {
      const std::size_t index = i++;
      if (item.isNull()) continue;
      const std::size_t outer = where_.size();
      if (noteIgnored_) where_ += '[' + std::to_string(index) + ']';
      out.emplace_back();
      readEntry(item, out.back());
      where_.resize(outer);
    }
  }

  template <typename V>
  void wrongKind(const V& v, std::string_view field, std::string_view wanted) {
    if (!error_.empty()) return;
    wrongKind(v.kind(), v.kind() == Kind::Number ? std::string(v.text()) : std::string(), field,
              wanted);
  }
  // A failure for a value of `kind` (a number's `literal`).
  void wrongKind(Kind kind, std::string_view literal, std::string_view field,
                 std::string_view wanted);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The members no field took, in the order read (NoteIgnored readers only).
  const std::vector<Ignored>& ignored() const { return ignored_; }

 private:
  // The field named `name` exactly, else regardless of letter case.
  template <typename F>
  static const F* Match(std::initializer_list<F> fields, std::string_view name) {
    for (const F& field : fields) {
      if (field.name == name) return &field;
    }
    for (const F& field : fields) {
      if (EqualFold(field.name, name)) return &field;
    }
    return nullptr;
  }
  template <typename F>
  static std::vector<std::string> FieldNames(std::initializer_list<F> fields) {
    std::vector<std::string> names;
    for (const F& field : fields) names.emplace_back(field.name);
    return names;
  }
  // A whole number as written: "1.0" and "1e2" are not read as 1 and 100,
  // and anything beyond 64 bits fails rather than rounding.
  static bool WholeNumber(std::string_view literal, std::int64_t& out);

  void noteIgnoredMember(std::string_view name, std::vector<std::string> known);
  // Steps into the field `name` for the paths of ignored members; returns
  // what leave() takes to step out again.
  std::size_t enter(std::string_view name);
  void leave(std::size_t outer) { where_.resize(outer); }

  std::string error_;  // the first failure
  bool noteIgnored_ = false;
  std::string where_;  // the path of the value being read (NoteIgnored only)
  std::vector<Ignored> ignored_;
};

}  // namespace json
