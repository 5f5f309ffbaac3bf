/*
 * Loads report templates from disk or from the reportsdata table into one report object, prepares
 * that object for screen, printer or file output, and stores templates back into the table.
 * InitReport creates the report and hooks its events; both LoadTemplate overloads create it on
 * demand, and the load-end hook then applies language, PDF and spreadsheet settings from the ini.
 * SetPrinter and SetPreview have to follow the load, since that setup resets the device and the
 * preview handler. Trigger scripts run around these steps and share the report with them. Preview
 * zoom and window placement are kept per user.
 */
#include "erpmodules/qzrbTemplates.h"
#include "platform/rtl/exceptions.h"

#include "erpmodules/qzFlexCellContainerunit.h"
#include "erpmodules/qzrbdbfiledialogunit.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzFormbase.h"
#include "foundation/ztools_encryption.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/ztools_strings.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/field.h"
#include "platform/report/report_designer.h"
#include "platform/report/report_preview.h"
#include "platform/rtl/format_settings.h"
#include "platform/ui/message_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

using qz::rtl::Variant;

namespace {

// Handed to the trigger hook as the module number for the events raised by
// qzrb_Run_Trigger_Function.
constexpr int kqzrbTriggerModul = 400;
// Ini folder of the report settings, which are read and written with -1, -1 as the first two ids.
// The preview values live in the next folder under 0 and the user id, so the two sets do not mix.
const QString kqzrbFolder = QStringLiteral("druckmenue");
const QString kqzrbPreviewFolder = QStringLiteral("printpreview");
// Prefix that tells a scrambled password from a clear one in the same ini value. Changing it would
// make the values already stored look like clear passwords.
const QString kqzrbScrambledMarker = QStringLiteral("{qz:scrambled}");
const QString kqzrbScramblerUse = QStringLiteral("report");
const QString kqzrbCreator = QStringLiteral("Norquell ERP Solutions");

// One output format. Its position in the table below is its id, so an entry carries no number of
// its own.
struct QzrbDevice {
    const char* device;
    const char* suffix;
};
// The order is the contract: get_report_output_devicefromid and get_report_output_filesuffixfromid
// index this table, and the name list in get_report_output_deviceidfromname repeats the same
// numbers. Append new formats at the end and extend that list too. Id 2 has a null device because
// its name depends on the PDF engine chosen in the ini. Suffixes are not unique: ids 4 and 8 both
// give .xls, so a suffix cannot be turned back into an id.
const QzrbDevice kqzrbDevices[] = {{"RTF", ".rtf"},       {"JPEG", ".jpg"},       {nullptr, ".pdf"},
                                   {"DOC", ".doc"},       {"XLSData", ".xls"},    {"GIF", ".gif"},
                                   {"PNG", ".png"},       {"TextFile", ".txt"},   {"XLSReport", ".xls"},
                                   {"XlsxData", ".xlsx"}, {"XlsxReport", ".xlsx"}};

void qzrbError(const QString& vtext) {
    qz::ui::messageDlg(vtext, qz::ui::MsgDlgType::Error, qz::ui::mbOK);
}
// Accepts the spellings of true found in the ini: " True ", "1" and "-1" all count. Anything else,
// an empty value included, is false.
bool qzrbTrue(const QString& v) {
    const QString t = v.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("-1");
}
// The three texts go into one arg call, which replaces them in a single pass. A file name that
// itself contains "%3" is therefore shown as it is and not filled with the message.
QString qzrbFileError(const QString& vwhat, const QString& vname, const QString& vmessage) {
    return QStringLiteral("Error on %1: \"%2\"\r\r%3").arg(vwhat, vname, vmessage);
}

// The process formats of the ERP, once when the program starts.
const bool kqzrbFormatsSet = (qzrb_set_process_formats(), true);

} // namespace

// Replaces the format settings of the whole process, not of one report: the tool defaults with an
// empty currency string. Code that changed the settings before loses its changes here.
void qzrb_set_process_formats() {
    qz::rtl::FormatSettings fs = qz::rtl::FormatSettings::toolDefaults();
    fs.currencyString.clear();
    qz::rtl::formatSettings() = fs;
}

// Removes the first opening and the first closing bracket and leaves the rest alone: "[abc]"
// becomes "abc", and "abc" stays as it is. Both save paths pass the type through here, so rows
// hold it without brackets.
QString qzrb_unbracketed_type(const QString& vtype) {
    QString t = vtype;
    const int open = int(t.indexOf(QLatin1Char('[')));
    if (open >= 0) t.remove(open, 1);
    const int close = int(t.indexOf(QLatin1Char(']')));
    if (close >= 0) t.remove(close, 1);
    return t;
}

// Takes the type from the front of the file name, directory ignored. A leading bracket pair counts
// as a whole, brackets included: "[abc]List.rtm" gives "[abc]". Without one the first four
// characters are the type, so "abcdList.rtm" gives "abcd".
QString qzrb_filetype(const QString& vfilename) {
    const QString name = QFileInfo(vfilename).fileName();
    const int close = int(name.indexOf(QLatin1Char(']')));
    if (name.startsWith(QLatin1Char('[')) && close > 0) return name.left(close + 1);
    return name.left(4);
}

// Counterpart of qzrb_filetype: what is left after the type, without the .rtm ending in whatever
// case. "[abc]List.RTM" and "abcdList.rtm" both give "List". The two functions must split at the
// same place, or a character would be lost or doubled between type and name. A name of four
// characters or fewer without brackets gives an empty result.
QString qzrb_filetemplatename(const QString& vfilename) {
    QString name = QFileInfo(vfilename).fileName();
    name.remove(QStringLiteral(".rtm"), Qt::CaseInsensitive);
    const int close = int(name.indexOf(QLatin1Char(']')));
    if (name.startsWith(QLatin1Char('[')) && close > 0) return name.mid(close + 1);
    return name.mid(4);
}

// A named set of options. The values live in Options under their text keys, so a misspelt key
// creates a new entry instead of failing.
tqzrb_wPDF_options::tqzrb_wPDF_options(qz::rtl::Component* AOwner, const QString& vname)
    : qz::rtl::Component(AOwner) {
    setObjectName(vname);
}

