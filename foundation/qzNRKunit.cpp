/*
 * Draws the next number of a number range and formats it as text. The definition comes from NRKF,
 * the running counter from a row in NRK that is raised under a lock, and drawNumber repeats the
 * attempt while another workstation holds that lock. ErmittleNR sits on top: it checks booking and
 * order numbers against the tables that use them and draws again when one is taken. An empty
 * result means that no number was obtained. The SQL component must be set before a draw, and the
 * branch from the logon data selects the rows throughout.
 */
#include "foundation/qzNRKunit.h"

#include "foundation/qzForm.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"

#include <QThread>
#include <QtDebug>

using qz::db::DriverConnection;
using qz::db::EDatabaseError;
using qz::db::ERecordLocked;
using qz::rtl::TDateTime;
using qz::rtl::Variant;

namespace {

constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
// Values of NRKF.ART with their own rules: 1 ignores the monthly and yearly flags, 100 is checked
// against POSITIONEN and 400 to 499 against OP.
constexpr int kKindPlain = 1;
constexpr int kKindOrder = 100;
constexpr int kKindBookingFirst = 400;
constexpr int kKindBookingLast = 499;
const char* const kCounterTable = "NRK";

bool isBookingKind(int kind) {
    return kind >= kKindBookingFirst && kind <= kKindBookingLast;
}

// The first row of a statement of the Windows system's SQL with bound values (empty without a
// row). Statements are translated and prepared once per connection and reused.
QList<Variant> firstRow(qz::db::Connection& c, const QString& sqlText, const QList<Variant>& params) {
    const qz::db::sql::Translated tr = c.translatedQuery(sqlText);
    DriverConnection& d = c.session();
    auto st = d.prepare(tr.sql, true);
    for (int i = 0; i < params.size() && i < st->parameterCount(); ++i)
        st->bind(i, params[i]);
    QList<Variant> row;
    try {
        if (st->step())
            for (int i = 0; i < st->columnCount(); ++i)
                row << (st->isNull(i) ? Variant::null() : st->value(i, qz::db::FieldType::Unknown));
    } catch (...) {
        // The prepared statement is used again later, so it must be reset on the error path as
        // well and not be left in the middle of a read.
        st->reset();
        throw;
    }
    st->reset();
    return row;
}

// A lock held by another workstation: worth another attempt. Anything else is a real failure.
bool lockedByOther(const EDatabaseError& e, const DriverConnection& d) {
    if (dynamic_cast<const ERecordLocked*>(&e)) return true;
    // On other databases only ERecordLocked counts as a lock; their native codes are not looked
    // at.
    if (d.dialect() != qz::db::sql::Target::SQLite) return false;
    // SQLite keeps the primary code in the low byte of an extended one: 261 & 0xFF = 5, which is
    // busy.
    const int primary = e.nativeError() & 0xFF;
    return primary == kSqliteBusy || primary == kSqliteLocked;
}

// Without a main form or a translation the id itself is the text shown.
QString translated(const char* vid) {
    return tqzBaseRibbonForm::_(qzMainRibbonForm(), QString::fromLatin1(vid));
}

// The translated text with the number as its one string argument.
QString translatedWithNumber(const char* vid, const QString& vnumber) {
    const QString text = translated(vid);
    try {
        return qz::rtl::Format(text, {Variant(vnumber)});
    } catch (const qz::rtl::Exception&) {
        return text; // a translation with a broken format still tells what happened
    }
}

} // namespace

// The definition of one range as findRange reads it from NRKF; the later steps of a draw only read
// it. When both flags are set, yearly wins in counterRow.
struct tqzNRK::Range {
    QString key;
    int kind = 0;
    bool monthly = false;
    bool yearly = false;
    QString prefix;
    // Only the trimmed length matters: "0000" means four digits, and an empty pattern means no
    // padding and no restart.
    QString counterPattern;
};

tqzNRK::tqzNRK(qz::rtl::Component* AOwner) : qz::rtl::Component(AOwner) {}

tqzNRK::~tqzNRK() {
    fLogonuserdata = nullptr;
    fQzINI = nullptr;
    fQzSQL = nullptr;
}

