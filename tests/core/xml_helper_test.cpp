/*
 * Checks the helper functions that search an XML tree by element name and append elements or text.
 * Searches ignore case and return an empty node when nothing matches. Failed appends show a
 * message box, which ShownMessages collects, and also return an empty node. An empty node passed
 * as the start or parent throws instead.
 */
#include "core/xml_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/message_box.h"

namespace {

// Collects the message boxes shown while it lives.
class ShownMessages {
 public:
  ShownMessages() {
    // The handler holds this object's address, so the object must stay in place while it lives.
    core::SetMessageBoxHandler([this](const std::string& text) { texts.push_back(text); });
  }
  // Clears the handler before its target is gone; a handler set earlier is not put back.
  ~ShownMessages() { core::SetMessageBoxHandler(nullptr); }
  std::vector<std::string> texts;
};

TEST(XMLHelper, FindsTheFirstMatchInDocumentOrderIgnoringCase) {
  // B lies deeper than b but comes first in document order, so a search level by level would
  // wrongly give "second".
  xml::Document doc = xml::Document::Parse(
      "<LumivantaAlarm>\n <a><deep><B id=\"inside-a\"/></deep></a>\n <b id=\"second\"/>\n"
      " <empty/>\n</LumivantaAlarm>");
  struct Case {
    const char* name;
    const char* id;
  };
  for (const Case& c : {Case{"b", "inside-a"}, Case{"B", "inside-a"}, Case{"DEEP", ""}}) {
    xml::Node found = XMLHelper::FindNodeNameInXMLDocument(doc, c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found.Attribute("id"), c.id) << c.name;
  }
  // A search of the document includes the root element, while a search from a node leaves that
  // node out.
  EXPECT_EQ(XMLHelper::FindNodeNameInXMLDocument(doc, "LUMIVANTAALARM"), doc.Root());
  EXPECT_FALSE(XMLHelper::FindNodeNameInXMLDocument(doc, "missing"));

  xml::Node a = XMLHelper::FindNodeNameInXMLDocument(doc, "a");
  EXPECT_FALSE(XMLHelper::FindNodeNameInXMLNode(a, "a"));  // the start node is no candidate
  EXPECT_EQ(XMLHelper::FindNodeNameInXMLNode(a, "b").Attribute("id"), "inside-a");
  // An element without children has nothing to search, even though the document holds a b
  // elsewhere.
  EXPECT_FALSE(
      XMLHelper::FindNodeNameInXMLNode(XMLHelper::FindNodeNameInXMLDocument(doc, "empty"), "b"));
  EXPECT_THROW(XMLHelper::FindNodeNameInXMLNode(xml::Node(), "b"), std::invalid_argument);
}

TEST(XMLHelper, AppendsElementsAndTextAsLastChildren) {
  ShownMessages shown;
  xml::Document doc;
  xml::Node root = XMLHelper::AddChildNodeToNode(doc.AsNode(), "LumivantaLight");
  xml::Node ch = XMLHelper::AddChildNodeToNode(root, "ch1");
  ch.SetAttribute("state", "1");
  xml::Node text = XMLHelper::AddTextNodeToNode(ch, "Channel 1");
  XMLHelper::AddChildNodeToNode(root, "ch2");
  EXPECT_TRUE(text.IsText());
  EXPECT_EQ(root.ElementAt(1).Name(), "ch2");
  EXPECT_EQ(doc.ToString(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<LumivantaLight><ch1 state=\"1\">Channel 1</ch1><ch2/></LumivantaLight>\n");
  EXPECT_TRUE(shown.texts.empty());
}

TEST(XMLHelper, ModelErrorsShowXmlErrorAndLeaveTheTreeUnchanged) {
  xml::Document doc = xml::Document::Parse("<r><a/></r>");
  const std::string before = doc.ToString();
  {
    // The block ends the collector's life, so the call after it runs without a handler.
    ShownMessages shown;
    EXPECT_FALSE(XMLHelper::AddChildNodeToNode(doc.Root(), ""));
    EXPECT_FALSE(XMLHelper::AddChildNodeToNode(doc.Root(), "with blank"));
    EXPECT_FALSE(XMLHelper::AddTextNodeToNode(doc.AsNode(), "text beside the root"));
    // Three failed calls give exactly three messages, each with the same text whatever the cause.
    EXPECT_EQ(shown.texts, (std::vector<std::string>(3, "XML Error")));
  }
  EXPECT_FALSE(XMLHelper::AddChildNodeToNode(doc.Root(), "a b"));  // no handler: nothing shown
  // This covers all four failed calls, including the one without a handler.
  EXPECT_EQ(doc.ToString(), before);
  EXPECT_THROW(XMLHelper::AddChildNodeToNode(xml::Node(), "a"), std::invalid_argument);
  EXPECT_THROW(XMLHelper::AddTextNodeToNode(xml::Node(), "a"), std::invalid_argument);
}

}  // namespace