// Creates no report yet: fqzrb_report stays empty until InitReport or a LoadTemplate runs, and
// methods such as SetPrinter and SetPreview return without effect until then. The ini, the SQL
// container, the user data and the branch dataset are only held as pointers and are not deleted in
// the destructor. The first three may be null; the code checks before it uses them.
tqzrb_function_container::tqzrb_function_container(qz::rtl::Component* AOwner, tZVrax3Ini* myzini,
                                                   tqzADSSQLfunctionContainer* mysql,
                                                   t_qz_togonuserdata* myuserdata, qz::db::Dataset* myNLData)
    : qz::rtl::Component(AOwner), fqzrb_zini(myzini), fqzrb_sql(mysql), fqzrb_nldaten(myNLData),
      fqzrb_vLOGONUSERDATA(myuserdata) {
    (void)kqzrbFormatsSet;
    rap_flexCells.clear();
    // Relies on fqzrb_vLOGONUSERDATA, which the initialiser list has already set, because the
    // cleaned list starts with the ERP version taken from it.
    qzrb_parameters_clean();
    // Both option sets have to exist from here on, since SetOutputDescription writes to
    // wPDF_Drucker without a null check. These are starting values; the setup after loading and
    // SetOutputDescription add or replace entries such as Author, Subject and Title.
    fqzrb_wPDF_Drucker = new tqzrb_wPDF_options(this, QStringLiteral("wPDF_Drucker"));
    fqzrb_wPDF_Drucker->Options = {{QStringLiteral("AutoLaunch"), false},
                                   {QStringLiteral("StreamCompressionMethod"), 2},
                                   {QStringLiteral("ConvertJPEGData"), true},
                                   {QStringLiteral("Outlines"), true},
                                   {QStringLiteral("Thumbnails"), false},
                                   {QStringLiteral("Encryption"), QStringLiteral("print,copy")},
                                   {QStringLiteral("FontMode"), 6},
                                   {QStringLiteral("JPEGQuality"), 75},
                                   {QStringLiteral("PDFA"), false},
                                   {QStringLiteral("CJKPreselect"), 128},
                                   {QStringLiteral("Security"), 0},
                                   {QStringLiteral("ZoomMode"), 0}};
    fqzrb_wPDF_Settings = new tqzrb_wPDF_options(this, QStringLiteral("wPDF_Settings"));
    fqzrb_wPDF_Settings->Options = {{QStringLiteral("InputModesHidden"), true},
                                    {QStringLiteral("StartButtonHidden"), true}};
}

// Deletes the designer first and then the flex cells. Entries that are already null do no harm, as
// deleting null does nothing. The report is not deleted here because it was created with this
// object as its owner.
tqzrb_function_container::~tqzrb_function_container() {
    delete fqzrb_designer.data();
    for (const auto& holder : rap_flexCells)
        delete holder.data();
    rap_flexCells.clear();
}

QWidget* tqzrb_function_container::qzDesigner() const {
    return fqzrb_designer.data();
}

// Common way to the report settings. Without an ini the default is returned as text, so callers
// get a usable value in both cases. The result is text even for numbers and flags, and each caller
// converts or compares it itself.
QString tqzrb_function_container::setting(const QString& vname, const QString& vdescription,
                                          const Variant& vdefault) {
    if (!fqzrb_zini) return vdefault.toString();
    return fqzrb_zini->checkcreatevalue(-1, -1, kqzrbFolder, vname, vdescription, vdefault).toString();
}

// Keeps separate values for remote sessions, where other defaults may suit. The image compression
// level, for example, is read from rb14ImageCompressionLevel with default 10 at the local screen,
// but from rb14ImageCompressionLevel_rdp with default 20 in a remote session. A change to one
// therefore does not touch the other.
QString tqzrb_function_container::imageSetting(const QString& vname, const QString& vdescription,
                                               const Variant& vdefault, const Variant& vrdpdefault) {
    if (qzIsRemoteSession())
        return setting(vname + QStringLiteral("_rdp"), vdescription + QStringLiteral(" | in RDP Session"),
                       vrdpdefault);
    return setting(vname, vdescription, vdefault);
}

// Only "pdfwt", in any case and with blanks around it, chooses the second engine. Every other
// text, a typing error included, means PDFrb.
bool tqzrb_function_container::pdfEngineWt() {
    return setting(QStringLiteral("PDFengine"), QStringLiteral("PDF Engine (PDFrb / PDFwt)"),
                   QStringLiteral("PDFrb"))
               .trimmed()
               .toLower() == QLatin1String("pdfwt");
}

// Returns the clear password for the stored value, or an empty string when none is set or the
// value cannot be decrypted. Reading can also write: a stored value without the marker is taken as
// clear text, saved again in scrambled form and returned, so the next call takes the decrypting
// path.
QString tqzrb_function_container::qzrb_pdf_ownerpassword() {
    const QString stored =
        setting(QStringLiteral("PDFuserpassword"), QStringLiteral("PDF password "), QString());
    if (stored.isEmpty()) return QString();
    const qzScramblerKeys keys = qzGetScramblerKeys(kqzrbScramblerUse);
    if (stored.startsWith(kqzrbScrambledMarker)) {
        try {
            return qzDecryptString(keys.keyA, keys.keyB,
                                   qzDecodeTilde(stored.mid(kqzrbScrambledMarker.size())));
        } catch (const qz::rtl::Exception&) {
            return QString(); // a damaged value: a random password of the document's own
        }
    }
    qzrb_set_pdf_ownerpassword(stored); // a clear value of an earlier version: hide it now
    return stored;
}

// Encrypts, encodes the result with the tilde encoding and puts the marker in front;
// qzrb_pdf_ownerpassword undoes these steps in reverse, so both must change together. An empty
// password is stored as an empty value without a marker, because the reader takes emptiness as "no
// password set". Does nothing without an ini.
void tqzrb_function_container::qzrb_set_pdf_ownerpassword(const QString& vpassword) {
    if (!fqzrb_zini) return;
    const qzScramblerKeys keys = qzGetScramblerKeys(kqzrbScramblerUse);
    const QString value =
        vpassword.isEmpty()
            ? QString()
            : kqzrbScrambledMarker + qzEncodeTilde(qzEncryptString(keys.keyA, keys.keyB, vpassword));
    fqzrb_zini->writeini(-1, -1, kqzrbFolder, QStringLiteral("PDFuserpassword"),
                         QStringLiteral("PDF password "), value);
}

// ---- report ----

