/*
 * Turns the command-line arguments into values stored in the caller's flag table, and renders that
 * table as help text. Parse goes through the arguments from left to right, finds each name with
 * findFlag, and has parseBool or refusal judge the text before anything is stored. The first
 * problem ends the parse, and values stored by earlier arguments then stay in the table. Usage
 * reads the same table but shows the defaults, not the parsed values.
 */
#include "platform/flags.h"

#include <algorithm>

#include "platform/text.h"

namespace flags {
namespace {

// The pointer leads into the caller's vector, so a write through it changes the table; it holds
// only while the vector is not resized.
Flag* findFlag(std::vector<Flag>& flags, std::string_view name) {
  for (Flag& f : flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Spellings must match exactly, so "tRUE" and the empty text are refused; `out` is then left as it
// was.
bool parseBool(std::string_view v, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), v) != std::end(kTrue)) {
    out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), v) != std::end(kFalse)) {
    out = false;
    return true;
  }
  return false;
}

ParseResult error(std::string message) { return {Outcome::Error, std::move(message)}; }

ParseResult unexpected(const std::string& arg) {
  return error("unexpected argument " + text::Quote(arg) + ": every argument must be a flag");
}

// "want a, b or c"
std::string wantChoices(const std::vector<std::string>& choices) {
  std::string want = "want ";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The separator goes before each choice but the first: import, export and check give "want
    // import, export or check".
    if (i > 0) want += i + 1 == choices.size() ? " or " : ", ";
    want += choices[i];
  }
  return want;
}

// The error text for a value that `flag` refuses, empty when it takes it.
std::string refusal(const Flag& flag, std::string_view value) {
  std::string why;
  // Choices are tested first, so an empty value for a flag with choices gets the list of them as
  // its message.
  if (!flag.choices.empty() &&
      std::find(flag.choices.begin(), flag.choices.end(), value) == flag.choices.end()) {
    why = wantChoices(flag.choices);
  } else if (flag.nonEmpty && value.empty()) {
    why = "want a value that is not empty";
  }
  if (why.empty()) return {};
  return "invalid value " + text::Quote(value) + " for flag -" + flag.name + ": " + why;
}

}  // namespace

ParseResult Parse(std::vector<Flag>& flags, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') return unexpected(arg);
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        // "--" ends the flags; there is nothing that may follow it.
        if (i + 1 < args.size()) return unexpected(args[i + 1]);
        break;
      }
    }
    std::string_view rest = std::string_view(arg).substr(dashes);
    // One or two dashes are gone by now: "---a" leaves "-a" and "-=x" leaves "=x", neither of
    // which starts a name.
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return error("bad flag syntax: " + arg);
    }
    std::string_view name = rest;
    std::string_view value;
    bool hasValue = false;
    // Only the first "=" splits, so "-a=x=y" sets a to "x=y".
    if (std::size_t eq = rest.find('=', 1); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
      hasValue = true;
    }
    Flag* flag = findFlag(flags, name);
    if (flag == nullptr) {
      // Reached only when the table defines no such flag; the arguments after it are not looked
      // at.
      if (name == "help" || name == "h") return {Outcome::Help, {}};
      return error("flag provided but not defined: -" + std::string(name));
    }
    if (flag->isBool) {
      // A bare flag means true and never takes the next argument, so in "-v false" the word
      // "false" is reported as unexpected.
      bool b = true;
      if (hasValue && !parseBool(value, b)) {
        return error("invalid boolean value " + text::Quote(value) + " for -" + std::string(name) +
                     ": parse error");
      }
      flag->value = b ? "true" : "false";
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return error("flag needs an argument: -" + std::string(name));
      // The next argument is the value even if it begins with a dash; advancing `i` keeps it from
      // being parsed as a flag too.
      value = args[++i];
    }
    if (std::string refused = refusal(*flag, value); !refused.empty())
      return error(std::move(refused));
    // A repeated flag overwrites the earlier value, so the last one wins.
    flag->value = std::string(value);
  }
  return {};
}

std::string Usage(std::string_view program, const std::vector<Flag>& flags) {
  // Sorting pointers leaves the caller's table in its own order.
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const Flag* f : sorted) {
    std::string entry = "  -" + f->name;
    // "  -v" is 4 characters and fits the limit below; "  -a string" is 11, so its usage goes on
    // the next line.
    if (!f->isBool) entry += " string";
    // A short entry keeps its usage on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f->usage) {
      entry += c;
      if (c == '\n') entry += "    \t";
    }
    if (f->isBool) {
      if (f->defaultValue != "false") entry += " (default " + f->defaultValue + ")";
    } else if (!f->defaultValue.empty()) {
      std::string quoted = "\"";
      for (char c : f->defaultValue) {
        // Backslashes and quotes are escaped, so D:\work is shown as "D:\\work".
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
      }
      entry += " (default " + quoted + "\")";
    }
    out += entry + "\n";
  }
  return out;
}

}  // namespace flags
