// Text to value conversions with the Windows system's rules and messages. The Str... routines
// raise EConvertError with the input in the message ("'abc' is not a valid integer value");
// the Try... routines report failure by their result and the ...Def routines return the default.
//
// Integers: leading blanks are skipped, trailing ones are not; an optional sign; decimal digits
// or hexadecimal after "$", "0x" or "x" ("$FF" is 255). A 32-bit hexadecimal value may use the
// full unsigned range ("$FFFFFFFF" is -1), as may a 64-bit one.
// Floats: blanks on both sides allowed; sign, digits with the settings' decimal separator (no
// thousands separators), optional exponent; "INF", "-INF" and "NAN" are read back as well.
// Dates: the numbers in the order of the short date format, separated by the date separator;
// without a year the current year; a two-digit year by the century window. Times: h[:n[:s[,z]]]
// with the time separator and an optional AM/PM.
#pragma once

#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

#include <QString>

namespace qz::rtl {

bool TryStrToInt(const QString& s, int& value);
bool TryStrToInt64(const QString& s, qint64& value);
int StrToInt(const QString& s);
int StrToIntDef(const QString& s, int defaultValue);
qint64 StrToInt64(const QString& s);
qint64 StrToInt64Def(const QString& s, qint64 defaultValue);

bool TryStrToFloat(const QString& s, double& value, const FormatSettings& fs = formatSettings());
double StrToFloat(const QString& s, const FormatSettings& fs = formatSettings());
double StrToFloatDef(const QString& s, double defaultValue, const FormatSettings& fs = formatSettings());

// Exact decimal reading; more than four decimals round to nearest, halves to even.
bool TryStrToCurr(const QString& s, Currency& value, const FormatSettings& fs = formatSettings());
Currency StrToCurr(const QString& s, const FormatSettings& fs = formatSettings());
Currency StrToCurrDef(const QString& s, Currency defaultValue, const FormatSettings& fs = formatSettings());

// "True"/"False" without regard to case, or a number (non-zero is true).
bool TryStrToBool(const QString& s, bool& value, const FormatSettings& fs = formatSettings());
bool StrToBool(const QString& s, const FormatSettings& fs = formatSettings());
bool StrToBoolDef(const QString& s, bool defaultValue, const FormatSettings& fs = formatSettings());

bool TryStrToDate(const QString& s, TDateTime& value, const FormatSettings& fs = formatSettings());
bool TryStrToTime(const QString& s, TDateTime& value, const FormatSettings& fs = formatSettings());
bool TryStrToDateTime(const QString& s, TDateTime& value, const FormatSettings& fs = formatSettings());
TDateTime StrToDate(const QString& s, const FormatSettings& fs = formatSettings());
TDateTime StrToTime(const QString& s, const FormatSettings& fs = formatSettings());
TDateTime StrToDateTime(const QString& s, const FormatSettings& fs = formatSettings());
TDateTime StrToDateDef(const QString& s, TDateTime defaultValue, const FormatSettings& fs = formatSettings());
TDateTime StrToDateTimeDef(const QString& s, TDateTime defaultValue,
                           const FormatSettings& fs = formatSettings());

} // namespace qz::rtl
