// XML documents and nodes for scripts (TNativeXml, TXmlNode over platform/xml), text helpers
// for building XML by hand, two HTTP request functions over the HTTP helper and a SOAP send.
// Texts are script strings throughout; the XML layer converts them to UTF-8 at its edge.
#include "trigger/adapters/adapter.h"

#include "foundation/vhttp_indy_connections.h"
#include "platform/net/soap.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/exceptions.h"
#include "platform/text/text_codec.h"
#include "platform/ui/message_dialog.h"
#include "platform/xml/xml_document.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <cmath>
#include <ctime>

using qz::rtl::Variant;
using namespace qz::script;
using qz::xml::Document;
using qz::xml::Node;

namespace {

Variant obj(QObject* o) {
    return Variant(o);
}

// Conversions of node and attribute texts.
double toFloat(const QString& text) {
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok)
        throw qz::rtl::EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return d;
}

// Empty or blank text counts as false, so an empty node or attribute never fails as a boolean. The
// words are compared in any letter case; a text outside the two lists throws instead of falling
// back to false.
bool toBool(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1") ||
        t == QLatin1String("-1"))
        return true;
    if (t.isEmpty() || t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
        return false;
    throw qz::rtl::EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

// Writes the fewest digits that read back to the same double, with a point as decimal sign, so
// toFloat returns exactly the value stored: 0.1 becomes "0.1".
QString floatText(double d) {
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// One reader for the typed value and attribute members: the kind follows the member's name.
Variant readTyped(const QString& member, const QString& text, bool emptyIsZero) {
    // The kind is what follows the first "as" in the member name: "valueasint64" has it at index
    // 5, so the text from index 7 on, "int64", is the kind. A new member name must not contain an
    // earlier "as".
    const QString kind =
        member.mid(member.indexOf(QLatin1String("as"), 0, Qt::CaseInsensitive) + 2).toLower();
    // Tested before the empty-text rule because toBool already turns empty text into false, for
    // values and attributes alike.
    if (kind == QLatin1String("bool")) return Variant(toBool(text));
    // Only a truly empty text becomes zero. Blanks alone go on to the conversions below, and so
    // does an empty attribute, because attributes are read with emptyIsZero false.
    if (emptyIsZero && text.isEmpty()) {
        if (kind == QLatin1String("integer")) return Variant(0);
        if (kind == QLatin1String("int64")) return Variant(qint64(0));
        if (kind == QLatin1String("float")) return Variant(0.0);
        // What is left here is date, time or datetime, for which empty means day number 0.
        return Variant::fromDate(0.0);
    }
    if (kind == QLatin1String("integer")) return Variant(qz::rtl::StrToInt(text.trimmed()));
    if (kind == QLatin1String("int64")) return Variant(qz::rtl::StrToInt64(text.trimmed()));
    if (kind == QLatin1String("float")) return Variant(toFloat(text));
    return Variant::fromDate(toFloat(text)); // date, time, datetime: day numbers
}

// Counterpart of readTyped, which must be able to read each text made here. Dates are therefore
// stored as plain day numbers, 2.25 as "2.25", and not as calendar text; dateTimeToXml makes the
// calendar form.
QString writeTyped(const QString& member, const Variant& v) {
    const QString kind =
        member.mid(member.indexOf(QLatin1String("as"), 0, Qt::CaseInsensitive) + 2).toLower();
    if (kind == QLatin1String("bool")) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (kind == QLatin1String("integer")) return QString::number(v.toInt());
    if (kind == QLatin1String("int64")) return QString::number(v.toInt64());
    if (kind == QLatin1String("float")) return floatText(v.toDouble());
    return floatText(v.toDateTime());
}

// Each kind needs its branch in both readTyped and writeTyped. A name without one is not reported:
// it would be handled as a day number, like the three date kinds at the end.
const char* const kTypedKinds[] = {"integer", "int64", "bool", "float", "date", "time", "datetime"};

// Writes bytes to the file through a temporary file and a rename: no half-written file.
void writeFileAtomically(const QString& fileName, const QByteArray& bytes) {
    const QString name = fileName.trimmed();
    // Whole path parts are compared, so "../x.txt" is refused while "a..b/x.txt" passes. The test
    // applies to relative names; an absolute name goes straight on.
    if (QFileInfo(name).isRelative() &&
        QDir::fromNativeSeparators(name).split(u'/').contains(QStringLiteral("..")))
        throw qz::rtl::EInOutError(QStringLiteral("The file name '%1' leaves the current folder").arg(name));
    QSaveFile f(name);
    // The order matters: commit, which renames the temporary file over the target, runs only after
    // every byte was written. On a failure the uncommitted QSaveFile drops its temporary file and
    // an existing target keeps its content.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw qz::rtl::EInOutError(QStringLiteral("Cannot write file '%1': %2").arg(name, f.errorString()));
}

// "yyyy-mm-ddThh:nn:ss.zzz" and the local zone's offset for that moment ("Z" for none).
QString dateTimeToXml(double value) {
    int y, mo, d, h, mi, s, ms;
    qz::rtl::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(y, 4, 10, QChar(u'0'))
                       .arg(mo, 2, 10, QChar(u'0'))
                       .arg(d, 2, 10, QChar(u'0'))
                       .arg(h, 2, 10, QChar(u'0'))
                       .arg(mi, 2, 10, QChar(u'0'))
                       .arg(s, 2, 10, QChar(u'0'))
                       .arg(ms, 3, 10, QChar(u'0'));
    tzset();
    std::tm tm{};
    // The C structure counts years from 1900 and months from 0, so March 2024 goes in as 124 and
    // 2.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // With -1 mktime itself works out whether summer time applies on that date. In a Central
    // European zone a July value gets +02:00 and a January value +01:00, whatever the season is
    // today.
    tm.tm_isdst = -1;
    // Called for the tm_gmtoff it fills in. It may also normalise the other fields, which does no
    // harm because the date and time text was built from the decoded values before.
    mktime(&tm);
    const long minutes = std::lround(double(tm.tm_gmtoff) / 60.0);
    if (minutes == 0) return text + u'Z';
    // The sign is written separately, so hours and minutes are split from the absolute value: -210
    // minutes gives 3 and 30, hence "-03:30". Dividing the negative number would put a minus into
    // both parts.
    const long a = std::labs(minutes);
    return text + (minutes > 0 ? u'+' : u'-') +
           QStringLiteral("%1:%2").arg(a / 60, 2, 10, QChar(u'0')).arg(a % 60, 2, 10, QChar(u'0'));
}

// Folds only A to Z, by adding 32 to the code unit, so "ABC" equals "abc" but "Ä" and "ä" differ.
// The length test comes first and keeps the index valid for both strings.
bool sameTextAscii(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z') x += 32;
        if (y >= u'A' && y <= u'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// The name/value rule of the string lists: the value of the first line named name.
QString valueOf(const QStringList& lines, const QString& name) {
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        // Only the first "=" separates, so "a=b=c" gives "b=c" for the name a. Lines without "="
        // are passed over, and a missing name gives the same empty string as an empty value.
        if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
    }
    return {};
}

// The defaults describe the plain call: no login, no encryption, no parameters.
// gethttpresultastext passes them unchanged, so a new option needs a default that keeps that
// function's behaviour.
struct HttpCallOptions {
    QString user, password;
    bool encrypt = false;
    QString key, iv;
    QList<_qzhttp_postparams> params;
};

// Each call works with a helper object of its own, so login, keys and parameters of one request
// cannot reach the next one.
QString httpResultText(const QString& url, const HttpCallOptions& o) {
    tqzHTTP_indy_Connections http;
    http.vhttp_parameter_intern_clear();
    http.setProperty("doEncrypt", false);
    http.setProperty("EncryptKEY", QByteArray());
    http.setProperty("EncryptIV", QByteArray());
    if (o.encrypt && !o.key.isEmpty() && !o.iv.isEmpty()) {
        http.setProperty("doEncrypt", true);
        http.setProperty("EncryptKEY", qz::text::encode(o.key, qz::text::Encoding::Ansi));
        http.setProperty("EncryptIV", qz::text::encode(o.iv, qz::text::Encoding::Ansi));
    }
    // The password is handed over only together with a user name; with an empty user it is
    // ignored.
    if (!o.user.isEmpty()) {
        http.setProperty("qzstd_Authorization_username", o.user);
        http.setProperty("qzstd_Authorization_password", o.password);
    }
    // A request without parameters is a GET without query string, as these functions' callers expect.
    http.setProperty("qzPOST", !o.params.isEmpty());
    const QStringList lines = http.gethttpresult(url, o.params, false, false);
    // A failure is not thrown here: the text after "error=" becomes the function's result and
    // takes the place of the reply lines. A line "error=" with nothing behind it counts as no
    // error.
    const QString error = valueOf(lines, QStringLiteral("error"));
    if (!error.isEmpty()) return error;
    QString text;
    // Every line gets a line end, the last one too: "a" and "b" give "a\r\nb\r\n", and an empty
    // list gives an empty text.
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// Service and port take no part in the request; they only appear in the error box. A failed
// request gives an empty string after the box, so the calling script gets no exception from it.
QString soapSend(const QString& url, const QString& service, const QString& port, const QString& action,
                 const QString& xml) {
    const qz::net::Reply r = qz::net::soapPost(QUrl(url), action, xml.toUtf8());
    if (r.failed()) {
        const QString cr = QStringLiteral("\r");
        qz::ui::messageDlg(QStringLiteral("Error on qzXML_soap_sendxml: ") + cr + cr +
                               QStringLiteral("WSDL: ") + url + cr + QStringLiteral("Service: ") + service +
                               cr + QStringLiteral("Port: ") + port + cr + QStringLiteral("Action: ") +
                               action + cr + cr + r.errorMessage,
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
        return {};
    }
    // A declared charset decides; else the mark, the XML declaration, UTF-8 or the ANSI code page.
    const QString text = r.header("Content-Type").toLower().contains("charset=")
                             ? qz::net::replyText(r)
                             : qz::xml::decodeXmlBytes(r.body);
    QString out;
    qsizetype start = 0;
    // Rewrites every CR, LF or CRLF as CRLF. The loop runs one step past the end so that a last
    // line without a line end is still written: for "a\nb" it writes "a" at index 1 and "b" at
    // index 3, the end.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
        // Nothing is left after the last line end, or the text is empty; without this stop an
        // extra empty line would be added.
        if (i == text.size() && start == i) break;
        out += text.mid(start, i - start) + QStringLiteral("\r\n");
        // Skips the LF of a CRLF pair, which would otherwise count as a second line end and double
        // the line spacing.
        if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    return out;
}

void registerConstants(HostLibrary& lib, const QString& unit) {
    // The position is the value scripts see: 0, 1 and 2. The XmlFormat property maps the same
    // numbers by hand, so the two places have to change together.
    const char* const formats[] = {"xfCompact", "xfReadable", "xfPreserve"};
    for (int i = 0; i < 3; ++i)
        lib.addConstant(unit, QString::fromLatin1(formats[i]), Variant(i));
    // Runs from 0 through Error, so the enumeration has to stay without gaps and keep Error last;
    // a type placed after it would get no constant. The numbers match what the ElementType
    // property returns.
    for (int i = 0; i <= int(qz::xml::ElementType::Error); ++i)
        lib.addConstant(unit, QStringLiteral("xe") + qz::xml::elementTypeName(qz::xml::ElementType(i)),
                        Variant(i));
}

void registerDocument(HostLibrary& lib, const QString& unit) {
    HostClass& x = lib.addClass(unit, QStringLiteral("TNativeXml"), &Document::staticMetaObject,
                                QStringLiteral("TObject"));
    // The script owns the document (and with it every node object).
    x.addConstructor([](HostCall&) { return obj(new Document()); });
    x.addMethod(
        QStringLiteral("CreateName"),
        [](HostCall& c) {
            // Acts as a second constructor: it returns a new document and does not look at the
            // object it is called on.
            auto* d = new Document();
            d->createName(c.argString(0));
            return obj(d);
        },
        2);
    x.addMethod(
        QStringLiteral("ReadFromString"),
        [](HostCall& c) {
            // A parse error leaves as qz::rtl::Exception with its message kept, so callers of this
            // entry need not know the XML layer's own exception type.
            try {
                requireTarget<Document>(c).readFromString(c.argString(0));
            } catch (const qz::xml::XmlError& e) {
                throw qz::rtl::Exception(e.message());
            }
            return Variant();
        },
        1);
    x.addProperty(QStringLiteral("WriteToString"),
                  [](HostCall& c) { return Variant(requireTarget<Document>(c).writeToString()); });
    x.addProperty(QStringLiteral("FindFirst"),
                  [](HostCall& c) { return obj(requireTarget<Document>(c).findFirst()); });
    // The search position travels with the script: it passes in the node it got last, starting
    // with the one from FindFirst, and receives the one that follows.
    x.addMethod(
        QStringLiteral("FindNext"),
        [](HostCall& c) { return obj(requireTarget<Document>(c).findNext(argAs<Node>(c, 0))); }, 1);
    x.addProperty(
        QStringLiteral("XmlFormat"),
        [](HostCall& c) { return Variant(int(requireTarget<Document>(c).format())); },
        [](HostCall& c, const Variant& v) {
            // Any number other than 1 and 2, negative ones included, selects the compact format
            // instead of raising an error.
            const int f = v.toInt();
            requireTarget<Document>(c).setFormat(f == 1   ? qz::xml::OutputFormat::Readable
                                                 : f == 2 ? qz::xml::OutputFormat::Preserve
                                                          : qz::xml::OutputFormat::Compact);
        });
    x.addProperty(
        QStringLiteral("PreserveWhiteSpace"),
        [](HostCall& c) { return Variant(requireTarget<Document>(c).preserveWhiteSpace()); },
        [](HostCall& c, const Variant& v) { requireTarget<Document>(c).setPreserveWhiteSpace(v.toBool()); });
    x.addProperty(QStringLiteral("Root"), [](HostCall& c) { return obj(requireTarget<Document>(c).root()); });
}

void registerNode(HostLibrary& lib, const QString& unit) {
    HostClass& n =
        lib.addClass(unit, QStringLiteral("TXmlNode"), &Node::staticMetaObject, QStringLiteral("TObject"));
    // The members below capture this helper by value. They are called long after this function has
    // returned, when a reference to the local would be dangling.
    const auto node = [](HostCall& c) -> Node& { return requireTarget<Node>(c); };
    n.addMethod(
        QStringLiteral("NodeNew"), [node](HostCall& c) { return obj(node(c).nodeNew(c.argString(0))); }, 1);
    n.addMethod(
        QStringLiteral("NodeNewValue"),
        [node](HostCall& c) { return obj(node(c).nodeNewValue(c.argString(0), c.argString(1))); }, 2);
    n.addMethod(
        QStringLiteral("AttributeAdd"),
        [node](HostCall& c) {
            node(c).attributeAdd(c.argString(0), c.argString(1));
            return Variant();
        },
        2);
    n.addMethod(QStringLiteral("AttributesClear"), [node](HostCall& c) {
        node(c).attributesClear();
        return Variant();
    });
    n.addProperty(QStringLiteral("NodeCount"), [node](HostCall& c) { return Variant(node(c).nodeCount()); });
    // The empty braces stand where a setter would be, which makes the indexed property read-only;
    // the 1 is its index argument.
    n.addProperty(
        QStringLiteral("Nodes"), [node](HostCall& c) { return obj(node(c).node(c.argInt(0))); }, {}, 1);
    n.addMethod(
        QStringLiteral("NodeByName"), [node](HostCall& c) { return obj(node(c).nodeByName(c.argString(0))); },
        1);
    n.addProperty(
        QStringLiteral("Containers"), [node](HostCall& c) { return obj(node(c).container(c.argInt(0))); }, {},
        1);
    n.addProperty(QStringLiteral("ContainerCount"),
                  [node](HostCall& c) { return Variant(node(c).containerCount()); });
    n.addProperty(QStringLiteral("DirectNodeCount"),
                  [node](HostCall& c) { return Variant(node(c).directNodeCount()); });
    n.addProperty(QStringLiteral("ElementCount"),
                  [node](HostCall& c) { return Variant(node(c).elementCount()); });
    n.addMethod(
        QStringLiteral("NodeFindOrCreate"),
        [node](HostCall& c) { return obj(node(c).nodeFindOrCreate(c.argString(0))); }, 1);
    n.addMethod(QStringLiteral("Delete"), [node](HostCall& c) {
        node(c).deleteNode();
        return Variant();
    });
    n.addMethod(QStringLiteral("Clear"), [node](HostCall& c) {
        node(c).clear();
        return Variant();
    });
    n.addProperty(QStringLiteral("TreeDepth"), [node](HostCall& c) { return Variant(node(c).treeDepth()); });
    n.addProperty(QStringLiteral("Name"), [node](HostCall& c) { return Variant(node(c).name()); });
    n.addProperty(QStringLiteral("FullPath"), [node](HostCall& c) { return Variant(node(c).fullPath()); });
    n.addProperty(QStringLiteral("Content"), [node](HostCall& c) { return Variant(node(c).content()); });
    n.addProperty(QStringLiteral("WriteToString"),
                  [node](HostCall& c) { return Variant(node(c).writeToString()); });
    n.addProperty(QStringLiteral("ElementType"),
                  [node](HostCall& c) { return Variant(int(node(c).elementType())); });
    n.addProperty(QStringLiteral("ElementTypeName"),
                  [node](HostCall& c) { return Variant(qz::xml::elementTypeName(node(c).elementType())); });
    n.addProperty(
        QStringLiteral("Value"), [node](HostCall& c) { return Variant(node(c).value()); },
        [node](HostCall& c, const Variant& v) { node(c).setValue(v.toString()); });
    // Binary values: base64 in the node, one byte a character in the script.
    n.addProperty(
        QStringLiteral("BinaryString"),
        [node](HostCall& c) {
            // Decodes to bytes and maps each byte to the character with the same code, so byte 255
            // becomes U+00FF and no text decoding can alter the data.
            return Variant(QString::fromLatin1(QByteArray::fromBase64(node(c).value().toLatin1())));
        },
        [node](HostCall& c, const Variant& v) {
            // Only characters up to U+00FF fit into one byte, so the script must pass bytes and
            // not general text. "AB" is stored as "QUI=".
            node(c).setValue(QString::fromLatin1(v.toString().toLatin1().toBase64()));
        });
    n.addMethod(
        QStringLiteral("BinaryString2File"),
        [node](HostCall& c) {
            writeFileAtomically(c.argString(0), QByteArray::fromBase64(node(c).value().toLatin1()));
            return Variant();
        },
        1);
    // Registers two properties for each of the seven kinds, fourteen in all. The lambdas do not
    // capture the kind; they recover it from the name they are called by, so the "as" before the
    // kind is part of the mechanism.
    for (const char* kind : kTypedKinds) {
        const QString value = QStringLiteral("valueas") + QLatin1String(kind);
        n.addProperty(
            value, [node](HostCall& c) { return readTyped(c.name(), node(c).value(), true); },
            [node](HostCall& c, const Variant& v) { node(c).setValue(writeTyped(c.name(), v)); });
        const QString attribute = QStringLiteral("attributeas") + QLatin1String(kind);
        n.addProperty(
            attribute,
            [node](HostCall& c) {
                Node& self = node(c);
                const QString name = c.argString(0);
                // A missing attribute is an error, unlike an empty node value, which reads as
                // zero. An attribute that exists but is empty gives false as a bool and throws as
                // a float or date.
                if (!self.hasAttribute(name))
                    throw qz::rtl::Exception(
                        QStringLiteral("Attribute '%1' not found in node '%2'").arg(name, self.name()));
                return readTyped(c.name(), self.attribute(name), false);
            },
            [node](HostCall& c, const Variant& v) {
                node(c).setAttribute(c.argString(0), writeTyped(c.name(), v));
            },
            1);
    }
}

void registerFunctions(HostLibrary& lib, const QString& unit) {
    lib.addFunction(
        unit, QStringLiteral("qzSameText"),
        [](HostCall& c) { return Variant(sameTextAscii(c.argString(0), c.argString(1))); }, 2);
    lib.addFunction(
        unit, QStringLiteral("qzDateTime2XML"),
        [](HostCall& c) { return Variant(dateTimeToXml(c.arg(0).toDateTime())); }, 1);
    lib.addFunction(
        unit, QStringLiteral("xmlescapestring"),
        [](HostCall& c) { return Variant(xmlescapestring(c.argString(0))); }, 1);
    lib.addFunction(
        unit, QStringLiteral("gethttpresultastext"),
        [](HostCall& c) { return Variant(httpResultText(c.argString(0), {})); }, 1);
    lib.addFunction(
        unit, QStringLiteral("gethttpresultastextEX"),
        [](HostCall& c) {
            // The argument positions are fixed by the scripts that call this: address, user,
            // password, encryption switch, key, IV and the parameter list.
            HttpCallOptions o;
            o.user = c.argString(1);
            o.password = c.argString(2);
            o.encrypt = c.argBool(3);
            o.key = c.argString(4);
            o.iv = c.argString(5);
            // Without a string list as seventh argument the parameters stay empty, and
            // httpResultText then sends a GET; one line in the list is enough to make it a POST.
            if (auto* list = argAs<ScriptStringList>(c, 6)) {
                for (const QString& line : list->items) {
                    const qsizetype eq = line.indexOf(u'=');
                    // A line without "=" is still sent as a parameter, with an empty name. The
                    // value comes from the list's own lookup by that name and not from the line at
                    // hand.
                    const QString name = eq < 0 ? QString() : line.left(eq);
                    o.params.append({name, list->value(name)});
                }
            }
            return Variant(httpResultText(c.argString(0), o));
        },
        7);
    lib.addFunction(
        unit, QStringLiteral("qzXML_soap_sendxml"),
        [](HostCall& c) {
            return Variant(
                soapSend(c.argString(0), c.argString(1), c.argString(2), c.argString(3), c.argString(4)));
        },
        5);
}

} // namespace

QZ_SCRIPT_ADAPTER(jvinterpreter_qzXML) {
    const QString unit = QStringLiteral("qzERP");
    registerConstants(lib, unit);
    registerDocument(lib, unit);
    registerNode(lib, unit);
    registerFunctions(lib, unit);
}
