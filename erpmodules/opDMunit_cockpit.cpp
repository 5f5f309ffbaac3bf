// TopDM, the booking cockpit: books the released order lines of the user's branch in one batch.
//
// Only one workstation runs it at a time. The data layer's no-wait row lock on the row of the
// setting "running" (module 253, folder "status") is held for the whole batch, and the setting
// names the holder meanwhile, so a workstation that is refused always learns who runs it. The
// lock dies with the connection: a run that ended abnormally leaves an identity that the next run
// takes over, together with the lines that run had taken.
//
// The batch takes the released lines (bkok 1, no number, order not excluded) by switching them
// to bkok 2, so that lines released meanwhile stay out. Each booking is one transaction: its
// number, the booking itself, the marking of its lines and its sys_operations rows; the host's
// callbacks follow the commit. Lines whose booking was not created return to bkok 1 at the end.
#include "erpmodules/opDMunit.h"
#include "platform/rtl/exceptions.h"

#include "foundation/qzNRKunit.h"
#include "foundation/ztools_strings.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/transaction_scope.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/formatting.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <map>

using qz::db::Dataset;
using qz::rtl::TDateTime;
using qz::rtl::Variant;

struct TopDM::CockpitLine {
    int opa = 0; // 0 revenue (posfz), 1 cost (posff)
    qint64 mindex = 0;
    QString apos;
    int partner = 0;
    int bkartfz = 0, bkartff = 0;
    int modul = 0;
    QString text, kostenstelle, kst, fwcode, fwtext, vtarifinfo;
    double betrag = 0, menge = 0, einzelpreis = 0, fwbetrag = 0, fwkurs = 0;
    int stcode = 0, vbwa = 0, bkok = 0;
    TDateTime redatum = 0, gudatum = 0, ladedatum = 0, entladedatum = 0;
};

struct TopDM::CockpitRun {
    // Whether a blank account [0] or cost centre [1] fails, per side (-1: not read yet); a batch
    // sees one state of the settings.
    int blankFails[2][2] = {{-1, -1}, {-1, -1}};
    QSet<int> validCodes;
};

namespace {

constexpr int kopdmCockpitModul = 253;
constexpr int kopdmCockpitSetupModul = 102;
constexpr int kopdmCockpitScriptModul = 21;
constexpr int kopdmCockpitCollective = 9;
constexpr int kopdmCockpitExcluded = 999;
const QString kopdmCockpitRunning = QStringLiteral("running");

TDateTime cockpitDate(const qz::db::Field* f) {
    return (!f || f->isNull()) ? 0 : qz::rtl::datePart(f->asDateTime());
}

// True when the text is exactly one SELECT (a trailing ";" allowed).
bool cockpitIsOneSelect(const QString& vsql) {
    try {
        const QStringList statements = qz::db::sql::splitScript(vsql);
        return statements.size() == 1 &&
               qz::db::sql::leadingKeyword(statements.first()) == QLatin1String("SELECT");
    } catch (const qz::db::EDatabaseError&) {
        return false;
    }
}

// How long a workstation that finds the lock taken waits for the holder's name: the holder
// writes it just after taking the lock and clears it just before letting go.
constexpr int kopdmCockpitHolderWaitMs = 5000;
constexpr int kopdmCockpitHolderStepMs = 10;

// The lock of the batch: the data layer's no-wait row lock on the setting's row, held for the
// whole batch; its holder writes its identity into the setting while it holds it, so that
// another workstation can name it. The row lock dies with its holder (connection or program);
// an identity found in the setting once the lock is taken is that of a batch that ended without
// freeing it (holderGone).
class OpdmCockpitLock {
public:
    OpdmCockpitLock(tqzAdsConnection& vconn, tZVrax3Ini& vzini, const QString& videntity)
        : fConn(vconn), fIdentity(videntity) {
        static const QRegularExpression plain(
            QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$"));
        fTable = vzini.qzDBTableName().trimmed();
        if (fTable.isEmpty()) fTable = QStringLiteral("vrax3ini");
        if (!plain.match(fTable).hasMatch())
            throw qz::db::EDatabaseError(
                QStringLiteral("Settings table: \"%1\" is not a valid table name").arg(fTable));
        vzini.checkcreatevalue(kopdmCockpitModul, -1, QStringLiteral("status"), kopdmCockpitRunning,
                               QString(), Variant(QString()));
        fNl = vzini.qzNL();
        QString stored;
        if (!read(stored))
            throw qz::db::EDatabaseError(QStringLiteral("Settings: \"running\" could not be created"));
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            // A batch of this program on the same connection would share the lock.
            if (!heldHere().contains(key()) && fConn.session().tryLockRow(fTable, fRow)) break;
            read(stored);
            fHolder = stored.trimmed();
            if (!fHolder.isEmpty() || waited.elapsed() >= kopdmCockpitHolderWaitMs) return;
            QThread::msleep(kopdmCockpitHolderStepMs);
        }
        fLocked = true;
        heldHere().insert(key());
        try {
            // Under the lock nobody else writes the setting.
            read(stored);
            fHolderGone = !stored.trimmed().isEmpty();
            fConn.execute(QStringLiteral("UPDATE ") + fTable + QStringLiteral(" SET WERT = ? WHERE ID = ?"),
                          {fIdentity, fRow});
            fHeld = true;
        } catch (...) {
            release();
            throw;
        }
    }
    ~OpdmCockpitLock() {
        try {
            if (fHeld)
                fConn.execute(QStringLiteral("UPDATE ") + fTable +
                                  QStringLiteral(" SET WERT = '' WHERE ID = ? AND WERT = ?"),
                              {fRow, fIdentity});
        } catch (...) {
        }
        release();
    }
    OpdmCockpitLock(const OpdmCockpitLock&) = delete;
    OpdmCockpitLock& operator=(const OpdmCockpitLock&) = delete;