void tqzrb_function_container::InitReport(int vLanguageID) {
    try {
        delete fqzrb_report.data();
    } catch (...) {
    }
    fqzrb_report = nullptr;
    // The flex cells are freed with every new report, so no caller may keep a pointer to a cell
    // across InitReport.
    for (const auto& holder : rap_flexCells) {
        try {
            delete holder.data();
        } catch (...) {
        }
    }
    rap_flexCells.clear();
    // The report formats numbers and dates with the process formats.
    auto* report = new qz::report::Report(this);
    report->setObjectName(QStringLiteral("qzrb_report"));
    report->Units = QStringLiteral("mm");
    // Has to be set before the calls below, because qzrb_report_CheckLanguage and
    // qzrb_Run_Trigger_Function return at once while there is no report.
    fqzrb_report = report;
    fqzrb_report_languageID = vLanguageID;
    qzrb_report_CheckLanguage(vLanguageID);
    report->SinglePage = true;
    // Connects the loading of a template with the setup of the report. The settings are applied
    // there and not here, so they are read from the ini again for each load.
    report->OnLoadEnd = [this] { qzrb_OnReport_AfterTemplateLoading_Setup(); };
    report->OnPreviewFormCreate = [this](qz::report::PreviewWindow* w) { REPORTPreviewFormCreate(w); };
    report->OnCancel = [this] { qzrb_OnReport_REPORTCancel(); };
    pdfEngineWt(); // the second engine's device exists only as stored options here
    // Comes last so that the script meets a report with its language id and handlers in place. It
    // may run before any template is loaded.
    qzrb_Run_Trigger_Function(QStringLiteral("afterinit"), QString(), QString());
}

// Works in two steps. Any id other than -1 is only remembered; -1 turns the remembered id into the
// language name of the report. InitReport(4) thus stores 4, and the setup after loading calls this
// with -1 and sets "Spanish". InitReport(-1) remembers -1 itself and sets "German" straight away
// through the default branch.
void tqzrb_function_container::qzrb_report_CheckLanguage(int vLanguageID) {
    if (!fqzrb_report) return;
    if (vLanguageID != -1) {
        fqzrb_report_languageID = vLanguageID;
        return;
    }
    QString language;
    // Several ids share English. Ids not listed, such as 0, 1 or -1, fall back to German, so a new
    // language needs its own case here.
    switch (fqzrb_report_languageID) {
    case 2:
        language = QStringLiteral("Turkish");
        break;
    case 3:
    case 5:
    case 6:
    case 8:
        language = QStringLiteral("English");
        break;
    case 4:
        language = QStringLiteral("Spanish");
        break;
    case 7:
        language = QStringLiteral("French");
        break;
    default:
        language = QStringLiteral("German");
    }
    fqzrb_report->Language = language;
}

