/*
 * Splits the text of a JSON object into its members, one character at a time. feed gives each
 * character to take, a state machine; inside a value or an element, start resets the tracking,
 * ends finds where it stops and keep stores what is wanted. All progress sits in fields, so a
 * piece may break off anywhere, even between a backslash and the character after it. finish comes
 * after the last piece and completes the text of the other members.
 */
#include "platform/json_stream.h"

#include <algorithm>
#include <utility>

#include "platform/json.h"

namespace json {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Values nested this deep are left to the whole read, which counts the
// levels of the object and the array around them too.
constexpr std::size_t kMaxCutDepth = static_cast<std::size_t>(kMaxDepth) - 4;

}  // namespace

ObjectCutter::ObjectCutter(const std::vector<std::string_view>& arrays, Handlers handlers,
                           bool keepRest)
    : seen_(arrays.size()), handlers_(std::move(handlers)), keepRest_(keepRest) {
  for (const std::string_view name : arrays) arrays_.push_back("\"" + std::string(name) + "\"");
  if (keepRest_) rest_ = "{";
}

bool ObjectCutter::feed(std::string_view piece) {
  for (const char c : piece) {
    if (!take(c)) {
      state_ = State::Refused;
      return false;
    }
  }
  return true;
}

bool ObjectCutter::finish() {
  if (state_ != State::AfterObject) return false;
  // The opening brace was written by the constructor. Each successful call adds a closing one, so
  // finish is to be called once.
  if (keepRest_) rest_ += '}';
  return true;
}

void ObjectCutter::start(std::string* out) {
  out_ = out;
  // value_ holds one element at a time, so the view given to the element handler lasts only until
  // the next element starts; rest_ goes on growing.
  if (out_ == &value_) value_.clear();
  space_ = false;
  depth_ = 0;
  inString_ = false;
  escaped_ = false;
}

void ObjectCutter::keep(char c) {
  if (out_ == nullptr) return;
  if (!inString_ && IsSpace(c)) {
    space_ = true;
    return;
  }
  // One space stays between two tokens that nothing else separates, so
  // that "1 2" does not become "12".
  if (space_ && !out_->empty()) {
    // In [1 , 2] one space stands before a comma and the other after it, so both go and [1,2] is
    // left.
    const char last = out_->back();
    const bool separated = last == '{' || last == '[' || last == ',' || last == ':' || c == '}' ||
                           c == ']' || c == ',' || c == ':';
    if (!separated) *out_ += ' ';
  }
  space_ = false;
  *out_ += c;
}

// Brackets are counted, not matched by kind, so [1} is passed on for its reader to judge. The
// character that ends a value is not kept.
bool ObjectCutter::ends(char c) {
  if (inString_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      inString_ = false;
    }
  } else if (c == '"') {
    inString_ = true;
  } else if (c == '{' || c == '[') {
    ++depth_;
  } else if (c == '}' || c == ']') {
    if (depth_ == 0) return true;
    --depth_;
  } else if (c == ',' && depth_ == 0) {
    return true;
  }
  keep(c);
  return false;
}

bool ObjectCutter::take(char c) {
  switch (state_) {
    case State::BeforeObject:
      if (IsSpace(c)) return true;
      // The state moves on before c is judged; when c is wrong, feed puts Refused in its place.
      state_ = State::FirstName;
      return c == '{';
    case State::FirstName:
    case State::Name:
      if (IsSpace(c)) return true;
      if (c == '}' && state_ == State::FirstName) {
        state_ = State::AfterObject;
        return true;
      }
      if (c != '"') return false;
      name_.assign(1, c);
      escaped_ = false;
      state_ = State::InName;
      return true;
    case State::InName:
      name_ += c;
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        state_ = State::Colon;
      }
      return true;
    case State::Colon:
      if (IsSpace(c)) return true;
      state_ = State::BeforeValue;
      return c == ':';
    case State::BeforeValue:
      if (IsSpace(c)) return true;
      if (c == ',' || c == '}' || c == ']') return false;
      array_ = static_cast<std::size_t>(std::find(arrays_.begin(), arrays_.end(), name_) -
                                        arrays_.begin());
      if (array_ != arrays_.size()) {
        // Another kind of value, or the member given twice, is the whole
        // read's to judge.
        if (c != '[' || seen_[array_]) return false;
        seen_[array_] = true;
        state_ = State::FirstElement;
        return true;
      }
      if (!handlers_.member(name_)) {
        stopped_ = true;
        return false;
      }
      if (keepRest_) {
        // Before the first member kept, rest_ is just the opening brace, so that member gets no
        // comma.
        if (rest_.size() > 1) rest_ += ',';
        rest_.append(name_).append(":");
      }
      start(keepRest_ ? &rest_ : nullptr);
      state_ = State::InValue;
      // c is already the value's first character, so it goes through again as InValue: a quote or
      // bracket there has to be counted.
      return take(c);
    case State::InValue:
      if (!ends(c)) return depth_ < kMaxCutDepth;
      if (c == ']') return false;
      state_ = c == ',' ? State::Name : State::AfterObject;
      return true;
    case State::FirstElement:
    case State::Element:
      if (IsSpace(c)) return true;
      // The array may close here only directly after its opening bracket, so [] passes and [1,] is
      // refused.
      if (c == ']' && state_ == State::FirstElement) {
        state_ = State::AfterValue;
        return true;
      }
      if (c == ',' || c == '}' || c == ']') return false;
      start(&value_);
      state_ = State::InElement;
      return take(c);
    case State::InElement:
      if (!ends(c)) return depth_ < kMaxCutDepth;
      if (c == '}') return false;
      state_ = c == ',' ? State::Element : State::AfterValue;
      // array_ still holds the index found in BeforeValue, as nothing changes it while the array
      // is open.
      if (handlers_.element(array_, value_)) return true;
      stopped_ = true;
      return false;
    case State::AfterValue:
      if (IsSpace(c)) return true;
      if (c == ',') {
        state_ = State::Name;
        return true;
      }
      state_ = State::AfterObject;
      return c == '}';
    case State::AfterObject:
      return IsSpace(c);
    case State::Refused:
      return false;
  }
  return false;
}

}  // namespace json
