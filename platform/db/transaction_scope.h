// A unit of work on a connection that is all or nothing: its own transaction when none is open,
// else a savepoint inside the caller's, so that a failure undoes only this work and leaves the
// caller's transaction usable. Leaving the scope without commit() rolls back.
//
//   qz::db::TransactionScope work(connection, "qz_posdm");
//   ... statements ...
//   work.commit();
#pragma once

#include <QString>

namespace qz::db {

class Connection;

class TransactionScope {
public:
    // savepointName: an SQL identifier chosen by the caller (never outside input).
    TransactionScope(Connection& connection, const QString& savepointName);
    ~TransactionScope();
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

    void commit();
    // True when the scope began the transaction itself (no caller's transaction was open).
    bool ownsTransaction() const { return fOwn; }

private:
    Connection& fConnection;
    QString fSavepoint;
    bool fOwn;
    bool fDone = false;
};

} // namespace qz::db
