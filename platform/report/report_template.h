// The report template: page, bands and elements, kept as our own versioned XML.
//
// A template is stored as bytes (a database blob or an ".rtm" file). The root element
// <qzreport version="N"> carries the format version; a newer version than kTemplateVersion, bytes
// that are not XML (for example the Windows report library's binary templates, which begin with
// "TPF0"), and malformed XML (line and column given) are refused with ETemplateError naming the
// source. Positions and sizes are millimetres from the page's top left corner (elements: from
// their band's top left corner inside the margins).
#pragma once

#include "platform/rtl/exceptions.h"

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QString>
#include <memory>

namespace qz::report {

class ETemplateError : public qz::rtl::Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("ETemplateError"); }
};

inline constexpr int kTemplateVersion = 1;

enum class BandKind { Title, PageHeader, GroupHeader, Detail, GroupFooter, Summary, PageFooter };
enum class ElementKind { Label, DBText, Memo, Variable, Image, Line, Rectangle, Barcode, SubReport };
// Variables: sum and count of a field over the records printed so far (reset after a group
// footer that shows them), the page number, the page count, today's date, a report parameter.
enum class VariableKind { Sum, Count, Page, Pages, Date, Parameter };

struct ElementFont {
    QString family = QStringLiteral("Liberation Sans");
    double size = 10; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    QRgb color = qRgb(0, 0, 0);
    bool operator==(const ElementFont&) const = default;
};

struct ReportTemplate;

struct Element {
    ElementKind kind = ElementKind::Label;
    QString name;
    double left = 0, top = 0, width = 40, height = 5;
    QString text;     // label text, memo text without a field, bar code value without a field
    QString pipeline; // data fields, memos, images from blobs, bar codes, sums and counts
    QString field;
    ElementFont font;
    int alignment = 0x0001; // Qt::AlignLeft; AlignRight 0x0002, AlignHCenter 0x0004
    QString format;         // display format of numbers ("#,##0.00") and dates ("dd.mm.yyyy")
    bool stretch = false;   // memo: grows with its text, the band with it
    VariableKind variable = VariableKind::Page;
    QString parameter;     // variable kind Parameter: the parameter name ("qzrbp_...")
    QString imageFile;     // image from a file (else from the blob field)
    double penWidth = 0.3; // lines and rectangles, mm
    bool filled = false;
    QRgb fillColor = qRgb(255, 255, 255);
    // Sub-reports: the template file ("[auto]" in it: loaded from that file after template
    // load when enabled) and the inner template, whose detail band runs over `pipeline`.
    QString subFile;
    std::shared_ptr<ReportTemplate> sub;
};

struct Band {
    BandKind kind = BandKind::Detail;
    double height = 6;
    QString pipeline;     // detail band: the pipeline it runs over
    QString breakField;   // group header/footer: the field of the detail pipeline that breaks
    bool newPage = false; // group header: each group starts a new page
    QList<Element> elements;
};

struct PageSetup {
    double width = 210, height = 297; // portrait size, mm
    bool landscape = false;
    double marginLeft = 10, marginTop = 10, marginRight = 10, marginBottom = 10;
    double pageWidth() const { return landscape ? height : width; }
    double pageHeight() const { return landscape ? width : height; }
};

struct ReportTemplate {
    QString name;
    PageSetup page;
    QList<Band> bands;

    // The band of a kind (nullptr when missing); group bands through groupHeaders/Footers.
    Band* band(BandKind kind);
    const Band* band(BandKind kind) const;
    // Every sub-report element of every band (not the nested ones of sub-reports).
    QList<Element*> subReports();

    QByteArray toBytes() const;
    // vsource names the bytes in errors (file path, "DB-MINDEX:12").
    static ReportTemplate fromBytes(const QByteArray& vbytes, const QString& vsource);
    // Raise ETemplateError naming the file when it cannot be read or written.
    static ReportTemplate loadFromFile(const QString& vfileName);
    void saveToFile(const QString& vfileName) const;
};

QString bandKindName(BandKind kind);
QString elementKindName(ElementKind kind);

} // namespace qz::report
