/*
 * Classifies field types and translates them to and from other notations: display names, stored
 * numbers, variant kinds and the type text of SQL column declarations. The functions keep no state
 * apart from one compiled pattern. The group tests overlap on purpose, as memo types are both text
 * and blob, so the order in which a caller asks them matters. Field::coerce() picks its conversion
 * by these tests, and variantKindOf() has to agree with what it produces.
 */
#include "platform/db/field_type.h"

#include <QRegularExpression>

namespace qz::db {

using Kind = qz::rtl::Variant::Kind;

QString fieldTypeName(FieldType type) {
    // There is no default label, so a compiler that checks enum switches can point out a type
    // without a name. The return after the switch serves values outside the enum.
    switch (type) {
    case FieldType::Unknown:
        return QStringLiteral("Unknown");
    case FieldType::String:
        return QStringLiteral("String");
    case FieldType::SmallInt:
        return QStringLiteral("Smallint");
    case FieldType::Integer:
        return QStringLiteral("Integer");
    case FieldType::Word:
        return QStringLiteral("Word");
    case FieldType::Boolean:
        return QStringLiteral("Boolean");
    case FieldType::Float:
        return QStringLiteral("Float");
    case FieldType::Currency:
        return QStringLiteral("Currency");
    case FieldType::BCD:
        return QStringLiteral("BCD");
    case FieldType::Date:
        return QStringLiteral("Date");
    case FieldType::Time:
        return QStringLiteral("Time");
    case FieldType::DateTime:
        return QStringLiteral("DateTime");
    case FieldType::Bytes:
        return QStringLiteral("Bytes");
    case FieldType::VarBytes:
        return QStringLiteral("VarBytes");
    case FieldType::AutoInc:
        return QStringLiteral("AutoInc");
    case FieldType::Blob:
        return QStringLiteral("Blob");
    case FieldType::Memo:
        return QStringLiteral("Memo");
    case FieldType::Graphic:
        return QStringLiteral("Graphic");
    case FieldType::FmtMemo:
        return QStringLiteral("FmtMemo");
    case FieldType::FixedChar:
        return QStringLiteral("FixedChar");
    case FieldType::WideString:
        return QStringLiteral("WideString");
    case FieldType::LargeInt:
        return QStringLiteral("Largeint");
    case FieldType::Variant:
        return QStringLiteral("Variant");
    case FieldType::Guid:
        return QStringLiteral("Guid");
    case FieldType::TimeStamp:
        return QStringLiteral("TimeStamp");
    case FieldType::FMTBcd:
        return QStringLiteral("FMTBcd");
    case FieldType::FixedWideChar:
        return QStringLiteral("FixedWideChar");
    case FieldType::WideMemo:
        return QStringLiteral("WideMemo");
    }
    return QStringLiteral("Unknown");
}

// Only listed numbers are cast, so a stray number cannot become an invalid enum value. The gaps 19
// to 22, 26 to 31, 33 and 34 give Unknown, as do 0, negative numbers and anything above 39. A type
// added to the enum needs its number here as well, or it comes back as Unknown.
FieldType fieldTypeFromNumber(int number) {
    switch (number) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 23:
    case 24:
    case 25:
    case 32:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
        return static_cast<FieldType>(number);
    default:
        return FieldType::Unknown;
    }
}

// Covers text with and without a length limit. Field uses it to choose between text and bytes,
// both when converting a value and when a blob stream writes back.
bool isTextType(FieldType t) {
    switch (t) {
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::WideString:
    case FieldType::FixedWideChar:
    case FieldType::Memo:
    case FieldType::WideMemo:
    case FieldType::FmtMemo:
    case FieldType::Guid:
        return true;
    default:
        return false;
    }
}

// The part of isTextType() that has a length limit. Memo types are left out, so their text is not
// cut to a size and they get no default size. A type listed here but not in isTextType() would
// miss the cutting in coerce().
bool isSizedTextType(FieldType t) {
    switch (t) {
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::WideString:
    case FieldType::FixedWideChar:
    case FieldType::Guid:
        return true;
    default:
        return false;
    }
}

// These types share one conversion path in coerce(), which then applies a range for each type. A
// type added here without a range of its own gets that of a 32-bit int.
bool isIntegerType(FieldType t) {
    switch (t) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
        return true;
    default:
        return false;
    }
}

