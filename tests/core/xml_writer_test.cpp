// The store text written by our own tree walk must be libxml2's whole-document save, byte for
// byte: over every store fixture, hand-made documents covering what the writer writes and what it
// leaves to libxml2, and documents changed through the Node API.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "store_fixture.h"

namespace xml {
namespace {

namespace fs = std::filesystem;

void ExpectLibraryBytes(const Document& doc, const std::string& what) {
  EXPECT_EQ(doc.ToString(), doc.LibraryText()) << what;
}

TEST(XmlWriter, EveryStoreFixtureIsWrittenAsLibxml2WritesIt) {
  int parsed = 0;
  for (const auto& entry : fs::directory_iterator(storetest::Fixture(""))) {
    Document doc;
    try {
      doc = Document::Parse(storetest::ReadBytes(entry.path()));
    } catch (const Error&) {
      continue;  // the broken-file fixtures
    }
    ++parsed;
    ExpectLibraryBytes(doc, entry.path().filename());
  }
  EXPECT_GT(parsed, 4);
}

TEST(XmlWriter, HandMadeDocumentsAreWrittenAsLibxml2WritesThem) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<d i=\"" + std::to_string(i) + "\">t";
  for (int i = 0; i < 200; ++i) deep += "</d>";
  const std::vector<std::string> texts = {
      // Every escape, in text and in attributes.
      "<a x=\"&amp;&lt;&gt;&quot;'&#13;&#10;&#9;\">&amp;&lt;&gt;\"'&#13;&#10;&#9;\n\tend</a>",
      "<a x='single \"quoted\" and &apos;'/>",
      "<a x=\"]]&gt;\">]]&gt; &#x26;amp;</a>",
      // Non-ASCII: two, three and four bytes, literal and as references, with and without an
      // encoding in the declaration or any declaration at all.
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<a n=\"K\xC3\xB6k &#x20AC; &#x1D11E;\">Gr\xC3\xBC\xC3\x9F"
      "e &#xE5; \xF0\x9F\x98\x80</a>",
      "<?xml version=\"1.0\"?><a n=\"\xC3\xA5\">\xE2\x82\xAC</a>",
      "<a n=\"\xC3\xA5\">\xE2\x82\xAC</a>",
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><a/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"\xE5\">\xF6</a>",
      // Empty elements, mixed content, comments everywhere, attribute order.
      "<a><b/><c></c><d> </d></a>",
      "<p>one<b>two</b>three<!--c-->four<i/>five</p>",
      "<!-- first --><!----><r><!-- in - side --></r><!--after-->",
      "<a z=\"1\" a=\"2\" m=\"3\" b=\"\"/>",
      // Layout kept as loaded: indentation, tabs, line ends.
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n\t<s id=\"1\">\r\n  x\r\n</s>\n</r>\n",
      deep,
      // What is left to libxml2: a DTD, entity references, processing instructions, CDATA,
      // namespaces.
      "<!DOCTYPE r [<!ENTITY e \"v\"><!ATTLIST r d CDATA \"x\">]><r a=\"&e;\">&e;</r>",
      "<?pi data?><r><?inner x?></r>",
      "<r><![CDATA[a<b]]]]><![CDATA[>c]]></r>",
      "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:e p:at=\"1\" plain=\"2\"/><e/></r>",
      "<r><e xmlns:q=\"urn:q\" q:at=\"1\"/></r>",
  };
  for (const std::string& text : texts) ExpectLibraryBytes(Document::Parse(text), text);
}

TEST(XmlWriter, ChangesMadeThroughTheNodeApiAreWrittenAsLibxml2WritesThem) {
  const std::string base =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<LumivantaLight version=\"1\"><myunits><units>\n"
      "  <unit mac=\"00:11\" name=\"K\xC3\xB6k\"><ch1 state=\"1\">Channel 1</ch1><ch2/></unit>\n"
      "</units></myunits><!-- note --><mysettings/></LumivantaLight>";
  const std::string every_escape = "a&b<c>d\"e'f\rg\nh\ti \xC3\xA5 \xF0\x9F\x98\x80";
  struct Change {
    const char* what;
    std::function<void(Document&)> apply;
  };
  const std::vector<Change> changes = {
      {"attribute with every escape",
       [&](Document& d) { d.FirstElement("//unit").SetAttribute("name", every_escape); }},
      {"attribute with bytes made loadable",
       [](Document& d) {
         d.FirstElement("//unit").SetAttribute("name",
                                               "a\x01\xFF"
                                               "b");
       }},
      {"empty attribute", [](Document& d) { d.FirstElement("//ch2").SetAttribute("x", ""); }},
      {"attribute removed", [](Document& d) { d.FirstElement("//unit").RemoveAttribute("mac"); }},
      {"element text with every escape",
       [&](Document& d) { d.FirstElement("//ch1").SetText(every_escape); }},
      {"empty text child", [](Document& d) { d.FirstElement("//ch2").AppendText(""); }},
      {"text node changed",
       [](Document& d) { d.FirstElement("//ch1").FirstChild().SetText("new <text>"); }},
      {"comment changed",
       [](Document& d) { d.Root().ElementAt(0).NextSibling().SetText(" -changed- "); }},
      {"element appended",
       [](Document& d) {
         Node s = d.FirstElement("//mysettings").AppendElement("setting");
         s.SetAttribute("id", "L-1");
         s.AppendElement("units");
       }},
      {"children removed until empty",
       [](Document& d) {
         Node unit = d.FirstElement("//unit");
         while (unit.FirstChild()) unit.FirstChild().Remove();
       }},
      {"element moved before another",
       [](Document& d) {
         Node root = d.Root();
         root.InsertBefore(d.FirstElement("//mysettings"), root.FirstChild());
       }},
  };
  for (const Change& change : changes) {
    Document doc = Document::Parse(base);
    change.apply(doc);
    ExpectLibraryBytes(doc, change.what);
  }

  Document built;
  Node root = built.AsNode().AppendElement("r");
  root.SetAttribute("v", every_escape);
  root.AppendText(every_escape);
  root.AppendElement("e");
  ExpectLibraryBytes(built, "a new document");
}

}  // namespace
}  // namespace xml
