/*
 * Stores files as gzip-packed rows of the table dateianlagen and writes them back to disk, opening
 * them if asked. FastAddFile appends the attachment through the shared live query fDateianlage,
 * then has UpdateDetailInfo write the matching row of dateianlagen_details inside the same
 * transaction or savepoint. FastSaveandOpenFile reads a row, unpacks it where needed and puts it
 * at a given path or in a per-user temp folder. A connection must be set through setADSDataBase
 * first. Failures while the rows are written are reported and give -1; failures on the way back to
 * disk are thrown.
 */
#include "erpmodules/qzdateianlagen_tools.h"
#include "platform/rtl/exceptions.h"

#include "foundation/qzAdsTable.h"
#include "foundation/ztools_blob.h"
#include "foundation/ztools_shellapi.h"
#include "foundation/ztools_strings.h"
#include "platform/db/db_error.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/temp_files.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/message_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDateianlagenNoConnection = QStringLiteral("qzDateianlagen_Tools: ADS-Connection not set!");

// The last part of a stored file name: other installations store Windows paths, and a name
// never names a folder step. Empty, "." and ".." give a name made from the attachment's id.
QString dateianlagenSafeName(const QString& vstored, int vmindex) {
    // Both separators are searched and the later one wins, so "C:\docs\a.pdf" and "docs/a.pdf"
    // both give "a.pdf". A name ending in a separator becomes empty and, for id 7, turns into
    // "dateianlage_7".
    QString name = vstored.trimmed();
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) name = name.mid(cut + 1);
    // Null characters go before the test below, since ".." followed by one would not compare equal
    // to "..".
    name.remove(QChar(0));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("dateianlage_%1").arg(vmindex);
    return name;
}

// A name the column cut: shortened so that it fits and keeps its extension with the dot.
QString dateianlagenFitName(const QString& vname, int vsize) {
    // With room for 12 characters "Rechnung2024.pdf" becomes "Rechnung" plus ".pdf". A name
    // without a dot, or with its only dot in front, is returned unchanged and is left to the
    // column's own cut.
    const qsizetype dot = vname.lastIndexOf(QLatin1Char('.'));
    if (vsize <= 0 || vname.size() <= vsize || dot <= 0) return vname;
    const QString ext = vname.mid(dot);
    // An extension that fills the column alone leaves no room for a stem, so the name is simply
    // cut from the right.
    if (ext.size() >= vsize) return vname.left(vsize);
    return vname.left(vsize - ext.size()) + ext;
}

// Moves vsource to vtarget (another file system: copy, then remove).
void dateianlagenMoveFile(const QString& vsource, const QString& vtarget) {
    // Neither rename nor copy in Qt replaces an existing file, so the target must be gone before
    // this is called.
    if (QFile::rename(vsource, vtarget)) return;
    QFile in(vsource);
    if (!in.copy(vtarget))
        throw qz::fs::IoError(
            QStringLiteral("Datei %1 konnte nicht geschrieben werden: %2").arg(vtarget, in.errorString()));
    // The result is not checked: a source left behind does not undo the move, and the caller
    // deletes its scratch folder anyway.
    QFile::remove(vsource);
}

// An older file of the target's name goes to the Trash; one that cannot go is not replaced.
void dateianlagenTrashOld(const QString& vtarget) {
    // exists() follows links and is false for one whose destination is missing; isSymLink catches
    // that case, so such a link is moved away too.
    if (QFileInfo(vtarget).exists() || QFileInfo(vtarget).isSymLink()) {
        if (!qzRecycleFile(vtarget))
            throw qz::fs::IoError(
                QStringLiteral("Datei %1 konnte nicht in den Papierkorb verschoben werden").arg(vtarget));
    }
}

} // namespace

tqzDateianlagen_tools::tqzDateianlagen_tools(qz::rtl::Component* vOwner) : qz::rtl::Component(vOwner) {}

tqzDateianlagen_tools::~tqzDateianlagen_tools() {
    closeDateianlage();
    delete fDateianlage;
    fDateianlage = nullptr;
}

void tqzDateianlagen_tools::setADSDataBase(qz::db::Connection* vconnection) {
    // The query is closed while its old connection is still set; openDateianlage hands it the new
    // one on the next open.
    closeDateianlage();
    fAdsConnection = vconnection;
}

void tqzDateianlagen_tools::closeDateianlage() {
    if (fDateianlage && fDateianlage->active()) fDateianlage->close();
}

