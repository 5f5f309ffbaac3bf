/*
 * Keeps an XML tree in pugixml, hands it out as QObject nodes and writes it back as text in one of
 * several layouts. Input is brought to UTF-8 and parsed in place, so the buffer kept in inplace_
 * must live as long as the tree whose strings point into it. Node objects are made on demand by
 * wrap() and shared through the table nodes_, keyed by the pugixml pointer. A node object has to
 * go before the part of the tree it points to, which is what forget() and forgetAll() see to.
 * Output runs from Writer through escape() into TextOut, and the free functions at the end convert
 * numbers, booleans, dates and raw bytes.
 */
#include "platform/xml/xml_document.h"

#include "platform/text/text_codec.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cstring>
#include <pugixml.hpp>
#include <string_view>

namespace qz::xml {

namespace {

// Indexed by the integer value of ElementType in elementTypeName(), so the position of an entry
// counts: a new type needs its name at the matching place.
const char* const kTypeNames[] = {"Element",     "Attribute",   "CharData",    "Comment",     "CData",
                                  "CondSection", "Declaration", "Stylesheet",  "DocType",     "DtdElement",
                                  "DtdAttList",  "DtdEntity",   "DtdNotation", "Instruction", "WhiteSpace",
                                  "QuotedText",  "EndTag",      "Error"};
// Writer::indent() takes just the length of this text, two, and writes that many spaces per level;
// other characters put here would not show up.
const char kIndent[] = "  ";
const char kLineEnd[] = "\r\n";

// UTF-8 decoded as it stands: a text, name or value that begins with U+FEFF keeps it, where
// QString::fromUtf8 would take it for a byte-order mark and drop it (the document's own mark
// is gone before pugixml sees the text).
QString decodeUtf8(const char* s, size_t n) {
    const QByteArrayView bytes(s, qsizetype(n));
    if (!bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes);
    // ConvertInitialBom passes the leading mark through as an ordinary U+FEFF. Stateless fits a
    // piece that is decoded whole, with nothing carried over to a next call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}
QString str(const char* utf8) {
    return decodeUtf8(utf8, std::strlen(utf8));
}
std::string bytes(const QString& s) {
    return s.toStdString();
}

// An empty string counts as blank too. The four characters are the white space of XML; a no-break
// space is content.
bool isBlank(const char* s) {
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// What the writer writes to: UTF-16 straight away, so that a document of megabytes is not
// first written as UTF-8 and then converted. The pieces are whole characters (texts are cut at
// ASCII characters only); ASCII pieces, nearly all of a document, are widened as they come.
class TextOut {
public:
    void reserve(qsizetype n) { text_.reserve(n); }
    TextOut& operator+=(char c) { return append(&c, 1); }
    TextOut& operator+=(const char* s) { return append(s, std::strlen(s)); }
    // n counts bytes, not characters, and a multi-byte character must not be split between two
    // calls, since each piece is decoded by itself.
    TextOut& append(const char* s, size_t n) {
        if (isAscii(s, n))
            text_.append(QLatin1StringView(s, qsizetype(n)));
        else
            appendUtf8(s, n);
        return *this;
    }
    TextOut& appendSpaces(qsizetype n) {
        text_.resize(text_.size() + n, u' ');
        return *this;
    }
    // Moves the text out, so it is the last call on this object.
    QString take() { return std::move(text_); }

private:
    void appendUtf8(const char* s, size_t n) { text_.append(decodeUtf8(s, n)); }
    // Every byte is gathered into one word by OR, and a single test at the end looks for bit 7,
    // which is set in each byte of a non-ASCII UTF-8 character. memcpy allows for unaligned input.
    // The odd bytes of the tail land in the lowest byte, which the mask covers as well.
    static bool isAscii(const char* s, size_t n) {
        size_t i = 0;
        quint64 high = 0;
        for (; i + 8 <= n; i += 8) {
            quint64 w;
            std::memcpy(&w, s + i, 8);
            high |= w;
        }
        for (; i < n; ++i)
            high |= uchar(s[i]);
        return (high & 0x8080808080808080ull) == 0;
    }
    QString text_;
};

// Writes s with the characters that XML reserves turned into references. For the text "a<b" the
// loop appends "a", then "&lt;", then "b", and stops at the terminator.
void escape(TextOut& out, const char* s, bool attribute) {
    for (; *s; ++s) {
        // The run up to the next character that may need a reference goes in one piece (texts
        // of megabytes, such as Base64 content, would otherwise be copied a byte at a time).
        const size_t plain = std::strcspn(s, attribute ? "&<>\"\n\r\t" : "&<>\r");
        out.append(s, plain);
        s += plain;
        // Without this exit the loop's ++s would step over the terminator and read past the
        // string.
        if (!*s) break;
        switch (*s) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        // In an attribute a reader turns a raw line feed or tab into a space, so there the
        // reference is what keeps it; in text both stand as they are.
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\r':
            // A reader turns a raw CR (and CR LF) into LF: only the reference keeps it.
            out += "&#13;";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            out += *s;
        }
    }
}

// Attributes come out in tree order, each with a space before it, so the caller writes none after
// the name.
void writeAttributes(TextOut& out, pugi::xml_node n) {
    for (pugi::xml_attribute a : n.attributes()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        escape(out, a.value(), true);
        out += '"';
    }
}

// Walks a subtree by recursion: node() chooses by type, element() writes the tags, and children()
// goes back to node() one level deeper. Preserve writes blank texts, the other formats drop them,
// and Readable alone adds indentation and line ends.
class Writer {
public:
    explicit Writer(OutputFormat f) : format_(f) {}
    TextOut out;

    void node(pugi::xml_node n, int depth) {
        const pugi::xml_node_type type = n.type();
        // Blank text goes before any indentation is written, so it leaves no empty line behind in
        // Readable.
        if (format_ != OutputFormat::Preserve && type == pugi::node_pcdata && isBlank(n.value())) return;
        const bool readable = format_ == OutputFormat::Readable;
        // Text and CDATA indent in their own cases below; the other kinds share this call.
        if (readable && type != pugi::node_pcdata && type != pugi::node_cdata) indent(depth);
        switch (type) {
        // The document node has no markup of its own, so its children keep the same depth and the
        // root element starts at column one. Returning skips the line end below, as each child has
        // written its own.
        case pugi::node_document:
            for (pugi::xml_node c : n.children())
                node(c, depth);
            return;
        case pugi::node_element:
            element(n, depth);
            return;
        case pugi::node_pcdata:
            if (readable) indent(depth);
            escape(out, n.value(), false);
            break;
        case pugi::node_cdata:
            if (readable) indent(depth);
            out += "<![CDATA[";
            out += n.value();
            out += "]]>";
            break;
        case pugi::node_comment:
            out += "<!--";
            out += n.value();
            out += "-->";
            break;
        case pugi::node_declaration:
            out += "<?";
            out += n.name();
            writeAttributes(out, n);
            out += "?>";
            break;
        case pugi::node_pi:
            out += "<?";
            out += n.name();
            // An instruction without data is written without a space after its name.
            if (*n.value()) {
                out += ' ';
                out += n.value();
            }
            out += "?>";
            break;
        case pugi::node_doctype:
            out += "<!DOCTYPE ";
            out += n.value();
            out += '>';
            break;
        default:
            return;
        }
        if (readable) out += kLineEnd;
    }

    // The content of an element, without its own tags.
    void children(pugi::xml_node n, int depth) {
        for (pugi::xml_node c : n.children())
            node(c, depth);
    }

    // For an element that element() has found to hold nothing but text and CDATA. No line ends or
    // spaces are added, since they would become part of the value when read back. Blank pieces
    // next to other content are written here, though node() would drop them.
    void textOnly(pugi::xml_node n) {
        for (pugi::xml_node c : n.children()) {
            if (c.type() == pugi::node_cdata) {
                out += "<![CDATA[";
                out += c.value();
                out += "]]>";
            } else {
                escape(out, c.value(), false);
            }
        }
    }

private:
    void indent(int depth) { out.appendSpaces(qsizetype(depth) * qsizetype(sizeof kIndent - 1)); }

    // Expects the caller to have indented the start tag. In Readable, an element a holding b with
    // the text x gives "<a>", then "  <b>x</b>", then "</a>", each on its own line; the other
    // formats put no line ends between them.
    void element(pugi::xml_node n, int depth) {
        const char* const name = n.name();
        out += '<';
        out += name;
        if (n.first_attribute()) writeAttributes(out, n);
        // any says whether something will be written between the tags, onlyText whether it is text
        // and CDATA alone. The two must follow the same rule for blank text as node(), or an
        // element might get a pair of tags around nothing.
        bool any = false, onlyText = true;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            const pugi::xml_node_type type = c.type();
            if (type == pugi::node_pcdata) {
                // Blank text does not count as content here, so an element holding two spaces
                // becomes an empty tag unless the format is Preserve.
                if (format_ != OutputFormat::Preserve && isBlank(c.value())) continue;
                any = true;
            } else {
                any = true;
                if (type != pugi::node_cdata) {
                    onlyText = false;
                    break; // an element or the like: nothing more to learn
                }
            }
        }
        const bool readable = format_ == OutputFormat::Readable;
        if (!any) {
            out += "/>";
        } else if (onlyText || !readable) {
            out += '>';
            // Text on one line is a matter for Readable; in the other formats children() adds no
            // layout and node() decides about blank texts.
            if (onlyText && readable)
                textOnly(n);
            else
                children(n, depth + 1);
            out += "</";
            out += name;
            out += '>';
        } else {
            out += '>';
            out += kLineEnd;
            children(n, depth + 1);
            // The end tag stands on a line of its own, so it needs the indentation that node()
            // gave the start tag.
            indent(depth);
            out += "</";
            out += name;
            out += '>';
        }
        if (readable) out += kLineEnd;
    }

    OutputFormat format_;
};

// Turns a byte offset in UTF-8 text into a line and column, both counted from 1. An offset past
// the end stops at the end of the text.
int lineOf(std::string_view text, ptrdiff_t offset, int* column) {
    int line = 1, col = 1;
    for (ptrdiff_t i = 0; i < offset && i < ptrdiff_t(text.size()); ++i) {
        if (text[size_t(i)] == '\n') {
            ++line;
            col = 1;
        } else if ((uchar(text[size_t(i)]) & 0xC0) != 0x80) {
            ++col;
        }
    }
    *column = col;
    return line;
}

} // namespace

// A value outside the table gives a null string.
QString elementTypeName(ElementType type) {
    const int i = int(type);
    return i >= 0 && i < int(std::size(kTypeNames)) ? QString::fromLatin1(kTypeNames[i]) : QString();
}

// ---------------------------------------------------------------------------------------------

// The document owns its node objects through its table of them, not as Qt children: a Qt
// parent takes time linear in its number of children to let go of each one, which made
// freeing a document of many wrapped nodes quadratic.
Node::Node(Document* document, pugi::xml_node_struct* node, pugi::xml_attribute_struct* attribute)
    : QObject(nullptr), document_(document), node_(node), attr_(attribute) {}

// A node object deleted from outside the document (a script's Free) lets go of its entry in the
// table, so the next look-up makes a new one; the node itself stays in the document.
Node::~Node() {
    // The same key as in wrap(). An attribute object also holds its owner in node_, so attr_ has
    // to be asked first, or the owner's entry would be looked up instead.
    const void* key = attr_ ? static_cast<const void*>(attr_) : static_cast<const void*>(node_);
    const auto it = document_->nodes_.constFind(key);
    // An object that was already taken out of the table finds nothing here, and the comparison
    // keeps it from erasing an entry that belongs to another object.
    if (it != document_->nodes_.cend() && it.value() == this) document_->nodes_.erase(it);
}

// Attributes are told apart by attr_ before the node type is asked, because node_ is the owning
// element for them.
ElementType Node::elementType() const {
    if (attr_) return ElementType::Attribute;
    const pugi::xml_node n(node_);
    switch (n.type()) {
    case pugi::node_element:
        return ElementType::Element;
    case pugi::node_pcdata:
        // Text of white space alone, or empty text, is a type of its own to callers, though
        // pugixml has one type for both.
        return isBlank(n.value()) ? ElementType::WhiteSpace : ElementType::CharData;
    case pugi::node_cdata:
        return ElementType::CData;
    case pugi::node_comment:
        return ElementType::Comment;
    case pugi::node_declaration:
        return ElementType::Declaration;
    case pugi::node_doctype:
        return ElementType::DocType;
    case pugi::node_pi:
        return qstrcmp(n.name(), "xml-stylesheet") == 0 ? ElementType::Stylesheet : ElementType::Instruction;
    default:
        return ElementType::Error;
    }
}

QString Node::name() const {
    if (attr_) return str(pugi::xml_attribute(attr_).name());
    return str(pugi::xml_node(node_).name());
}

// For an element this is its first text or CDATA child, not all of its text joined:
// "<a>x<b/>y</a>" gives "x". An element without one gives a null string.
QString Node::value() const {
    if (attr_) return str(pugi::xml_attribute(attr_).value());
    const pugi::xml_node n(node_);
    if (n.type() != pugi::node_element) return str(n.value());
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return str(c.value());
    return {};
}

// Chooses the same text as value(), but as a view into the tree's own memory. It holds until that
// value is changed, its node is removed or the document is read anew.
QByteArrayView Node::valueUtf8View() const {
    if (attr_) return QByteArrayView(pugi::xml_attribute(attr_).value());
    const pugi::xml_node n(node_);
    if (n.type() != pugi::node_element) return QByteArrayView(n.value());
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return QByteArrayView(c.value());
    return {};
}

// Byte offset of the element's name in the parsed UTF-8 text, the position after its "<". In
// "<a><b/></a>" the element b is at 4. Attributes, other node types and elements added after
// parsing give -1.
qsizetype Node::sourceOffset() const {
    const pugi::xml_node n(node_);
    if (attr_ || n.type() != pugi::node_element) return -1;
    // Parsed in place, a name points into the text the document keeps; a name set later does not.
    const QByteArray& text = document_->inplace_;
    // Compared as integers, since the name may lie in a different memory block and the language
    // gives no order to pointers of separate blocks.
    const auto name = quintptr(n.name());
    const auto begin = quintptr(text.constData());
    if (text.isEmpty() || name < begin || name >= begin + quintptr(text.size())) return -1;
    return qsizetype(name - begin);
}

// The counterpart of value(): in an element it replaces the first text or CDATA child and leaves
// the others, so "<a>x<b/>y</a>" set to "z" becomes "<a>z<b/>y</a>".
void Node::setValue(const QString& value) {
    if (attr_) {
        pugi::xml_attribute(attr_).set_value(bytes(value).c_str());
        return;
    }
    pugi::xml_node n(node_);
    if (n.type() != pugi::node_element) {
        n.set_value(bytes(value).c_str());
        return;
    }
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            c.set_value(bytes(value).c_str());
            return;
        }
    // Reached when the element has no text yet. An empty value adds an empty text child as well,
    // which Preserve writes as a start and an end tag.
    n.append_child(pugi::node_pcdata).set_value(bytes(value).c_str());
}

