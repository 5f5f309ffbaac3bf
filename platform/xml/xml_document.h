// An XML document with the notions the scripts know from the Windows system's XML component,
// over pugixml.
//
// - Names are literal: "soap:Envelope" is one name; no namespace processing.
// - Node kinds are numbered as ElementType below. The reader makes elements, attributes, char
//   data, white space (text of blanks only, kept only with preserveWhiteSpace), comments, CDATA,
//   the declaration, style sheets ("<?xml-stylesheet ...?>"), other processing instructions and
//   the document type (one node, its inner text as value). The DTD kinds are not made.
// - The children of an element are its attributes first (the "direct nodes") and then its
//   content ("containers": text, elements, comments, ...); nodeCount() counts both,
//   elementCount() the child elements only.
// - findFirst()/findNext() walk the elements of the document in document order (a node before
//   its children, children before the next sibling).
// - Text inside is UTF-8; every text in and out of this class is a QString. readFromBytes()
//   decodes by byte-order mark, else by the declared encoding, else UTF-8 (ANSI code page when
//   the bytes are not valid UTF-8).
// - The reader never loads anything: no external entities, no external or internal DTD
//   processing; an entity reference other than the five predefined ones and character
//   references stays as text.
// - Node objects are made on demand, belong to the document and stay valid until their node is
//   deleted, the document is read again, or the document is destroyed; QPointer then reads nil.
#pragma once

#include "platform/rtl/exceptions.h"
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace pugi {
class xml_document;
struct xml_node_struct;
struct xml_attribute_struct;
} // namespace pugi

namespace qz::xml {

enum class ElementType {
    Element = 0,
    Attribute = 1,
    CharData = 2,
    Comment = 3,
    CData = 4,
    CondSection = 5,
    Declaration = 6,
    Stylesheet = 7,
    DocType = 8,
    DtdElement = 9,
    DtdAttList = 10,
    DtdEntity = 11,
    DtdNotation = 12,
    Instruction = 13,
    WhiteSpace = 14,
    QuotedText = 15,
    EndTag = 16,
    Error = 17
};
// "Element", "Attribute", "CharData", ... (the names of the enumeration).
QString elementTypeName(ElementType type);

// Compact: nothing added, white space nodes left out. Readable: one node a line, two blanks
// of indent per level, CR LF line ends; an element holding only text stays on one line.
// Preserve: every node as read, white space nodes included, nothing added.
enum class OutputFormat { Compact = 0, Readable = 1, Preserve = 2 };

// A parse failure; message() names the reason, line and column.
class XmlError : public qz::rtl::Exception {
public:
    using Exception::Exception;
};

class Document;

class Node : public QObject {
    Q_OBJECT
public:
    ~Node() override;
    Document* document() const { return document_; }
    ElementType elementType() const;
    // Element, attribute and instruction names; empty for other kinds.
    QString name() const;
    // Elements: the first text (or CDATA) child; attributes and other kinds: their own value.
    QString value() const;
    // The same as UTF-8 bytes, without a copy (large Base64 texts): valid until the node
    // changes, the document is read again or destroyed.
    QByteArrayView valueUtf8View() const;
    // Parsed elements: where the element's name begins in the text's UTF-8 form (the text
    // readFromUtf8 got; its "<" is the byte before); -1 for other kinds and elements made later.
    qsizetype sourceOffset() const;
    void setValue(const QString& value);
    // The element or document that holds this node; nullptr for the root element.
    Node* parentNode() const;

    int nodeCount() const;
    int directNodeCount() const; // attributes
    int containerCount() const;  // content nodes
    int elementCount() const;
    // nullptr when the index is out of range.
    Node* node(int index) const;
    Node* container(int index) const;
    // The first child element of that name (compared exactly), nullptr when none.
    Node* nodeByName(const QString& name) const;
    // Appends a child element (and, for nodeNewValue, its text). Only on elements: other kinds
    // return nullptr.
    Node* nodeNew(const QString& name);
    Node* nodeNewValue(const QString& name, const QString& value);
    Node* nodeFindOrCreate(const QString& name);
    // Appends a child element holding only text without making its node object (for documents
    // of many small elements).
    void appendTextElement(const QString& name, const QString& value);
    // The same with name and value in UTF-8 (each read up to its first NUL).
    void appendTextElement(const QByteArray& nameUtf8, const QByteArray& valueUtf8);
    // Appends a child element holding such text elements (a record), without node objects.
    struct ElementTextUtf8Data {
        QByteArray name;
        QByteArray text;
    };
    void appendElementWithTexts(const QByteArray& nameUtf8, const QList<ElementTextUtf8Data>& children);

    // Binary content: the value as base64 (no line breaks). Reading skips white space and
    // raises XmlError naming the element for text that is not base64; an empty value gives
    // empty bytes.
    QByteArray binaryValue() const;
    void setBinaryValue(const QByteArray& data);

