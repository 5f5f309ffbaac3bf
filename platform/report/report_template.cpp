/*
 * Converts report templates to and from their XML form. Writing and reading mirror each other: a
 * template holds bands, a band holds elements, and a sub-report element holds a whole template
 * again, so the template and element functions call each other. Both directions share the name
 * tables, and an attribute the writer leaves out has to match the default the reader puts in.
 * Wrong input is raised as ETemplateError with the name of its source, before a partly read
 * template reaches the caller.
 */
#include "platform/report/report_template.h"

#include <QFile>
#include <QSaveFile>
#include <pugixml.hpp>
#include <sstream>

namespace qz::report {

namespace {

struct KindName {
    int kind;
    const char* name;
};
// These names are stored in template files, so changing one makes existing files unreadable. The
// first entry of each table also serves as the fallback in templateNameOf.
constexpr KindName kBandNames[] = {{int(BandKind::Title), "title"},
                                   {int(BandKind::PageHeader), "pageheader"},
                                   {int(BandKind::GroupHeader), "groupheader"},
                                   {int(BandKind::Detail), "detail"},
                                   {int(BandKind::GroupFooter), "groupfooter"},
                                   {int(BandKind::Summary), "summary"},
                                   {int(BandKind::PageFooter), "pagefooter"}};
constexpr KindName kElementNames[] = {
    {int(ElementKind::Label), "label"},         {int(ElementKind::DBText), "dbtext"},
    {int(ElementKind::Memo), "memo"},           {int(ElementKind::Variable), "variable"},
    {int(ElementKind::Image), "image"},         {int(ElementKind::Line), "line"},
    {int(ElementKind::Rectangle), "rectangle"}, {int(ElementKind::Barcode), "code128"},
    {int(ElementKind::SubReport), "subreport"}};
constexpr KindName kVariableNames[] = {
    {int(VariableKind::Sum), "sum"},   {int(VariableKind::Count), "count"},
    {int(VariableKind::Page), "page"}, {int(VariableKind::Pages), "pages"},
    {int(VariableKind::Date), "date"}, {int(VariableKind::Parameter), "parameter"}};

template <size_t N> const char* templateNameOf(const KindName (&table)[N], int kind) {
    for (const auto& e : table)
        if (e.kind == kind) return e.name;
    return table[0].name;
}
// The reverse of templateNameOf, but strict: the comparison minds case, and an unknown name
// throws. A missing attribute arrives as an empty name and throws as well, unless the caller
// supplies a default.
template <size_t N>
int templateKindOf(const KindName (&table)[N], const char* name, const QString& what, const QString& source) {
    for (const auto& e : table)
        if (qstrcmp(e.name, name) == 0) return e.kind;
    throw ETemplateError(QStringLiteral("%1: unknown %2 \"%3\"").arg(source, what, QString::fromUtf8(name)));
}

// The returned pointer refers to the bytes in keep, so keep has to live until the pointer has been
// used.
const char* u8(const QString& s, QByteArray& keep) {
    keep = s.toUtf8();
    return keep.constData();
}
void templateAttr(pugi::xml_node n, const char* name, const QString& value) {
    if (value.isEmpty()) return;
    QByteArray keep;
    n.append_attribute(name).set_value(u8(value, keep));
}
// Written even when 0, unlike an empty text: the reader's defaults are often not 0, and a left-out
// width would come back as 40.
void templateAttr(pugi::xml_node n, const char* name, double value) {
    n.append_attribute(name).set_value(value);
}
// Only true is written; the reader takes a missing flag as false.
void templateFlag(pugi::xml_node n, const char* name, bool value) {
    if (value) n.append_attribute(name).set_value(1);
}
QString templateText(pugi::xml_node n, const char* name) {
    return QString::fromUtf8(n.attribute(name).as_string());
}
// Drops the alpha byte and pads to six hex digits: qRgb(0, 128, 255) is 0xff0080ff and becomes
// "#0080ff".
QString templateColor(QRgb c) {
    return QStringLiteral("#%1").arg(c & 0xffffff, 6, 16, QLatin1Char('0'));
}
// A missing attribute, a text without the leading # or one that is no hex number gives dflt, so a
// bad colour does not stop the reading.
QRgb templateColorOf(pugi::xml_node n, const char* name, QRgb dflt) {
    const QString s = templateText(n, name);
    if (!s.startsWith(QLatin1Char('#'))) return dflt;
    bool ok = false;
    const uint v = s.mid(1).toUInt(&ok, 16);
    return ok ? qRgb((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff) : dflt;
}

void writeTemplate(pugi::xml_node root, const ReportTemplate& t);

void writeElement(pugi::xml_node parent, const Element& e) {
    pugi::xml_node n = parent.append_child("element");
    n.append_attribute("kind").set_value(templateNameOf(kElementNames, int(e.kind)));
    templateAttr(n, "name", e.name);
    templateAttr(n, "left", e.left);
    templateAttr(n, "top", e.top);
    templateAttr(n, "width", e.width);
    templateAttr(n, "height", e.height);
    templateAttr(n, "text", e.text);
    templateAttr(n, "pipeline", e.pipeline);
    templateAttr(n, "field", e.field);
    templateAttr(n, "format", e.format);
    if (e.kind == ElementKind::Variable) {
        n.append_attribute("variable").set_value(templateNameOf(kVariableNames, int(e.variable)));
        templateAttr(n, "parameter", e.parameter);
    }
    templateAttr(n, "imagefile", e.imageFile);
    templateFlag(n, "stretch", e.stretch);
    n.append_attribute("align").set_value(e.alignment);
    pugi::xml_node f = n.append_child("font");
    templateAttr(f, "family", e.font.family);
    templateAttr(f, "size", e.font.size);
    templateFlag(f, "bold", e.font.bold);
    templateFlag(f, "italic", e.font.italic);
    templateFlag(f, "underline", e.font.underline);
    templateAttr(f, "color", templateColor(e.font.color));
    if (e.kind == ElementKind::Line || e.kind == ElementKind::Rectangle) {
        templateAttr(n, "pen", e.penWidth);
        templateFlag(n, "filled", e.filled);
        templateAttr(n, "fill", templateColor(e.fillColor));
    }
    // The sub-template is nested under the same node name as the root and carries its own version
    // attribute, which readTemplate demands at every level.
    if (e.kind == ElementKind::SubReport) {
        templateAttr(n, "file", e.subFile);
        if (e.sub) writeTemplate(n.append_child("qzreport"), *e.sub);
    }
}

void writeTemplate(pugi::xml_node root, const ReportTemplate& t) {
    root.append_attribute("version").set_value(kTemplateVersion);
    templateAttr(root, "name", t.name);
    pugi::xml_node p = root.append_child("page");
    templateAttr(p, "width", t.page.width);
    templateAttr(p, "height", t.page.height);
    p.append_attribute("orientation").set_value(t.page.landscape ? "landscape" : "portrait");
    templateAttr(p, "left", t.page.marginLeft);
    templateAttr(p, "top", t.page.marginTop);
    templateAttr(p, "right", t.page.marginRight);
    templateAttr(p, "bottom", t.page.marginBottom);
    for (const Band& b : t.bands) {
        pugi::xml_node n = root.append_child("band");
        n.append_attribute("kind").set_value(templateNameOf(kBandNames, int(b.kind)));
        templateAttr(n, "height", b.height);
        templateAttr(n, "pipeline", b.pipeline);
        templateAttr(n, "breakfield", b.breakField);
        templateFlag(n, "newpage", b.newPage);
        for (const Element& e : b.elements)
            writeElement(n, e);
    }
}

// Sub-reports inside sub-reports, at most this deep: the reader, the writer and the engine go
// down them recursively, and a damaged template could nest them deeper than a stack holds.
constexpr int kMaxSubReportDepth = 32;

ReportTemplate readTemplate(pugi::xml_node root, const QString& source, int depth);

Element readElement(pugi::xml_node n, const QString& source, int depth) {
    Element e;
    e.kind = ElementKind(
        templateKindOf(kElementNames, n.attribute("kind").as_string(), QStringLiteral("element"), source));
    e.name = templateText(n, "name");
    e.left = n.attribute("left").as_double(0);
    e.top = n.attribute("top").as_double(0);
    e.width = n.attribute("width").as_double(40);
    e.height = n.attribute("height").as_double(5);
    e.text = templateText(n, "text");
    e.pipeline = templateText(n, "pipeline");
    e.field = templateText(n, "field");
    e.format = templateText(n, "format");
    // Only a variable has its kind looked up; without the attribute it becomes a page number.
    if (e.kind == ElementKind::Variable)
        e.variable = VariableKind(templateKindOf(kVariableNames, n.attribute("variable").as_string("page"),
                                                 QStringLiteral("variable"), source));
    e.parameter = templateText(n, "parameter");
    e.imageFile = templateText(n, "imagefile");
    e.stretch = n.attribute("stretch").as_bool(false);
    e.alignment = n.attribute("align").as_int(0x0001);
    // Without a font node the element keeps the defaults of ElementFont. A node without a family
    // takes the family from those defaults, since the writer leaves an empty one out.
    if (pugi::xml_node f = n.child("font")) {
        e.font.family = templateText(f, "family");
        if (e.font.family.isEmpty()) e.font.family = ElementFont().family;
        e.font.size = f.attribute("size").as_double(10);
        e.font.bold = f.attribute("bold").as_bool(false);
        e.font.italic = f.attribute("italic").as_bool(false);
        e.font.underline = f.attribute("underline").as_bool(false);
        e.font.color = templateColorOf(f, "color", qRgb(0, 0, 0));
    }
    e.penWidth = n.attribute("pen").as_double(0.3);
    e.filled = n.attribute("filled").as_bool(false);
    e.fillColor = templateColorOf(n, "fill", qRgb(255, 255, 255));
    e.subFile = templateText(n, "file");
    if (e.kind == ElementKind::SubReport) {
        // Elements of the outermost template have depth 0. Sub-reports met at depths 0 to 31 are
        // read, which allows 32 levels; one at depth 32 throws before its own template is read, so
        // the recursion stays bounded.
        if (depth >= kMaxSubReportDepth)
            throw ETemplateError(QStringLiteral("%1: sub-reports nested deeper than %2 levels")
                                     .arg(source)
                                     .arg(kMaxSubReportDepth));
        // A sub-report read from a file always has a template object, an empty one if the node
        // holds none. The version check applies only to a node that is present.
        e.sub = std::make_shared<ReportTemplate>(
            n.child("qzreport") ? readTemplate(n.child("qzreport"), source, depth + 1) : ReportTemplate());
    }
    return e;
}

ReportTemplate readTemplate(pugi::xml_node root, const QString& source, int depth) {
    const int version = root.attribute("version").as_int(0);
    if (version < 1)
        throw ETemplateError(QStringLiteral("%1: the report template has no format version").arg(source));
    // A newer format is refused outright, since reading it by the old rules would silently drop
    // what they do not know.
    if (version > kTemplateVersion)
        throw ETemplateError(
            QStringLiteral("%1: the report template has format version %2, this program reads "
                           "up to version %3")
                .arg(source)
                .arg(version)
                .arg(kTemplateVersion));
    ReportTemplate t;
    t.name = templateText(root, "name");
    if (pugi::xml_node p = root.child("page")) {
        t.page.width = p.attribute("width").as_double(210);
        t.page.height = p.attribute("height").as_double(297);
        t.page.landscape = qstrcmp(p.attribute("orientation").as_string(), "landscape") == 0;
        t.page.marginLeft = p.attribute("left").as_double(10);
        t.page.marginTop = p.attribute("top").as_double(10);
        t.page.marginRight = p.attribute("right").as_double(10);
        t.page.marginBottom = p.attribute("bottom").as_double(10);
    }
    // Bands keep the order of the file, and so do the elements within them. Child nodes with other
    // names are skipped.
    for (pugi::xml_node n : root.children("band")) {
        Band b;
        b.kind = BandKind(
            templateKindOf(kBandNames, n.attribute("kind").as_string(), QStringLiteral("band"), source));
        b.height = n.attribute("height").as_double(6);
        b.pipeline = templateText(n, "pipeline");
        b.breakField = templateText(n, "breakfield");
        b.newPage = n.attribute("newpage").as_bool(false);
        for (pugi::xml_node en : n.children("element"))
            b.elements << readElement(en, source, depth);
        t.bands << b;
    }
    return t;
}

// Line and column of a byte offset, for the parse error.
QString templatePosition(const QByteArray& bytes, qsizetype offset) {
    int line = 1, column = 1;
    for (qsizetype i = 0; i < offset && i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

} // namespace

// Finds the first band of the kind, or gives null if there is none. The pointer leads into bands,
// so it holds only until bands are added or removed.
Band* ReportTemplate::band(BandKind kind) {
    for (Band& b : bands)
        if (b.kind == kind) return &b;
    return nullptr;
}
const Band* ReportTemplate::band(BandKind kind) const {
    return const_cast<ReportTemplate*>(this)->band(kind);
}

// Covers this template alone; sub-reports inside a sub-report need a call on its own template. The
// pointers lead into the element lists and hold only while those stay unchanged.
QList<Element*> ReportTemplate::subReports() {
    QList<Element*> out;
    for (Band& b : bands)
        for (Element& e : b.elements)
            if (e.kind == ElementKind::SubReport) out << &e;
    return out;
}

QByteArray ReportTemplate::toBytes() const {
    pugi::xml_document doc;
    // With a declaration of its own in the document, pugixml does not add its default one, which
    // would lack the encoding.
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    writeTemplate(doc.append_child("qzreport"), *this);
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return QByteArray::fromStdString(out.str());
}

ReportTemplate ReportTemplate::fromBytes(const QByteArray& vbytes, const QString& vsource) {
    // Checked first so that such a file gets advice on what to do instead of the general message
    // below.
    if (vbytes.startsWith("TPF0") || vbytes.startsWith("\xFF\x0A"))
        throw ETemplateError(
            QStringLiteral("%1: a binary template of the Windows report library; open it there and "
                           "build it again in the designer of this program")
                .arg(vsource));
    // start serves only the check that the first character after a byte order mark and white space
    // is "<"; empty input fails here too. The parser gets the whole buffer, so its error offset
    // fits the bytes templatePosition counts through.
    qsizetype start = vbytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < vbytes.size() && QChar::isSpace(uchar(vbytes[start])))
        ++start;
    if (start >= vbytes.size() || vbytes[start] != '<')
        throw ETemplateError(QStringLiteral("%1: not a report template").arg(vsource));
    pugi::xml_document doc;
    const pugi::xml_parse_result r =
        doc.load_buffer(vbytes.constData(), size_t(vbytes.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!r)
        throw ETemplateError(QStringLiteral("%1: the report template is not well-formed XML (%2): %3")
                                 .arg(vsource, templatePosition(vbytes, qsizetype(r.offset)),
                                      QString::fromUtf8(r.description())));
    // Well-formed XML with another root node is turned away with the same message as input that is
    // no XML.
    pugi::xml_node root = doc.child("qzreport");
    if (!root) throw ETemplateError(QStringLiteral("%1: not a report template").arg(vsource));
    return readTemplate(root, vsource, 0);
}

ReportTemplate ReportTemplate::loadFromFile(const QString& vfileName) {
    QFile f(vfileName);
    if (!f.open(QIODevice::ReadOnly))
        throw ETemplateError(QStringLiteral("%1: %2").arg(vfileName, f.errorString()));
    return fromBytes(f.readAll(), vfileName);
}

void ReportTemplate::saveToFile(const QString& vfileName) const {
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // save leaves an existing template as it was. The conditions run in order, and a failure at
    // one skips the rest.
    QSaveFile f(vfileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(toBytes()) < 0 || !f.commit())
        throw ETemplateError(QStringLiteral("%1: %2").arg(vfileName, f.errorString()));
}

// Gives the same name that stands in the template file, so a caller may compare the two. A kind
// not in the table comes out as "title".
QString bandKindName(BandKind kind) {
    return QString::fromLatin1(templateNameOf(kBandNames, int(kind)));
}
// Uses the file's names as well; here the fallback for a kind not in the table is "label".
QString elementKindName(ElementKind kind) {
    return QString::fromLatin1(templateNameOf(kElementNames, int(kind)));
}

} // namespace qz::report