// The parent of an attribute is the element that bears it. The root element has none: the pugixml
// document node above it is not handed out.
Node* Node::parentNode() const {
    if (attr_) return document_->wrap(node_);
    const pugi::xml_node p = pugi::xml_node(node_).parent();
    if (!p || p.type() == pugi::node_document) return nullptr;
    return document_->wrap(p.internal_object());
}

// Counts attributes by walking their list. A declaration has attributes in pugixml too, but gives
// 0 here, so that node() indexes its children from 0.
int Node::directNodeCount() const {
    if (attr_) return 0;
    int count = 0;
    for (pugi::xml_attribute a = pugi::xml_node(node_).first_attribute(); a; a = a.next_attribute())
        ++count;
    return pugi::xml_node(node_).type() == pugi::node_element ? count : 0;
}

// Counts children of all types, texts and comments included; elementCount() leaves those out.
int Node::containerCount() const {
    if (attr_) return 0;
    int count = 0;
    for (pugi::xml_node c = pugi::xml_node(node_).first_child(); c; c = c.next_sibling())
        ++count;
    return count;
}

int Node::nodeCount() const {
    return directNodeCount() + containerCount();
}

int Node::elementCount() const {
    if (attr_) return 0;
    int count = 0;
    for (pugi::xml_node c = pugi::xml_node(node_).first_child(); c; c = c.next_sibling())
        count += c.type() == pugi::node_element;
    return count;
}

