#include "core/xml_writer.h"

#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace xml::detail {
namespace {

// What libxml2 writes for the bytes it escapes; an empty entry is a byte written as it stands.
using Escapes = std::array<std::string_view, 256>;

constexpr Escapes TextEscapes() {
  Escapes table{};
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  table['&'] = "&amp;";
  table['\r'] = "&#13;";
  return table;
}

// Attribute values also keep their line breaks, tabs and quotes through a reload.
constexpr Escapes AttributeEscapes() {
  Escapes table = TextEscapes();
  table['"'] = "&quot;";
  table['\n'] = "&#10;";
  table['\t'] = "&#9;";
  return table;
}

constexpr Escapes kText = TextEscapes();
constexpr Escapes kAttribute = AttributeEscapes();

// The output, written byte by byte into a string sized ahead (most values are a few bytes, where
// the calls of string appends would cost more than the copying), and handed on in pieces: what
// was written, then each kept subtree text as it is, shared.
class Output {
 public:
  explicit Output(platform::SharedText& pieces) : pieces_(pieces), out_(4096, '\0') {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(char c) {
    if (used_ == out_.size()) out_.resize(out_.size() * 2);
    out_[used_++] = c;
  }
  void Put(std::string_view text) {
    for (char c : text) Put(c);
  }
  void Put(const xmlChar* text) {
    if (!text) return;
    for (; *text; ++text) Put(static_cast<char>(*text));
  }
  void PutEscaped(const xmlChar* text, const Escapes& escapes) {
    if (!text) return;
    for (; *text; ++text) {
      const std::string_view escape = escapes[*text];
      if (escape.empty()) {
        Put(static_cast<char>(*text));
      } else {
        Put(escape);
      }
    }
  }
  void PutKept(std::shared_ptr<const std::string> text) {
    Flush();
    pieces_.Append(std::move(text));
  }
  std::size_t Used() const { return used_; }
  // What was written since `start`, to be kept: it leaves the buffer and goes on as a piece.
  std::shared_ptr<const std::string> KeepSince(std::size_t start) {
    auto text = std::make_shared<const std::string>(out_.data() + start, used_ - start);
    used_ = start;
    PutKept(text);
    return text;
  }
  // Hands what is written so far on as a piece of its own size (often a line break between
  // records); the buffer stays for what follows.
  void Flush() {
    if (used_ == 0) return;
    pieces_.Append(std::string(out_.data(), used_));
    used_ = 0;
  }

 private:
  platform::SharedText& pieces_;
  std::string out_;
  std::size_t used_ = 0;
};

bool IsUtf8(const xmlChar* encoding) {
  if (!encoding) return true;  // written as UTF-8 as well
  std::string_view name = reinterpret_cast<const char*>(encoding);
  constexpr std::string_view kUtf8 = "UTF-8";
  if (name.size() != kUtf8.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c =
        name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    if (c != kUtf8[i]) return false;
  }
  return true;
}

// An element this writer can write: no namespace, attributes holding plain text only.
bool Writable(xmlNodePtr element) {
  if (element->ns || element->nsDef) return false;
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    if (a->type != XML_ATTRIBUTE_NODE || a->ns) return false;
    for (xmlNodePtr t = a->children; t; t = t->next) {
      if (t->type != XML_TEXT_NODE || t->name == xmlStringTextNoenc) return false;
    }
  }
  return true;
}

void PutStartTag(Output& out, xmlNodePtr element) {
  out.Put('<');
  out.Put(element->name);
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    out.Put(' ');
    out.Put(a->name);
    out.Put("=\"");
    for (xmlNodePtr t = a->children; t; t = t->next) out.PutEscaped(t->content, kAttribute);
    out.Put('"');
  }
  out.Put(element->children ? ">" : "/>");
}

void PutEndTag(Output& out, xmlNodePtr element) {
  out.Put("</");
  out.Put(element->name);
  out.Put('>');
}

// Writes the subtree of `top` (a child of the document) in document order without recursion (a
// deep tree must not exhaust the stack); false at the first node it leaves to libxml2. Subtrees at
// the depth of kept texts come from `kept` when there, and are kept when written.
bool PutSubtree(Output& out, xmlNodePtr top, SubtreeTexts* kept) {
  xmlNodePtr node = top;
  std::size_t depth = 1;  // of `node` below the document
  std::size_t kept_start = 0;
  while (true) {
    bool descend = false;
    bool from_kept = false;
    switch (node->type) {
      case XML_ELEMENT_NODE:
        if (kept && depth == kKeptDepth) {
          if (const auto found = kept->find(node); found != kept->end()) {
            out.PutKept(found->second);
            from_kept = true;
            break;
          }
          kept_start = out.Used();
        }
        if (!Writable(node)) return false;
        PutStartTag(out, node);
        descend = node->children != nullptr;
        break;
      case XML_TEXT_NODE:
        if (node->name == xmlStringTextNoenc) return false;
        out.PutEscaped(node->content, kText);
        break;
      case XML_COMMENT_NODE:
        if (node->content) {
          out.Put("<!--");
          out.Put(node->content);
          out.Put("-->");
        }
        break;
      default:
        return false;
    }
    if (descend) {
      node = node->children;
      ++depth;
      continue;
    }
    // Climb to the next node after this subtree, closing the elements left on the way and
    // keeping the text of a subtree at the kept depth once it is whole.
    for (;; from_kept = false) {
      if (kept && depth == kKeptDepth && node->type == XML_ELEMENT_NODE && !from_kept) {
        kept->emplace(node, out.KeepSince(kept_start));
      }
      if (node == top || node->next) break;
      node = node->parent;
      --depth;
      PutEndTag(out, node);
    }
    if (node == top) return true;
    node = node->next;
  }
}

}  // namespace

bool AppendDocumentText(const _xmlDoc* doc, platform::SharedText& out, SubtreeTexts* kept) {
  if (!IsUtf8(doc->encoding)) return false;
  platform::SharedText text;
  Output output(text);
  for (xmlNodePtr child = doc->children; child; child = child->next) {
    if ((child->type != XML_ELEMENT_NODE && child->type != XML_COMMENT_NODE) ||
        !PutSubtree(output, child, kept)) {
      return false;
    }
    output.Put('\n');
  }
  output.Flush();
  out.Append(std::move(text));
  return true;
}

}  // namespace xml::detail
