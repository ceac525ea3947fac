// The indented writing: the compact writing, laid out again. Working on the
// compact text keeps one writer for member order, numbers and escapes, so the
// two forms can never disagree on anything but white space.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace json {
namespace {

// Index one past the quoted text that starts at compact[i].
std::size_t QuotedEnd(std::string_view compact, std::size_t i) {
  for (++i; i < compact.size(); ++i) {
    if (compact[i] == '\\') {
      ++i;
    } else if (compact[i] == '"') {
      return i + 1;
    }
  }
  return i;
}

// The indented text, written out.
struct TextSink {
  std::string out;
  void append(std::string_view s) { out.append(s); }
  void newLine(std::size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  }
};

// The indented text's size only.
struct SizeSink {
  std::size_t size = 0;
  void append(std::string_view s) { size += s.size(); }
  void newLine(std::size_t depth) { size += 1 + depth * 2; }
};

// A quoted text of the compact writing, for people: the escapes that the
// compact form keeps for HTML's sake (\u003c, \u003e, \u0026) become the
// characters themselves, which read the same to every JSON reader.
template <typename Sink>
void AppendQuoted(std::string_view quoted, Sink& sink) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\') continue;
    const std::string_view escape = quoted.substr(i, 6);
    const char plain = escape == "\\u003c"   ? '<'
                       : escape == "\\u003e" ? '>'
                       : escape == "\\u0026" ? '&'
                                             : '\0';
    if (plain == '\0') {
      ++i;  // the escaped character, which may be a backslash itself
      continue;
    }
    sink.append(quoted.substr(copied, i - copied));
    sink.append(std::string_view(&plain, 1));
    i += 5;
    copied = i + 1;
  }
  sink.append(quoted.substr(copied));
}

// The one layout, for writing and for measuring.
template <typename Sink>
void Layout(std::string_view compact, Sink& sink) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '"') {
      const std::size_t end = QuotedEnd(compact, i);
      AppendQuoted(compact.substr(i, end - i), sink);
      i = end - 1;
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      if (i + 1 < compact.size() && compact[i + 1] == close) {
        sink.append(compact.substr(i, 2));
        ++i;
        continue;
      }
      sink.append(compact.substr(i, 1));
      sink.newLine(++depth);
    } else if (c == '}' || c == ']') {
      sink.newLine(--depth);
      sink.append(compact.substr(i, 1));
    } else if (c == ',') {
      sink.append(",");
      sink.newLine(depth);
    } else if (c == ':') {
      sink.append(": ");
    } else {
      sink.append(compact.substr(i, 1));
    }
  }
}

}  // namespace

std::string Indent(std::string_view compact) {
  TextSink sink;
  sink.out.reserve(compact.size() * 2);
  Layout(compact, sink);
  return std::move(sink.out);
}

std::size_t IndentedSize(std::string_view compact) {
  SizeSink sink;
  Layout(compact, sink);
  return sink.size;
}

bool IndentFits(std::string_view compact) {
  return IndentedSize(compact) <= kMaxIndentGrowth * std::max<std::size_t>(compact.size(), 1);
}

}  // namespace json
