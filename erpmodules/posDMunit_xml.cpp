// TposDM: the order XML exchange (qzedi_Export_XML, qzedi_Import_XML, qzedi_write_xml2dataset).
//
// Field elements carry typed text: Booleans "true"/"false", integers, floats with ".", date-times
// in ISO 8601 (an empty element for no date), binary content as base64, everything else as text.
#include "erpmodules/posDMunit.h"

#include "foundation/ztools_qzexeversion.h"
#include "platform/db/db_error.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatting.h"
#include "platform/xml/xml_document.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

using qz::db::Dataset;
using qz::db::Field;
using qz::db::FieldType;
using qz::rtl::Variant;
using qz::xml::Node;

// The exclusion list, lower-cased: exact names and name endings; the answer for each field
// name asked is kept (a list is asked for the same few names once per row).
struct TposDM::ExcludeList {
    // Compared with the caller's text in qzediExcludeList to decide whether this list can be used
    // again, so it stays untrimmed and unexpanded.
    QString text; // as given
    QSet<QString> names;
    // Lower-cased like the names and stored without the leading star.
    QStringList endings;
    // Mutable because excludes is const yet fills it. The key is the field name as spelled by the
    // caller, so a hit needs no lower-casing.
    mutable QHash<QString, bool> decided;

    explicit ExcludeList(const QString& vlist) : text(vlist) {
        QString list = vlist.trimmed();
        // A text of blanks counts as empty too. After "++" the caller's entries come first:
        // "++|MINDEX|" becomes "|MINDEX||NLMINDEX|...". "++MINDEX" without bars works as well,
        // because the standard list itself starts with a bar.
        if (list.isEmpty())
            list = QString::fromLatin1(kqzediStandardExcludeFields);
        else if (list.startsWith(QLatin1String("++")))
            list = list.mid(2) + QString::fromLatin1(kqzediStandardExcludeFields);
        // Skipping empty parts absorbs the double bars that arise where two lists meet. An empty
        // text must not get into the names.
        for (const QString& entry : list.toLower().split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            if (entry.startsWith(QLatin1Char('*'))) {
                // A lone "*" is dropped: its ending would be empty, every name ends with the empty
                // text, and so every field would be excluded.
                if (entry.size() > 1) endings.append(entry.mid(1));
            } else {
                names.insert(entry);
            }
        }
    }
    bool excludes(const QString& vfield) const {
        const auto known = decided.constFind(vfield);
        if (known != decided.cend()) return *known;
        const QString name = vfield.toLower();
        // With the standard list "NL" excludes only the field NL, while "*RENO" excludes RENO
        // itself and each name that ends so, such as A_RENO.
        const bool out =
            names.contains(name) ||
            std::any_of(endings.cbegin(), endings.cend(), [&](const QString& e) { return name.endsWith(e); });
        decided.insert(vfield, out);
        return out;
    }
};

std::shared_ptr<const TposDM::ExcludeList> TposDM::qzediExcludeList(const QString& vExcludeFields) {
    // A changed text makes a new object instead of altering the old one, so a caller that still
    // holds the former list keeps it intact, together with its remembered answers.
    if (!fxmlExclude || fxmlExclude->text != vExcludeFields)
        fxmlExclude = std::make_shared<const ExcludeList>(vExcludeFields);
    return fxmlExclude;
}