    // The child elements with their first text, in document order, without making their node
    // objects.
    struct ElementText {
        QString name;
        QString text;
    };
    QList<ElementText> childElementTexts() const;
    // The same as UTF-8 views into the document, without copies: valid until the document
    // changes, is read again or destroyed.
    struct ElementTextUtf8 {
        QByteArrayView name;
        QByteArrayView text;
    };
    QList<ElementTextUtf8> childElementTextsUtf8() const;
    // The child elements of that name (compared exactly), in document order.
    QList<Node*> elementsByName(const QString& name) const;

    void attributeAdd(const QString& name, const QString& value);
    void attributesClear();
    bool hasAttribute(const QString& name) const;
    QString attribute(const QString& name) const; // empty when absent
    // Sets an existing attribute or adds it.
    void setAttribute(const QString& name, const QString& value);

    // Removes the node (and its subtree) from the document; this object is deleted.
    void deleteNode();
    // Removes the content (children other than attributes, the value with them).
    void clear();

    int treeDepth() const;    // root element 0
    QString fullPath() const; // "/root/child"; an attribute adds "/name"
    QString content() const;  // the content written compactly, without the element's own tags
    QString writeToString() const;

private:
    friend class Document;
    Node(Document* document, pugi::xml_node_struct* node, pugi::xml_attribute_struct* attribute);
    Document* document_;
    pugi::xml_node_struct* node_;      // the node, or for attributes the element
    pugi::xml_attribute_struct* attr_; // attributes only
};

class Document : public QObject {
    Q_OBJECT
public:
    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    // A new document with the declaration (version 1.0, UTF-8) and a root element of that name.
    void createName(const QString& rootName);
    // Replaces the content. Throws XmlError (the document is then empty).
    void readFromString(const QString& text);
    // The same for a text already in UTF-8 (no byte-order mark), parsed in place: the document
    // keeps the bytes instead of copying them.
    void readFromUtf8(QByteArray utf8);
    void readFromBytes(const QByteArray& bytes);
    // Puts the declaration (version 1.0, UTF-8) first: in place of a declaration that is the
    // first node, else in front of the content. As if the text had begun with it instead.
    void setUtf8Declaration();
    QString writeToString() const;
    QByteArray writeToBytes() const { return writeToString().toUtf8(); }

    OutputFormat format() const { return format_; }
    void setFormat(OutputFormat f) { format_ = f; }
    bool preserveWhiteSpace() const { return preserveWhiteSpace_; }
    void setPreserveWhiteSpace(bool on) { preserveWhiteSpace_ = on; }

    Node* root() const; // the first element, nullptr when none
    Node* findFirst() const;
    Node* findNext(const Node* node) const;
    // Every element of that name (compared exactly) in the order of findFirst()/findNext(),
    // without making node objects for the others.
    QList<Node*> elementsByName(const QString& name) const;
    // The first of them, nullptr when none.
    Node* firstElementByName(const QString& name) const;

    // The node object of a pugixml node (made on first use).
    Node* wrap(pugi::xml_node_struct* node, pugi::xml_attribute_struct* attribute = nullptr) const;

private:
    friend class Node;
    // original: the text the data was made from (where a parse error lies: data may have
    // been changed by parsing in place).
    void parseUtf8(char* data, size_t size, bool inPlace, const QString* original = nullptr);
    void forget(pugi::xml_node_struct* subtree, bool includeSelf);
    void forgetAll();
    std::unique_ptr<pugi::xml_document> doc_;
    QByteArray inplace_; // the text readFromUtf8 parsed in place (the document's strings point into it)
    OutputFormat format_ = OutputFormat::Compact;
    bool preserveWhiteSpace_ = false;
    mutable QHash<const void*, Node*> nodes_;
};

// Typed values of element and attribute texts. Written: floats with "." in their shortest
// exact form, "true"/"false", ISO 8601 local date-times "yyyy-MM-ddTHH:mm:ss" (".zzz" when
// there are milliseconds). Read leniently: blanks around are ignored, a "," is taken for the
// decimal point, Booleans also as 1/0/-1/yes/no in any case, date-times also with a blank in
// place of the "T", a fraction of seconds, a "Z" or offset (converted to local time), or as a
// date or a time alone (a time alone lies on 1899-12-30, day 0). Unreadable or empty text
// gives no value.
enum class DateTimePart { DateTime, Date, Time };
QString xmlFloatText(double value);
QByteArray xmlFloatTextUtf8(double value); // the same text in bytes
std::optional<double> xmlParseFloat(const QString& text);
QString xmlBoolText(bool value);
std::optional<bool> xmlParseBool(const QString& text);
QString xmlDateTimeText(const QDateTime& value, DateTimePart part = DateTimePart::DateTime);
std::optional<QDateTime> xmlParseDateTime(const QString& text);

// Bytes of an XML document as text: byte-order mark, else the declared encoding, else UTF-8
// when valid, else the ANSI code page.
QString decodeXmlBytes(const QByteArray& bytes);

} // namespace qz::xml
