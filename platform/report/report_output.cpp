/*
 * Turns pages of positioned items into files, bytes or a print job. PDF output takes two steps:
 * drawPdf paints the pages, then finishPdf reads those bytes back and adds properties and
 * encryption; printPdf sends PDF bytes to a printer. PDF and page images share paintReportPage and
 * differ in the units per millimetre they pass to it. Text, RTF and spreadsheet output paint
 * nothing: they take the Text items alone and place them from their millimetre rectangles. No
 * state is kept between calls.
 */
#include "platform/report/report_output.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

#include "platform/workbook/workbook.h"
#include "platform/workbook/workbook_io.h"

#include <QBuffer>
#include <QFileInfo>
#include <QMap>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cmath>
#include <cups/cups.h>
#include <gif_lib.h>
// Has to stand before the first libqpdf header, because the headers read the macro while they are
// being included.
#define POINTERHOLDER_TRANSITION 4 // std::shared_ptr throughout, no PointerHolder
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <set>

namespace qz::report {

namespace {
constexpr double kOutMmPerInch = 25.4;
constexpr int kPdfResolution = 1200;
// Text by position: 10 characters an inch, 6 lines an inch.
constexpr double kTextColumnMm = 2.54;
constexpr double kTextLineMm = 25.4 / 6;
constexpr int kTwipsPerMm = 1440 * 10 / 254;

std::string outStd(const QString& s) {
    return s.toUtf8().toStdString();
}

// A printed text that is a number in the report's number format: a sign, digits grouped by the
// thousand separator in threes (or not grouped), and decimals after the decimal separator
// ("1.234,56", "-3,5"). A date ("24.12.2023"), a code with a leading zero ("01067") or anything
// else stays a text, and so does what is no finite number.
bool reportNumber(const QString& text, double& value) {
    const qz::rtl::FormatSettings& fs = qz::rtl::formatSettings();
    const QString t = text.trimmed();
    qsizetype i = t.startsWith(u'-') ? 1 : 0;
    QString plain = i ? QStringLiteral("-") : QString();
    int digits = 0;    // of the integer part
    int groupRun = -1; // digits since the last thousand separator; -1: none met
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c.isDigit() && c.unicode() < 128) {
            // Checked at the second digit, so the single zero of "0,5" passes while "01067" does
            // not.
            if (digits == 1 && plain.endsWith(u'0')) return false; // a leading zero
            plain += c;
            ++digits;
            if (groupRun >= 0 && ++groupRun > 3) return false;
        } else if (!fs.thousandSeparator.isNull() && c == fs.thousandSeparator) {
            // The first separator needs one to three digits before it, a later one exactly three
            // since the last. With a dot for thousands, "1234.567" fails at the dot after four
            // digits, and "24.12.2023" at its second dot, where only two digits followed the
            // first.
            if (digits == 0 || (digits > 3 && groupRun < 0) || (groupRun >= 0 && groupRun != 3)) return false;
            groupRun = 0;
        } else {
            break;
        }
    }
    if (digits == 0 || (groupRun >= 0 && groupRun != 3)) return false;
    if (i < t.size()) {
        if (t.at(i) != fs.decimalSeparator || i + 1 == t.size()) return false;
        plain += u'.';
        for (++i; i < t.size(); ++i) {
            if (!t.at(i).isDigit() || t.at(i).unicode() >= 128) return false;
            plain += t.at(i);
        }
    }
    bool ok = false;
    value = plain.toDouble(&ok);
    return ok && std::isfinite(value);
}
} // namespace

QByteArray drawPdf(const RenderedDocument& vdoc, const PdfSettings& vsettings) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    {
        QPdfWriter w(&buf);
        w.setResolution(kPdfResolution);
        // Size and margins are set before the painter starts, since beginning to paint opens the
        // first page with the layout of that moment. The margins are zero because item positions
        // count from the page edge.
        w.setPageSize(QPageSize(QSizeF(vdoc.pageWidth, vdoc.pageHeight), QPageSize::Millimeter));
        w.setPageMargins(QMarginsF(0, 0, 0, 0));
        w.setTitle(vsettings.title);
        w.setCreator(vsettings.creator);
        QPainter p(&w);
        const double s = kPdfResolution / kOutMmPerInch;
        for (int i = 0; i < vdoc.pages.size(); ++i) {
            // Starting the painter has already opened the first page, so only later ones need a
            // newPage.
            if (i > 0) w.newPage();
            paintReportPage(p, vdoc.pages[i], s);
        }
        p.end();
    }
    return out;
}

