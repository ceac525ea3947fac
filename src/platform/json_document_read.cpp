// Reading a json::Document: one pass over the text that checks it and
// builds the index of its objects' members, or Parse for whatever that pass
// does not take on.
//
// The pass only takes the common case and gives up, with no error of its
// own, on anything else: a syntax error, bytes that are not UTF-8, a control
// byte in a text, an escaped surrogate that is not half of a pair, a number
// that from_chars does not read exactly, nesting beyond kMaxDepth, a text too
// large for 31-bit offsets. Parse then reads the text (so every failure is
// worded by Parse), and the Write of what it read, which is plain UTF-8 with
// numbers in their shortest form, is indexed instead.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json_document.h"
#include "platform/json_document_scan.h"
#include "platform/text.h"

namespace json {

namespace scan {

std::size_t TextStop(const char* text, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  // Sixteen bytes at a time. max_epu8(x, 0x1f) == 0x1f holds for the bytes
  // up to 0x1f, compared without sign.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
  }
  return size;
}

int Hex4(const char* p) {
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = text::HexValue(p[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void AppendUnescaped(std::string& out, const char* p, const char* end) {
  while (p < end) {
    const char* backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (backslash == nullptr) {
      out.append(p, end);
      return;
    }
    out.append(p, backslash);
    const char c = backslash[1];
    p = backslash + 2;
    switch (c) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto unit = static_cast<char32_t>(Hex4(p));
        p += 4;
        if (unit >= 0xd800 && unit <= 0xdbff) {
          unit = 0x10000 + ((unit - 0xd800) << 10) + (static_cast<char32_t>(Hex4(p + 2)) - 0xdc00);
          p += 6;
        }
        text::AppendUtf8(out, unit);
        break;
      }
      default:  // " \ /
        out.push_back(c);
    }
  }
}

}  // namespace scan

namespace {

// Offsets and the flag bit of Entry::nameSize must fit in 32 bits.
constexpr std::size_t kMaxIndexedSize = (std::size_t{1} << 31) - 2;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

class DocumentIndexer {
 public:
  explicit DocumentIndexer(Document& document)
      : d_(document), text_(document.text_.data()), size_(document.text_.size()) {}

  // True when the text is indexed; false when it is left to the careful way.
  bool index() {
    if (size_ > kMaxIndexedSize || !text::ValidUtf8(d_.text_)) return false;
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
        if (frames_.empty()) return pos == size_;
        const Frame frame = frames_.back();
        const char c = text_[pos];
        if (c == (frame.isObject ? '}' : ']')) {
          if (frame.isObject) closeObject(frame, pos + 1);
          frames_.pop_back();
          pos = scan::SkipSpace(text_, pos + 1);
          continue;
        }
        if (c != ',') return false;
        pos = scan::SkipSpace(text_, pos + 1);
        if (frame.isObject && (pos = member(pos)) == kGiveUp) return false;
        break;
      }
    }
  }

 private:
  using Entry = Document::Entry;
  struct Frame {
    std::uint32_t object;       // its number, for an object
    std::size_t pendingBase;    // where its entries start in pending_
    bool isObject;
    bool sorted;  // its names so far strictly ascending
  };
  static constexpr std::size_t kGiveUp = 0;  // no value ends at offset 0

