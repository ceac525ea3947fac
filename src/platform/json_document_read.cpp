// Reading a json::Document: one pass over the text that checks it and
// builds the index of its objects' members.
//
// The pass only takes the common case and gives up, with no error of its
// own, on anything else: a syntax error, bytes that are not UTF-8, a control
// byte in a text, an escaped surrogate that is not half of a pair, a number
// too large for a double, nesting beyond kMaxDepth, a text too large for
// 31-bit offsets. The careful check of json_document_check.cpp then reads
// the text (so every failure is worded there), writes anew the quoted texts
// the pass cannot take, and the pass indexes what it wrote.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "platform/json_document.h"
#include "platform/json_document_scan.h"
#include "platform/json_errors.h"
#include "platform/text.h"

namespace json {

namespace {

// Whether the escape \uXXXX of `unit`, written with the hex digits at `hex`,
// is the one AppendQuoted writes for that character.
bool WrittenUnicodeEscape(int unit, const char* hex) {
  const bool escaped = (unit < 0x20 && unit != '\b' && unit != '\t' && unit != '\n' &&
                        unit != '\f' && unit != '\r') ||
                       unit == '<' || unit == '>' || unit == '&' || unit == 0x2028 ||
                       unit == 0x2029;
  if (!escaped) return false;
  constexpr char kHex[] = "0123456789abcdef";
  for (int k = 0; k < 4; ++k) {
    if (hex[k] != kHex[(unit >> (12 - 4 * k)) & 0xf]) return false;
  }
  return true;
}

// Offsets and the flag bit of Entry::nameSize must fit in 32 bits.
constexpr std::size_t kMaxIndexedSize = (std::size_t{1} << 31) - 2;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// a < b in byte order, for names, which are short: a loop beats a call of
// memcmp.
bool NameBefore(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

class DocumentIndexer {
 public:
  explicit DocumentIndexer(Document& document)
      : d_(document), text_(document.text_.data()), size_(document.text_.size()), s_(TheScratch()) {
    s_.clear();
  }
  ~DocumentIndexer() { s_.trim(); }

  // True when the text is indexed; false when it is left to the careful way.
  bool index() {
    if (!walk()) return false;
    Scratch::HandOver(s_.entries, d_.entries_);
    Scratch::HandOver(s_.objects, d_.objects_);
    return true;
  }

 private:
  using Entry = Document::Entry;
  struct Frame {
    std::uint32_t object;     // its number, for an object
    std::size_t pendingBase;  // where its entries start in pending
    bool isObject;
    bool sorted;     // its names so far strictly ascending
    bool canonical;  // its text so far exactly its writing
  };

  // The index under construction, kept from one document to the next so
  // that reading document after document does not allocate it each time.
  struct Scratch {
    static constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
    std::vector<Frame> frames;
    std::vector<Entry> pending;  // of the open objects, innermost last
    std::vector<Entry> entries;
    std::vector<Document::Object> objects;
    std::string written;  // a number's writing, to compare with its literal

    void clear() {
      frames.clear();
      pending.clear();
      entries.clear();
      objects.clear();
    }
    // A small index is copied at its size; a large one is handed over as it
    // is, which spares the memory of a copy.
    template <typename T>
    static void HandOver(std::vector<T>& from, std::vector<T>& to) {
      if (from.capacity() * sizeof(T) > kKeepBytes) {
        to = std::move(from);
        from = {};
      } else {
        to.assign(from.begin(), from.end());
      }
    }
    // Drops what one unusually large document left behind.
    template <typename T>
    static void Trim(std::vector<T>& v) {
      v.clear();
      if (v.capacity() * sizeof(T) > kKeepBytes) std::vector<T>().swap(v);
    }
    void trim() {
      Trim(frames);
      Trim(pending);
      Trim(entries);
      Trim(objects);
    }
  };

  static Scratch& TheScratch() {
    thread_local Scratch scratch;
    return scratch;
  }

  // Room for the whole index of a large text up front: growing it step by
  // step would copy it each time, and the old copy and the new one would be
  // in memory together. There are at most as many members as colons and as
  // many objects as opening braces; room that stays unused is never touched,
  // so it costs address space but no memory. Room that cannot be had (texts
  // full of colons) is only a missed saving.
  void reserveForLargeText() {
    if (size_ <= Scratch::kKeepBytes) return;
    const std::string_view text(text_, size_);
    try {
      s_.entries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ':')));
      s_.objects.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')));
    } catch (const std::bad_alloc&) {
    }
  }

  bool walk() {
    if (size_ > kMaxIndexedSize || !text::ValidUtf8(d_.text_)) return false;
    reserveForLargeText();
    std::size_t pos = scan::SkipSpace(text_, 0);
    d_.root_ = {static_cast<std::uint32_t>(pos), 0};
    for (;;) {
      pos = value(pos);
      if (pos == kGiveUp) return false;
      if (opened_) {
        opened_ = false;
        continue;
      }
      // After a value, or at the closing bracket of an empty array or object.
      for (;;) {
        if (s_.frames.empty()) return pos == size_;
        const Frame frame = s_.frames.back();
        const char c = text_[pos];
        if (c == (frame.isObject ? '}' : ']')) {
          if (frame.isObject) closeObject(frame, pos + 1);
          s_.frames.pop_back();
          if (!frame.canonical) spoil();
          pos = skipSpace(pos + 1);
          continue;
        }
        if (c != ',') return false;
        pos = skipSpace(pos + 1);
        if (frame.isObject && (pos = member(pos)) == kGiveUp) return false;
        break;
      }
    }
  }