QByteArray finishPdf(const QByteArray& vpdf, const PdfSettings& vsettings) {
    try {
        QPDF pdf;
        // libqpdf reads from this memory without copying it and fetches objects late, so vpdf must
        // stay alive and unchanged until write() is done. The first argument only names the input
        // in error messages.
        pdf.processMemoryFile("report", vpdf.constData(), size_t(vpdf.size()));
        QPDFObjectHandle trailer = pdf.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        // An empty setting leaves the entry as it came in the input. info is a handle to a shared
        // object, so a replacement lands in the document itself.
        auto set = [&info](const char* key, const QString& value) {
            if (!value.isEmpty()) info.replaceKey(key, QPDFObjectHandle::newUnicodeString(outStd(value)));
        };
        set("/Subject", vsettings.subject);
        set("/Author", vsettings.author);
        set("/Producer", vsettings.creator);
        QPDFWriter w(pdf);
        w.setOutputMemory();
        if (vsettings.encrypt) {
            QString owner = vsettings.ownerPassword;
            if (owner.isEmpty()) {
                // Never a shared built-in password: one of its own for every document.
                const QString chars =
                    QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
                // Draws 32 characters out of 57 from the system's generator. The password serves
                // this one write and is then dropped; it is not handed back to the caller.
                for (int i = 0; i < 32; ++i)
                    owner += chars[int(QRandomGenerator::system()->bounded(quint32(chars.size())))];
            }
            // The flags after the passwords are, in order: accessibility (always granted),
            // copying, assembling pages, annotating, filling forms, other changes, printing, and
            // encryption of the metadata. So allowModify governs both assembling and other
            // changes, and allowInteract both annotating and forms.
            w.setR6EncryptionParameters(outStd(vsettings.userPassword).c_str(), outStd(owner).c_str(), true,
                                        vsettings.allowCopy, vsettings.allowModify, vsettings.allowInteract,
                                        vsettings.allowInteract, vsettings.allowModify,
                                        vsettings.allowPrint ? qpdf_r3p_full : qpdf_r3p_none, true);
        }
        w.write();
        auto b = w.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(b->getBuffer()), qsizetype(b->getSize()));
    } catch (const std::exception& e) {
        throw EReportError(QStringLiteral("PDF: %1").arg(qz::rtl::messageOf(e)));
    }
}

// vpage counts from 0 here, while pageFileName counts from 1. A page out of range gives a white
// image of the page size, not an error. At 96 dpi, 210 x 297 mm become 794 x 1123 pixels.
QImage pageImage(const RenderedDocument& vdoc, int vpage, double vdpi) {
    const double s = vdpi / kOutMmPerInch;
    QImage img(int(vdoc.pageWidth * s + 0.5), int(vdoc.pageHeight * s + 0.5), QImage::Format_RGB32);
    // Dots per metre, 3780 at 96 dpi. Set before the painter starts, because fonts in points take
    // their pixel size from the resolution the image reports.
    const int dpm = int(vdpi / kOutMmPerInch * 1000 + 0.5);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (vpage >= 0 && vpage < vdoc.pages.size()) paintReportPage(p, vdoc.pages[vpage], s);
    return img;
}

