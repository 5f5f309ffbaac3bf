// The XML document: reading, node kinds and counts, document order, the three output formats,
// encodings by declaration and byte-order mark, no entity loading, node lifetime.
#include "platform/xml/xml_document.h"

#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qz::xml;

namespace {

// Decoding as UTF-8 lets the literals hold letters such as ü directly and compare them by
// character.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

TEST(XmlDocument, NodeKindsCountsAndLiteralNames) {
    Document d;
    d.readFromString(q("<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.xsl\"?><!DOCTYPE r>"
                       "<soap:r xmlns:soap=\"urn:x\" a=\"1\">Text<!--c--><![CDATA[<raw>]]><b/><?pi "
                       "data?><c>ü</c></soap:r>"));
    Node* r = d.root();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name(), q("soap:r"));
    // The counts split the eight nodes of r. Direct nodes are the attributes, 2 with the xmlns
    // declaration; the container part holds text, comment, CDATA, b, pi and c, which makes 6; 2 +
    // 6 = 8. Only b and c are elements.
    EXPECT_EQ(r->directNodeCount(), 2);
    EXPECT_EQ(r->containerCount(), 6);
    EXPECT_EQ(r->nodeCount(), 8);
    EXPECT_EQ(r->elementCount(), 2);
    const ElementType kinds[] = {ElementType::Attribute,   ElementType::Attribute, ElementType::CharData,
                                 ElementType::Comment,     ElementType::CData,     ElementType::Element,
                                 ElementType::Instruction, ElementType::Element};
    // Attributes take the first indexes, here 0 and 1, and the content follows in source order, so
    // adding an attribute shifts the index of every content node.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r->node(i)->elementType(), kinds[i]) << i;
    // One past the last index yields null instead of failing.
    EXPECT_EQ(r->node(8), nullptr);
    EXPECT_EQ(r->node(1)->name(), q("a"));
    EXPECT_EQ(r->node(1)->value(), q("1"));
    // The value leaves out the CDATA text and the ü of the child c.
    EXPECT_EQ(r->value(), q("Text"));
    EXPECT_EQ(r->nodeByName(q("c"))->value(), q("ü"));
    // Names match by exact case.
    EXPECT_EQ(r->nodeByName(q("C")), nullptr);
    EXPECT_EQ(elementTypeName(ElementType::CData), q("CData"));
    EXPECT_EQ(elementTypeName(ElementType::Error), q("Error"));
    // The declaration, style sheet and document type are nodes of the document, before the root.
    Document kinds2;
    kinds2.readFromString(q("<?xml version=\"1.0\"?><?xml-stylesheet href=\"a\"?><!DOCTYPE r><r/>"));
    EXPECT_EQ(kinds2.writeToString(),
              q("<?xml version=\"1.0\"?><?xml-stylesheet href=\"a\"?><!DOCTYPE r><r/>"));
    // The path begins at the root and includes it, while the depth counts from 0 there, so a child
    // of the root is at 1.
    EXPECT_EQ(r->nodeByName(q("c"))->fullPath(), q("/soap:r/c"));
    EXPECT_EQ(r->nodeByName(q("c"))->treeDepth(), 1);
    EXPECT_EQ(r->treeDepth(), 0);
    // The content is the markup between the root's tags, so neither the tags nor the attributes
    // appear in it.
    EXPECT_EQ(r->content(), q("Text<!--c--><![CDATA[<raw>]]><b/><?pi data?><c>ü</c>"));
}

TEST(XmlDocument, DocumentOrderWalksElementsOnly) {
    Document d;
    d.readFromString(q("<a><b><c/>t</b><d/></a>"));
    QStringList names;
    // The walk goes down before it goes sideways: after c it passes over the text t, leaves b and
    // reaches d. Null ends it, so an empty document would give no pass at all.
    for (Node* n = d.findFirst(); n; n = d.findNext(n))
        names << n->name();
    EXPECT_EQ(names, (QStringList{q("a"), q("b"), q("c"), q("d")}));
    Document empty;
    EXPECT_EQ(empty.findFirst(), nullptr);
    EXPECT_EQ(empty.root(), nullptr);
}

