#include "platform/json_mask.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/json.h"
#include "platform/text.h"

namespace json {
namespace {

struct Span {
  std::size_t begin = 0;  // the opening quote
  std::size_t end = 0;    // one past the closing quote
};

// Walks one JSON text and remembers where the secret texts stand. Containers
// are tracked on an explicit stack, so deep nesting cannot exhaust the call
// stack.
class Scanner {
 public:
  Scanner(std::string_view text, std::span<const std::string_view> names,
          std::span<const std::string_view> wholeNames)
      : s_(text), names_(names), wholeNames_(wholeNames) {}

  // True when the text is one valid JSON value; `spans()` then holds the
  // quoted texts to replace, in order.
  bool run() {
    enum class State { Value, AfterValue, Key };
    std::vector<char> open;  // '{' or '[' for each container not yet closed
    State state = State::Value;
    bool secretNext = false;  // the value about to be read belongs to a secret member
    bool wholeNext = false;   // ... to a member whose whole value is secret
    // While not 0: the number of open containers when the outermost whole
    // secret container was opened; every text value inside it is masked.
    std::size_t wholeDepth = 0;
    skipSpace();
    for (;;) {
      if (state == State::Value) {
        if (atEnd()) return false;
        const bool whole = wholeNext;
        const bool secret = secretNext || whole || wholeDepth != 0;
        secretNext = false;
        wholeNext = false;
        const char c = s_[i_];
        if (c == '{' || c == '[') {
          ++i_;
          skipSpace();
          const char close = c == '{' ? '}' : ']';
          if (!atEnd() && s_[i_] == close) {
            ++i_;
            state = State::AfterValue;
          } else {
            open.push_back(c);
            if (whole && wholeDepth == 0) wholeDepth = open.size();
            state = c == '{' ? State::Key : State::Value;
          }
          continue;
        }
        if (c == '"') {
          const std::size_t begin = i_;
          if (!string(nullptr)) return false;
          if (secret) spans_.push_back({begin, i_});
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number()) return false;
        } else if (!literal("true") && !literal("false") && !literal("null")) {
          return false;
        }
        state = State::AfterValue;
        continue;
      }

      if (state == State::Key) {
        skipSpace();
        if (atEnd() || s_[i_] != '"') return false;
        std::string name;
        if (!string(&name)) return false;
        skipSpace();
        if (atEnd() || s_[i_] != ':') return false;
        ++i_;
        skipSpace();
        secretNext = std::find(names_.begin(), names_.end(), name) != names_.end();
        wholeNext = std::find(wholeNames_.begin(), wholeNames_.end(), name) != wholeNames_.end();
        state = State::Value;
        continue;
      }

      // After a value: a separator, a closing bracket, or the end.
      skipSpace();
      if (open.empty()) return atEnd();
      if (atEnd()) return false;
      const char c = s_[i_++];
      if (c == ',') {
        state = open.back() == '{' ? State::Key : State::Value;
        skipSpace();
      } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
        open.pop_back();
        if (open.size() < wholeDepth) wholeDepth = 0;
      } else {
        return false;
      }
    }
  }

  const std::vector<Span>& spans() const { return spans_; }

 private:
  bool atEnd() const { return i_ >= s_.size(); }

  void skipSpace() {
    while (!atEnd() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = i_;
    while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool number() {
    if (s_[i_] == '-') ++i_;
    if (atEnd()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hex digits after "\u"; -1 when they are not there.
  long hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return -1;
    long value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int digit = text::HexValue(s_[k]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // A quoted text starting at the current quote. When `decoded` is given it
  // receives the text with its escapes resolved (a lone surrogate as U+FFFD),
  // which is how a reader would see a member name.
  bool string(std::string* decoded) {
    ++i_;
    for (;;) {
      if (atEnd()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        if (decoded) *decoded += static_cast<char>(c);
        ++i_;
        continue;
      }
      if (i_ + 1 >= s_.size()) return false;
      const char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          if (decoded) *decoded += e;
          break;
        case 'b':
          if (decoded) *decoded += '\b';
          break;
        case 'f':
          if (decoded) *decoded += '\f';
          break;
        case 'n':
          if (decoded) *decoded += '\n';
          break;
        case 'r':
          if (decoded) *decoded += '\r';
          break;
        case 't':
          if (decoded) *decoded += '\t';
          break;
        case 'u': {
          const long unit = hex4(i_);
          if (unit < 0) return false;
          i_ += 4;
          auto cp = static_cast<std::uint32_t>(unit);
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const long low = hex4(i_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
              i_ += 6;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          if (decoded) text::AppendUtf8(*decoded, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view s_;
  std::span<const std::string_view> names_;
  std::span<const std::string_view> wholeNames_;
  std::size_t i_ = 0;
  std::vector<Span> spans_;
};

// `s` with each byte that `replace` maps to a text written as that text.
template <typename Replace>
std::string ReplaceBytes(std::string_view s, Replace replace) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const std::string_view with = replace(c);
    if (with.empty()) {
      out.push_back(c);
    } else {
      out.append(with);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SecretForms(std::string_view secret) {
  std::string written;
  AppendQuoted(written, secret);
  written = written.substr(1, written.size() - 2);
  // Only what JSON requires escaped: servers that leave < > & and the rest
  // as they are.
  std::string minimal;
  for (char c : secret) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      std::string one;
      AppendQuoted(one, std::string_view(&c, 1));
      minimal.append(one, 1, one.size() - 2);
    } else {
      minimal.push_back(c);
    }
  }
  auto slashEscaped = [](std::string_view s) {
    return ReplaceBytes(
        s, [](char c) { return c == '/' ? std::string_view("\\/") : std::string_view(); });
  };
  auto htmlEscaped = [](std::string_view s, std::string_view quote) {
    return ReplaceBytes(s, [quote](char c) {
      switch (c) {
        case '&':
          return std::string_view("&amp;");
        case '<':
          return std::string_view("&lt;");
        case '>':
          return std::string_view("&gt;");
        case '"':
          return quote;
        case '\'':
          return std::string_view("&#39;");
        default:
          return std::string_view();
      }
    });
  };
  std::vector<std::string> forms = {std::string(secret), written, minimal, slashEscaped(written),
                                    slashEscaped(minimal)};
  for (const std::string_view quote : {std::string_view("&#34;"), std::string_view("&quot;")}) {
    for (const std::string_view form :
         {secret, std::string_view(written), std::string_view(minimal)}) {
      forms.push_back(htmlEscaped(form, quote));
    }
  }
  std::vector<std::string> unique;
  for (std::string& form : forms) {
    if (std::find(unique.begin(), unique.end(), form) == unique.end())
      unique.push_back(std::move(form));
  }
  return unique;
}

std::string MaskMembers(std::string_view jsonText, std::span<const std::string_view> names,
                        std::string_view mask, std::span<const std::string_view> wholeNames) {
  Scanner scanner(jsonText, names, wholeNames);
  if (!scanner.run() || scanner.spans().empty()) return std::string(jsonText);
  std::string out;
  out.reserve(jsonText.size());
  std::size_t copied = 0;
  for (const Span& span : scanner.spans()) {
    out.append(jsonText.substr(copied, span.begin - copied));
    AppendQuoted(out, mask);
    copied = span.end;
  }
  out.append(jsonText.substr(copied));
  return out;
}

}  // namespace json
