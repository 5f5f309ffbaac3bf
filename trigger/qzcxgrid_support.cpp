/*
 * Ties table views to trigger scripts and keeps print and layout settings for grids and pivot
 * grids. A drag event enters through the handlers the bridge installs on its view, is unpacked
 * into named objects and coordinates, and runs a script on the bridge's own trigger system: the
 * hover script decides whether a drop is accepted, the drop script acts on it. A preview loads its
 * saved settings, shows the dialog, then saves what it left. Layouts pass through INI files as
 * section, key and value entries, with the same helpers for both kinds of grid.
 */
#include "trigger/qzcxgrid_support.h"

#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/grid_printing.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryFile>
#include <cstdio>

using qz::rtl::Variant;
using qz::ui::GridTableView;

namespace {

const QString kCxGridPreviewRoot =
    QStringLiteral("\\Software\\Norquell\\Norquell ERP\\triggersystem\\qzcxgridprintpreview\\");
const QString kCxPivotPreviewRoot =
    QStringLiteral("\\Software\\Norquell\\Norquell ERP\\triggersystem\\qzcxpivotprintpreview\\");
const QString kCxPrinterSection = QStringLiteral("Printer");

// Drag state constants of the runs.
constexpr int kCxDragStateCount = 3;

// Overwrites only settings whose value exists under the key, so a missing or partly filled key
// leaves the rest of s as the caller set it.
void cxLoadLinkSettings(const QString& key, qz::ui::ReportLinkSettings& s) {
    qz::registry::Registry reg(qz::registry::Hive::CurrentUser);
    if (!reg.openKeyReadOnly(key)) return;
    const auto flag = [&](const char* name, bool& target) {
        if (reg.valueExists(QString::fromLatin1(name))) target = reg.readBool(QString::fromLatin1(name));
    };
    if (reg.valueExists(QStringLiteral("Title"))) s.title = reg.readString(QStringLiteral("Title"));
    flag("ShowCaptions", s.showCaptions);
    flag("ShowGroups", s.showGroups);
    flag("ShowFooter", s.showFooter);
    flag("ShowGrandTotals", s.showGrandTotals);
    if (reg.valueExists(QStringLiteral("Margin"))) s.marginMm = reg.readInteger(QStringLiteral("Margin"));
}

// Writes all six values, changed or not, so a later load finds a complete set and no longer
// depends on the link's defaults.
void cxStoreLinkSettings(const QString& key, const qz::ui::ReportLinkSettings& s) {
    qz::registry::Registry reg(qz::registry::Hive::CurrentUser);
    if (!reg.openKey(key, true)) return;
    reg.writeString(QStringLiteral("Title"), s.title);
    reg.writeBool(QStringLiteral("ShowCaptions"), s.showCaptions);
    reg.writeBool(QStringLiteral("ShowGroups"), s.showGroups);
    reg.writeBool(QStringLiteral("ShowFooter"), s.showFooter);
    reg.writeBool(QStringLiteral("ShowGrandTotals"), s.showGrandTotals);
    reg.writeInteger(QStringLiteral("Margin"), s.marginMm);
}

void cxLoadPrinter(const QString& file, QPrinter& printer) {
    if (!QFile::exists(file)) return;
    const qz::inifile::IniFile ini(file);
    const QString name = ini.readString(kCxPrinterSection, QStringLiteral("PrinterName"));
    // An empty name is not passed on, because QPrinter takes it as a switch to PDF output.
    if (!name.isEmpty()) printer.setPrinterName(name);
    printer.setPageOrientation(ini.readInteger(kCxPrinterSection, QStringLiteral("Orientation"), 0) == 1
                                   ? QPageLayout::Landscape
                                   : QPageLayout::Portrait);
    const int size = ini.readInteger(kCxPrinterSection, QStringLiteral("PageSize"), int(QPageSize::A4));
    // The size is stored as a number of Qt's page size enum, so its range is checked before the
    // cast; a value such as -1 leaves the current page size.
    if (size >= 0 && size <= int(QPageSize::LastPageSize))
        printer.setPageSize(QPageSize(QPageSize::PageSizeId(size)));
    // Stored counts of 0 and -3 both become 1.
    printer.setCopyCount(std::max(1, ini.readInteger(kCxPrinterSection, QStringLiteral("Copies"), 1)));
}

// Counterpart of cxLoadPrinter: the entry names and the 1 for landscape must match on both sides,
// or the load silently uses its fallbacks.
void cxSavePrinter(const QString& file, const QPrinter& printer) {
    qz::inifile::IniFile ini(file);
    ini.writeString(kCxPrinterSection, QStringLiteral("PrinterName"), printer.printerName());
    ini.writeInteger(kCxPrinterSection, QStringLiteral("Orientation"),
                     printer.pageLayout().orientation() == QPageLayout::Landscape ? 1 : 0);
    ini.writeInteger(kCxPrinterSection, QStringLiteral("PageSize"),
                     int(printer.pageLayout().pageSize().id()));
    ini.writeInteger(kCxPrinterSection, QStringLiteral("Copies"), printer.copyCount());
}

// An exception skips the rest of f, but what f changed before it stays changed. How callers group
// their steps therefore decides which of them fail together.
template <class F> void cxIgnoringErrors(F&& f) {
    try {
        f();
    } catch (...) {
        // Settings that cannot be read or written leave the defaults.
    }
}

// With ignorePreviewErrors off, an exception from the preview leaves before the saving step, so
// the stored settings stay as they were; with it on, saving follows even a failed preview.
void cxPreview(qz::ui::ReportLink& link, const QString& key, const QString& printerFile,
               bool ignorePreviewErrors) {
    QPrinter printer;
    // Both loads share one guard: if the registry part raises, the printer file is not read
    // either.
    cxIgnoringErrors([&] {
        cxLoadLinkSettings(key, link.settings);
        cxLoadPrinter(printerFile, printer);
    });
    if (ignorePreviewErrors)
        cxIgnoringErrors([&] { qz::ui::showPrintPreview(printer, link); });
    else
        qz::ui::showPrintPreview(printer, link);
    // Runs after the preview returns, so that changes made to printer and link meanwhile are kept.
    // If the printer file raises, the registry is not written.
    cxIgnoringErrors([&] {
        cxSavePrinter(printerFile, printer);
        cxStoreLinkSettings(key, link.settings);
    });
}

QList<qz::ui::LayoutEntry> cxReadLayout(const QString& fileName) {
    QList<qz::ui::LayoutEntry> out;
    const qz::inifile::IniFile ini(fileName);
    for (const QString& section : ini.readSections())
        for (const auto& [key, value] : ini.readSectionValues(section))
            out << qz::ui::LayoutEntry{section, key, value};
    return out;
}

// Writes the entries into a fresh file beside the target and renames it over the target.
void cxWriteLayout(const QString& fileName, const QList<qz::ui::LayoutEntry>& entries) {
    const QFileInfo target(fileName);
    // Created in the target's own folder so that the rename stays within one file system. Until
    // auto-removal is switched off below, the destructor deletes the file on each failing way out.
    QTemporaryFile temp(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".XXXXXX")));
    if (!temp.open())
        throw qz::rtl::EInOutError(
            QStringLiteral("%1: cannot write the layout (%2)").arg(fileName, temp.errorString()));
    // Closing keeps the file and its name, which the INI writer then uses by path.
    temp.close();
    try {
        qz::inifile::IniFile ini(temp.fileName());
        for (const qz::ui::LayoutEntry& e : entries)
            ini.writeString(e.section, e.key, e.value);
    } catch (const qz::inifile::IniFileError& e) {
        throw qz::rtl::EInOutError(
            QStringLiteral("%1: cannot write the layout (%2)").arg(fileName, e.reason()));
    }
    // On POSIX systems std::rename replaces an existing target, where QFile::rename would refuse.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        throw qz::rtl::EInOutError(QStringLiteral("%1: cannot write the layout (%2)")
                                       .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    temp.setAutoRemove(false);
}

} // namespace

