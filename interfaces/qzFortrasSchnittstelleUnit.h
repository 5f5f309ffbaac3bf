// Unit qzFortrasSchnittstelleUnit: tqzFortras, the Fortras interface.
//
// Fortras files are fixed-length records; every line starts with a record code. A format
// description (a small text language, see LoadFormatfromtStrings) lists the record codes, their
// fields with type, mandatory flag, length and options, and named value lists. tqzFortras loads
// one into three in-memory tables, reads Fortras files with it into a data table and hands
// everything to the trigger event "fortras_ondatareceived" (Fortras_2_ERP), and writes record
// lines (GetFortras).
//
// Loading: a description is parsed completely before anything changes; only a description that
// parses without error replaces the tables (and the field list that reading and writing use).
// A failing line raises with its line number and text; the previous description then stays.
// Refused at load besides the conversion errors: a record code over 5 characters, a field length
// below 1 or above 255.
//
// Reading and writing use the field list of the last successful load, not the rows of the
// published tables: a script that changes those tables changes what it sees, not the format.
//
// Import: the trigger's script runs inside one transaction on the connection given to
// Initialize. It is committed when the run raised nothing and added no error to the trigger
// system's list (when the callbacks belong to one, see bindTriggerSystem), and rolled back
// otherwise; the import then raises naming the file.
#pragma once

#include "foundation/qzAdsTable.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "platform/memtable/mem_sql.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/script/adapter_registry.h"
#include "trigger/zqzERPTrigger_global.h"

#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

class TposDM;
class tqzERPTriggerSystem;

// A named resource that the program does not carry.
class EResNotFound : public qz::rtl::Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EResNotFound"); }
};

// Parses %[-0][width][.d]f (the whole text). False for anything else.
struct qzFortrasFloatFormat {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    int decimals = 6;
    bool hasDecimals = false;
    static bool parse(const QString& vformat, qzFortrasFloatFormat& out);
    // printf's %f of this format with the given decimal separator.
    QString apply(double value, QChar decimalSeparator) const;
};

class tqzFortras : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(qz::memtable::MemTable* qzmem_formate READ qzmem_formate)
    Q_PROPERTY(qz::memtable::MemTable* qzmem_kennungen READ qzmem_kennungen)
    Q_PROPERTY(qz::memtable::MemTable* qzmem_lookupdaten READ qzmem_lookupdaten)
    Q_PROPERTY(qz::memtable::MemTable* qzmem_fortrasdaten READ qzmem_fortrasdaten)
    Q_PROPERTY(qz::memtable::MemSql* qzmemsql READ qzmemsql)