  static constexpr std::size_t kGiveUp = 0;  // no value ends at offset 0

  // Reads the value at `pos`. Returns the offset after it and the white
  // space that follows; for an array or object that is not empty, the
  // offset of its first value, with opened_ set. kGiveUp for anything
  // unusual.
  std::size_t value(std::size_t pos) {
    switch (text_[pos]) {
      case '{':
      case '[': {
        if (s_.frames.size() >= static_cast<std::size_t>(kMaxDepth)) return kGiveUp;
        const bool isObject = text_[pos] == '{';
        const auto number = static_cast<std::uint32_t>(s_.objects.size());
        if (isObject) s_.objects.emplace_back();
        s_.frames.push_back({number, s_.pending.size(), isObject, true, true});
        pos = skipSpace(pos + 1);
        if (text_[pos] == (isObject ? '}' : ']')) return pos;
        opened_ = true;
        return isObject ? member(pos) : pos;
      }
      case '"': {
        bool escaped = false;
        bool canonical = true;
        pos = textEnd(pos, escaped, canonical);
        if (!canonical) spoil();
        break;
      }
      case 't':
        pos = literal(pos, "true");
        break;
      case 'f':
        pos = literal(pos, "false");
        break;
      case 'n':
        pos = literal(pos, "null");
        break;
      default:
        pos = number(pos);
    }
    return pos == kGiveUp ? kGiveUp : skipSpace(pos);
  }

  // The innermost open array or object is not written as it stands.
  void spoil() {
    if (!s_.frames.empty()) s_.frames.back().canonical = false;
  }

  std::size_t skipSpace(std::size_t pos) {
    const std::size_t next = scan::SkipSpace(text_, pos);
    if (next != pos) spoil();
    return next;
  }

  // The name at `pos`, its colon and the white space after it: returns the
  // offset of the member's value, whose entry is then pending.
  std::size_t member(std::size_t pos) {
    if (text_[pos] != '"') return kGiveUp;
    bool escaped = false;
    bool canonical = true;
    const std::size_t end = textEnd(pos, escaped, canonical);
    if (end == kGiveUp) return kGiveUp;
    if (!canonical) spoil();
    Entry entry{};
    if (escaped) {
      entry.name = static_cast<std::uint32_t>(d_.names_.size());
      scan::AppendUnescaped(d_.names_, text_ + pos + 1, text_ + end - 1);
      entry.nameSize =
          static_cast<std::uint32_t>(d_.names_.size() - entry.name) | Document::kInNames;
    } else {
      entry.name = static_cast<std::uint32_t>(pos + 1);
      entry.nameSize = static_cast<std::uint32_t>(end - pos - 2);
    }
    pos = skipSpace(end);
    if (text_[pos] != ':') return kGiveUp;
    pos = skipSpace(pos + 1);
    entry.value = static_cast<std::uint32_t>(pos);
    entry.object = static_cast<std::uint32_t>(s_.objects.size());
    Frame& frame = s_.frames.back();
    if (frame.sorted && s_.pending.size() > frame.pendingBase) {
      frame.sorted = NameBefore(d_.name(s_.pending.back()), d_.name(entry));
      frame.canonical &= frame.sorted;
    }
    s_.pending.push_back(entry);
    return pos;
  }

