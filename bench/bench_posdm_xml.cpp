// The order XML exchange of TposDM with an order of 10,000 shipment lines: qzedi_Export_XML,
// then qzedi_Import_XML with an import handler that copies every shipment line into an
// in-memory table through qzedi_write_xml2dataset; against the same document written and read
// with pugixml directly in the same run (rows read with raw sqlite3, the document built and
// written readable, parsed back and every line's values converted). Prints both times and the
// ratio (goal: at most 1.3x).
#include "bench/bench_support.h"
#include "erpmodules/posDMunit.h"
#include "platform/memtable/mem_table.h"
#include "platform/xml/xml_document.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <pugixml.hpp>
#include <sstream>

namespace {

// Both sides must return this many lines, and the benchmark throws when one of them does not, so a
// change here moves the fill and the two checks together.
constexpr int kPosdmXmlLines = 10000;

// One order header and all its lines go into one transaction, so SQLite commits once instead of
// once per row. The line values follow from i: for i = 9999, vsort is 100000, mark "MK-9999",
// ancol 4, anpal 0, inhalt ends in 8, kgb is 10099.5 and kgn 10089.25.
void posdmXmlFill(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    qz::bench::check(
        sqlite3_exec(raw, "BEGIN; INSERT INTO positionen (a_pos, nl, modul, kgb) VALUES ('1000', 1, 5, 1); ",
                     nullptr, nullptr, nullptr),
        raw);
    sqlite3_stmt* ins = nullptr;
    qz::bench::check(
        sqlite3_prepare_v2(raw,
                           "INSERT INTO possdgd (a_pos, nl, vsort, mark, ancol, anpal, inhalt, length, "
                           "width, height, qbm, kgb, kgn, kgf) VALUES ('1000', 1, ?, ?, ?, ?, ?, 1.2, "
                           "0.8, 1.0, 0.96, ?, ?, ?)",
                           -1, &ins, nullptr),
        raw);
    for (int i = 0; i < kPosdmXmlLines; ++i) {
        const QByteArray mark = QByteArray("MK-") + QByteArray::number(i);
        const QByteArray inhalt = QByteArray("Maschinenteile Kiste ") + QByteArray::number(i % 97);
        // The steps 97, 7 and 3 make the values repeat at different intervals, so neighbouring
        // lines differ while the data stays the same from run to run.
        sqlite3_bind_int(ins, 1, (i + 1) * 10);
        // SQLITE_TRANSIENT makes sqlite3 copy the bytes: the binding stays in the statement after
        // this pass's QByteArray is gone.
        sqlite3_bind_text(ins, 2, mark.constData(), int(mark.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, i % 7 + 1);
        sqlite3_bind_int(ins, 4, i % 3);
        sqlite3_bind_text(ins, 5, inhalt.constData(), int(inhalt.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 6, 100.5 + i);
        sqlite3_bind_double(ins, 7, 90.25 + i);
        sqlite3_bind_double(ins, 8, 288.0);
        qz::bench::check(sqlite3_step(ins), raw);
        // sqlite3 refuses to bind to a stepped statement until it is reset. The old bindings
        // survive the reset, which is why each pass sets all eight again.
        sqlite3_reset(ins);
    }
    // The statement has to go before sqlite3_close, which refuses to close a connection that still
    // has one.
    sqlite3_finalize(ins);
    qz::bench::check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    sqlite3_close(raw);
}

// Ours: export, then import into an in-memory table; returns the lines read back.
int posdmXmlOurs(const QString& path) {
    // Declared before dm, so the connection dm is given is destroyed after dm.
    tqzAdsConnection conn;
    conn.setConnectPath(path);
    conn.setLoginPrompt(false);
    conn.open();
    TposDM dm;
    qz::memtable::MemTable target;
    int lines = 0;
    // The handler reaches target, lines and dm by reference, so it may run only while this
    // function is active. It skips the components it has no use for and takes the rows from the
    // one holding the detail tables.
    dm.Initialize(QStringLiteral("1000"), false, &conn, nullptr, nullptr, nullptr,
                  [&](qz::rtl::Component*, int, const QString&, const QString&, const QString&,
                      const c__TriggerConstants&, const c__TriggerComponents& vcomponents) {
                      for (const __TriggerComponents& c : vcomponents) {
                          if (c.vname != QLatin1String("qzedi_import_xml_detailtabellen")) continue;
                          auto* details = qobject_cast<qz::xml::Node*>(c.vcomponent.data());
                          qz::xml::Node* group = details->nodeByName(QStringLiteral("GroupPossdgd"));
                          for (qz::xml::Node* row : group->elementsByName(QStringLiteral("Possdgd"))) {
                              // A line counts only after its record is appended, filled and
                              // posted; an exception on the way leaves it out of the total.
                              target.append();
                              dm.qzedi_write_xml2dataset(row, &target, QStringLiteral("++|MINDEX|"));
                              target.post();
                              ++lines;
                          }
                      }
                  });
    // The table takes its fields from dm's own shipment table and must be open before the import
    // starts, because the handler appends to it from within that call.
    target.copyFieldDefs(*dm.tpossdgd);
    target.open();
    const QString xml = dm.qzedi_Export_XML(QString());
    dm.qzedi_Import_XML(QStringList{xml});
    return lines;
}

// sqlite3 returns a null pointer for SQL NULL, from which a std::string must not be built. The
// text is copied because the next step invalidates the pointer.
std::string posdmXmlText(sqlite3_stmt* st, int col) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return t ? std::string(t) : std::string();
}

// The baseline: the same rows with raw sqlite3 into a pugixml document written readable, then
// parsed back with every line's values converted.
int posdmXmlPugi(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("qzERP");
    root.append_attribute("AppName") = "bench";
    pugi::xml_node order = root.append_child("Auftrag");
    order.append_attribute("a_pos") = "1000";
    pugi::xml_node group = order.append_child("DetailTabellen").append_child("GroupPossdgd");
    sqlite3_stmt* sel = nullptr;
    qz::bench::check(sqlite3_prepare_v2(raw,
                                        "SELECT * FROM possdgd WHERE a_pos = '1000' ORDER BY a_pos, vsort",
                                        -1, &sel, nullptr),
                     raw);
    const int columns = sqlite3_column_count(sel);
    // The element names are put in upper case once, before the rows are read, so vsort becomes
    // VSORT without repeating the work for each line.
    std::vector<std::string> names;
    for (int c = 0; c < columns; ++c) {
        std::string n = sqlite3_column_name(sel, c);
        for (char& ch : n)
            ch = char(toupper(ch));
        names.push_back(n);
    }
    int count = 0;
    // The loop ends on an error just as it does at the last row; the caller's line count shows
    // when rows are missing.
    while (sqlite3_step(sel) == SQLITE_ROW) {
        pugi::xml_node row = group.append_child("Possdgd");
        for (int c = 0; c < columns; ++c) {
            pugi::xml_node e = row.append_child(names[size_t(c)].c_str());
            // The type is asked for before the text is fetched, since sqlite3_column_text may
            // convert the value and leave its type undefined.
            const int type = sqlite3_column_type(sel, c);
            // A NULL keeps its empty element, so each row has one element per column and the read
            // side visits it too.
            if (type == SQLITE_NULL) continue;
            // Floats get the shortest text that reads back to the same double: 288.0 is written as
            // "288", where sqlite3's own text would be "288.0".
            std::string text = type == SQLITE_FLOAT ? QString::number(sqlite3_column_double(sel, c), 'g',
                                                                      QLocale::FloatingPointShortest)
                                                          .toStdString()
                                                    : posdmXmlText(sel, c);
            e.append_child(pugi::node_pcdata).set_value(text.c_str());
        }
        ++count;
    }
    // Known only after the loop, yet still written in the group's start tag, as the document is
    // saved later.
    group.append_attribute("count") = count;
    sqlite3_finalize(sel);
    sqlite3_close(raw);
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    const std::string text = out.str();

    pugi::xml_document read;
    if (!read.load_buffer(text.data(), text.size())) throw std::runtime_error("pugixml parse failed");
    int lines = 0;
    double sum = 0;
    // In pugixml a missing child is a null node whose children are empty, so a wrong structure
    // gives 0 lines instead of a crash, and the caller throws.
    for (pugi::xml_node row : read.child("qzERP")
                                  .child("Auftrag")
                                  .child("DetailTabellen")
                                  .child("GroupPossdgd")
                                  .children("Possdgd")) {
        for (pugi::xml_node e : row.children())
            sum += QString::fromUtf8(e.text().get()).toDouble();
        ++lines;
    }
    // Keeps the conversions from being optimised away. The sum itself means nothing: texts such as
    // "MK-5" convert to 0.
    benchmark::DoNotOptimize(sum);
    return lines;
}

void BM_PosdmXml10000Lines(benchmark::State& state) {
    // QCoreApplication keeps references to argc and argv, so they are static and live as long as
    // the application, which is not deleted here.
    static int argc = 1;
    static char name[] = "bench_posdm_xml";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv); // the program's own name
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/posdm.add");
    // Schema and rows are made once, outside the timed loop; all iterations of both sides work on
    // this one file.
    qz::schema::createErpDatabase(path);
    posdmXmlFill(path);
    qz::bench::Comparison times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The two sides take turns within an iteration. Each time includes opening the connection
        // and reading the rows, not only the XML work.
        if (posdmXmlPugi(path) != kPosdmXmlLines) throw std::runtime_error("pugixml lines missing");
        const double pugi = timer.nsecsElapsed() / 1e6;
        timer.restart();
        if (posdmXmlOurs(path) != kPosdmXmlLines) throw std::runtime_error("lines missing");
        times.add(state, timer.nsecsElapsed() / 1e6, pugi);
    }
    times.setCounters(state, "pugixml");
    // This divides the summed times, so a slow iteration weighs more than it would in a mean of
    // the ratios.
    std::printf("order XML ratio (ours / pugixml + sqlite3): %.2f (goal <= 1.3)\n", times.ratio());
}

} // namespace

// Manual time is needed because add() reports only our part of an iteration. The fixed count also
// keeps the library from calling the function again to find a suitable number, which would refill
// the database and print the ratio more than once.
BENCHMARK(BM_PosdmXml10000Lines)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
