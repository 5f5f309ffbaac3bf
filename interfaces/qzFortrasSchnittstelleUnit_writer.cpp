// The record writer of tqzFortras (GetFortras) and the number format of the descriptions.
#include "interfaces/qzFortrasSchnittstelleUnit.h"

#include "platform/rtl/conversions.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/formatting.h"

namespace {

// Builds one fixed-width text record from a record code and a list of string values. GetFortras
// looks up the code and hands the values to fieldText in field order, then joins the results
// without separators, so each field's length fixes where the next one begins. writeOptions turns
// the option text into flags, value lists and a number format, which fieldText reads from the
// field. A value that can't be converted, isn't permitted or doesn't fit throws, so no partial
// record is returned; only text fields are cut to length instead.
constexpr int kFortrasMaxFormatNumber = 255;
constexpr double kFortrasNoDateDays = 100.0;

// Reads the digits at s[i...]; false when there are none or the number exceeds the limit.
bool fortrasDigits(const QString& s, int& i, int& value) {
    const int start = i;
    value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // number, hence the ASCII bound.
    while (i < s.size() && s.at(i).isDigit() && s.at(i).unicode() < 128) {
        value = value * 10 + (s.at(i).unicode() - '0');
        // Testing inside the loop keeps value below 2560, so a long run of digits can't overflow
        // the int.
        if (value > kFortrasMaxFormatNumber) return false;
        ++i;
    }
    return i > start;
}

// Zeros after a leading minus up to the length, so the sign stays first.
QString fortrasZeroPad(const QString& text, int length) {
    if (text.size() >= length) return text;
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QString zeros(length - int(text.size()), QLatin1Char('0'));
    // With length 5, "-42" becomes "-0042" and "42" becomes "00042".
    return negative ? QStringLiteral("-") + zeros + text.mid(1) : zeros + text;
}

// Without the opening text the result is empty; without a closing ")$" it runs to the end of the
// options. "wert$(A|B)$" gives "A|B".
QString fortrasBetween(const QString& options, const QString& open) {
    const int at = options.indexOf(open);
    if (at < 0) return QString();
    const int start = at + int(open.size());
    const int end = options.indexOf(QStringLiteral(")$"), start);
    return end < 0 ? options.mid(start) : options.mid(start, end - start);
}

QString fortrasQuoted(const QString& s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}

bool fortrasHasControl(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// The separator positions choose the order: 2 and 5 mean day first ("31.12.2024"), 4 and 7 mean
// year first ("2024/12/31"). Blank input returns 0.0, which fieldText treats as no date; other
// text that doesn't fit throws.
qz::rtl::TDateTime fortrasDate(const QString& value) {
    const QString s = value.trimmed();
    auto at = [&s](int pos, char c) { return s.size() > pos && s.at(pos) == QLatin1Char(c); };
    QString y, m, d;
    for (const char sep : {'.', '/'}) {
        if (at(2, sep) && at(5, sep)) {
            d = s.left(2), m = s.mid(3, 2), y = s.mid(6);
            break;
        }
        if (at(4, sep) && at(7, sep)) {
            y = s.left(4), m = s.mid(5, 2), d = s.mid(8);
            break;
        }
    }
    const QString invalid = QStringLiteral("'%1' is not a valid date").arg(value);
    if (y.isEmpty()) {
        if (s.isEmpty()) return 0.0;
        throw qz::rtl::EConvertError(invalid);
    }
    int yy = 0, mm = 0, dd = 0;
    qz::rtl::TDateTime date = 0.0;
    if (!qz::rtl::TryStrToInt(y, yy) || !qz::rtl::TryStrToInt(m, mm) || !qz::rtl::TryStrToInt(d, dd) ||
        !qz::rtl::TryEncodeDate(yy, mm, dd, date))
        throw qz::rtl::EConvertError(invalid);
    return date;
}

} // namespace

// Accepts "%", any mix of "-" and "0" flags, an optional width, an optional "." with digits, and a
// final "f". "%08.2f" gives zeroPad, width 8 and 2 decimals. out is written only on success.
bool qzFortrasFloatFormat::parse(const QString& vformat, qzFortrasFloatFormat& out) {
    const QString s = vformat.trimmed();
    qzFortrasFloatFormat f;
    int i = 0;
    if (i >= s.size() || s.at(i) != QLatin1Char('%')) return false;
    ++i;
    for (; i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char('-'))
            f.leftAlign = true;
        else if (s.at(i) == QLatin1Char('0'))
            f.zeroPad = true;
        else
            break;
    }
    if (i < s.size() && s.at(i).isDigit() && !fortrasDigits(s, i, f.width)) return false;
    if (i < s.size() && s.at(i) == QLatin1Char('.')) {
        ++i;
        f.hasDecimals = true;
        if (!fortrasDigits(s, i, f.decimals)) return false;
    }
    // Exactly one character may remain, so text after the "f" makes the format invalid.
    if (i + 1 != s.size() || s.at(i) != QLatin1Char('f')) return false;
    out = f;
    return true;
}

