// Vrax2Takeover: the takeover of the previous product generation's Paradox tables into the ERP
// database (QZSVRAX2DATEN), without the form.
//
// run() copies the ticked kinds of master data table by table with the generic row copier DFU
// (rows whose key exists are skipped) and rebuilds the orders into POSITIONEN and its detail
// tables with their totals (Auftragsdaten).
//
// The whole run is one transaction: a row the copier cannot store is undone alone (its
// savepoint), counted and logged apart from the copied ones; an order is stored under its own
// savepoint with the position first and then its detail rows; any other error (a missing table,
// a failing order, a failing statement) rolls the whole run back, is logged and shown, and
// nothing of the run stays. The address 100 is deleted only when this run copied it.
#pragma once

#include "platform/rtl/variant.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qz::db {
class Connection;
class DriverConnection;
} // namespace qz::db

namespace qz::takeover {

class SqlStatement;

// One entry of the copier's field map.
struct _ConvertData {
    QString source;     // source field name
    QString target;     // target field name
    bool lower = false; // copied as text with the letters A to Z lower-cased
};

struct Vrax2Options {
    bool wkunden = true, wlander = true, wvpcodes = true, wtarife = true, wincoterms = true,
         wzollamter = true, wwahrungen = true, wlkw = true, wPOSTIONEN = true;
    bool vDEBUG = true; // "FEHLER MELDEN": skipped rows and errors are logged
    bool vOK = true;    // "ERFOLG MELDEN": copied rows and positions are logged
};

// What one DFU call did.
struct DfuResult {
    int source = 0;
    int target = 0;
    int copied = 0;  // stored
    int failed = 0;  // tried and undone
    int skipped = 0; // key present or empty
    QSet<QString> copiedKeys;
};

class Vrax2Takeover {
public:
    // target: the ERP connection (set up, not necessarily connected). sourceFolder: the folder
    // of the Paradox tables.
    Vrax2Takeover(qz::db::Connection& target, const QString& sourceFolder);
    ~Vrax2Takeover();

    std::function<void(const QString&)> onLog;
    std::function<void(int position, int maximum)> onProgress;
    std::function<void(bool visible)> onProgressVisible;
    // Called per row: the form processes pending window messages there.
    std::function<void()> onRow;

    // The takeover (steps 1 to 11). True when it ran to its end and was committed; false when it
    // was rolled back (the error is logged, shown and kept in lastError()).
    bool run(const Vrax2Options& options);
    const QString& lastError() const { return lastError_; }
    int positionsCopied() const { return positionsCopied_; }

    // The row copier; an empty key field switches the duplicate test off. Needs the run's
    // transaction (inside run(), or a caller's own on the connection).
    DfuResult DFU(const QString& caption, const QString& sourceTable, const QString& targetTable,
                  const QString& keyField, const QString& shownField, const std::vector<_ConvertData>& map);
    void Auftragsdaten();
    // The tax code of a rate: the first STEUERCODES row with that STEUER, else a new one.
    int GetSTCode(double rate);
    void Sendung_summen(const QString& position);
    void GewinnUndVerlust(const QString& position);

    // Two decimals, half away from zero, the third decimal taken from the shortest decimal
    // text of the value (1.005 gives 1.01, -1.246 gives -1.25).
    static double qzRound2(double value);
    // "VRAX2 Datenübernahme (7 %)": the rate in its shortest form with the decimal separator of
    // the format settings.
    static QString taxCodeText(double rate);

    // The texts of the two questions and the closing information.
    static QString contactQuestion();
    static QString tariffQuestion();
    static QString closingText();

private:
    struct Impl;
    void log(const QString& line);
    void progress(int position, int maximum);
    qz::db::DriverConnection& session();
    // Sendung_summen's values (KGB, KGN, LDM, QBM, COLLI, PALETTEN) and GewinnUndVerlust's
    // (G_FLL, G_VLL) of a position.
    QList<qz::rtl::Variant> shipmentTotals(const QString& position);
    QList<qz::rtl::Variant> profitAndLoss(const QString& position);
    // A statement prepared once per run (the run's session).
    SqlStatement& statement(const QString& sql);

    qz::db::Connection& target_;
    QString folder_;
    Vrax2Options options_;
    QString lastError_;
    int positionsCopied_ = 0;
    std::map<double, int> taxCodes_;
    QSet<int> usedTaxCodes_;
    bool taxCodesRead_ = false;
    std::map<QString, std::unique_ptr<SqlStatement>> statements_;
};

} // namespace qz::takeover