  // Reads the value at `pos`. Returns the offset after it and the white
  // space that follows; for an array or object that is not empty, the
  // offset of its first value, with opened_ set. kGiveUp for anything
  // unusual.
  std::size_t value(std::size_t pos) {
    switch (text_[pos]) {
      case '{':
      case '[': {
        if (frames_.size() >= static_cast<std::size_t>(kMaxDepth)) return kGiveUp;
        const bool isObject = text_[pos] == '{';
        const auto number = static_cast<std::uint32_t>(d_.objects_.size());
        if (isObject) d_.objects_.emplace_back();
        frames_.push_back({number, pending_.size(), isObject, true});
        pos = scan::SkipSpace(text_, pos + 1);
        if (text_[pos] == (isObject ? '}' : ']')) return pos;
        opened_ = true;
        return isObject ? member(pos) : pos;
      }
      case '"': {
        bool escaped = false;
        pos = textEnd(pos, escaped);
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
    return pos == kGiveUp ? kGiveUp : scan::SkipSpace(text_, pos);
  }

  // The name at `pos`, its colon and the white space after it: returns the
  // offset of the member's value, whose entry is then pending.
  std::size_t member(std::size_t pos) {
    if (text_[pos] != '"') return kGiveUp;
    bool escaped = false;
    const std::size_t end = textEnd(pos, escaped);
    if (end == kGiveUp) return kGiveUp;
    Entry entry{};
    if (escaped) {
      entry.name = static_cast<std::uint32_t>(d_.names_.size());
      scan::AppendUnescaped(d_.names_, text_ + pos + 1, text_ + end - 1);
      entry.nameSize = static_cast<std::uint32_t>(d_.names_.size() - entry.name) | Document::kInNames;
    } else {
      entry.name = static_cast<std::uint32_t>(pos + 1);
      entry.nameSize = static_cast<std::uint32_t>(end - pos - 2);
    }
    pos = scan::SkipSpace(text_, end);
    if (text_[pos] != ':') return kGiveUp;
    pos = scan::SkipSpace(text_, pos + 1);
    entry.value = static_cast<std::uint32_t>(pos);
    entry.object = static_cast<std::uint32_t>(d_.objects_.size());
    Frame& frame = frames_.back();
    if (frame.sorted && pending_.size() > frame.pendingBase) {
      frame.sorted = d_.name(pending_.back()) < d_.name(entry);
    }
    pending_.push_back(entry);
    return pos;
  }

  // Sorts the object's entries by name (of equal names the later one stays)
  // and moves them to the document's index.
  void closeObject(const Frame& frame, std::size_t end) {
    Entry* first = pending_.data() + frame.pendingBase;
    std::size_t count = pending_.size() - frame.pendingBase;
    if (!frame.sorted) {
      const auto byName = [this](const Entry& a, const Entry& b) { return d_.name(a) < d_.name(b); };
      std::stable_sort(first, first + count, byName);
      std::size_t kept = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (k + 1 < count && d_.name(first[k]) == d_.name(first[k + 1])) continue;
        first[kept++] = first[k];
      }
      count = kept;
    }
    Document::Object& object = d_.objects_[frame.object];
    object.first = static_cast<std::uint32_t>(d_.entries_.size());
    object.count = static_cast<std::uint32_t>(count);
    object.end = static_cast<std::uint32_t>(end);
    object.next = static_cast<std::uint32_t>(d_.objects_.size());
    d_.entries_.insert(d_.entries_.end(), first, first + count);
    pending_.resize(frame.pendingBase);
  }

  // One past the closing quote of the text at `pos`.
  std::size_t textEnd(std::size_t pos, bool& escaped) {
    std::size_t i = pos + 1;
    for (;;) {
      i = scan::TextStop(text_, i, size_);
      const char c = text_[i];
      if (c == '"') return i + 1;
      if (c != '\\') return kGiveUp;  // a control byte, or the end of the input
      escaped = true;
      const char kind = text_[i + 1];
      if (kind == 'u') {
        const int unit = i + 6 <= size_ ? scan::Hex4(text_ + i + 2) : -1;
        if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff)) return kGiveUp;
        if (unit >= 0xd800 && unit <= 0xdbff) {
          // Only a pair passes: a lone half reads as U+FFFD, left to Parse.
          const int low = i + 12 <= size_ && text_[i + 6] == '\\' && text_[i + 7] == 'u'
                              ? scan::Hex4(text_ + i + 8)
                              : -1;
          if (low < 0xdc00 || low > 0xdfff) return kGiveUp;
          i += 6;
        }
        i += 6;
      } else if (kind != '\0' && std::strchr("\"\\/bfnrt", kind) != nullptr) {
        i += 2;
      } else {
        return kGiveUp;
      }
    }
  }

  std::size_t literal(std::size_t pos, std::string_view word) const {
    if (size_ - pos < word.size() || std::memcmp(text_ + pos, word.data(), word.size()) != 0) return kGiveUp;
    return pos + word.size();
  }

  // Number literals as JSON writes them; those that are not plain short
  // integers (copied as they are when written) must read exactly as doubles.
  std::size_t number(std::size_t pos) const {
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
    return read.ec == std::errc() && read.ptr == text_ + pos ? pos : kGiveUp;
  }

  Document& d_;
  const char* text_;  // ends in a NUL byte at size_, as every std::string does
  std::size_t size_;
  std::vector<Frame> frames_;
  std::vector<Entry> pending_;  // of the open objects, innermost last
  bool opened_ = false;
};

platform::Result<Document> Document::Read(std::string text) {
  const std::size_t inputSize = text.size();
  platform::Result<Document> result;
  Document& document = result.value;
  try {
    document.text_ = std::move(text);
    if (DocumentIndexer(document).index()) return result;
    ParseResult parsed = Parse(document.text_);
    document = Document();  // the text and any index built, before the writing
    if (!parsed.ok()) {
      result.error = std::move(parsed.error);
      return result;
    }
    document.text_ = json::Write(parsed.value);
    parsed = {};
    if (DocumentIndexer(document).index()) return result;
    // A writing is plain and canonical: only its size can stop the index.
    document = Document();
    result.error = "JSON input too large";
  } catch (const std::bad_alloc&) {
    document = Document();
    result.error = "out of memory while reading a JSON input of " + std::to_string(inputSize) + " bytes";
  }
  return result;
}

}  // namespace json
