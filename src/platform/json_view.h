// A value of a json::Document seen on its own: what readers of records and
// answers ask of a value (its kind, text, number, members, items), each
// answered from the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/json_document.h"

namespace json {

class View {
 public:
  using Kind = json::Kind;
  struct Member;
  class Items;
  class Members;

  // Reads as null.
  View() = default;
  View(const Document& document, DocumentRef ref) : document_(&document), ref_(ref) {}
  // The root of `document`.
  explicit View(const Document& document) : View(document, document.root()) {}

  Kind kind() const { return document_ != nullptr ? document_->kind(ref_) : Kind::Null; }
  bool isNull() const { return kind() == Kind::Null; }
  bool isObject() const { return kind() == Kind::Object; }

  bool boolean() const { return document_ != nullptr && document_->boolean(ref_); }
  double number() const { return document_ != nullptr ? document_->number(ref_) : 0; }
  // String: the text (valid UTF-8). Number: the literal as it was written
  // ("1.50", "1e2").
  std::string text() const { return document_ != nullptr ? document_->text(ref_) : std::string(); }
  // An array's values; none for other kinds.
  Items items() const;
  // An object's members in the order written, duplicates included; none
  // for other kinds.
  Members members() const;
  // An object's members in ascending byte order of their names, one per
  // name (the later of two).
  Document::Members sortedMembers() const;
  // The member of that name of an object (the later of two); nullopt when
  // absent or when this is no object.
  std::optional<View> find(std::string_view name) const;
  // The compact writing of the value, as Document::Write writes it.
  std::string write() const;

  const Document* document() const { return document_; }
  DocumentRef ref() const { return ref_; }

 private:
  const Document* document_ = nullptr;
  DocumentRef ref_;
};

struct View::Member {
  std::string_view name;  // valid until the walk through the members moves on
  View value;
};

class View::Items {
 public:
  class iterator {
   public:
    iterator(const Document* document, Document::Items::iterator it)
        : document_(document), it_(it) {}
    View operator*() const { return {*document_, *it_}; }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const iterator& other) const { return it_ == other.it_; }

   private:
    const Document* document_;
    Document::Items::iterator it_;
  };

  Items() = default;
  Items(const Document* document, Document::Items items) : document_(document), items_(items) {}
  iterator begin() const { return {document_, items_.begin()}; }
  iterator end() const { return {document_, items_.end()}; }
  // Counted by a walk through the array.
  std::size_t size() const { return items_.size(); }

 private:
  const Document* document_ = nullptr;
  Document::Items items_;
};

class View::Members {
 public:
  class iterator {
   public:
    iterator(const Document* document, Document::WrittenMembers::iterator it)
        : document_(document), it_(std::move(it)) {}
    Member operator*() const {
      const Document::Member member = *it_;
      return {member.name, {*document_, member.value}};
    }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const iterator& other) const { return it_ == other.it_; }

   private:
    const Document* document_;
    Document::WrittenMembers::iterator it_;
  };

  Members() = default;
  Members(const Document* document, Document::WrittenMembers members)
      : document_(document), members_(std::move(members)) {}
  iterator begin() const { return {document_, members_.begin()}; }
  iterator end() const { return {document_, members_.end()}; }

 private:
  const Document* document_ = nullptr;
  Document::WrittenMembers members_;
};

inline View::Items View::items() const {
  if (document_ == nullptr) return {};
  return {document_, document_->items(ref_)};
}

inline View::Members View::members() const {
  if (document_ == nullptr) return {};
  return {document_, document_->membersAsWritten(ref_)};
}

inline Document::Members View::sortedMembers() const {
  static const Document kNull;
  const Document& document = document_ != nullptr ? *document_ : kNull;
  return document.members(document_ != nullptr ? ref_ : document.root());
}

inline std::optional<View> View::find(std::string_view name) const {
  if (document_ == nullptr) return std::nullopt;
  const std::optional<DocumentRef> found = document_->find(ref_, name);
  if (!found) return std::nullopt;
  return View(*document_, *found);
}

inline std::string View::write() const {
  return document_ != nullptr ? document_->Write(ref_) : std::string("null");
}

// The text of the member `name` of an object; empty when it is absent or
// holds no text.
inline std::string MemberText(const View& object, std::string_view name) {
  const std::optional<View> member = object.find(name);
  return member && member->kind() == Kind::String ? member->text() : std::string();
}

}  // namespace json
