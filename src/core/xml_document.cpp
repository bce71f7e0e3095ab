/*
 * Wraps a libxml2 tree in Node and Document handles that share one state, and adds fast element
 * lookup and cached output text. Lookups build an index of the tree on demand; changes to elements
 * drop it, and changes to an attribute drop just the maps for that attribute. Every change also
 * discards the kept texts of the nodes it touches and their ancestors, so the next write redoes
 * only those. Removed subtrees are not freed but parked until the document goes, which keeps
 * handles to them valid. Code that edits the tree must therefore report to the state what it
 * changed.
 */
#include "core/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/xml_writer.h"
#include "platform/ignoring_case.h"
#include "platform/utf8.h"

namespace xml {

namespace detail {

// is_transparent lets the maps be searched with a string_view directly, without building a
// std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

using Elements = std::vector<xmlNodePtr>;

// The lookup maps beside the tree; every list is in document order.
struct ElementIndex {
  TextMap<Elements> by_name;
  TextMap<xmlNodePtr> first_by_folded_name;
  // "name\0attribute" -> attribute value -> elements of that name, made on first use.
  TextMap<TextMap<Elements>> by_attribute;
};

// The tree and everything derived from it. Index and kept texts hold raw node pointers, so an
// entry must be dropped before it can give an answer that no longer fits the tree.
struct DocumentState {
  xmlDocPtr doc = nullptr;
  bool has_declaration = true;
  // Roots of unlinked subtrees, freed with the document.
  std::unordered_set<xmlNodePtr> graveyard;
  // Guards `index` alone: lookups may come from a reader that does not hold the module lock.
  std::mutex index_mutex;
  std::optional<ElementIndex> index;  // none until a lookup needs it, and after a change
  // Guards the texts kept for ToString, which may also be called outside the module lock.
  std::mutex text_mutex;
  SubtreeTexts kept_texts;
  std::atomic<std::uint64_t> changes{0};

  // What every change below `node` calls (before an unlink, so the old ancestors are reached):
  // the kept texts of `node` and of its ancestors are no longer current.
  void TextChanged(xmlNodePtr node) {
    // Relaxed order is enough for a plain count of changes; it does not make the changed tree
    // visible to another thread.
    changes.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(text_mutex);
    // With no text kept there is nothing to discard, so building up a new tree does not pay for a
    // climb to the root at each step.
    if (kept_texts.empty()) return;
    for (; node; node = node->parent) kept_texts.erase(node);
  }

  // For elements added, moved or removed. The whole index goes, since the position of one element
  // affects the document order of its lists and which element comes first under a name.
  void ShapeChanged() {
    std::lock_guard guard(index_mutex);
    index.reset();
  }

  void AttributeChanged(std::string_view attribute) {
    std::lock_guard guard(index_mutex);
    if (!index) return;
    // Keys look like "schedule\0id". A change of "id" drops that entry and those of other element
    // names ending in "\0id", but keeps "schedule\0type" and the name lists, which do not depend
    // on attribute values.
    std::erase_if(index->by_attribute, [&](const auto& entry) {
      const std::string_view key = entry.first;
      return key.substr(key.find('\0') + 1) == attribute;
    });
  }