// Brings the report into its standard state after a load: modal maximised preview, screen as
// device, PDF as file format, and the options stored in the ini. It resets DeviceType and replaces
// the handler that SetPreview installs, so SetPrinter and SetPreview only last when they are
// called after the template is loaded. The same report object can be loaded repeatedly, so values
// from the previous load must be overwritten here.
void tqzrb_function_container::qzrb_OnReport_AfterTemplateLoading_Setup() {
    qz::report::Report* r = fqzrb_report;
    if (!r) return;
    qzrb_report_CheckLanguage(-1);
    r->SinglePage = true;
    r->OnPreviewFormCreate = [this](qz::report::PreviewWindow* w) { REPORTPreviewFormCreate(w); };
    r->OnCancel = [this] { qzrb_OnReport_REPORTCancel(); };
    r->AllowPrintToFile = true;
    r->BackgroundPrinting = false;
    r->DeviceType = QStringLiteral("Screen");
    r->EmailFormat = QStringLiteral("PDF");
    r->DefaultFileDevice = QStringLiteral("PDF");
    r->NoDataMessage = true;
    r->ShowAutoSearchDialog = true;
    r->Units = QStringLiteral("mm");
    r->PreviewCaption = QStringLiteral("Norquell ERP Solutions");
    r->PreviewMaximized = true;
    r->PreviewModal = true;
    r->CachePages = setting(QStringLiteral("CachePages"),
                            QStringLiteral("Reportbuilder 14 CachePages option: 0=nein, 1=ja\rAchtung! Nicht "
                                           "verwenden wenn VirtualQRY eingesetzt werden!"),
                            QStringLiteral("0")) == QLatin1String("1");
    // Sub-reports marked "[auto]" load their own template file.
    try {
        const bool processSubs =
            setting(QStringLiteral("rb14processrsubs"),
                    QStringLiteral("rSubs durchgehen und z.B. [auto]-Report-Loads aktivieren? 0=nein, 1=ja"),
                    0)
                .trimmed() == QLatin1String("1");
        // Gathers the sub-reports first and loads them after the walk. The walk thus sees only
        // what the main template brought along, and "[auto]" marks inside a file loaded here are
        // not followed.
        QList<qz::report::Element*> load;
        for (qz::report::Element* sub : r->Template().subReports()) {
            // The mark is part of the path itself, in any case: the same text is tested for
            // "[auto]" and then used as the file name, so the file on disk has to carry the mark
            // too.
            if (!sub->subFile.toLower().contains(QLatin1String("[auto]"))) continue;
            // With the switch off, or when the file does not exist, a marked sub-report loses its
            // file name and keeps the content it has in the main template.
            if (processSubs && QFile::exists(sub->subFile))
                load << sub;
            else
                sub->subFile.clear();
        }
        for (qz::report::Element* sub : load) {
            // Guards each file on its own: one that cannot be read leaves its sub-report as it
            // was, and the others are still loaded.
            try {
                sub->sub = std::make_shared<qz::report::ReportTemplate>(
                    qz::report::ReportTemplate::loadFromFile(sub->subFile));
            } catch (const qz::rtl::Exception&) {
            }
        }
    } catch (const qz::rtl::Exception&) {
    }
    // PDF security.
    r->pdf.creator = kqzrbCreator;
    // Protection is cleared first and switched on again below, as the report may still hold the
    // password and the flag of an earlier load.
    r->pdf.encrypt = false;
    r->pdf.ownerPassword.clear();
    r->pdf.userPassword.clear();
    // The setting is phrased as "without protection", so its default false means that documents
    // are encrypted.
    const bool unprotected = qzrbTrue(
        setting(QStringLiteral("PDFpermission"),
                QStringLiteral(
                    "PDF Dokumente OHNE Passwortschutz erstellen? (False = Geschützt, True = Ungeschützt)"),
                false));
    if (!unprotected) {
        // Protected documents may be copied from, printed and filled in, but not modified. The
        // user password stays empty, so only the owner password is set.
        r->pdf.encrypt = true;
        r->pdf.allowCopy = r->pdf.allowPrint = r->pdf.allowInteract = true;
        r->pdf.allowModify = false;
        r->pdf.ownerPassword = qzrb_pdf_ownerpassword(); // empty: a random one per document
    }
    // Reads one text of the branch record. A missing dataset, a closed one and an unknown field
    // all give an empty string, so the author line can be built without further checks.
    auto branch = [this](const char* name) {
        qz::db::Field* f = fqzrb_nldaten && fqzrb_nldaten->active()
                               ? fqzrb_nldaten->findField(QString::fromLatin1(name))
                               : nullptr;
        return f ? f->asString() : QString();
    };
    // Example: name "Nord", land "DE", plz "10115" and ort "Berlin" give "Nord, DE-10115 Berlin |
    // ", and the display name of the user follows. Missing values stay empty while the separators
    // remain.
    QString author = branch("name") + QStringLiteral(", ") + branch("land") + QStringLiteral("-") +
                     branch("plz") + QStringLiteral(" ") + branch("ort") + QStringLiteral(" | ");
    if (fqzrb_vLOGONUSERDATA) author += fqzrb_vLOGONUSERDATA->UserDisplayName;
    r->pdf.author = author;
    // One font per line; runs of line breaks count as one separator, so "Arial", an empty line and
    // "Tahoma" give two entries. The list is dropped again below when the encoding is unicode.
    r->pdf.embedFonts =
        setting(QStringLiteral("PDFembedfontlist"),
                QStringLiteral("Einzubettende Schriftarten pro Zeile hier auflisten"), QString())
            .split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    r->pdf.optimizeImages = imageSetting(QStringLiteral("rb14OptimizeImageExport"),
                                         QStringLiteral("Optimize Image Export? 0=False (Standard), 1=True"),
                                         QStringLiteral("0"), QStringLiteral("0")) == QLatin1String("1");
    // Switched on by default at the local screen and off in a remote session, unlike the
    // neighbouring flags, which are off in both.
    r->pdf.cacheImages = imageSetting(QStringLiteral("rb14CacheImages"),
                                      QStringLiteral("Cache Images in Memory? 0=False (Standard), 1=True"),
                                      QStringLiteral("1"), QStringLiteral("0")) == QLatin1String("1");
    // The text is converted with toInt, so an entry that is not a number ends up as 0.
    r->pdf.imageCompressionLevel =
        imageSetting(
            QStringLiteral("rb14ImageCompressionLevel"),
            QStringLiteral("Kompression von Bildern in der PDF Ausgabe mit PDFrb. Höherer Wert = geringere "
                           "Qualität (1 bis 100 möglich, 1=Sehr gute Qualität, 100=geringe Qualität)."),
            10, 20)
            .toInt();
    r->pdf.scaleImages = imageSetting(QStringLiteral("rb14ScaleImages"),
                                      QStringLiteral("Scale Images RB14. 0=False (Standard), 1=True"),
                                      QStringLiteral("0"), QStringLiteral("0")) == QLatin1String("1");
    r->pdf.metafileToBitmapQuality =
        imageSetting(
            QStringLiteral("rb14MetafileToBitmapQuality"),
            QStringLiteral("MetafileToBitmapQuality (5=default, 1= lower quality and lower memory usage."), 5,
            1)
            .toInt();
    r->pdf.jpegCompression = imageSetting(QStringLiteral("rb14UseJPEGCompression"),
                                          QStringLiteral("UseJPEGCompression, 0=False (default), 1=True"),
                                          QStringLiteral("0"), QStringLiteral("0")) == QLatin1String("1");
    // Both descriptions are the remote-desktop ones, also outside a remote session.
    r->pdf.rtfAsBitmap =
        imageSetting(QStringLiteral("rb14ExportRTFAsBitmap"),
                     QStringLiteral("ExportRTFAsBitmap, 0=False (default), 1=True | in RDP Session"),
                     QStringLiteral("0"), QStringLiteral("0")) == QLatin1String("1");
    r->pdf.metafileAsBitmap =
        imageSetting(QStringLiteral("rb14ExportMetaFileAsBitmap"),
                     QStringLiteral("ExportMetaFileAsBitmap, 0=False (default), 1=True | in RDP Session"),
                     QStringLiteral("0"), QStringLiteral("0")) == QLatin1String("1");
    const bool wt = pdfEngineWt();
    const QString encoding =
        setting(QStringLiteral("PDFfontencoding"), QStringLiteral("FontEncoding (unicode / ansi)"),
                QStringLiteral("unicode"))
            .trimmed()
            .toLower();
    // Only the two known encodings are taken over. With any other text the report keeps the
    // encoding it has, and the font list read above stays in force.
    if (encoding == QLatin1String("ansi") || encoding == QLatin1String("unicode")) {
        r->pdf.fontEncoding = encoding;
        if (encoding == QLatin1String("unicode")) r->pdf.embedFonts.clear(); // subsets of every font
        if (wt) {
            fqzrb_wPDF_Drucker->Options[QStringLiteral("UTF8")] = encoding == QLatin1String("unicode");
            fqzrb_wPDF_Drucker->Options[QStringLiteral("FontMode")] = 6;
        }
    }
    r->pdf.scaleImages = false;
    // The second engine has its own option set, so the document properties are copied there. This
    // has to stay below the lines that fill author and creator.
    if (wt) {
        fqzrb_wPDF_Drucker->Options[QStringLiteral("Author")] = r->pdf.author;
        fqzrb_wPDF_Drucker->Options[QStringLiteral("Producer")] = r->pdf.creator;
        if (!unprotected)
            fqzrb_wPDF_Drucker->Options[QStringLiteral("Encryption")] = QStringLiteral("print,copy");
    }
    // Spreadsheets take over the creator and author of the PDF, which must therefore be set before
    // this point.
    r->spreadsheet.application = r->pdf.creator;
    r->spreadsheet.author = r->pdf.author;
    r->spreadsheet.exportComponents = {QStringLiteral("Text"), QStringLiteral("RichText"),
                                       QStringLiteral("BarCode"), QStringLiteral("Other")};
}

// The script runs before the callback, so the callback finds whatever the script has changed. The
// callback is optional.
void tqzrb_function_container::qzrb_OnReport_REPORTCancel() {
    qzrb_Run_Trigger_Function(QStringLiteral("aftercancelclick"), QString(), QString());
    if (fqzrb_callback_REPORTCancel) fqzrb_callback_REPORTCancel(this);
}

