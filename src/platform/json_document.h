// A read-only JSON document kept as its text: the reader of every JSON text
// the program takes in (see json.h for what reading accepts).
//
// Writing a value of the document gives its canonical writing: members in
// ascending byte order of their names at every depth (of a name given twice
// the later member), numbers in the shortest form of their double, texts
// escaped by AppendQuoted. The members can also be gone through as written,
// duplicates included, for readers that apply them one after another.
//
// The document owns its text and beside it only a small index: for each
// object its members, sorted, as (name, place of the value in the text).
// Arrays and scalars are walked in the text when they are read or written.
// A document costs its text plus 16 bytes an object and 16 bytes a member.
//
// Documents that are valid UTF-8, have no escaped lone surrogate and hold
// no number too small for a double are indexed in one pass. Any other
// document (and every invalid one) is checked the careful way first, which
// words the failure or writes anew the quoted texts that need it; that
// text is indexed instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace json {

// A value inside a Document: cheap to copy, valid as long as the document
// it came from lives and is not moved into another one.
struct DocumentRef {
  std::uint32_t offset = 0;  // of the value's first byte in the text
  // The number of the first object that starts at or after `offset`, in the
  // order objects open in the text: the value's own number when it is one.
  std::uint32_t object = 0;
};

class Document {
 public:
  using Ref = DocumentRef;
  struct Member {
    std::string_view name;  // decoded: valid UTF-8, escapes resolved
    Ref value;
  };
  class Members;

  // An empty document reads as the literal null.
  Document() = default;

  class Items;
  class WrittenMembers;

  // Reads `text`, which the document keeps (or its repaired copy).
  [[nodiscard]] static platform::Result<Document> Read(std::string text);

  Ref root() const { return root_; }
  Kind kind(Ref ref) const;
  // The member of that name of an object; nullopt when absent or when `ref`
  // is no object.
  std::optional<Ref> find(Ref object, std::string_view name) const;
  // The members of an object in ascending byte order of their names, one
  // per name; none when `ref` is no object.
  Members members(Ref object) const;
  // The members of an object in the order written, duplicates included;
  // none when `ref` is no object.
  WrittenMembers membersAsWritten(Ref object) const;
  // The values of an array in order; none when `ref` is no array.
  Items items(Ref array) const;
  // The double of a number; 0 for any other kind.
  double number(Ref ref) const;
  // True for the literal true.
  bool boolean(Ref ref) const;
  // A quoted text's content with its escapes resolved (valid UTF-8); a
  // number's literal as written ("1.50", "1e2"); empty for other kinds.
  std::string text(Ref ref) const;

  // The size of the text the document keeps: about the size of the
  // writing of its root, and never much smaller.
  std::size_t textSize() const { return text_.size(); }

  // Appends the compact writing of the value, as AppendValue does.
  void Append(std::string& out, Ref ref) const;
  std::string Write(Ref ref) const;

 private:
  friend class DocumentIndexer;

  struct Entry {
    std::uint32_t name;  // offset in the text, or in names_ when kInNames is set in nameSize
    std::uint32_t nameSize;
    std::uint32_t value;   // offset of the value in the text
    std::uint32_t object;  // as DocumentRef::object
  };
  struct Object {
    std::uint32_t first;  // of its entries in entries_
    std::uint32_t count;  // with kCanonical set when its text is exactly its writing
    std::uint32_t end;    // offset one past its closing brace
    std::uint32_t next;   // the number of the first object after it
  };
  static constexpr std::uint32_t kInNames = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kCanonical = std::uint32_t{1} << 31;
  static constexpr std::size_t kEnd = ~std::size_t{0};  // an iterator at its end

  std::string_view name(const Entry& entry) const;
  const Entry* entriesBegin(Ref object) const;
  const Entry* entriesEnd(Ref object) const;
  void appendObject(std::string& out, std::size_t offset, std::uint32_t object) const;
  std::size_t appendAt(std::string& out, std::size_t offset, std::uint32_t& nextObject) const;
  std::size_t appendText(std::string& out, std::size_t offset) const;
  std::size_t appendNumber(std::string& out, std::size_t offset) const;
  // The offset after the value at `offset`, moving `nextObject` as appendAt.
  std::size_t skipAt(std::size_t offset, std::uint32_t& nextObject) const;

  std::string text_;
  std::string names_;  // names that held escapes, decoded
  std::vector<Entry> entries_;
  std::vector<Object> objects_;
  Ref root_;
};

class Document::Members {
 public:
  class iterator {
   public:
    iterator(const Document* document, const Entry* entry) : document_(document), entry_(entry) {}
    Member operator*() const { return {document_->name(*entry_), {entry_->value, entry_->object}}; }
    iterator& operator++() {
      ++entry_;
      return *this;
    }
    bool operator==(const iterator& other) const { return entry_ == other.entry_; }

   private:
    const Document* document_;
    const Entry* entry_;
  };

  Members(const Document* document, const Entry* begin, const Entry* end)
      : document_(document), begin_(begin), end_(end) {}
  iterator begin() const { return {document_, begin_}; }
  iterator end() const { return {document_, end_}; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

 private:
  const Document* document_;
  const Entry* begin_;
  const Entry* end_;
};

// Goes through the values of an array in the text.
class Document::Items {
 public:
  class iterator {
   public:
    iterator() = default;
    iterator(const Document* document, std::size_t offset, std::uint32_t nextObject)
        : document_(document), offset_(offset), nextObject_(nextObject) {}
    Ref operator*() const { return {static_cast<std::uint32_t>(offset_), nextObject_}; }
    iterator& operator++();
    bool operator==(const iterator& other) const { return offset_ == other.offset_; }

   private:
    const Document* document_ = nullptr;
    std::size_t offset_ = kEnd;
    std::uint32_t nextObject_ = 0;
  };

  Items() = default;
  Items(const Document* document, Ref array);
  iterator begin() const { return begin_; }
  iterator end() const { return {}; }
  // Counted by a walk through the array.
  std::size_t size() const;

 private:
  iterator begin_;
};

// Goes through the members of an object in the text, as written.
class Document::WrittenMembers {
 public:
  class iterator {
   public:
    iterator() = default;
    iterator(const Document* document, std::size_t offset, std::uint32_t nextObject);
    // The name stays valid until the iterator moves on.
    Member operator*() const {
      return {escapedName_ ? std::string_view(unescaped_) : name_,
              {static_cast<std::uint32_t>(value_), nextObject_}};
    }
    iterator& operator++();
    bool operator==(const iterator& other) const { return offset_ == other.offset_; }

   private:
    void readName();
    const Document* document_ = nullptr;
    std::size_t offset_ = kEnd;  // of the member's name
    std::size_t value_ = 0;
    std::uint32_t nextObject_ = 0;
    std::string_view name_;  // as written in the text
    bool escapedName_ = false;
    std::string unescaped_;  // the name, when it holds escapes
  };

  WrittenMembers() = default;
  WrittenMembers(const Document* document, Ref object);
  iterator begin() const { return begin_; }
  iterator end() const { return {}; }

 private:
  iterator begin_;
};

}  // namespace json