// Page 3 of "out.gif" becomes "out_3.gif". Only the part after the last dot counts as the suffix;
// a name without one gets "_3" at its end.
QString pageFileName(const QString& vfileName, int vpage) {
    if (vpage <= 1) return vfileName;
    const QFileInfo fi(vfileName);
    const QString suffix = fi.suffix();
    QString base = vfileName;
    if (!suffix.isEmpty()) base.chop(suffix.size() + 1);
    return base + QStringLiteral("_%1").arg(vpage) +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

void writeGif(const QImage& vimage, const QString& vfileName) {
    const QImage img = vimage.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QList<QRgb> table = img.colorTable();
    // The loop below reads 256 entries, and giflib takes colour maps only in sizes that are powers
    // of two, so a shorter palette is filled up with black.
    while (table.size() < 256)
        table << qRgb(0, 0, 0);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i)
        colors[i] = {GifByteType(qRed(table[i])), GifByteType(qGreen(table[i])),
                     GifByteType(qBlue(table[i]))};
    int err = 0;
    GifFileType* gif = EGifOpenFileName(vfileName.toLocal8Bit().constData(), false, &err);
    if (!gif)
        throw EReportError(QStringLiteral("%1: %2").arg(vfileName, QString::fromUtf8(GifErrorString(err))));
    ColorMapObject* map = GifMakeMapObject(256, colors);
    bool ok = EGifPutScreenDesc(gif, img.width(), img.height(), 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, img.width(), img.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < img.height(); ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(img.constScanLine(y)), img.width()) == GIF_OK;
    // Read now because EGifCloseFile frees gif. The close stands first in the condition below so
    // that it also runs after a failed write; the message then comes from lastError if writing
    // failed, else from the close.
    const int lastError = gif->Error;
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &err) != GIF_OK || !ok)
        throw EReportError(
            QStringLiteral("%1: %2").arg(vfileName, QString::fromUtf8(GifErrorString(ok ? err : lastError))));
}

QByteArray documentText(const RenderedDocument& vdoc) {
    QString out;
    for (int p = 0; p < vdoc.pages.size(); ++p) {
        QMap<int, QString> lines;
        for (const RenderItem& it : vdoc.pages[p].items) {
            if (it.kind != RenderItem::Text) continue;
            const QStringList parts = it.text.split(QLatin1Char('\n'));
            for (int k = 0; k < parts.size(); ++k) {
                // Rounds to the nearest cell: a text 25.4 mm down and 50.8 mm in starts at row 6,
                // column 20. Each further line of the text goes one row lower.
                const int row = int(it.rect.top() / kTextLineMm + 0.5) + k;
                int col = int(it.rect.left() / kTextColumnMm + 0.5);
                const int width = std::max(1, int(it.rect.width() / kTextColumnMm + 0.5));
                // Cut to the width of its box, so that it stays clear of the next column. In a box
                // 10 characters wide at column 20, "12,50" starts at column 25 when aligned right
                // and at 22 when centred.
                QString text = parts[k].left(width);
                if (it.alignment & 0x0002) col += width - int(text.size());
                if (it.alignment & 0x0004) col += (width - int(text.size())) / 2;
                QString& line = lines[row];
                if (line.size() < col + text.size())
                    line = line.leftJustified(col + int(text.size()), QLatin1Char(' '));
                line.replace(col, text.size(), text);
            }
        }
        if (p > 0) out += QLatin1Char('\f');
        int last = 0;
        for (auto it = lines.constBegin(); it != lines.constEnd(); ++it) {
            // last counts the line feeds written on this page. Rows 2 and 5 give two line feeds,
            // the text, three line feeds, the text, so empty rows keep their place.
            for (; last < it.key(); ++last)
                out += QLatin1Char('\n');
            out += it.value().trimmed().isEmpty()
                       ? QString()
                       : QString(it.value()).remove(QRegularExpression(QStringLiteral("\\s+$")));
        }
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}

namespace {
QByteArray rtfEscaped(const QString& s) {
    QByteArray out;
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\line ";
        } else if (u < 0x80) {
            out += char(u);
        } else if (u >= 0xA0 && u <= 0xFF) {
            // Latin-1 letters are the same in the ANSI code page of the header.
            out += "\\'" + QByteArray::number(u, 16);
        } else {
            out += "\\u" + QByteArray::number(short(u)) + '?';
        }
    }
    return out;
}
} // namespace