// Deliberately empty handler for reports without preview settings. SetPreview replaces it with the
// one that restores and saves the window placement.
void tqzrb_function_container::REPORTPreviewFormCreate(qz::report::PreviewWindow*) {}

// ---- output ----

void tqzrb_function_container::SetPrinter(const QString& vprintername, const QString& vPrinterBin,
                                          int vcopies, bool vShowPrinterDialog, int, int) {
    // Call this after the template is loaded, since the setup at the end of loading sets the
    // device back to the screen. Without a report nothing happens. The last two arguments are
    // ignored.
    qz::report::Report* r = fqzrb_report;
    if (!r) return;
    r->printer.copies = vcopies;
    r->printer.printerName = vprintername;
    // The bin starts as "Default" on each call, so a blank bin name does not leave the bin of an
    // earlier print job in place.
    r->printer.binName = QStringLiteral("Default");
    if (!vPrinterBin.trimmed().isEmpty()) r->printer.binName = vPrinterBin;
    r->DeviceType = QStringLiteral("Printer");
    r->ShowPrintDialog = vShowPrinterDialog;
}

// Counterpart of SetPrinter for the screen, likewise to be called after loading. It leaves the
// printer name untouched and sets only copies, bin and the print dialog for printing out of the
// preview. The zoom comes from what the user last had when closing a preview.
void tqzrb_function_container::SetPreview(const QString& vPrinterBin, int vCopies, bool vShowPrinterDialog,
                                          int, int) {
    qz::report::Report* r = fqzrb_report;
    if (!r) return;
    r->printer.copies = vCopies;
    r->DeviceType = QStringLiteral("Screen");
    r->ShowPrintDialog = vShowPrinterDialog;
    r->printer.binName = QStringLiteral("Default");
    try {
        if (fqzrb_zini) {
            QString digits;
            // Only the digits are kept, so a stored "125 %" is read as 125. The current zoom is
            // the default for a user without a stored value. Text without digits converts to 0,
            // which the check below rejects, and the zoom stays as it is.
            for (QChar c : fqzrb_zini
                               ->readini(0, previewSettingUser(), kqzrbPreviewFolder,
                                         QStringLiteral("zoompercentage"), Variant(int(r->Zoom)))
                               .toString())
                if (c.isDigit()) digits += c;
            if (digits.toInt() > 0) r->Zoom = digits.toInt();
        }
    } catch (const qz::rtl::Exception&) {
    }
    // Stands outside the try block, so the window gets its placement handlers even when reading
    // the zoom failed.
    r->OnPreviewFormCreate = [this](qz::report::PreviewWindow* w) { qzrb_OnReport_PreviewformOnCreate(w); };
    if (!vPrinterBin.trimmed().isEmpty()) r->printer.binName = vPrinterBin;
}

// An empty title is replaced by the subject, so the printer queue and the documents carry a name
// whenever one of the two is given. The values go to PDF, spreadsheet, printer and the second
// engine's options alike, whichever output is used later.
void tqzrb_function_container::SetOutputDescription(const QString& vSubject, const QString& vTitle) {
    qz::report::Report* r = fqzrb_report;
    if (!r) return;
    const QString title = vTitle.isEmpty() ? vSubject : vTitle;
    r->pdf.subject = vSubject;
    r->pdf.title = title;
    r->spreadsheet.subject = vSubject;
    r->spreadsheet.title = title;
    r->printer.documentName = title;
    fqzrb_wPDF_Drucker->Options[QStringLiteral("Subject")] = vSubject;
    fqzrb_wPDF_Drucker->Options[QStringLiteral("Title")] = title;
}

// Valid ids run from 0 to 10; outside that range the result is empty. Id 2 is answered before the
// table is read, because its entry there is null: "PDF" with the PDFwt engine and "dtPDFile"
// otherwise.
QString tqzrb_function_container::get_report_output_devicefromid(int vid) {
    if (vid < 0 || vid >= int(std::size(kqzrbDevices))) return QString();
    if (vid == 2) return pdfEngineWt() ? QStringLiteral("PDF") : QStringLiteral("dtPDFile");
    return QString::fromLatin1(kqzrbDevices[vid].device);
}

// Needs no special case for PDF, since the suffix is the same for both engines: id 2 gives ".pdf".
// An id outside the table gives an empty string.
QString tqzrb_function_container::get_report_output_filesuffixfromid(int vid) {
    if (vid < 0 || vid >= int(std::size(kqzrbDevices))) return QString();
    return QString::fromLatin1(kqzrbDevices[vid].suffix);
}

// Reverse of get_report_output_devicefromid. Both PDF device names lead to 2, so the id survives
// the round trip with either engine. Case and outer blanks do not matter: " pdf " gives 2. An
// unknown name gives -1, which the two functions above answer with an empty string.
int tqzrb_function_container::get_report_output_deviceidfromname(const QString& vDocType) {
    static const struct {
        const char* name;
        int id;
    } names[] = {{"RTF", 0},      {"JPEG", 1},      {"PDF", 2},      {"dtPDFile", 2},
                 {"DOC", 3},      {"XLSDATA", 4},   {"GIF", 5},      {"PNG", 6},
                 {"TEXTFILE", 7}, {"XLSREPORT", 8}, {"XlsxData", 9}, {"XlsxReport", 10}};
    const QString n = vDocType.trimmed();
    for (const auto& e : names)
        if (n.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) return e.id;
    return -1;
}

// ---- parameters ----

void tqzrb_function_container::qzrb_parameters_add(const QString& vname, const QString& vwert) {
    // Blank names are refused, as they would give a report parameter without a name of its own.
    if (vname.trimmed().isEmpty()) return;
    // Names are compared without regard to case: adding "Year" with 2023 and then "YEAR" with 2024
    // leaves one entry "year" with 2024.
    for (_qzrbparameters& p : qzrb_parameters)
        if (p.name.compare(vname, Qt::CaseInsensitive) == 0) {
            p.wert = vwert;
            return;
        }
    qzrb_parameters.append({vname.trimmed().toLower(), vwert});
}

// Clean does not mean empty: with user data present the list starts again with the ERP version, so
// templates can count on that parameter.
void tqzrb_function_container::qzrb_parameters_clean() {
    qzrb_parameters.clear();
    if (fqzrb_vLOGONUSERDATA)
        qzrb_parameters_add(QStringLiteral("VRAX3VERSION"), fqzrb_vLOGONUSERDATA->ERP.Version);
}