// One index runs over attributes first, then children. With two attributes and three children,
// index 1 is the second attribute, index 2 is container(0), and index 5 gives null.
Node* Node::node(int index) const {
    const int direct = directNodeCount();
    if (index < 0) return nullptr;
    if (index < direct) {
        pugi::xml_attribute a = pugi::xml_node(node_).first_attribute();
        for (int i = 0; i < index; ++i)
            a = a.next_attribute();
        return document_->wrap(node_, a.internal_object());
    }
    return container(index - direct);
}

// Walks the sibling list from its start on each call, so the cost grows with the index; the walk
// ends early, with null, when the children run out.
Node* Node::container(int index) const {
    if (attr_ || index < 0) return nullptr;
    pugi::xml_node c = pugi::xml_node(node_).first_child();
    for (int i = 0; c && i < index; ++i)
        c = c.next_sibling();
    return c ? document_->wrap(c.internal_object()) : nullptr;
}

// Looks at direct children and takes the first match in document order.
Node* Node::nodeByName(const QString& name) const {
    if (attr_) return nullptr;
    const pugi::xml_node c = pugi::xml_node(node_).child(bytes(name).c_str());
    return c ? document_->wrap(c.internal_object()) : nullptr;
}

// Appends a new element even if one of that name is there; nodeFindOrCreate() is the call that
// reuses it. Null means this node cannot have children.
Node* Node::nodeNew(const QString& name) {
    pugi::xml_node n(node_);
    if (attr_ || n.type() != pugi::node_element) return nullptr;
    pugi::xml_node c = n.append_child(bytes(name).c_str());
    return document_->wrap(c.internal_object());
}

