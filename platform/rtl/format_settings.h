// FormatSettings: the separators, formats and names that the conversion and formatting
// routines use. One process-wide object (formatSettings()) is set by the programs at start,
// before any other thread runs; every routine also takes an explicit settings object.
// The defaults are those of a German Windows installation, not of the Linux locale, so the
// programs behave the same on every machine.
#pragma once

#include <QChar>
#include <QString>
#include <array>

namespace qz::rtl {

struct FormatSettings {
    QChar thousandSeparator = QLatin1Char('.');
    QChar decimalSeparator = QLatin1Char(',');
    QChar dateSeparator = QLatin1Char('.');
    QChar timeSeparator = QLatin1Char(':');
    // In date/time formats: "/" and ":" stand for dateSeparator and timeSeparator.
    QString shortDateFormat = QStringLiteral("dd.mm.yyyy");
    QString longDateFormat = QStringLiteral("dddd, d. mmmm yyyy");
    QString shortTimeFormat = QStringLiteral("hh:nn");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QString timeAMString = QStringLiteral("AM");
    QString timePMString = QStringLiteral("PM");
    // Currency: symbol, decimals, positive format 0..3 and negative format 0..15 (Windows numbering:
    // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"; negative 8 "-1 $" and so on).
    QString currencyString = QStringLiteral("\u20AC");
    int currencyDecimals = 2;
    int currencyFormat = 3;
    int negCurrFormat = 8;
    // Two-digit years are placed in the hundred years starting this many years before today.
    int twoDigitYearCenturyWindow = 50;
    // Index 0 = January / Sunday.
    std::array<QString, 12> shortMonthNames;
    std::array<QString, 12> longMonthNames;
    std::array<QString, 7> shortDayNames;
    std::array<QString, 7> longDayNames;

    FormatSettings(); // German defaults
    // The formats the report unit and the backup tool fix at start: "." thousands, "," decimals,
    // two currency decimals, "." and ":" separators, "dd.mm.yyyy" and "dd.mm.yyyy hh:nn:ss".
    static FormatSettings toolDefaults();
    // English month and day names; separators and formats unchanged.
    void setEnglishNames();
};

// The process-wide settings.
FormatSettings& formatSettings();

} // namespace qz::rtl
