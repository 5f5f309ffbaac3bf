// What the booking benchmarks (one program, bench_opdm) share: the application object and two
// fresh ERP databases in a temporary folder, one for the raw sqlite3 side and one for ours,
// filled alike.
#pragma once

#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

namespace qz::bench {

inline void ensureOpdmApplication() {
    static int argc = 1;
    static char name[] = "bench_opdm";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

struct OpdmBenchDatabases {
    QTemporaryDir dir;
    QString rawPath = dir.path() + QStringLiteral("/raw.add");
    QString oursPath = dir.path() + QStringLiteral("/ours.add");

    template <typename Fill>
    explicit OpdmBenchDatabases(Fill fill) {
        for (const QString& p : {rawPath, oursPath}) {
            qz::schema::createErpDatabase(p);
            fill(p);
        }
    }
};

} // namespace qz::bench
