/*
 * Turns an SQL template and its values into a statement with named parameters in one pass from
 * left to right. Filler copies plain characters, swaps bare placeholders for parameter names and
 * hands a quoted literal to a helper that keeps it as text or turns it into one parameter. Values
 * are used up in template order. Separate helpers tell whether a template declares an escape
 * character and escape the wildcards of a typed text.
 */
#include "foundation/qzLookupSqlTemplate.h"

#include "platform/db/query.h"
#include "platform/rtl/exceptions.h"

#include <QRegularExpression>

using qz::rtl::Variant;

namespace {

bool isPlaceholder(const QString& s, qsizetype i) {
    if (s.at(i) != QLatin1Char('%') || i + 1 >= s.size()) return false;
    const QChar c = s.at(i + 1).toLower();
    return c == QLatin1Char('s') || c == QLatin1Char('d');
}

bool isDoublePercent(const QString& s, qsizetype i) {
    return s.at(i) == QLatin1Char('%') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('%');
}

class Filler {
public:
    Filler(const QString& vtemplate, const QList<Variant>& vvalues) : tpl_(vtemplate), values_(vvalues) {}

    tqzFilledSql run() {
        qsizetype i = 0;
        while (i < tpl_.size()) {
            const QChar c = tpl_.at(i);
            if (c == QLatin1Char('\'')) {
                i = literal(i);
            } else if (isPlaceholder(tpl_, i)) {
                bind(nextValue());
                i += 2;
            } else if (isDoublePercent(tpl_, i)) {
                // Both characters are consumed together, so "%%s" gives the text "%s" and takes no
                // value.
                out_.sql += QLatin1Char('%');
                i += 2;
            } else {
                out_.sql += c;
                ++i;
            }
        }
        return out_;
    }

private:
    // A literal from its opening quote; returns the position after its closing quote.
    qsizetype literal(qsizetype start) {
        QString raw;   // as written, without the outer quotes
        QString value; // what the literal stands for once filled
        bool filled = false;
        qsizetype i = start + 1;
        while (i < tpl_.size()) {
            const QChar c = tpl_.at(i);
            if (c == QLatin1Char('\'')) {
                if (i + 1 < tpl_.size() && tpl_.at(i + 1) == QLatin1Char('\'')) {
                    // raw keeps the doubled quote because it may be written back as SQL; value
                    // gets the single quote it stands for.
                    raw += QStringLiteral("''");
                    value += c;
                    i += 2;
                    continue;
                }
                break;
            }
            if (isPlaceholder(tpl_, i)) {
                value += nextValue().toString();
                filled = true;
                i += 2;
                continue;
            }
            if (isDoublePercent(tpl_, i)) {
                raw += QLatin1Char('%');
                value += QLatin1Char('%');
                i += 2;
                continue;
            }
            raw += c;
            value += c;
            ++i;
        }
        // With the value "ab", 'x%s%%' becomes :qzp1 bound to "xab%". Without a placeholder,
        // 'a''b%%' is written back as 'a''b%' and no parameter is made.
        if (filled)
            bind(Variant(value));
        else
            out_.sql += QLatin1Char('\'') + raw + QLatin1Char('\'');
        // When the template ends inside the literal, this lies past the end and stops the loop in
        // run().
        return i + 1;
    }

    Variant nextValue() {
        // Too few values raise; values left over at the end are ignored.
        if (next_ >= values_.size())
            throw qz::rtl::EConvertError(
                QStringLiteral("Format '%1' invalid or incompatible with argument").arg(tpl_));
        return values_.at(next_++);
    }

    void bind(const Variant& v) {
        const QString name = QStringLiteral("qzp%1").arg(out_.params.size() + 1);
        out_.sql += QLatin1Char(':') + name;
        out_.params.append({name, v});
    }

    // References, not copies: the template and the values must outlive the Filler.
    const QString& tpl_;
    const QList<Variant>& values_;
    qsizetype next_ = 0;
    tqzFilledSql out_;
};

} // namespace

tqzFilledSql qzFillSqlTemplate(const QString& vtemplate, const QList<Variant>& vvalues) {
    return Filler(vtemplate, vvalues).run();
}

void qzApplySqlTemplate(qz::db::Query& vquery, const QString& vtemplate, const QList<Variant>& vvalues) {
    const tqzFilledSql filled = qzFillSqlTemplate(vtemplate, vvalues);
    vquery.setSqlText(filled.sql);
    for (const auto& p : filled.params)
        vquery.setParamValue(p.first, p.second);
}

bool qzSqlTemplateEscapes(const QString& vtemplate) {
    // Literals removed, so that a typed word inside quotes does not count.
    static const QRegularExpression literals(QStringLiteral("'(?:[^']|'')*'"));
    static const QRegularExpression escape(QStringLiteral("\\bESCAPE\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    // LIKE '%s' ESCAPE '\' shrinks to LIKE '' ESCAPE '' and still matches, while the word in 'no
    // escape' disappears with its literal.
    QString s = vtemplate;
    s.replace(literals, QStringLiteral("''"));
    return s.contains(escape);
}

QString qzLikeEscape(const QString& vtext) {
    QString out;
    out.reserve(vtext.size());
    for (const QChar c : vtext) {
        // The backslash is escaped too, or a typed one would act on the character after it:
        // "50%_a" becomes "50\%\_a".
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}
