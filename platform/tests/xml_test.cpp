/*
 * Takes XmlDocument from bytes to a tree and back to bytes. Input comes from memory or from files
 * in a temporary folder, and text is compared as UTF-8 whatever encoding the input declares. Load
 * faults are read from the returned XmlParseResult, which carries a status and a place. Loading a
 * file in parts is held against load() on the same file, so the two have to agree on content as
 * well as on faults.
 */
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "platform/file.h"

using namespace kova::platform;

namespace {

// Takes the length from the string, so bytes of value zero are written too. Tests reuse one name
// for several cases, which relies on the write replacing an existing file.
std::string writeTemp(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir + "/" + name;
  writeWholeFileAtomic(path, bytes.data(), bytes.size());
  return path;
}

}  // namespace

TEST(Xml, Latin1FileResolvesEntitiesReferencesAndLiteralBytes) {
  std::string dir = makeTempDir("kova-xml-");
  std::string path = writeTemp(dir, "latin1.xml",
                               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                               "<root><nombre a=\"Pe\xF1" "a &quot;x&quot;\">A&amp;B &#241;&#xF1; \xF1 &lt;&gt;&apos;</nombre></root>");
  XmlDocument doc;
  XmlParseResult r = doc.load(path);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(r.completed);
  XmlNode n = doc.root().child("nombre");
  // The raw byte 0xF1, &#241; and &#xF1; all stand for the same character, so the three must come
  // out alike.
  EXPECT_EQ(n.text(), "A&B ññ ñ <>'");
  EXPECT_EQ(n.attribute("a"), "Peña \"x\"");
  std::filesystem::remove_all(dir);
}

TEST(Xml, DecodesByDeclaredEncoding) {
  // Byte 0x80 is a control code in ISO-8859-1 proper but the euro sign in windows-1252, which the
  // second row relies on. The UTF-16 row passes its length because the bytes contain zeros: 2 for
  // the mark and 8 characters of 2 bytes make 18.
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"windows-1252 euro", "<?xml version='1.0' encoding='windows-1252'?><r>\x80 5</r>", "€ 5"},
      {"latin-1 read as 1252", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r>\x80</r>", "€"},
      {"no declaration is UTF-8", "<r>año €</r>", "año €"},
      {"declaration without encoding", "<?xml version=\"1.0\"?><r>ñ</r>", "ñ"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>ñ</r>", "ñ"},
      {"windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>\xC4\xE0</r>", "Да"},
      {"UTF-16LE with BOM", std::string("\xFF\xFE<\0r\0>\0\xF1\0<\0/\0r\0>\0", 18), "ñ"},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    XmlParseResult r = doc.loadBytes(c.bytes, "mem.xml");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.message;
    EXPECT_EQ(doc.root().text(), c.text) << c.what;
  }
}

TEST(Xml, FaultsAreReportedWithPlaceAndNotCompleted) {
  struct Case {
    const char* what;
    std::string bytes;
    XmlStatus status;
    // Expected line, counted from 1. Zero means that the row does not check the line.
    std::size_t line;
  } cases[] = {
      {"mismatched end", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xF1\n<b></a>", XmlStatus::EndElementMismatch, 3},
      {"unclosed", "<a><b>text", XmlStatus::EndElementMismatch, 1},
      {"empty", "", XmlStatus::NoDocumentElement, 0},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"EBCDIC-x\"?><a/>", XmlStatus::UnknownEncoding, 0},
      {"1252 bytes declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>ca\xF1o</a>", XmlStatus::InvalidEncoding, 2},
      {"bad attribute", "<a x=1/>", XmlStatus::BadAttribute, 1},
      // Parsing rewrites line ends and attribute values where they lie; the
      // place is still counted in the file's own text.
      {"after rewritten text", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a x='1\r\n2 &amp;'>\r\n<b>\xF1</a>",
       XmlStatus::EndElementMismatch, 4},
  };
  const std::string dir = makeTempDir("kova-xml-");
  for (const Case& c : cases) {
    XmlDocument doc;
    XmlParseResult r = doc.loadBytes(c.bytes, "bad.xml");
    // A file gives the same fault at the same place.
    XmlParseResult fromFile = doc.load(writeTemp(dir, "bad.xml", c.bytes));
    // The same document has loaded twice by now, and r is still read below, so a result must stay
    // valid after the document takes in other content.
    EXPECT_EQ(fromFile.status, r.status) << c.what;
    EXPECT_EQ(std::make_tuple(fromFile.offset, fromFile.line, fromFile.column), std::make_tuple(r.offset, r.line, r.column))
        << c.what << ": " << fromFile.message;
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
    EXPECT_NE(r.code(), 0) << c.what;
    EXPECT_FALSE(r.completed) << c.what;
    // For bytes in memory the second argument of loadBytes is the name that the message shows.
    EXPECT_NE(r.message.find("bad.xml"), std::string::npos) << c.what;
    if (c.line != 0) {
      EXPECT_EQ(r.line, c.line) << c.what << ": " << r.message;
    }
  }
  std::filesystem::remove_all(dir);
  XmlDocument doc;
  XmlParseResult r = doc.load("/nonexistent/kova/x.xml");
  // A missing file is reported as a status like the other faults, so callers test the result
  // instead of catching an exception.
  EXPECT_EQ(r.status, XmlStatus::FileNotFound);
  EXPECT_FALSE(r.completed);
  EXPECT_NE(r.message.find("/nonexistent/kova/x.xml"), std::string::npos);
}

