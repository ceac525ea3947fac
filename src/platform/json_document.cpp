// Looking into a json::Document and writing its values. Objects are written
// from the index, everything else from the text: the indexer has checked it
// all, so the walk here trusts the text's shape.
#include "platform/json_document.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/json_document_scan.h"

namespace json {

namespace {

// Accepts number bytes in any order, since reading has checked the grammar. In checked text a
// literal is followed by a comma, a bracket, white space or the string's closing NUL; none of them
// match, so NumberEnd stops without a bounds check.
bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The end of the number literal at text[i].
std::size_t NumberEnd(const char* text, std::size_t i) {
  while (IsNumberByte(text[i])) ++i;
  return i;
}

// The double of the number literal from `first` to `last`; one too small for
// a double reads as zero (the reader refuses those too large).
double ReadNumber(const char* first, const char* last) {
  double d = 0;
  // from_chars leaves d alone when out of range, so the zero is chosen here and keeps the
  // literal's sign: -1e-400 reads as -0.0.
  if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range)
    return *first == '-' ? -0.0 : 0.0;
  return d;
}

// Texts with escapes are unescaped here before AppendQuoted writes them.
std::string& UnescapeScratch() {
  constexpr std::size_t kKeepBytes = std::size_t{1} << 16;
  // One buffer per thread, so the returned reference holds good until the next call on the same
  // thread, which empties it.
  thread_local std::string scratch;
  // clear() would keep the capacity, so a buffer that has grown past 64 KiB is swapped away on the
  // next call.
  if (scratch.capacity() > kKeepBytes) std::string().swap(scratch);
  scratch.clear();
  return scratch;
}

}  // namespace

// The top bit of nameSize picks the buffer and must be masked off the length: 0x80000003 means
// three bytes in names_. The view points into the document's own strings.
std::string_view Document::name(const Entry& entry) const {
  if ((entry.nameSize & kInNames) != 0)
    return {names_.data() + entry.name, entry.nameSize & ~kInNames};
  return {text_.data() + entry.name, entry.nameSize};
}

Kind Document::kind(Ref ref) const {
  // Covers the default document, whose root has offset 0 in an empty text.
  if (ref.offset >= text_.size()) return Kind::Null;
  switch (text_[ref.offset]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    // A ref stands at the first byte of a checked value, so what is left here is a minus sign or a
    // digit.
    default:
      return Kind::Number;
  }
}

const Document::Entry* Document::entriesBegin(Ref object) const {
  // With entriesEnd also null for other kinds, the range is empty, which find and members rely on
  // instead of testing the kind themselves.
  if (kind(object) != Kind::Object) return nullptr;
  return entries_.data() + objects_[object.object].first;
}

const Document::Entry* Document::entriesEnd(Ref object) const {
  if (kind(object) != Kind::Object) return nullptr;
  const Object& o = objects_[object.object];
  // The flag shares the word with the count; left in, it would put the end 2^31 entries too far.
  return entries_.data() + o.first + (o.count & ~kCanonical);
}

std::optional<DocumentRef> Document::find(Ref object, std::string_view name) const {
  const Entry* end = entriesEnd(object);
  // The binary search needs the entries sorted by unsigned bytes, as closeObject leaves them;
  // string_view's < compares the same way.
  const Entry* it =
      std::lower_bound(entriesBegin(object), end, name,
                       [this](const Entry& e, std::string_view n) { return this->name(e) < n; });
  // lower_bound stops at the first name not less than the wanted one, which may be a greater name.
  if (it == end || this->name(*it) != name) return std::nullopt;
  return Ref{it->value, it->object};
}

Document::Members Document::members(Ref object) const {
  return {this, entriesBegin(object), entriesEnd(object)};
}

double Document::number(Ref ref) const {
  if (kind(ref) != Kind::Number) return 0;
  return ReadNumber(text_.data() + ref.offset, text_.data() + NumberEnd(text_.data(), ref.offset));
}

bool Document::boolean(Ref ref) const {
  return ref.offset < text_.size() && text_[ref.offset] == 't';
}

std::string Document::text(Ref ref) const {
  switch (kind(ref)) {
    case Kind::Number:
      return text_.substr(ref.offset, NumberEnd(text_.data(), ref.offset) - ref.offset);
    case Kind::String: {
      const char* text = text_.data();
      const std::size_t end = scan::TextEnd(text, ref.offset + 1, text_.size());
      std::string out;
      scan::AppendUnescaped(out, text + ref.offset + 1, text + end);
      return out;
    }
    default:
      return {};
  }
}

Document::WrittenMembers Document::membersAsWritten(Ref object) const { return {this, object}; }