  ~DocumentState() {
    // Names may live in the document's dictionary: free the graveyard first.
    for (xmlNodePtr node : graveyard) xmlFreeNode(node);
    xmlFreeDoc(doc);
  }
};

}  // namespace detail

namespace {

using State = detail::DocumentState;

const xmlChar* X(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string FromXml(const xmlChar* s) {
  return s ? reinterpret_cast<const char*>(s) : "";
}

// Copies a string that libxml2 allocated and frees the original; null becomes "". It must not be
// given a string that is still part of the tree.
std::string Owned(xmlChar* s) {
  std::string result = FromXml(s);
  xmlFree(s);
  return result;
}

void IgnoreStructuredError(void*, xmlErrorPtr) {}

// libxml2 sets up its globals lazily, which is not safe when the first use races another.
void InitLibrary() {
  // A function-local static is initialised once, and other threads arriving meanwhile wait for it.
  static const bool initialised = (xmlInitParser(), true);
  (void)initialised;
}

// libxml2 writes any byte it is given, but refuses to read back control characters and broken
// UTF-8; keep stored text loadable by dropping the former and replacing the latter.
std::string LoadableText(std::string_view text) {
  const std::string valid = platform::ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF are not XML characters either.
    if (valid.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < valid.size() &&
        (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
      // In UTF-8 the two are EF BF BE and EF BF BF; masking the last bit of the third byte makes
      // both BE. The replacement is U+FFFD, and adding 2 to the loop's own step passes over all
      // three bytes.
      out += "\xEF\xBF\xBD";
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

void CheckName(const std::string& name) {
  // xmlValidateName returns 0 for a valid name; its second argument 0 means that blanks around the
  // name are not allowed.
  if (name.empty() || xmlValidateName(X(name), 0) != 0) {
    throw Error("invalid XML name \"" + name + "\"");
  }
}

// Linking by hand: xmlAddChild and its siblings merge adjacent text nodes and free the one
// added, which would leave a held handle dangling.
void LinkLast(xmlNodePtr parent, xmlNodePtr node) {
  node->parent = parent;
  node->prev = parent->last;
  node->next = nullptr;
  if (parent->last) {
    parent->last->next = node;
  } else {
    parent->children = node;
  }
  parent->last = node;
}

// The node must already be unlinked and the reference must have a parent. When the reference was
// the first child, the parent's children pointer has to move to the new node.
void LinkBefore(xmlNodePtr reference, xmlNodePtr node) {
  node->parent = reference->parent;
  node->next = reference;
  node->prev = reference->prev;
  if (reference->prev) {
    reference->prev->next = node;
  } else {
    reference->parent->children = node;
  }
  reference->prev = node;
}

bool IsElementNode(xmlNodePtr n) {
  return n->type == XML_ELEMENT_NODE;
}

// An empty name matches every element. The comparison uses the local name, so "b" also matches an
// element written p:b, whereas the index stores that one under "p:b".
bool Matches(xmlNodePtr n, std::string_view name) {
  return IsElementNode(n) && (name.empty() || FromXml(n->name) == name);
}

bool IsDescendantOrSelf(xmlNodePtr node, xmlNodePtr ancestor) {
  for (; node; node = node->parent) {
    if (node == ancestor) return true;
  }
  return false;
}

// The name as name() gives it: prefix:local for an element in a prefixed namespace.
std::string QualifiedName(xmlNodePtr element) {
  if (element->ns && element->ns->prefix) {
    return FromXml(element->ns->prefix) + ":" + FromXml(element->name);
  }
  return FromXml(element->name);
}

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 sequences stay whole.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

detail::ElementIndex BuildIndex(xmlDocPtr doc) {
  detail::ElementIndex index;
  // Pre-order over elements without recursion: a deep tree must not exhaust the stack.
  xmlNodePtr node = xmlDocGetRootElement(doc);
  while (node) {
    std::string name = QualifiedName(node);
    // try_emplace keeps the first element in document order when several names fold to the same
    // text. It has to run before the next line moves the name away.
    index.first_by_folded_name.try_emplace(Folded(name), node);
    index.by_name[std::move(name)].push_back(node);
    xmlNodePtr next = nullptr;
    for (xmlNodePtr c = node->children; c && !next; c = c->next) {
      if (IsElementNode(c)) next = c;
    }
    // With no element child, the walk takes the next element sibling of the node or of its nearest
    // ancestor that has one. For a holding b and c, it goes from a down to b, across to c, then up
    // past a, where it ends at the document node.
    for (xmlNodePtr up = node; !next && up && IsElementNode(up); up = up->parent) {
      for (xmlNodePtr s = up->next; s && !next; s = s->next) {
        if (IsElementNode(s)) next = s;
      }
    }
    node = next;
  }
  return index;
}

// A path of element names: "//a/b" (a anywhere) or "/a/b" (a the root element).
struct NamePath {
  bool rooted = false;
  std::vector<std::string_view> steps;
};

// "//myschedules/schedule" gives the steps myschedules and schedule, not rooted; "/a/b" gives a
// and b, rooted. Empty steps, as in "//a//b" or a trailing slash, throw. The steps are views into
// the caller's text, which must outlive them.
NamePath ParsePath(std::string_view path) {
  NamePath parsed;
  if (path.substr(0, 2) == "//") {
    path.remove_prefix(2);
  } else if (path.substr(0, 1) == "/") {
    parsed.rooted = true;
    path.remove_prefix(1);
  } else {
    throw Error("indexed path must start with / or //");
  }
  while (true) {
    const std::size_t end = path.find('/');
    const std::string_view step = path.substr(0, end);
    if (step.empty()) throw Error("empty step in indexed path");
    parsed.steps.push_back(step);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return parsed;
}

// True when the ancestors of `node` (an element named as the path's last step) match the rest.
bool OnPath(xmlNodePtr node, const NamePath& path) {
  // The last step was already matched by the name lookup, so the loop starts one before it and
  // climbs one parent per step. For "//a/b" it checks that the parent is a; a rooted path also
  // needs the document right above the first step.
  for (std::size_t i = path.steps.size() - 1; i-- > 0;) {
    node = node->parent;
    if (!node || !IsElementNode(node) || QualifiedName(node) != path.steps[i]) return false;
  }
  return !path.rooted || (node->parent && node->parent->type == XML_DOCUMENT_NODE);
}

// Runs an XPath query with the given node as context and returns the elements, text and CDATA
// sections it finds. A query that fails to evaluate throws, while one that yields a number, string
// or boolean gives an empty list.
std::vector<xmlNodePtr> Evaluate(xmlDocPtr doc, xmlNodePtr context, std::string_view query,
                                 const Variables& variables) {
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc),
                                                                       xmlXPathFreeContext);
  if (!ctx) throw Error("XPath context");
  ctx->node = context;
  ctx->error = IgnoreStructuredError;
  for (const auto& [name, value] : variables) {
    // Values are bound as XPath strings and never pasted into the query, so quotes in a value need
    // no escaping.
    xmlXPathObjectPtr object = xmlXPathNewString(X(value));
    // A registered variable belongs to the context and is freed with it; only one that was refused
    // is freed here.
    if (xmlXPathRegisterVariable(ctx.get(), X(name), object) != 0) {
      xmlXPathFreeObject(object);
      throw Error("XPath variable " + name);
    }
  }
  std::string text(query);
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
      xmlXPathEvalExpression(X(text), ctx.get()), xmlXPathFreeObject);
  if (!result) throw Error("XPath query failed: " + text);
  std::vector<xmlNodePtr> nodes;
  if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr n = result->nodesetval->nodeTab[i];
      // Attributes, comments and other kinds of node are left out of the result.
      if (n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE ||
          n->type == XML_CDATA_SECTION_NODE) {
        nodes.push_back(n);
      }
    }
  }
  return nodes;
}

// The declaration the loaded text had, or none; libxml2 would not write it back as it stood.
void AppendDeclaration(const State& state, std::string& out) {
  if (!state.has_declaration) return;
  const xmlDocPtr doc = state.doc;
  out += "<?xml version=\"" + FromXml(doc->version ? doc->version : BAD_CAST "1.0") + "\"";
  if (doc->encoding) out += " encoding=\"" + FromXml(doc->encoding) + "\"";
  // Other values of standalone mean that the declaration did not mention it, and nothing is
  // written.
  if (doc->standalone == 1) out += " standalone=\"yes\"";
  if (doc->standalone == 0) out += " standalone=\"no\"";
  out += "?>\n";
}

// The nodes as libxml2's own writer gives them, in the document's encoding.
void AppendLibraryText(xmlDocPtr doc, std::string& out) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  const char* encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
  xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buffer.get(), encoding, XML_SAVE_NO_DECL);
  if (!ctx) throw Error("cannot write document");
  long written = xmlSaveDoc(ctx, doc);
  // Closing flushes the pending output, so the buffer is read only afterwards.
  xmlSaveClose(ctx);
  if (written < 0) throw Error("cannot write document");
  out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
             static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoringCase(a, b);
}

