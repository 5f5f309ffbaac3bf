// Unit qzAPOSDbCombobox: tqzLookupDbCombobox, the drop-down edit that lists the values of one
// column of an SQL query as the user types, checks on leaving that the value exists, and stores
// it in the bound field. The default query lists order numbers (column a_pos of positionen),
// newest first; query and column are published, so the box serves any single-column lookup.
//
// The query template takes the search value at "%s" (bound as a statement parameter, see
// qzLookupSqlTemplate.h) and the automatic filter of the assigned tqzComponentSettings at
// "$autofilter$" or ":autofilter" (either, ignoring case, in the lookup and in the check). The
// filter is SQL of the host; "and " is put before it unless its first word is "and" in any
// case. With ESCAPE in the template (the default) "%", "_" and "\" of the typed text are no
// wildcards, so the check finds exactly the typed value.
//
// The logic lives in tqzLookupDbComboboxLogic (window-free, tests drive it key by key); the box
// is the widget. A check without any connection (none given, no ribbon main form) is reported
// through the message hook and changes nothing.
#pragma once

#include "foundation/qzAdsTable.h"
#include "foundation/qzComponentSettingsUnit.h"
#include "foundation/qzLookupBoxSupport.h"
#include "platform/ui/data_binding.h"
#include "platform/ui/lookup_edit.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace qz::rtl {
class Component;
}

using tqzLookupDbCombobox_OnFound = std::function<void(QObject* Sender, const QString& vsuchtext)>;

// The default query template.
QString qzLookupDbComboboxDefaultSql();
// The automatic filter of a settings component as it goes into the query ("" without one).
QString qzLookupAutoFilter(const tqzComponentSettings* vsettings);

class tqzLookupDbComboboxLogic {
public:
    tqzLookupDbComboboxLogic(qz::ui::LookupView& vview, QObject* vsender, tqzAdsConnection* vconnection);
    virtual ~tqzLookupDbComboboxLogic();
    tqzLookupDbComboboxLogic(const tqzLookupDbComboboxLogic&) = delete;
    tqzLookupDbComboboxLogic& operator=(const tqzLookupDbComboboxLogic&) = delete;

    // --- published ---
    QObject* qzAbortButton() const { return fAbortButton.data(); }
    void setqzAbortButton(QObject* vbutton) { fAbortButton = vbutton; }
    tqzAdsConnection* ADSDataBase() const { return fConnection.data(); }
    void setADSDataBase(tqzAdsConnection* vconnection) { fConnection = vconnection; }
    int qzMinChas = 2;
    bool qzLookupActivated = true;
    bool qzAllowFalseEntry() const { return fAllowFalseEntry; }
    void setqzAllowFalseEntry(bool von) { fAllowFalseEntry = von; }
    bool qzEnterKeyDoExit = true;
    tqzKeyUpEvent qzOnKeyUp;
    tqzKeyPressEvent qzOnKeypress;
    tqzOnExitEvent qzOnExit;
    tqzOnExitEvent qzNotFound;
    tqzLookupDbCombobox_OnFound qzOnFound;
    QString qzSQL_Liste;
    QString qzSQL_feldname = QStringLiteral("a_pos");
    qz::ui::CharCase qzCharCase() const { return fCharCase; }
    void setqzCharCase(qz::ui::CharCase vcase);
    tqzDatabinding* qzDatabinding() const { return fDatabinding.get(); }
    tqzComponentSettings* qzComponentSettings() const { return fSettings.data(); }
    void setqzComponentSettings(tqzComponentSettings* vsettings) { fSettings = vsettings; }

    // --- operations ---
    // The lookup run: fills the list from the typed text (only when neither busy nor locked).
    virtual void doLookup();
    virtual void privateOnKeyUp(QObject* Sender, int& Key, int Shift);
    virtual void privateOnKeyPress(QObject* Sender, QChar& Key);
    virtual void privateOnExit(QObject* Sender);
    // The text of the column qzSQL_feldname in the current record of the lookup query.
    virtual void get_lookupitem_text(QString& vtext);
    // Runs the lookup once: everything the query lists (true) or from the current text (false).
    void doFill(bool vall);
    // Locks the lookup, closes the list, clears the items and the text.
    void do_Cleanup();
    void doClear() { do_Cleanup(); }

    // The bound record changed / is about to be posted.
    void doDataChange();
    void doUpdateData();
    void markModified();

    // The value check of the exit processing.
    enum class Check { Known, Unknown, NoConnection };
    // Whether the box's right-trimmed text is a value of the query; vvalue becomes the stored
    // spelling (Known) or "" (Unknown); an empty text is Unknown and leaves vvalue as it is.
    Check checkValue(QString& vvalue);

    // --- state ---
    bool isValid() const { return fValid; }
    bool lookupLocked() const { return fLookupLock; }
    const QString& lastSearchText() const { return fLastSearch; }
    int lookupQueryCount() const { return fLookupQueries; }

    std::function<QObject*()> qzFocusedControl;

protected:
    qz::ui::LookupView& view() const { return fView; }

private:
    tqzAdsConnection* connection();
    qz::db::Dataset* dataSet() const;
    bool editing() const;
    // The template filled with the (escaped) value followed by vsuffix, and the filter.
    QString buildSql(const QString& vvalue, const QString& vsuffix,
                     QList<QPair<QString, qz::rtl::Variant>>& vparams) const;
    void setBoundField(const QString& vvalue);

    qz::ui::LookupView& fView;
    QPointer<tqzAdsConnection> fConnection;
    QPointer<QObject> fAbortButton;
    QPointer<tqzComponentSettings> fSettings;
    bool fAllowFalseEntry = false;
    qz::ui::CharCase fCharCase = qz::ui::CharCase::UpperCase;
    std::unique_ptr<tqzDatabinding> fDatabinding;
    std::unique_ptr<tqzAdsQuery> fLookupQuery;
    QString fLastSearch;
    bool fValid = false;
    bool fBusy = false;
    bool fLookupLock = false;
    int fLookupQueries = 0;
};

class tqzLookupDbCombobox : public qz::ui::LookupEdit,
                            public tqzLookupDbComboboxLogic,
                            public qz::foundation::LookupBoxComponent {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE setName)

public:
    // The connection: the owning form's when it has one (the lookup run takes the main form's
    // later when there is none).
    explicit tqzLookupDbCombobox(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~tqzLookupDbCombobox() override;
};