    bool held() const { return fHeld; }
    QString holder() const { return fHolder; }
    // The setting named a workstation whose lock had died with it.
    bool holderGone() const { return fHolderGone; }

private:
    // The setting's first row and its value; false when there is none.
    bool read(QString& vstored) {
        tqzAdsQuery q;
        q.setConnection(&fConn);
        q.setSqlText(QStringLiteral("SELECT ID, WERT FROM ") + fTable +
                     QStringLiteral(" WHERE NL = :nl AND MODUL = :modul AND BENUTZER = -1 AND "
                                    "LOWER(ORDNER) = 'status' AND LOWER(NAME) = 'running' ORDER BY ID"));
        q.setParamValue(QStringLiteral("nl"), fNl);
        q.setParamValue(QStringLiteral("modul"), kopdmCockpitModul);
        q.open();
        if (q.isEmpty()) return false;
        if (fRow == 0) fRow = q.field(0)->asLargeInt();
        vstored = q.field(1)->isNull() ? QString() : q.field(1)->asString();
        return true;
    }
    void release() {
        if (!fLocked) return;
        fLocked = false;
        heldHere().remove(key());
        fConn.session().unlockRow(fTable, fRow);
    }
    QString key() const {
        return QString::number(quintptr(&fConn)) + QLatin1Char(' ') + fTable.toLower() + QLatin1Char(' ') +
               QString::number(fRow);
    }
    // The locks the batches of this program hold (connection, table, row).
    static QSet<QString>& heldHere() {
        static QSet<QString> held;
        return held;
    }

    tqzAdsConnection& fConn;
    QString fIdentity, fTable, fHolder;
    int fNl = 0;
    qint64 fRow = 0;
    bool fLocked = false, fHeld = false, fHolderGone = false;
};

struct OpdmCockpitSide {
    int opa;
    const char* table;
    const char* partner;
    const char* number;
};
constexpr OpdmCockpitSide kopdmCockpitSides[] = {{0, "posfz", "fz", "reno"}, {1, "posff", "ff", "guno"}};

} // namespace

QString TopDM::Buchungskockpit_Identity() {
    TJvComputerInfoEx* info = fSYSTEMINFO.data();
    if (!info) {
        if (!fOwnSysteminfo) fOwnSysteminfo = std::make_unique<TJvComputerInfoEx>();
        info = fOwnSysteminfo.get();
    }
    return (QStringLiteral("PC-USERNAME: ") + info->LoggedOnUser() + QLatin1Char('\r') +
            QStringLiteral("PC-IP: ") + info->IPAddress() + QLatin1Char('\r') +
            QStringLiteral("VRAX-USER: ") + (flogonuserdata ? flogonuserdata->vANMELDERNAME : QString()))
        .trimmed();
}