Node* Node::nodeNewValue(const QString& name, const QString& value) {
    Node* c = nodeNew(name);
    if (c) c->setValue(value);
    return c;
}

// Makes no Node object for the new element, so adding many of them does not fill the table. An
// empty value leaves the element without a text child, unlike nodeNewValue().
void Node::appendTextElement(const QString& name, const QString& value) {
    pugi::xml_node n(node_);
    if (attr_ || n.type() != pugi::node_element) return;
    pugi::xml_node c = n.append_child(bytes(name).c_str());
    if (!value.isEmpty()) c.append_child(pugi::node_pcdata).set_value(bytes(value).c_str());
}

// The same for text that is already UTF-8, without a conversion. pugixml reads up to the first
// zero byte and copies what it is given.
void Node::appendTextElement(const QByteArray& nameUtf8, const QByteArray& valueUtf8) {
    pugi::xml_node n(node_);
    if (attr_ || n.type() != pugi::node_element) return;
    pugi::xml_node c = n.append_child(nameUtf8.constData());
    if (!valueUtf8.isEmpty()) c.append_child(pugi::node_pcdata).set_value(valueUtf8.constData());
}

// Appends one element with a child for each entry, in list order. An entry with empty text still
// gets its element, just without a text child.
void Node::appendElementWithTexts(const QByteArray& nameUtf8, const QList<ElementTextUtf8Data>& children) {
    pugi::xml_node n(node_);
    if (attr_ || n.type() != pugi::node_element) return;
    pugi::xml_node record = n.append_child(nameUtf8.constData());
    for (const ElementTextUtf8Data& e : children) {
        pugi::xml_node c = record.append_child(e.name.constData());
        if (!e.text.isEmpty()) c.append_child(pugi::node_pcdata).set_value(e.text.constData());
    }
}