// ---------------------------------------------------------------------------------- the bridge

Tqzcxgrid_DragDrop_EventWrapper::Tqzcxgrid_DragDrop_EventWrapper(GridTableView* vview,
                                                                 tqzERPTriggerSystem* vtrigger, int vmodul,
                                                                 const QString& vcallfunction,
                                                                 const QString& vcallfunctiontest)
    : Component(vview ? vview->owner() : nullptr), view(vview), modul(vmodul), callfunction(vcallfunction),
      callfunctiontest(vcallfunctiontest) {
    if (vview) setName(vview->name() + QStringLiteral("_qzDragDropController"));
    // The bridge gets its own trigger system but shares the connection, INI object and interpreter
    // hook of vtrigger, so the shared objects must stay alive while scripts run.
    trigger = new tqzERPTriggerSystem(this);
    if (vtrigger) {
        trigger->setADSConnection(vtrigger->ADSConnection());
        trigger->setQzINI(vtrigger->QzINI());
        trigger->qzOnInitializeInterpreter = vtrigger->qzOnInitializeInterpreter;
    }
    if (vview) {
        // Both handlers capture this, so the destructor has to take them off the view again.
        vview->onDragDrop = [this](QObject* s, QObject* src, int x, int y) { DragDrop(s, src, x, y); };
        vview->onDragOver = [this](QObject* s, QObject* src, int x, int y, int st, bool& a) {
            DragOver(s, src, x, y, st, a);
        };
    }
}

