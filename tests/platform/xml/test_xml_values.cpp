// Typed values and binary content of element texts.
#include "platform/xml/xml_document.h"

#include <gtest/gtest.h>

using namespace qz::xml;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

TEST(XmlValues, FloatsAndBooleansAreWrittenOneWayAndReadLeniently) {
    // The text has as many digits as are needed to read back the same double: the sum differs from
    // 0.3 in its last place and must show it, while -12.5 stays short.
    EXPECT_EQ(xmlFloatText(0.1 + 0.2), s("0.30000000000000004"));
    EXPECT_EQ(xmlFloatText(-12.5), s("-12.5"));
    EXPECT_EQ(xmlFloatText(1e20), s("1e+20"));
    // Blanks around the number are ignored and a comma may stand for the decimal point. A text
    // with both signs gives no value rather than a guess, and so does an empty one, which is not
    // zero. The expected numbers are exact in binary, so comparing with == is sound.
    struct FloatCase {
        const char* text;
        std::optional<double> value;
    } const floats[] = {{"12.5", 12.5},     {" 12,5 ", 12.5},      {"1e3", 1000.0},          {"-0.25", -0.25},
                        {"", std::nullopt}, {"abc", std::nullopt}, {"1.000,5", std::nullopt}};
    for (const FloatCase& c : floats)
        EXPECT_EQ(xmlParseFloat(s(c.text)), c.value) << c.text;
    EXPECT_EQ(xmlBoolText(true), s("true"));
    // Case and surrounding blanks do not matter. An empty or unknown text is no value, which
    // callers can tell apart from false.
    struct BoolCase {
        const char* text;
        std::optional<bool> value;
    } const bools[] = {{"true", true},     {" TRUE ", true},      {"1", true},  {"-1", true},
                       {"yes", true},      {"false", false},      {"0", false}, {"No", false},
                       {"", std::nullopt}, {"wahr", std::nullopt}};
    for (const BoolCase& c : bools)
        EXPECT_EQ(xmlParseBool(s(c.text)), c.value) << c.text;
}

TEST(XmlValues, DateTimesAreIso8601) {
    const QDateTime dt(QDate(2024, 2, 29), QTime(13, 45, 30));
    EXPECT_EQ(xmlDateTimeText(dt), s("2024-02-29T13:45:30"));
    // Milliseconds are written only when they are not zero, and then with three digits.
    EXPECT_EQ(xmlDateTimeText(dt.addMSecs(250)), s("2024-02-29T13:45:30.250"));
    EXPECT_EQ(xmlDateTimeText(dt, DateTimePart::Date), s("2024-02-29"));
    EXPECT_EQ(xmlDateTimeText(dt, DateTimePart::Time), s("13:45:30"));
    // The fraction is one of a second, so .25 means 250 ms, not 25. A time alone gets the zero day
    // of OLE dates. Texts with Z or an offset come back in local time; the expected values are
    // converted the same way, so the cases hold in any time zone.
    struct Case {
        const char* text;
        QDateTime value;
    } const cases[] = {
        {"2024-02-29T13:45:30", dt},
        {" 2024-02-29 13:45:30 ", dt},
        {"2024-02-29T13:45:30.25", dt.addMSecs(250)},
        {"2024-02-29", QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
        {"13:45", QDateTime(QDate(1899, 12, 30), QTime(13, 45))},
        {"2024-02-29T12:45:30Z", QDateTime(QDate(2024, 2, 29), QTime(12, 45, 30), Qt::UTC).toLocalTime()},
        {"2024-02-29T13:45:30+01:00",
         QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30), Qt::OffsetFromUTC, 3600).toLocalTime()},
    };
    for (const Case& c : cases) {
        const auto v = xmlParseDateTime(s(c.text));
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // A day missing from the calendar is refused, not rolled over to March, and so are the German
    // order of day and month and an hour of 25.
    for (const char* bad : {"", "2023-02-29", "29.02.2024", "2024-02-29T25:00", "gestern"})
        EXPECT_FALSE(xmlParseDateTime(s(bad))) << bad;
}

TEST(XmlValues, BinaryContentIsBase64AndBadContentNamesTheElement) {
    Document doc;
    doc.createName(s("r"));
    Node* n = doc.root()->nodeNew(s("data"));
    // The length is given because the first byte is zero and would end a C string. Base64 groups
    // by three: 00 01 FE gives AAH+, FF 3C 26 gives /zwm, and the last byte 3E gives Pg==.
    const QByteArray bytes("\x00\x01\xfe\xff<&>", 7);
    n->setBinaryValue(bytes);
    EXPECT_EQ(n->value(), s("AAH+/zwmPg=="));
    Document read;
    // Line breaks and indents inside the Base64 text are skipped, and an empty element is empty
    // content, not an error.
    read.readFromString(s("<r><data>\r\n  AAH+\r\n  /zwmPg==\r\n</data><x>no base64!</x><e/></r>"));
    EXPECT_EQ(read.root()->nodeByName(s("data"))->binaryValue(), bytes);
    EXPECT_EQ(read.root()->nodeByName(s("e"))->binaryValue(), QByteArray());
    try {
        // The bad text passes the read above; it is refused only when its bytes are asked for, and
        // the message gives the element's path.
        read.root()->nodeByName(s("x"))->binaryValue();
        FAIL() << "no error";
    } catch (const XmlError& e) {
        EXPECT_TRUE(e.message().contains(s("/r/x"))) << e.message().toStdString();
    }
}

TEST(XmlValues, ChildElementTextsAndElementsByName) {
    Document doc;
    doc.createName(s("r"));
    doc.root()->appendTextElement(s("A"), s("1 < 2"));
    doc.root()->appendTextElement(s("B"), QString());
    doc.root()->appendTextElement(s("A"), s("ä"));
    Document read;
    read.readFromString(doc.writeToString());
    QStringList seen;
    for (const Node::ElementText& e : read.root()->childElementTexts())
        seen << e.name + s("=") + e.text;
    // The list keeps document order and repeated names, and the empty B stays in it with an empty
    // text.
    EXPECT_EQ(seen.join(u'|'), s("A=1 < 2|B=|A=ä"));
    EXPECT_EQ(read.root()->elementsByName(s("A")).size(), 2);
    EXPECT_EQ(read.root()->elementsByName(s("a")).size(), 0);

    // The same in UTF-8: a record of text elements, read back as views.
    doc.root()->appendElementWithTexts(QByteArray("Rec"), {{"C", "x & y"}, {"D", QByteArray()}, {"E", "ü"}});
    // This replaces the tree in read, so nodes taken from it earlier are gone.
    read.readFromString(doc.writeToString());
    Node* rec = read.firstElementByName(s("Rec"));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->writeToString(), s("<Rec><C>x &amp; y</C><D/><E>ü</E></Rec>"));
    seen.clear();
    for (const Node::ElementTextUtf8& e : rec->childElementTextsUtf8())
        seen << QString::fromUtf8(e.name) + s("=") + QString::fromUtf8(e.text);
    EXPECT_EQ(seen.join(u'|'), s("C=x & y|D=|E=ü"));
    // The search begins with the root itself, not with its children.
    EXPECT_EQ(read.firstElementByName(s("r")), read.root());
    // Of the two A elements the first in document order is returned.
    EXPECT_EQ(read.firstElementByName(s("A")), read.root()->elementsByName(s("A")).first());
    EXPECT_FALSE(read.firstElementByName(s("rec")));
}

} // namespace