namespace {

// Unknown counts as binary, so a field of a type the module cannot name travels as base64 in both
// directions. Export and import both ask this function and must go on agreeing.
bool qzediBinaryType(FieldType vtype) {
    return vtype == FieldType::Blob || vtype == FieldType::Graphic || vtype == FieldType::Bytes ||
           vtype == FieldType::VarBytes || vtype == FieldType::Unknown;
}

bool qzediDateType(FieldType vtype) {
    return qz::db::isDateTimeType(vtype);
}

qz::xml::DateTimePart qzediDatePart(FieldType vtype) {
    if (vtype == FieldType::Date) return qz::xml::DateTimePart::Date;
    if (vtype == FieldType::Time) return qz::xml::DateTimePart::Time;
    return qz::xml::DateTimePart::DateTime;
}

// The text of one field's element, in UTF-8.
QByteArray qzediFieldText(const Field& vfield) {
    // Gives the form that qzediFieldValue reads back. Null becomes an empty element, which the
    // import does not treat alike for each type: it clears a binary field, leaves a number,
    // Boolean or date as it is, and sets a text field to the empty text.
    const FieldType type = vfield.dataType();
    if (vfield.isNull()) return QByteArray();
    if (type == FieldType::Boolean)
        return vfield.asBoolean() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    if (qz::db::isIntegerType(type)) return QByteArray::number(vfield.asLargeInt());
    if (qz::db::isFloatType(type)) return qz::xml::xmlFloatTextUtf8(vfield.asFloat());
    if (qzediDateType(type)) {
        const double value = vfield.asDateTime();
        // The date value 0 stands for "no date"; qzediFieldValue turns 0 into null in the same
        // way.
        if (value == 0) return QByteArray();
        return qz::xml::xmlDateTimeText(qz::rtl::toQDateTime(value), qzediDatePart(type)).toUtf8();
    }
    if (qzediBinaryType(type)) return vfield.asBytes().toBase64();
    return vfield.asString().toUtf8();
}

// Must not return: the callers use the parsed value right after their check, and it holds nothing
// when the check fails.
[[noreturn]] void qzediBadValue(const QString& velement, const QString& vtext, const char* vkind) {
    throw qz::rtl::EConvertError(QStringLiteral("XML-Element %1: '%2' ist kein gültiger Wert (%3)")
                                     .arg(velement, vtext, QLatin1String(vkind)));
}

// The sorted fields of a dataset (alphabetical by name, without case).
QList<Field*> qzediSortedFields(const Dataset& vdataset) {
    // Sorts a copy of the list; the dataset keeps its own field order. A fixed order makes the
    // element sequence independent of the table's column order.
    QList<Field*> fields = vdataset.fields();
    std::sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) {
        return a->fieldName().compare(b->fieldName(), Qt::CaseInsensitive) < 0;
    });
    return fields;
}

// A field written by the export with its element name (capitals, UTF-8).
struct qzediFieldElement {
    Field* field;
    QByteArray name;
};

} // namespace

// ---------------------------------------------------------------- export

void TposDM::qzedi_generate_xml4field(Node* vParent, Field* vField, const ExcludeList& vexclude) {
    // A null field is passed over like an excluded one.
    if (!vField || vexclude.excludes(vField->fieldName())) return;
    vParent->appendTextElement(vField->fieldName().toUpper().toUtf8(), qzediFieldText(*vField));
}

// Writes the current row only and does not move the dataset.
void TposDM::qzedi_generate_xml4rows(Node* vParent, Dataset* vdataset, const ExcludeList& vexclude) {
    for (Field* f : qzediSortedFields(*vdataset))
        qzedi_generate_xml4field(vParent, f, vexclude);
}

void TposDM::qzedi_generate_xml4dataset(Node* vParent, Dataset* vdataset, const QString& vExcludeFields) {
    if (!vParent || !vdataset) return;
    // The list is passed by reference; the temporary shared pointer keeps it alive until the call
    // has ended.
    qzedi_generate_xml4rows(vParent, vdataset, *qzediExcludeList(vExcludeFields));
}

