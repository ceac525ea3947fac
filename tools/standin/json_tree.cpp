/*
 * Parses JSON into a flat array of nodes in document order and looks members up in it. A container
 * precedes its contents, and its end is the index just past its last descendant, so children are
 * walked from n + 1 by jumping to each child's end. Parse resets the tree, runs Parser over the
 * source and refuses trailing text. Node texts and keys are views, into the source when nothing
 * had to be decoded and otherwise into the tree's arena, so the source must outlive the tree.
 * Lookups are meant for a tree whose Parse succeeded.
 */
#include "json_tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "text_util.h"

namespace standin::json {

namespace {

// Counts the containers open at one time, not the containers in the document.
constexpr int kMaxDepth = 10000;
// U+FFFD as UTF-8, written in place of each byte that begins no valid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Writes `cp` as UTF-8 at `out`; returns the end.
char* PutUtf8(char* out, std::uint32_t cp) {
  // Checks neither room nor range; the caller reserves the space and has replaced surrogates.
  // U+20AC takes the three-byte branch and gives E2 82 AC.
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Room for `n` bytes that stay where they are for the life of the tree.
char* ArenaSpace(TextArena& arena, std::size_t n) {
  // When the current block is too short, its rest is given up and a new block starts. Old blocks
  // are never moved or resized, which keeps earlier views valid.
  if (arena.left < n) {
    const std::size_t size = std::max<std::size_t>(n, 64 * 1024);
    arena.blocks.push_back(std::unique_ptr<char[]>(new char[size]));  // not zero-filled
    arena.next = arena.blocks.back().get();
    arena.left = size;
  }
  // This only offers the space. The caller must advance next and lower left by what it used, or
  // the next string overwrites it.
  return arena.next;
}

// The methods share the position i and return false on failure, which each caller passes straight
// up; parsing never resumes after an error.
struct Parser {
  std::string_view s;
  Tree& tree;
  std::string& error;
  size_t i = 0;

  // Keeps the first message only, and returns false so that callers can fail in one statement.
  bool Fail(std::string_view what) {
    if (error.empty()) error = std::string(what) + " at offset " + std::to_string(i);
    return false;
  }

  void SkipSpace() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }

  // Four hex digits at s[at..]; -1 when they are not.
  long Hex4(size_t at) const {
    if (at + 4 > s.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = s[at + k];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // Expects i at the opening quote and leaves it just past the closing one. A string of plain
  // ASCII without escapes is returned as a view into the source, with no copy.
  bool String(std::string_view& out) {
    const size_t start = ++i;  // past the opening quote
    size_t j = start;
    while (j < s.size()) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c == '"') {
        out = s.substr(start, j - start);
        i = j + 1;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
      ++j;
    }
    // Slow path: find the closing quote, then decode into the arena. The
    // decoded text is at most three times the raw one (a bad byte becomes
    // the three bytes of U+FFFD; escapes only shrink).
    size_t close = j;
    while (close < s.size() && s[close] != '"') close += s[close] == '\\' ? 2 : 1;
    // The scan steps over a backslash together with the next byte, so an escaped quote does not
    // end the string. That step can overshoot the end by one, hence the comparison with >=.
    if (close >= s.size()) {
      i = s.size();
      return Fail("unterminated string");
    }
    char* const begin = ArenaSpace(tree.decoded, 3 * (close - start));
    char* d = begin;
    // The part already found to be plain is copied in one go; decoding starts at j.
    std::memcpy(d, s.data() + start, j - start);
    d += j - start;
    while (j < close) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < 0x20) {
        i = j;
        return Fail("control character in string");
      }
      if (c == '\\') {
        // Reading one byte ahead stays inside the string, because the scan for the closing quote
        // passed over backslashes in pairs.
        const char e = s[j + 1];
        j += 2;
        switch (e) {
          case '"': *d++ = '"'; break;
          case '\\': *d++ = '\\'; break;
          case '/': *d++ = '/'; break;
          case 'b': *d++ = '\b'; break;
          case 'f': *d++ = '\f'; break;
          case 'n': *d++ = '\n'; break;
          case 'r': *d++ = '\r'; break;
          case 't': *d++ = '\t'; break;
          case 'u': {
            // All four digits must lie before the closing quote, so an escape cut short is
            // refused.
            const long u = j + 4 <= close ? Hex4(j) : -1;
            if (u < 0) {
              i = j;
              return Fail("bad \\u escape");
            }
            j += 4;
            auto cp = static_cast<std::uint32_t>(u);
            if (cp >= 0xD800 && cp < 0xE000) {
              // A high surrogate followed by an escaped low one makes one
              // character; anything else is a lone surrogate -> U+FFFD.
              const long low = (cp < 0xDC00 && j + 6 <= close && s[j] == '\\' && s[j + 1] == 'u') ? Hex4(j + 2) : -1;
              if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                j += 6;
              } else {
                // Only the first escape is used up here, so whatever follows a lone surrogate is
                // decoded on its own.
                cp = 0xFFFD;
              }
            }
            d = PutUtf8(d, cp);
            break;
          }
          default:
            i = j - 1;
            return Fail("bad escape in string");
        }
        continue;
      }
      if (c < 0x80) {
        *d++ = static_cast<char>(c);
        ++j;
        continue;
      }
      // The view is cut at the closing quote so that a truncated sequence cannot reach past it.
      const size_t n = Utf8SequenceLength(s.substr(0, close), j);
      if (n == 0) {
        std::memcpy(d, kReplacement.data(), kReplacement.size());
        d += kReplacement.size();
        ++j;
      } else {
        std::memcpy(d, s.data() + j, n);
        d += n;
        j += n;
      }
    }
    // Claims only the bytes written, so the next decoded string starts right behind this one. A
    // failed string claims nothing.
    const auto used = static_cast<size_t>(d - begin);
    tree.decoded.next += used;
    tree.decoded.left -= used;
    out = std::string_view(begin, used);
    i = close + 1;
    return true;
  }