// Currency belongs to the group but keeps its own variant kind, while both BCD types are handled
// as double and so carry only a double's precision.
bool isFloatType(FieldType t) {
    return t == FieldType::Float || t == FieldType::Currency || t == FieldType::BCD || t == FieldType::FMTBcd;
}

// The four types share one variant kind; Date and Time differ by the half of the value that
// coerce() keeps.
bool isDateTimeType(FieldType t) {
    return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime ||
           t == FieldType::TimeStamp;
}

// Memo types answer true here and in isTextType(), so code that must treat them as text has to ask
// isTextType() first. Bytes and VarBytes count as blobs too, although they can have a size.
bool isBlobType(FieldType t) {
    switch (t) {
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::Bytes:
    case FieldType::VarBytes:
    case FieldType::Memo:
    case FieldType::WideMemo:
    case FieldType::FmtMemo:
        return true;
    default:
        return false;
    }
}

// Word maps to Integer rather than SmallInt because its upper limit of 65535 exceeds a signed
// 16-bit value.
Kind variantKindOf(FieldType t) {
    switch (t) {
    case FieldType::SmallInt:
        return Kind::SmallInt;
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
        return Kind::Integer;
    case FieldType::LargeInt:
        return Kind::Int64;
    case FieldType::Boolean:
        return Kind::Boolean;
    case FieldType::Float:
    case FieldType::BCD:
    case FieldType::FMTBcd:
        return Kind::Double;
    case FieldType::Currency:
        return Kind::Currency;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        return Kind::Date;
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::Bytes:
    case FieldType::VarBytes:
        return Kind::Bytes;
    case FieldType::Variant:
    case FieldType::Unknown:
        // Empty means that no fixed kind applies; coerce() leaves values of these two types as
        // they are.
        return Kind::Empty;
    default:
        // What remains is the text types, memos and Guid included. A new type that is not text
        // needs its own case, or it is reported as String.
        return Kind::String;
    }
}