// Base64 may be broken over lines in a document, so white space is taken out before the strict
// decoding, which would stop at it: "SGVs", a line end and "bG8=" give "Hello". Empty content
// gives an empty array; other content that is not Base64 throws XmlError with the path of the
// node.
QByteArray Node::binaryValue() const {
    QByteArray text = value().toLatin1();
    text.replace(' ', QByteArray())
        .replace('\r', QByteArray())
        .replace('\n', QByteArray())
        .replace('\t', QByteArray());
    if (text.isEmpty()) return {};
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw XmlError(QStringLiteral("XML: element %1 holds no base64 content").arg(fullPath()));
    return *decoded;
}

void Node::setBinaryValue(const QByteArray& data) {
    setValue(QString::fromLatin1(data.toBase64()));
}

// Name and first text of each child element in one pass, without making Node objects. An element
// without text is listed with a null text, so the entries match elementCount().
QList<Node::ElementText> Node::childElementTexts() const {
    QList<ElementText> out;
    if (attr_) return out;
    for (pugi::xml_node c : pugi::xml_node(node_).children()) {
        if (c.type() != pugi::node_element) continue;
        ElementText e{str(c.name()), QString()};
        for (pugi::xml_node t : c.children())
            if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) {
                e.text = str(t.value());
                break;
            }
        out.append(std::move(e));
    }
    return out;
}

// As childElementTexts(), but with views into the tree: the list must not be used after the
// children are changed or removed, or the document is read again.
QList<Node::ElementTextUtf8> Node::childElementTextsUtf8() const {
    QList<ElementTextUtf8> out;
    if (attr_) return out;
    for (pugi::xml_node c : pugi::xml_node(node_).children()) {
        if (c.type() != pugi::node_element) continue;
        ElementTextUtf8 e{QByteArrayView(c.name()), QByteArrayView()};
        for (pugi::xml_node t : c.children())
            if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) {
                e.text = QByteArrayView(t.value());
                break;
            }
        out.append(e);
    }
    return out;
}

QList<Node*> Node::elementsByName(const QString& name) const {
    QList<Node*> out;
    if (attr_) return out;
    const std::string n = bytes(name);
    for (pugi::xml_node c = pugi::xml_node(node_).child(n.c_str()); c; c = c.next_sibling(n.c_str()))
        out.append(document_->wrap(c.internal_object()));
    return out;
}

Node* Node::nodeFindOrCreate(const QString& name) {
    Node* c = nodeByName(name);
    return c ? c : nodeNew(name);
}

// Appends without looking for the name first; setAttribute() is the call that replaces a value.
void Node::attributeAdd(const QString& name, const QString& value) {
    pugi::xml_node n(node_);
    if (attr_ || n.type() != pugi::node_element) return;
    n.append_attribute(bytes(name).c_str()).set_value(bytes(value).c_str());
}

void Node::attributesClear() {
    pugi::xml_node n(node_);
    if (attr_) return;
    // The node objects of the attributes must go while the attributes still exist, as the loop
    // reads the next one from the tree. take() gives null for an attribute that was never wrapped,
    // and deleting null does nothing.
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        delete document_->nodes_.take(a.internal_object());
    n.remove_attributes();
}

bool Node::hasAttribute(const QString& name) const {
    return !attr_ && pugi::xml_node(node_).attribute(bytes(name).c_str());
}

// A missing attribute and an empty one both give an empty string; hasAttribute() tells them apart.
QString Node::attribute(const QString& name) const {
    return attr_ ? QString() : str(pugi::xml_node(node_).attribute(bytes(name).c_str()).value());
}

void Node::setAttribute(const QString& name, const QString& value) {
    pugi::xml_node n(node_);
    if (attr_ || n.type() != pugi::node_element) return;
    pugi::xml_attribute a = n.attribute(bytes(name).c_str());
    if (!a) a = n.append_attribute(bytes(name).c_str());
    a.set_value(bytes(value).c_str());
}

// Removes the node from the tree and deletes this object, so the caller's pointer is dead
// afterwards, as are pointers to node objects of its attributes and descendants.
void Node::deleteNode() {
    Document* doc = document_;
    if (attr_) {
        pugi::xml_node owner(node_);
        pugi::xml_attribute a(attr_);
        // The table entry goes first, while attr_ is still a live key.
        doc->nodes_.remove(attr_);
        owner.remove_attribute(a);
        delete this;
        return;
    }
    pugi::xml_node n(node_);
    doc->nodes_.remove(node_); // this object goes last, below
    // Has to come before remove_child(), since it walks the subtree to find the node objects in
    // it. As this object's own entry is already gone, it is not deleted here a first time.
    doc->forget(node_, true);
    n.parent().remove_child(n);
    delete this;
}