// Builds the body first, gathering font families in order of first use, and then puts the header
// with the font table in front. The \f numbers in the body are positions in fonts, so its order
// must not change in between.
QByteArray documentRtf(const RenderedDocument& vdoc) {
    QStringList fonts;
    QByteArray body;
    for (int p = 0; p < vdoc.pages.size(); ++p) {
        if (p > 0) body += "\\page\n";
        for (const RenderItem& it : vdoc.pages[p].items) {
            if (it.kind != RenderItem::Text) continue;
            int f = int(fonts.indexOf(it.font.family));
            if (f < 0) {
                fonts << it.font.family;
                f = int(fonts.size()) - 1;
            }
            const char* align = (it.alignment & 0x0002) ? "\\qr" : (it.alignment & 0x0004) ? "\\qc" : "\\ql";
            // One frame for each text, positioned from the corner of the page. A negative \absh
            // asks for an exact height, not a minimum, and \fs counts half points, so size 10 is
            // \fs20. The space before the text ends the last control word; without it, a text of
            // digits would run into the number.
            body += "{\\pard\\pvpg\\phpg\\posx" + QByteArray::number(int(it.rect.left() * kTwipsPerMm)) +
                    "\\posy" + QByteArray::number(int(it.rect.top() * kTwipsPerMm)) + "\\absw" +
                    QByteArray::number(int(it.rect.width() * kTwipsPerMm)) + "\\absh-" +
                    QByteArray::number(int(it.rect.height() * kTwipsPerMm)) + align + "\\f" +
                    QByteArray::number(f) + "\\fs" + QByteArray::number(int(it.font.size * 2)) +
                    (it.font.bold ? "\\b" : "") + (it.font.italic ? "\\i" : "") + " " + rtfEscaped(it.text) +
                    "\\par}\n";
        }
    }
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
    if (fonts.isEmpty()) fonts << QStringLiteral("Liberation Sans");
    for (int i = 0; i < fonts.size(); ++i)
        out += "{\\f" + QByteArray::number(i) + "\\fswiss " + rtfEscaped(fonts[i]) + ";}";
    out += "}\n\\paperw" + QByteArray::number(int(vdoc.pageWidth * kTwipsPerMm)) + "\\paperh" +
           QByteArray::number(int(vdoc.pageHeight * kTwipsPerMm)) + "\\margl0\\margr0\\margt0\\margb0\n";
    return out + body + "}\n";
}

void writeSpreadsheet(const RenderedDocument& vdoc, const SpreadsheetSettings&, bool vdataOnly,
                      const QString& vfileName) {
    using namespace qz::workbook;
    Workbook wb;
    Sheet& sheet = wb.sheets[0];
    // Columns: the distinct left edges of the texts (mm, rounded); rows: detail rows for data,
    // else the distinct top edges page after page.
    std::set<int> lefts;
    for (const RenderedPage& p : vdoc.pages)
        for (const RenderItem& it : p.items)
            if (it.kind == RenderItem::Text && (!vdataOnly || it.row >= 0))
                lefts.insert(int(it.rect.left() + 0.5));
    // The set is sorted, so a position in this list is the column. Left edges of 60.4, 10.2 and
    // 59.8 give 10 and 60, hence columns 1 and 2.
    const QList<int> columns(lefts.begin(), lefts.end());
    int rowBase = 0;
    for (const RenderedPage& p : vdoc.pages) {
        std::set<int> tops;
        // Rows are told apart by tenths of a millimetre, columns by whole ones. In data mode the
        // set stays empty, so rowBase stays 0 and the record number alone decides the row.
        for (const RenderItem& it : p.items)
            if (it.kind == RenderItem::Text && !vdataOnly) tops.insert(int(it.rect.top() * 10 + 0.5));
        const QList<int> rows(tops.begin(), tops.end());
        for (const RenderItem& it : p.items) {
            if (it.kind != RenderItem::Text || (vdataOnly && it.row < 0)) continue;
            const int col = int(columns.indexOf(int(it.rect.left() + 0.5))) + 1;
            const int row =
                vdataOnly ? it.row + 1 : rowBase + int(rows.indexOf(int(it.rect.top() * 10 + 0.5))) + 1;
            double n = 0;
            sheet.cellRef(row, col).value =
                vdataOnly && reportNumber(it.text, n) ? CellValue::ofNumber(n) : CellValue::ofText(it.text);
        }
        rowBase += int(rows.size());
    }
    try {
        saveWorkbook(wb, vfileName);
    } catch (const qz::rtl::Exception& e) {
        throw EReportError(e.message());
    }
}

