// Writing the JSON value tree, with the platform's writer of texts and numbers.
#include <algorithm>
#include <numeric>

#include "json_oracle/json_value.h"

namespace json {

namespace {

// The comparison is strict, so two equal names count as unsorted and send the object down the path
// that drops repeats. Zero or one member counts as sorted.
bool MembersSorted(const std::vector<Member>& members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].first < members[i].first)) return false;
  }
  return true;
}

void AppendMember(std::string& out, const Member& member) {
  AppendQuoted(out, member.first);
  out.push_back(':');
  AppendValue(out, member.second);
}

// Members in byte order of their names; of names given twice the later one.
void AppendUnsortedMembers(std::string& out, const std::vector<Member>& members) {
  // Positions are sorted instead of the members, which are const and may hold large trees.
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort must be stable: equal names then stay in their given order, and the last of a run is
  // the latest one.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return members[a].first < members[b].first;
  });
  bool first = true;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Skips a name while the next one is equal. Members b, a, b give the order 1, 0, 2; position 0
    // is skipped, and a and the second b are written.
    if (k + 1 < order.size() && members[order[k]].first == members[order[k + 1]].first) continue;
    if (!first) out.push_back(',');
    first = false;
    AppendMember(out, members[order[k]]);
  }
}

}  // namespace

void AppendValue(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += value.boolean() ? "true" : "false";
      return;
    case Value::Kind::Number:
      // Written from the double and not from the kept literal, so 1.50 becomes 1.5.
      AppendNumber(out, value.number());
      return;
    case Value::Kind::String:
      AppendQuoted(out, value.text());
      return;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      const std::vector<Member>& members = value.members();
      // Sorted, unique members, as Parse leaves them, are written directly without building an
      // index.
      if (MembersSorted(members)) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i != 0) out.push_back(',');
          AppendMember(out, members[i]);
        }
      } else {
        AppendUnsortedMembers(out, members);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string Write(const Value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

std::string WriteIndented(const Value& value) { return Indent(Write(value)); }

}  // namespace json
