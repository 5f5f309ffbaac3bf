// Unit qzNRKunit: number ranges, the component tqzNRK.
//
// A number is a formatted prefix followed by a counter. The ranges are rows of nrkf (per branch,
// kind art and key mindex); each counter is a row of nrk (per key, branch and period), plain or
// restarting every month (man) or year (jan). Order numbers (kind 100) are checked against
// positionen.a_pos and booking numbers (kinds 400 to 499) against op.buno.
//
// Drawing a counter is one transaction on the SQL component's connection (or inside the
// caller's): the counter row is locked (the database's write lock on SQLite, the row lock on
// PostgreSQL, and the data layer's row lock that datasets editing the row hold), read, advanced
// and written back, so two workstations never get the same counter value. Only a lock held by
// another workstation is retried (33 attempts, 100 ms apart); any other database error is shown
// at once with its message. Either way the number is then empty. There is one counter row per
// period: a missing one is inserted only when no other workstation inserted it meanwhile.
//
// Every value of a statement (branch, key, kind, period, number) is a bound parameter.
//
// Messages are text ids translated through the main ribbon form's text hook (the id itself
// without one) and shown through the message hook (qz::ui::messageDlg).
#pragma once

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/zvrax3ini.h"
#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"

#include <QPointer>
#include <QStringList>

inline constexpr const char* kqzNRKNumberInUseBooking = "strt_err_nrkreisnrvorhandenbu";
inline constexpr const char* kqzNRKNumberInUseOrder = "strt_err_nrkreisnrvorhandenpos";
inline constexpr const char* kqzNRKOrderDrawLimit = "strt_err_nrkreisposmaxerr";
inline constexpr const char* kqzNRKNoNumber = "strt_err_nonravailable";

// Attempts at a locked counter row, and the wait before each further attempt.
constexpr int kqzNRKLockAttempts = 33;
constexpr int kqzNRKLockWaitMs = 100;
// Order numbers drawn at most while the drawn ones are in use.
constexpr int kqzNRKOrderDraws = 50;

class tqzNRK : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(tZVrax3Ini* QzINI READ QzINI WRITE setQzINI)
    Q_PROPERTY(tqzADSSQLfunctionContainer* QzSQL READ QzSQL WRITE setQzSQL)

public:
    explicit tqzNRK(qz::rtl::Component* AOwner = nullptr);
    // Clears the references; frees none of them.
    ~tqzNRK() override;

    // Held only; cleared when the component is freed.
    tZVrax3Ini* QzINI() const { return fQzINI.data(); }
    void setQzINI(tZVrax3Ini* v) { fQzINI = v; }
    // Every statement runs on its connection; cleared when the component is freed.
    tqzADSSQLfunctionContainer* QzSQL() const { return fQzSQL.data(); }
    void setQzSQL(tqzADSSQLfunctionContainer* v) { fQzSQL = v; }

    // The logon user; its vNL is the branch of every statement (0 without one). Not owned,
    // cleared when the record is freed.
    QPointer<t_qz_togonuserdata> fLogonuserdata;

    // The next number of the range chosen by kind mart and/or key mindex (either may be blank)
    // for the date nr_datum, with vapos for the A-run of the prefix. Order and booking numbers
    // already in use are reported and replaced (see the unit comment). Empty when no range
    // matches, no number could be drawn or the user declined. A failing range look-up raises
    // EDatabaseError with the condition in its message; without QzSQL or its connection too.
    QString ErmittleNR(const QString& mart, const QString& mindex, const QString& vapos,
                       qz::rtl::TDateTime nr_datum);

    // Makes sure the branch has a range of kind ART (key "M" + ART); an existing one is kept.
    void NRKCHECK(int ART, const QString& vBESCHREIBUNG, const QString& vPREFIX, const QString& vZAEHLER,
                  int vMODUL, bool vMONATLICHAUFNULL, bool vFUERANGEBOTE);

    // One number from the prefix pattern and the counter pattern (its length is the width),
    // advancing AktuellerZAEHLER; vliste holds "[0]dd.mm.yyyy" (the date) and "[1]<A-value>".
    // A counter that outgrows the width restarts at 1.
    QString Format2Wert(const QString& PREFIX, const QString& ZAEHLER, int& AktuellerZAEHLER,
                        const QStringList& vliste);

private:
    struct Range;
    int branch() const;
    tqzAdsConnection& connection() const;
    // The numbering step: empty when no range matches or no counter could be drawn.
    QString drawNumber(const QString& vkind, const QString& vkey, qz::rtl::TDateTime vdate,
                       const QString& vavalue);
    bool findRange(const QString& vkind, const QString& vkey, Range& out);
    qint64 counterRow(const Range& r, qz::rtl::TDateTime vdate);
    // Locks, reads, advances and writes the counter row; raises on failure.
    QString advanceCounter(qint64 vrow, const Range& r, const QStringList& vliste);
    QString kindOfKey(const QString& vkey);
    bool numberInUse(const QString& vtable, const QString& vcolumn, const QString& vnumber);

    QPointer<tZVrax3Ini> fQzINI;
    QPointer<tqzADSSQLfunctionContainer> fQzSQL;
};
