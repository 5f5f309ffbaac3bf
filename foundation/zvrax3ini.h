// Unit zvrax3ini: the settings table component tZVrax3Ini.
//
// The ERP keeps its settings in the table vrax3ini (qzDBTableName), one row per setting
// identified by branch (NL = qzNL), module (MODUL, -1 system-wide), user (BENUTZER, -1 all
// users), folder (ORDNER) and name (NAME); folder and name are stored lower-case and compared
// without case. Scripts reach the component as `zini`.
//
// Reads take the first matching row in the table's order (its key column, else the database's
// row id), and writes update that row. Every value (branch, module, user, folder, name,
// description, value) is a bound statement parameter.
//
// Several workstations at once: a setting is added by one statement that adds it only when no
// row of it exists. The ERP schema keeps one row per setting (a unique index; databases that
// held doubled rows before keep them and go without it), and a row that another workstation has
// just added counts as existing: checkcreatevalue then answers its value and never resets it,
// writeini updates it (the last write wins).
//
// Busy guard: one operation at a time per component. A call made while an operation of the
// same component is running on the same thread (re-entered from a message or event handler
// deeper in that operation's call stack) can never be waited for; it fails at once with
// EZVrax3IniBusy naming both operations. A call from another thread waits (50 ms steps).
//
// WERT is text: numbers with a fraction, dates and Booleans are written behind a type tag in
// fixed forms ("{qz:double}0.19", "{qz:date}2024-03-05", "{qz:boolean}True") and read back as
// those values, whatever the process formats are when writing and when reading; texts and whole
// numbers are stored as they are, and untagged text (also what earlier versions stored) reads
// back unchanged.
//
// Database errors (a missing table, a closed connection) reach the caller as EDatabaseError;
// the busy mark is cleared on the way out.
//
// Snapshot: a run that must see one state of the settings (a booking, a batch) holds a
// Snapshot of the component; while one lives, each setting is read from the table once and
// then answered from memory, and the component's own writes and deletes keep what it remembers
// current. Changes made past the component (another workstation, plain SQL) are seen by the
// next run. Snapshots nest; the remembered rows go with the outermost one.
#pragma once

#include "foundation/qzAdsTable.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <atomic>

// A settings operation re-entered while another one of the same component runs below it.
class EZVrax3IniBusy : public qz::rtl::Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EZVrax3IniBusy"); }
};

inline constexpr const char* kqzVrax3IniDefaultTable = "vrax3ini";
inline constexpr const char* kqzLastSettingsFolder = "lastsettings";
inline constexpr const char* kqzLastSettingsDescription = "Status Auswahlfeld";
// User numbers of the listings: every user; every user with "<user> -> (<value>)" values.
constexpr int kqzAllUsers = -2;
constexpr int kqzAllUsersTagged = -3;

class tZVrax3Ini : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QString qzDBTableName READ qzDBTableName WRITE setqzDBTableName)
    Q_PROPERTY(int qzNL READ qzNL WRITE setqzNL)

public:
    explicit tZVrax3Ini(qz::rtl::Component* AOwner = nullptr);
    ~tZVrax3Ini() override;

    // The table's name: a plain SQL name (letters, digits, "_", one optional "schema."); any
    // other text raises EDatabaseError when an operation builds its statement.
    QString qzDBTableName() const { return fTableName; }
    void setqzDBTableName(const QString& vname) { fTableName = vname; }
    int qzNL() const { return fNL; }
    void setqzNL(int vnl) { fNL = vnl; }
    tqzAdsConnection* ADSConnection() const { return fConnection.data(); }
    void setADSConnection(tqzAdsConnection* vconnection) { fConnection = vconnection; }
    // Whether an operation is running.
    bool isBusy() const { return fBusyOperation.loadAcquire() != nullptr; }

    // A blank table name becomes "vrax3ini"; a given connection becomes the component's.
    void Initialize(tqzAdsConnection* vDatabase);

    qz::rtl::Variant readini(int MODUL, int BENUTZER, const QString& ORDNER, const QString& NAME,
                             const qz::rtl::Variant& STANDARDWERT);
    // As readini; a matching row also sets vDescription to its INFO.
    qz::rtl::Variant read_withdescription(int MODUL, int BENUTZER, const QString& ORDNER, const QString& NAME,
                                          const qz::rtl::Variant& STANDARDWERT, QString& vDescription);
    // Updates the first matching row or appends one; a blank BESCHREIBUNG keeps a stored INFO.
    bool writeini(int MODUL, int BENUTZER, const QString& ORDNER, const QString& NAME,
                  const QString& BESCHREIBUNG, const qz::rtl::Variant& WERT);
    // The stored value; a missing setting is written with stdwert and the description first.
    qz::rtl::Variant checkcreatevalue(int modul, int benutzer, const QString& ordner, const QString& name,
                                      const QString& beschreibung, const qz::rtl::Variant& stdwert);
    bool valueexists(int modul, int benutzer, const QString& ordner, const QString& name);
    bool keyexists(int modul, int benutzer, const QString& ordner);
    // Deletes exactly the named setting (every row that matches it).
    bool valuedelete(int modul, int benutzer, const QString& ordner, const QString& name);

    // Listings of a folder in the table's order; benutzer -2 lists every user, and in
    // names2values -3 too, with each value as "<BENUTZER> -> (<WERT>)". names2values assigns
    // name=value lines as a string list does: a later row of the same name replaces the
    // earlier value in its place, an empty value removes the line.
    QStringList values(int modul, int benutzer, const QString& ordner);
    QStringList names(int modul, int benutzer, const QString& ordner);
    QStringList names2values(int modul, int benutzer, const QString& ordner);

    // writeini / readini in folder "lastsettings" with the description "Status Auswahlfeld".
    bool lastsettings_save(int modul, int vbenutzer, const QString& name, const qz::rtl::Variant& wert);
    qz::rtl::Variant lastsettings_load(int modul, int vbenutzer, const QString& name,
                                       const qz::rtl::Variant& stdwert);

    // See the unit comment. A null component makes an empty snapshot.
    class Snapshot {
    public:
        explicit Snapshot(tZVrax3Ini* vini);
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

    private:
        QPointer<tZVrax3Ini> fIni;
    };

    // A new live query on the component's connection, owned by the component, with filter
    // counting and fresh record counts on.
    tqzAdsQuery* CreateQueryComponent();

    // The text a value is stored as in WERT with the kind recorded in WERTTYP ("double",
    // "currency", "date", "boolean"; empty for texts and whole numbers), and the value a stored
    // text stands for under its kind (a text without a kind comes back unchanged).
    struct StoredValue {
        qz::rtl::Variant text;
        QString type;
    };
    static StoredValue storedValue(const qz::rtl::Variant& vvalue);
    static qz::rtl::Variant valueOf(const qz::rtl::Variant& vstored, const QString& vtype);