  // Checks the JSON grammar and returns the source text without converting it, so size and
  // precision do not matter here.
  bool Number(std::string_view& out) {
    const size_t start = i;
    const auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    if (i < s.size() && s[i] == '-') ++i;
    if (!digit(i)) return Fail("bad number");
    // A leading zero ends the integer part. For "01" the number is "0", and the caller then fails
    // on the "1".
    if (s[i] == '0') {
      ++i;
    } else {
      while (digit(i)) ++i;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digit(i)) return Fail("bad number");
      while (digit(i)) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digit(i)) return Fail("bad number");
      while (digit(i)) ++i;
    }
    out = s.substr(start, i - start);
    return true;
  }

  bool Literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return Fail("invalid literal");
    i += word.size();
    return true;
  }

  // "name" and ':' before a member's value, into `key`.
  bool MemberName(std::string_view& key) {
    // Called after "{" and after a comma in an object, so {"a":1,} fails here because a name must
    // follow the comma.
    SkipSpace();
    if (i >= s.size() || s[i] != '"') return Fail("expected member name");
    if (!String(key)) return false;
    SkipSpace();
    if (i >= s.size() || s[i] != ':') return Fail("expected ':'");
    ++i;
    return true;
  }

  // One whole value. Containers are tracked on a stack of their own rather
  // than by recursion, so that the deepest nesting allowed needs no deep
  // call stack (a sanitizer's frames would not fit 10000 levels).
  bool Value() {
    std::vector<std::uint32_t> open;  // the containers being read, outermost first
    std::string_view key;
    while (true) {
      SkipSpace();
      if (i >= s.size()) return Fail("unexpected end of input");
      // Nodes are reached by index, not by reference, because adding a node may move the array.
      const auto index = static_cast<std::uint32_t>(tree.nodes.size());
      // Added before its contents are read, which puts a parent ahead of its children. The end of
      // 0 is a placeholder until the value is complete.
      tree.nodes.push_back(Node{Kind::Null, {}, key, 0});
      // The name belongs to one value only; clearing it keeps array elements from inheriting it.
      key = {};
      const char c = s[i];
      if (c == '{' || c == '[') {
        if (open.size() >= static_cast<std::size_t>(kMaxDepth)) return Fail("exceeded max depth");
        const bool object = c == '{';
        tree.nodes[index].kind = object ? Kind::Object : Kind::Array;
        ++i;
        SkipSpace();
        if (i < s.size() && s[i] == (object ? '}' : ']')) {
          ++i;
          // An empty container ends right behind itself and is never pushed on open; it goes on
          // below as a complete value.
          tree.nodes[index].end = static_cast<std::uint32_t>(tree.nodes.size());
        } else {
          open.push_back(index);
          if (object && !MemberName(key)) return false;
          continue;
        }
      } else if (c == '"') {
        std::string_view text;
        if (!String(text)) return false;
        tree.nodes[index].kind = Kind::String;
        tree.nodes[index].text = text;
        tree.nodes[index].end = index + 1;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        std::string_view text;
        if (!Number(text)) return false;
        tree.nodes[index].kind = Kind::Number;
        tree.nodes[index].text = text;
        tree.nodes[index].end = index + 1;
      } else if (c == 't' || c == 'f' || c == 'n') {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (!Literal(word)) return false;
        tree.nodes[index].kind = c == 't' ? Kind::True : c == 'f' ? Kind::False : Kind::Null;
        tree.nodes[index].end = index + 1;
      } else {
        return Fail("unexpected character");
      }
      // A value is complete: go on in the container around it, closing
      // those that end here.
      while (true) {
        // With no container left open, the value just finished was the top-level one.
        if (open.empty()) return true;
        const std::uint32_t top = open.back();
        const bool object = tree.nodes[top].kind == Kind::Object;
        SkipSpace();
        if (i < s.size() && s[i] == ',') {
          // After a comma in an array the outer loop demands a value, so "[1,]" fails on the
          // bracket as an unexpected character.
          ++i;
          if (object && !MemberName(key)) return false;
          break;
        }
        if (i < s.size() && s[i] == (object ? '}' : ']')) {
          ++i;
          // All descendants have been added by now. For {"a":[1,2]} the array at index 1 and the
          // object at index 0 both get end 4.
          tree.nodes[top].end = static_cast<std::uint32_t>(tree.nodes.size());
          open.pop_back();
          // The closed container is itself a complete value, so its parent is checked next; "]]}"
          // closes three levels in this loop.
          continue;
        }
        return Fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }
};

}  // namespace

