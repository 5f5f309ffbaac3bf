// Booking cockpit: one batch of TopDM::Buchungskockpit_AlleBuchungen_Erzeugen over 20,000
// released revenue lines of 500 partners booked singly (10 orders of 4 lines each, so 5,000
// bookings; settings table, number ranges, no scripts, no host callbacks); against the same
// rows and updates written with raw sqlite3 prepared statements (release flip, per booking the
// counter, op, op_u, the line updates, posstati, the line marking and sys_operations, one
// transaction per booking; flip back), in the same run on a database filled alike. Both sides
// run five times, interleaved (raw, ours, raw, ours, ...), each on fresh databases;
// prints bookings per second of both sides' best runs and the ratio of the best runs (goal: at
// most 2.5x).
#include "bench/bench_opdm_support.h"
#include "bench/bench_support.h"
#include "erpmodules/opDMunit.h"
#include "foundation/qzNRKunit.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Seeds a database with released lines, turns them into bookings once through TopDM and once
// through hand-written SQL, and reports how the two speeds compare. BM_OpdmCockpitBatch hands
// cockpitFill, cockpitRaw and cockpitOurs to opdmBestRuns, and the two sides share nothing but the
// schema, the fill and the constants here. Each side must end with kCockpitBookings bookings or
// the run throws, so a fast but incomplete batch cannot count as a result. cockpitRaw relies on
// the fill's order numbers, names, amounts and insertion order, so a change to the seeded data has
// to be made in both functions.
constexpr int kCockpitPartners = 500;
constexpr int kCockpitOrders = 10; // per partner
constexpr int kCockpitLines = 4;   // per order
constexpr int kCockpitBookings = kCockpitPartners * kCockpitOrders;

// Gives each partner a block of 100 numbers, so partner 3, order 7 becomes A307. The numbers stay
// unique only while kCockpitOrders is at most 100. The fill and the raw side both call this, which
// is how the raw updates find the seeded rows.
QByteArray cockpitOrder(int partner, int order) {
    return QByteArray("A") + QByteArray::number(partner * 100 + order);
}

