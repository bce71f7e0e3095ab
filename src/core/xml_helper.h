// The XML tree functions every store reader and writer uses: find the first node of a name
// below a document or a node, append an element or a text node. An error of the XML model shows
// the message box "XML Error" and gives none; a none node passed in throws
// std::invalid_argument to the caller.
#pragma once

#include <string_view>

#include "core/xml_document.h"

namespace XMLHelper {

// The first node in document order (depth-first, pre-order) below the document or the node,
// whose name equals `name` ignoring letter case; the start node itself is never a candidate.
xml::Node FindNodeNameInXMLDocument(const xml::Document& document, std::string_view name);
xml::Node FindNodeNameInXMLNode(const xml::Node& node, std::string_view name);

// A new element or text node appended as the last child of `node`.
xml::Node AddChildNodeToNode(const xml::Node& node, std::string_view name);
xml::Node AddTextNodeToNode(const xml::Node& node, std::string_view text);

}  // namespace XMLHelper