QString qzFortrasFloatFormat::apply(double value, QChar decimalSeparator) const {
    QString text = QString::number(value, 'f', decimals);
    if (decimalSeparator != QLatin1Char('.')) text.replace(QLatin1Char('.'), decimalSeparator);
    if (text.size() >= width) return text;
    // Left alignment wins over zero padding, since zeros added on the right would change the
    // number.
    if (leftAlign) return text.leftJustified(width, QLatin1Char(' '));
    if (zeroPad) return fortrasZeroPad(text, width);
    return text.rightJustified(width, QLatin1Char(' '));
}

tqzFortras::WriteOptions tqzFortras::writeOptions(const QString& o) {
    WriteOptions w;
    w.uc = o.contains(QStringLiteral("uc$()"));
    w.lc = o.contains(QStringLiteral("lc$()"));
    w.nods = o.contains(QStringLiteral("nods$()")) || o.contains(QStringLiteral("nd$()"));
    w.hasWert = o.contains(QStringLiteral("wert$("));
    if (w.hasWert) {
        w.wertList = fortrasBetween(o, QStringLiteral("wert$("));
        // Splitting an empty list still yields one empty entry, which is why fieldText tests
        // wertList itself as well.
        w.wertValues = w.wertList.split(QLatin1Char('|'));
    }
    w.hasLookup = o.contains(QStringLiteral("lookup$("));
    if (w.hasLookup) w.lookupName = fortrasBetween(o, QStringLiteral("lookup$(")).toLower().trimmed();
    w.format = qzFortrasNamedValue(o, QStringLiteral("format"));
    // A failure is only recorded here, because a date field keeps a pattern such as "dd.mm.yyyy"
    // in the same option; fieldText throws for it on type "f" alone.
    w.floatFormatValid =
        qzFortrasFloatFormat::parse(w.format.isEmpty() ? QStringLiteral("%8.2f") : w.format, w.floatFormat);
    return w;
}