// Writes all rows in one transaction through three reused statements, as a commit per row would
// make seeding very slow. The posfz rows get no explicit mindex. cockpitRaw counts mindex up from
// 1 in the same partner, order, line nesting, so the loops here must keep that order.
void cockpitFill(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    qz::bench::check(
        sqlite3_exec(raw,
                     "BEGIN; INSERT INTO steuercodes (stcode, steuer, text) VALUES (19, 19, 'USt'); "
                     "INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, 'EUR')",
                     nullptr, nullptr, nullptr),
        raw);
    sqlite3_stmt *adr = nullptr, *pos = nullptr, *fz = nullptr;
    qz::bench::check(sqlite3_prepare_v2(raw,
                                        "INSERT INTO adressen (k_nummer, k_kurz, bkartfz, bkartff, k_zziel, "
                                        "k_zzieltext) VALUES (?, ?, 0, 0, 10, '10 Tage')",
                                        -1, &adr, nullptr),
                     raw);
    qz::bench::check(
        sqlite3_prepare_v2(raw,
                           "INSERT INTO positionen (a_pos, nl, modul, pos_status, redatum) VALUES (?, "
                           "1, 1, 0, '2026-03-01')",
                           -1, &pos, nullptr),
        raw);
    qz::bench::check(
        sqlite3_prepare_v2(raw,
                           "INSERT INTO posfz (a_pos, nl, fz, fzkurz, text, betrag, stcode, bkok) "
                           "VALUES (?, 1, ?, ?, 'Fracht', 100, 19, 1)",
                           -1, &fz, nullptr),
        raw);
    auto step = [raw](sqlite3_stmt* s) {
        qz::bench::check(sqlite3_step(s), raw);
        // Reset makes the statement ready for its next row but keeps the bound values; the loops
        // bind every parameter again before each step.
        sqlite3_reset(s);
    };
    for (int p = 0; p < kCockpitPartners; ++p) {
        const QByteArray kurz = QByteArray("Kunde ") + QByteArray::number(p);
        sqlite3_bind_int(adr, 1, 1000 + p);
        sqlite3_bind_text(adr, 2, kurz.constData(), int(kurz.size()), SQLITE_TRANSIENT);
        step(adr);
        for (int o = 0; o < kCockpitOrders; ++o) {
            const QByteArray order = cockpitOrder(p, o);
            sqlite3_bind_text(pos, 1, order.constData(), int(order.size()), SQLITE_TRANSIENT);
            step(pos);
            for (int l = 0; l < kCockpitLines; ++l) {
                sqlite3_bind_text(fz, 1, order.constData(), int(order.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(fz, 2, 1000 + p);
                sqlite3_bind_text(fz, 3, kurz.constData(), int(kurz.size()), SQLITE_TRANSIENT);
                step(fz);
            }
        }
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so they
    // go first.
    for (sqlite3_stmt* s : {adr, pos, fz})
        sqlite3_finalize(s);
    qz::bench::check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    sqlite3_close(raw);
}

// Ours: one cockpit batch; returns the bookings created.
int cockpitOurs(const QString& path) {
    tqzAdsConnection conn;
    conn.setConnectPath(path);
    conn.setLoginPrompt(false);
    conn.open();
    tZVrax3Ini zini;
    zini.setADSConnection(&conn);
    zini.setqzNL(1);
    t_qz_togonuserdata user;
    user.vNL = 1;
    user.vUSERID = 1;
    user.vANMELDERNAME = QStringLiteral("bench");
    tqzADSSQLfunctionContainer sql;
    sql.setADSConnection(&conn);
    tqzNRK nrk;
    nrk.setQzINI(&zini);
    nrk.setQzSQL(&sql);
    nrk.fLogonuserdata = &user;
    // Sets up the invoice number range before the batch draws from it. The raw side mirrors it
    // with its M400 counter row and numbers such as R000001.
    nrk.NRKCHECK(400, QStringLiteral("Rechnungen"), QStringLiteral("R"), QStringLiteral("000000"), 102, false,
                 false);
    // Declared last and therefore destroyed first, while the connection, settings and user data it
    // was given pointers to still exist.
    TopDM dm;
    dm.Initialize(QString(), false, &conn, nullptr, &user, nullptr, &zini, nullptr, nullptr);
    dm.Buchungskockpit_AlleBuchungen_Erzeugen();
    // Errors of the batch are read from this text afterwards; turning them into an exception stops
    // a failed batch from being reported as a timing.
    if (!dm.qzopdm_Buchungskockpit_Fehler().isEmpty())
        throw std::runtime_error(dm.qzopdm_Buchungskockpit_Fehler().toStdString());
    tqzAdsQuery q;
    q.setConnection(&conn);
    // The database is fresh and the fill writes no op rows, so the row count equals the bookings
    // this batch created.
    q.setSqlText(QStringLiteral("SELECT COUNT(*) FROM op"));
    q.open();
    return q.field(0)->asInteger();
}

// The baseline: the same rows and updates with prepared statements.
int cockpitRaw(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    // Each statement is compiled once per run and then reused for all bookings, which keeps SQL
    // parsing out of the loop.
    auto prepare = [raw](const char* sql) {
        sqlite3_stmt* s = nullptr;
        qz::bench::check(sqlite3_prepare_v2(raw, sql, -1, &s, nullptr), raw);
        return s;
    };
    sqlite3_stmt* counter = prepare("UPDATE nrk SET zaehler = ? WHERE mindex = 'M400' AND nl = 1");
    // The amounts are fixed for four lines of 100 at 19 percent: net 4 x 100 = 400, tax 76, gross
    // 476. The due date is the invoice date plus the 10 days seeded in k_zziel. Changing
    // kCockpitLines, the seeded amount or the tax rate means changing these literals too.
    sqlite3_stmt* op = prepare(
        "INSERT INTO op (buno, nl, opa, a_pos, knummer, kkurz, redatum, m1datum, status, modul, art, bnetto, "
        "bsteuer, bsteuerfrei, bbrutto, fwcode, buchwahrung, erstell_datum, iostatus, iodatum, bkno, "
        "zzieltext) "
        "VALUES (?, 1, 0, ?, ?, ?, '2026-03-01', '2026-03-11', 0, 1, 0, 400, 76, 0, 476, '', 'EUR', ?, 1, ?, "
        "1, "
        "'10 Tage')");
    sqlite3_stmt* opu = prepare("INSERT INTO op_u (omindex, buno, nl, kkurz, modul, knummer, mart, opa, "
                                "a_pos, text, einzelpreis, menge, "
                                "bnetto, bsteuer, bsteuerfrei, bbrutto, fwcode, fwkurs, stcode, status, "
                                "iostatus, iodatum, bkok, bkno, "
                                "bkuserid, bkdtstamp) VALUES (?, ?, 1, ?, 1, ?, 0, 0, ?, 'Fracht', 0, 0, "
                                "100, 19, 0, 119, '', 0, 19, 1, 1, "
                                "?, 2, 1, 1, ?)");
    // Writes the line's existing values back along with the new reno, because the compared work
    // includes a full line update. It leaves bkok at 2, which the marking statement below depends
    // on.
    sqlite3_stmt* line = prepare("UPDATE posfz SET betrag = 100, menge = 0, einzelpreis = 0, fw_betrag = 0, "
                                 "fw_kurs = 0, fw_code = '', "
                                 "kst = '', kostenstelle = '', text = 'Fracht', stcode = 19, vbwa = 0, "
                                 "vtarifinfo = '', sbu = 0, reno = ? "
                                 "WHERE a_pos = ? AND mindex = ?");
    sqlite3_stmt* st =
        prepare("INSERT INTO posstati (a_pos, datum, zeit, text1, memo1, status, public, text2, vhostname, "
                "vip) VALUES (?, "
                "'2026-03-01', '12:00:00', 'Buchung erzeugt', '', 0, 0, 'bench', 'host', '127.0.0.1')");
    sqlite3_stmt* mark = prepare("UPDATE posfz SET bkok = 1, reno = ? WHERE bkok = 2 AND mindex = ?");
    sqlite3_stmt* ops =
        prepare("INSERT INTO sys_operations (type, id, vvalue, hour, modul, nl) VALUES (1, ?, ?, 0, 1, 1)");
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. That matters for temporaries such as
    // the BUNO text below, which is gone before its statement is stepped.
    auto text = [](sqlite3_stmt* s, int i, const QByteArray& v) {
        sqlite3_bind_text(s, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    };
    auto step = [raw](sqlite3_stmt* s) {
        qz::bench::check(sqlite3_step(s), raw);
        sqlite3_reset(s);
    };
    // Taken once for the whole run, so reading and formatting the clock is not repeated for each
    // booking.
    const QByteArray now = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    // The counter statement is a plain UPDATE and would change nothing without this row.
    qz::bench::check(sqlite3_exec(raw,
                                  "INSERT INTO nrk (mindex, zeitraum, zaehler, nl) VALUES ('M400', '', 0, 1)",
                                  nullptr, nullptr, nullptr),
                     raw);
    // Claims the open lines by moving bkok from 1 to 2. It has to run before the loop, since the
    // marking statement accepts only lines at 2. It sits outside the booking transactions and
    // commits on its own.
    qz::bench::check(
        sqlite3_exec(raw,
                     "UPDATE posfz SET bkok = 2 WHERE nl = 1 AND bkok = 1 AND (reno IS NULL OR reno = "
                     "'') AND EXISTS (SELECT 1 FROM positionen p WHERE p.a_pos = posfz.a_pos AND "
                     "COALESCE(p.pos_status, 0) <> 999)",
                     nullptr, nullptr, nullptr),
        raw);
    int done = 0, mindex = 0;
    for (int p = 0; p < kCockpitPartners; ++p) {
        const QByteArray kurz = QByteArray("Kunde ") + QByteArray::number(p);
        for (int o = 0; o < kCockpitOrders; ++o) {
            // One transaction per booking covers 19 statements: the counter, the op row, four for
            // each of the four lines, and the posstati row. With 5,000 bookings the commits are a
            // real part of the measured cost.
            qz::bench::check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
            const QByteArray order = cockpitOrder(p, o);
            // Padded to six digits, so the first booking is R000001 and the last R005000. The
            // counter row gets the same number, and so holds the last one used.
            const QByteArray buno = QByteArray("R") + QByteArray::number(done + 1).rightJustified(6, '0');
            sqlite3_bind_int(counter, 1, done + 1);
            step(counter);
            text(op, 1, buno);
            text(op, 2, order);
            sqlite3_bind_int(op, 3, 1000 + p);
            text(op, 4, kurz);
            text(op, 5, now);
            text(op, 6, now);
            step(op);
            for (int l = 0; l < kCockpitLines; ++l) {
                // Runs on across orders and partners, from 1 to 20,000, and is not reset per
                // booking. It links the op_u row to its posfz line and picks the line in both
                // updates.
                ++mindex;
                sqlite3_bind_int(opu, 1, mindex);
                text(opu, 2, buno);
                text(opu, 3, kurz);
                sqlite3_bind_int(opu, 4, 1000 + p);
                text(opu, 5, order);
                text(opu, 6, now);
                text(opu, 7, now);
                step(opu);
                text(line, 1, buno);
                text(line, 2, order);
                sqlite3_bind_int(line, 3, mindex);
                step(line);
                // Takes the line from 2 back to 1, now with its reno set, so a later claim would
                // pass it over as already booked.
                text(mark, 1, buno);
                sqlite3_bind_int(mark, 2, mindex);
                step(mark);
                text(ops, 1, order);
                text(ops, 2, QByteArray("BUNO=\"") + buno + '"');
                step(ops);
            }
            text(st, 1, buno);
            step(st);
            qz::bench::check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
            ++done;
        }
    }
    // Releases claimed lines that received no booking number. Here the loop has numbered and
    // marked each line, so only the cost of the search remains, as part of the batch being
    // imitated.
    qz::bench::check(
        sqlite3_exec(raw,
                     "UPDATE posfz SET bkok = 1 WHERE nl = 1 AND bkok = 2 AND (reno IS NULL OR reno = "
                     "'')",
                     nullptr, nullptr, nullptr),
        raw);
    for (sqlite3_stmt* s : {counter, op, opu, line, st, mark, ops})
        sqlite3_finalize(s);
    sqlite3_close(raw);
    return done;
}

// The rounds and the choice of the best run happen inside opdmBestRuns, which takes the fill, the
// raw side and our side in that order. Exceptions from the two lambdas end the benchmark instead
// of yielding a misleading ratio.
void BM_OpdmCockpitBatch(benchmark::State& state) {
    qz::bench::ensureOpdmApplication();
    qz::bench::Comparison cmp;
    for (auto _ : state) {
        const qz::bench::OpdmBestRuns best = qz::bench::opdmBestRuns(
            cockpitFill,
            [](const QString& path) {
                if (cockpitRaw(path) != kCockpitBookings) throw std::runtime_error("raw bookings missing");
            },
            [](const QString& path) {
                const int ours = cockpitOurs(path);
                if (ours != kCockpitBookings)
                    throw std::runtime_error("bookings missing: " + std::to_string(ours));
            });
        cmp.add(state, best.oursMs, best.rawMs);
    }
    cmp.setCounters(state, "raw");
    std::printf("cockpit batch ratio (ours / raw sqlite3, best of %d runs each): %.2f (goal <= 2.5)\n",
                qz::bench::kOpdmRuns, cmp.ratio());
    const double n = double(state.iterations());
    // Milliseconds become seconds before dividing: with one iteration and 2,000 ms, 5,000 bookings
    // give 2,500 per second. The factor n covers the bookings of all iterations.
    state.counters["ours_bookings_per_s"] = kCockpitBookings * n / (cmp.oursMs / 1000.0);
    state.counters["raw_bookings_per_s"] = kCockpitBookings * n / (cmp.theirsMs / 1000.0);
}

} // namespace

// Manual time keeps the library from timing the whole loop body, which also fills databases and
// runs both sides. One iteration is enough because the repeats are made inside it.
BENCHMARK(BM_OpdmCockpitBatch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