TEST(XmlDocument, OutputFormatsAndWhiteSpace) {
    const QString text = q("<a>\n  <b x=\"1\">v</b>\n  <c><d/></c>\n</a>");
    Document d;
    d.readFromString(text);
    // Without setPreserveWhiteSpace the line breaks and indents between elements are not written
    // back, and the default output is a single line.
    EXPECT_EQ(d.writeToString(), q("<a><b x=\"1\">v</b><c><d/></c></a>"));
    d.setFormat(OutputFormat::Readable);
    // Readable output indents two blanks per level and ends lines with CR LF, the last one
    // included. An element holding just text, such as b, stays on one line; c has an element child
    // and is spread over three.
    EXPECT_EQ(d.writeToString(), q("<a>\r\n  <b x=\"1\">v</b>\r\n  <c>\r\n    <d/>\r\n  </c>\r\n</a>\r\n"));
    Document p;
    // This has to be set before reading, since it decides whether the parser's blank pieces become
    // nodes.
    p.setPreserveWhiteSpace(true);
    p.readFromString(text);
    EXPECT_EQ(p.root()->node(0)->elementType(), ElementType::WhiteSpace);
    p.setFormat(OutputFormat::Preserve);
    EXPECT_EQ(p.writeToString(), text);
    p.setFormat(OutputFormat::Compact);
    // The tree still holds its white space nodes here; the compact format leaves them out when
    // writing.
    EXPECT_EQ(p.writeToString(), q("<a><b x=\"1\">v</b><c><d/></c></a>"));
    // Escapes on output.
    Document e;
    // A document begun with createName carries a declaration, as the expected output shows; one
    // that is read gets none added.
    e.createName(q("r"));
    e.root()->nodeNewValue(q("t"), q("a<b&\"c\""));
    e.root()->attributeAdd(q("q"), q("\"x\"\n"));
    // Quotes need escaping inside the attribute but stay plain in the text. The line break is
    // written as &#10; because an XML parser turns a raw one in an attribute into a blank.
    EXPECT_EQ(e.writeToString(), q("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r "
                                   "q=\"&quot;x&quot;&#10;\"><t>a&lt;b&amp;\"c\"</t></r>"));
    // Letters beyond ASCII next to escapes, in names, values and texts, and a text of its own
    // parsed in place.
    Document u;
    u.readFromUtf8(QByteArray("<größe ä=\"€&amp;ß\">Grüße&lt;İ\r\nz<![CDATA[ç]]></größe>"));
    // The sole difference from the input is the line end: XML parsing folds CR LF to LF. The &amp;
    // is decoded on reading and escaped again on writing, so it must not come out doubled.
    EXPECT_EQ(u.writeToString(), q("<größe ä=\"€&amp;ß\">Grüße&lt;İ\nz<![CDATA[ç]]></größe>"));
    EXPECT_EQ(u.root()->writeToString(), q("<größe ä=\"€&amp;ß\">Grüße&lt;İ\nz<![CDATA[ç]]></größe>"));
    EXPECT_EQ(u.root()->attribute(q("ä")), q("€&ß"));
    u.setUtf8Declaration();
    EXPECT_TRUE(u.writeToString().startsWith(q("<?xml version=\"1.0\" encoding=\"UTF-8\"?><größe")));
}

TEST(XmlDocument, EditingAndNodeLifetime) {
    Document d;
    d.createName(q("r"));
    Node* r = d.root();
    Node* a = r->nodeNew(q("a"));
    // QPointer becomes null when its object is destroyed, which makes the end of a node visible
    // without touching freed memory.
    QPointer<Node> inner = a->nodeNewValue(q("x"), q("1"));
    EXPECT_EQ(r->nodeFindOrCreate(q("a")), a);
    Node* b = r->nodeFindOrCreate(q("b"));
    EXPECT_EQ(r->elementCount(), 2);
    a->setAttribute(q("k"), q("v"));
    // Setting an existing name replaces its value, so the attribute count stays at 1.
    a->setAttribute(q("k"), q("w"));
    EXPECT_EQ(a->attribute(q("k")), q("w"));
    EXPECT_EQ(a->directNodeCount(), 1);
    // Deleting a node destroys its whole subtree, x included. The plain pointer a dangles from
    // here on.
    a->deleteNode();
    EXPECT_TRUE(inner.isNull());
    EXPECT_EQ(r->elementCount(), 1);
    b->setValue(q("t"));
    b->attributeAdd(q("z"), q("1"));
    // clear() empties the content but keeps the attributes: z still counts as 1 until
    // attributesClear() brings the node count to 0.
    b->clear();
    EXPECT_EQ(b->value(), QString());
    EXPECT_EQ(b->directNodeCount(), 1);
    b->attributesClear();
    EXPECT_EQ(b->nodeCount(), 0);
    QPointer<Node> root = r;
    // Reading again destroys the former tree, so node pointers do not outlive the next read.
    d.readFromString(q("<n/>"));
    EXPECT_TRUE(root.isNull());
}

