/*
 * Ties a dataset to its connection, registering it there while assigned, and hands subclasses the
 * session and the collation to work with.
 */
#include "platform/db/sql_dataset.h"

#include "platform/db/connection.h"
#include "platform/db/db_error.h"

namespace qz::db {

SqlDataset::SqlDataset(qz::rtl::Component* owner) : Dataset(owner) {}

SqlDataset::~SqlDataset() {
    if (connection_) connection_->detachDataset(this);
}

// The dataset must be closed before the connection changes, and it leaves the old connection
// before it joins the new one.
void SqlDataset::setConnection(Connection* connection) {
    if (connection_ == connection) return;
    checkInactive();
    if (connection_) connection_->detachDataset(this);
    connection_ = connection;
    if (connection_) connection_->attachDataset(this);
}

DriverConnection& SqlDataset::session() {
    if (!connection_) error(QStringLiteral("No database connection"));
    return connection_->session();
}

void SqlDataset::takeCollation() {
    if (!adsCollation_.trimmed().isEmpty())
        setCollationName(adsCollation_);
    else if (connection_)
        setCollationName(connection_->collation());
}

} // namespace qz::db
