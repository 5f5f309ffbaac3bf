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

using qz::db::Dataset;
using qz::db::Field;
using qz::db::FieldType;
using qz::rtl::Variant;
using qz::xml::Node;

// The exclusion list, lower-cased: exact names and name endings.
struct TposDM::ExcludeList {
    QSet<QString> names;
    QStringList endings;

    explicit ExcludeList(const QString& vlist) {
        QString list = vlist.trimmed();
        if (list.isEmpty())
            list = QString::fromLatin1(kqzediStandardExcludeFields);
        else if (list.startsWith(QLatin1String("++")))
            list = list.mid(2) + QString::fromLatin1(kqzediStandardExcludeFields);
        for (const QString& entry : list.toLower().split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            if (entry.startsWith(QLatin1Char('*'))) {
                if (entry.size() > 1) endings.append(entry.mid(1));
            } else {
                names.insert(entry);
            }
        }
    }
    bool excludes(const QString& vfield) const {
        const QString name = vfield.toLower();
        if (names.contains(name)) return true;
        return std::any_of(endings.cbegin(), endings.cend(),
                           [&](const QString& e) { return name.endsWith(e); });
    }
};

namespace {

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

// The text of one field's element.
QString qzediFieldText(const Field& vfield) {
    const FieldType type = vfield.dataType();
    if (vfield.isNull()) return QString();
    if (type == FieldType::Boolean) return qz::xml::xmlBoolText(vfield.asBoolean());
    if (qz::db::isIntegerType(type)) return QString::number(vfield.asLargeInt());
    if (qz::db::isFloatType(type)) return qz::xml::xmlFloatText(vfield.asFloat());
    if (qzediDateType(type)) {
        const double value = vfield.asDateTime();
        if (value == 0) return QString();
        return qz::xml::xmlDateTimeText(qz::rtl::toQDateTime(value), qzediDatePart(type));
    }
    if (qzediBinaryType(type)) return QString::fromLatin1(vfield.asBytes().toBase64());
    return vfield.asString();
}

[[noreturn]] void qzediBadValue(const QString& velement, const QString& vtext, const char* vkind) {
    throw qz::rtl::EConvertError(QStringLiteral("XML-Element %1: '%2' ist kein gültiger Wert (%3)")
                                     .arg(velement, vtext, QLatin1String(vkind)));
}

// The sorted fields of a dataset (alphabetical by name, without case).
QList<Field*> qzediSortedFields(const Dataset& vdataset) {
    QList<Field*> fields = vdataset.fields();
    std::sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) {
        return a->fieldName().compare(b->fieldName(), Qt::CaseInsensitive) < 0;
    });
    return fields;
}

} // namespace

// ---------------------------------------------------------------- export

void TposDM::qzedi_generate_xml4field(Node* vParent, Field* vField, const ExcludeList& vexclude) {
    if (!vField || vexclude.excludes(vField->fieldName())) return;
    vParent->appendTextElement(vField->fieldName().toUpper(), qzediFieldText(*vField));
}

void TposDM::qzedi_generate_xml4rows(Node* vParent, Dataset* vdataset, const ExcludeList& vexclude) {
    for (Field* f : qzediSortedFields(*vdataset))
        qzedi_generate_xml4field(vParent, f, vexclude);
}

void TposDM::qzedi_generate_xml4dataset(Node* vParent, Dataset* vdataset, const QString& vExcludeFields) {
    if (!vParent || !vdataset) return;
    qzedi_generate_xml4rows(vParent, vdataset, ExcludeList(vExcludeFields));
}

int TposDM::qzedi_AddDetailDataset2XML(Node* vDetails, const QString& vname, Dataset* vdataset,
                                       const ExcludeList& vexclude) {
    Node* group = vDetails->nodeNew(QStringLiteral("Group") + vname);
    int count = 0;
    if (vdataset && vdataset->active()) {
        const QList<Field*> fields = qzediSortedFields(*vdataset);
        for (vdataset->first(); !vdataset->eof(); vdataset->next()) {
            Node* row = group->nodeNew(vname);
            for (Field* f : fields)
                qzedi_generate_xml4field(row, f, vexclude);
            ++count;
        }
    }
    group->setAttribute(QStringLiteral("count"), QString::number(count));
    return count;
}

int TposDM::qzedi_AddDetailDatasetSQL2XML(Node* vDetails, const QString& vname, const QString& vsql,
                                          const ExcludeList& vexclude) {
    tqzAdsQuery q;
    q.setConnection(fADSConnection.data());
    q.setSqlText(vsql);
    const QString order = tPOSITION->fieldByName(QStringLiteral("A_POS"))->asString();
    if (q.findParam(QStringLiteral("a_pos"))) q.setParamValue(QStringLiteral("a_pos"), order);
    if (q.findParam(QStringLiteral("modul")))
        q.setParamValue(QStringLiteral("modul"),
                        tPOSITION->fieldByName(QStringLiteral("modul"))->asInteger());
    if (q.findParam(QStringLiteral("public"))) q.setParamValue(QStringLiteral("public"), true);
    q.open();
    if (q.isEmpty()) return 0;
    return qzedi_AddDetailDataset2XML(vDetails, vname, &q, vexclude);
}