// Writes one group, for example "GroupPosadr" with one "Posadr" element per row, and returns the
// number of rows. A missing or closed dataset still gives the group, with count 0.
int TposDM::qzedi_AddDetailDataset2XML(Node* vDetails, const QString& vname, Dataset* vdataset,
                                       const ExcludeList& vexclude) {
    Node* group = vDetails->nodeNew(QStringLiteral("Group") + vname);
    int count = 0;
    if (vdataset && vdataset->active()) {
        // The written fields and their element names once for all rows.
        std::vector<qzediFieldElement> fields;
        // The exclusions are settled here, before the loop, so each row has the same fields in the
        // same order.
        for (Field* f : qzediSortedFields(*vdataset))
            if (!vexclude.excludes(f->fieldName())) fields.push_back({f, f->fieldName().toUpper().toUtf8()});
        const QByteArray rowName = vname.toUtf8();
        // Sized once and overwritten for each row; entry i belongs to fields[i] in every round.
        QList<Node::ElementTextUtf8Data> row(qsizetype(fields.size()));
        // Runs the dataset's own cursor from the first row to the end and does not put it back, so
        // the row that was current before the call is no longer current afterwards.
        for (vdataset->first(); !vdataset->eof(); vdataset->next()) {
            for (size_t i = 0; i < fields.size(); ++i)
                row[qsizetype(i)] = {fields[i].name, qzediFieldText(*fields[i].field)};
            group->appendElementWithTexts(rowName, row);
            ++count;
        }
    }
    // Set last because the number of rows is known only after the loop.
    group->setAttribute(QStringLiteral("count"), QString::number(count));
    return count;
}

int TposDM::qzedi_AddDetailDatasetSQL2XML(Node* vDetails, const QString& vname, const QString& vsql,
                                          const ExcludeList& vexclude) {
    // The query lives only for this call; its rows are written out before it is destroyed.
    tqzAdsQuery q;
    q.setConnection(fADSConnection.data());
    q.setSqlText(vsql);
    const QString order = tPOSITION->fieldByName(QStringLiteral("A_POS"))->asString();
    // Each parameter is set only if the statement has it: the Posstati statement knows only
    // :a_pos, the Dateianlagen statement uses all three.
    if (q.findParam(QStringLiteral("a_pos"))) q.setParamValue(QStringLiteral("a_pos"), order);
    if (q.findParam(QStringLiteral("modul")))
        q.setParamValue(QStringLiteral("modul"),
                        tPOSITION->fieldByName(QStringLiteral("modul"))->asInteger());
    if (q.findParam(QStringLiteral("public"))) q.setParamValue(QStringLiteral("public"), true);
    q.open();
    // Returns before the group is made, so an empty query leaves no group element behind, unlike
    // an empty detail table, which gets one with count 0.
    if (q.isEmpty()) return 0;
    return qzedi_AddDetailDataset2XML(vDetails, vname, &q, vexclude);
}