// Makes the query on first use and reuses it afterwards, so each call ends access to the row
// opened before. Throws without a connection, leaving the query closed.
void tqzDateianlagen_tools::openDateianlage(int vid) {
    if (!fDateianlage) fDateianlage = new tqzAdsQuery(this);
    closeDateianlage();
    if (!fAdsConnection) throw qz::db::EDatabaseError(kDateianlagenNoConnection);
    fDateianlage->setConnection(fAdsConnection.data());
    fDateianlage->setRequestLive(true);
    fDateianlage->setSqlText(QStringLiteral("SELECT * FROM dateianlagen WHERE mindex = :vid"));
    fDateianlage->setParamValue(QStringLiteral("vid"), vid);
    fDateianlage->open();
}

// With messages switched off the text is kept in fLastError and no dialog appears; verror then has
// no effect, as it only picks the dialog type.
void tqzDateianlagen_tools::reportFailure(const QString& vtext, bool verror) {
    if (!fShowMessages) {
        fLastError = vtext;
        return;
    }
    qz::ui::messageDlg(vtext, verror ? qz::ui::MsgDlgType::Error : qz::ui::MsgDlgType::Warning, qz::ui::mbOK);
}

int tqzDateianlagen_tools::defaultFolder() {
    tqzAdsQuery q;
    q.setConnection(fAdsConnection.data());
    q.setSqlText(QStringLiteral("SELECT MIN(mindex) AS folder FROM dateianlagen_folders WHERE modul = -1"));
    q.open();
    // MIN without GROUP BY returns one row even when no folder matches, with a null value, so the
    // null test is what detects "no default folder". The result is then -1.
    const int folder = q.isEmpty() || q.fieldByName(QStringLiteral("folder"))->isNull()
                           ? -1
                           : q.fieldByName(QStringLiteral("folder"))->asInteger();
    q.close();
    return folder;
}

// Returns the new attachment's id, or -1 after a reported failure. A source that is not a file
// gives only a warning, while a missing connection throws. A vFolderid of -1 lets UpdateDetailInfo
// choose the default folder.
int tqzDateianlagen_tools::FastAddFile(int modul, const QString& linkzu, const QString& vdateiname, int vnl,
                                       int vuserid, int vFolderid, const QString& vBeschreibung,
                                       const QString& vName) {
    const QFileInfo source(vdateiname);
    if (!source.isFile()) {
        reportFailure(QStringLiteral("Datei konnte nicht geöffnet werden %1").arg(vdateiname), false);
        return -1;
    }
    if (!fAdsConnection) throw qz::db::EDatabaseError(kDateianlagenNoConnection);
    qz::db::Connection* connection = fAdsConnection.data();

    // Attachment and detail row are one transaction; inside the caller's transaction they
    // are one savepoint, so a failure takes back only what was written here.
    const bool ownTransaction = !connection->transactionActive();
    bool savepoint = false;
    qint64 id = -1;
    QString failure;
    try {
        if (ownTransaction) {
            connection->beginTransaction();
        } else {
            connection->session().executeNative(QStringLiteral("SAVEPOINT qz_dateianlage"));
            // Set only once the statement has succeeded, so the cleanup never rolls back to a
            // savepoint that was not made.
            savepoint = true;
        }
        // Id 0 is passed because only an open, editable result is needed to append to, not an
        // existing row.
        openDateianlage(0);
        const QString name = source.fileName();
        QByteArray packed;
        TqzGZIP_Error_Func collector;
        // Any result but 1 counts as failure. Packing comes before append, so a file that cannot
        // be packed starts no row.
        if (qzGzipFileToBytes(vdateiname, packed, collector) != 1)
            throw qz::db::EDatabaseError(collector.GZIP_error_msg);

        tqzAdsQuery& q = *fDateianlage;
        q.append();
        q.fieldByName(QStringLiteral("LINKZU"))->setAsString(linkzu);
        q.fieldByName(QStringLiteral("MODUL"))->setAsInteger(modul);
        q.fieldByName(QStringLiteral("NL"))->setAsInteger(vnl);
        q.fieldByName(QStringLiteral("userid"))->setAsInteger(vuserid);
        q.fieldByName(QStringLiteral("datum"))->setAsDateTime(qz::rtl::Date());
        q.fieldByName(QStringLiteral("PUBLIC"))->setAsBoolean(false);
        q.fieldByName(QStringLiteral("DATA"))->setAsBytes(packed);
        q.fieldByName(QStringLiteral("compressed"))->setAsInteger(1);
        qz::db::Field* dateiname = q.fieldByName(QStringLiteral("DATEINAME"));
        dateiname->setAsString(name);
        // Reading the value back shows whether the column shortened it; only then is the name
        // refitted so that the extension survives.
        if (dateiname->asString() != name)
            dateiname->setAsString(dateianlagenFitName(name, dateiname->size()));
        q.fieldByName(QStringLiteral("NAME"))->setAsString(vName.trimmed().isEmpty() ? name : vName);
        q.fieldByName(QStringLiteral("BESCHREIBUNG"))->setAsString(vBeschreibung);
        q.post();
        id = q.lastAutoIncValue();
        // Must follow the post: UpdateDetailInfo looks the attachment up by this id with its own
        // query and throws if it finds no row. That exception takes back both rows.
        UpdateDetailInfo(int(id), vFolderid, source.absoluteFilePath());
        if (ownTransaction)
            connection->commit();
        else
            connection->session().executeNative(QStringLiteral("RELEASE SAVEPOINT qz_dateianlage"));
        closeDateianlage();
        return int(id);
    } catch (const std::exception& e) {
        // Only the text is kept here; the cleanup runs after the handler, where an error of its
        // own is added to the first message instead of replacing it.
        failure = qz::rtl::messageOf(e);
    }

    try {
        // A failure between append and post leaves the row in insert state, so it is cancelled
        // before the query closes.
        if (fDateianlage && fDateianlage->active() && fDateianlage->state() != qz::db::Dataset::State::Browse)
            fDateianlage->cancel();
        closeDateianlage();
        if (ownTransaction) {
            // Beginning the transaction may itself have failed, in which case there is nothing to
            // roll back.
            if (connection->transactionActive()) connection->rollback();
        } else if (savepoint) {
            connection->session().executeNative(QStringLiteral("ROLLBACK TO SAVEPOINT qz_dateianlage"));
            // Rolling back to a savepoint keeps the savepoint itself, so it is released
            // separately. The caller's transaction stays open with its earlier work intact.
            connection->session().executeNative(QStringLiteral("RELEASE SAVEPOINT qz_dateianlage"));
        }
    } catch (const std::exception& e) {
        failure += QStringLiteral("\r") + qz::rtl::messageOf(e);
    }
    reportFailure(QStringLiteral("Fehler beim Hinzufügen der Datei %1.\rFehler: %2").arg(vdateiname, failure),
                  true);
    return -1;
}

