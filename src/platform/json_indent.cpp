// The indented writing: the compact writing, laid out again. Working on the
// compact text keeps one writer for member order, numbers and escapes, so the
// two forms can never disagree on anything but white space.
#include <string>
#include <string_view>

#include "platform/json.h"

namespace json {
namespace {

void NewLine(std::string& out, std::size_t depth) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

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

}  // namespace

std::string WriteIndented(const Value& value) { return Indent(Write(value)); }

std::string Indent(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '"') {
      const std::size_t end = QuotedEnd(compact, i);
      out.append(compact.substr(i, end - i));
      i = end - 1;
    } else if (c == '{' || c == '[') {
      out.push_back(c);
      const char close = c == '{' ? '}' : ']';
      if (i + 1 < compact.size() && compact[i + 1] == close) {
        out.push_back(close);
        ++i;
        continue;
      }
      NewLine(out, ++depth);
    } else if (c == '}' || c == ']') {
      NewLine(out, --depth);
      out.push_back(c);
    } else if (c == ',') {
      out.push_back(',');
      NewLine(out, depth);
    } else if (c == ':') {
      out += ": ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace json