// ---- Node ----

void* Node::Checked() const {
  // Operations that need a node come through here by way of NODE, so a handle to none throws
  // instead of dereferencing null. The Is... tests look at node_ first and answer false.
  if (!node_) throw std::invalid_argument("XML node is none");
  return node_;
}

#define NODE static_cast<xmlNodePtr>(Checked())

bool Node::IsElement() const {
  return node_ && IsElementNode(NODE);
}

bool Node::IsText() const {
  return node_ && (NODE->type == XML_TEXT_NODE || NODE->type == XML_CDATA_SECTION_NODE);
}

bool Node::IsDocument() const {
  return node_ && NODE->type == XML_DOCUMENT_NODE;
}

std::string Node::Name() const {
  xmlNodePtr n = NODE;
  switch (n->type) {
    case XML_ELEMENT_NODE:
      return QualifiedName(n);
    case XML_TEXT_NODE:
      return "#text";
    case XML_CDATA_SECTION_NODE:
      return "#cdata-section";
    case XML_COMMENT_NODE:
      return "#comment";
    case XML_DOCUMENT_NODE:
      return "#document";
    default:
      return FromXml(n->name);
  }
}

// A missing attribute and an empty one both give ""; HasAttribute tells them apart. Only
// attributes without a namespace are looked at.
std::string Node::Attribute(std::string_view name) const {
  xmlNodePtr n = NODE;
  if (!IsElementNode(n)) return "";
  std::string key(name);
  return Owned(xmlGetNoNsProp(n, X(key)));
}

