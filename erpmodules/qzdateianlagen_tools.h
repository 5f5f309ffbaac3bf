// tqzDateianlagen_tools: files stored as attachments of ERP records.
//
// An attachment is a row of dateianlagen (the file packed as a gzip blob, compressed = 1) with
// one detail row in dateianlagen_details (folder, the two sizes, the source path). Adding writes
// both rows in one transaction (inside a transaction of the caller: one savepoint), so a
// failure leaves neither. Saving writes the attachment to exactly one file, the
// target, and returns that path.
//
// Stored file names come from other installations too (order documents carry attachments), so
// a saved name is only ever the last part of the stored one; a save without a target goes to
// a folder of the user's own (mode 0700) inside the temporary folder ($TEMP, else the system's).
//
// Failures of FastAddFile are shown in a dialog, or with ShowMessages off only kept in
// LastError; every other operation raises its failure. Without a connection every operation
// raises "qzDateianlagen_Tools: ADS-Connection not set!".
#pragma once

#include "platform/db/connection.h"
#include "platform/rtl/component.h"

#include <QPointer>
#include <QStringList>

class tqzAdsQuery;

class tqzDateianlagen_tools : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(qz::db::Connection* ADSDataBase READ ADSDataBase WRITE setADSDataBase)
    Q_PROPERTY(bool ShowMessages READ ShowMessages WRITE setShowMessages)
    Q_PROPERTY(QString LastError READ LastError)

public:
    // No connection, no query, messages on, no last error.
    explicit tqzDateianlagen_tools(qz::rtl::Component* vOwner = nullptr);
    // Closes and frees the query.
    ~tqzDateianlagen_tools() override;

    // Held only, cleared when the connection is freed. Setting it closes the query.
    qz::db::Connection* ADSDataBase() const { return fAdsConnection.data(); }
    void setADSDataBase(qz::db::Connection* vconnection);
    bool ShowMessages() const { return fShowMessages; }
    void setShowMessages(bool v) { fShowMessages = v; }
    // The text of the last failure of FastAddFile while messages are off.
    QString LastError() const { return fLastError; }

    // Stores the file vdateiname as a new attachment of the record linkzu of module modul and
    // files it under vFolderid (-1: the default folder). Returns the new mindex, or -1 when the
    // file is missing or anything failed (nothing is then stored).
    int FastAddFile(int modul, const QString& linkzu, const QString& vdateiname, int vnl, int vuserid,
                    int vFolderid, const QString& vBeschreibung, const QString& vName);

    // Writes the detail row of the attachment vMaster: folder (-1: the default folder), the
    // size of vDatei, the size of the stored blob and vDatei as source path. Raises
    // EDatabaseError for an attachment that does not exist (no detail row is written).
    void UpdateDetailInfo(int vMaster, int vFolderid, const QString& vDatei);

    // Writes the attachment vmindex to vDestFile, or when that is blank to its stored file
    // name (last part only) in the user's attachment folder of the temporary folder; an
    // existing file there goes to the Trash first. With vStartFile the file is opened with
    // its program (xdg-open), else its path is added to vDateiliste when given. Returns the
    // path written; empty when there is no such attachment or its blob could not be unpacked
    // (shown in a dialog). A file that cannot be written raises qz::fs::IoError.
    QString FastSaveandOpenFile(int vmindex, bool vStartFile, const QString& vDestFile,
                                QStringList* vDateiliste = nullptr);

    // The folder FastSaveandOpenFile saves to without a target: <temporary folder>/
    // qzdateianlagen-<uid>, mode 0700, owned by this user. Raises qz::fs::IoError when it
    // cannot be had (for example a link or someone else's folder of that name).
    static QString attachmentTempFolder();

private:
    // Opens the own live query on the dateianlagen row with mindex vid (none for 0).
    void openDateianlage(int vid);
    void closeDateianlage();
    void reportFailure(const QString& vtext, bool verror);
    int defaultFolder();

    QPointer<qz::db::Connection> fAdsConnection;
    tqzAdsQuery* fDateianlage = nullptr; // owned
    bool fShowMessages = true;
    QString fLastError;
};