// A name or text that begins with U+FEFF is written and read with it (it is no byte-order
// mark there), so that what is written reads back the same.
TEST(XmlDocument, ZeroWidthNoBreakSpaceAtTheStartOfAPieceIsWritten) {
    Document d;
    d.readFromString(QStringLiteral("<r><?\uFEFFxml a?><t>\uFEFFx</t></r>"));
    const QString written = d.writeToString();
    EXPECT_EQ(written, QStringLiteral("<r><?\uFEFFxml a?><t>\uFEFFx</t></r>"));
    const Node* t = d.root()->nodeByName(QStringLiteral("t"));
    ASSERT_NE(t, nullptr);
    // QString::fromUtf8 drops a leading U+FEFF, so a text converted on its own that way would lose
    // its first character.
    EXPECT_EQ(t->value(), QStringLiteral("\uFEFFx"));
    Document again;
    again.readFromString(written);
    EXPECT_EQ(again.writeToString(), written);
}

TEST(XmlDocument, BadInputNamesThePlaceAndLoadsNothing) {
    Document d;
    try {
        d.readFromString(q("<a>\n<b></a>"));
        FAIL();
    } catch (const XmlError& e) {
        EXPECT_TRUE(e.message().contains(q("line 2"))) << e.message().toStdString();
    }
    EXPECT_EQ(d.root(), nullptr);
    // External entities and DTDs are never read.
    QTemporaryDir dir;
    QFile secret(dir.filePath(q("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("GEHEIM");
    // Closing flushes the word to disk. With an empty file the checks below would pass even if the
    // entity were loaded.
    secret.close();
    d.readFromString(q("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://") + secret.fileName() +
                     q("\">]><r>&x;</r>"));
    // Reading must succeed with the entity left unresolved. The word stands nowhere in the
    // document's own text, so finding it in the markup or the value would prove that the file was
    // read.
    EXPECT_FALSE(d.writeToString().contains(q("GEHEIM")));
    EXPECT_FALSE(d.root()->value().contains(q("GEHEIM")));
}

TEST(XmlDocument, BytesDecodeByMarkOrDeclaration) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Each case spells the same ü: FC in the two single-byte encodings, C3 BC in UTF-8, FC 00 in
    // UTF-16LE. The UTF-16 bytes contain zeros, so their length is given: 2 for the mark and 8
    // characters of 2 bytes make 18.
    const Case cases[] = {
        {"declared latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xFC</r>"},
        {"declared windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r>\xFC</r>"},
        {"utf-8 mark", "\xEF\xBB\xBF<r>\xC3\xBC</r>"},
        {"utf-16le mark", QByteArray("\xFF\xFE<\0r\0>\0\xFC\0<\0/\0r\0>\0", 18)},
        {"undeclared utf-8", "<r>\xC3\xBC</r>"},
    };
    for (const Case& c : cases) {
        Document d;
        d.readFromBytes(c.bytes);
        ASSERT_TRUE(d.root()) << c.name;
        EXPECT_EQ(d.root()->value(), q("ü")) << c.name;
    }
}

} // namespace

// Where a parsed element begins: its name's offset in the text's UTF-8 form; unknown for other
// kinds and elements made later.
TEST(XmlDocument, SourceOffsetsOfParsedElements) {
    Document doc;
    doc.readFromUtf8(QByteArray("<a x=\"1\">\r\n <b>t</b><c/></a>"));
    Node* a = doc.root();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sourceOffset(), 1);
    // Both bytes of the CR LF count, although parsing folds them: the start tag fills 0 to 8, the
    // line end 9 and 10, the blank 11, the bracket 12, and the name b begins at 13.
    EXPECT_EQ(a->nodeByName(QStringLiteral("b"))->sourceOffset(), 13);
    EXPECT_EQ(a->nodeByName(QStringLiteral("c"))->sourceOffset(), 21);
    EXPECT_EQ(a->node(0)->sourceOffset(), -1); // the attribute
    EXPECT_EQ(a->nodeNew(QStringLiteral("d"))->sourceOffset(), -1);
    doc.readFromString(QStringLiteral("<ä><b/></ä>"));
    // Offsets are bytes even when the input is a QString: ä takes 1 and 2, so b is at 5, not at 4
    // as in UTF-16 units.
    EXPECT_EQ(doc.root()->nodeByName(QStringLiteral("b"))->sourceOffset(), 5);
}