bool Node::HasAttribute(std::string_view name) const {
  xmlNodePtr n = NODE;
  if (!IsElementNode(n)) return false;
  std::string key(name);
  return xmlHasNsProp(n, X(key), nullptr) != nullptr;
}

void Node::SetAttribute(std::string_view name, std::string_view value) const {
  xmlNodePtr n = NODE;
  if (!IsElementNode(n)) throw Error("attribute on a node that is not an element");
  std::string key(name);
  CheckName(key);
  const bool set = xmlSetProp(n, X(key), X(LoadableText(value))) != nullptr;
  // Reported before the failure is thrown, so caches are dropped even if libxml2 gave up partway.
  state_->TextChanged(n);
  state_->AttributeChanged(key);
  if (!set) throw Error("cannot set attribute " + key);
}

void Node::RemoveAttribute(std::string_view name) const {
  xmlNodePtr n = NODE;
  if (!IsElementNode(n)) return;
  std::string key(name);
  xmlUnsetNsProp(n, nullptr, X(key));
  // Counts as a change even when the attribute was not there.
  state_->TextChanged(n);
  state_->AttributeChanged(key);
}

std::string Node::Text() const {
  return Owned(xmlNodeGetContent(NODE));
}

void Node::SetText(std::string_view value) const {
  xmlNodePtr n = NODE;
  if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE ||
      n->type == XML_COMMENT_NODE) {
    xmlNodeSetContent(n, X(LoadableText(value)));
    state_->TextChanged(n);
    return;
  }
  if (!IsElementNode(n)) throw Error("text on a node that is not an element");
  // The old children go to the graveyard rather than being freed under their handles.
  while (n->children) Node(state_, n->children).Remove();
  // An empty value still leaves one empty text node as the only child.
  AppendText(value);
}

Node Node::Parent() const {
  xmlNodePtr p = NODE->parent;
  return p ? Node(state_, p) : Node();
}

Node Node::FirstChild() const {
  xmlNodePtr c = NODE->children;
  return c ? Node(state_, c) : Node();
}

Node Node::NextSibling() const {
  xmlNodePtr s = NODE->next;
  return s ? Node(state_, s) : Node();
}

Node Node::PreviousSibling() const {
  xmlNodePtr s = NODE->prev;
  return s ? Node(state_, s) : Node();
}