// Reads a name, up to two numbers in brackets and trailing words. "decimal(10, 2) not null" yields
// the name DECIMAL with 10 and 2, and ends as Float with precision 2.
DeclaredType parseDeclaredType(const QString& declType) {
    DeclaredType r;
    const QString d = declType.trimmed().toUpper();
    // An empty declaration returns the defaults of DeclaredType.
    if (d.isEmpty()) return r;
    // Compiled once and shared by later calls. The name part is lazy, so it stops before the
    // bracket or the trailing words: "INTEGER NOT NULL" gives INTEGER.
    static const QRegularExpression re(
        QStringLiteral(R"(^([A-Z_ ]+?)\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?(\s.*)?$)"));
    const QRegularExpressionMatch m = re.match(d);
    // The name part of the pattern has no digits, so a bare INT8 or INT2 does not match and is
    // compared as a whole.
    const QString base = m.hasMatch() ? m.captured(1).trimmed() : d;
    // A missing number gives 0, and so does one too large for an int, as toInt() returns 0 on
    // overflow. The branches below read 0 as no length given.
    const int n1 = m.hasMatch() && m.hasCaptured(2) ? m.captured(2).toInt() : 0;
    const int n2 = m.hasMatch() && m.hasCaptured(3) ? m.captured(3).toInt() : 0;

    // Types set without a size get 0, so a number in brackets has no effect on them: INTEGER(11)
    // is an Integer of size 0.
    auto set = [&](FieldType t, int size = 0) {
        r.type = t;
        r.size = size;
    };
    // Exact names are tested before the searches for a part of a name. Otherwise BIGINT would be
    // caught by the INT search and become a 32-bit Integer. VARCHAR(30) gives String with size 30,
    // and plain VARCHAR gets 255. In the later searches a length decides between String and Memo:
    // TINYTEXT(80) is a String of 80, TINYTEXT a Memo. A name that fits nowhere becomes Variant,
    // whose values are stored unconverted.
    if (base == QLatin1String("NVARCHAR") || base == QLatin1String("NCHAR") ||
        base == QLatin1String("NCHARACTER") || base == QLatin1String("NATIONAL CHARACTER") ||
        base == QLatin1String("NATIONAL VARCHAR")) {
        set(FieldType::WideString, n1 > 0 ? n1 : 255);
    } else if (base == QLatin1String("VARCHAR") || base == QLatin1String("CHAR") ||
               base == QLatin1String("CHARACTER") || base == QLatin1String("CICHAR") ||
               base == QLatin1String("VARCHAR2") || base == QLatin1String("CHARACTER VARYING") ||
               base == QLatin1String("VARYING CHARACTER")) {
        set(FieldType::String, n1 > 0 ? n1 : 255);
    } else if (base == QLatin1String("TEXT") || base == QLatin1String("MEMO") ||
               base == QLatin1String("CLOB") || base == QLatin1String("LONGTEXT")) {
        set(FieldType::Memo);
    } else if (base == QLatin1String("NMEMO") || base == QLatin1String("NTEXT") ||
               base == QLatin1String("NCLOB")) {
        set(FieldType::WideMemo);
    } else if (base == QLatin1String("AUTOINC") || base == QLatin1String("AUTOINCREMENT")) {
        set(FieldType::AutoInc);
    } else if (base == QLatin1String("BIGINT") || base == QLatin1String("INT8") ||
               base == QLatin1String("LARGEINT")) {
        set(FieldType::LargeInt);
    } else if (base == QLatin1String("SMALLINT") || base == QLatin1String("SHORTINT") ||
               base == QLatin1String("SHORT") || base == QLatin1String("INT2") ||
               base == QLatin1String("TINYINT")) {
        set(FieldType::SmallInt);
    } else if (base == QLatin1String("INTEGER") || base == QLatin1String("INT") ||
               base == QLatin1String("INT4") || base == QLatin1String("MEDIUMINT") ||
               base == QLatin1String("LONG")) {
        set(FieldType::Integer);
    } else if (base == QLatin1String("LOGICAL") || base == QLatin1String("BOOLEAN") ||
               base == QLatin1String("BOOL") || base == QLatin1String("BIT")) {
        set(FieldType::Boolean);
    } else if (base == QLatin1String("MONEY") || base == QLatin1String("CURRENCY") ||
               base == QLatin1String("CURDOUBLE")) {
        set(FieldType::Currency);
    } else if (base == QLatin1String("DOUBLE") || base == QLatin1String("DOUBLE PRECISION") ||
               base == QLatin1String("FLOAT") || base == QLatin1String("REAL") ||
               base == QLatin1String("NUMERIC") || base == QLatin1String("DECIMAL")) {
        set(FieldType::Float);
        // Only the second number is kept, as precision: NUMERIC(12,3) gives 3 and NUMERIC(12)
        // gives 0. The first is dropped and the size stays 0.
        r.precision = n2;
    } else if (base == QLatin1String("DATE")) {
        set(FieldType::Date);
    } else if (base == QLatin1String("TIME")) {
        set(FieldType::Time);
    } else if (base == QLatin1String("TIMESTAMP") || base == QLatin1String("DATETIME") ||
               base == QLatin1String("MODTIME")) {
        set(FieldType::DateTime);
    } else if (base == QLatin1String("BLOB") || base == QLatin1String("BINARY") ||
               base == QLatin1String("VARBINARY") || base == QLatin1String("IMAGE") ||
               base == QLatin1String("RAW") || base == QLatin1String("BYTEA")) {
        set(FieldType::Blob);
    } else if (base == QLatin1String("GUID") || base == QLatin1String("UUID")) {
        set(FieldType::Guid, 38);
    } else if (base.contains(QLatin1String("INT"))) {
        set(FieldType::Integer); // SQLite's affinity rule: any type containing INT
    } else if (base.contains(QLatin1String("CHAR")) || base.contains(QLatin1String("CLOB")) ||
               base.contains(QLatin1String("TEXT"))) {
        set(n1 > 0 ? FieldType::String : FieldType::Memo, n1);
    } else if (base.contains(QLatin1String("REAL")) || base.contains(QLatin1String("FLOA")) ||
               base.contains(QLatin1String("DOUB"))) {
        set(FieldType::Float);
    } else {
        set(FieldType::Variant);
    }
    return r;
}

} // namespace qz::db