bool Parse(std::string_view source, Tree& tree, std::string& error) {
  // Reusing a tree drops its arena blocks, so views taken from an earlier parse must not be used
  // any more.
  tree.nodes.clear();
  tree.decoded = TextArena{};
  error.clear();
  // Every node takes at least one byte of source, so this bound keeps node indexes within 32 bits.
  if (source.size() >= UINT32_MAX / 2) {
    error = "document too large";
    return false;
  }
  // One node needs at least two bytes of source ("0,"); reserving a share of
  // that up front avoids copying the node array again and again.
  tree.nodes.reserve(source.size() / 8 + 16);
  Parser p{source, tree, error};
  if (!p.Value()) return false;
  p.SkipSpace();
  if (p.i != source.size()) return p.Fail("invalid character after top-level value");
  return true;
}

// Direct children only, in document order. A scalar ends at n + 1 and so gives an empty list.
std::vector<std::uint32_t> Children(const Tree& t, std::uint32_t n) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = n + 1; c < t.nodes[n].end; c = t.nodes[c].end) out.push_back(c);
  return out;
}

// The name must match exactly. The walk never stops early, because the last of several equal names
// counts.
std::uint32_t FindMember(const Tree& t, std::uint32_t object, std::string_view name) {
  if (!IsObject(t, object)) return kNone;
  std::uint32_t found = kNone;
  for (std::uint32_t c = object + 1; c < t.nodes[object].end; c = t.nodes[c].end) {
    if (t.nodes[c].key == name) found = c;
  }
  return found;
}

// An exact match gets no preference over one that differs in case: in {"id":1,"ID":2} a search for
// "id" finds the second.
std::uint32_t FindMemberFold(const Tree& t, std::uint32_t object, std::string_view name) {
  if (!IsObject(t, object)) return kNone;
  std::uint32_t found = kNone;
  for (std::uint32_t c = object + 1; c < t.nodes[object].end; c = t.nodes[c].end) {
    if (EqualFoldAscii(t.nodes[c].key, name)) found = c;
  }
  return found;
}

namespace {

// Every matching member must have an acceptable kind; the last non-null one
// gives the value.
template <typename Accept>
Got Scan(const Tree& t, std::uint32_t object, std::string_view name, Accept accept) {
  // A non-object, a missing member and a member that is only null all give Absent and leave the
  // output untouched. For {"n":1,"n":null} the result is Ok with 1. One member of a wrong kind
  // gives Wrong even after a good one, and the output may then already hold the earlier value, so
  // callers should use it only on Ok.
  if (!IsObject(t, object)) return Got::Absent;
  Got result = Got::Absent;
  for (std::uint32_t c = object + 1; c < t.nodes[object].end; c = t.nodes[c].end) {
    if (!EqualFoldAscii(t.nodes[c].key, name) || t.nodes[c].kind == Kind::Null) continue;
    if (!accept(t.nodes[c])) return Got::Wrong;
    result = Got::Ok;
  }
  return result;
}

}  // namespace

Got GetString(const Tree& t, std::uint32_t object, std::string_view name, std::string& out) {
  return Scan(t, object, name, [&](const Node& n) {
    if (n.kind != Kind::String) return false;
    out.assign(n.text);
    return true;
  });
}

Got GetBool(const Tree& t, std::uint32_t object, std::string_view name, bool& out) {
  return Scan(t, object, name, [&](const Node& n) {
    if (n.kind != Kind::True && n.kind != Kind::False) return false;
    out = n.kind == Kind::True;
    return true;
  });
}

Got GetInt(const Tree& t, std::uint32_t object, std::string_view name, std::int64_t& out) {
  // A number that LiteralToInt refuses gives Wrong, the same as a value of another kind.
  return Scan(t, object, name, [&](const Node& n) { return n.kind == Kind::Number && LiteralToInt(n.text, out); });
}

bool LiteralToInt(std::string_view literal, std::int64_t& out) { return ParseInt64(literal, out); }

double LiteralToDouble(std::string_view literal) {
  // strtod needs a terminating null, which a view into the source does not have.
  const std::string copy(literal);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace standin::json