int tqzNRK::branch() const {
    // Without logon data the draw works on branch 0.
    return fLogonuserdata ? fLogonuserdata->vNL : 0;
}

tqzAdsConnection& tqzNRK::connection() const {
    if (!fQzSQL) throw EDatabaseError(QStringLiteral("Number ranges: no SQL component (QzSQL) is set"));
    tqzAdsConnection* c = fQzSQL->ADSConnection();
    if (!c) throw EDatabaseError(QStringLiteral("Number ranges: the SQL component has no connection"));
    return *c;
}

// Builds the number from the prefix pattern and the counter raised by one, which goes back through
// AktuellerZAEHLER for the caller to store. With PREFIX "RJJMM", ZAEHLER "0000", counter 41 and
// the line "[0]05.03.2024" the result is "R24030042" and the counter 42.
QString tqzNRK::Format2Wert(const QString& PREFIX, const QString& ZAEHLER, int& AktuellerZAEHLER,
                            const QStringList& vliste) {
    QString pattern = PREFIX.trimmed().toUpper();
    const int width = int(ZAEHLER.trimmed().length());

    QString dateText, aText;
    for (const QString& line : vliste) {
        const QString tag = line.left(3);
        if (tag == QLatin1String("[0]")) dateText = line.mid(3).trimmed().toUpper();
        if (tag == QLatin1String("[1]")) aText = line.mid(3).trimmed().toUpper();
    }
    const QString aRun = aText.isEmpty() ? QString() : QString(aText.length(), QLatin1Char('A'));

    int counter = AktuellerZAEHLER + 1;
    QString counterText = QString::number(counter);
    if (width > 0) {
        // At width 3 a counter of 999 would become 1000, which has four digits, so it restarts at
        // 1 and is written "001".
        if (counterText.length() > width) {
            counter = 1;
            counterText = QStringLiteral("1");
        }
        counterText = counterText.rightJustified(width, QLatin1Char('0'));
    }
    AktuellerZAEHLER = counter;

    // The positions assume dd.mm.yyyy, the form drawNumber passes. Without a "[0]" line the parts
    // are empty and the date tokens simply vanish from the pattern.
    const QString year = dateText.mid(6, 4);
    const QString month = dateText.mid(3, 2);
    const QString day = dateText.mid(0, 2);
    const int nl = branch();
    // Branch 7 gives "07"; outside 0 to 99 the text is empty and NL is removed from the pattern.
    const QString nlText = nl >= 0 && nl <= 9     ? QStringLiteral("0") + QString::number(nl)
                           : nl >= 10 && nl <= 99 ? QString::number(nl)
                                                  : QString();
    // The order counts: were JJ replaced before JJJJ, the year 2024 would come out as "2424". The
    // same holds for YYYY and YY.
    const std::pair<const char*, QString> tokens[] = {
        {"NL", nlText},        {"JJJJ", year}, {"JJ", year.right(2)}, {"YYYY", year},
        {"YY", year.right(2)}, {"MM", month},  {"TT", day},           {"DD", day}};
    for (const auto& [token, value] : tokens)
        pattern.replace(QLatin1String(token), value, Qt::CaseInsensitive);

    // The first run of as many A's as the text has characters is filled: "BC" turns "XAA" into
    // "XBC". This comes after the tokens, so that a text such as "MM" is not taken for a month.
    if (!aRun.isEmpty()) {
        const qsizetype at = pattern.indexOf(aRun, 0, Qt::CaseInsensitive);
        if (at >= 0) pattern.replace(at, aText.length(), aText);
    }
    return pattern + counterText;
}

void tqzNRK::NRKCHECK(int ART, const QString& vBESCHREIBUNG, const QString& vPREFIX, const QString& vZAEHLER,
                      int vMODUL, bool vMONATLICHAUFNULL, bool vFUERANGEBOTE) {
    tqzAdsConnection& c = connection();
    const int nl = branch();
    // An existing definition of this kind in the branch stays as it is, so the call can be
    // repeated.
    if (!firstRow(c, QStringLiteral("SELECT 1 FROM NRKF WHERE NL = ? AND ART = ?"), {nl, ART}).isEmpty())
        return;
    // The key is derived from the kind: kind 100 is stored with MINDEX "M100".
    c.execute(QStringLiteral("INSERT INTO NRKF (ART, NL, PREFIX, TEXT, MAN, NAP, MINDEX, MODUL, ZAEHLER) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {ART, nl, vPREFIX, vBESCHREIBUNG, vMONATLICHAUFNULL ? 1 : 0, vFUERANGEBOTE ? 1 : 0,
               QStringLiteral("M") + QString::number(ART), vMODUL, vZAEHLER});
}