Document::Items Document::items(Ref array) const { return {this, array}; }

// On entry `nextObject` must be the number of the first object at or after `offset`. Objects are
// jumped over through the index, while arrays are walked value by value. In [{"a":{}},{}] from
// offset 0 with number 0, the first object moves the number to 2, the second to 3, and 13 is
// returned.
std::size_t Document::skipAt(std::size_t offset, std::uint32_t& nextObject) const {
  const char* text = text_.data();
  switch (text[offset]) {
    case '{': {
      const Object& o = objects_[nextObject];
      nextObject = o.next;
      return o.end;
    }
    case '[': {
      std::size_t pos = scan::SkipSpace(text, offset + 1);
      if (text[pos] != ']') {
        for (;;) {
          // The same counter goes through all the values, so an object later in the array finds
          // its own index record.
          pos = scan::SkipSpace(text, skipAt(pos, nextObject));
          if (text[pos] != ',') break;
          pos = scan::SkipSpace(text, pos + 1);
        }
      }
      return pos + 1;
    }
    case '"':
      return scan::TextEnd(text, offset + 1, text_.size()) + 1;
    case 't':
    case 'n':
      return offset + 4;
    case 'f':
      return offset + 5;
    default:
      return NumberEnd(text, offset);
  }
}

Document::Items::Items(const Document* document, Ref array) {
  if (document->kind(array) != Kind::Array) return;
  const std::size_t first = scan::SkipSpace(document->text_.data(), array.offset + 1);
  // For an empty array or another kind begin_ keeps kEnd and equals end(). An array has no number
  // of its own, so its object number already fits its first value.
  if (document->text_[first] != ']') begin_ = {document, first, array.object};
}

Document::Items::iterator& Document::Items::iterator::operator++() {
  const char* text = document_->text_.data();
  // skipAt also moves nextObject_, keeping it in step with the offset the iterator takes next.
  const std::size_t after = scan::SkipSpace(text, document_->skipAt(offset_, nextObject_));
  offset_ = text[after] == ',' ? scan::SkipSpace(text, after + 1) : kEnd;
  return *this;
}

std::size_t Document::Items::size() const {
  std::size_t count = 0;
  for (iterator it = begin_; it != end(); ++it) ++count;
  return count;
}

Document::WrittenMembers::WrittenMembers(const Document* document, Ref object) {
  if (document->kind(object) != Kind::Object) return;
  const std::size_t first = scan::SkipSpace(document->text_.data(), object.offset + 1);
  // The objects inside this one are numbered from the one after it.
  if (document->text_[first] != '}') begin_ = {document, first, object.object + 1};
}

Document::WrittenMembers::iterator::iterator(const Document* document, std::size_t offset,
                                             std::uint32_t nextObject)
    : document_(document), offset_(offset), nextObject_(nextObject) {
  // The name is read at once because dereferencing just returns stored fields, value_ included.
  readName();
}

Document::WrittenMembers::iterator& Document::WrittenMembers::iterator::operator++() {
  const char* text = document_->text_.data();
  // The skip starts from the value, not the name, because nextObject_ counts from there.
  const std::size_t after = scan::SkipSpace(text, document_->skipAt(value_, nextObject_));
  if (text[after] != ',') {
    offset_ = kEnd;
    return *this;
  }
  offset_ = scan::SkipSpace(text, after + 1);
  readName();
  return *this;
}

void Document::WrittenMembers::iterator::readName() {
  const char* text = document_->text_.data();
  const std::size_t start = offset_ + 1;
  const std::size_t end = scan::TextEnd(text, start, document_->text_.size());
  name_ = std::string_view(text + start, end - start);
  escapedName_ = name_.find('\\') != std::string_view::npos;
  if (escapedName_) {
    // AppendUnescaped adds to the string, so the previous member's name must go first.
    unescaped_.clear();
    scan::AppendUnescaped(unescaped_, text + start, text + end);
  }
  // The inner skip finds the colon, the outer one the value: in "a" : 1 with the name at offset 0,
  // end is 2, the colon 4 and the value 6.
  value_ = scan::SkipSpace(text, scan::SkipSpace(text, end + 1) + 1);  // past the colon
}

void Document::Append(std::string& out, Ref ref) const {
  // Without this, appendAt would take the closing NUL for a number of no digits and write nothing.
  if (text_.empty()) {
    out += "null";
    return;
  }
  std::uint32_t nextObject = ref.object;
  appendAt(out, ref.offset, nextObject);
}