QString TposDM::qzedi_Export_XML(const QString& vExcludeFields) {
    // The order number, the Position element and the query parameters are all read from the
    // current order row, so without one there is nothing to export.
    if (!tPOSITION->active() || tPOSITION->isEmpty())
        throw qz::db::EDatabaseError(QStringLiteral("qzedi_Export_XML: kein Auftrag geöffnet"));
    // The local share keeps the list alive for the whole export, even if the member is replaced by
    // another text in the meantime.
    const std::shared_ptr<const ExcludeList> excludeList = qzediExcludeList(vExcludeFields);
    const ExcludeList& exclude = *excludeList;

    qz::xml::Document doc;
    doc.setFormat(qz::xml::OutputFormat::Readable);
    doc.createName(QStringLiteral("qzERP"));
    Node* root = doc.root();
    const QString program = QCoreApplication::applicationFilePath();
    QZExeDescription version;
    root->setAttribute(QStringLiteral("AppName"), QFileInfo(program).fileName());
    root->setAttribute(QStringLiteral("AppVersion"),
                       qzGetExeDescription(program, version) ? version.vVersionDATA : QStringLiteral("0"));
    QString guid;
    // The identifier is optional: without settings, or when reading them fails, the attribute is
    // written empty and the export goes on.
    if (fzini) {
        try {
            guid =
                fzini->readini(-1, -1, QStringLiteral("edi"), QStringLiteral("myguid"), QString()).toString();
        } catch (const std::exception&) {
        }
    }
    root->setAttribute(QStringLiteral("SenderGuid"), guid);

    Node* order = root->nodeNew(QStringLiteral("Auftrag"));
    order->setAttribute(QStringLiteral("a_pos"), tPOSITION->fieldByName(QStringLiteral("A_POS"))->asString());
    order->setAttribute(QStringLiteral("dtstamp_double"), qz::rtl::FloatToStr(qz::rtl::Now()));
    qzedi_generate_xml4rows(order->nodeNew(QStringLiteral("Position")), tPOSITION, exclude);
    Node* details = order->nodeNew(QStringLiteral("DetailTabellen"));

    // Six of the detail tables go out as they stand open in the module. Their order here is the
    // order of the groups in the document. Cost and revenue rows are not part of the exchange.
    const struct {
        const char* name;
        tqzAdsTAble* table;
    } groups[] = {{"Postruck", tPOSTRUCK}, {"Posladestellen", tPOSLADESTELLEN},
                  {"Possdgd", tpossdgd},   {"Posadr", tPOSADR},
                  {"Posinfo", tPOSINFO},   {"Posbarcode", tPOSBARCODE}};
    for (const auto& g : groups) {
        const int n = qzedi_AddDetailDataset2XML(details, QLatin1String(g.name), g.table, exclude);
        // The count goes on the order even when it is 0.
        order->setAttribute(QStringLiteral("count_") + QLatin1String(g.name), QString::number(n));
    }
    // Read by statement rather than from the module's tables, because only rows marked public may
    // leave and only the columns listed here. The exclusion list is applied to these columns as
    // well.
    const struct {
        const char* name;
        const char* sql;
    } queries[] = {
        {"Posstati", "SELECT mindex, datum, zeit, text1, text2, memo1 FROM posstati "
                     "WHERE a_pos = :a_pos AND public = 1 ORDER BY datum, zeit"},
        {"Dateianlagen",
         "SELECT mindex, datum, name, dateiname, beschreibung, data, compressed FROM dateianlagen "
         "WHERE public = :public AND linkzu = :a_pos AND modul = :modul ORDER BY datum"},
    };
    for (const auto& g : queries) {
        const int n =
            qzedi_AddDetailDatasetSQL2XML(details, QLatin1String(g.name), QLatin1String(g.sql), exclude);
        // A query without rows leaves no trace: no group and no count attribute. One with rows has
        // its count on both the order and the DetailTabellen element, while the tables above have
        // theirs on the order and on their own group.
        if (n == 0) continue;
        order->setAttribute(QStringLiteral("count_") + QLatin1String(g.name), QString::number(n));
        details->setAttribute(QStringLiteral("count_") + QLatin1String(g.name), QString::number(n));
    }
    return doc.writeToString();
}

// ---------------------------------------------------------------- import

