// Reading results in the booking module's tests: one value, or every row of a query as text
// ("a|b,c|d"; floating-point fields with 12 significant digits, so sums compare as written).
#pragma once

#include "foundation/qzAdsTable.h"
#include "platform/db/field.h"
#include "platform/db/field_type.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qz::test {

// Runs SQL with positional parameters on the caller's connection and returns the result as one
// variant or one string. Both readers open a local query through this helper and take their values
// before it goes out of scope.
inline void openBookingTestQuery(tqzAdsQuery& r, tqzAdsConnection& conn, const QString& sql,
                                 const QList<qz::rtl::Variant>& params) {
    r.setConnection(&conn);
    r.setSqlText(sql);
    // Binding is by position, so params must not hold more values than the SQL has parameters.
    for (int i = 0; i < params.size(); ++i)
        r.params()[i].value = params[i];
    r.open();
}

inline qz::rtl::Variant bookingTestScalar(tqzAdsConnection& conn, const QString& sql,
                                          const QList<qz::rtl::Variant>& params = {}) {
    tqzAdsQuery r;
    openBookingTestQuery(r, conn, sql, params);
    // A null result can mean no rows or a null first column.
    return r.isEmpty() ? qz::rtl::Variant::null() : r.field(0)->value();
}

inline QString bookingTestRows(tqzAdsConnection& conn, const QString& sql,
                               const QList<qz::rtl::Variant>& params = {}) {
    tqzAdsQuery r;
    openBookingTestQuery(r, conn, sql, params);
    QStringList out;
    for (r.first(); !r.eof(); r.next()) {
        QStringList row;
        for (int c = 0; c < r.fieldCount(); ++c) {
            // Twelve digits hide binary rounding: 0.1 + 0.2 gives 0.3. Null floats bypass the
            // number formatting and use asString.
            const qz::db::Field* f = r.field(c);
            row << (qz::db::isFloatType(f->dataType()) && !f->isNull() ? QString::number(f->asFloat(), 'g', 12)
                                                                         : f->asString());
        }
        out << row.join(u'|');
    }
    // No rows gives an empty string.
    return out.join(u',');
}

} // namespace qz::test
