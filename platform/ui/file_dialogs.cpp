/*
 * Shows the size, type and date cells of Qt's file dialogs in the program's language. An event
 * filter on the application catches the showing of a QFileDialog and prepares it: the detail list
 * gets a delegate, and each loaded folder triggers a new sizing of the columns. A file's type goes
 * from its MIME name to a comment in the shared database, and both steps are cached, per delegate
 * by file and for the process by MIME name and language. fileDialogText asks the same delegate, so
 * it returns what the list shows.
 */
#include "platform/ui/file_dialogs.h"

#include "platform/ui/program_language.h"
#include "platform/ui/window_placement.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QMutex>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QXmlStreamReader>

namespace qz::ui {

namespace {

// The columns of QFileSystemModel.
constexpr int kNameColumn = 0;
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;
// Marks a dialog as prepared, so that showing it again adds no second delegate and no second
// connection.
const char* const kPreparedProperty = "qz_file_dialog_prepared";

QTreeView* detailView(const QFileDialog& dialog) {
    return dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
}

// The comment of one MIME type in one language, read from its file in the shared database
// (mime/<media>/<subtype>.xml); the comment without a language is the English one.
QString readMimeComment(const QString& file, const QString& code) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QXmlStreamReader xml(&f);
    const bool english = code == QLatin1String("en");
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("mime-type")) {
            // Every element that is not entered must be skipped whole, or the next
            // readNextStartElement would descend into its children.
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("comment")) {
                xml.skipCurrentElement();
                continue;
            }
            // The attributes are read first, because readElementText moves the reader on to the
            // end tag.
            const QString lang = xml.attributes().value(QLatin1String("xml:lang")).toString();
            const QString text = xml.readElementText();
            if (english ? lang.isEmpty() : lang == code) return text;
        }
    }
    return {};
}

// The size, type and date columns in the program's language; the other cells as Qt shows them.
class FileListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The cell's text; a null text where Qt's own stays (names, folders' sizes and types).
    QString text(const QModelIndex& index) const {
        const auto* model = qobject_cast<const QFileSystemModel*>(index.model());
        // Behind a proxy model the cast fails, and Qt's own text stays.
        if (!model) return {};
        const QLocale locale = programLocale();
        switch (index.column()) {
        case kSizeColumn: {
            const QFileInfo info = model->fileInfo(index);
            return info.isFile() ? locale.formattedDataSize(info.size()) : QString();
        }
        case kTypeColumn: {
            const QFileInfo info = model->fileInfo(index);
            return info.isFile() ? typeOf(info, locale) : QString();
        }
        case kDateColumn: {
            const QDateTime when = model->lastModified(index);
            return when.isValid() ? locale.toString(when, QLocale::ShortFormat) : QString();
        }
        default:
            return {};
        }
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString shown = text(index);
        if (!shown.isNull()) option->text = shown;
    }

private:
    // The key holds the locale as well as the path, so a change of language does not bring back a
    // type in the old one. The full locale name is tried before its language part, for example
    // "de_DE" and then "de". Misses are kept too, which spares a repeated MIME lookup each time
    // the cell is painted.
    QString typeOf(const QFileInfo& info, const QLocale& locale) const {
        const QString key = locale.name() + QLatin1Char('|') + info.absoluteFilePath();
        const auto known = fTypes.constFind(key);
        if (known != fTypes.constEnd()) return *known;
        const QString mime = QMimeDatabase().mimeTypeForFile(info).name();
        QString type = mimeComment(mime, locale.name());
        if (type.isEmpty()) type = mimeComment(mime, locale.name().section(QLatin1Char('_'), 0, 0));
        fTypes.insert(key, type.isEmpty() ? QString() : type); // null: Qt's own type
        return fTypes.value(key);
    }

    mutable QHash<QString, QString> fTypes; // by locale and file
};