TEST(Xml, NavigationByNameNodesAndAttributes) {
  XmlDocument doc;
  ASSERT_TRUE(doc.loadBytes("<DATOS><tabla id='1'>a</tabla><!-- c --><TABLA ID='2'>b<x>c</x><![CDATA[<d>]]></TABLA>"
                            "<otra/>\n  <tabla>e</tabla></DATOS>",
                            "m")
                  .ok());
  EXPECT_EQ(doc.root().name(), "DATOS");
  // Names match exactly unless asked otherwise: this finds the two lower-case elements, and
  // IgnoreCase below adds TABLA as the second of three, in document order.
  EXPECT_EQ(doc.rootChildren("tabla").size(), 2u);
  std::vector<XmlNode> any = doc.rootChildren("tabla", NameMatch::IgnoreCase);
  ASSERT_EQ(any.size(), 3u);
  // The text is gathered from the whole subtree: b directly, c from the nested element and <d>
  // from the CDATA section, whose markup stays literal.
  EXPECT_EQ(any[1].text(), "bc<d>");
  EXPECT_EQ(any[1].attribute("id"), std::nullopt);
  EXPECT_EQ(any[1].attribute("id", NameMatch::IgnoreCase), "2");
  std::vector<XmlNode> kids = any[1].children();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].type(), XmlNodeType::Text);
  EXPECT_EQ(kids[0].value(), "b");
  EXPECT_EQ(kids[1].type(), XmlNodeType::Element);
  EXPECT_EQ(kids[2].type(), XmlNodeType::CData);
  EXPECT_EQ(doc.root().childElements().size(), 4u);  // whitespace-only text is dropped
  // A lookup that finds nothing gives a null node, which can be searched again or asked for its
  // text, so a chain needs no test at each step.
  EXPECT_TRUE(doc.root().child("missing").child("deeper").isNull());
  EXPECT_EQ(doc.root().child("missing").text(), "");
}

TEST(Xml, AttributeViewsAndRemovedChildrenOfAMovedDocument) {
  XmlDocument loaded;
  // Short enough for a string's inline storage: the tree must not point there.
  ASSERT_TRUE(loaded.loadBytes("<r><a x='1'/><b/></r>", "m").ok());
  XmlDocument doc = std::move(loaded);
  XmlNode root = doc.root();
  EXPECT_EQ(root.nameView(), "r");
  // Starts with a stale entry to show that attributeViews replaces the content of the vector and
  // does not append to it. The element without attributes must therefore leave it empty.
  std::vector<XmlAttributeView> views{{"stale", "stale"}};
  root.child("a").attributeViews(views);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].name, "x");
  EXPECT_EQ(views[0].value, "1");
  root.child("b").attributeViews(views);
  EXPECT_TRUE(views.empty());

  // Only a direct child can be removed: neither the node itself nor a sibling qualifies, and the
  // refusal is a false return.
  EXPECT_FALSE(root.removeChild(root));
  EXPECT_FALSE(root.child("a").removeChild(root.child("b")));
  // The range is evaluated once, before the first removal.
  for (const XmlNode& child : root.childElements()) EXPECT_TRUE(root.removeChild(child));
  EXPECT_TRUE(root.childElements().empty());
  // Without a code page the declaration names UTF-8.
  EXPECT_EQ(doc.saveToBytes(std::nullopt, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>");
}

TEST(Xml, SavesInCodePageAndReadsBack) {
  XmlDocument doc;
  XmlNode root = doc.createRoot("datos");
  XmlNode row = root.appendElement("fila");
  row.setAttribute("nombre", "Peña & \"Cía\"");
  row.appendText("€ < 中");
  std::string bytes = doc.saveToBytes(CodePage::Windows1252, false);
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("Pe\xF1" "a"), std::string::npos);
  // The euro sign exists in windows-1252 as 0x80. The Chinese character, U+4E2D, does not, so it
  // is written as the decimal reference 20013 and not lost.
  EXPECT_NE(bytes.find("\x80 &lt; &#20013;"), std::string::npos) << bytes;

  std::string dir = makeTempDir("kova-xmlsave-");
  std::string path = dir + "/out.xml";
  // ISO-8859-1 proper has no euro sign, so this checks that the character survives the round trip,
  // however it is written.
  doc.save(path, CodePage::Iso8859_1);
  XmlDocument back;
  ASSERT_TRUE(back.load(path).ok());
  XmlNode fila = back.root().child("fila");
  EXPECT_EQ(fila.attribute("nombre"), "Peña & \"Cía\"");
  EXPECT_EQ(fila.text(), "€ < 中");
  std::filesystem::remove_all(dir);
}

