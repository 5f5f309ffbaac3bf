// The archive password of a database and its check value.
//
// Every database gets one random key of 32 characters (letters and digits from the system's
// secure random source) the first time it is backed up: a row of QZARCHIVEKEY (DBID, a UUID
// naming the database, ARCHIVEKEY, CREATED). The key is the password of all its archives, so
// every run against the same database builds the same password and the restore finds it there
// again. A scrambled copy stays on the computer that made the backup (the registry key
// kArchiveKeyCopies of the user's private hive, mode 0600, value name = DBID), so a recovery on
// that computer can still decrypt when the database itself is lost. The key is never logged or
// shown; callers wipe it after use (wipeText).
#pragma once

#include <QString>
#include <QStringList>

namespace qz::db {
class Connection;
}

namespace qz::backup {

inline constexpr const char* kArchiveKeyCopies = "\\Software\\Norquell\\Norquell ERP\\Backup\\ArchiveKeys";
inline constexpr int kArchivePasswordLength = 32;

// The one-way check value of a password: SHA-256 of its UTF-8 bytes as 64 lower-case hex digits.
QString qzArchiveCheckValue(const QString& vpassword);

// The archive password of the connected database; made and stored (table and local copy) when
// the database has none yet. Raises qz::db::EDatabaseError when the table cannot be read or
// written.
QString archivePasswordOf(qz::db::Connection& vconnection);

// Every key copy kept on this computer (user's hive, then the machine's), for the recovery.
QStringList storedArchiveKeyCopies();

// Overwrites the characters of a text in place and empties it.
void wipeText(QString& vtext);

} // namespace qz::backup