// Every column as wide as what it shows; the dialog grows (within its screen) so that the list
// needs no scrolling sideways.
void sizeColumns(QFileDialog* dialog) {
    QTreeView* tree = detailView(*dialog);
    if (!tree || !tree->model()) return;
    int total = 0;
    for (int c = kNameColumn; c <= kDateColumn; ++c) {
        tree->resizeColumnToContents(c);
        total += tree->header()->sectionSize(c);
    }
    // With columns of 620 pixels in a viewport of 500, 120 are missing, so a dialog 700 wide grows
    // to 820, or to room if that is less. The room leaves out the window frame, since resize sets
    // the width without it.
    const int missing = total - tree->viewport()->width();
    if (missing <= 0 || !dialog->isVisible()) return;
    const int room = availableAreaOf(dialog).width() - (dialog->frameGeometry().width() - dialog->width());
    dialog->resize(qMin(dialog->width() + missing, room), dialog->height());
}

class FileDialogPreparer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched)) prepareFileDialog(dialog);
        // The base class returns false here, so the dialog still receives its Show event.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The lock is held while the file is read, so two threads never read the same comment twice. An
// empty result is stored as well, and a type without a comment costs only one search.
QString mimeComment(const QString& vmimeName, const QString& vlanguageCode) {
    static QMutex mutex;
    static QHash<QString, QString> comments;
    const QString key = vmimeName + QLatin1Char('|') + vlanguageCode;
    QMutexLocker lock(&mutex);
    const auto known = comments.constFind(key);
    if (known != comments.constEnd()) return *known;
    QString text;
    // The name becomes part of a path, "text/plain" giving mime/text/plain.xml, so one that
    // contains ".." is not looked up and yields an empty text.
    if (!vmimeName.contains(QLatin1String(".."))) {
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString file = dir + QStringLiteral("/mime/") + vmimeName + QStringLiteral(".xml");
            if (!QFileInfo(file).isFile()) continue;
            text = readMimeComment(file, vlanguageCode);
            // The first directory that has the file decides, even when its file lacks the
            // language; later directories are not asked.
            break;
        }
    }
    comments.insert(key, text);
    return text;
}

void prepareFileDialog(QFileDialog* vdialog) {
    if (!vdialog || vdialog->property(kPreparedProperty).toBool()) return;
    QTreeView* tree = detailView(*vdialog);
    auto* model = vdialog->findChild<QFileSystemModel*>();
    if (!tree || !model) return; // a native dialog: nothing of ours to arrange
    // Set only after the list and the model were found, so a dialog without them is tried again at
    // its next Show.
    vdialog->setProperty(kPreparedProperty, true);
    vdialog->setLocale(programLocale());
    // setItemDelegate takes no ownership; the tree as parent deletes the delegate.
    tree->setItemDelegate(new FileListDelegate(tree));
    QObject::connect(model, &QFileSystemModel::directoryLoaded, vdialog, [vdialog] { sizeColumns(vdialog); });
    sizeColumns(vdialog);
}

void prepareFileDialogs() {
    static FileDialogPreparer* preparer = nullptr;
    // Without an application the pointer stays null, so a later call can still install the filter.
    if (preparer || !QCoreApplication::instance()) return;
    preparer = new FileDialogPreparer(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(preparer);
}

QString fileDialogText(const QFileDialog& vdialog, const QString& vname, int vcolumn) {
    QTreeView* tree = detailView(vdialog);
    if (!tree || !tree->model()) return {};
    const QModelIndex root = tree->rootIndex();
    for (int row = 0; row < tree->model()->rowCount(root); ++row) {
        const QModelIndex name = tree->model()->index(row, kNameColumn, root);
        if (name.data().toString() != vname) continue;
        const QModelIndex cell = name.siblingAtColumn(vcolumn);
        // The delegate class has no Q_OBJECT, so qobject_cast cannot be used for it.
        const auto* ours = dynamic_cast<const FileListDelegate*>(tree->itemDelegateForIndex(cell));
        const QString text = ours ? ours->text(cell) : QString();
        return text.isNull() ? cell.data().toString() : text;
    }
    return {};
}

} // namespace qz::ui
