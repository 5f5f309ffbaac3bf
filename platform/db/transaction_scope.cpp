/*
 * The state of the connection at construction picks one of two paths, and commit() and the
 * destructor both follow that choice. The destructor undoes the work unless fDone is set.
 */
#include "platform/db/transaction_scope.h"

#include "platform/db/connection.h"

namespace qz::db {

TransactionScope::TransactionScope(Connection& connection, const QString& savepointName)
    : fConnection(connection), fSavepoint(savepointName), fOwn(!connection.transactionActive()) {
    if (fOwn)
        fConnection.beginTransaction();
    else
        fConnection.session().executeNative(QStringLiteral("SAVEPOINT ") + fSavepoint);
}

TransactionScope::~TransactionScope() {
    if (fDone) return;
    try {
        if (fOwn) {
            if (fConnection.transactionActive()) fConnection.rollback();
        } else {
            // ROLLBACK TO undoes the work but keeps the savepoint open, so RELEASE must follow to
            // remove it.
            fConnection.session().executeNative(QStringLiteral("ROLLBACK TO SAVEPOINT ") + fSavepoint);
            fConnection.session().executeNative(QStringLiteral("RELEASE SAVEPOINT ") + fSavepoint);
        }
    } catch (...) {
        // A destructor must not throw; the failure that led here is already on its way.
    }
}

void TransactionScope::commit() {
    if (fOwn)
        fConnection.commit();
    else
        fConnection.session().executeNative(QStringLiteral("RELEASE SAVEPOINT ") + fSavepoint);
    // Reached only when nothing above threw, so after a failed commit the destructor still rolls
    // back.
    fDone = true;
}

} // namespace qz::db