// Creates or renews the detail row of an attachment that is already posted. vDatei is the path on
// disk that the original size is read from. Errors are thrown rather than reported, which
// FastAddFile relies on for its rollback.
void tqzDateianlagen_tools::UpdateDetailInfo(int vMaster, int vFolderid, const QString& vDatei) {
    if (!fAdsConnection) throw qz::db::EDatabaseError(kDateianlagenNoConnection);

    tqzAdsQuery master;
    master.setConnection(fAdsConnection.data());
    master.setSqlText(QStringLiteral("SELECT DATA FROM dateianlagen WHERE mindex = :vmaster"));
    master.setParamValue(QStringLiteral("vmaster"), vMaster);
    master.open();
    if (master.isEmpty())
        throw qz::db::EDatabaseError(
            QStringLiteral("qzDateianlagen_Tools: Dateianlage %1 existiert nicht!").arg(vMaster));
    // Measured on the stored DATA, so the value matches the row whoever wrote it.
    const qint64 compressedSize = master.fieldByName(QStringLiteral("DATA"))->asBytes().size();
    master.close();

    _fileinfo info;
    qzGetFileInfo(vDatei, info);
    // The default can itself be -1 when no default folder exists, and is then stored as it is.
    const int folder = vFolderid == -1 ? defaultFolder() : vFolderid;

    tqzAdsQuery details;
    details.setConnection(fAdsConnection.data());
    details.setRequestLive(true);
    details.setSqlText(QStringLiteral("SELECT * FROM dateianlagen_details WHERE vmaster = :vmaster"));
    details.setParamValue(QStringLiteral("vmaster"), vMaster);
    details.open();
    // An existing detail row is edited, so a repeated call does not add a second one.
    if (details.isEmpty()) {
        details.append();
        details.fieldByName(QStringLiteral("vmaster"))->setAsInteger(vMaster);
    } else {
        details.edit();
    }
    details.fieldByName(QStringLiteral("folderid"))->setAsInteger(folder);
    details.fieldByName(QStringLiteral("size_original"))->setAsLargeInt(info.filesize);
    details.fieldByName(QStringLiteral("size_compressed"))->setAsLargeInt(compressedSize);
    details.fieldByName(QStringLiteral("vorgfilepath"))->setAsString(vDatei);
    details.post();
    details.close();
}