Tqzcxgrid_DragDrop_EventWrapper::~Tqzcxgrid_DragDrop_EventWrapper() {
    // A view that outlives the bridge would otherwise call into a destroyed object. If the view
    // went first, the pointer is null and there is nothing to detach.
    if (view) {
        view->onDragDrop = nullptr;
        view->onDragOver = nullptr;
    }
    delete trigger.data();
}

void Tqzcxgrid_DragDrop_EventWrapper::notification(qz::rtl::Component* AComponent,
                                                   qz::rtl::Operation Operation) {
    Component::notification(AComponent, Operation);
    // The view going first leaves the bridge without a view (the guarded pointer clears itself).
    if (Operation == qz::rtl::opRemove && AComponent == view.data()) view = nullptr;
}

namespace {

struct CxDragParts {
    c__TriggerComponents components;
    c__TriggerConstants constants;
};

qz::ui::GridSite* cxSiteOf(QObject* o) {
    return qobject_cast<qz::ui::GridSite*>(o);
}

// Resolves both ends of a drag. An object that cannot be determined is still passed under its name
// as null, so the same nine names exist for each run.
CxDragParts cxDragParts(QObject* sender, QObject* source, int x, int y, bool onDrop) {
    QObject* senderSite = nullptr;
    QObject* senderView = nullptr;
    QObject* senderRecord = nullptr;
    QObject* senderItem = nullptr;
    QObject* sourceSite = nullptr;
    QObject* sourceView = nullptr;
    QObject* sourceRecord = nullptr;
    if (qz::ui::GridSite* site = cxSiteOf(sender)) {
        senderSite = site;
        senderView = site->view();
        const qz::ui::GridHitTest hit = site->hitTest(x, y);
        // A negative row means that the point hit no row; record and item then stay null.
        if (hit.row >= 0 && site->view()) {
            senderRecord = site->view()->recordOfRow(hit.row);
            senderItem = hit.item;
        }
    }
    // On a drop the source may be the grid site itself; during drag-over only the drag object's
    // control is considered. A drop falls back to that route when the direct cast fails.
    qz::ui::GridSite* src = onDrop ? cxSiteOf(source) : nullptr;
    if (!src)
        if (auto* drag = qobject_cast<qz::ui::GridDragObject*>(source)) src = cxSiteOf(drag->control.data());
    if (src) {
        sourceSite = src;
        sourceView = src->view();
        // The coordinates belong to the sender, so the source has nothing to hit-test and its
        // focused record stands for the dragged one.
        if (src->view()) sourceRecord = src->view()->focusedRecord();
    }
    CxDragParts p;
    p.components = {{QStringLiteral("qzSender"), sender},
                    {QStringLiteral("qzSource"), source},
                    {QStringLiteral("qzSenderGridSite"), senderSite},
                    {QStringLiteral("qzSourceGridSite"), sourceSite},
                    {QStringLiteral("qzSenderGridView"), senderView},
                    {QStringLiteral("qzSourceGridView"), sourceView},
                    {QStringLiteral("qzSenderGridRecord"), senderRecord},
                    {QStringLiteral("qzSourceGridRecord"), sourceRecord},
                    {QStringLiteral("qzSenderGridItem"), senderItem}};
    p.constants = {{QStringLiteral("x"), Variant(x)}, {QStringLiteral("y"), Variant(y)}};
    return p;
}

} // namespace