// Removes the children and their node objects; the attributes stay.
void Node::clear() {
    pugi::xml_node n(node_);
    if (attr_) return;
    document_->forget(node_, false);
    while (pugi::xml_node c = n.first_child())
        n.remove_child(c);
}

// The root element has depth 0: the count starts at -1 because the document node is passed on the
// way up. In "<a><b x=''/></a>" a is 0, b is 1 and the attribute x is 2.
int Node::treeDepth() const {
    if (attr_) return document_->wrap(node_)->treeDepth() + 1;
    int depth = -1;
    for (pugi::xml_node p = pugi::xml_node(node_).parent(); p; p = p.parent())
        ++depth;
    return depth;
}

// Built from the node upwards, so each name is put in front: "/a/b", or "/a/b/x" for an attribute.
// A text node has no name and ends its path with a bare slash, as in "/a/".
QString Node::fullPath() const {
    if (attr_) return document_->wrap(node_)->fullPath() + u'/' + name();
    QString path;
    for (pugi::xml_node p(node_); p && p.type() != pugi::node_document; p = p.parent())
        path.prepend(u'/' + str(p.name()));
    return path;
}

// The inner markup of an element, in Compact whatever the document's own format is, so blank texts
// are missing from it. Other nodes give their raw value, without references.
QString Node::content() const {
    if (attr_) return value();
    const pugi::xml_node n(node_);
    if (n.type() != pugi::node_element) return str(n.value());
    Writer w(OutputFormat::Compact);
    w.children(n, 0);
    return w.out.take();
}

QString Node::writeToString() const {
    if (attr_) {
        TextOut out;
        out += pugi::xml_attribute(attr_).name();
        out += "=\"";
        escape(out, pugi::xml_attribute(attr_).value(), true);
        out += '"';
        return out.take();
    }
    Writer w(document_->format());
    // Depth 0 puts the subtree at the left margin however deep it sits in the document.
    w.node(pugi::xml_node(node_), 0);
    return w.out.take();
}

// ---------------------------------------------------------------------------------------------

Document::Document(QObject* parent) : QObject(parent), doc_(std::make_unique<pugi::xml_document>()) {}

// Must run here, while nodes_ still exists: the destructor of each Node looks itself up in that
// table.
Document::~Document() {
    forgetAll();
}

void Document::forgetAll() {
    // The list is copied and the table emptied before the objects are deleted, so their
    // destructors find no entry and the table does not change during the deletion.
    const auto all = nodes_.values();
    nodes_.clear();
    qDeleteAll(all);
}

// Deletes the node objects below subtree, and with includeSelf those of the node itself and its
// attributes. The tree is left as it is, so this has to be called before the nodes are removed
// from it.
void Document::forget(pugi::xml_node_struct* subtree, bool includeSelf) {
    struct Walk : pugi::xml_tree_walker {
        Document* d;
        bool for_each(pugi::xml_node& n) override {
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                delete d->nodes_.take(a.internal_object());
            delete d->nodes_.take(n.internal_object());
            return true;
        }
    } walk;
    walk.d = this;
    pugi::xml_node top(subtree);
    top.traverse(walk);
    if (!includeSelf) return;
    // traverse() visits the descendants but not the node it starts from, so that one is handled
    // here.
    for (pugi::xml_attribute a = top.first_attribute(); a; a = a.next_attribute())
        delete nodes_.take(a.internal_object());
    delete nodes_.take(subtree);
}

// Starts a new document with a declaration and an empty root element. Existing node objects go
// first, as reset() frees what they point to.
void Document::createName(const QString& rootName) {
    forgetAll();
    doc_->reset();
    pugi::xml_node decl = doc_->append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    doc_->append_child(bytes(rootName).c_str());
}

// Replaces a declaration that stands first, with whatever other attributes it had, or adds one; it
// is put in front because XML allows it nowhere else.
void Document::setUtf8Declaration() {
    pugi::xml_node first = doc_->first_child();
    if (first.type() == pugi::node_declaration) {
        forget(first.internal_object(), true);
        doc_->remove_child(first);
    }
    pugi::xml_node decl = doc_->prepend_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
}

void Document::readFromString(const QString& text) {
    // Parsed in place in a copy of its own; errors are placed in the text as given.
    QByteArray utf8 = text.toUtf8();
    parseUtf8(utf8.data(), size_t(utf8.size()), true, &text);
    // Moving hands over the same memory block, so the pointers pugixml has set into it stay valid;
    // a copy would not do. It comes after parseUtf8(), which clears inplace_, and is skipped when
    // that throws.
    inplace_ = std::move(utf8);
}