void printPdf(const QByteArray& vpdf, const PrinterSetup& vsetup) {
    const QString name = vsetup.printerName.trimmed();
    cups_dest_t* dest = nullptr;
    if (name.startsWith(QLatin1String("ipp://")) || name.startsWith(QLatin1String("ipps://")))
        dest = cupsGetDestWithURI(nullptr, name.toUtf8().constData());
    else
        dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.isEmpty() ? nullptr : name.toUtf8().constData(),
                                nullptr);
    if (!dest) throw EReportError(QStringLiteral("Printer \"%1\" not found").arg(name));
    char resource[1024];
    http_t* http = nullptr;
    if (name.contains(QLatin1String("://"))) {
        // An address: straight to the printer.
        char scheme[32], user[256], host[256];
        int port = 0;
        const QByteArray uri = name.toUtf8();
        if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.constData(), scheme, sizeof scheme, user, sizeof user,
                            host, sizeof host, &port, resource, sizeof resource) >= HTTP_URI_STATUS_OK)
            http = httpConnect2(host, port, nullptr, AF_UNSPEC,
                                qstrcmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS
                                                             : HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 30000, nullptr);
    } else {
        http = cupsConnectDest(dest, CUPS_DEST_FLAGS_NONE, 30000, nullptr, resource, sizeof resource, nullptr,
                               nullptr);
    }
    // Takes the CUPS error text before closing anything, as later calls may replace it. It always
    // throws, and the code after each call relies on that. Options and info are not released here,
    // so they must be freed before it is called.
    auto fail = [&](const QString& what) {
        const QString msg = QStringLiteral("Printer \"%1\": %2: %3")
                                .arg(name, what, QString::fromUtf8(cupsLastErrorString()));
        if (http) httpClose(http);
        cupsFreeDests(1, dest);
        throw EReportError(msg);
    };
    if (!http) fail(QStringLiteral("no connection"));
    cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
    if (!info) fail(QStringLiteral("no printer information"));
    cups_option_t* options = nullptr;
    int count = 0;
    count = cupsAddOption(CUPS_COPIES, QByteArray::number(std::max(1, vsetup.copies)).constData(), count,
                          &options);
    const QString bin = vsetup.binName.trimmed();
    if (!bin.isEmpty() && bin.compare(QLatin1String("Default"), Qt::CaseInsensitive) != 0)
        count = cupsAddOption("InputSlot", bin.toUtf8().constData(), count, &options);
    const QByteArray title =
        (vsetup.documentName.isEmpty() ? QStringLiteral("Report") : vsetup.documentName).toUtf8();
    int job = 0;
    const ipp_status_t st = cupsCreateDestJob(http, dest, info, &job, title.constData(), count, options);
    // The success codes of IPP end at IPP_STATUS_OK_EVENTS_COMPLETE. The job number is checked as
    // well, since the calls below need it.
    bool ok = st <= IPP_STATUS_OK_EVENTS_COMPLETE && job > 0;
    // Start, data and finish must come in this order, and the chain stops at the first step that
    // fails. HTTP_STATUS_CONTINUE means the server will take more data; the final 1 marks this as
    // the last document of the job.
    if (ok)
        ok = cupsStartDestDocument(http, dest, info, job, title.constData(), CUPS_FORMAT_PDF, count, options,
                                   1) == HTTP_STATUS_CONTINUE &&
             cupsWriteRequestData(http, vpdf.constData(), size_t(vpdf.size())) == HTTP_STATUS_CONTINUE &&
             cupsFinishDestDocument(http, dest, info) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    cupsFreeOptions(count, options);
    cupsFreeDestInfo(info);
    if (!ok) fail(QStringLiteral("the job failed"));
    httpClose(http);
    cupsFreeDests(1, dest);
}

} // namespace qz::report