void Tqzcxgrid_DragDrop_EventWrapper::DragDrop(QObject* Sender, QObject* Source, int X, int Y) {
    if (!trigger || !view) return;
    const CxDragParts p = cxDragParts(Sender, Source, X, Y, true);
    // Nothing is caught here, unlike in DragOver: an error from the run reaches the code that
    // raised the drag event.
    trigger->Run_OnFunction(
        view.data(), modul, callfunction,
        QStringLiteral("qzSender, qzSource, qzSenderGridSite, qzSourceGridSite, qzSenderGridView, "
                       "qzSourceGridView"),
        QString(), p.constants, p.components);
}

void Tqzcxgrid_DragDrop_EventWrapper::DragOver(QObject* Sender, QObject* Source, int X, int Y, int State,
                                               bool& Accept) {
    Accept = false;
    try {
        if (!trigger || !view) return;
        CxDragParts p = cxDragParts(Sender, Source, X, Y, false);
        // States 0 to 2 pass unchanged and others become 2, so -1 and 7 both reach the script as
        // 2.
        p.constants << __TriggerConstants{QStringLiteral("qzDragState"),
                                          Variant(State >= 0 && State < kCxDragStateCount ? State : 2)};
        const Variant r =
            trigger->Run_OnFunction_ReturnValue(view.data(), modul, callfunctiontest, QStringLiteral("info"),
                                                Variant(0), p.constants, p.components);
        // Only a numeric result equal to 1 accepts the drop; an empty, null or non-numeric result
        // refuses it, and so does 2.
        Accept = !r.isEmptyOrNull() && r.isNumeric() && r.toDouble() == 1;
    } catch (...) {
        Accept = false;
    }
}

// ---------------------------------------------------------------------------------- previews

namespace qz::trigger {

// The name is the only distinguishing part, so views of the same name share one key and, in the
// same way, one printer file.
QString qzcxgridPreviewKey(const QString& viewName) {
    return kCxGridPreviewRoot + viewName;
}

QString qzcxpivotPreviewKey(const QString& pivotName) {
    return kCxPivotPreviewRoot + pivotName;
}

QString qzcxgridPrinterFile(const QString& viewName) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(viewName + QStringLiteral(".qzgridprinter"));
}

QString qzcxpivotPrinterFile(const QString& pivotName) {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(pivotName + QStringLiteral(".qzpivotprinter"));
}

void qzcxgridPrintPreview(qz::ui::GridControl& grid) {
    qz::ui::GridLevel* level = grid.activeLevel();
    GridTableView* view = level ? level->view() : nullptr;
    // Without an active level, or with a level that has no view, no preview appears and no error
    // is raised.
    if (!view) return;
    qz::ui::ReportLink link(view);
    cxPreview(link, qzcxgridPreviewKey(view->name()), qzcxgridPrinterFile(view->name()), false);
}

void qzcxpivotPrintPreview(qz::ui::PivotGrid& pivot) {
    qz::ui::ReportLink link(&pivot);
    cxPreview(link, qzcxpivotPreviewKey(pivot.name()), qzcxpivotPrinterFile(pivot.name()), true);
}

void qzcxLoadLayout(const QString& fileName, GridTableView& view) {
    // Checked first so that a missing file keeps the current layout instead of applying an empty
    // list of entries.
    if (!QFile::exists(fileName)) return;
    view.applyLayout(cxReadLayout(fileName));
}

void qzcxSaveLayout(const QString& fileName, const GridTableView& view) {
    cxWriteLayout(fileName, view.layout());
}

void qzcxLoadPivotLayout(const QString& fileName, qz::ui::PivotGrid& pivot) {
    if (!QFile::exists(fileName)) return;
    pivot.applyLayout(cxReadLayout(fileName));
}

void qzcxSavePivotLayout(const QString& fileName, const qz::ui::PivotGrid& pivot) {
    cxWriteLayout(fileName, pivot.layout());
}

} // namespace qz::trigger