// Looks for a definition of the branch by key, by kind or by both; a blank argument does not
// narrow the search. When no row matches it returns false and leaves out unchanged.
bool tqzNRK::findRange(const QString& vkind, const QString& vkey, Range& out) {
    tqzAdsConnection& c = connection();
    const int nl = branch();
    QString sqlText = QStringLiteral("SELECT MINDEX, ART, MAN, JAN, PREFIX, ZAEHLER FROM NRKF WHERE NL = ?");
    // A readable copy of the filter with its values written in, used only for the error message;
    // the statement itself binds them.
    QString condition = QStringLiteral("NL = %1").arg(nl);
    QList<Variant> params{nl};
    if (!vkey.trimmed().isEmpty()) {
        sqlText += QStringLiteral(" AND MINDEX = ?");
        condition += QStringLiteral(" AND MINDEX = ") + qz::db::sql::quoteString(vkey.trimmed());
        params << vkey.trimmed();
    }
    QList<Variant> row;
    try {
        if (!vkind.trimmed().isEmpty()) {
            // Added before the conversion, so that the message for a kind such as "abc" already
            // shows "ART = abc".
            condition += QStringLiteral(" AND ART = ") + vkind.trimmed();
            bool ok = false;
            const int kind = vkind.trimmed().toInt(&ok);
            if (!ok) throw EDatabaseError(QStringLiteral("'%1' is not a number kind").arg(vkind.trimmed()));
            sqlText += QStringLiteral(" AND ART = ?");
            params << kind;
        }
        row = firstRow(c, sqlText, params);
    } catch (const qz::rtl::Exception& e) {
        throw EDatabaseError(e.message() + QStringLiteral("\r\r") + condition);
    }
    if (row.isEmpty()) return false;
    out.key = row[0].toString().trimmed();
    out.kind = row[1].toInt();
    out.monthly = row[2].toInt() == 1;
    out.yearly = row[3].toInt() == 1;
    out.prefix = row[4].toString();
    out.counterPattern = row[5].toString();
    if (out.kind == kKindPlain) out.monthly = out.yearly = false;
    return true;
}

qint64 tqzNRK::counterRow(const Range& r, TDateTime vdate) {
    tqzAdsConnection& c = connection();
    const int nl = branch();
    const bool periodic = r.yearly || r.monthly;
    // For March 2024 a yearly range uses "202400" and a monthly one "202403"; month 00 cannot
    // collide with a real month. A range without restart stores the monthly form too, but its
    // search ignores it.
    const QString period = r.yearly
                               ? qz::rtl::FormatDateTime(QStringLiteral("yyyy"), vdate) + QStringLiteral("00")
                               : qz::rtl::FormatDateTime(QStringLiteral("yyyymm"), vdate);
    // The lowest row is the counter, so that every workstation counts on the same one.
    const QString find =
        periodic
            ? QStringLiteral(
                  "SELECT AUTOIDX FROM NRK WHERE MINDEX = ? AND NL = ? AND ZEITRAUM = ? ORDER BY AUTOIDX")
            : QStringLiteral("SELECT AUTOIDX FROM NRK WHERE NL = ? AND MINDEX = ? ORDER BY AUTOIDX");
    // The values follow the question marks, whose order differs between the two statements.
    const QList<Variant> keys = periodic ? QList<Variant>{r.key, nl, period} : QList<Variant>{nl, r.key};
    QList<Variant> row = firstRow(c, find, keys);
    if (row.isEmpty()) {
        // Another workstation may insert the same period row meanwhile: the unique key on
        // (MINDEX, NL, ZEITRAUM) keeps one, and both then count on it.
        c.execute(QStringLiteral("INSERT INTO NRK (MINDEX, ZEITRAUM, ZAEHLER, NL) VALUES (?, ?, 0, ?) "
                                 "ON CONFLICT DO NOTHING"),
                  {r.key, period, nl});
        // Searched again instead of taking an id from the insert: after a conflict nothing was
        // inserted and the row to use is the other workstation's.
        row = firstRow(c, find, keys);
        if (row.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Number range %1: the counter row of branch %2 cannot be made")
                    .arg(r.key)
                    .arg(nl));
    }
    return row[0].toInt64();
}

