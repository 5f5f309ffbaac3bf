// The SQL templates of the lookup boxes: texts with format placeholders ("%s", "%d") that the
// boxes fill with a typed text or a number. The values are never spliced into the SQL: every
// placeholder becomes a statement parameter. A placeholder inside a quoted literal stands for
// the whole literal, so "k_kurz LIKE '%s'" binds the literal's value with the placeholder
// filled in ("''" read as one quote, "%%" as "%"); a bare placeholder binds the value as it is
// (a number as an integer). "%%" outside literals stays "%". Stored templates written for the
// text filling work unchanged.
#pragma once

#include "platform/rtl/variant.h"

#include <QList>
#include <QPair>
#include <QString>

namespace qz::db {
class Query;
}

struct tqzFilledSql {
    QString sql;                                    // the text with ":qzp1", ":qzp2", ...
    QList<QPair<QString, qz::rtl::Variant>> params; // name and value, in order
};

// Raises EConvertError naming the template when it has more placeholders than values.
tqzFilledSql qzFillSqlTemplate(const QString& vtemplate, const QList<qz::rtl::Variant>& vvalues);

// Sets the query's SQL and parameters from the filled template (the query must be closed).
void qzApplySqlTemplate(qz::db::Query& vquery, const QString& vtemplate,
                        const QList<qz::rtl::Variant>& vvalues);

// Whether the template declares an escape character for LIKE ("ESCAPE" as a word outside
// literals); only then are wildcards of a typed text escaped (qzLikeEscape).
bool qzSqlTemplateEscapes(const QString& vtemplate);

// The text with "\", "%" and "_" preceded by "\" (for LIKE ... ESCAPE '\').
QString qzLikeEscape(const QString& vtext);