std::string Document::Write(Ref ref) const {
  std::string out;
  // An object's writing is about as long as its text; of others the size is
  // not known without a walk.
  if (kind(ref) == Kind::Object) out.reserve(objects_[ref.object].end - ref.offset + 16);
  Append(out, ref);
  return out;
}

void Document::appendObject(std::string& out, std::size_t offset, std::uint32_t object) const {
  const Object& o = objects_[object];
  // A nested value that is not canonical clears the flag of the one around it, so a set flag
  // covers the whole depth and the bytes can be copied in one go.
  if ((o.count & kCanonical) != 0) {
    out.append(text_, offset, o.end - offset);
    return;
  }
  out.push_back('{');
  const std::uint32_t count = o.count & ~kCanonical;
  for (std::uint32_t k = 0; k < count; ++k) {
    const Entry& entry = entries_[o.first + k];
    if (k != 0) out.push_back(',');
    AppendQuoted(out, name(entry));
    out.push_back(':');
    // Entries are in name order, not text order, so the number comes from the entry and cannot be
    // carried over from the previous member.
    std::uint32_t nextObject = entry.object;
    appendAt(out, entry.value, nextObject);
  }
  out.push_back('}');
}

// Writes the value at `offset`, returns the offset after it, and moves
// `nextObject` (the number of the first object at or after `offset`) past the
// objects inside the value.
std::size_t Document::appendAt(std::string& out, std::size_t offset,
                               std::uint32_t& nextObject) const {
  const char* text = text_.data();
  switch (text[offset]) {
    case '{': {
      const Object& o = objects_[nextObject];
      appendObject(out, offset, nextObject);
      // appendObject takes the number by value; the counter and the returned offset come from the
      // index, whatever order the members were written in.
      nextObject = o.next;
      return o.end;
    }
    case '[': {
      out.push_back('[');
      std::size_t pos = scan::SkipSpace(text, offset + 1);
      if (text[pos] != ']') {
        for (;;) {
          // The walk mirrors skipAt. White space between values is stepped over and never copied.
          pos = scan::SkipSpace(text, appendAt(out, pos, nextObject));
          if (text[pos] != ',') break;
          out.push_back(',');
          pos = scan::SkipSpace(text, pos + 1);
        }
      }
      out.push_back(']');
      return pos + 1;
    }
    case '"':
      return appendText(out, offset);
    case 't':
      out += "true";
      return offset + 4;
    case 'f':
      out += "false";
      return offset + 5;
    case 'n':
      out += "null";
      return offset + 4;
    default:
      return appendNumber(out, offset);
  }
}

std::size_t Document::appendText(std::string& out, std::size_t offset) const {
  const char* text = text_.data();
  const std::size_t start = offset + 1;
  std::size_t i = scan::TextStop(text, start, text_.size());
  if (text[i] == '"') {  // nothing to escape: the text is its writing
    out.append(text + offset, i + 1 - offset);
    return i + 1;
  }
  const std::size_t end = scan::TextEnd(text, i, text_.size());
  // Searching from the first stop is enough, as TextStop would have halted at an earlier
  // backslash. Without one, as in "a<b", the raw bytes are already the content and need no
  // unescaping.
  const bool escaped = std::memchr(text + i, '\\', end - i) != nullptr;
  i = end;
  if (!escaped) {
    AppendQuoted(out, std::string_view(text + start, i - start));
    return i + 1;
  }
  std::string& unescaped = UnescapeScratch();
  scan::AppendUnescaped(unescaped, text + start, text + i);
  AppendQuoted(out, unescaped);
  return i + 1;
}

std::size_t Document::appendNumber(std::string& out, std::size_t offset) const {
  const char* literal = text_.data() + offset;
  const std::size_t size = NumberEnd(text_.data(), offset) - offset;
  // The sign is left out of both the digit count and the digit test, so -12 counts as two digits
  // and is copied as it stands, while 1.50 goes through a double and comes out as 1.5.
  const std::size_t sign = literal[0] == '-' ? 1 : 0;
  const bool plain =
      size - sign <= scan::kMaxCopiedDigits &&
      std::all_of(literal + sign, literal + size, [](char c) { return c >= '0' && c <= '9'; });
  if (plain) {
    out.append(literal, size);
  } else {
    AppendNumber(out, ReadNumber(literal, literal + size));
  }
  // This is the end of the literal in the text, which may differ in length from what was written.
  return offset + size;
}

Writer& Writer::value(const Document& document, const DocumentRef& ref) {
  separate();
  document.Append(out_, ref);
  // Append writes straight into out_, so the flag is set here for whatever follows this value.
  needComma_ = true;
  return *this;
}

}  // namespace json
