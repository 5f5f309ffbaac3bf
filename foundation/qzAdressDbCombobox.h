// Unit qzAdressDbCombobox: tqzAdressDbCombobox, the drop-down edit in which the user types the
// short name of an address.
//
// While the user types, the box lists matching short names of table adressen (optionally of one
// address category, table kdkat); leaving the box resolves the text to one address and writes
// its number, short name, contact-person id and, when asked, its address text into the bound
// dataset's record, and fires the found and not-found events.
//
// The logic lives in tqzAdressDbComboboxLogic, which sees the edit only as a qz::ui::LookupView,
// so tests drive it key by key without a window; the box is the widget that forwards its events
// to it. The exit processing runs at most once within 100 ms (leaving, closing the list and
// Enter follow each other); the time comes from an injected steady clock.
//
// All SQL templates are filled with statement parameters (qzLookupSqlTemplate.h): a typed text
// never becomes SQL. The list queries escape "%", "_" and "\" of the typed text when their
// template declares ESCAPE (the defaults do), so a typed "_" is no wildcard. A search text that
// begins with "%" makes no query; the error text "Searchstring should not start with %" is kept.
// Database errors pass to the caller of the handler (the widget reports them), except those of
// the address text, which are reported through the message hook and leave the field alone.
#pragma once

#include "foundation/qzAdsTable.h"
#include "foundation/qzLookupBoxSupport.h"
#include "platform/ui/data_binding.h"
#include "platform/ui/lookup_edit.h"

#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace qz::rtl {
class Component;
}

enum Tqzkdkat_Types {
    qzkdkat_Auftraggeber,
    qzkdkat_Frachtzahler,
    qzkdkat_Frachtfuehrer,
    qzkdkat_Agent,
    qzkdkat_Absender,
    qzkdkat_Empfaenger,
    qzkdkat_Besteller,
    qzkdkat_Lieferant,
    qzkdkat_Zolladresse,
    qzkdkat_Zwischenlager,
    qzkdkat_SGutTerminal,
    qzkdkat_Airline,
    qzkdkat_Alle,
    qzkdkat_Speditionslagerkunde,
};

// The category id (kdkat.katid) of a category.
int qzKdKategorieId(Tqzkdkat_Types vtype);
// The category of an id; empty for ids without one (9, 12, 13, 14, 17, ...).
std::optional<Tqzkdkat_Types> qzKdKategorieOf(int vid);

// The role of an address in an order (stored only).
enum tqzposadresse_types {
    qzposadr_none,
    qzposadr_Absender,
    qzposadr_Empfanger,
    qzposadr_Zwischenlager,
    qzposadr_WeitereLadestellenAbsender,
    qzposadr_WeitereLadestellenEmpfanger,
    qzposadr_WeitereLadestellenZwischenlager,
    qzposadr_AbwAbsender,
    qzposadr_AbwEmpfanger,
    qzposadr_Notify,
    qzposadr_trigger0,
    qzposadr_trigger1,
    qzposadr_trigger2,
    qzposadr_trigger3,
    qzposadr_trigger4,
    qzposadr_trigger5,
};

using tqzAdressdbcombobox_OnFound = std::function<void(QObject* Sender, int vKnummer, const QString& vKkurz)>;

// A steady clock in milliseconds.
using tqzMillisecondClock = std::function<qint64()>;
tqzMillisecondClock qzSteadyClock();

class tqzAdressDbComboboxLogic {
public:
    // vview and vsender (the object the events name) must outlive the logic.
    tqzAdressDbComboboxLogic(qz::ui::LookupView& vview, QObject* vsender, tqzAdsConnection* vconnection);
    virtual ~tqzAdressDbComboboxLogic();
    tqzAdressDbComboboxLogic(const tqzAdressDbComboboxLogic&) = delete;
    tqzAdressDbComboboxLogic& operator=(const tqzAdressDbComboboxLogic&) = delete;