QString TposDM::qzedi_Import_XML(const QStringList& vXML_String) {
    // The document is local, and the handlers get pointers into it. They are valid only while the
    // event runs; a handler must not keep them.
    qz::xml::Document doc;
    doc.setObjectName(QStringLiteral("qzedi_import_xml"));
    doc.readFromString(vXML_String.join(QStringLiteral("\r\n")));

    // The sender: the root itself when it is "qzERP", else the first "qzERP" element below it.
    Node* sender = doc.firstElementByName(QStringLiteral("qzERP"));
    // "*" stands for a missing sender element or a missing attribute; an attribute that is present
    // but empty is returned empty.
    auto attribute = [&](const char* vname) {
        return sender && sender->hasAttribute(QLatin1String(vname)) ? sender->attribute(QLatin1String(vname))
                                                                    : QStringLiteral("*");
    };
    const QString appName = attribute("AppName");
    const QString appVersion = attribute("AppVersion");

    const QList<Node*> orders = doc.elementsByName(QStringLiteral("Auftrag"));

    const QString info = QStringLiteral(
        "XML Daten wurden empfangen (cAppName, cAppVersion)\r\rStrukturen wie folgt:\r  XML-Component = "
        "qzedi_import_xml\r  <Auftrag> = qzedi_import_xml_auftrag\r  <Position> = "
        "qzedi_import_xml_position\r  "
        "<DetailTabellen> = qzedi_import_xml_detailtabellen\r");
    for (int i = 0; i < orders.size(); ++i) {
        // Without a trigger runner no order is handed on, but the document has been read and the
        // sender's name is still returned.
        if (!ftriggerrun) break;
        // Constants and components are built anew for each order, so nothing a handler sees comes
        // from the order before.
        c__TriggerConstants constants;
        qzSetTriggerConstant(constants, QStringLiteral("cAppName"), Variant(appName));
        qzSetTriggerConstant(constants, QStringLiteral("cAppVersion"), Variant(appVersion));
        // Counted from 0: with two orders the handlers see 0 and 1, and fAuftrag_count is 2 both
        // times.
        qzSetTriggerConstant(constants, QStringLiteral("fAuftrag_current"), Variant(i));
        qzSetTriggerConstant(constants, QStringLiteral("fAuftrag_count"), Variant(int(orders.size())));
        c__TriggerComponents components;
        qzSetTriggerComponent(components, QStringLiteral("qzedi_import_xml"), &doc);
        qzSetTriggerComponent(components, QStringLiteral("qzedi_import_xml_auftrag"), orders[i]);
        qzSetTriggerComponent(components, QStringLiteral("qzedi_import_xml_position"),
                              orders[i]->nodeByName(QStringLiteral("Position")));
        qzSetTriggerComponent(components, QStringLiteral("qzedi_import_xml_detailtabellen"),
                              orders[i]->nodeByName(QStringLiteral("DetailTabellen")));
        fire(this, 0, QString::fromLatin1(kposdmImportXmlEvent), info, constants, components);
    }
    return appName;
}

// ---------------------------------------------------------------- elements into a dataset

