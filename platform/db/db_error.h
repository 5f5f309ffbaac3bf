// Errors of the data-access layer. Every failure of a driver, a statement, a dataset operation
// or a field conversion that the layer detects is raised as EDatabaseError; the message names
// the table, field, statement or file concerned. nativeError() is the driver's own code (the
// SQLite result code, 0 when the layer raised it); contextCode() is a number a caller may attach
// (it stays 0 unless set) and is what error-code properties of higher layers show.
#pragma once

#include "platform/rtl/exceptions.h"

namespace qz::db {

class EDatabaseError : public qz::rtl::Exception {
public:
    explicit EDatabaseError(const QString& message, int nativeError = 0, int contextCode = 0)
        : Exception(message), nativeError_(nativeError), contextCode_(contextCode) {}
    QString className() const override { return QStringLiteral("EDatabaseError"); }
    int nativeError() const { return nativeError_; }
    int contextCode() const { return contextCode_; }
    void setContextCode(int code) { contextCode_ = code; }

private:
    int nativeError_;
    int contextCode_;
};

// A row lock held by another connection (no-wait locking: the caller may retry).
class ERecordLocked : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    QString className() const override { return QStringLiteral("ERecordLocked"); }
};

} // namespace qz::db
