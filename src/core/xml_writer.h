// The text of a libxml2 document, written by walking the tree straight into one string.
//
// The result is byte for byte what libxml2's own writer gives for the whole document (UTF-8, no
// declaration, no formatting), which is what the stores were always saved as; it only costs far
// less, which matters because a store's text is taken under the module lock. Trees holding
// anything the stores do not (a DTD, processing instructions, CDATA, entity references,
// namespaces, another output encoding) are left to libxml2.
#pragma once

#include <string>

struct _xmlDoc;

namespace xml::detail {

// Appends the text of `doc`'s children to `out` and returns true, or leaves `out` as it was and
// returns false when the tree holds a node this writer leaves to libxml2.
bool AppendDocumentText(const _xmlDoc* doc, std::string& out);

}  // namespace xml::detail