  // Sorts the object's entries by name (of equal names the later one stays)
  // and moves them to the document's index.
  void closeObject(const Frame& frame, std::size_t end) {
    Entry* first = s_.pending.data() + frame.pendingBase;
    std::size_t count = s_.pending.size() - frame.pendingBase;
    if (!frame.sorted) {
      const auto byName = [this](const Entry& a, const Entry& b) {
        return NameBefore(d_.name(a), d_.name(b));
      };
      std::stable_sort(first, first + count, byName);
      std::size_t kept = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (k + 1 < count && d_.name(first[k]) == d_.name(first[k + 1])) continue;
        first[kept++] = first[k];
      }
      count = kept;
    }
    Document::Object& object = s_.objects[frame.object];
    object.first = static_cast<std::uint32_t>(s_.entries.size());
    object.count = static_cast<std::uint32_t>(count) | (frame.canonical ? Document::kCanonical : 0);
    object.end = static_cast<std::uint32_t>(end);
    object.next = static_cast<std::uint32_t>(s_.objects.size());
    s_.entries.insert(s_.entries.end(), first, first + count);
    s_.pending.resize(frame.pendingBase);
  }

  // One past the closing quote of the text at `pos`. `canonical` turns false
  // when the text is not written as it stands.
  std::size_t textEnd(std::size_t pos, bool& escaped, bool& canonical) {
    const std::size_t i = scan::TextStop(text_, pos + 1, size_);
    if (text_[i] == '"') return i + 1;  // most texts: nothing to look at
    return textEndFrom(i, escaped, canonical);
  }

  // textEnd from the first stop `i` on.
  [[gnu::noinline]] std::size_t textEndFrom(std::size_t i, bool& escaped, bool& canonical) {
    for (;; i = scan::TextStop(text_, i, size_)) {
      const char c = text_[i];
      if (c == '"') return i + 1;
      if (c == '<' || c == '>' || c == '&' || c == '\xE2') {
        canonical &= c == '\xE2' && !scan::LineSeparatorAt(text_ + i);
        ++i;
        continue;
      }
      if (c != '\\') return kGiveUp;  // a control byte, or the end of the input
      escaped = true;
      const char kind = text_[i + 1];
      if (kind == 'u') {
        const int unit = i + 6 <= size_ ? scan::Hex4(text_ + i + 2) : -1;
        if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff)) return kGiveUp;
        canonical &= WrittenUnicodeEscape(unit, text_ + i + 2);
        if (unit >= 0xd800 && unit <= 0xdbff) {
          // Only a pair passes: a lone half reads as U+FFFD, left to the check.
          const int low = i + 12 <= size_ && text_[i + 6] == '\\' && text_[i + 7] == 'u'
                              ? scan::Hex4(text_ + i + 8)
                              : -1;
          if (low < 0xdc00 || low > 0xdfff) return kGiveUp;
          i += 6;
        }
        i += 6;
      } else if (kind == '"' || kind == '\\' || kind == 'b' || kind == 'f' || kind == 'n' ||
                 kind == 'r' || kind == 't') {
        i += 2;
      } else if (kind == '/') {
        canonical = false;
        i += 2;
      } else {
        return kGiveUp;
      }
    }
  }

  std::size_t literal(std::size_t pos, std::string_view word) const {
    if (size_ - pos < word.size() || std::memcmp(text_ + pos, word.data(), word.size()) != 0)
      return kGiveUp;
    return pos + word.size();
  }

  // Number literals as JSON writes them; those that are not plain short
  // integers (copied as they are when written) must read exactly as doubles.
  std::size_t number(std::size_t pos) {
    const std::size_t start = pos;
    if (text_[pos] == '-') ++pos;
    const std::size_t digits = pos;
    if (text_[pos] == '0') {
      ++pos;
    } else if (IsDigit(text_[pos])) {
      while (IsDigit(text_[pos])) ++pos;
    } else {
      return kGiveUp;
    }
    bool plain = true;
    if (text_[pos] == '.') {
      plain = false;
      if (!IsDigit(text_[++pos])) return kGiveUp;
      while (IsDigit(text_[pos])) ++pos;
    }
    if (text_[pos] == 'e' || text_[pos] == 'E') {
      plain = false;
      ++pos;
      if (text_[pos] == '+' || text_[pos] == '-') ++pos;
      if (!IsDigit(text_[pos])) return kGiveUp;
      while (IsDigit(text_[pos])) ++pos;
    }
    if (plain && pos - digits <= scan::kMaxCopiedDigits) return pos;
    double d = 0;
    const auto read = std::from_chars(text_ + start, text_ + pos, d);
    if (read.ptr != text_ + pos) return kGiveUp;
    if (read.ec == std::errc::result_out_of_range) {
      // Too small for a double: it reads as zero. Too large: a failure.
      if (NumberOverflows(std::string_view(text_ + start, pos - start))) return kGiveUp;
      d = text_[start] == '-' ? -0.0 : 0.0;
    } else if (read.ec != std::errc()) {
      return kGiveUp;
    }
    s_.written.clear();
    AppendNumber(s_.written, d);
    if (std::string_view(text_ + start, pos - start) != s_.written) spoil();
    return pos;
  }

  Document& d_;
  const char* text_;  // ends in a NUL byte at size_, as every std::string does
  std::size_t size_;
  Scratch& s_;
  bool opened_ = false;
};

platform::Result<Document> Document::Read(std::string text) {
  const std::size_t inputSize = text.size();
  platform::Result<Document> result;
  Document& document = result.value;
  try {
    document.text_ = std::move(text);
    if (DocumentIndexer(document).index()) return result;
    std::string repaired;
    result.error = scan::Check(document.text_, repaired);
    if (!result.ok()) {
      document = Document();
      return result;
    }
    // What the first pass left in the document goes with it.
    std::string checked = repaired.empty() ? std::move(document.text_) : std::move(repaired);
    document = Document();
    document.text_ = std::move(checked);
    if (DocumentIndexer(document).index()) return result;
    // A checked text with its quoted texts repaired: only its size can stop
    // the index.
    document = Document();
    result.error = "JSON input too large";
  } catch (const std::bad_alloc&) {
    document = Document();
    result.error =
        "out of memory while reading a JSON input of " + std::to_string(inputSize) + " bytes";
  }
  return result;
}

}  // namespace json
