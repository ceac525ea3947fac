/*
 * Builds JSON text in two ways. Parsed documents go through AppendGo, which walks a value
 * recursively and hands objects to AppendEntries for sorting and removal of duplicates. Fixed
 * error bodies come from the platform's writer and are then passed through UseGoEscapes. The field
 * helpers serve the reading side, tying a member name to the variable that a RecordReader fills.
 */
#include "go_json.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "http.h"

namespace standin {

namespace {

// One member about to be written. It borrows everything it points at, so the source object and the
// replacement list must outlive it, and exactly one of `value` and `raw` is set.
struct Entry {
  std::string_view name;
  const json::Value* value;  // nullptr for a replacement
  const std::string* raw;    // the replacement's JSON text
};

void AppendEntries(std::string& out, std::vector<Entry>& entries) {
  // Documents written by Go or by the tool arrive sorted already.
  const auto less = [](const Entry& a, const Entry& b) { return a.name < b.name; };
  // Equal neighbours count as sorted here, so duplicates in a sorted document don't force a sort.
  if (!std::is_sorted(entries.begin(), entries.end(), less)) {
    std::stable_sort(entries.begin(), entries.end(), less);
  }
  out.push_back('{');
  // Commas can't depend on k > 0: for a:1, a:2 the entry at 0 is skipped and the one at 1 is the
  // first written, giving {"a":2}.
  bool first = true;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Of equal names keep the last one (the stable sort kept their order).
    if (k + 1 < entries.size() && entries[k + 1].name == entries[k].name) continue;
    if (!first) out.push_back(',');
    first = false;
    json::AppendQuoted(out, entries[k].name);
    out.push_back(':');
    if (entries[k].raw != nullptr) {
      // Goes out unchanged, so the caller must supply complete JSON that already has Go's escapes.
      out += *entries[k].raw;
    } else {
      AppendGo(out, *entries[k].value);
    }
  }
  out.push_back('}');
}

// `extra` only reserves room for entries the caller adds later. A value that is not an object
// gives an empty list, which is then written as {}.
std::vector<Entry> EntriesOf(const json::Value& object, std::size_t extra) {
  std::vector<Entry> entries;
  if (!object.isObject()) return entries;
  entries.reserve(object.members().size() + extra);
  for (const json::Member& m : object.members()) entries.push_back({m.first, &m.second, nullptr});
  return entries;
}

}  // namespace

void AppendGo(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      out += "null";
      return;
    case json::Value::Kind::Bool:
      out += value.boolean() ? "true" : "false";
      return;
    // The literal is copied rather than converted, so 1.0 stays 1.0 and long numbers lose no
    // digits.
    case json::Value::Kind::Number:
      out += value.text();
      return;
    case json::Value::Kind::String: {
      const std::size_t from = out.size();
      json::AppendQuoted(out, value.text());
      // Only these two characters need the second pass, so other texts avoid the extra copy.
      if (value.text().find_first_of("\b\f") != std::string::npos) {
        // Just the piece added since `from` is rewritten; what `out` held before is left alone.
        std::string quoted = out.substr(from);
        UseGoEscapes(quoted);
        out.replace(from, std::string::npos, quoted);
      }
      return;
    }
    case json::Value::Kind::Array: {
      out.push_back('[');
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        if (i > 0) out.push_back(',');
        AppendGo(out, value.items()[i]);
      }
      out.push_back(']');
      return;
    }
    case json::Value::Kind::Object: {
      std::vector<Entry> entries = EntriesOf(value, 0);
      AppendEntries(out, entries);
      return;
    }
  }
}

void AppendGoWith(std::string& out, const json::Value& object,
                  const std::vector<std::pair<std::string_view, std::string>>& replace) {
  std::vector<Entry> entries = EntriesOf(object, replace.size());
  // Added after the object's own members, so the stable sort leaves a replacement last among equal
  // names and it wins. `raw` is a reference into `replace`, so the stored address stays valid.
  for (const auto& [name, raw] : replace) entries.push_back({name, nullptr, &raw});
  AppendEntries(out, entries);
}

void UseGoEscapes(std::string& json) {
  // Outside texts a JSON text has no backslash, and inside one every
  // backslash starts an escape, so stepping escape by escape is exact.
  std::size_t at = json.find('\\');
  if (at == std::string::npos) return;
  std::string out;
  // Each rewritten escape grows from two bytes to six, so 16 spare bytes cover four of them.
  out.reserve(json.size() + 16);
  std::size_t done = 0;
  // Moving on by two skips the escaped character as well. In \\b the second backslash belongs to
  // the first, so the b after it is plain text and stays.
  for (; at != std::string::npos && at + 1 < json.size(); at = json.find('\\', at + 2)) {
    const char c = json[at + 1];
    if (c != 'b' && c != 'f') continue;
    out.append(json, done, at - done);
    out += c == 'b' ? "\\u0008" : "\\u000c";
    done = at + 2;
  }
  // Zero means nothing was rewritten, since each rewrite sets `done` to at least 2; `json` then
  // stays as it was.
  if (done == 0) return;
  out.append(json, done);
  json = std::move(out);
}

Answer JsonAnswer(int status, std::string body) {
  UseGoEscapes(body);
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

std::string MessageBody(std::string_view message) {
  json::Writer w;
  w.beginObject().key("message").string(message).endObject();
  std::string body = w.take();
  UseGoEscapes(body);
  return body;
}

std::string MessageStatusBody(std::string_view message, std::string_view status) {
  json::Writer w;
  w.beginObject().key("message").string(message).key("status").string(status).endObject();
  std::string body = w.take();
  UseGoEscapes(body);
  return body;
}

std::string ErrutilBody(int status, std::string_view message, std::string_view messageId) {
  json::Writer w;
  w.beginObject()
      .key("message")
      .string(message)
      .key("messageId")
      .string(messageId)
      .key("statusCode")
      .integer(status)
      .key("traceID")
      .string("")
      .endObject();
  std::string body = w.take();
  UseGoEscapes(body);
  return body;
}

json::RecordReader::FieldOf<json::Value> TextField(json::RecordReader& reader,
                                                   std::string_view name, std::string& out) {
  // The lambda holds `reader` and `out` by reference and `name` as a view, so the variable and the
  // name's characters must also last until the read is done.
  return {name, [&reader, name, &out](const json::Value& v) { reader.text(v, out, name); }};
}

json::RecordReader::FieldOf<json::Value> BoolField(json::RecordReader& reader,
                                                   std::string_view name, bool& out) {
  return {name, [&reader, name, &out](const json::Value& v) { reader.boolean(v, out, name); }};
}

json::RecordReader::FieldOf<json::Value> IntField(json::RecordReader& reader, std::string_view name,
                                                  std::int64_t& out) {
  return {name, [&reader, name, &out](const json::Value& v) { reader.integer(v, out, name); }};
}

std::int64_t LiteralToInt(std::string_view literal) {
  // Stays 0 when from_chars can't read a number or finds it out of range.
  double d = 0;
  std::from_chars(literal.data(), literal.data() + literal.size(), d);
  // Keeps the cast within the range of int64_t, and the negated test also catches NaN. So 2.9
  // gives 2, -2.9 gives -2 and 1e19 gives 0.
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<std::int64_t>(d);
}

}  // namespace standin
