/*
 * Finds nodes by name and appends new ones: a search uses either the document's index or a
 * recursive walk, and walks and appends run through one wrapper that turns xml::Error into a none
 * node.
 */
#include "core/xml_helper.h"

#include "core/message_box.h"

namespace XMLHelper {
namespace {

xml::Node FindBelow(const xml::Node& start, std::string_view name) {
  for (xml::Node child = start.FirstChild(); child; child = child.NextSibling()) {
    // Testing a child before descending into it keeps pre-order: if a holds b and a second b
    // follows a, the inner b wins.
    if (xml::NamesEqualIgnoringCase(child.Name(), name)) return child;
    if (xml::Node found = FindBelow(child, name)) return found;
  }
  return {};
}

template <class Step>
xml::Node Guarded(Step step) {
  try {
    // std::invalid_argument does not derive from xml::Error, so it passes through to the caller.
    return step();
  } catch (const xml::Error&) {
    core::ShowMessageBox("XML Error");
    return {};
  }
}

}  // namespace

xml::Node FindNodeNameInXMLDocument(const xml::Document& document, std::string_view name) {
  // Element names never start with '#': those are the other kinds of node, found by walking.
  if (!name.empty() && name.front() != '#') return document.FirstElementNamedIgnoringCase(name);
  // Names like "#text" are walked from the document node, and so is an empty name, which has no
  // front() to test.
  return Guarded([&] { return FindBelow(document.AsNode(), name); });
}

xml::Node FindNodeNameInXMLNode(const xml::Node& node, std::string_view name) {
  if (!node) throw std::invalid_argument("XML node is none");
  return Guarded([&] { return FindBelow(node, name); });
}

xml::Node AddChildNodeToNode(const xml::Node& node, std::string_view name) {
  if (!node) throw std::invalid_argument("XML node is none");
  return Guarded([&] { return node.AppendElement(name); });
}

xml::Node AddTextNodeToNode(const xml::Node& node, std::string_view text) {
  if (!node) throw std::invalid_argument("XML node is none");
  return Guarded([&] { return node.AppendText(text); });
}

}  // namespace XMLHelper
