/*
 * Lays a template out into a RenderedDocument and hands that document to an output device. The
 * load methods replace the template, which render() later combines with the pipelines and
 * parameters. Print() handles the preview and the printer itself and leaves other device names to
 * writeDocument(), which turns the same document into PDF, RTF, text, images or a spreadsheet.
 * Printing and the PDF file devices share pdfBytes().
 */
#include "platform/report/report.h"

#include "platform/report/report_output.h"
#include "platform/report/report_preview.h"

#include <QFile>
#include <QSaveFile>

namespace qz::report {

Report::Report(qz::rtl::Component* owner) : qz::rtl::Component(owner) {}
Report::~Report() = default;

// The template is replaced first, so when loading throws, TemplateFileName keeps its old value and
// OnLoadEnd does not fire.
void Report::loadFromFile(const QString& vfileName) {
    template_ = ReportTemplate::loadFromFile(vfileName);
    TemplateFileName = vfileName;
    if (OnLoadEnd) OnLoadEnd();
}

void Report::loadFromBytes(const QByteArray& vbytes, const QString& vsource) {
    template_ = ReportTemplate::fromBytes(vbytes, vsource);
    if (OnLoadEnd) OnLoadEnd();
}

RenderedDocument Report::render() const {
    RenderInput in;
    in.pipelines = pipelines;
    // Names are trimmed and lower-cased for the engine: " OrderNo " arrives as "orderno". Names
    // that differ only in case or outer spaces collapse into one entry.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        in.parameters.insert(it.key().trimmed().toLower(), it.value());
    return renderReport(template_, in);
}

// Keep this list in step with the branches of writeDocument(). "Screen" and "Printer" are absent
// because Print() handles them.
QStringList Report::fileDeviceNames() {
    return {QStringLiteral("PDF"),       QStringLiteral("dtPDFile"), QStringLiteral("RTF"),
            QStringLiteral("DOC"),       QStringLiteral("JPEG"),     QStringLiteral("PNG"),
            QStringLiteral("GIF"),       QStringLiteral("TextFile"), QStringLiteral("XLSData"),
            QStringLiteral("XLSReport"), QStringLiteral("XlsxData"), QStringLiteral("XlsxReport")};
}

QByteArray Report::pdfBytes(const RenderedDocument& vdoc) const {
    return finishPdf(drawPdf(vdoc, pdf), pdf);
}

namespace {
// QSaveFile replaces the target only in commit(), so a failed or short write leaves an existing
// file as it was.
void reportWriteFile(const QString& name, const QByteArray& bytes) {
    QSaveFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EReportError(QStringLiteral("%1: %2").arg(name, f.errorString()));
}
} // namespace

QStringList Report::writeDocument(const RenderedDocument& vdoc, const QString& vdevice,
                                  const QString& vfileName) const {
    const QString d = vdevice.trimmed().toLower();
    if (vfileName.isEmpty()) throw EReportError(QStringLiteral("%1: no file name").arg(vdevice));
    if (d == QLatin1String("pdf") || d == QLatin1String("dtpdfile")) {
        reportWriteFile(vfileName, pdfBytes(vdoc));
    } else if (d == QLatin1String("rtf") || d == QLatin1String("doc")) {
        reportWriteFile(vfileName, documentRtf(vdoc));
    } else if (d == QLatin1String("textfile")) {
        reportWriteFile(vfileName, documentText(vdoc));
    } else if (d == QLatin1String("png") || d == QLatin1String("jpeg") || d == QLatin1String("gif")) {
        // Image devices write one file per page and return their own list. A failure on page 3
        // throws with pages 1 and 2 already on disk.
        QStringList files;
        for (int i = 0; i < vdoc.pages.size(); ++i) {
            const QString name = pageFileName(vfileName, i + 1);
            const QImage img = pageImage(vdoc, i, 150);
            if (d == QLatin1String("gif")) {
                writeGif(img, name);
            } else if (!img.save(name, d == QLatin1String("png") ? "PNG" : "JPEG")) {
                throw EReportError(QStringLiteral("%1: the page image could not be written").arg(name));
            }
            files << name;
        }
        return files;
    } else if (d == QLatin1String("xlsdata") || d == QLatin1String("xlsxdata")) {
        writeSpreadsheet(vdoc, spreadsheet, true, vfileName);
    } else if (d == QLatin1String("xlsreport") || d == QLatin1String("xlsxreport")) {
        writeSpreadsheet(vdoc, spreadsheet, false, vfileName);
    } else {
        throw EReportError(QStringLiteral("unknown output device \"%1\"").arg(vdevice));
    }
    return {vfileName};
}

// Layout runs before the device is chosen, so a layout error surfaces whatever DeviceType holds.
// An unknown device is reported by writeDocument().
void Report::Print() {
    const QString d = DeviceType.trimmed().toLower();
    const RenderedDocument doc = render();
    if (d == QLatin1String("screen")) {
        auto* w = new PreviewWindow(this, doc);
        w->setAttribute(Qt::WA_DeleteOnClose);
        // The handler runs before show(), so its changes to the window are in place when it
        // appears.
        if (OnPreviewFormCreate) OnPreviewFormCreate(w);
        if (PreviewModal) {
            w->setWindowModality(Qt::ApplicationModal);
            w->show();
            w->waitClosed();
        } else {
            w->show();
        }
        return;
    }
    if (d == QLatin1String("printer")) {
        printPdf(pdfBytes(doc), printer);
        return;
    }
    writeDocument(doc, DeviceType, TextFileName);
}

} // namespace qz::report