// Returns a temp folder private to the current user, made on demand; user id 1000 gets
// "qzdateianlagen-1000". Throws when it cannot be made, belongs to someone else or cannot be
// closed to others.
QString tqzDateianlagen_tools::attachmentTempFolder() {
    const QString base = qz::fs::userTempFolder();
    if (base.isEmpty()) throw qz::fs::IoError(QStringLiteral("Kein temporärer Ordner verfügbar"));
    const QString folder = QDir(base).filePath(QStringLiteral("qzdateianlagen-%1").arg(::getuid()));
    const QByteArray native = QFile::encodeName(folder);
    // An existing name is accepted at this point; the checks below decide whether it may be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw qz::fs::IoError(QStringLiteral("Ordner %1 konnte nicht angelegt werden: %2")
                                  .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    // Someone else may have made the name first in a shared folder: only a real folder of
    // this user, closed to others, is used.
    struct stat st {};
    // lstat looks at the name itself, so a link to a folder fails the folder test instead of being
    // followed.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw qz::fs::IoError(QStringLiteral("Ordner %1 gehört nicht diesem Benutzer").arg(folder));
    // The mask picks the rights of group and others: mode 0755 leaves 055 and is tightened to
    // 0700, while 0700 leaves 0 and needs no change.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw qz::fs::IoError(QStringLiteral("Ordner %1 kann nicht geschützt werden").arg(folder));
    return folder;
}

// Returns the path of the attachment, or an empty string when the id has no row or unpacking
// yields nothing. vDateiliste is filled only when vStartFile is false, and is added to without
// being cleared.
QString tqzDateianlagen_tools::FastSaveandOpenFile(int vmindex, bool vStartFile, const QString& vDestFile,
                                                   QStringList* vDateiliste) {
    openDateianlage(vmindex);
    if (fDateianlage->isEmpty()) {
        closeDateianlage();
        return QString();
    }
    // All values are read before the query closes, so it is not held open during the file work.
    const QByteArray data = fDateianlage->fieldByName(QStringLiteral("DATA"))->asBytes();
    const bool compressed = fDateianlage->fieldByName(QStringLiteral("compressed"))->asInteger() != 0;
    const QString stored = fDateianlage->fieldByName(QStringLiteral("dateiname"))->asString();
    closeDateianlage();

    // Only the stored name is reduced to a plain file name; a destination given by the caller
    // keeps its folders and is just made absolute.
    const QString target = vDestFile.trimmed().isEmpty()
                               ? QDir(attachmentTempFolder()).filePath(dateianlagenSafeName(stored, vmindex))
                               : QFileInfo(vDestFile.trimmed()).absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw qz::fs::IoError(QStringLiteral("Ordner %1 konnte nicht angelegt werden").arg(folder));

    QStringList written;
    if (compressed) {
        // Unpacked into a private folder first: a damaged blob then leaves the older target
        // alone, and the target gets exactly its own name.
        const QString scratch = qzMakeTempDirname(QStringLiteral("qzdateianlage"), QString());
        if (scratch.isEmpty()) throw qz::fs::IoError(QStringLiteral("Kein temporärer Ordner verfügbar"));
        QStringList unpacked;
        qzGzipExtractFromBytes(data, QStringLiteral("dateianlagen %1").arg(vmindex),
                               QDir(scratch).filePath(QFileInfo(target).fileName()), &unpacked, true);
        try {
            for (int i = 0; i < unpacked.size(); ++i) {
                // The first item is the attachment; further ones (archives made elsewhere) go
                // beside it under their own names and never replace a file.
                const QString to = i == 0 ? target : QDir(folder).filePath(QFileInfo(unpacked[i]).fileName());
                // Has to come before the exists test, which would otherwise skip the attachment
                // whenever an older file is there. It sits inside the loop so that the older file
                // stays when nothing was unpacked.
                if (i == 0) dateianlagenTrashOld(target);
                if (QFileInfo::exists(to)) continue;
                dateianlagenMoveFile(unpacked[i], to);
                written << to;
            }
        } catch (...) {
            QDir(scratch).removeRecursively();
            throw;
        }
        QDir(scratch).removeRecursively();
        if (written.isEmpty() || written.first() != target) return QString();
    } else {
        // QSaveFile writes to a temporary file and puts it under the target's name on commit.
        // Without the direct-write fallback, opening fails rather than writing straight into the
        // older file.
        QSaveFile out(target);
        out.setDirectWriteFallback(false);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
            throw qz::fs::IoError(QStringLiteral("Datei %1 konnte nicht geschrieben werden: %2")
                                      .arg(target, out.errorString()));
        // Done only after all bytes were written, so a failed write leaves the older file in
        // place.
        dateianlagenTrashOld(target);
        if (!out.commit())
            throw qz::fs::IoError(QStringLiteral("Datei %1 konnte nicht geschrieben werden: %2")
                                      .arg(target, out.errorString()));
        written << target;
    }

    // Further files from an archive are opened or listed as well, though the return value names
    // just the attachment itself.
    for (const QString& file : std::as_const(written)) {
        if (vStartFile)
            qzShellExecute(QStringLiteral("Open"), file, QString(), QFileInfo(file).absolutePath(), 1, false);
        else if (vDateiliste && !file.trimmed().isEmpty())
            vDateiliste->append(file);
    }
    return target;
}
