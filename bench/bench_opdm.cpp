// Booking creation: 10,000 real-run bookings of 5 lines each through TopDM::BUCHUNGERSTELLEN
// (settings table, no enabled scripts, no host callbacks), each booking marking its 5 revenue
// lines; against the same op, op_u, posfz and posstati rows written with raw sqlite3 prepared
// statements, one transaction per booking, in the same run on a database filled alike. Both
// sides run five times, interleaved (raw, ours, raw, ours, ...), each on fresh databases;
// prints bookings per second of both sides' best runs and the ratio of the best runs (goal: at
// most 2.5x). With QZ_TEST_PG naming the test server (scripts/start-postgres) the booking
// module also runs once on a fresh PostgreSQL database, against the same statements sent
// through raw libpq (prepared once, one transaction per booking) to another fresh database on
// that server filled alike; that ratio's goal is 5x.
#include "bench/bench_opdm_support.h"
#include "bench/bench_support.h"
#include "erpmodules/opDMunit.h"
#include "foundation/ztools_strings.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <libpq-fe.h>

namespace {

// Creates the same set of bookings through the booking module and through hand-written statements,
// and compares the times. The fill functions first insert the order lines that both sides later
// update, so booking number, line number and order name must be derived in the same way
// everywhere. Each side returns how many bookings it made, and the benchmark throws if that is not
// the full count. The sqlite3 comparison takes the best runs from a shared helper; the PostgreSQL
// one runs once per iteration when a server is named, on two databases made and dropped here.
constexpr int kOpdmBookings = 10000;
constexpr int kOpdmLines = 5;

// Booking 7 belongs to order "A7". The fills, the module's input and the raw updates share this
// name; with a different one the updates would match no posfz row.
QByteArray opdmOrder(int booking) {
    return QByteArray("A") + QByteArray::number(booking);
}

// Tax code 19 and the revenue lines every booking marks (mindex = booking * 5 + line + 1).
void opdmFill(sqlite3* raw) {
    // The BEGIN stays open until the COMMIT at the end of the function, so the 50,000 order lines
    // are written in one transaction instead of one each.
    qz::bench::check(
        sqlite3_exec(raw,
                     "BEGIN; INSERT INTO steuercodes (stcode, steuer, text) VALUES (19, 19, 'USt'); "
                     "INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, 'EUR')",
                     nullptr, nullptr, nullptr),
        raw);
    sqlite3_stmt* ins = nullptr;
    qz::bench::check(sqlite3_prepare_v2(raw,
                                        "INSERT INTO posfz (mindex, a_pos, nl, vsort, text, betrag, stcode) "
                                        "VALUES (?, ?, 1, ?, 'Fracht', 0, 19)",
                                        -1, &ins, nullptr),
                     raw);
    for (int b = 0; b < kOpdmBookings; ++b) {
        const QByteArray order = opdmOrder(b);
        for (int l = 0; l < kOpdmLines; ++l) {
            sqlite3_bind_int(ins, 1, b * kOpdmLines + l + 1);
            sqlite3_bind_text(ins, 2, order.constData(), int(order.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 3, l * 10);
            qz::bench::check(sqlite3_step(ins), raw);
            sqlite3_reset(ins);
        }
    }
    sqlite3_finalize(ins);
    qz::bench::check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
}

void opdmFillPath(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    // The fill has a connection of its own, closed before the path is handed back, so a measured
    // run opens the finished file afresh.
    opdmFill(raw);
    sqlite3_close(raw);
}

// Ours: the booking module on the connection; returns the bookings created.
int opdmOurs(tqzAdsConnection& conn) {
    // These objects are handed on by address, so they are declared before the module and the
    // record that use them and outlive both when the function ends.
    tZVrax3Ini zini;
    zini.setADSConnection(&conn);
    zini.setqzNL(1);
    t_qz_togonuserdata user;
    user.vNL = 1;
    user.vUSERID = 1;
    user.vANMELDERNAME = QStringLiteral("bench");
    TopDM dm;
    dm.Initialize(QString(), false, &conn, nullptr, &user, nullptr, &zini, nullptr, nullptr);
    // Built after Initialize because it takes the SQL object from the module.
    tqzBUM record(nullptr, nullptr, dm.sql(), &zini, &user);
    int done = 0;
    for (int b = 0; b < kOpdmBookings; ++b) {
        // One record serves all bookings, so it is cleaned before each is filled.
        record.clean();
        record.BUNO = QStringLiteral("R%1").arg(b);
        // Customers repeat after 50 bookings: booking 73 goes to number 1023, "Kunde 23", the same
        // values the raw baselines write.
        record.KNUMMER = 1000 + b % 50;
        record.KKURZ = QStringLiteral("Kunde %1").arg(b % 50);
        record.REDATUM = qz::rtl::Date();
        const QString order = QString::fromLatin1(opdmOrder(b));
        for (int l = 0; l < kOpdmLines; ++l) {
            // AddDetail returns the index of the new line, which is then filled in place through
            // the reference.
            tqzBUD& d = *record.DETAIL[record.AddDetail()];
            // The line number and order name together point at the posfz row the fill inserted for
            // this line.
            d.mindex = b * kOpdmLines + l + 1;
            d.apos = order;
            d.text = QStringLiteral("Fracht");
            // The five nets are 100 to 104, so a booking comes to 510 net.
            d.BNETTO = 100 + l;
            d.menge = 1;
            d.einzelpreis = 100 + l;
            d.stcode = 19;
            d.status = 1;
            d.vsort = l * 10;
        }
        // Bookings that report failure are left out of the count, and the caller then throws
        // because the total falls short.
        if (dm.BUCHUNGERSTELLEN(true, false, &record)) ++done;
    }
    return done;
}

int opdmOursOnPath(const QString& path) {
    tqzAdsConnection conn;
    conn.setConnectPath(path);
    conn.setLoginPrompt(false);
    conn.open();
    return opdmOurs(conn);
}

// The baseline: the same rows with prepared statements, one transaction per booking.
int opdmRaw(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    sqlite3_stmt *op = nullptr, *opu = nullptr, *fz = nullptr, *st = nullptr;
    qz::bench::check(
        sqlite3_prepare_v2(
            raw,
            "INSERT INTO op (buno, nl, opa, knummer, kkurz, redatum, status, modul, art, bnetto, "
            "bsteuer, bsteuerfrei, bbrutto, fwcode, buchwahrung, erstell_datum, iostatus, iodatum) "
            "VALUES (?, 1, 0, ?, ?, ?, 0, 0, 0, ?, ?, 0, ?, '', 'EUR', ?, 1, ?)",
            -1, &op, nullptr),
        raw);
    qz::bench::check(
        sqlite3_prepare_v2(
            raw,
            "INSERT INTO op_u (omindex, buno, nl, kkurz, modul, knummer, mart, opa, a_pos, text, "
            "einzelpreis, menge, bnetto, bsteuer, bsteuerfrei, bbrutto, fwcode, fwkurs, stcode, "
            "status, vsort, iostatus, iodatum) VALUES (?, ?, 1, ?, 0, ?, 0, 0, ?, 'Fracht', ?, 1, ?, "
            "?, 0, ?, '', 0, 19, 1, ?, 1, ?)",
            -1, &opu, nullptr),
        raw);
    // The key is order and line number, so each execution touches the one row the fill made for
    // it; the booking number is written into reno.
    qz::bench::check(
        sqlite3_prepare_v2(raw,
                           "UPDATE posfz SET betrag = ?, menge = 1, einzelpreis = ?, fw_betrag = 0, "
                           "fw_kurs = 0, fw_code = '', kst = '', kostenstelle = '', text = 'Fracht', "
                           "stcode = 19, vbwa = 0, vtarifinfo = '', sbu = 0, reno = ? "
                           "WHERE a_pos = ? AND mindex = ?",
                           -1, &fz, nullptr),
        raw);
    qz::bench::check(
        sqlite3_prepare_v2(raw,
                           "INSERT INTO posstati (a_pos, datum, zeit, text1, memo1, status, public, "
                           "text2, vhostname, vip) VALUES (?, ?, ?, 'Buchung erzeugt', '', 0, 0, "
                           "'bench', 'host', '127.0.0.1')",
                           -1, &st, nullptr),
        raw);
    auto text = [](sqlite3_stmt* s, int i, const QByteArray& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the "12:00:00"
        // below may be gone by the time the statement is stepped.
        sqlite3_bind_text(s, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    };
    auto step = [raw](sqlite3_stmt* s) {
        qz::bench::check(sqlite3_step(s), raw);
        // The reset readies the statement for the next bindings, so callers bind and step without
        // further care.
        sqlite3_reset(s);
    };
    // Date and timestamp are formatted once before the loop, which keeps that cost out of each
    // booking.
    const QByteArray today = QDate::currentDate().toString(Qt::ISODate).toUtf8();
    const QByteArray now = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    int done = 0;
    for (int b = 0; b < kOpdmBookings; ++b) {
        // One transaction holds 12 statements: five op_u inserts, five posfz updates, one op row
        // and one posstati row.
        qz::bench::check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
        const QByteArray buno = QByteArray("R") + QByteArray::number(b);
        const QByteArray kurz = QByteArray("Kunde ") + QByteArray::number(b % 50);
        const QByteArray order = opdmOrder(b);
        double net = 0;
        for (int l = 0; l < kOpdmLines; ++l) {
            const double n = 100 + l;
            const double tax = qztmcurr(n / 100 * 19);
            net += n;
            const int mindex = b * kOpdmLines + l + 1;
            sqlite3_bind_int(opu, 1, mindex);
            text(opu, 2, buno);
            text(opu, 3, kurz);
            sqlite3_bind_int(opu, 4, 1000 + b % 50);
            text(opu, 5, order);
            sqlite3_bind_double(opu, 6, n);
            sqlite3_bind_double(opu, 7, n);
            sqlite3_bind_double(opu, 8, tax);
            sqlite3_bind_double(opu, 9, n + tax);
            sqlite3_bind_int(opu, 10, l * 10);
            text(opu, 11, now);
            step(opu);
            sqlite3_bind_double(fz, 1, n);
            sqlite3_bind_double(fz, 2, n);
            text(fz, 3, buno);
            text(fz, 4, order);
            sqlite3_bind_int(fz, 5, mindex);
            step(fz);
        }
        // The head's tax is worked out from the summed net, not added up from the lines: 510 gives
        // 96.90 tax and 606.90 gross. This is why the op row is written after its lines.
        const double tax = qztmcurr(net / 100 * 19);
        text(op, 1, buno);
        sqlite3_bind_int(op, 2, 1000 + b % 50);
        text(op, 3, kurz);
        text(op, 4, today);
        sqlite3_bind_double(op, 5, net);
        sqlite3_bind_double(op, 6, tax);
        sqlite3_bind_double(op, 7, net + tax);
        text(op, 8, now);
        text(op, 9, now);
        step(op);
        // The status row carries the booking number in a_pos, not the order name.
        text(st, 1, buno);
        text(st, 2, today);
        text(st, 3, QByteArray("12:00:00"));
        step(st);
        qz::bench::check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
        ++done;
    }
    // sqlite3_close refuses to close a connection that still has open statements, so these go
    // first.
    for (sqlite3_stmt* s : {op, opu, fz, st})
        sqlite3_finalize(s);
    sqlite3_close(raw);
    return done;
}

// The PostgreSQL baseline: the statements of the raw sqlite3 baseline through libpq, prepared
// once, one transaction per booking.
int opdmRawPg(const QString& conninfo) {
    // Even a failed connect hands back an object that must be released with PQfinish; its message
    // is copied first because it is freed along with it.
    PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK) {
        const std::string m = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("libpq: " + m);
    }
    // Takes over each result and clears it on both paths. Commands and queries that return rows
    // both pass; anything else throws with the message, copied before PQclear frees it.
    auto ok = [c](PGresult* r) {
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            const std::string m = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("libpq: " + m);
        }
        PQclear(r);
    };
    // No parameter types are given here or below, so the server infers them from the columns, and
    // the values can be sent as text.
    ok(PQprepare(c, "op",
                 "INSERT INTO op (buno, nl, opa, knummer, kkurz, redatum, status, modul, art, bnetto, "
                 "bsteuer, bsteuerfrei, bbrutto, fwcode, buchwahrung, erstell_datum, iostatus, iodatum) "
                 "VALUES ($1, 1, 0, $2, $3, $4, 0, 0, 0, $5, $6, 0, $7, '', 'EUR', $8, 1, $9)",
                 0, nullptr));
    ok(PQprepare(c, "opu",
                 "INSERT INTO op_u (omindex, buno, nl, kkurz, modul, knummer, mart, opa, a_pos, text, "
                 "einzelpreis, menge, bnetto, bsteuer, bsteuerfrei, bbrutto, fwcode, fwkurs, stcode, "
                 "status, vsort, iostatus, iodatum) VALUES ($1, $2, 1, $3, 0, $4, 0, 0, $5, 'Fracht', $6, "
                 "1, $7, $8, 0, $9, '', 0, 19, 1, $10, 1, $11)",
                 0, nullptr));
    ok(PQprepare(c, "fz",
                 "UPDATE posfz SET betrag = $1, menge = 1, einzelpreis = $2, fw_betrag = 0, fw_kurs = 0, "
                 "fw_code = '', kst = '', kostenstelle = '', text = 'Fracht', stcode = 19, vbwa = 0, "
                 "vtarifinfo = '', sbu = 0, reno = $3 WHERE a_pos = $4 AND mindex = $5",
                 0, nullptr));
    ok(PQprepare(c, "st",
                 "INSERT INTO posstati (a_pos, datum, zeit, text1, memo1, status, public, text2, vhostname, "
                 "vip) VALUES ($1, $2, $3, 'Buchung erzeugt', '', 0, 0, 'bench', 'host', '127.0.0.1')",
                 0, nullptr));
    auto run = [&](const char* name, std::initializer_list<QByteArray> args) {
        std::vector<const char*> values;
        // The pointers refer to the byte arrays in the argument list, which live until the call
        // returns. Their data ends in a zero byte, so no lengths are needed for text parameters.
        for (const QByteArray& a : args)
            values.push_back(a.constData());
        ok(PQexecPrepared(c, name, int(values.size()), values.data(), nullptr, nullptr, 0));
    };
    const QByteArray today = QDate::currentDate().toString(Qt::ISODate).toUtf8();
    const QByteArray now = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    // Seventeen significant digits bring a double back unchanged after the trip through text.
    auto num = [](double v) { return QByteArray::number(v, 'g', 17); };
    int done = 0;
    for (int b = 0; b < kOpdmBookings; ++b) {
        // The same 12 statements per transaction as in the sqlite3 baseline, in the same order, so
        // the two baselines do equal work per booking.
        ok(PQexec(c, "BEGIN"));
        const QByteArray buno = QByteArray("R") + QByteArray::number(b);
        const QByteArray kurz = QByteArray("Kunde ") + QByteArray::number(b % 50);
        const QByteArray knummer = QByteArray::number(1000 + b % 50);
        const QByteArray order = opdmOrder(b);
        double net = 0;
        for (int l = 0; l < kOpdmLines; ++l) {
            const double n = 100 + l;
            const double tax = qztmcurr(n / 100 * 19);
            net += n;
            const QByteArray mindex = QByteArray::number(b * kOpdmLines + l + 1);
            // The argument order must follow $1 to $11 of the prepared statement; the net goes in
            // twice, as unit price and as line net.
            run("opu", {mindex, buno, kurz, knummer, order, num(n), num(n), num(tax), num(n + tax),
                        QByteArray::number(l * 10), now});
            run("fz", {num(n), num(n), buno, order, mindex});
        }
        const double tax = qztmcurr(net / 100 * 19);
        // The date fills $4 and the timestamp both $8 and $9, the creation date and iodatum.
        run("op", {buno, knummer, kurz, today, num(net), num(tax), num(net + tax), now, now});
        run("st", {buno, today, QByteArray("12:00:00")});
        ok(PQexec(c, "COMMIT"));
        ++done;
    }
    PQfinish(c);
    return done;
}

// One statement on the PostgreSQL test server's own database (creating and dropping ours).
void opdmPgAdmin(const QString& server, const QString& sql) {
    // PostgreSQL does not let a session drop the database it is connected to, so these statements
    // go through a short connection to the server's own database.
    qz::db::Connection admin;
    admin.setConnectPath(server);
    admin.setServerTypes(qz::db::Connection::stRemote);
    admin.setLoginPrompt(false);
    admin.open();
    admin.session().executeNative(sql);
}

// The connection text of database vdbname on the test server.
QString opdmPgPath(const QString& server, const QString& dbname) {
    QString path = server;
    // Any dbname in the given text is cut out together with the space before it, and the new one
    // is appended: "host=h dbname=a user=u" becomes "host=h user=u dbname=b". The match ends at
    // the next whitespace.
    path.replace(QRegularExpression(QStringLiteral("(^|\\s)dbname\\s*=\\s*\\S*")), QString());
    return path.trimmed() + QStringLiteral(" dbname=") + dbname;
}

// A fresh database on the test server with the ERP schema and the order lines of the bookings.
void opdmPgFresh(const QString& server, const QString& dbname) {
    // CREATE DATABASE fails on an existing name, so a leftover from an earlier run is dropped
    // first.
    opdmPgAdmin(server, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(dbname));
    opdmPgAdmin(server, QStringLiteral("CREATE DATABASE %1").arg(dbname));
    tqzAdsConnection pg;
    pg.setConnectPath(opdmPgPath(server, dbname));
    pg.setServerTypes(qz::db::Connection::stRemote);
    pg.setLoginPrompt(false);
    pg.open();
    qz::schema::createErpSchema(pg);
    pg.execute(QStringLiteral("INSERT INTO steuercodes (stcode, steuer, text) VALUES (19, 19, 'USt')"));
    // As with sqlite3, one transaction around all the order lines saves a commit per row.
    pg.beginTransaction();
    for (int b = 0; b < kOpdmBookings; ++b)
        for (int l = 0; l < kOpdmLines; ++l)
            pg.execute(QStringLiteral("INSERT INTO posfz (mindex, a_pos, nl, vsort, text, betrag, stcode) "
                                      "VALUES (?, ?, 1, ?, 'Fracht', 0, 19)"),
                       {b * kOpdmLines + l + 1, QString::fromLatin1(opdmOrder(b)), l * 10});
    pg.commit();
}

void BM_OpdmBookings(benchmark::State& state) {
    qz::bench::ensureOpdmApplication();
    double oursMs = 0, rawMs = 0, pgMs = 0, libpqMs = 0;
    const QString pgServer = qEnvironmentVariable("QZ_TEST_PG").trimmed();
    for (auto _ : state) {
        // The helper gets the fill and one function per side. Both functions throw on a short
        // count, so an incomplete run cannot pass as a fast one.
        const qz::bench::OpdmBestRuns best = qz::bench::opdmBestRuns(
            opdmFillPath,
            [](const QString& path) {
                if (opdmRaw(path) != kOpdmBookings) throw std::runtime_error("raw bookings missing");
            },
            [](const QString& path) {
                if (opdmOursOnPath(path) != kOpdmBookings) throw std::runtime_error("bookings missing");
            });
        rawMs += best.rawMs;
        oursMs += best.oursMs;
        state.SetIterationTime(best.oursMs / 1000.0);
        // Without a server the PostgreSQL sums stay 0, and the report below leaves that part out.
        if (pgServer.isEmpty()) continue;
        QElapsedTimer timer;
        // PostgreSQL: two fresh databases filled alike, one for libpq and one for ours.
        const QString pid = QString::number(QCoreApplication::applicationPid());
        const QString rawDb = QStringLiteral("qz_bench_opdm_raw_") + pid;
        const QString oursDb = QStringLiteral("qz_bench_opdm_") + pid;
        opdmPgFresh(pgServer, rawDb);
        // Both databases are filled before the timer starts, so neither side's time includes the
        // fill.
        opdmPgFresh(pgServer, oursDb);
        timer.start();
        if (opdmRawPg(opdmPgPath(pgServer, rawDb)) != kOpdmBookings)
            throw std::runtime_error("libpq bookings missing");
        libpqMs += timer.nsecsElapsed() / 1e6;
        {
            // The block ends this connection's life before the databases are dropped below.
            tqzAdsConnection pg;
            pg.setConnectPath(opdmPgPath(pgServer, oursDb));
            pg.setServerTypes(qz::db::Connection::stRemote);
            pg.setLoginPrompt(false);
            pg.open();
            // The timer starts again once the connection is open, so the span holds the module's
            // setup and its bookings.
            timer.restart();
            if (opdmOurs(pg) != kOpdmBookings) throw std::runtime_error("PostgreSQL bookings missing");
            pgMs += timer.nsecsElapsed() / 1e6;
        }
        for (const QString& db : {rawDb, oursDb})
            opdmPgAdmin(pgServer, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(db));
    }
    const double n = double(state.iterations());
    // The sum covers n iterations, so the bookings are multiplied by n: 5000 ms for one iteration
    // gives 2000 per second.
    state.counters["ours_bookings_per_s"] = kOpdmBookings * n / (oursMs / 1000.0);
    state.counters["raw_bookings_per_s"] = kOpdmBookings * n / (rawMs / 1000.0);
    state.counters["ratio"] = oursMs / rawMs;
    std::printf("bookings ratio (ours / raw sqlite3, best of %d runs each): %.2f (goal <= 2.5)\n",
                qz::bench::kOpdmRuns, oursMs / rawMs);
    if (pgMs > 0) {
        state.counters["pg_bookings_per_s"] = kOpdmBookings * n / (pgMs / 1000.0);
        state.counters["libpq_bookings_per_s"] = kOpdmBookings * n / (libpqMs / 1000.0);
        state.counters["pg_ratio"] = pgMs / libpqMs;
        // Sets the module's time on PostgreSQL against the best raw sqlite3 run, a comparison
        // across the two databases with no goal attached.
        state.counters["pg_vs_sqlite3"] = pgMs / rawMs;
        std::printf("bookings on PostgreSQL ratio (ours / raw libpq): %.2f (goal <= 5)\n", pgMs / libpqMs);
    }
}

} // namespace

// The reported time is the module's best sqlite3 run, set by hand in the loop; fills and
// PostgreSQL work do not enter it. One iteration suffices because the helper already repeats the
// runs.
BENCHMARK(BM_OpdmBookings)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
