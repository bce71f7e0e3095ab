// The store text written by our own tree walk must be libxml2's whole-document save, byte for
// byte: over every store fixture, hand-made documents covering what the writer writes and what it
// leaves to libxml2, and documents changed through the Node API after a write (so that a kept
// text that missed a change would show, or a text taken before the change that moved with it).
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

// The texts of records (elements two below the root) are kept between writes: each change is made
// after a write, on a fresh document and on one that goes through all of them in turn.
TEST(XmlWriter, EveryChangeMadeThroughTheNodeApiIsWrittenAsLibxml2WritesIt) {
  const std::string base =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<LumivantaLight version=\"1\"><myunits><units>\n"
      "  <unit mac=\"00:11\" name=\"K\xC3\xB6k\"><ch1 state=\"1\">Channel 1</ch1><ch2/></unit>\n"
      "  <!-- in the registry --><unit mac=\"00:22\"/>\n"
      "</units></myunits><!-- note --><mysettings>"
      "<setting id=\"L-1\"><units><unit mac=\"00:11\"/></units></setting>"
      "<setting id=\"L-2\"/></mysettings></LumivantaLight>";
  const std::string every_escape = "a&b<c>d\"e'f\rg\nh\ti \xC3\xA5 \xF0\x9F\x98\x80";
  const auto first = [](const Document& d, const char* path) { return d.FirstElement(path); };
  const auto setting = [](const Document& d, const char* id) {
    return d.FirstElement("//mysettings/setting", "id", id);
  };
  struct Change {
    const char* what;
    std::function<void(Document&)> apply;
  };
  const std::vector<Change> changes = {
      {"attribute with every escape",
       [&](Document& d) { first(d, "//unit").SetAttribute("name", every_escape); }},
      {"attribute with bytes made loadable",
       [&](Document& d) {
         first(d, "//unit")
             .SetAttribute("name",
                           "a\x01\xFF"
                           "b");
       }},
      {"empty attribute", [&](Document& d) { first(d, "//ch2").SetAttribute("x", ""); }},
      {"attribute removed", [&](Document& d) { first(d, "//unit").RemoveAttribute("mac"); }},
      {"attribute of a record", [&](Document& d) { setting(d, "L-2").SetAttribute("name", "N"); }},
      {"attribute of the root", [](Document& d) { d.Root().SetAttribute("version", "2"); }},
      {"element text with every escape",
       [&](Document& d) { first(d, "//ch1").SetText(every_escape); }},
      {"record's children replaced by text", [&](Document& d) { setting(d, "L-1").SetText("t"); }},
      {"empty text child", [&](Document& d) { first(d, "//ch2").AppendText(""); }},
      {"text appended to a record", [&](Document& d) { setting(d, "L-2").AppendText("\n"); }},
      {"text node changed",
       [&](Document& d) { first(d, "//ch1").FirstChild().SetText("new <text>"); }},
      {"comment in a record changed",
       [&](Document& d) {
         first(d, "//units").ElementAt(0).NextSibling().NextSibling().SetText("c");
       }},
      {"comment beside records changed",
       [](Document& d) { d.Root().ElementAt(0).NextSibling().SetText(" -changed- "); }},
      {"element appended deep in a record",
       [&](Document& d) { first(d, "//ch2").AppendElement("deep").SetAttribute("a", "1"); }},
      {"bare element appended in a record",
       [&](Document& d) { first(d, "//ch2").AppendElement("deep"); }},
      {"record appended",
       [&](Document& d) {
         Node s = first(d, "//mysettings").AppendElement("setting");
         s.SetAttribute("id", "L-3");
         s.AppendElement("units");
       }},
      {"children removed until empty",
       [&](Document& d) {
         Node unit = first(d, "//unit");
         while (unit.FirstChild()) unit.FirstChild().Remove();
       }},
      {"record removed", [&](Document& d) { setting(d, "L-1").Remove(); }},
      {"unit moved from the registry into a record",
       [&](Document& d) { setting(d, "L-2").AppendChild(first(d, "//myunits/units/unit")); }},
      {"unit moved between records",
       [&](Document& d) {
         Node unit = setting(d, "L-1").FirstElementChild("units").FirstElementChild();
         setting(d, "L-2").AppendChild(unit);
       }},
      {"unit moved in front of one in another record",
       [&](Document& d) {
         Node units = setting(d, "L-1").FirstElementChild("units");
         units.InsertBefore(first(d, "//myunits/units/unit"), units.FirstElementChild());
       }},
      {"records reordered",
       [&](Document& d) {
         first(d, "//mysettings").InsertBefore(setting(d, "L-2"), setting(d, "L-1"));
       }},
      {"record moved into another record",
       [&](Document& d) { first(d, "//myunits/units/unit").AppendChild(setting(d, "L-1")); }},
      {"record moved up beside the root's children",
       [&](Document& d) { d.Root().AppendChild(setting(d, "L-1")); }},
      {"removed record changed, then put back",
       [&](Document& d) {
         Node s = setting(d, "L-1");
         s.Remove();
         (void)d.ToString();
         s.SetAttribute("name", "changed while away");
         s.FirstElementChild().FirstElementChild().SetAttribute("ip", "1");
         first(d, "//mysettings").AppendChild(s);
       }},
  };
  Document all = Document::Parse(base);
  for (const Change& change : changes) {
    Document doc = Document::Parse(base);
    // Taken as a save takes it, then written after the change: its shared pieces must not move.
    const platform::SharedText before = doc.Text();
    const std::string before_bytes = doc.LibraryText();
    change.apply(doc);
    ExpectLibraryBytes(doc, change.what);
    ExpectLibraryBytes(doc, std::string(change.what) + ", written again");
    EXPECT_EQ(before.Join(), before_bytes) << change.what << ", the text taken before it";
    try {
      (void)all.ToString();
      change.apply(all);
    } catch (const std::invalid_argument&) {
      continue;  // an earlier change took away what this one changes
    }
    ExpectLibraryBytes(all, std::string(change.what) + ", after the changes before it");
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
