// libFuzzer target: any bytes as a dataset filter text, parsed, bound to four fields (N integer,
// S text, D date, F float), evaluated on two records and written as SQL for both drivers.
// An EDatabaseError or EConvertError is the expected answer for bad text; a crash, a sanitizer
// report or any other exception is a finding.
#include "platform/db/collation.h"
#include "platform/db/db_error.h"
#include "platform/db/filter_expression.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz::db;
    using qz::rtl::Variant;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    static const auto collation = Collation::get(QStringLiteral("ANSI:de_DE"));
    const std::vector<Variant> rows[] = {
        {Variant(42), Variant(QStringLiteral("Müller*")), Variant::fromDate(45000.5), Variant(0.19)},
        {Variant::null(), Variant::null(), Variant::null(), Variant::null()},
    };
    try {
        FilterExpression e = FilterExpression::parse(text);
        e.bind([](const QString& name) {
            static const char* const names[] = {"N", "S", "D", "F"};
            static const FieldType types[] = {FieldType::Integer, FieldType::String, FieldType::Date,
                                              FieldType::Float};
            for (int i = 0; i < 4; ++i)
                if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
                    FilterField f;
                    f.index = i;
                    f.type = types[i];
                    f.sqlName = QLatin1Char('"') + QLatin1String(names[i]) + QLatin1Char('"');
                    f.noCaseColumn = i == 1;
                    return f;
                }
            throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
        });
        for (bool caseInsensitive : {false, true}) {
            FilterOptions options;
            options.caseInsensitive = caseInsensitive;
            options.noPartialCompare = size > 0 && (data[0] & 1);
            for (const auto& row : rows) {
                try {
                    e.matches([&](int i) { return row[size_t(i)]; }, *collation, options);
                } catch (const qz::rtl::Exception&) {
                }
            }
            std::vector<Variant> params;
            e.toSql(params, options);
            FilterSqlSyntax pg;
            pg.target = sql::Target::PostgreSQL;
            pg.likeCollate = QStringLiteral("C");
            params.clear();
            e.toSql(params, options, pg);
        }
    } catch (const qz::rtl::Exception&) {
    }
    return 0;
}