std::vector<Node> Node::Children() const {
  std::vector<Node> out;
  for (xmlNodePtr c = NODE->children; c; c = c->next) out.push_back(Node(state_, c));
  return out;
}

std::vector<Node> Node::ElementChildren(std::string_view name) const {
  std::vector<Node> out;
  for (xmlNodePtr c = NODE->children; c; c = c->next) {
    if (Matches(c, name)) out.push_back(Node(state_, c));
  }
  return out;
}

Node Node::FirstElementChild(std::string_view name) const {
  for (xmlNodePtr c = NODE->children; c; c = c->next) {
    if (Matches(c, name)) return Node(state_, c);
  }
  return Node();
}

std::size_t Node::ElementCount(std::string_view name) const {
  std::size_t count = 0;
  for (xmlNodePtr c = NODE->children; c; c = c->next) count += Matches(c, name) ? 1 : 0;
  return count;
}

Node Node::ElementAt(std::size_t index) const {
  for (xmlNodePtr c = NODE->children; c; c = c->next) {
    // The index counts down on elements alone, so text and comments between them take no position;
    // 0 is the first element.
    if (IsElementNode(c) && index-- == 0) return Node(state_, c);
  }
  return Node();
}

Node Node::AppendElement(std::string_view name) const {
  xmlNodePtr parent = NODE;
  if (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE) {
    throw Error("element appended to a node that cannot hold one");
  }
  // XML allows one root element; appending a second would give a document that could not be read
  // back.
  if (parent->type == XML_DOCUMENT_NODE && xmlDocGetRootElement(state_->doc)) {
    throw Error("the document already has a root element");
  }
  std::string key(name);
  CheckName(key);
  xmlNodePtr element = xmlNewDocNode(state_->doc, nullptr, X(key), nullptr);
  if (!element) throw Error("cannot create element " + key);
  LinkLast(parent, element);
  state_->TextChanged(parent);
  state_->ShapeChanged();
  return Node(state_, element);
}

Node Node::AppendText(std::string_view text) const {
  xmlNodePtr parent = NODE;
  if (parent->type != XML_ELEMENT_NODE)
    throw Error("text appended to a node that is not an element");
  std::string content = LoadableText(text);
  xmlNodePtr node = xmlNewDocTextLen(state_->doc, X(content), static_cast<int>(content.size()));
  if (!node) throw Error("cannot create text node");
  LinkLast(parent, node);
  // The index lists elements only, so new text discards kept texts but leaves the index in place.
  state_->TextChanged(parent);
  return Node(state_, node);
}

// Detaches a child so that the caller can link it elsewhere in the same document. Every check
// comes before the unlink, so a refused move changes nothing. Moving a node into itself or its own
// descendant is refused because it would close a loop in the tree. The caller must link the result
// at once and then report the text change at the new place.
void* Node::TakeForMove(const Node& child) const {
  xmlNodePtr parent = NODE;
  xmlNodePtr c = static_cast<xmlNodePtr>(child.Checked());
  if (child.state_ != state_) throw Error("node of another document");
  if (parent->type != XML_ELEMENT_NODE)
    throw Error("child moved into a node that is not an element");
  if (c->type == XML_DOCUMENT_NODE || c->type == XML_ATTRIBUTE_NODE ||
      IsDescendantOrSelf(parent, c)) {
    throw Error("node cannot be moved there");
  }
  state_->TextChanged(c);
  xmlUnlinkNode(c);
  // A node taken back into the tree is freed with it; left in the graveyard it would be freed
  // twice.
  state_->graveyard.erase(c);
  if (IsElementNode(c)) state_->ShapeChanged();
  return c;
}

void Node::AppendChild(const Node& child) const {
  // The child is unlinked before LinkLast reads the parent's last pointer. Appending b again to a
  // parent holding a and b therefore finds a as the last child and puts b after it.
  LinkLast(NODE, static_cast<xmlNodePtr>(TakeForMove(child)));
  state_->TextChanged(NODE);
}