void TopDM::Buchungskockpit_AlleBuchungen_Erzeugen() {
    fbuchungskockpit_fehlermeldung.clear();
    auto addError = [this](const QString& v) { fbuchungskockpit_fehlermeldung += v + QLatin1Char('\r'); };
    // A module made by a script has its connection but no settings component (the lock and the
    // run number live in the settings table): say which of the two is missing.
    if (!fADSConnection) {
        addError(QStringLiteral("Buchungskockpit: keine Datenbankverbindung!"));
        return;
    }
    if (!fzini) {
        addError(QStringLiteral("Buchungskockpit: keine Einstellungskomponente (tZVrax3Ini) zugewiesen!"));
        return;
    }
    tqzAdsConnection& c = *fADSConnection;
    const int nl = flogonuserdata ? flogonuserdata->vNL : 0;
    const QString nlText = QString::number(nl);

    std::unique_ptr<OpdmCockpitLock> lock;
    try {
        lock = std::make_unique<OpdmCockpitLock>(c, *fzini, Buchungskockpit_Identity());
    } catch (const std::exception& e) {
        addError(qz::rtl::messageOf(e));
        return;
    }
    if (!lock->held()) {
        addError(QStringLiteral("Es wird gerade eine Buchungserstellung (BU-Kockpit) durchgeführt: ") +
                 lock->holder() + QLatin1Char('\r') + QStringLiteral("Vorgang abgebrochen!"));
        return;
    }

    // The release flip back: the lines taken (bkok 2) that got no number are offered again.
    const auto releaseTaken = [&c, nl] {
        qz::db::TransactionScope back(c, QStringLiteral("qz_opdm_kb"));
        for (const OpdmCockpitSide& s : kopdmCockpitSides) {
            const QString t = QString::fromLatin1(s.table), n = QString::fromLatin1(s.number);
            c.execute(QStringLiteral("UPDATE ") + t +
                          QStringLiteral(" SET bkok = 1 WHERE nl = ? AND bkok = 2 AND (") + n +
                          QStringLiteral(" IS NULL OR ") + n + QStringLiteral(" = '')"),
                      {nl});
        }
        back.commit();
    };

    bool flipped = false;
    QStringList orders;
    QSet<QString> ordersSeen; // orders' members, for a batch of thousands of orders
    CockpitRun run;
    // The batch is one run: it sees one state of the settings (its own writes included).
    const tZVrax3Ini::Snapshot settings(fzini.data());
    try {
        // A batch that ended without freeing the lock (its program was ended) left the lines it
        // had taken at 2; they are released before this batch selects.
        if (lock->holderGone()) releaseTaken();
        // Partner query (a script may replace it; the branch filter is then its business).
        QString partnerSql =
            QStringLiteral(
                "SELECT partner, kurz, SUM(anzahl) AS anzahl, SUM(ffsumme) AS ffsumme, SUM(fzsumme) AS "
                "fzsumme FROM (SELECT ff AS partner, ffkurz AS kurz, COUNT(*) AS anzahl, SUM(betrag) AS "
                "ffsumme, 0 AS fzsumme FROM posff WHERE bkok = 1 AND (guno IS NULL OR guno = '') AND nl = ") +
            nlText +
            QStringLiteral(
                " GROUP BY ff, ffkurz UNION ALL SELECT fz, fzkurz, COUNT(*), 0, SUM(betrag) FROM posfz "
                "WHERE bkok = 1 AND (reno IS NULL OR reno = '') AND nl = ") +
            nlText + QStringLiteral(" GROUP BY fz, fzkurz) kb GROUP BY partner, kurz ORDER BY kurz");
        if (ftriggerrunreturnvalue) {
            c__TriggerConstants k;
            qzSetTriggerConstant(k, QStringLiteral("vSelectSQL"), partnerSql);
            const QString replaced =
                ftriggerrunreturnvalue(
                    this, kopdmCockpitScriptModul, QStringLiteral("onkbkunden_select_query"),
                    QStringLiteral("{ Achtung, NL filter bei Mehrmandantenbetrieb anwenden !! "
                                   "Konstanten: vSelectSQL = die Abfrage der Kunden mit "
                                   "freigegebenen Positionen; Rückgabe: die Abfrage }"),
                    Variant(partnerSql), k, {})
                    .toString();
            if (!replaced.trimmed().isEmpty() && replaced != partnerSql) {
                if (!cockpitIsOneSelect(replaced)) {
                    addError(QStringLiteral(
                        "onkbkunden_select_query: die Abfrage ist keine einzelne SELECT-Abfrage, "
                        "Vorgang abgebrochen!"));
                    return;
                }
                partnerSql = replaced;
            }
        }
        {
            tqzAdsQuery partners;
            partners.setConnection(&c);
            partners.setSqlText(partnerSql);
            partners.open();
            if (partners.isEmpty()) {
                addError(QStringLiteral("No Data!"));
                return;
            }
        }

        // Release flip: only lines still at 1 are taken.
        {
            qz::db::TransactionScope flip(c, QStringLiteral("qz_opdm_kb"));
            flipped = true;
            for (const OpdmCockpitSide& s : kopdmCockpitSides) {
                const QString t = QString::fromLatin1(s.table), n = QString::fromLatin1(s.number);
                c.execute(
                    QStringLiteral("UPDATE ") + t +
                        QStringLiteral(" SET bkok = 2 WHERE nl = ? AND bkok = 1 AND (") + n +
                        QStringLiteral(" IS NULL OR ") + n +
                        QStringLiteral(" = '') AND EXISTS (SELECT 1 FROM positionen p WHERE p.a_pos = ") + t +
                        QStringLiteral(".a_pos AND COALESCE(p.pos_status, 0) <> ?)"),
                    {nl, kopdmCockpitExcluded});
            }
            flip.commit();
        }

        // Run number.
        const int bkno =
            fzini
                ->checkcreatevalue(kopdmCockpitModul, -1, QStringLiteral("setup"), QStringLiteral("bknolast"),
                                   QStringLiteral("Laufende Nummer BK"), Variant(1))
                .toInt();
        fzini->writeini(kopdmCockpitModul, -1, QStringLiteral("setup"), QStringLiteral("bknolast"),
                        QStringLiteral("Laufende Nummer BK"), Variant(bkno + 1));

        for (const OpdmCockpitSide& s : kopdmCockpitSides) {
            const QString t = QString::fromLatin1(s.table), n = QString::fromLatin1(s.number),
                          partner = QString::fromLatin1(s.partner);
            tqzAdsQuery q;
            q.setConnection(&c);
            q.setSqlText(
                QStringLiteral("SELECT f.mindex, f.a_pos, f.") + partner +
                QStringLiteral(
                    " AS partner, f.text, f.kostenstelle, f.kst, f.betrag, f.menge, f.einzelpreis, "
                    "f.fw_betrag, f.fw_kurs, f.fw_code, f.fw_text, f.stcode, f.vbwa, f.vtarifinfo, "
                    "f.bkok, p.modul, p.redatum, p.gudatum, p.a_ladedate, p.a_entdate, "
                    "(SELECT MAX(a.bkartfz) FROM adressen a WHERE a.k_nummer = f.") +
                partner +
                QStringLiteral(") AS bkartfz, (SELECT MAX(a.bkartff) FROM adressen a WHERE a.k_nummer = f.") +
                partner + QStringLiteral(") AS bkartff FROM ") + t +
                QStringLiteral(
                    " f JOIN positionen p ON p.a_pos = f.a_pos WHERE f.nl = :nl AND f.bkok = 2 AND "
                    "(f.") +
                n + QStringLiteral(" IS NULL OR f.") + n +
                QStringLiteral(" = '') AND COALESCE(p.pos_status, 0) <> :excluded ORDER BY f.") + partner +
                QStringLiteral(", f.a_pos, f.mindex"));
            q.setParamValue(QStringLiteral("nl"), nl);
            q.setParamValue(QStringLiteral("excluded"), kopdmCockpitExcluded);
            q.open();
            // Groups by partner and order module; lines in order of order number and key.
            std::map<std::pair<int, int>, QList<CockpitLine>> groups;
            QSet<qint64> seen;
            const auto fld = [&q](const char* vname) { return q.fieldByName(QString::fromLatin1(vname)); };
            for (q.first(); !q.eof(); q.next()) {
                CockpitLine l;
                l.opa = s.opa;
                l.mindex = fld("mindex")->asLargeInt();
                if (seen.contains(l.mindex)) continue; // an order number stored twice
                seen.insert(l.mindex);
                l.apos = fld("a_pos")->asString();
                l.partner = fld("partner")->asInteger();
                l.text = fld("text")->asString();
                l.kostenstelle = fld("kostenstelle")->asString();
                l.kst = fld("kst")->asString();
                l.betrag = fld("betrag")->asFloat();
                l.menge = fld("menge")->asFloat();
                l.einzelpreis = fld("einzelpreis")->asFloat();
                l.fwbetrag = fld("fw_betrag")->asFloat();
                l.fwkurs = fld("fw_kurs")->asFloat();
                l.fwcode = fld("fw_code")->asString();
                l.fwtext = fld("fw_text")->asString();
                l.stcode = fld("stcode")->asInteger();
                l.vbwa = fld("vbwa")->asInteger();
                l.vtarifinfo = fld("vtarifinfo")->asString();
                l.bkok = fld("bkok")->asInteger();
                l.modul = fld("modul")->asInteger();
                l.redatum = cockpitDate(fld("redatum"));
                l.gudatum = cockpitDate(fld("gudatum"));
                l.ladedatum = cockpitDate(fld("a_ladedate"));
                l.entladedatum = cockpitDate(fld("a_entdate"));
                l.bkartfz = fld("bkartfz")->asInteger();
                l.bkartff = fld("bkartff")->asInteger();
                groups[{l.partner, l.modul}] << l;
            }
            q.close();
            for (auto& [key, lines] : groups) {
                const CockpitLine& first = lines.first();
                const bool single = (s.opa == 0 ? first.bkartfz : first.bkartff) == 0;
                QStringList groupOrders;
                for (const CockpitLine& l : lines)
                    if (!groupOrders.contains(l.apos)) groupOrders << l.apos;
                for (const QString& o : groupOrders)
                    if (!ordersSeen.contains(o)) {
                        ordersSeen.insert(o);
                        orders << o;
                    }
                if (!single) {
                    QString problems;
                    if (!cockpitBooking(run, kopdmCockpitCollective, key.first, bkno, lines, problems))
                        addError(QStringLiteral("Buchung nicht erstellt: Partner %1, Aufträge %2: %3")
                                     .arg(key.first)
                                     .arg(groupOrders.join(QStringLiteral(", ")), problems));
                    continue;
                }
                // One booking per order (the lines are sorted by order number).
                for (qsizetype i = 0; i < lines.size();) {
                    qsizetype j = i;
                    while (j < lines.size() && lines[j].apos == lines[i].apos)
                        ++j;
                    QString problems;
                    if (!cockpitBooking(run, key.second, key.first, bkno, lines.mid(i, j - i), problems))
                        addError(QStringLiteral("Buchung nicht erstellt: Partner %1, Auftrag %2: %3")
                                     .arg(key.first)
                                     .arg(lines[i].apos, problems));
                    i = j;
                }
            }
        }
    } catch (const std::exception& e) {
        addError(qz::rtl::messageOf(e));
    }

    // Release flip back: lines not booked are offered again.
    if (flipped) {
        try {
            releaseTaken();
        } catch (const std::exception& e) {
            addError(qz::rtl::messageOf(e));
        }
    }

    try {
        if (fPosthread_CREATE)
            for (const QString& order : orders)
                fPosthread_CREATE(order, 0, true, false, QString(), 1);
        // Order numbers: an order without one gets the smallest of its lines once all its
        // lines of that side carry one.
        if (flipped)
            for (const OpdmCockpitSide& s : kopdmCockpitSides) {
                const QString t = QString::fromLatin1(s.table), n = QString::fromLatin1(s.number);
                c.execute(QStringLiteral("UPDATE positionen SET ") + n + QStringLiteral(" = (SELECT MIN(l.") +
                              n + QStringLiteral(") FROM ") + t +
                              QStringLiteral(" l WHERE l.a_pos = positionen.a_pos) WHERE nl = ? AND (") + n +
                              QStringLiteral(" IS NULL OR ") + n +
                              QStringLiteral(" = '') AND EXISTS (SELECT 1 FROM ") + t +
                              QStringLiteral(
                                  " l WHERE l.a_pos = positionen.a_pos) AND NOT EXISTS (SELECT 1 FROM ") +
                              t + QStringLiteral(" l WHERE l.a_pos = positionen.a_pos AND (l.") + n +
                              QStringLiteral(" IS NULL OR l.") + n + QStringLiteral(" = ''))"),
                          {nl});
            }
    } catch (const std::exception& e) {
        addError(qz::rtl::messageOf(e));
    }
}

