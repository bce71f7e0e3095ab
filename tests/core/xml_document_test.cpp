/*
 * Checks the XML document model on which the stores are built: parsing, writing, queries, edits
 * and the lifetime of nodes. A Node is a handle into a Document's tree, so a change through one
 * handle shows in later queries and in the written text. Removed nodes stay usable through their
 * handles but no longer reach that text. Refused XML operations throw Error, while an empty Node
 * where a real one is needed throws std::invalid_argument.
 */
#include "core/xml_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xml {
namespace {

const char kIndented[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- kept -->\n"
    "<LumivantaLight version=\"1\">\n"
    "  <myunits>\n"
    "    <units>\n"
    "      <unit mac=\"00:11\" name=\"K&#xF6;k &amp; hall\">\n"
    "        <ch1 state=\"1\">  Channel 1 &lt;a&gt;  </ch1>\n"
    "        <ch2/>\n"
    "      </unit>\n"
    "    </units>\n"
    "  </myunits>\n"
    "\t<mysettings/>\n"
    "</LumivantaLight>\n";

// Gives each node as name and id, such as "s/A", so a list shows order at a glance.
std::vector<std::string> Names(const std::vector<Node>& nodes) {
  std::vector<std::string> names;
  for (const Node& n : nodes) names.push_back(n.Name() + "/" + n.Attribute("id"));
  return names;
}

TEST(XmlDocument, UnchangedDocumentWritesBackByteForByte) {
  // The file as the daemon writes it (UTF-8, double quotes, self-closed empty elements).
  Document first = Document::Parse(kIndented);
  // The first write may differ from the input: the reference &#xF6; comes out as the bytes C3 B6.
  // The round trip is therefore measured from the written text.
  std::string written = first.ToString();
  Document second = Document::Parse(written);
  EXPECT_EQ(second.ToString(), written);
  EXPECT_NE(written.find("name=\"K\xC3\xB6k &amp; hall\""), std::string::npos);
  EXPECT_NE(written.find("\n\t<mysettings/>\n"), std::string::npos);

  const std::vector<std::string> exact = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b x=\"1\"/>\n  text  \n</a>\n",
      "<?xml version=\"1.0\"?>\n<a><b>\xC3\xA5</b></a>\n",
      "<a>\r\n<b/></a>\n",  // no declaration: none is added
  };
  for (const std::string& text : exact) {
    Document doc = Document::Parse(text);
    std::string out = doc.ToString();
    // An XML parser turns \r\n into \n, so this text cannot come back as it was; only its second
    // round trip is compared.
    if (text.find('\r') == std::string::npos) {
      EXPECT_EQ(out, text);
    }
    EXPECT_EQ(Document::Parse(out).ToString(), out);
  }
}

TEST(XmlDocument, WhitespaceTextIsKeptAndChildrenHelpersCountElementsOnly) {
  Document doc = Document::Parse(kIndented);
  Node unit = doc.SelectFirst("//unit");
  ASSERT_TRUE(unit);
  // Whitespace before, between and after the two elements makes five children in all.
  EXPECT_GT(unit.Children().size(), 2u);  // whitespace text nodes are children too
  EXPECT_EQ(unit.ElementCount(), 2u);
  EXPECT_EQ(unit.ElementAt(1).Name(), "ch2");
  // An index past the end gives an empty node, not an exception.
  EXPECT_FALSE(unit.ElementAt(2));
  EXPECT_EQ(unit.FirstElementChild("ch2").Name(), "ch2");
  EXPECT_EQ(unit.ElementChildren("ch1").size(), 1u);
  EXPECT_EQ(unit.ElementAt(0).Text(), "  Channel 1 <a>  ");
  // A missing attribute reads like an empty one; only HasAttribute tells them apart.
  EXPECT_EQ(unit.Attribute("missing"), "");
  EXPECT_FALSE(unit.HasAttribute("missing"));
  EXPECT_EQ(doc.Root().Name(), "LumivantaLight");
  EXPECT_TRUE(doc.AsNode().IsDocument());
}

TEST(XmlDocument, MalformedTextIsRefusedAndEntitiesAreNotExpanded) {
  EXPECT_THROW(Document::Parse("<a><b></a>"), Error);
  EXPECT_THROW(Document::Parse(""), Error);

  Document doc = Document::Parse(
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\"><!ENTITY y \"inner\">]>"
      "<r>&x;&y;</r>");
  // The internal entity reads as its value; the external one is never fetched.
  EXPECT_EQ(doc.Root().Text(), "inner");
  // Reading the text does not replace the references, which are written back as loaded.
  EXPECT_NE(doc.ToString().find("&x;&y;"), std::string::npos);
}

TEST(XmlDocument, XPathValuesAreBoundAndNeverChangeTheQuery) {
  Document doc =
      Document::Parse("<r><unit mac=\"aa\"/><unit mac=\"bb\"/><unit mac=\"x' or '1'='1\"/></r>");
  const std::string by_mac = "//unit[@mac=$mac]";
  EXPECT_EQ(doc.Select(by_mac, {{"mac", "bb"}}).size(), 1u);
  // Pasted between the quotes of a query, this value would make the condition true for every unit.
  // Bound to $mac it is plain text, and no unit has it.
  EXPECT_TRUE(doc.Select(by_mac, {{"mac", "x' or 'a'='a"}}).empty());
  // The hostile text matches only an element holding exactly that text.
  auto odd = doc.Select(by_mac, {{"mac", "x' or '1'='1"}});
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].Attribute("mac"), "x' or '1'='1");
  EXPECT_TRUE(doc.Select(by_mac, {{"mac", "\"] | //*[\""}}).empty());

  // An unbound variable and broken syntax are errors, while a query without a match gives an empty
  // node or list.
  EXPECT_THROW(doc.Select("//unit[@mac=$undefined]"), Error);
  EXPECT_THROW(doc.Select("//unit[@mac="), Error);
  EXPECT_FALSE(doc.SelectFirst("//none"));
  // Relative to a node, and only element or text results.
  Node r = doc.Root();
  EXPECT_EQ(r.Select("unit").size(), 3u);
  // The path matches three attributes, but they are left out of the result.
  EXPECT_TRUE(r.Select("unit/@mac").empty());
}