// Copies the list into the report, where each name gets a prefix and small letters: VRAX3VERSION
// becomes "qzrbp_vrax3version". InitReport does not call this, so a new report has none of these
// parameters until it runs, and later changes to the list need another call.
void tqzrb_function_container::qzrb_parameters_initialize() {
    // The list as it stands: starting with a clean list would drop every parameter just added.
    if (!fqzrb_report) return;
    for (const _qzrbparameters& p : qzrb_parameters) {
        if (p.name.trimmed().isEmpty()) continue;
        const QString key = QStringLiteral("qzrbp_") + p.name.trimmed().toLower();
        // Removing the key first keeps a repeated call from leaving an older value beside the new
        // one.
        fqzrb_report->parameters.remove(key);
        fqzrb_report->parameters.insert(key, p.wert);
    }
}

// ---- trigger events ----

void tqzrb_function_container::qzrb_Run_Trigger_Function(const QString& vType, const QString& vextraname,
                                                         const QString& vextravalue) {
    // Runs the script named after the event: vType "afterinit" calls "rbinit_afterinit". The
    // script gets the event name as the constant vrbtype and, when vextraname is not empty, one
    // more constant such as vrtmfile with the path. Without a report or without an installed hook
    // nothing happens, so callers need not check.
    if (!fqzrb_report) return;
    c__TriggerConstants constants;
    qzSetTriggerConstant(constants, QStringLiteral("vrbtype"), vType);
    if (!vextraname.isEmpty()) qzSetTriggerConstant(constants, vextraname, vextravalue);
    if (!fqzrb_Triggersystem_Run_OnFunction) return;
    fqzrb_Triggersystem_Run_OnFunction(
        fqzrb_report, kqzrbTriggerModul, QStringLiteral("rbinit_") + vType,
        QStringLiteral("Reportbuilder Init Script for \"%1\", Params:%2").arg(vType, vextraname), QString(),
        constants, c__TriggerComponents());
}

// Assigns a fresh record, so no field of the last template is left behind. Both loads of the main
// report call it before reading, and a failed load therefore leaves an empty record instead of the
// old one.
void tqzrb_function_container::qzrb_reset_fdesigner_reportinfo() {
    fqzrb_designer_reportinfo = __qzrecord_rtmfileinfo();
}

// ---- templates ----

bool tqzrb_function_container::LoadTemplate(const QString& vFilename) {
    // On demand the report is created with language -1, which means German. A caller who needs
    // another language has to call InitReport before.
    if (!fqzrb_report) InitReport(-1);
    // Checked before anything is reset: with a missing file the template loaded before and its
    // information stay valid.
    if (!QFile::exists(vFilename)) {
        qz::ui::messageDlg(QStringLiteral("Vorlage: \"%1\" konnte nicht gefunden werden!").arg(vFilename),
                           qz::ui::MsgDlgType::Warning, qz::ui::mbOK);
        return false;
    }
    try {
        qzrb_reset_fdesigner_reportinfo();
        qzrb_Run_Trigger_Function(QStringLiteral("beforeloadtemplate"), QStringLiteral("vrtmfile"),
                                  vFilename);
        fqzrb_report->loadFromFile(vFilename);
        // The record is filled only after loadFromFile has returned, so it never describes a file
        // that failed to load.
        fqzrb_designer_reportinfo.vdatabase = false;
        fqzrb_designer_reportinfo.vDatabaseId = 0;
        // Taken from the file name and therefore with its brackets, as in "[abc]", while a
        // template from the database gets the type stored in its row. At most eight characters are
        // kept in both cases.
        fqzrb_designer_reportinfo.vtype = qzrb_filetype(vFilename).left(8);
        fqzrb_designer_reportinfo.vfilename = vFilename;
        fqzrb_designer_reportinfo.venabled = 1;
        qzrb_Run_Trigger_Function(QStringLiteral("afterloadtemplate"), QString(), QString());
        return true;
    } catch (const std::exception& e) {
        qzrbError(qzrbFileError(QStringLiteral("fileopen"), vFilename, qz::rtl::messageOf(e)));
        return false;
    }
}

// Counts only rows that are not marked as deleted, the ones LoadTemplate accepts. An id of 0 or
// less, or a missing connection, gives false without a query. Exceptions of the query are not
// caught here and reach the caller.
bool tqzrb_function_container::dbreportexists(int vdbmindex) {
    if (vdbmindex <= 0 || !fqzrb_sql || !fqzrb_sql->ADSConnection()) return false;
    tqzAdsQuery q;
    q.setConnection(fqzrb_sql->ADSConnection());
    q.setSqlText(
        QStringLiteral("SELECT COUNT(*) AS N FROM reportsdata WHERE mindex = :vmindex AND vdeleted = 0"));
    q.setParamValue(QStringLiteral("vmindex"), vdbmindex);
    q.open();
    return !q.eof() && q.fields().value(0) && q.fields().value(0)->asInteger() > 0;
}