void Document::readFromUtf8(QByteArray utf8) {
    // Parsing in place writes into the buffer, so bytes shared with another QByteArray have to be
    // separated first.
    utf8.detach();
    parseUtf8(utf8.data(), size_t(utf8.size()), true);
    inplace_ = std::move(utf8);
}

// Drops the old content before it parses, so a failure leaves an empty document and throws
// XmlError. With inPlace the caller must keep data alive for as long as the tree; original is the
// text in which an error is to be placed, as parsing alters the buffer.
void Document::parseUtf8(char* data, size_t size, bool inPlace, const QString* original) {
    forgetAll();
    doc_->reset();
    inplace_.clear(); // no string of the document points into it any more
    unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi |
                       pugi::parse_doctype;
    // Without this option pugixml drops texts of white space alone, and the Preserve format cannot
    // bring them back.
    if (preserveWhiteSpace_) options |= pugi::parse_ws_pcdata;
    const pugi::xml_parse_result r = inPlace
                                         ? doc_->load_buffer_inplace(data, size, options, pugi::encoding_utf8)
                                         : doc_->load_buffer(data, size, options, pugi::encoding_utf8);
    if (r) return;
    // pugixml keeps what it had read up to the error; half a tree is not to be handed out.
    doc_->reset();
    int column = 0;
    // r.offset counts bytes of UTF-8, so the text is encoded again to be searched; an index into
    // UTF-16 would be off after the first non-ASCII character.
    const QByteArray originalUtf8 = original ? original->toUtf8() : QByteArray();
    const int line = original
                         ? lineOf(std::string_view(originalUtf8.constData(), size_t(originalUtf8.size())),
                                  r.offset, &column)
                         : lineOf(std::string_view(data, size), r.offset, &column);
    throw XmlError(
        QStringLiteral("XML: %1 at line %2, column %3").arg(str(r.description())).arg(line).arg(column));
}

// The encoding is settled in decodeXmlBytes(). From there on the text is parsed as UTF-8, whatever
// its declaration says.
void Document::readFromBytes(const QByteArray& bytes) {
    readFromString(decodeXmlBytes(bytes));
}

QString Document::writeToString() const {
    Writer w(format_);
    // A parsed text of megabytes comes out about as long as it went in: one buffer for it.
    if (!inplace_.isEmpty()) w.out.reserve(inplace_.size() + inplace_.size() / 16 + 4096);
    w.node(*doc_, 0);
    return w.out.take();
}

// The first element at the top level; a declaration, comments or a doctype before it are passed
// over. Null for an empty document.
Node* Document::root() const {
    for (pugi::xml_node c = doc_->first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return wrap(c.internal_object());
    return nullptr;
}

Node* Document::findFirst() const {
    return root();
}

// Steps through the elements in document order, beginning with findFirst(). In
// "<a><b><c/></b><d/></a>" it goes from a to b, c and d, then gives null: c has no sibling, so the
// search climbs to b and finds d. Null, an attribute or a node of another document gives null.
Node* Document::findNext(const Node* node) const {
    if (!node || node->document() != this || node->attr_) return nullptr;
    pugi::xml_node n(node->node_);
    // Depth first: the first child element, else the next element after n or an ancestor.
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return wrap(c.internal_object());
    for (pugi::xml_node p = n; p && p.type() != pugi::node_document; p = p.parent())
        for (pugi::xml_node s = p.next_sibling(); s; s = s.next_sibling())
            if (s.type() == pugi::node_element) return wrap(s.internal_object());
    return nullptr;
}

// Searches the whole tree at any depth, in document order, while Node::elementsByName() stays with
// the direct children. Every match gets a node object.
QList<Node*> Document::elementsByName(const QString& name) const {
    struct Walk : pugi::xml_tree_walker {
        const Document* d;
        std::string name;
        QList<Node*> out;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_element && name == n.name()) out.append(d->wrap(n.internal_object()));
            return true;
        }
    } walk;
    walk.d = this;
    walk.name = bytes(name);
    doc_->traverse(walk);
    return walk.out;
}

Node* Document::firstElementByName(const QString& name) const {
    struct Walk : pugi::xml_tree_walker {
        std::string name;
        pugi::xml_node found;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() != pugi::node_element || name != n.name()) return true;
            found = n;
            // Returning false ends the walk at the first match, so just that one element is
            // wrapped.
            return false;
        }
    } walk;
    walk.name = bytes(name);
    doc_->traverse(walk);
    return walk.found ? wrap(walk.found.internal_object()) : nullptr;
}

// Gives the same object for the same node as long as it lives, so pointers can be compared. The
// document owns it; callers keep it no longer than the node stays in the tree. For an attribute,
// node is the owning element.
Node* Document::wrap(pugi::xml_node_struct* node, pugi::xml_attribute_struct* attribute) const {
    if (!node) return nullptr;
    const void* key = attribute ? static_cast<const void*>(attribute) : static_cast<const void*>(node);
    // The look-up inserts a null entry if there is none, filled at once below. The reference stays
    // valid because the Node constructor does not touch the table.
    Node*& slot = nodes_[key];
    if (!slot) slot = new Node(const_cast<Document*>(this), node, attribute);
    return slot;
}

