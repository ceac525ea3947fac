/*
 * Writes compact JSON either from a parsed Tree, with object members sorted and repeated names
 * reduced to the last, or piece by piece through Writer, which keeps the caller's order. Tree
 * writing alternates between AppendValue and AppendMembers over one shared Scratch stack: an
 * object pushes its members, writes them and cuts the stack back to where it began. Strings and
 * names on both paths go through AppendQuoted. Writer tracks only whether a comma is due, so the
 * caller must pair every open with a close and every key with a value.
 */
#include "json_out.h"

#include <algorithm>

#include "text_util.h"

namespace standin::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes from 0x80 up are stopped at so that their UTF-8 sequence can be checked, though valid ones
// are mostly copied as they are.
bool NeedsCare(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80; }

// Owns nothing: the tree and the replacement texts must outlive the writing. A non-null raw
// decides that node is not looked at.
struct Member {
  std::string_view name;
  std::uint32_t node;       // kNone for a replacement
  const std::string* raw;   // the replacement's JSON text
};

// Members of the objects being written, nested ones above their parents':
// one buffer for the whole writing instead of one allocation per object.
struct Scratch {
  std::vector<Member> stack;
};

void AppendValue(std::string& out, const Tree& t, std::uint32_t n, Scratch& scratch);

// Writes the members stack[from..] (then drops them), sorted, last of equal names.
void AppendMembers(std::string& out, const Tree& t, std::size_t from, Scratch& scratch) {
  auto& stack = scratch.stack;
  const auto less = [](const Member& a, const Member& b) { return a.name < b.name; };
  const auto begin = stack.begin() + static_cast<std::ptrdiff_t>(from);
  // Documents written by Go or by the tool arrive sorted already.
  if (!std::is_sorted(begin, stack.end(), less)) {
    // Short lists are sorted in place, without the temporary buffer that std::stable_sort may
    // allocate. Both ways must be stable, since the later of two equal names has to stay last.
    if (stack.end() - begin <= 16) {
      for (auto it = begin + 1; it != stack.end(); ++it) {  // stable insertion sort
        for (auto j = it; j != begin && less(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
      }
    } else {
      std::stable_sort(begin, stack.end(), less);
    }
  }
  // Fixed before the loop, because nested objects push above this point and cut back to it. The
  // loop uses indexes, as the iterators above become invalid when the stack grows.
  const std::size_t to = stack.size();
  out.push_back('{');
  bool first = true;
  for (std::size_t k = from; k < to; ++k) {
    // Of equal names keep the last one (the stable sort kept their order).
    if (k + 1 < to && stack[k + 1].name == stack[k].name) continue;
    if (!first) out.push_back(',');
    first = false;
    const Member m = stack[k];  // a copy: nested writing may grow the stack
    AppendQuoted(out, m.name);
    out.push_back(':');
    if (m.raw != nullptr) {
      out += *m.raw;
    } else {
      AppendValue(out, t, m.node, scratch);
    }
  }
  out.push_back('}');
  stack.resize(from);
}

void AppendValue(std::string& out, const Tree& t, std::uint32_t n, Scratch& scratch) {
  const Node& node = t.nodes[n];
  switch (node.kind) {
    case Kind::Null: out.append("null", 4); return;
    case Kind::False: out.append("false", 5); return;
    case Kind::True: out.append("true", 4); return;
    // The source spelling is copied, so 1.0 or 1e5 comes out unchanged and no digits are lost.
    case Kind::Number: out.append(node.text); return;
    case Kind::String: AppendQuoted(out, node.text); return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      // Each child's end is the index of its next sibling, so the walk skips grandchildren. In
      // [[1,2],3] the nodes are 0 to 4, the inner array at 1 ends at 4, and the walk visits 1 and
      // 4.
      for (std::uint32_t c = n + 1; c < node.end; c = t.nodes[c].end) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, t, c, scratch);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      const std::size_t from = scratch.stack.size();
      for (std::uint32_t c = n + 1; c < node.end; c = t.nodes[c].end) scratch.stack.push_back({t.nodes[c].key, c, nullptr});
      AppendMembers(out, t, from, scratch);
      return;
    }
  }
}

}  // namespace

// Runs of plain bytes are copied whole, and the loop stops only at bytes that NeedsCare picks out.
void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && !NeedsCare(static_cast<unsigned char>(s[j]))) ++j;
    out.append(s.data() + i, j - i);
    if (j >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[j]);
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(s, j);
      if (n == 0) {
        out += "\\ufffd";
        // Only the one bad byte is skipped, so each bad byte gives its own replacement and reading
        // resumes right after it.
        i = j + 1;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[j + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[j + 2]) == 0xA8 || static_cast<unsigned char>(s[j + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(s[j + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i = j + 3;
      } else {
        out.append(s.data() + j, n);
        i = j + n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        break;
    }
    i = j + 1;
  }
  out.push_back('"');
}

void AppendSorted(std::string& out, const Tree& t, std::uint32_t n) {
  Scratch scratch;
  AppendValue(out, t, n, scratch);
}

void AppendSortedWith(std::string& out, const Tree& t, std::uint32_t n,
                      std::vector<std::pair<std::string_view, std::string>> replace) {
  Scratch scratch;
  if (IsObject(t, n)) {
    for (std::uint32_t c = n + 1; c < t.nodes[n].end; c = t.nodes[c].end) scratch.stack.push_back({t.nodes[c].key, c, nullptr});
  }
  // Replacements come after the originals, so they win among equal names.
  for (const auto& [name, raw] : replace) scratch.stack.push_back({name, kNone, &raw});
  AppendMembers(out, t, 0, scratch);
}

// A finished value makes a comma due, and the next key or value writes it and clears the flag. Key
// leaves the flag cleared, so its value follows the colon directly: Key a, Int 1, Key b gives
// "a":1,"b": with one comma.
void Writer::Separate() {
  if (needComma_) out_.push_back(',');
  needComma_ = false;
}

Writer& Writer::Open() {
  Separate();
  out_.push_back('{');
  return *this;
}

Writer& Writer::Close() {
  // No Separate here, so no comma lands before the brace. The closed object then counts as a
  // finished value of its parent.
  out_.push_back('}');
  needComma_ = true;
  return *this;
}

Writer& Writer::OpenArray() {
  Separate();
  out_.push_back('[');
  return *this;
}

Writer& Writer::CloseArray() {
  out_.push_back(']');
  needComma_ = true;
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  Separate();
  AppendQuoted(out_, name);
  out_.push_back(':');
  return *this;
}

Writer& Writer::Str(std::string_view text) {
  Separate();
  AppendQuoted(out_, text);
  needComma_ = true;
  return *this;
}

Writer& Writer::Int(std::int64_t value) {
  Separate();
  out_ += std::to_string(value);
  needComma_ = true;
  return *this;
}

Writer& Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  needComma_ = true;
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_ += "null";
  needComma_ = true;
  return *this;
}

// The text is neither checked nor escaped, so it must be exactly one complete JSON value.
Writer& Writer::Raw(std::string_view json) {
  Separate();
  out_ += json;
  needComma_ = true;
  return *this;
}

std::string MessageBody(std::string_view message) {
  Writer w;
  w.Open().Key("message").Str(message).Close();
  return w.Take();
}

std::string MessageStatusBody(std::string_view message, std::string_view status) {
  Writer w;
  w.Open().Key("message").Str(message).Key("status").Str(status).Close();
  return w.Take();
}

}  // namespace standin::json
