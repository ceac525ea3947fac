// A JSON reader that decodes the way the imitated server's Go code does:
// texts become valid UTF-8 (each bad byte and each lone surrogate escape
// turns into U+FFFD), numbers keep their literal, a member that occurs twice
// keeps both occurrences here (readers below pick the last), nesting deeper
// than 10000 levels fails.
//
// The tree is flat: a node's children follow it, and `end` is the index one
// past its whole subtree. Texts are views into the source or into `decoded`,
// so the source must outlive the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace standin::json {

enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };

struct Node {
  Kind kind = Kind::Null;
  std::string_view text;  // String: the decoded text; Number: the literal
  std::string_view key;   // the member name when the node is an object member
  std::uint32_t end = 0;  // one past the last node of this subtree
};

// Storage for texts that needed unescaping: blocks that never move.
struct TextArena {
  std::vector<std::unique_ptr<char[]>> blocks;
  char* next = nullptr;   // free space in the last block
  std::size_t left = 0;
};

struct Tree {
  std::vector<Node> nodes;  // nodes[0] is the root
  TextArena decoded;
};

inline constexpr std::uint32_t kNone = UINT32_MAX;

// Reads exactly one value with white space around it. On failure returns
// false and sets `error`.
bool Parse(std::string_view source, Tree& tree, std::string& error);

inline bool IsObject(const Tree& t, std::uint32_t n) { return n != kNone && t.nodes[n].kind == Kind::Object; }
inline bool IsString(const Tree& t, std::uint32_t n) { return n != kNone && t.nodes[n].kind == Kind::String; }

// Children of a container: first is n + 1, next is nodes[c].end, stop at nodes[n].end.
std::vector<std::uint32_t> Children(const Tree& t, std::uint32_t n);

// The last member named exactly `name`, or kNone.
std::uint32_t FindMember(const Tree& t, std::uint32_t object, std::string_view name);

// Decoding into a Go struct field: the name matches regardless of ASCII letter
// case, the last matching member wins, null leaves the field unset, and a
// value of the wrong kind makes the whole request undecodable.
enum class Got : std::uint8_t { Absent, Ok, Wrong };
Got GetString(const Tree& t, std::uint32_t object, std::string_view name, std::string& out);
Got GetBool(const Tree& t, std::uint32_t object, std::string_view name, bool& out);
Got GetInt(const Tree& t, std::uint32_t object, std::string_view name, std::int64_t& out);
// The node of the last member matching `name` regardless of case, null or not.
std::uint32_t FindMemberFold(const Tree& t, std::uint32_t object, std::string_view name);

// A number literal as a whole number when it is one ("12", "-3"); false for
// fractions, exponents and values beyond 64 bits.
bool LiteralToInt(std::string_view literal, std::int64_t& out);
// A number literal as a double, for the server's loose readers.
double LiteralToDouble(std::string_view literal);

}  // namespace standin::json