private:
    class BusyGuard;
    struct Row {
        bool found = false;
        qz::rtl::Variant key;
        qz::rtl::Variant value;
        QString info;
    };

    QString table() const;
    QString orderColumn();
    bool hasTypeColumn();
    // The first matching row; inside a snapshot a row read before is answered from memory.
    Row firstMatch(int vmodul, int vbenutzer, const QString& vordner, const QString& vname);
    Row readFirstMatch(int vmodul, int vbenutzer, const QString& vordner, const QString& vname);
    QString snapshotKey(int vmodul, int vbenutzer, const QString& vordner, const QString& vname) const;
    bool write(int vmodul, int vbenutzer, const QString& vordner, const QString& vname,
               const QString& vdescription, const qz::rtl::Variant& vvalue);
    bool insertIfAbsent(int vmodul, int vbenutzer, const QString& vordner, const QString& vname,
                        const QString& vdescription, const StoredValue& vstored);
    bool addOrFind(int vmodul, int vbenutzer, const QString& vordner, const QString& vname,
                   const QString& vdescription, const StoredValue& vstored, Row& row);
    void remember(int vmodul, int vbenutzer, const QString& vordner, const QString& vname, const Row& vbefore,
                  const QString& vdescription, const StoredValue& vstored);
    enum class Listing { Values, Names, Names2Values };
    QStringList list(int vmodul, int vbenutzer, const QString& vordner, Listing vlisting);

    QString fTableName = QString::fromLatin1(kqzVrax3IniDefaultTable);
    // The last table name that table() accepted, as spelled and as it goes into statements.
    mutable QString fCheckedSpelling, fCheckedTable;
    int fNL = 0;
    QPointer<tqzAdsConnection> fConnection;
    QMutex fMutex;
    std::atomic<Qt::HANDLE> fBusyThread{nullptr};
    QAtomicPointer<const char> fBusyOperation;
    // The order column found for (connection, table).
    QPointer<tqzAdsConnection> fOrderConnection;
    QString fOrderTable, fOrderColumn;
    bool fTypeColumn = false;
    // The rows a snapshot remembers, for (connection, table) as they were when first read.
    // The native text of readFirstMatch's statement and what it was made for.
    QString fReadKey, fReadSql;
    int fSnapshotDepth = 0;
    QHash<QString, Row> fSnapshotRows;
    // snapshotKey's answers by the spelling of the setting asked for.
    struct Spelling {
        QString table;
        int nl, modul, benutzer;
        QString ordner, name;
        bool operator==(const Spelling& o) const {
            return nl == o.nl && modul == o.modul && benutzer == o.benutzer && table == o.table &&
                   ordner == o.ordner && name == o.name;
        }
        friend size_t qHash(const Spelling& s, size_t seed = 0) {
            return qHashMulti(seed, s.table, s.nl, s.modul, s.benutzer, s.ordner, s.name);
        }
    };
    mutable QHash<Spelling, QString> fSnapshotKeys;
    QPointer<tqzAdsConnection> fSnapshotConnection;
};
