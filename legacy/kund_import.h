// KundImport: the dBASE customer import of QZSOskilKDI3, without the form.
//
// Step 1 checks the import folder for KUND.DBF (name without case), step 2 opens it, step 3
// writes one address of ADRESSEN per record (numbers counted from the start number in record
// order, existing customers skipped or refreshed) and the debtor account numbers into KD_DEB.
//
// Step 3 runs in one transaction with ADRESSEN and KD_DEB locked: an error anywhere rolls every
// address and debtor row of the run back and is logged with its cause and the record; a record
// whose number exists while its short name is new is logged and skipped (its new address would
// break the unique number index); a debtor row whose K_NUMMER and DEBITOR exist is not added
// again. Every log line goes to onLog at once.
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace qz::db {
class Connection;
}
namespace qz::legacy {
class DbfTable;
}

namespace qz::takeover {

struct KundImportOptions {
    QString startnr = QStringLiteral("1");
    bool vrefresh = false; // "REFRESH DATA": existing customers get the whole field map
    bool vretf = false;    // "REFRESH TEL & FAX": existing customers get phone and fax only
};

// What step 3 did.
struct KundImportCounts {
    int read = 0;
    int posted = 0;
    int debtors = 0;
    bool failed = false; // rolled back
};

class KundImport {
public:
    KundImport();
    ~KundImport();

    std::function<void(const QString&)> onLog;
    // The position of the bar and its end (0 .. records).
    std::function<void(int position, int maximum)> onProgress;

    // Step 1: the folder (a trailing "/" added when missing). True when it holds KUND.DBF.
    bool setImportFolder(const QString& folder);
    const QString& importFolder() const { return folder_; }
    // Step 2: opens KUND.DBF. True on success.
    bool openFile();
    bool fileOpen() const { return static_cast<bool>(table_); }
    const qz::legacy::DbfTable* table() const { return table_.get(); }

    // Step 3 on an open connection; logs the end lines ("", "FERTIG!") and closes the file.
    KundImportCounts transfer(qz::db::Connection& connection, const KundImportOptions& options);

    // ---- The text rules (public for the tests) ----
    // A field of a record as text: the letters a to z upper-cased (not in TEM, the e-mail
    // address, kept as stored), the German letters replaced as the old program did (lower case
    // in COD, upper case elsewhere, "ß" as "ss"/"SS"); a field the file lacks reads as empty.
    static QString lesen(const qz::legacy::DbfTable& t, int record, const QString& field);
    // lesen of the field followed by ", " when it is not empty.
    static QString AddPhone(const qz::legacy::DbfTable& t, int record, const QString& field);
    // The K_INFO text of a record.
    static QString infoText(const qz::legacy::DbfTable& t, int record);
    // The start number: a text that is not a number, or one below 1, gives 1.
    static int startNumber(const QString& text);

    static QString fileName() { return QStringLiteral("KUND.DBF"); }

private:
    void log(const QString& line);
    QString folder_;
    std::unique_ptr<qz::legacy::DbfTable> table_;
};

} // namespace qz::takeover