QString tqzNRK::advanceCounter(qint64 vrow, const Range& r, const QStringList& vliste) {
    tqzAdsConnection& c = connection();
    DriverConnection& d = c.session();
    const QString table = QString::fromLatin1(kCounterTable);
    // A transaction that is already open stays the caller's to end: the raised counter then lasts
    // only if the caller commits, and an error here does not roll it back.
    const bool own = !d.inTransaction();
    if (own) d.beginTransaction(); // SQLite: the write lock, waited for up to the busy timeout
    bool rowLocked = false;
    try {
        // The database's lock on the row first (PostgreSQL waits for another drawer's commit),
        // then the data layer's, which a dataset editing the row holds.
        if (c.execute(QStringLiteral("UPDATE NRK SET ZAEHLER = ZAEHLER WHERE AUTOIDX = ?"), {vrow}) == 0)
            throw EDatabaseError(QStringLiteral("Number range %1: the counter row was deleted").arg(r.key));
        // Raised as ERecordLocked so that drawNumber recognises a lock and tries again.
        if (!d.tryLockRow(table, vrow))
            throw ERecordLocked(
                QStringLiteral("Number range %1: the counter row is locked by another user").arg(r.key));
        rowLocked = true;
        // Read only now, under the locks; a value read earlier could give two workstations the
        // same number.
        const QList<Variant> row =
            firstRow(c, QStringLiteral("SELECT ZAEHLER FROM NRK WHERE AUTOIDX = ?"), {vrow});
        // A NULL counter counts as 0, so the first number drawn is 1.
        int counter = row.isEmpty() || row[0].isNull() ? 0 : row[0].toInt();
        const int before = counter;
        const QString number = Format2Wert(r.prefix, r.counterPattern, counter, vliste);
        c.execute(QStringLiteral("UPDATE NRK SET ZAEHLER = ? WHERE AUTOIDX = ?"), {counter, vrow});
        d.unlockRow(table, vrow);
        // Cleared before the commit, so that a failing commit does not release the row a second
        // time in the handler.
        rowLocked = false;
        if (own) d.commit();
        // Without a check for numbers in use, a restarted counter repeats numbers unnoticed.
        const bool checked = r.kind == kKindOrder || isBookingKind(r.kind);
        // A normal step gives before + 1, so a counter that is not higher has restarted, as from
        // 999 to 1.
        if (counter <= before && !checked)
            qWarning().noquote() << QStringLiteral(
                                        "Number range %1 (branch %2): the counter outgrew its width %3 and "
                                        "restarted at 1; number %4 may repeat an earlier one")
                                        .arg(r.key)
                                        .arg(branch())
                                        .arg(r.counterPattern.trimmed().length())
                                        .arg(number);
        return number;
    } catch (...) {
        if (rowLocked) d.unlockRow(table, vrow);
        if (own && d.inTransaction()) {
            // An error of the rollback is dropped so that the rethrow passes on the original one,
            // by which drawNumber tells a lock from a real failure.
            try {
                d.rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

QString tqzNRK::drawNumber(const QString& vkind, const QString& vkey, TDateTime vdate,
                           const QString& vavalue) {
    const QString aValue = vavalue.trimmed().toUpper();
    Range r;
    // Errors while reading the definition go straight to the caller; the retries and the message
    // below cover only the counter. An unknown range gives an empty string without a message.
    if (!findRange(vkind, vkey, r)) return QString();
    const bool knownKind = r.kind == kKindPlain || r.kind == kKindOrder || isBookingKind(r.kind);
    // Other kinds, 200 for example, use today's date instead of the caller's unless they restart
    // by month or year.
    if (!knownKind && !r.monthly && !r.yearly) vdate = qz::rtl::Date();

    // Format2Wert expects a three-character tag in front of the value: "[0]" for the date, "[1]"
    // for the text that fills the A's.
    QStringList list{QStringLiteral("[0]") + qz::rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), vdate)};
    if (!aValue.isEmpty()) list << QStringLiteral("[1]") + aValue;

    DriverConnection& d = connection().session();
    QString failure;
    for (int attempt = 1; attempt <= kqzNRKLockAttempts; ++attempt) {
        if (attempt > 1) QThread::msleep(kqzNRKLockWaitMs);
        try {
            // Making the counter row can meet a lock as well, so both steps are repeated together.
            return advanceCounter(counterRow(r, vdate), r, list);
        } catch (const EDatabaseError& e) {
            if (lockedByOther(e, d)) continue;
            failure = e.message();
            break;
        }
    }
    QString text = translated(kqzNRKNoNumber);
    // failure is still empty when all attempts met a lock; the user then sees the general text
    // alone.
    if (!failure.isEmpty()) text += QStringLiteral("\n\n") + failure;
    qz::ui::messageDlg(text, qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
    return QString();
}

QString tqzNRK::kindOfKey(const QString& vkey) {
    const QList<Variant> row =
        firstRow(connection(), QStringLiteral("SELECT ART FROM NRKF WHERE NL = ? AND MINDEX = ?"),
                 {branch(), vkey.trimmed()});
    // An empty result fails the number conversion in ErmittleNR, which then returns the number
    // unchecked.
    return row.isEmpty() || row[0].isNull() ? QString() : QString::number(row[0].toInt());
}

bool tqzNRK::numberInUse(const QString& vtable, const QString& vcolumn, const QString& vnumber) {
    // Names of tables and columns cannot be bound and go into the SQL text, so callers must pass
    // fixed names; only the number is a parameter.
    return !firstRow(connection(), QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?").arg(vtable, vcolumn),
                     {vnumber})
                .isEmpty();
}

QString tqzNRK::ErmittleNR(const QString& mart, const QString& mindex, const QString& vapos,
                           TDateTime nr_datum) {
    QString number = drawNumber(mart, mindex, nr_datum, vapos);
    QString kindText = mart.trimmed();
    // A range chosen by key alone needs the same check for numbers in use, so its kind is looked
    // up.
    if (kindText.isEmpty() && !mindex.trimmed().isEmpty()) kindText = kindOfKey(mindex);
    bool ok = false;
    const int kind = kindText.toInt(&ok);
    if (!ok) return number;

    if (isBookingKind(kind)) {
        // The counter has already moved on with the draw, so drawing again gives the next number
        // instead of the same one. An empty number ends the loop.
        while (!number.isEmpty() && numberInUse(QStringLiteral("OP"), QStringLiteral("BUNO"), number)) {
            const int answer = qz::ui::messageDlg(translatedWithNumber(kqzNRKNumberInUseBooking, number),
                                                  qz::ui::MsgDlgType::Warning, qz::ui::mbYesNo, qz::ui::mrNo);
            if (answer != qz::ui::mrYes) return QString();
            number = drawNumber(mart, mindex, nr_datum, vapos);
        }
        return number;
    }
    if (kind == kKindOrder) {
        // The dialog here offers only OK, so the user cannot stop the loop as with bookings; the
        // count of redraws ends it.
        int draws = 0;
        while (!number.isEmpty() &&
               numberInUse(QStringLiteral("POSITIONEN"), QStringLiteral("A_POS"), number)) {
            qz::ui::messageDlg(translatedWithNumber(kqzNRKNumberInUseOrder, number),
                               qz::ui::MsgDlgType::Warning, qz::ui::mbOK, qz::ui::mrOk);
            number = drawNumber(mart, mindex, nr_datum, vapos);
            if (++draws >= kqzNRKOrderDraws) {
                qz::ui::messageDlg(translated(kqzNRKOrderDrawLimit), qz::ui::MsgDlgType::Error, qz::ui::mbOK,
                                   qz::ui::mrOk);
                return QString();
            }
        }
    }
    return number;
}
