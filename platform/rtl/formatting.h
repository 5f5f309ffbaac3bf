// Value to text: numbers, dates and Format(), with the Windows system's format languages.
//
// Floats are first reduced to 15 significant digits (the precision of a double that the
// Windows system shows) and then rounded half away from zero to the digits a format asks for:
// FormatFloat("0.00", 2.675) gives "2,68", FormatFloat("0.00", 1.005) "1,01".
//
// FormatFloat: "0" digit, "#" optional digit, "." the decimal separator, "," anywhere in the
// integer part turns on thousands grouping, "E+00"/"E-00" scientific, '...' and "..." literals,
// up to three sections "positive;negative;zero" (the negative section prints no sign).
//
// FormatDateTime: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (m after h/hh is minutes),
// yy yyyy, h hh n nn s ss z zzz, t tt, am/pm a/p ampm, c, "/" and ":" as the settings'
// separators, quoted literals; letters are read without regard to case.
//
// Format: %[index:][-][width][.precision]type with the types d u x e f g n m s and %%;
// width and precision may be "*" (taken from the arguments). Arguments are Variants:
// d, u and x take the integer kinds; e f g n m take any number (integers widen, Currency is
// exact); s takes text; Empty and Null read as 0 or "". Any other combination raises
// EConvertError "Format '...' invalid or incompatible with argument"; a missing argument
// "No argument for format '...'". The format text is interpreted here, never by printf.
#pragma once

#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/variant.h"

#include <QList>
#include <QString>

namespace qz::rtl {

enum FloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// Shortest form of up to 15 significant digits; scientific ("1E20", "1,5E-7") below 0.00001
// or with more than 15 integer digits. "NAN", "INF", "-INF" for the special values.
QString FloatToStr(double value, const FormatSettings& fs = formatSettings());
// precision: significant digits (ffGeneral, ffExponent) or the switch to exponent form
// (ffFixed...); digits: exponent digits (ffGeneral, ffExponent) or decimals (the others).
QString FloatToStrF(double value, FloatFormat format, int precision, int digits,
                    const FormatSettings& fs = formatSettings());
QString FormatFloat(const QString& format, double value, const FormatSettings& fs = formatSettings());

// Currency texts are exact (no detour through double).
QString CurrToStr(Currency value, const FormatSettings& fs = formatSettings());
QString CurrToStrF(Currency value, FloatFormat format, int digits,
                   const FormatSettings& fs = formatSettings());
QString FormatCurr(const QString& format, Currency value, const FormatSettings& fs = formatSettings());

QString IntToStr(int value);
QString IntToStr(long value);
QString IntToStr(long long value);
// Upper-case hexadecimal, zero-padded to `digits`; negative values in two's complement of
// their own width (32 bits for int, 64 bits for the 64-bit overloads).
QString IntToHex(int value, int digits);
QString IntToHex(long value, int digits);
QString IntToHex(long long value, int digits);
// "-1"/"0", or "True"/"False" with useBoolStrs.
QString BoolToStr(bool value, bool useBoolStrs = false);

// An empty format means "c".
QString FormatDateTime(const QString& format, TDateTime value, const FormatSettings& fs = formatSettings());
QString DateToStr(TDateTime value, const FormatSettings& fs = formatSettings());
QString TimeToStr(TDateTime value, const FormatSettings& fs = formatSettings());
// Date and, when the time is not midnight, the long time.
QString DateTimeToStr(TDateTime value, const FormatSettings& fs = formatSettings());

QString Format(const QString& format, const QList<Variant>& args,
               const FormatSettings& fs = formatSettings());

} // namespace qz::rtl