TEST(XmlDocument, InvalidNamesAreRefusedAndLeaveTheTreeUnchanged) {
  Document doc = Document::Parse("<r><a/></r>");
  const std::string before = doc.ToString();
  Node r = doc.Root();
  // In turn: no name, a blank inside, a leading digit and markup characters.
  for (const char* bad : {"", "a b", "1a", "<x>"}) {
    EXPECT_THROW(r.AppendElement(bad), Error) << bad;
    EXPECT_THROW(r.SetAttribute(bad, "v"), Error) << bad;
  }
  // The document already has its root, and XML allows neither a second one nor text beside it.
  EXPECT_THROW(doc.AsNode().AppendElement("second"), Error);
  EXPECT_THROW(doc.AsNode().AppendText("t"), Error);
  EXPECT_EQ(doc.ToString(), before);
  EXPECT_THROW(Node().AppendElement("a"), std::invalid_argument);
}

TEST(XmlDocument, BuildsANewDocumentAndKeepsAdjacentTextNodesApart) {
  // A new document has no root yet, so the first element is appended to the document node.
  Document doc;
  Node root = doc.AsNode().AppendElement("root");
  Node ch = root.AppendElement("ch1");
  ch.SetAttribute("state", "1");
  ch.SetAttribute("state", "2");
  Node t1 = ch.AppendText("Channel ");
  Node t2 = ch.AppendText("1");
  // libxml2's xmlAddChild merges adjacent text and frees the added node. The model has to keep the
  // two apart, or the handle t2 would lose its node.
  EXPECT_FALSE(t1 == t2);
  EXPECT_EQ(t1.Text(), "Channel ");
  EXPECT_EQ(ch.Text(), "Channel 1");
  // Only the second piece changes, so "Channel " and "2" join in the output.
  t2.SetText("2");
  EXPECT_EQ(doc.ToString(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<root><ch1 state=\"2\">Channel 2</ch1></root>\n");
  ch.RemoveAttribute("state");
  EXPECT_FALSE(ch.HasAttribute("state"));
}

TEST(XmlDocument, TextThatCouldNotBeReadBackIsMadeLoadable) {
  Document doc;
  Node root = doc.AsNode().AppendElement("r");
  // XML 1.0 allows neither \x01 nor \x1F, so they are dropped, while the tab stays. \xFF is not
  // valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is in pieces so that b and c
  // are not read as hex digits of the escapes.
  root.SetAttribute("name", std::string("a\x01") + "b\xFF" + "c\xC3\xA5");
  root.AppendText(std::string("t\x1F\tok"));
  Document reread = Document::Parse(doc.ToString());
  EXPECT_EQ(reread.Root().Attribute("name"),
            "ab\xEF\xBF\xBD"
            "c\xC3\xA5");
  EXPECT_EQ(reread.Root().Text(), "t\tok");
}

TEST(XmlDocument, MovingChildrenInPlaceKeepsHeldNodes) {
  Document doc = Document::Parse("<r><s id=\"A\"/><s id=\"B\"/><s id=\"C\"/></r>");
  Node r = doc.Root();
  Node a = r.ElementAt(0), b = r.ElementAt(1), c = r.ElementAt(2);
  // Inserting a node that is already in the tree moves it: A B C becomes C A B.
  r.InsertBefore(c, a);
  EXPECT_EQ(Names(r.ElementChildren()), (std::vector<std::string>{"s/C", "s/A", "s/B"}));
  // A node placed before itself stays where it is, and appending C then restores A B C.
  r.InsertBefore(b, b);
  r.AppendChild(c);
  EXPECT_EQ(Names(r.ElementChildren()), (std::vector<std::string>{"s/A", "s/B", "s/C"}));
  c.SetAttribute("moved", "1");
  // The query returns the very node held in c, so the moves made no copy.
  EXPECT_EQ(doc.SelectFirst("//s[@moved='1']"), c);
  EXPECT_THROW(a.AppendChild(r), Error);  // into its own subtree
  // An empty reference is refused and not taken to mean the end of the list.
  EXPECT_THROW(r.InsertBefore(a, Node()), std::invalid_argument);
  EXPECT_THROW(a.InsertBefore(b, c), Error);  // reference is not a child of a
  Document other = Document::Parse("<o/>");
  // A node can only be placed in the document it belongs to.
  EXPECT_THROW(other.Root().AppendChild(a), Error);
}

TEST(XmlDocument, RemovedNodeStaysValidAndWritesToItAreLost) {
  Document doc = Document::Parse("<r><s id=\"A\"><ch>t</ch></s><s id=\"B\"/></r>");
  Node a = doc.SelectFirst("//s[@id='A']");
  Node ch = a.FirstElementChild("ch");
  Node text = ch.FirstChild();
  // The whole subtree leaves with the node, so ch counts as detached although it still has its
  // parent a.
  a.Remove();
  a.Remove();  // twice is harmless
  EXPECT_FALSE(a.IsAttached());
  EXPECT_FALSE(ch.IsAttached());
  a.SetAttribute("name", "lost");
  ch.AppendElement("more").AppendText("lost too");
  text.SetText("changed");
  // This replaces ch's children, among them the node behind text, whose handle must survive it.
  ch.SetText("replaced");
  EXPECT_EQ(a.Attribute("name"), "lost");
  EXPECT_EQ(doc.ToString(), "<r><s id=\"B\"/></r>\n");
  EXPECT_TRUE(doc.Select("//s[@id='A']").empty());
  EXPECT_EQ(text.Text(), "changed");  // still valid after its parent's text was replaced

  // A removed child of a removed subtree, and a removed node put back, free exactly once.
  ch.Remove();
  // The removed node returns as the last child, giving B and A. Its child ch was taken out before
  // and does not return with it.
  doc.Root().AppendChild(a);
  EXPECT_TRUE(a.IsAttached());
  EXPECT_EQ(doc.Root().ElementCount(), 2u);
}

TEST(XmlDocument, HeldNodeKeepsItsDocumentAlive) {
  Node kept;
  {
    Document doc = Document::Parse("<r><s id=\"A\"/></r>");
    kept = doc.Root().FirstElementChild();
    // Once removed, the node is no longer reachable from the root, so only the handle keeps it and
    // its document alive when doc ends.
    kept.Remove();
  }
  kept.SetAttribute("still", "usable");
  EXPECT_EQ(kept.Attribute("still"), "usable");
  EXPECT_EQ(kept.OwnerDocument().Root().Name(), "r");
}

TEST(XmlDocument, NamesCompareIgnoringAsciiCase) {
  EXPECT_TRUE(NamesEqualIgnoringCase("LumivantaAlarm", "LUMIVANTAALARM"));
  // A name that is only the start of the other is not equal to it.
  EXPECT_FALSE(NamesEqualIgnoringCase("units", "unit"));
}

}  // namespace
}  // namespace xml