QString xmlFloatText(double value) {
    return QString::fromLatin1(xmlFloatTextUtf8(value));
}

// The fewest digits that read back as the same double, with a point whatever the locale: 0.1 gives
// "0.1".
QByteArray xmlFloatTextUtf8(double value) {
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

std::optional<double> xmlParseFloat(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    if (!t.contains(QLatin1Char('.'))) t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    return d;
}

QString xmlBoolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Case and surrounding spaces do not matter. Other words give nullopt rather than false, so the
// caller can tell bad input from a plain no.
std::optional<bool> xmlParseBool(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("-1") ||
        t == QLatin1String("yes"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no")) return false;
    return std::nullopt;
}

QString xmlDateTimeText(const QDateTime& value, DateTimePart part) {
    const QTime time = value.time();
    // Milliseconds appear when they are not zero: "08:05:03", but "08:05:03.250". No zone is
    // written, and xmlParseDateTime() takes such a text as local time.
    const QString timeFormat = time.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
    switch (part) {
    case DateTimePart::Date:
        return value.date().toString(QStringLiteral("yyyy-MM-dd"));
    case DateTimePart::Time:
        return time.toString(timeFormat);
    case DateTimePart::DateTime:
        break;
    }
    return value.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') + time.toString(timeFormat);
}

std::optional<QDateTime> xmlParseDateTime(const QString& text) {
    // Groups 1 to 3 are the date, 4 to 7 the time with optional seconds and fraction, 8 the zone.
    // A time stands at the start or after "T" or a space.
    static const QRegularExpression re(QStringLiteral(
        "^(?:(\\d{4})-(\\d{1,2})-(\\d{1,2}))?(?:(?:^|[T ])(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?"
        "\\s*(Z|[+-]\\d{2}:?\\d{2})?$"));
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const QRegularExpressionMatch m = re.match(t);
    // Each part of the pattern is optional, so a zone alone would match; a date or a time has to
    // be there.
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(4).isEmpty())) return std::nullopt;
    // The date given to a text that holds a time alone.
    QDate date(1899, 12, 30);
    if (!m.captured(1).isEmpty()) {
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (!date.isValid()) return std::nullopt;
    }
    QTime time(0, 0);
    if (!m.captured(4).isEmpty()) {
        // Padded and cut to three digits: "5" becomes "500", and "1234567" becomes "123", cut off
        // rather than rounded.
        const int msec = m.captured(7).isEmpty() ? 0 : (m.captured(7) + QStringLiteral("00")).left(3).toInt();
        // Seconds that were left out are an empty capture, which toInt() reads as 0. The pattern
        // checks digits alone; isValid() refuses values such as 25:00.
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msec);
        if (!time.isValid()) return std::nullopt;
    }
    const QString zone = m.captured(8);
    if (zone.isEmpty()) return QDateTime(date, time);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        // In seconds, from the digits without the colon: "+05:30" becomes "+0530", then (5 * 60 +
        // 30) * 60 = 19800. The sign is applied afterwards, so that it covers the minutes too.
        offset = (digits.mid(1, 2).toInt() * 60 + digits.mid(3, 2).toInt()) * 60;
        if (digits.startsWith(QLatin1Char('-'))) offset = -offset;
    }
    // A time with a zone is converted to local time, so its date and hour may differ from those in
    // the text.
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
}

// Tries the sources of the encoding in turn: a byte-order mark, the XML declaration, then the
// content itself. The mark wins even over a declaration that names something else.
QString decodeXmlBytes(const QByteArray& data) {
    int bom = 0;
    const text::Encoding byBom = text::detectBom(data, &bom);
    if (bom > 0) return text::decode(data, byBom);
    static const QRegularExpression declared(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    // Latin-1 maps each byte to one character, so the search works before the encoding is known.
    // It covers the first 256 bytes; a declaration that ends later is not seen.
    const QRegularExpressionMatch m = declared.match(QString::fromLatin1(data.left(256)));
    if (m.hasMatch()) {
        const QByteArray name = m.captured(1).toLatin1();
        if (name.compare("utf-8", Qt::CaseInsensitive) == 0) return text::decode(data, text::Encoding::Utf8);
        try {
            return text::decodeCodePage(data, name.constData());
        } catch (const text::CodePageError&) {
            // unknown: the content rules below
        }
    }
    // Valid UTF-8 is asked for first because the fallback cannot tell: text in a single-byte code
    // page is seldom valid UTF-8 once it has accented letters, and pure ASCII reads the same
    // either way.
    if (text::isValidUtf8(data)) return text::decode(data, text::Encoding::Utf8);
    return text::decode(data, text::Encoding::Ansi);
}

} // namespace qz::xml