bool TopDM::cockpitBooking(CockpitRun& vrun, int vmodul, int vknummer, int vbkno,
                           const QList<CockpitLine>& vlines, QString& vproblems) {
    fBuchungErstellen_Checkup_fehler.clear();
    if (vlines.isEmpty() || !fADSConnection) return false;
    tqzAdsConnection& c = *fADSConnection;
    const int nl = flogonuserdata ? flogonuserdata->vNL : 0;
    const int user = flogonuserdata ? flogonuserdata->vUSERID : 0;
    const QString userName = flogonuserdata ? flogonuserdata->vANMELDERNAME : QString();
    const auto problemText = [this] {
        QString t = fBuchungErstellen_Checkup_fehler.trimmed();
        t.replace(QLatin1Char('\r'), QStringLiteral("; "));
        return t;
    };

    // The partner's columns by name (none for a partner that is not there), read through a
    // statement kept by the session: a batch reads one partner per booking.
    QHash<QString, Variant> partner;
    {
        static const QString partnerSql =
            QStringLiteral("SELECT K_KURZ, K_ZZIEL, K_ZZIELTEXT, K_ZZIEL_KRED, K_ZZIELTEXT_KRED FROM "
                           "adressen WHERE k_nummer = ?");
        const auto st = c.session().prepare(c.translatedQuery(partnerSql).sql, true);
        struct Reset {
            qz::db::DriverStatement& st;
            ~Reset() { st.reset(); }
        } reset{*st};
        st->bind(0, vknummer);
        if (st->step())
            for (int i = 0; i < st->columnCount(); ++i)
                partner.insert(st->column(i).name.toUpper(),
                               st->isNull(i) ? Variant::null() : st->value(i, st->column(i).type));
    }
    // As the fields of a query on the table read them.
    const auto adrText = [&partner](const char* vname) {
        const Variant v = partner.value(QString::fromLatin1(vname));
        if (v.isEmptyOrNull()) return QString();
        return v.kind() == Variant::Kind::Bytes ? QString::fromUtf8(v.toBytes()) : v.toString();
    };
    const auto adrInt = [&partner](const char* vname) {
        const Variant v = partner.value(QString::fromLatin1(vname));
        if (v.isEmptyOrNull()) return 0;
        return v.isString() ? qz::rtl::StrToInt(v.stringRef().trimmed()) : v.toInt();
    };

    std::unique_ptr<tqzBUM> ma(
        tqzBUM::qzCreate(nullptr, fNLDATEN00.data(), fsql, fzini.data(), flogonuserdata.data(), ftriggerrun));
    const CockpitLine& first = vlines.first();
    ma->OPA = first.opa;
    ma->NL = nl;
    ma->BKNO = vbkno;
    const bool payable = first.opa == 1;
    const bool collective = vmodul == kopdmCockpitCollective;
    const TDateTime today = qz::rtl::Date();
    const auto byLoadingDate = [this](const char* vsetting, const QString& vdescription) {
        return fzini && fzini->checkcreatevalue(kopdmCockpitSetupModul, -1, QStringLiteral("BU"),
                                                QString::fromLatin1(vsetting), vdescription, Variant(0))
                                .toInt() != 0;
    };
    TDateTime date = today;
    if (payable) {
        ma->ART = collective ? 3 : 1;
        if (!collective) {
            ma->apos = first.apos;
            if (first.gudatum > 0)
                date = first.gudatum;
            else if (first.ladedatum > 0 &&
                     byLoadingDate("STDBUDATUMARTGU",
                                   QStringLiteral("Gutschriften: Buchungsdatum = Ladedatum wenn "
                                                  "nichts anderes vorgegeben ist?")))
                date = first.ladedatum;
        }
        ma->M1DATUM = date + adrInt("K_ZZIEL_KRED");
        ma->ZZIELTEXT = adrText("K_ZZIELTEXT_KRED");
    } else {
        ma->ART = collective ? 2 : 0;
        if (!collective) {
            ma->apos = first.apos;
            if (first.redatum > 0)
                date = first.redatum;
            else if (first.ladedatum > 0 &&
                     byLoadingDate(
                         "STDBUDATUMART",
                         QStringLiteral("Buchungsdatum = Ladedatum wenn nichts anderes vorgegeben ist?")))
                date = first.ladedatum;
        }
        ma->M1DATUM = date + adrInt("K_ZZIEL");
        ma->ZZIELTEXT = adrText("K_ZZIELTEXT");
    }
    ma->REDATUM = date;
    ma->KNUMMER = vknummer;
    ma->KKURZ = adrText("K_KURZ");
    ma->APID = 0;
    ma->MODUL = vmodul;
    ma->vUSERID = user;

    // The account and cost-centre checks read one row of this table.
    qz::memtable::MemTable check;
    check.fieldDefs().add(QStringLiteral("KST"), qz::db::FieldType::String, 20);
    check.fieldDefs().add(QStringLiteral("KOSTENSTELLE"), qz::db::FieldType::String, 20);
    check.open();
    check.append();
    int problems = 0;
    const TDateTime stamp = qz::rtl::Now();
    for (const CockpitLine& l : vlines) {
        tqzBUD& d = *ma->DETAIL[ma->AddDetail()];
        d.mindex = int(l.mindex);
        d.apos = l.apos;
        d.DATUM = ma->REDATUM;
        d.text = QString(l.text).replace(QLatin1Char('\''), QLatin1Char(' '));
        d.BNETTO = qztmcurr(l.betrag);
        d.menge = qztmcurr(l.menge);
        d.einzelpreis = qztmcurr(l.einzelpreis);
        d.FWBNETTO = qztmcurr(l.fwbetrag);
        d.FWKURS = qztmcurr6(l.fwkurs);
        d.FWCODE = l.fwcode;
        d.FWTEXT = l.fwtext;
        d.status = 1;
        d.IOSTATUS = 0;
        d.IODATUM = 0;
        d.stcode = l.stcode;
        d.vBWA = l.vbwa;
        d.ART = 0;
        d.kst = l.kst;
        d.kostenstelle = l.kostenstelle;
        d.vtarifinfo = l.vtarifinfo;
        d.bkok = l.bkok;
        d.bkno = vbkno;
        d.bkuserid = user;
        d.bkdtstamp = stamp;
        // A filled account or cost centre always passes, a blank one as the settings say (read
        // once per batch); a valid tax code is not read again.
        check.fieldByName(QStringLiteral("KST"))->setAsString(l.kst);
        check.fieldByName(QStringLiteral("KOSTENSTELLE"))->setAsString(l.kostenstelle);
        int* blankKto = &vrun.blankFails[0][payable ? 1 : 0];
        if (l.kst.trimmed().isEmpty() && *blankKto != 0) {
            *blankKto = BuchungErstellen_Checkup_OPKTOM(&check, QStringLiteral("KST"), !payable, false);
            problems += *blankKto;
        }
        int* blankKst = &vrun.blankFails[1][payable ? 1 : 0];
        if (l.kostenstelle.trimmed().isEmpty() && *blankKst != 0) {
            *blankKst =
                BuchungErstellen_Checkup_OPKSTM(&check, QStringLiteral("KOSTENSTELLE"), !payable, false);
            problems += *blankKst;
        }
        QSet<int>& validCodes = vrun.validCodes;
        if (!validCodes.contains(l.stcode)) {
            const qsizetype reported = fBuchungErstellen_Checkup_fehler.size();
            const int codeProblems = BuchungErstellen_Checkup_STCODE_GUELTIG(l.stcode, false);
            problems += codeProblems;
            if (codeProblems == 0 && fBuchungErstellen_Checkup_fehler.size() == reported)
                validCodes.insert(l.stcode);
        }
    }
    check.cancel();
    if (problems > 0) {
        vproblems = problemText();
        return false;
    }
    if (!BuchungErstellen_Checkup(ma.get())) {
        vproblems = QStringLiteral("Kriterienprüfung (returnbukriteriencheck) nicht bestanden");
        return false;
    }

    // The host's callbacks of the creation wait for the commit.
    struct Deferred {
        std::vector<std::function<void()>> calls;
    } deferred;
    const tqzvrax_posthreadcreate posthread = fPosthread_CREATE;
    const tqzvrax_SendungStatus sendungstatus = ffuncSendungstatus;
    struct Restore {
        TopDM* self;
        tqzvrax_posthreadcreate p;
        tqzvrax_SendungStatus s;
        ~Restore() {
            self->fPosthread_CREATE = p;
            self->ffuncSendungstatus = s;
        }
    };
    QString buno;
    try {
        qz::db::TransactionScope work(c, QStringLiteral("qz_opdm_kbbu"));
        tqzNRK nrk;
        nrk.setQzINI(fzini.data());
        nrk.setQzSQL(fsql);
        nrk.fLogonuserdata = flogonuserdata.data();
        buno = nrk.ErmittleNR(payable ? QStringLiteral("420") : QStringLiteral("400"), QString(), QString(),
                              ma->REDATUM)
                   .left(20);
        if (buno.trimmed().isEmpty()) {
            vproblems = text(kopdmBunoCreateError);
            return false;
        }
        ma->BUNO = buno;
        bool created = false;
        {
            Restore restore{this, posthread, sendungstatus};
            if (posthread)
                fPosthread_CREATE = [&deferred, posthread](const QString& a, int m, bool g, bool r,
                                                           const QString& x, int t) {
                    deferred.calls.push_back([=] { posthread(a, m, g, r, x, t); });
                };
            if (sendungstatus)
                ffuncSendungstatus = [&deferred, sendungstatus](const QString& a, const QString& d,
                                                                const QString& t1, TDateTime z, int st,
                                                                const QString& m, int p, int ps) {
                    deferred.calls.push_back([=] { sendungstatus(a, d, t1, z, st, m, p, ps); });
                };
            created = BUCHUNGERSTELLEN(true, false, ma.get());
        }
        if (!created) {
            vproblems = problemText();
            if (vproblems.isEmpty()) vproblems = QStringLiteral("Buchung \"%1\" nicht erstellt").arg(buno);
            return false;
        }
        const auto run = [this](const QString& vsql, const QList<Variant>& vvalues) {
            const std::shared_ptr<qz::db::DriverStatement> st = prepared(vsql, false);
            for (int i = 0; i < vvalues.size(); ++i)
                st->bind(i, vvalues[i]);
            while (st->step()) {
            }
            st->reset();
        };
        for (const CockpitLine& l : vlines) {
            const OpdmCockpitSide& s = kopdmCockpitSides[l.opa == 1 ? 1 : 0];
            run(QStringLiteral("UPDATE ") + QString::fromLatin1(s.table) + QStringLiteral(" SET bkok = 1, ") +
                    QString::fromLatin1(s.number) + QStringLiteral(" = ? WHERE bkok = 2 AND mindex = ?"),
                {buno, l.mindex});
            run(QStringLiteral("INSERT INTO sys_operations (type, id, vvalue, hour, modul, nl) VALUES (1, ?, "
                               "?, 0, 1, ?)"),
                {l.apos, QStringLiteral("BUNO=\"") + buno + QLatin1Char('"'), nl});
        }
        work.commit();
    } catch (const std::exception& e) {
        vproblems = qz::rtl::messageOf(e);
        return false;
    }
    for (const auto& call : deferred.calls)
        call();
    if (ffuncSendungstatus) {
        const QString day = qz::rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), today);
        for (const CockpitLine& l : vlines)
            ffuncSendungstatus(l.apos, day,
                               QLatin1Char('"') + buno + QStringLiteral("\" erstellt durch ") + userName, 0,
                               0, QString(), 0, 0);
    }
    return true;
}