void Node::InsertBefore(const Node& child, const Node& reference) const {
  xmlNodePtr ref = static_cast<xmlNodePtr>(reference.Checked());
  if (reference.state_ != state_) throw Error("node of another document");
  if (ref->parent != NODE) throw Error("reference is not a child of this node");
  // Already in place; unlinking it would leave the reference without the parent and neighbours
  // that LinkBefore needs.
  if (child.Checked() == ref) return;
  LinkBefore(ref, static_cast<xmlNodePtr>(TakeForMove(child)));
  state_->TextChanged(ref->parent);
}

void Node::Remove() const {
  xmlNodePtr n = NODE;
  if (n->type == XML_DOCUMENT_NODE || n->type == XML_ATTRIBUTE_NODE) {
    throw Error("node cannot be removed");
  }
  if (!n->parent) return;  // already a graveyard root
  // The order matters: the ancestors can be reached only while the node is still linked.
  // Afterwards the subtree moves to the graveyard, so its memory returns with the document and
  // handles into it stay usable, also for putting it back.
  state_->TextChanged(n);
  xmlUnlinkNode(n);
  state_->graveyard.insert(n);
  if (IsElementNode(n)) state_->ShapeChanged();
}

bool Node::IsAttached() const {
  // The topmost node is the document for an attached node and the root of the parked subtree for a
  // removed one.
  xmlNodePtr n = NODE;
  while (n->parent) n = n->parent;
  return n == reinterpret_cast<xmlNodePtr>(state_->doc);
}

Document Node::OwnerDocument() const {
  Checked();
  return Document(state_);
}

std::vector<Node> Node::Select(std::string_view xpath, const Variables& variables) const {
  std::vector<Node> out;
  for (xmlNodePtr n : Evaluate(state_->doc, NODE, xpath, variables)) out.push_back(Node(state_, n));
  return out;
}

Node Node::SelectFirst(std::string_view xpath, const Variables& variables) const {
  // Evaluates the whole query even though one node is wanted; FirstElement uses the index instead
  // for plain paths.
  auto nodes = Evaluate(state_->doc, NODE, xpath, variables);
  return nodes.empty() ? Node() : Node(state_, nodes.front());
}

#undef NODE

// ---- Document ----

Document::Document() : state_(std::make_shared<detail::DocumentState>()) {
  InitLibrary();
  state_->doc = xmlNewDoc(BAD_CAST "1.0");
  if (!state_->doc) throw Error("cannot create document");
  // A copy on the heap, because xmlFreeDoc frees the encoding together with the document.
  state_->doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
}

Document Document::Parse(std::string_view text) {
  InitLibrary();
  auto state = std::make_shared<detail::DocumentState>();
  // Blank text nodes are kept (no XML_PARSE_NOBLANKS) and entities are left unexpanded (no
  // XML_PARSE_NOENT); nothing is fetched. Texts under 16 bytes (most attribute values and
  // channel names) are held inside their node instead of in a block of their own, which makes a
  // large store's tree a few per cent smaller; libxml2's own changes of the tree handle them.
  state->doc =
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
  if (!state->doc) throw Error("not well-formed XML");
  std::string_view head = text;
  // A UTF-8 byte order mark may stand before the declaration and must not hide it.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  state->has_declaration = head.substr(0, 5) == "<?xml";
  return Document(std::move(state));
}

std::uint64_t Document::ChangeCount() const {
  return state_->changes.load(std::memory_order_relaxed);
}

std::string Document::ToString() const {
  return Text().Join();
}

platform::SharedText Document::Text() const {
  std::string declaration;
  AppendDeclaration(*state_, declaration);
  platform::SharedText text(std::move(declaration));
  // Held while the text is put together, because that both reads and fills the kept texts. If the
  // project's own writer declines the document, the nodes are written by libxml2 instead, behind
  // the same declaration.
  std::lock_guard guard(state_->text_mutex);
  if (!detail::AppendDocumentText(state_->doc, text, &state_->kept_texts)) {
    std::string nodes;
    AppendLibraryText(state_->doc, nodes);
    text.Append(std::move(nodes));
  }
  return text;
}