namespace {

// The element a value comes from, named in errors as "parent/name".
struct qzediElement {
    const Node* parent;
    const QString& name;
    QString path() const { return parent ? parent->name() + QLatin1Char('/') + name : name; }
};

// The value an element's text gives a field; nullopt: the field is left as it is.
std::optional<Variant> qzediFieldValue(const Field& vfield, const qzediElement& velement,
                                       const QString& vtext) {
    const FieldType type = vfield.dataType();
    if (qzediBinaryType(type)) {
        // An empty or blank element clears a binary field, whereas the empty number, Boolean or
        // date below leaves its field alone.
        if (vtext.trimmed().isEmpty()) return Variant::null();
        QByteArray text = vtext.toLatin1();
        // Takes out the blanks and line breaks of wrapped base64, which strict decoding would
        // refuse: "QUJD", a line break and "REVG" become "QUJDREVG", the bytes "ABCDEF".
        text = text.simplified().replace(' ', QByteArray());
        auto bytes = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        // Only the first 40 characters go into the message, since the content can be very long.
        if (!bytes) qzediBadValue(velement.path(), vtext.left(40), "base64");
        return Variant(*bytes);
    }
    if (type == FieldType::Boolean || qz::db::isIntegerType(type) || qz::db::isFloatType(type) ||
        qzediDateType(type)) {
        // Only a truly empty element is skipped here. Text fields do not pass this test, so for
        // them an empty element does set the empty text.
        if (vtext.isEmpty()) return std::nullopt;
    }
    if (type == FieldType::Boolean) {
        const auto b = qz::xml::xmlParseBool(vtext);
        if (!b) qzediBadValue(velement.path(), vtext, "Boolean");
        return Variant(*b);
    }
    if (qz::db::isIntegerType(type)) {
        bool ok = false;
        const qint64 i = vtext.trimmed().toLongLong(&ok);
        if (ok) return Variant(i);
        // A whole number in float notation ("1e3"); one beyond the 64-bit range is no integer.
        constexpr double kInt64Bound = 9223372036854775808.0; // 2^63
        // "1e3" gives 1000 and "1.5" is refused. The upper bound is exclusive because 2^63 itself
        // no longer fits, the lower one inclusive because -2^63 does. Not-a-number fails the
        // comparison with its floor, infinity fails the bounds; both would make the cast below
        // undefined.
        const auto d = qz::xml::xmlParseFloat(vtext);
        if (!d || *d != std::floor(*d) || *d < -kInt64Bound || *d >= kInt64Bound)
            qzediBadValue(velement.path(), vtext, "Integer");
        return Variant(qint64(*d));
    }
    if (qz::db::isFloatType(type)) {
        const auto d = qz::xml::xmlParseFloat(vtext);
        if (!d) qzediBadValue(velement.path(), vtext, "Float");
        return Variant(*d);
    }
    if (qzediDateType(type)) {
        // Reached only by an element of blanks, since the empty one has returned above: blanks
        // clear the date, an empty element keeps it.
        if (vtext.trimmed().isEmpty()) return Variant::null();
        const auto dt = qz::xml::xmlParseDateTime(vtext);
        if (!dt) qzediBadValue(velement.path(), vtext, "DateTime");
        const double value = qz::rtl::fromQDateTime(*dt);
        if (value == 0) return Variant::null();
        return Variant::fromDate(value);
    }
    return Variant(vtext);
}

// The value of an integer or float field from text that is a plain decimal number ("-12",
// "0.96", "1.5e-3"; no blanks, no leading zeros): what qzediFieldValue gives for it, read
// without making a string; nullopt for every other text and type.
std::optional<Variant> qzediPlainNumber(FieldType vtype, QByteArrayView vtext) {
    const bool integer = qz::db::isIntegerType(vtype);
    if (!integer && !qz::db::isFloatType(vtype)) return std::nullopt;
    const char* const begin = vtext.data();
    const char* const end = begin + vtext.size();
    const char* p = begin;
    if (p != end && *p == '-') ++p;
    const char* const digits = p;
    while (p != end && *p >= '0' && *p <= '9')
        ++p;
    const qsizetype whole = p - digits;
    // "0" and "0.96" pass with one whole digit; "007", ".5" and a lone "-" are left to the general
    // reading, as is a text of more than 40 characters.
    if (whole == 0 || (whole > 1 && *digits == '0') || vtext.size() > 40) return std::nullopt;
    if (integer) {
        // Up to 18 digits: no overflow.
        if (p != end || whole > 18) return std::nullopt;
        qint64 i = 0;
        if (std::from_chars(begin, end, i).ec != std::errc()) return std::nullopt;
        return Variant(i);
    }
    if (p != end && *p == '.') {
        const char* const fraction = ++p;
        while (p != end && *p >= '0' && *p <= '9')
            ++p;
        // A point needs a digit after it: "5." is not taken here.
        if (p == fraction) return std::nullopt;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        const char* const exponent = p;
        while (p != end && *p >= '0' && *p <= '9')
            ++p;
        // Likewise "1e" and "1e+" have no exponent digits and are declined.
        if (p == exponent) return std::nullopt;
    }
    if (p != end) return std::nullopt;
    double d = 0;
    const auto r = std::from_chars(begin, end, d);
    // Out of range or below the normal range: the general reading decides.
    if (r.ec != std::errc() || r.ptr != end || (d != 0 && std::fabs(d) < DBL_MIN)) return std::nullopt;
    return Variant(d);
}

bool qzediAscii(const QString& vtext) {
    return std::all_of(vtext.cbegin(), vtext.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

// Holds for the dataset while it is the same object with the same fields of the same names:
// then findField gives what it gave when the entries were made.
struct TposDM::XmlFieldMap {
    // Becomes null when the dataset is deleted, so a new dataset at the same address is not taken
    // for the old one.
    QPointer<Dataset> dataset;
    // Not owned. The pointers may be stale, so holds compares them with the dataset's present
    // fields before it uses any of them.
    QList<Field*> fields;
    // Catches a field that was renamed, or a new field that happens to lie at the address of an
    // old one.
    QStringList names;
    // Keyed by the element name as spelled in the document. Unknown names are kept too, so they
    // are not looked up again for each row.
    QHash<QByteArray, Field*> byElement; // nullptr: no field of that name

    bool holds(Dataset* vdataset) const {
        if (dataset.data() != vdataset || vdataset->fields() != fields) return false;
        for (qsizetype i = 0; i < fields.size(); ++i)
            if (fields[i]->fieldName() != names[i]) return false;
        return true;
    }
};

std::shared_ptr<TposDM::XmlFieldMap> TposDM::qzediFieldMap(Dataset* vdataset) {
    if (!fxmlFields || !fxmlFields->holds(vdataset)) {
        auto map = std::make_shared<XmlFieldMap>();
        map->dataset = vdataset;
        map->fields = vdataset->fields();
        for (const Field* f : map->fields)
            map->names.append(f->fieldName());
        // Replaces the map as a whole: element names found for other fields must not survive.
        // byElement starts empty and is filled while rows are written.
        fxmlFields = std::move(map);
    }
    return fxmlFields;
}

void TposDM::qzedi_write_xml2field(Field* vField, const QString& vtext, Node* vNode) {
    // Writes one field by the same conversion; errors name the field's own name, not the spelling
    // in the document.
    if (const auto v = qzediFieldValue(*vField, {vNode, vField->fieldName()}, vtext)) vField->setValue(*v);
}

// Works in two passes: convert all elements into a list, then set the fields. The row is not
// posted here; that is left to the caller.
void TposDM::qzedi_write_xml2dataset(Node* vNode, Dataset* vdataset, const QString& vExcludeFields) {
    if (!vNode || !vdataset) return;
    const std::shared_ptr<const ExcludeList> exclude = qzediExcludeList(vExcludeFields);
    const std::shared_ptr<XmlFieldMap> fieldMap = qzediFieldMap(vdataset);
    XmlFieldMap& map = *fieldMap;
    // Every value first, so that a bad element leaves the row as it was.
    const QList<Node::ElementTextUtf8> elements = vNode->childElementTextsUtf8();
    std::vector<std::pair<Field*, Variant>> values;
    values.reserve(size_t(elements.size()));
    for (const Node::ElementTextUtf8& e : elements) {
        // Wraps the bytes without copying them; this key serves only for the lookup.
        const QByteArray key = QByteArray::fromRawData(e.name.data(), e.name.size());
        auto known = map.byElement.constFind(key);
        if (known == map.byElement.cend()) {
            const QString name = QString::fromUtf8(e.name);
            // Field names are found without case: lower-casing changes nothing more for ASCII
            // names.
            Field* found = vdataset->findField(qzediAscii(name) ? name : name.toLower());
            // Here the bytes are copied, because the map outlives the element texts, and often the
            // whole document.
            known = map.byElement.insert(QByteArray(e.name.data(), e.name.size()), found);
        }
        Field* f = *known;
        // Tested before any conversion, so an unreadable value in an excluded or unknown element
        // raises no error.
        if (!f || exclude->excludes(f->fieldName())) continue;
        if (auto v = qzediPlainNumber(f->dataType(), e.text)) {
            values.emplace_back(f, std::move(*v));
            continue;
        }
        const QString name = QString::fromUtf8(e.name);
        // With nullopt nothing is noted and the field keeps its value. If an element name comes
        // twice, both values are noted and the later one wins below.
        if (auto v = qzediFieldValue(*f, {vNode, name}, QString::fromUtf8(e.text)))
            values.emplace_back(f, std::move(*v));
    }
    // Set in the order of the elements in the document, which matters to handlers that react to a
    // field change.
    for (auto& [field, value] : values)
        field->setValue(value);
}
