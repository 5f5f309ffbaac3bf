/*
 * Fills the name tables of FormatSettings and supplies the process-wide settings object.
 * Construction sets German month and day names, and setEnglishNames() overwrites all four tables
 * afterwards. The separators and formats come from the member initialisers in the header, which
 * toolDefaults() then adjusts on a fresh object.
 */
#include "platform/rtl/format_settings.h"

namespace qz::rtl {

namespace {

// N is deduced from both parameters, so a name list of the wrong length does not compile. The
// literals are decoded as UTF-8, which "Mär" and "März" need.
template <std::size_t N> void fill(std::array<QString, N>& target, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        target[i] = QString::fromUtf8(names[i]);
}

} // namespace

FormatSettings::FormatSettings() {
    static const char* const shortMonths[12] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                                "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    static const char* const longMonths[12] = {"Januar",    "Februar", "März",     "April",
                                               "Mai",       "Juni",    "Juli",     "August",
                                               "September", "Oktober", "November", "Dezember"};
    static const char* const shortDays[7] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    static const char* const longDays[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                            "Donnerstag", "Freitag", "Samstag"};
    fill(shortMonthNames, shortMonths);
    fill(longMonthNames, longMonths);
    fill(shortDayNames, shortDays);
    fill(longDayNames, longDays);
}

FormatSettings FormatSettings::toolDefaults() {
    // Starts from the German defaults. Of the values set below only longDateFormat differs from
    // them; the others are fixed here as well, so they hold even if the defaults change.
    FormatSettings fs;
    fs.thousandSeparator = QLatin1Char('.');
    fs.decimalSeparator = QLatin1Char(',');
    fs.currencyDecimals = 2;
    fs.dateSeparator = QLatin1Char('.');
    fs.timeSeparator = QLatin1Char(':');
    fs.shortDateFormat = QStringLiteral("dd.mm.yyyy");
    fs.longDateFormat = QStringLiteral("dd.mm.yyyy hh:nn:ss");
    return fs;
}

void FormatSettings::setEnglishNames() {
    static const char* const shortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const longMonths[12] = {"January",   "February", "March",    "April",
                                               "May",       "June",     "July",     "August",
                                               "September", "October",  "November", "December"};
    static const char* const shortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const longDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    fill(shortMonthNames, shortMonths);
    fill(longMonthNames, longMonths);
    fill(shortDayNames, shortDays);
    fill(longDayNames, longDays);
}

FormatSettings& formatSettings() {
    // Built on the first call, which the language makes thread-safe. The reference is writable, so
    // a change reaches every routine that is passed this object.
    static FormatSettings settings;
    return settings;
}

} // namespace qz::rtl