TEST(Xml, PartsHandOutTheRootsChildrenInOrderAndAFaultAnywhereGivesNoPart) {
  const std::string dir = makeTempDir("kova-xml-");
  // Everything a walk over the root's children must step over whole: quoted
  // '>' and '/>', comments, CDATA, processing instructions, nested elements.
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- <r> -->\n"
      "<NewDataSet v=\"a>b\">\n"
      " <a x=\"1/>\" y='&gt;'/>\n <!-- </NewDataSet> -->\n"
      " <b><c>Pe\xF1" "a</c><c/></b>\n <![CDATA[<d>]]>\n <?pi </NewDataSet>?>\n"
      " <a x=\"2\">t &amp; u</a>\n <b><c>x</c></b>\n"
      "</NewDataSet>\n<!-- after -->\n";
  // The children as names, attributes and texts, one part or many.
  auto children = [](XmlNode root, std::string& out) {
    out += "[" + root.name() + " " + root.attribute("v").value_or("?") + "]";
    // Walks all child nodes, not just elements, so that a CDATA section lost or moved between
    // parts would change the string.
    for (XmlNode c = root.firstChild(); c; c = c.nextSibling()) {
      out += c.name() + "(" + c.attribute("x").value_or("") + c.attribute("y").value_or("") + ")" + c.text() + ";";
    }
  };
  const std::string path = writeTemp(dir, "parts.xml", body);
  XmlDocument doc;
  ASSERT_TRUE(doc.load(path).ok());
  std::string expected;
  children(doc.root(), expected);
  // One byte and 40 bytes force several parts; 1 MiB is larger than the file, so the root arrives
  // in one piece.
  for (std::size_t bytes : {std::size_t{1}, std::size_t{40}, std::size_t{1} << 20}) {
    std::string got, wholeRoots;
    std::size_t parts = 0;
    const XmlParseResult r = doc.loadInParts(path, bytes, [&](XmlNode root) {
      ++parts;
      std::string one;
      children(root, one);
      // The first ']' closes the root's own entry. Splitting there keeps the repeated roots apart
      // from the children, which joined over all parts must equal those of the whole document.
      wholeRoots += one.substr(0, one.find(']') + 1);
      got += one.substr(one.find(']') + 1);
    });
    ASSERT_TRUE(r.ok() && r.completed) << bytes << ": " << r.message;
    EXPECT_EQ("[NewDataSet a>b]" + got, expected) << bytes;
    EXPECT_EQ(parts > 1, bytes < 100) << bytes;
    // Each part has to carry the root's name and attributes, not only the first one.
    std::string sameRoot;
    for (std::size_t i = 0; i < parts; ++i) sameRoot += "[NewDataSet a>b]";
    EXPECT_EQ(wholeRoots, sameRoot) << bytes;
  }
  // A fault in any part, or a file the walk does not cut, is load()'s fault at load()'s place.
  const std::string bad[] = {
      body.substr(0, body.rfind("</NewDataSet>")) + "<b></c></NewDataSet>\n",
      body.substr(0, body.find(" <b>")) + " <a x=\"1\" x=\"2\"/>" + body.substr(body.find(" <b>")),
      body.substr(0, body.rfind("</NewDataSet>")) + "</NewDataSet>\n<more/>\n</NewDataSet>\n",
      body.substr(0, body.rfind("</NewDataSet>")),
      "<!DOCTYPE r>\n<r><a/><b></r>",
      // Faults inside a record, which the parts are checked for before any is handed out.
      body.substr(0, body.rfind("</NewDataSet>")) + " <a x=1/>\n</NewDataSet>\n",
      body.substr(0, body.rfind("</NewDataSet>")) + " <a x=\"1\"y=\"2\"/>\n</NewDataSet>\n",
      body.substr(0, body.rfind("</NewDataSet>")) + " <a$ x=\"1\"/>\n</NewDataSet>\n",
      body.substr(0, body.rfind("</NewDataSet>")) + " <a x=\"&amp;&#;&bogus;\">&#xZZ;\r\n</a>\n</NewDataSet>\n",
  };
  // With a limit of one byte, good records come before the fault in several rows. None of them may
  // reach the callback, because a caller could not take back what it had already processed.
  for (const std::string& bytes : bad) {
    const std::string p = writeTemp(dir, "bad.xml", bytes);
    const XmlParseResult whole = doc.load(p);
    bool handed = false;
    const XmlParseResult r = doc.loadInParts(p, 1, [&](XmlNode) { handed = true; });
    EXPECT_EQ(std::make_tuple(r.status, r.offset, r.line, r.column, r.completed),
              std::make_tuple(whole.status, whole.offset, whole.line, whole.column, whole.completed))
        << bytes << "\n" << r.message;
    // The expectation follows load() and is not fixed per row: parts are handed out exactly when
    // the whole file loads.
    EXPECT_EQ(handed, whole.ok() && whole.completed) << bytes;
  }
  std::filesystem::remove_all(dir);
}
