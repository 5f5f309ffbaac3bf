// Filter expressions of datasets ("K_NUMMER = 4711", "A_POS = '1000' AND NL = 1",
// "venabled = 1", "K_KURZ = 'mü*'", "UPPER(K_ORT) LIKE 'MÜN%'", "DATUM >= '01.03.2024'",
// "X IS NULL", "KATID IN (1, 2, 5)").
//
// Grammar: OR / AND / NOT with parentheses; comparisons =, <>, !=, <, >, <=, >=, LIKE,
// [NOT] IN (...), IS [NOT] NULL, BETWEEN a AND b; + - * / and || for values; literals 'text',
// numbers, TRUE, FALSE, NULL; field names bare, "quoted" or [bracketed]; the functions UPPER,
// LOWER, TRIM, LTRIM, RTRIM, SUBSTRING(s, start[, length]) (also SUBSTR), LEFT, RIGHT, LENGTH,
// YEAR, MONTH, DAY. A text literal compared with a field takes the field's type ("4711" with
// an integer field, "01.03.2024" or "2024-03-01" with a date field).
//
// Text comparisons are case-sensitive unless the dataset's filter options say otherwise; a text
// literal ending in "*" compares as a prefix unless partial comparison is switched off. Any
// comparison with Null is false. The same expression is evaluated in memory (datasets held in
// memory) or translated to SQL with bound parameters (tables in the database), with the same
// result.
#pragma once

#include "platform/db/field_type.h"
#include "platform/db/sql_dialect.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace qz::db {

class Collation;

struct FilterOptions {
    bool caseInsensitive = false;
    bool noPartialCompare = false;
};

// What the expression needs to know of a field.
struct FilterField {
    int index = -1; // in-memory: index of the value; SQL: unused
    FieldType type = FieldType::Unknown;
    QString sqlName;           // SQL: the quoted column expression
    bool noCaseColumn = false; // SQL: the column compares without case by default
};

// How SQL is written for the driver at hand.
struct FilterSqlSyntax {
    sql::Target target = sql::Target::SQLite;
    QString caseSensitiveCollate = QStringLiteral("BINARY");
    QString caseInsensitiveCollate = QStringLiteral("NOCASE");
    // When set, LIKE compares as "a COLLATE <likeCollate> ILIKE b" (PostgreSQL: LIKE is not
    // allowed under a case-insensitive collation).
    QString likeCollate;
};

class FilterExpression {
public:
    FilterExpression();
    ~FilterExpression();
    FilterExpression(const FilterExpression&);
    FilterExpression& operator=(const FilterExpression&);

    // Raises EDatabaseError "Invalid filter expression ..." naming the text and the position.
    static FilterExpression parse(const QString& text);

    bool isEmpty() const;
    const QString& text() const { return text_; }

    // Resolves every field name through the callback (which raises for unknown names) and
    // converts literals compared with fields to the fields' types. Must run before matches()
    // and toSql().
    void bind(const std::function<FilterField(const QString& name)>& resolve);

    // In-memory evaluation on one record.
    bool matches(const std::function<qz::rtl::Variant(int index)>& valueOf, const Collation& collation,
                 const FilterOptions& options) const;

    // SQL condition text; the parameter values are appended to params in marker order ("?").
    QString toSql(std::vector<qz::rtl::Variant>& params, const FilterOptions& options,
                  const FilterSqlSyntax& syntax = FilterSqlSyntax()) const;

    struct Node;

private:
    QString text_;
    std::shared_ptr<Node> root_;
};

// A literal text converted to a field type for comparisons and bound values: integers and
// floats by the Windows system's number rules, dates as "dd.mm.yyyy" (the process format) or ISO
// "yyyy-mm-dd[ hh:nn[:ss]]", Booleans as True/False/1/0. Raises EConvertError naming the text.
qz::rtl::Variant convertLiteral(const qz::rtl::Variant& value, FieldType type);

} // namespace qz::db