QString TposDM::qzedi_Export_XML(const QString& vExcludeFields) {
    if (!tPOSITION->active() || tPOSITION->isEmpty())
        throw qz::db::EDatabaseError(QStringLiteral("qzedi_Export_XML: kein Auftrag geöffnet"));
    const ExcludeList exclude(vExcludeFields);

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

    const struct {
        const char* name;
        tqzAdsTAble* table;
    } groups[] = {{"Postruck", tPOSTRUCK}, {"Posladestellen", tPOSLADESTELLEN},
                  {"Possdgd", tpossdgd},   {"Posadr", tPOSADR},
                  {"Posinfo", tPOSINFO},   {"Posbarcode", tPOSBARCODE}};
    for (const auto& g : groups) {
        const int n = qzedi_AddDetailDataset2XML(details, QLatin1String(g.name), g.table, exclude);
        order->setAttribute(QStringLiteral("count_") + QLatin1String(g.name), QString::number(n));
    }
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
        if (n == 0) continue;
        order->setAttribute(QStringLiteral("count_") + QLatin1String(g.name), QString::number(n));
        details->setAttribute(QStringLiteral("count_") + QLatin1String(g.name), QString::number(n));
    }
    return doc.writeToString();
}

// ---------------------------------------------------------------- import

QString TposDM::qzedi_Import_XML(const QStringList& vXML_String) {
    qz::xml::Document doc;
    doc.setObjectName(QStringLiteral("qzedi_import_xml"));
    doc.readFromString(vXML_String.join(QStringLiteral("\r\n")));

    // The sender: the root itself when it is "qzERP", else the first "qzERP" element below it.
    const QList<Node*> senders = doc.elementsByName(QStringLiteral("qzERP"));
    Node* sender = senders.isEmpty() ? nullptr : senders.first();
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
        if (!ftriggerrun) break;
        c__TriggerConstants constants;
        qzSetTriggerConstant(constants, QStringLiteral("cAppName"), Variant(appName));
        qzSetTriggerConstant(constants, QStringLiteral("cAppVersion"), Variant(appVersion));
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

// The value an element's text gives a field; nullopt: the field is left as it is.
std::optional<Variant> qzediFieldValue(const Field& vfield, const QString& velement, const QString& vtext) {
    const FieldType type = vfield.dataType();
    if (qzediBinaryType(type)) {
        if (vtext.trimmed().isEmpty()) return Variant::null();
        QByteArray text = vtext.toLatin1();
        text = text.simplified().replace(' ', QByteArray());
        auto bytes = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes) qzediBadValue(velement, vtext.left(40), "base64");
        return Variant(*bytes);
    }
    if (type == FieldType::Boolean || qz::db::isIntegerType(type) || qz::db::isFloatType(type) ||
        qzediDateType(type)) {
        if (vtext.isEmpty()) return std::nullopt;
    }
    if (type == FieldType::Boolean) {
        const auto b = qz::xml::xmlParseBool(vtext);
        if (!b) qzediBadValue(velement, vtext, "Boolean");
        return Variant(*b);
    }
    if (qz::db::isIntegerType(type)) {
        bool ok = false;
        const qint64 i = vtext.trimmed().toLongLong(&ok);
        if (ok) return Variant(i);
        // A whole number in float notation ("1e3"); one beyond the 64-bit range is no integer.
        constexpr double kInt64Bound = 9223372036854775808.0; // 2^63
        const auto d = qz::xml::xmlParseFloat(vtext);
        if (!d || *d != std::floor(*d) || *d < -kInt64Bound || *d >= kInt64Bound)
            qzediBadValue(velement, vtext, "Integer");
        return Variant(qint64(*d));
    }
    if (qz::db::isFloatType(type)) {
        const auto d = qz::xml::xmlParseFloat(vtext);
        if (!d) qzediBadValue(velement, vtext, "Float");
        return Variant(*d);
    }
    if (qzediDateType(type)) {
        if (vtext.trimmed().isEmpty()) return Variant::null();
        const auto dt = qz::xml::xmlParseDateTime(vtext);
        if (!dt) qzediBadValue(velement, vtext, "DateTime");
        const double value = qz::rtl::fromQDateTime(*dt);
        if (value == 0) return Variant::null();
        return Variant::fromDate(value);
    }
    return Variant(vtext);
}

} // namespace

void TposDM::qzedi_write_xml2field(Field* vField, const QString& vtext, Node* vNode) {
    const QString element =
        vNode ? vNode->name() + QLatin1Char('/') + vField->fieldName() : vField->fieldName();
    if (const auto v = qzediFieldValue(*vField, element, vtext)) vField->setValue(*v);
}

void TposDM::qzedi_write_xml2dataset(Node* vNode, Dataset* vdataset, const QString& vExcludeFields) {
    if (!vNode || !vdataset) return;
    const ExcludeList exclude(vExcludeFields);
    // Every value first, so that a bad element leaves the row as it was.
    QList<std::pair<Field*, Variant>> values;
    for (const Node::ElementText& e : vNode->childElementTexts()) {
        Field* f = vdataset->findField(e.name.toLower());
        if (!f || exclude.excludes(f->fieldName())) continue;
        const QString element = vNode->name() + QLatin1Char('/') + e.name;
        if (const auto v = qzediFieldValue(*f, element, e.text)) values.append({f, *v});
    }
    for (auto& [field, value] : values)
        field->setValue(value);
}