std::string Document::LibraryText() const {
  std::string out;
  AppendDeclaration(*state_, out);
  AppendLibraryText(state_->doc, out);
  return out;
}

Node Document::AsNode() const {
  return Node(state_, state_->doc);
}

Node Document::Root() const {
  xmlNodePtr root = xmlDocGetRootElement(state_->doc);
  return root ? Node(state_, root) : Node();
}

std::vector<Node> Document::Select(std::string_view xpath, const Variables& variables) const {
  return AsNode().Select(xpath, variables);
}

Node Document::SelectFirst(std::string_view xpath, const Variables& variables) const {
  return AsNode().SelectFirst(xpath, variables);
}

std::vector<Node> Document::Elements(std::string_view path) const {
  return Lookup(path, nullptr, {});
}

std::vector<Node> Document::Elements(std::string_view path, std::string_view attribute,
                                     std::string_view value) const {
  return Lookup(path, &attribute, value);
}

Node Document::FirstElement(std::string_view path) const {
  auto nodes = Lookup(path, nullptr, {}, 1);
  return nodes.empty() ? Node() : nodes.front();
}

Node Document::FirstElement(std::string_view path, std::string_view attribute,
                            std::string_view value) const {
  auto nodes = Lookup(path, &attribute, value, 1);
  return nodes.empty() ? Node() : nodes.front();
}

Node Document::FirstElementNamed(std::string_view name) const {
  std::lock_guard guard(state_->index_mutex);
  if (!state_->index) state_->index = BuildIndex(state_->doc);
  const auto found = state_->index->by_name.find(name);
  // A list is created together with its first element, so front() always has one to give.
  return found == state_->index->by_name.end() ? Node() : Node(state_, found->second.front());
}

Node Document::FirstElementNamedIgnoringCase(std::string_view name) const {
  std::lock_guard guard(state_->index_mutex);
  if (!state_->index) state_->index = BuildIndex(state_->doc);
  const auto found = state_->index->first_by_folded_name.find(Folded(name));
  return found == state_->index->first_by_folded_name.end() ? Node() : Node(state_, found->second);
}

// Finds the elements named as the last step, narrows them by attribute value if asked, and checks
// each one's ancestors last. The attribute maps cover all elements of that name wherever they
// stand, so different paths with the same last step share them.
std::vector<Node> Document::Lookup(std::string_view path, const std::string_view* attribute,
                                   std::string_view value, std::size_t limit) const {
  const NamePath parsed = ParsePath(path);
  const std::string_view name = parsed.steps.back();
  std::lock_guard guard(state_->index_mutex);
  if (!state_->index) state_->index = BuildIndex(state_->doc);
  detail::ElementIndex& index = *state_->index;
  const auto named = index.by_name.find(name);
  if (named == index.by_name.end()) return {};
  const detail::Elements* candidates = &named->second;
  if (attribute) {
    std::string key(name);
    // The zero byte separates the two names, so "ab" with "c" and "a" with "bc" get different
    // keys.
    key.append(1, '\0').append(*attribute);
    auto values = index.by_attribute.find(key);
    if (values == index.by_attribute.end()) {
      detail::TextMap<detail::Elements> made;
      const std::string attribute_name(*attribute);
      for (xmlNodePtr n : named->second) {
        // An element without the attribute never matches, not even the value "".
        if (xmlChar* held = xmlGetNoNsProp(n, X(attribute_name))) made[Owned(held)].push_back(n);
      }
      values = index.by_attribute.emplace(std::move(key), std::move(made)).first;
    }
    const auto matching = values->second.find(value);
    if (matching == values->second.end()) return {};
    candidates = &matching->second;
  }
  std::vector<Node> out;
  for (xmlNodePtr n : *candidates) {
    if (!OnPath(n, parsed)) continue;
    out.push_back(Node(state_, n));
    // Compared after an element was added, so a limit of 0 never stops the loop and all matches
    // are returned.
    if (out.size() == limit) break;
  }
  return out;
}

}  // namespace xml
