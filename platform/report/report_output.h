// The file devices of reports: PDF (QPdfWriter, then libqpdf for subject, author, producer and
// AES-256 security), page images, GIF (giflib), text by position, RTF with positioned frames,
// xlsx through the workbook layer, and printing through libcups.
#pragma once

#include "platform/report/report.h"

namespace qz::report {

// The document drawn onto a QPdfWriter (title and creator set there).
QByteArray drawPdf(const RenderedDocument& vdoc, const PdfSettings& vsettings);
// Subject, author, producer and, when vsettings.encrypt, AES-256 with the owner password and the
// permissions. Raises EReportError on a PDF that libqpdf cannot read.
QByteArray finishPdf(const QByteArray& vpdf, const PdfSettings& vsettings);
// A page as an image at vdpi.
QImage pageImage(const RenderedDocument& vdoc, int vpage, double vdpi);
// The file of page n (from 1): the name itself for page 1, else "_n" before the suffix.
QString pageFileName(const QString& vfileName, int vpage);
void writeGif(const QImage& vimage, const QString& vfileName);
QByteArray documentText(const RenderedDocument& vdoc);
QByteArray documentRtf(const RenderedDocument& vdoc);
void writeSpreadsheet(const RenderedDocument& vdoc, const SpreadsheetSettings& vsettings, bool vdataOnly,
                      const QString& vfileName);
// Sends a PDF to a printer. Raises EReportError naming an unknown printer or a failed job.
void printPdf(const QByteArray& vpdf, const PrinterSetup& vsetup);

} // namespace qz::report