// Serves two uses. Without vSubReport the row becomes the main template and fills the designer
// information. With it only the given template object is replaced, and the main report and its
// information stay as they are. The row's vname is the template name in both cases.
bool tqzrb_function_container::LoadTemplate(int vMindex, qz::report::ReportTemplate* vSubReport) {
    if (!vSubReport && !fqzrb_report) InitReport(-1);
    if (vMindex <= 0) return false;
    if (!vSubReport) qzrb_reset_fdesigner_reportinfo();
    // Stands in for the file name, both as the source given to the loader and in the error dialog.
    const QString source = QStringLiteral("DB-MINDEX:%1").arg(vMindex);
    try {
        // Thrown rather than returned, so the missing connection is shown in the same dialog as
        // every other load error.
        if (!fqzrb_sql || !fqzrb_sql->ADSConnection())
            throw qz::report::EReportError(QStringLiteral("no database connection"));
        tqzAdsQuery q;
        q.setConnection(fqzrb_sql->ADSConnection());
        q.setSqlText(
            QStringLiteral("SELECT mindex, vtype, vgroup, vname, vsecgroups, vsecusers, vcompressed, "
                           "venabled, vdeleted, vdtstamp, vdata FROM reportsdata WHERE mindex = :vmindex"));
        q.setParamValue(QStringLiteral("vmindex"), vMindex);
        q.open();
        if (q.eof()) {
            qz::ui::showMessage(QStringLiteral("Report with ID:%1 not found!").arg(vMindex));
            return false;
        }
        // A deleted template is gone for the user; loading it by id would bring it back unseen.
        if (q.fieldByName(QStringLiteral("vdeleted"))->asInteger() == 1) {
            qzrbError(QStringLiteral("Report with ID:%1 is deleted!").arg(vMindex));
            return false;
        }
        // Runs only once the row is known to exist and not to be deleted, so scripts see no event
        // for a refused id.
        qzrb_Run_Trigger_Function(QStringLiteral("beforeloaddbtemplate"), QStringLiteral("vmindex"),
                                  QString::number(vMindex));
        const QByteArray data = q.fieldByName(QStringLiteral("vdata"))->asBytes();
        const QString name = q.fieldByName(QStringLiteral("vname"))->asString();
        if (vSubReport) {
            *vSubReport = qz::report::ReportTemplate::fromBytes(data, source);
            vSubReport->name = name;
        } else {
            // A path left from an earlier load from disk would no longer fit the template that now
            // comes from the database.
            fqzrb_report->TemplateFileName.clear();
            fqzrb_report->loadFromBytes(data, source);
            // Has to follow the load, which brings in the new template; a name set before would go
            // to the old one.
            fqzrb_report->Template().name = name;
            __qzrecord_rtmfileinfo& i = fqzrb_designer_reportinfo;
            i.vdatabase = true;
            i.vDatabaseId = vMindex;
            i.vtype = q.fieldByName(QStringLiteral("vtype"))->asString().left(8);
            i.vgroup = q.fieldByName(QStringLiteral("vgroup"))->asInteger();
            i.vfilename = name;
            i.vsecgroups = q.fieldByName(QStringLiteral("vsecgroups"))->asString();
            i.vsecusers = q.fieldByName(QStringLiteral("vsecusers"))->asString();
            i.vcompressed = q.fieldByName(QStringLiteral("vcompressed"))->asInteger();
            i.venabled = q.fieldByName(QStringLiteral("venabled"))->asInteger();
            i.vdeleted = q.fieldByName(QStringLiteral("vdeleted"))->asInteger();
            i.vdtstamp = q.fieldByName(QStringLiteral("vdtstamp"))->asDateTime();
        }
        qzrb_Run_Trigger_Function(QStringLiteral("afterloaddbtemplate"), QString(), QString());
        return true;
    } catch (const qz::rtl::Exception& e) {
        qzrbError(qzrbFileError(QStringLiteral("fileopen"), source, e.message()));
        return false;
    }
}

// Shared end of both save methods. It returns the id of the row written and reports errors only by
// exception; the callers turn them into a dialog and the result 0. Without user data the branch
// number nl is 0.
int tqzrb_function_container::writeTemplateRow(const QByteArray& vdata, const QString& vtype,
                                               const QString& vname, int vgroup, const QString& vsecgroups,
                                               const QString& vsecusers, int vmindex, bool) {
    qz::db::Connection* c = fqzrb_sql ? fqzrb_sql->ADSConnection() : nullptr;
    if (!c) throw qz::report::EReportError(QStringLiteral("no database connection"));
    const int nl = fqzrb_vLOGONUSERDATA ? fqzrb_vLOGONUSERDATA->vNL : 0;
    int existing = 0;
    // An id is overwritten only if its row has the same type, compared without case. Saving type
    // "abc" to id 12 while row 12 has type "xyz" leaves that row alone and inserts a new one, so
    // callers must use the returned id. With vmindex 0 a row is always inserted.
    if (vmindex != 0) {
        tqzAdsQuery find;
        find.setConnection(c);
        find.setSqlText(QStringLiteral("SELECT mindex FROM reportsdata WHERE mindex = :vmindex AND "
                                       "upper(vtype) = upper(:vtype)"));
        find.setParamValue(QStringLiteral("vmindex"), vmindex);
        find.setParamValue(QStringLiteral("vtype"), vtype);
        find.open();
        if (!find.eof()) existing = vmindex;
    }
    tqzAdsQuery q;
    q.setConnection(c);
    if (existing) {
        // Also clears vdeleted and sets venabled, and the search above does not exclude deleted
        // rows, so saving over a deleted template brings it back.
        q.setSqlText(QStringLiteral(
            "UPDATE reportsdata SET nl = :nl, vtype = :vtype, vgroup = :vgroup, vname = :vname, "
            "vsecgroups = :vsecgroups, vsecusers = :vsecusers, vcompressed = 0, vdeleted = 0, "
            "venabled = 1, vdtstamp = :vdtstamp, vdata = :vdata WHERE mindex = :vmindex"));
        // Bound in this branch only, because the INSERT text has no vmindex parameter. The
        // parameters after the branch occur in both statements and must keep the same names in
        // both.
        q.setParamValue(QStringLiteral("vmindex"), existing);
    } else {
        q.setSqlText(
            QStringLiteral("INSERT INTO reportsdata (nl, vtype, vgroup, vname, vsecgroups, vsecusers, "
                           "vcompressed, vdeleted, venabled, vdtstamp, vdata) VALUES (:nl, :vtype, :vgroup, "
                           ":vname, :vsecgroups, :vsecusers, 0, 0, 1, :vdtstamp, :vdata)"));
    }
    q.setParamValue(QStringLiteral("nl"), nl);
    q.setParamValue(QStringLiteral("vtype"), vtype);
    q.setParamValue(QStringLiteral("vgroup"), vgroup);
    q.setParamValue(QStringLiteral("vname"), vname);
    q.setParamValue(QStringLiteral("vsecgroups"), vsecgroups);
    q.setParamValue(QStringLiteral("vsecusers"), vsecusers);
    q.setParamValue(QStringLiteral("vdtstamp"), Variant::fromDate(qz::rtl::Now()));
    q.setParamValue(QStringLiteral("vdata"), Variant(vdata));
    q.execSQL();
    // An existing row keeps its id (the last auto-increment value may be another template's).
    return existing ? existing : int(q.lastAutoIncValue());
}

// Inserts a new row each time, as it passes id 0: saving the same file twice gives two rows. The
// type comes from the argument and only the name from the file, so "[abc]" with "[abc]List.rtm" is
// stored as type "abc", name "List". Returns 0 after a failure, which has then been shown.
int tqzrb_function_container::SaveTemplate2Database(const QString& vtype, const QString& vFilename) {
    if (!QFile::exists(vFilename)) {
        qzrbError(QStringLiteral("Error on SaveReport2DB -> File not found: ") + vFilename);
        return 0;
    }
    try {
        QFile f(vFilename);
        // Raised so that a file which exists but cannot be opened ends in the same message as a
        // failed write.
        if (!f.open(QIODevice::ReadOnly)) throw qz::report::EReportError(f.errorString());
        return writeTemplateRow(f.readAll(), qzrb_unbracketed_type(vtype), qzrb_filetemplatename(vFilename),
                                0, QString(), QString(), 0, false);
    } catch (const qz::rtl::Exception& e) {
        qzrbError(qzrbFileError(QStringLiteral("filesave"), vFilename, e.message()));
        return 0;
    }
}

