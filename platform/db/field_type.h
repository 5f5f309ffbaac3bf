// Field data types with the Windows system's field-type numbers (the ordinals scripts and stored
// layouts use: 1 string, 3 integer, 6 float, 24 wide string, 25 large integer ...), and the
// mapping of declared SQL column types onto them.
#pragma once

#include "platform/rtl/variant.h"

#include <QString>

namespace qz::db {

enum class FieldType : int {
    Unknown = 0,
    String = 1,
    SmallInt = 2,
    Integer = 3,
    Word = 4,
    Boolean = 5,
    Float = 6,
    Currency = 7,
    BCD = 8,
    Date = 9,
    Time = 10,
    DateTime = 11,
    Bytes = 12,
    VarBytes = 13,
    AutoInc = 14,
    Blob = 15,
    Memo = 16,
    Graphic = 17,
    FmtMemo = 18,
    FixedChar = 23,
    WideString = 24,
    LargeInt = 25,
    Variant = 32,
    Guid = 35,
    TimeStamp = 36,
    FMTBcd = 37,
    FixedWideChar = 38,
    WideMemo = 39,
};

// "String", "Integer", ... as the Windows system names them without the "ft" prefix.
QString fieldTypeName(FieldType type);
// The type whose number this is, Unknown for numbers that name no type.
FieldType fieldTypeFromNumber(int number);

// Kinds of values: text types keep a character size; integer kinds; floats; and so on.
bool isTextType(
    FieldType type); // String, FixedChar, WideString, FixedWideChar, Memo, WideMemo, FmtMemo, Guid
bool isSizedTextType(FieldType type); // text types whose size cuts the value (not the memos)
bool isIntegerType(FieldType type);   // SmallInt, Integer, Word, AutoInc, LargeInt
bool isFloatType(FieldType type);     // Float, Currency, BCD, FMTBcd
bool isDateTimeType(FieldType type);  // Date, Time, DateTime, TimeStamp
bool isBlobType(FieldType type);      // Blob, Graphic, Bytes, VarBytes, and the memos
// The Variant kind a field of this type holds when not null.
qz::rtl::Variant::Kind variantKindOf(FieldType type);

// A declared column type ("VARCHAR(40)", "INTEGER", "LOGICAL", "TIMESTAMP", ...) as field type
// and size. autoIncrement marks the rowid alias declared with AUTOINCREMENT.
struct DeclaredType {
    FieldType type = FieldType::Unknown;
    int size = 0;
    int precision = 0;
};
DeclaredType parseDeclaredType(const QString& declType);

} // namespace qz::db