public:
    // The writing options of a field, read from its option text once at load.
    struct WriteOptions {
        bool uc = false, lc = false, nods = false;
        bool hasWert = false, hasLookup = false;
        QString wertList;
        QStringList wertValues;
        QString lookupName;
        QString format;                   // the named value format, trimmed
        qzFortrasFloatFormat floatFormat; // format, or %8.2f when blank
        bool floatFormatValid = false;
    };
    // One field of the loaded description, as its row in tmem_formate holds it.
    struct FieldInfo {
        int vidx = 0;
        QString vkennung;
        int vposition = 0;
        QString vdescription;
        QString vqzfieldname;
        QString vtyp;
        int vmuss = 0;
        int vlength = 0;
        QString voptions;
        WriteOptions w;
    };
    // One record code with its fields in ascending idx order (file order for equal idx).
    struct CodeInfo {
        QString vkennung;
        QString vqzaddtype;
        int vlength = 0;
        bool counted = true; // false for the empty code of a line without ":" (never matches a line)
        std::vector<FieldInfo> fields;
    };
    struct LookupInfo {
        QString vlookupname;
        QString vvalue;
        QString vdescription;
    };

    static constexpr int kTriggerModul = 8801;
    static constexpr int kMaxCodeLength = 5;
    static constexpr int kMaxFieldLength = 255;

    explicit tqzFortras(qz::rtl::Component* AOwner = nullptr);
    ~tqzFortras() override;

    // ---- Format description ----
    void LoadFormatfromtStrings(const QStringList& vdaten);
    // "Datei nicht gefunden" when missing; ANSI unless the file starts with a byte-order mark.
    void LoadFormatfromFile(const QString& vFilename);
    // The Qt resource ":/<name>"; EResNotFound when the program does not carry it.
    void LoadFormatfromResource(const QString& vResouceName);

    // ---- Import ----
    void Initialize(tqzAdsConnection* vadsdb);
    void Fortras_2_ERP(const QString& vFileName);
    // The reading step of Fortras_2_ERP, without order module and trigger: empties the data
    // table and fills it from vlines with the loaded description, clears the field table's
    // current values and stores the record codes' run counters. Returns the last data-file
    // number. A consignment field that is no whole number raises EConvertError; the rows read
    // before it stay.
    int readFortrasLines(const QStringList& vlines);

    qz::rtl::Variant Fortras_2_ERP_read_asvariant(int vFileNr, const QString& vkennung, int vBorderoPos,
                                                  int vCurrentIndex, int vCurrentCounter);
    QString Fortras_2_ERP_read_asstring(int vFileNr, const QString& vkennung, int vBorderoPos,
                                        int vCurrentIndex, int vCurrentCounter);
    int Fortras_2_ERP_read_asinteger(int vFileNr, const QString& vkennung, int vBorderoPos, int vCurrentIndex,
                                     int vCurrentCounter);
    double Fortras_2_ERP_read_asfloat(int vFileNr, const QString& vkennung, int vBorderoPos,
                                      int vCurrentIndex, int vCurrentCounter);
    qz::rtl::Variant Fortras_2_ERP_qzfield_asvariant(int vFileNr, const QString& vqzfieldname,
                                                     int vBorderoPos, int vCurrentCounter);
    QString Fortras_2_ERP_qzfield_asstring(int vFileNr, const QString& vqzfieldname, int vBorderoPos,
                                           int vCurrentCounter);
    int Fortras_2_ERP_qzfield_asinteger(int vFileNr, const QString& vqzfieldname, int vBorderoPos,
                                        int vCurrentCounter);
    // Applies the row's format option: %[-0][width].df divides by 10^d (implied decimals).
    double Fortras_2_ERP_qzfield_asfloat(int vFileNr, const QString& vqzfieldname, int vBorderoPos,
                                         int vCurrentCounter);

    // ---- Record writer ----
    QString GetFortras(const QString& vKennung, const QStringList& vData) const;

    // ---- State ----
    qz::memtable::MemTable* qzmem_formate() const { return tmem_formate; }
    qz::memtable::MemTable* qzmem_kennungen() const { return tmem_kennungen; }
    qz::memtable::MemTable* qzmem_lookupdaten() const { return tmem_lookup; }
    qz::memtable::MemTable* qzmem_fortrasdaten() const { return tmem_fortrasdaten; }
    qz::memtable::MemSql* qzmemsql() const { return fmemsql; }
    tqzAdsConnection* connection() const { return fADSConnection.data(); }
    const std::vector<CodeInfo>& codes() const { return fCodes; }

    bool qzTrigger_Enabled = true;
    int qztrigger_modul = kTriggerModul;
    f_event_Triggersystem_Run_OnFunction qztrigger_onfunction;
    f_event_Triggersystem_Run_OnFunction_ReturnValue qztrigger_returnvalue;
    QPointer<t_qz_togonuserdata> qztrigger_LogonUserData;
    QPointer<qz::script::ScriptStringList> vLog;
    QString qzCurrentFileName;
    int qzVerarbeitungsfehler = 0;
    QStringList qzmem_currentfile;
    QPointer<TposDM> qzmem_posdm;

    // Binds both callbacks to the trigger system's runs (nullptr: unbinds them); its error list
    // then also decides whether the import's transaction is committed.
    void bindTriggerSystem(tqzERPTriggerSystem* vts);

    static const QString kEventName;
    static const QString kEventDescription;
    static const QString kTriggerDisabledNote;

private:
    struct Description {
        std::vector<CodeInfo> codes; // ascending record code
        std::vector<LookupInfo> lookups;
    };
    static Description parseDescription(const QStringList& vdaten);
    static WriteOptions writeOptions(const QString& voptions);
    void publishDescription(Description&& d);
    void readLines();
    void runTrigger(int vfilenr);
    // The first data row in primary-index order whose columns match; -1 when none.
    int findDataRow(int vFileNr, const QString* vkennung, const QString* vqzfieldname, int vBorderoPos,
                    const int* vidx, int vCurrentCounter) const;
    QString fieldText(const CodeInfo& code, const FieldInfo& f, const QString& value) const;

    qz::memtable::MemTable* tmem_formate;
    qz::memtable::MemTable* tmem_kennungen;
    qz::memtable::MemTable* tmem_lookup;
    qz::memtable::MemTable* tmem_fortrasdaten;
    qz::memtable::MemSql* fmemsql;
    QPointer<tqzAdsConnection> fADSConnection;
    QPointer<tqzERPTriggerSystem> fTriggerSystem;
    std::vector<CodeInfo> fCodes;
    std::vector<LookupInfo> fLookups;
};

// The value of a named value name$(value)$ in vtext (exact name; "" when absent).
QString qzFortrasNamedValue(const QString& vtext, const QString& vname);