    // --- published ---
    QObject* qzAbortButton() const { return fAbortButton.data(); }
    void setqzAbortButton(QObject* vbutton) { fAbortButton = vbutton; }
    tqzAdsConnection* ADSDataBase() const { return fConnection.data(); }
    void setADSDataBase(tqzAdsConnection* vconnection) { fConnection = vconnection; }
    int qzKategorie() const { return fKategorie; }
    void setqzKategorie(int vid);
    Tqzkdkat_Types qzKdKategorie() const { return fKdKategorie; }
    void setqzKdKategorie(Tqzkdkat_Types vtype);
    int qzMinChas = 0;
    bool qzLookupActivated = true;
    bool qzAllowFalseEntry() const { return fAllowFalseEntry; }
    void setqzAllowFalseEntry(bool von) { fAllowFalseEntry = von; }
    QString qzNRField;
    QString qzKURZField;
    QString qzAPIDField;
    QString qzAdresseMemoField;
    bool qzEnterKeyDoExit = true;
    int mycurrentnr() const { return fCurrentNr; }
    const QString& mycurrentkurz() const { return fCurrentKurz; }
    int mycurrentapid() const { return fCurrentApid; }
    // The box's own lists; the setters copy the lines.
    QStringList& qzsqlkurznametest_0_kat() { return sqlTemplate(tqzAdressSql::KurzTest0); }
    void setqzsqlkurznametest_0_kat(const QStringList& v) { sqlTemplate(tqzAdressSql::KurzTest0) = v; }
    QStringList& qzsqlkurznametest_1_kat() { return sqlTemplate(tqzAdressSql::KurzTest1); }
    void setqzsqlkurznametest_1_kat(const QStringList& v) { sqlTemplate(tqzAdressSql::KurzTest1) = v; }
    QStringList& qzsqlgetkurznamefromnr() { return sqlTemplate(tqzAdressSql::KurzFromNr); }
    void setqzsqlgetkurznamefromnr(const QStringList& v) { sqlTemplate(tqzAdressSql::KurzFromNr) = v; }
    QStringList& qzsqlselect2array_0_kat() { return sqlTemplate(tqzAdressSql::List0); }
    void setqzsqlselect2array_0_kat(const QStringList& v) { sqlTemplate(tqzAdressSql::List0) = v; }
    QStringList& qzsqlselect2array_1_kat() { return sqlTemplate(tqzAdressSql::List1); }
    void setqzsqlselect2array_1_kat(const QStringList& v) { sqlTemplate(tqzAdressSql::List1) = v; }
    enum class tqzAdressSql { KurzTest0, KurzTest1, KurzFromNr, List0, List1 };
    QStringList& sqlTemplate(tqzAdressSql vwhich);
    // Lets an outside list object hold a template's lines (a script's view of it, which the
    // script may change in place); vstorage takes the current lines. When vguard is destroyed
    // the box goes back to its own list (with the lines it had when the storage was attached).
    void attachSqlTemplate(tqzAdressSql vwhich, QStringList* vstorage, QObject* vguard);
    QString qzsqlselect2array_kurzname = QStringLiteral("k_kurz");
    tqzposadresse_types qzAdressenZiel_Type = qzposadr_none;
    tqzKeyUpEvent qzOnKeyUp;
    tqzKeyPressEvent qzOnKeypress;
    tqzOnExitEvent qzOnExit;
    tqzOnExitEvent qzNotFound;
    tqzAdressdbcombobox_OnFound qzOnFound;
    tqzDatabinding* Databinding() const { return fDatabinding.get(); }

    // --- handlers of the edit and the binding (the widget calls them; tests too) ---
    void doEnter();
    void doKeyUp(int& vkey, int vshift);
    void doKeyPress(QChar& vkey);
    void doExit();
    void doDataChange();
    void doUpdateData();
    // The user changed the text: the binding has a value to store.
    void markModified();

    // --- the operations behind them ---
    // Fills the list from the typed text (runs only when neither busy nor locked).
    void lookup();
    // Resolves the text to an address; the valid flag takes the outcome.
    bool resolve();
    // Resolves and writes the address into the bound record.
    void writeBack(bool vevents);
    // The address text of mycurrentnr (lines ended with CR LF); empty when the query failed
    // (the error is then reported).
    std::optional<QString> addressText();
    // The first field of the first row of a template's query; vdefault when null or no row;
    // 0 without connection.
    qz::rtl::Variant scalarQuery(const QString& vtemplate, const QList<qz::rtl::Variant>& vvalues,
                                 const QString& vdefault);

    // --- state (read-only) ---
    bool isValid() const { return fValid; }
    bool isBusy() const { return fBusy; }
    bool lookupLocked() const { return fLookupLock; }
    const QString& errorText() const { return fErrorText; }
    // The lookup queries run so far (tests and the benchmark).
    int lookupQueryCount() const { return fLookupQueries; }

    // --- seams ---
    tqzMillisecondClock qzClock;
    // The control holding the focus (default: the application's focus widget).
    std::function<QObject*()> qzFocusedControl;

protected:
    qz::ui::LookupView& view() const { return fView; }

private:
    tqzAdsConnection* connection();
    qz::db::Dataset* dataSet() const;
    bool editing() const;
    QString apidFieldName() const;
    void setField(const QString& vname, const qz::rtl::Variant& vvalue);
    void clearCurrent();
    void clearFields();
    void reset();
    QString searchText(const QString& vwork) const;
    bool lookupDue(const QString& vs, int vm) const;
    void runLookupQuery(const QString& vs);

    qz::ui::LookupView& fView;
    QObject* fSender;
    QPointer<tqzAdsConnection> fConnection;
    QPointer<QObject> fAbortButton;
    int fKategorie = 0;
    Tqzkdkat_Types fKdKategorie = qzkdkat_Alle;
    bool fAllowFalseEntry = false;
    int fCurrentNr = 0;
    QString fCurrentKurz;
    int fCurrentApid = 0;
    struct SqlSlot {
        QStringList own;
        QStringList* external = nullptr;
        QPointer<QObject> guard;
    };
    SqlSlot fSql[5];
    std::unique_ptr<tqzDatabinding> fDatabinding;
    std::unique_ptr<tqzAdsQuery> fLookupQuery;
    bool fValid = false;
    bool fBusy = false;
    bool fLookupLock = false;
    bool fInEnter = false;
    bool fInDataChange = false;
    std::optional<qint64> fLastExit;
    QString fErrorText;
    int fLookupQueries = 0;
};

class tqzAdressDbCombobox : public qz::ui::LookupEdit,
                            public tqzAdressDbComboboxLogic,
                            public qz::foundation::LookupBoxComponent {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE setName)

public:
    // The connection: the owning form's when it has one, else the main form's (a ribbon form).
    explicit tqzAdressDbCombobox(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~tqzAdressDbCombobox() override;
};