QString tqzFortras::fieldText(const CodeInfo& code, const FieldInfo& f, const QString& value) const {
    const QString& D = f.vdescription;
    const QString& K = code.vkennung;
    const int L = f.vlength;
    const WriteOptions& w = f.w;
    auto lengthError = [&](const QString& t) {
        return qz::rtl::Exception(D + QStringLiteral(":") + K + QStringLiteral(" - Feldlängeproblem: ") + t);
    };
    if (fortrasHasControl(value))
        throw qz::rtl::Exception(K + QStringLiteral(" - Steuerzeichen im Feld (") + D + QStringLiteral(") "));

    auto casing = [&w](QString& t) {
        if (w.uc) t = t.toUpper();
        if (w.lc) t = t.toLower();
    };
    auto textOptions = [&](QString t) {
        // Case is changed before the list checks, which compare exactly, and again afterwards
        // because a default taken from a list may be in another case. If both flags are set, lower
        // case wins.
        casing(t);
        if (w.hasWert) {
            // A list with a single entry doubles as the default for a blank value.
            if (w.wertValues.size() == 1 && t.trimmed().isEmpty()) t = w.wertValues.first();
            if (w.wertList.isEmpty() || !w.wertValues.contains(t))
                throw qz::rtl::Exception(D + QStringLiteral(": Wert nicht in ") + fortrasQuoted(w.wertList) +
                                         QStringLiteral(" enthalten/ungültig: ") + fortrasQuoted(t));
        }
        if (w.hasLookup) {
            QStringList values;
            for (const LookupInfo& l : fLookups)
                if (l.vlookupname.compare(w.lookupName, Qt::CaseInsensitive) == 0) values << l.vvalue;
            if (values.size() == 1 && t.trimmed().isEmpty()) t = values.first();
            // If no lookup entry has this name, values is empty and every text is rejected.
            if (!values.contains(t))
                throw qz::rtl::Exception(D + QStringLiteral(": Wert nicht in Lookup ") +
                                         fortrasQuoted(w.lookupName) +
                                         QStringLiteral(" enthalten/ungültig: ") + fortrasQuoted(t));
        }
        casing(t);
        return t;
    };
    auto checkMandatory = [&](const QString& t) {
        if (f.vmuss == 1 && t.trimmed().isEmpty())
            throw qz::rtl::Exception(K + QStringLiteral(" - Mussfeld (") + D + QStringLiteral(") "));
    };

    const QChar type = f.vtyp.isEmpty() ? QChar() : f.vtyp.at(0);
    if (type == QLatin1Char('s')) {
        QString t = textOptions(value);
        // Overlong text is cut silently, after the list checks have seen it in full.
        t = t.size() < L ? t.leftJustified(L, QLatin1Char(' ')) : t.left(L);
        checkMandatory(t);
        return t;
    }
    if (type == QLatin1Char('i')) {
        // Zeros are added before the list checks, so with length 3 the value "7" is compared as
        // "007" and the lists must hold that form.
        QString t = fortrasZeroPad(QString::number(qz::rtl::StrToInt64(value)), L);
        t = textOptions(t);
        if (t.size() > L) throw lengthError(t);
        checkMandatory(t);
        return t;
    }
    if (type == QLatin1Char('f')) {
        const qz::rtl::FormatSettings& fs = qz::rtl::formatSettings();
        const double number = qz::rtl::StrToFloat(value);
        if (!w.floatFormatValid)
            throw qz::rtl::Exception(D + QStringLiteral(":") + K +
                                     QStringLiteral(" - ungültiges Zahlenformat: ") + w.format);
        // Trimming drops the blanks of the format's width, so the field length decides the
        // padding. With "%8.2f", nods and length 8, 12.5 goes from "12.50" to "1250" to
        // "00001250".
        QString t = w.floatFormat.apply(number, fs.decimalSeparator).trimmed();
        if (w.nods) t.remove(fs.decimalSeparator);
        if (t.size() > L) throw lengthError(t);
        t = fortrasZeroPad(t, L);
        checkMandatory(t);
        return t;
    }
    if (type == QLatin1Char('d')) {
        const qz::rtl::TDateTime date = fortrasDate(value);
        QString t;
        // Dates up to day 100 count as missing: the text stays empty, which fails a mandatory
        // field and otherwise leaves blanks.
        if (date > kFortrasNoDateDays)
            t = qz::rtl::FormatDateTime(w.format.isEmpty() ? QStringLiteral("dd.mm.yyyy") : w.format, date);
        if (t.size() > L)
            throw qz::rtl::Exception(K + QStringLiteral(" - Feldlängeproblem (") + D + QStringLiteral(") "));
        checkMandatory(t);
        return t.leftJustified(L, QLatin1Char(' '));
    }
    // Other types, including an empty one, skip the options and the mandatory check.
    if (value.size() > L) throw lengthError(value);
    return value.leftJustified(L, QLatin1Char(' '));
}

QString tqzFortras::GetFortras(const QString& vKennung, const QStringList& vData) const {
    const QString code = vKennung.trimmed().toLower();
    for (const CodeInfo& c : fCodes) {
        // Only the requested code is lowercased, so a stored code containing capitals would never
        // match.
        if (c.vkennung != code) continue;
        // Surplus values are ignored; too few throw before any field is converted.
        if (vData.size() < int(c.fields.size()))
            throw qz::rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(vData.size()));
        QString line;
        line.reserve(256);
        for (size_t n = 0; n < c.fields.size(); ++n)
            line += fieldText(c, c.fields[n], vData.at(int(n)));
        return line;
    }
    // An unknown code gives an empty string, not an exception.
    return QString();
}
