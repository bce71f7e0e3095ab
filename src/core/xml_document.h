// A thin C++ layer over libxml2 for the daemon's XML stores.
//
// Documents keep whitespace exactly as loaded and are written back without added formatting.
// Handles never dangle: a Node keeps its document alive, and a removed node is unlinked into
// the document's graveyard, where it stays valid (writes to it go nowhere) until the document
// itself is destroyed. Values never enter XPath text: they are bound as variables ($name).
//
// Indexed lookups (Document::Elements and friends) answer from maps kept beside the tree: by
// element name, and by the value of an attribute. Every change made through Node keeps them in
// step: a change of the tree's shape drops them all, a changed attribute drops the maps of that
// attribute, and the next lookup rebuilds what it needs. The tree stays the only source of
// truth, and nothing of the index reaches the saved text.
//
// Text (and ToString) keeps the text of each element two below the root (a store's records) for
// the next call; every change through Node drops the kept texts of the changed node and its
// ancestors.
//
// Errors: an operation the XML model refuses (an invalid name, a malformed query, a node moved
// into its own subtree) throws xml::Error; an operation on a none handle throws
// std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shared_text.h"

namespace xml {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
struct DocumentState;
}

// XPath variables: name (without '$') and string value.
using Variables = std::vector<std::pair<std::string, std::string>>;

class Document;

// A handle to a node of a document (an element, a text node, another child node, or the
// document node itself). A default-constructed Node is "none".
class Node {
 public:
  Node() = default;

  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Node& other) const { return node_ == other.node_; }

  bool IsElement() const;
  bool IsText() const;  // a text or CDATA node
  bool IsDocument() const;
  // The element's name; "#text", "#comment", "#document" and so on for other kinds.
  std::string Name() const;

  // Attributes of an element. A missing attribute reads as "".
  std::string Attribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const;
  void SetAttribute(std::string_view name, std::string_view value) const;
  void RemoveAttribute(std::string_view name) const;

  // The text of a text node, or the concatenated text below an element.
  std::string Text() const;
  // A text node gets `value`; an element's children are removed and replaced by one text node.
  void SetText(std::string_view value) const;

  Node Parent() const;
  Node FirstChild() const;
  Node NextSibling() const;
  Node PreviousSibling() const;
  // Children of every kind, in order.
  std::vector<Node> Children() const;
  // Element children only, optionally only those named `name`.
  std::vector<Node> ElementChildren(std::string_view name = {}) const;
  Node FirstElementChild(std::string_view name = {}) const;
  std::size_t ElementCount(std::string_view name = {}) const;
  // The element child at `index` counted over elements only; none when out of range.
  Node ElementAt(std::size_t index) const;

  // Appends a new element or text node as the last child and returns it.
  Node AppendElement(std::string_view name) const;
  Node AppendText(std::string_view text) const;
  // Moves `child` (a node of the same document) to the end of this node's children.
  void AppendChild(const Node& child) const;
  // Moves `child` directly in front of `reference`, which must be a child of this node.
  // Moving a node in front of itself changes nothing.
  void InsertBefore(const Node& child, const Node& reference) const;
  // Unlinks this node (and its subtree) into the graveyard. Held handles stay valid.
  void Remove() const;
  // True while the node is part of its document's tree.
  bool IsAttached() const;

  Document OwnerDocument() const;

  // XPath evaluated with this node as the context node. Only element and text nodes are
  // returned, in document order.
  std::vector<Node> Select(std::string_view xpath, const Variables& variables = {}) const;
  Node SelectFirst(std::string_view xpath, const Variables& variables = {}) const;

 private:
  friend class Document;
  Node(std::shared_ptr<detail::DocumentState> state, void* node)
      : state_(std::move(state)), node_(node) {}
  void* Checked() const;
  // Checks that `child` may move below this node and unlinks it (from the graveyard too).
  void* TakeForMove(const Node& child) const;

  std::shared_ptr<detail::DocumentState> state_;
  void* node_ = nullptr;  // xmlNodePtr
};

// A handle to a document; copies refer to the same document, which lives while any Document or
// Node handle refers to it.
class Document {
 public:
  // A new document without a root element.
  Document();

  // Parses `text` keeping every whitespace text node; no network access, no entity
  // expansion. Throws xml::Error when the text is not well-formed.
  static Document Parse(std::string_view text);

  // The document as text: the XML declaration the loaded text had (a new document gets
  // version 1.0 and encoding UTF-8), then the nodes exactly as they stand, with nothing added
  // between elements. An unchanged document reads back byte for byte as it was parsed when it
  // was written in this same form.
  std::string ToString() const;
  // The same text in shared pieces: the kept texts of the records are handed out, not copied,
  // so taking it under the module lock costs about the changed records; join it after.
  platform::SharedText Text() const;
  // The same text with the nodes written by libxml2's own writer: what ToString is held to (it
  // writes them itself, several times faster, and hands libxml2 only what it does not write).
  std::string LibraryText() const;

  // Counts the changes made through Node: what was made from the document is current while
  // the document (operator==) and this count are the same (DocumentVersion below).
  std::uint64_t ChangeCount() const;

  Node AsNode() const;  // the document node, parent of the root element
  Node Root() const;    // the root element, or none

  std::vector<Node> Select(std::string_view xpath, const Variables& variables = {}) const;
  Node SelectFirst(std::string_view xpath, const Variables& variables = {}) const;

  // What the XPath `path` selects, from the index. `path` is a chain of element names, "//a/b/c"
  // (a anywhere) or "/a/b/c" (a the root element); a malformed path throws xml::Error.
  std::vector<Node> Elements(std::string_view path) const;
  // What `path[@attribute=$value]` selects, from the index.
  std::vector<Node> Elements(std::string_view path, std::string_view attribute,
                             std::string_view value) const;
  Node FirstElement(std::string_view path) const;
  Node FirstElement(std::string_view path, std::string_view attribute,
                    std::string_view value) const;
  // The first element in document order whose name (as `name()` gives it) is `name`.
  Node FirstElementNamed(std::string_view name) const;
  // The same, comparing names ignoring letter case.
  Node FirstElementNamedIgnoringCase(std::string_view name) const;

  bool operator==(const Document& other) const { return state_ == other.state_; }

 private:
  friend class Node;
  explicit Document(std::shared_ptr<detail::DocumentState> state) : state_(std::move(state)) {}
  // `attribute` null: no attribute test. At most `limit` results.
  std::vector<Node> Lookup(std::string_view path, const std::string_view* attribute,
                           std::string_view value, std::size_t limit = SIZE_MAX) const;
  std::shared_ptr<detail::DocumentState> state_;
};

// The state of a document something was made from: the document (kept alive) and its change
// count. What was made is current while Matches holds for the document now in use.
class DocumentVersion {
 public:
  bool Matches(const Document& doc) const {
    return doc_ && *doc_ == doc && changes_ == doc.ChangeCount();
  }
  void Take(const Document& doc) {
    doc_ = doc;
    changes_ = doc.ChangeCount();
  }

 private:
  std::optional<Document> doc_;
  std::uint64_t changes_ = 0;
};

// Compares two ASCII names ignoring letter case.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace xml
