// How values are written to and read from text-typed storage: dates and times as ISO texts
// ("yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss.zzz", "hh:nn:ss.zzz"), which sort and compare correctly
// as text and are readable by any SQL tool. A date-time without time of day is written as the
// date alone, so one value always gives one text and equality holds in SQL.
#pragma once

#include "platform/db/field_type.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <QStringView>

namespace qz::db {

// The text of a date-time for a column of the given type (Date: date only; Time: time only;
// DateTime and others: date, plus the time when it is not midnight).
QString dateTimeToIso(qz::rtl::TDateTime value, FieldType type = FieldType::DateTime);
// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" (also with "T"), "hh:nn[:ss[.zzz]]".
bool isoToDateTime(QStringView text, qz::rtl::TDateTime& value);
// A number read from a column: Currency for currency columns (Double when it does not fit), else
// Double.
qz::rtl::Variant numberForField(double value, FieldType type);

} // namespace qz::db
