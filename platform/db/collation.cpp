#include "platform/db/collation.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QMutex>

namespace qz::db {

namespace {

// Texts of letters, digits and blanks only compare the same under the locale's collator and a
// plain ASCII comparison without case (digits before letters, letters alphabetically, a prefix
// first); for those the fast path skips the collator. Not for Turkish, where I and i are
// different letters.
bool isPlainAscii(QStringView s) {
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' '))
            return false;
    }
    return true;
}

int asciiCompareNoCase(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) {
            // Blank sorts before digits and letters, digits before letters: the ASCII order.
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int binaryCompare(QStringView a, QStringView b) {
    const int c = a.compare(b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

struct Collation::Impl {
    QLocale locale;
    QCollator sensitive;
    QCollator insensitive;
    QMutex mutex; // QCollator is not safe to use from several threads at once
};

QString collationLocale(const QString& collationName) {
    QString n = collationName.trimmed();
    const qsizetype colon = n.indexOf(QLatin1Char(':'));
    if (colon >= 0) n = n.mid(colon + 1).trimmed();
    if (n.isEmpty()) return QStringLiteral("de_DE");
    const QLocale l(n);
    if (l.language() == QLocale::C) return QStringLiteral("de_DE");
    return l.name();
}

Collation::Collation(const QString& name) : name_(name), d_(std::make_unique<Impl>()) {
    locale_ = collationLocale(name);
    d_->locale = QLocale(locale_);
    turkic_ = d_->locale.language() == QLocale::Turkish || d_->locale.language() == QLocale::Azerbaijani;
    d_->sensitive = QCollator(d_->locale);
    d_->sensitive.setCaseSensitivity(Qt::CaseSensitive);
    d_->insensitive = QCollator(d_->locale);
    d_->insensitive.setCaseSensitivity(Qt::CaseInsensitive);
}

Collation::~Collation() = default;

std::shared_ptr<const Collation> Collation::get(const QString& name) {
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const Collation>> cache;
    const QString key = name.trimmed();
    QMutexLocker lock(&mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it.value();
    std::shared_ptr<const Collation> c(new Collation(key));
    cache.insert(key, c);
    return c;
}

int Collation::compare(QStringView a, QStringView b) const {
    if (a == b) return 0;
    int c;
    {
        QMutexLocker lock(&d_->mutex);
        c = d_->sensitive.compare(a, b);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    return binaryCompare(a, b);
}

int Collation::compareNoCase(QStringView a, QStringView b) const {
    if (!turkic_ && isPlainAscii(a) && isPlainAscii(b)) return asciiCompareNoCase(a, b);
    QMutexLocker lock(&d_->mutex);
    const int c = d_->insensitive.compare(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QString Collation::toLower(const QString& s) const {
    return d_->locale.toLower(s);
}
QString Collation::toUpper(const QString& s) const {
    return d_->locale.toUpper(s);
}

bool Collation::startsWithNoCase(QStringView text, QStringView prefix) const {
    if (prefix.size() > text.size() * 2 + 2) return false;
    const QString t = toLower(text.toString());
    const QString p = toLower(prefix.toString());
    return t.startsWith(p);
}

bool Collation::like(QStringView pattern, QStringView text, QChar escape) const {
    // Both sides folded with the locale's lower-case rule, then a classic backtracking match
    // on "%" (last star position remembered, so the match is linear in practice).
    const QString p = toLower(pattern.toString());
    const QString t = toLower(text.toString());
    const QChar esc = escape.isNull() ? QChar() : toLower(QString(escape)).at(0);
    qsizetype pi = 0, ti = 0, starP = -1, starT = -1;
    while (ti < t.size()) {
        if (pi < p.size()) {
            QChar pc = p[pi];
            if (!esc.isNull() && pc == esc && pi + 1 < p.size()) {
                if (p[pi + 1] == t[ti]) {
                    pi += 2;
                    ++ti;
                    continue;
                }
            } else if (pc == QLatin1Char('%')) {
                starP = pi++;
                starT = ti;
                continue;
            } else if (pc == QLatin1Char('_') || pc == t[ti]) {
                ++pi;
                ++ti;
                continue;
            }
        }
        if (starP < 0) return false;
        pi = starP + 1;
        ti = ++starT;
    }
    while (pi < p.size() && p[pi] == QLatin1Char('%'))
        ++pi;
    return pi == p.size();
}

} // namespace qz::db
