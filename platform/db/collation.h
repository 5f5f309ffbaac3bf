// Text comparison and case rules of a configuration's collation ("ANSI:de_DE", "ANSI:tr_TR",
// "OEM:de_DE" or a bare locale name; empty means German). The same object serves the SQLite
// functions (lower, upper, LIKE, the QZ_NOCASE collation) and the in-memory sort and search of
// datasets, so that the database and the datasets agree on order and case.
//
// compare() is the locale's order, case-sensitive with the binary order as the tie-breaker (so
// only equal texts compare equal); compareNoCase() ignores case (Turkish I/ı and İ/i under
// tr_TR) and may call different texts equal.
#pragma once

#include <QString>
#include <QStringView>
#include <memory>

namespace qz::db {

class Collation {
public:
    // Shared, cached per name; never null.
    static std::shared_ptr<const Collation> get(const QString& name);

    const QString& name() const { return name_; }
    // The locale part ("de_DE", "tr_TR").
    const QString& localeName() const { return locale_; }

    int compare(QStringView a, QStringView b) const;
    int compareNoCase(QStringView a, QStringView b) const;
    QString toLower(const QString& s) const;
    QString toUpper(const QString& s) const;
    // The SQL LIKE match: "%" any run, "_" one character, escape character optional
    // (QChar() = none); case-insensitive under this collation's case rules.
    bool like(QStringView pattern, QStringView text, QChar escape = QChar()) const;
    bool startsWithNoCase(QStringView text, QStringView prefix) const;
    // Texts of ASCII letters, digits and blanks compare without case like plain ASCII
    // (not under Turkish rules, where I and i are different letters).
    bool hasAsciiFastPath() const { return !turkic_; }

    ~Collation();

private:
    explicit Collation(const QString& name);
    struct Impl;
    QString name_;
    QString locale_;
    bool turkic_ = false;
    std::unique_ptr<Impl> d_;
};

// The locale part of a collation name: "ANSI:tr_TR" gives "tr_TR", "" gives "de_DE".
QString collationLocale(const QString& collationName);

} // namespace qz::db