// Saves a template held in memory, over the row vmindex when its type matches, else as a new one.
// The result is the id to use from then on, or 0 after a failure.
int tqzrb_function_container::SaveTemplate2Database(const qz::report::ReportTemplate* vReport,
                                                    const QString& vtype, const QString& vname, int vgroup,
                                                    const QString& vsecgroups, const QString& vsecusers,
                                                    int vmindex) {
    // Collected in a flag instead of returning at once, so a call with both mistakes shows both
    // messages.
    bool bad = false;
    if (!vReport) {
        qzrbError(QStringLiteral("Error on SaveReport2DB -> report is nil"));
        bad = true;
    }
    if (vname.trimmed().isEmpty()) {
        qzrbError(QStringLiteral("Error on SaveReport2DB -> Name is not set"));
        bad = true;
    }
    if (bad) return 0;
    try {
        return writeTemplateRow(vReport->toBytes(), qzrb_unbracketed_type(vtype), vname, vgroup, vsecgroups,
                                vsecusers, vmindex, true);
    } catch (const qz::rtl::Exception& e) {
        qzrbError(qzrbFileError(QStringLiteral("filesave"), vname, e.message()));
        return 0;
    }
}

// ---- preview placement ----

int tqzrb_function_container::previewSettingUser() const {
    // Without user data the preview settings are shared under user 0.
    return fqzrb_vLOGONUSERDATA ? fqzrb_vLOGONUSERDATA->vUSERID : 0;
}

// Called through the handler that SetPreview installs. It hooks showing and closing, so the
// placement is applied now and again when the window appears, and is saved when it closes.
void tqzrb_function_container::qzrb_OnReport_PreviewformOnCreate(qz::report::PreviewWindow* vwindow) {
    if (!vwindow) return;
    vwindow->OnShow = [this](qz::report::PreviewWindow* w) { qzrb_OnReport_PreviewformOnShow(w); };
    vwindow->OnClose = [this](qz::report::PreviewWindow* w) { qzrb_OnReport_PreviewformOnClose(w); };
    restorePreviewPlacement(vwindow);
}

void tqzrb_function_container::qzrb_OnReport_PreviewformOnShow(qz::report::PreviewWindow* vwindow) {
    if (!vwindow) return;
    vwindow->raise();
    vwindow->activateWindow();
    restorePreviewPlacement(vwindow);
}

// Reads what qzrb_OnReport_PreviewformOnClose has stored. A formsize of 1 means maximised, which
// is also the default for a user without stored values; 0 means a normal window with a stored
// position; any other value leaves the window as it is.
void tqzrb_function_container::restorePreviewPlacement(qz::report::PreviewWindow* w) {
    if (!fqzrb_zini) return;
    try {
        const int user = previewSettingUser();
        const int size =
            fqzrb_zini->readini(0, user, kqzrbPreviewFolder, QStringLiteral("formsize"), 1).toInt();
        if (size == 1) {
            w->setWindowState(Qt::WindowMaximized);
            return;
        }
        if (size != 0) return;
        w->setWindowState(Qt::WindowNoState);
        // The present geometry is the default for each of the four values, so a partly stored
        // placement is completed from the window itself.
        const QRect now = w->geometry();
        QRect r(
            fqzrb_zini->readini(0, user, kqzrbPreviewFolder, QStringLiteral("formleft"), now.left()).toInt(),
            fqzrb_zini->readini(0, user, kqzrbPreviewFolder, QStringLiteral("formtop"), now.top()).toInt(),
            fqzrb_zini->readini(0, user, kqzrbPreviewFolder, QStringLiteral("formwidth"), now.width())
                .toInt(),
            fqzrb_zini->readini(0, user, kqzrbPreviewFolder, QStringLiteral("formheight"), now.height())
                .toInt());
        // A placement on a screen that is no longer there would hide the window: onto the
        // primary screen instead.
        bool visible = false;
        // Any overlap with a screen is enough. With one screen 1920 wide starting at 0, a window
        // stored at left 2000 overlaps nothing and is moved, while one at left 1900 stays where it
        // is.
        for (QScreen* s : QGuiApplication::screens())
            if (s->availableGeometry().intersects(r)) visible = true;
        if (!visible && QGuiApplication::primaryScreen()) {
            const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
            // Shrinks before moving: a window 2500 wide becomes 1920 on a 1920 wide area and then
            // fits from the top left corner. A smaller window keeps its size.
            r.setSize(r.size().boundedTo(avail.size()));
            r.moveTopLeft(avail.topLeft());
        }
        w->setGeometry(r);
    } catch (const qz::rtl::Exception&) {
    }
}

// Stores the zoom and then the placement. The keys must match those read in SetPreview and
// restorePreviewPlacement.
void tqzrb_function_container::qzrb_OnReport_PreviewformOnClose(qz::report::PreviewWindow* w) {
    if (!fqzrb_zini || !w) return;
    try {
        const int user = previewSettingUser();
        auto store = [&](const char* name, const Variant& value) {
            fqzrb_zini->writeini(0, user, kqzrbPreviewFolder, QString::fromLatin1(name), QString(), value);
        };
        QString digits;
        for (QChar c : w->zoomBox()->currentText())
            if (c.isDigit()) digits += c;
        // Written before the check for a minimised window, so the zoom is remembered in that case
        // too. Only the digits are stored, as SetPreview expects them.
        store("zoompercentage", digits);
        if (w->isMinimized()) return; // no placement of a minimised window
        // Only the state is stored here. The position and size of the last normal window stay in
        // the ini, as the geometry of a maximised window would overwrite them with the size of the
        // screen.
        if (w->isMaximized()) {
            store("formsize", 1);
            return;
        }
        store("formsize", 0);
        const QRect g = w->geometry();
        store("formleft", g.left());
        store("formtop", g.top());
        store("formheight", g.height());
        store("formwidth", g.width());
        store("formmonitornum", int(QGuiApplication::screens().indexOf(w->screen())));
    } catch (const qz::rtl::Exception&) {
    }
}
