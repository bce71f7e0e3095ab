// The text of a libxml2 document, written by walking the tree straight into one string.
//
// The result is byte for byte what libxml2's own writer gives for the whole document (UTF-8, no
// declaration, no formatting), which is what the stores were always saved as; it only costs far
// less, which matters because a store's text is taken under the module lock. Trees holding
// anything the stores do not (a DTD, processing instructions, CDATA, entity references,
// namespaces, another output encoding) are left to libxml2.
//
// What is left under the module lock is little more than the changed records: the texts of the
// records not changed since the last write are kept and handed out shared, not copied.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/shared_text.h"

struct _xmlDoc;
struct _xmlNode;

namespace xml::detail {

// Texts of whole subtrees kept between writes, by their top element: the elements two below the
// root (a store's records, such as a light setting or the unit registry). The owner erases the
// text of every element on the way up from a change, so what is kept is always current.
using SubtreeTexts = std::unordered_map<const _xmlNode*, std::shared_ptr<const std::string>>;
constexpr std::size_t kKeptDepth = 3;  // the root element is 1

// Appends the text of `doc`'s children to `out` and returns true, or leaves `out` as it was and
// returns false when the tree holds a node this writer leaves to libxml2. With `kept`, subtrees
// at the kept depth are taken from it and the others written are added to it.
bool AppendDocumentText(const _xmlDoc* doc, platform::SharedText& out,
                        SubtreeTexts* kept = nullptr);

}  // namespace xml::detail
