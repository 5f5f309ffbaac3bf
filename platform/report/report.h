// The report object: one template, its pipelines and parameters, and the output settings of
// every device. Print() lays the template out and sends it to the device named by DeviceType:
// "Screen" (the preview window), "Printer" (PDF through libcups), "PDF" and "dtPDFile",
// "PNG", "JPEG", "GIF" (one file per page: the first page under TextFileName, page n under the
// name with "_n" before the suffix), "TextFile", "RTF" and "DOC" (RTF content), "XlsxReport"
// and "XLSReport" (every text at its place), "XlsxData" and "XLSData" (the detail rows), the
// last four as xlsx content also under a ".xls" name.
#pragma once

#include "platform/report/report_engine.h"
#include "platform/report/report_template.h"
#include "platform/rtl/component.h"

#include <QStringList>
#include <functional>

namespace qz::report {

class EReportError : public qz::rtl::Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EReportError"); }
};

class PreviewWindow;

struct PdfSettings {
    QString title, subject, author, creator;
    bool encrypt = false;
    QString ownerPassword, userPassword;
    bool allowPrint = true, allowCopy = true, allowInteract = true, allowModify = false;
    QStringList embedFonts; // kept; Qt embeds the subsets of every font it uses
    QString fontEncoding = QStringLiteral("unicode");
    // Kept for the templates' sake, without effect here.
    bool optimizeImages = false, cacheImages = true, scaleImages = false, jpegCompression = false;
    bool rtfAsBitmap = false, metafileAsBitmap = false;
    int imageCompressionLevel = 10, metafileToBitmapQuality = 5;
};

struct SpreadsheetSettings {
    QString application, author, title, subject;
    QStringList exportComponents;
};

struct PrinterSetup {
    QString printerName; // a CUPS destination, or an ipp:// or ipps:// address
    QString binName = QStringLiteral("Default");
    int copies = 1;
    QString documentName;
};

class Report : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit Report(qz::rtl::Component* owner = nullptr);
    ~Report() override;

    ReportTemplate& Template() { return template_; }
    const ReportTemplate& Template() const { return template_; }
    // The template from a file or from bytes (source names them in errors); fires OnLoadEnd.
    void loadFromFile(const QString& vfileName);
    void loadFromBytes(const QByteArray& vbytes, const QString& vsource);
    QByteArray templateBytes() const { return template_.toBytes(); }
    void saveToFile(const QString& vfileName) const { template_.saveToFile(vfileName); }
    QString TemplateFileName;

    QList<Pipeline*> pipelines; // not owned
    // Parameters by name; names are compared lower-cased.
    QHash<QString, QString> parameters;

    QString Language = QStringLiteral("Default");
    QString Units = QStringLiteral("mm");
    QString DeviceType = QStringLiteral("Screen");
    QString TextFileName;
    bool AllowPrintToFile = false;
    bool ShowPrintDialog = true;
    bool ShowCancelDialog = true;
    bool ShowAutoSearchDialog = false;
    bool CachePages = false;
    bool BackgroundPrinting = false;
    bool PreviewModal = true;
    bool PreviewMaximized = true;
    bool SinglePage = true;
    QString PreviewCaption;
    QString EmailFormat = QStringLiteral("PDF");
    QString DefaultFileDevice = QStringLiteral("PDF");
    bool NoDataMessage = true;
    double Zoom = 100;
    PdfSettings pdf;
    SpreadsheetSettings spreadsheet;
    PrinterSetup printer;

    std::function<void()> OnLoadEnd;
    std::function<void()> OnCancel;
    std::function<void(PreviewWindow*)> OnPreviewFormCreate;

    RenderedDocument render() const;
    // Raises EReportError (device, file or printer named) or ETemplateError.
    void Print();
    // Writes the laid-out document with a file device; returns the files written.
    QStringList writeDocument(const RenderedDocument& vdoc, const QString& vdevice,
                              const QString& vfileName) const;
    // The PDF bytes of a document (metadata, embedded fonts, security as in pdf).
    QByteArray pdfBytes(const RenderedDocument& vdoc) const;

    static QStringList fileDeviceNames();

private:
    ReportTemplate template_;
};

} // namespace qz::report
