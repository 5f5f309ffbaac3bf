// Unit qzForm: the form bases with a database connection, TqzForm and tqzRibbonForm.
//
// A form takes the connection of the form of ours that owns it; a form owned by the
// application, or one that finds none, takes the connection of the main form (in the hosting
// ERP program a tqzRibbonForm that owns the ERP connection). The connection is not owned: the
// reference clears itself when the connection is destroyed.
//
// The host's main form (a tqzRibbonForm) also carries the trigger-click handler and the
// script-form close handler that script-made controls and forms receive; nothing in this
// system sets them.
#pragma once

#include "foundation/qzAdsTable.h"
#include "foundation/qzFormbase.h"

#include <QPointer>

using TqzNotifyEvent = std::function<void(QObject* Sender)>;

class TqzForm : public tqzBaseform {
    Q_OBJECT
    Q_PROPERTY(tqzAdsConnection* _form_ADSDataBase READ _form_ADSDataBase WRITE set_form_ADSDataBase)

public:
    explicit TqzForm(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~TqzForm() override;

    tqzAdsConnection* _form_ADSDataBase() const { return f_form_ADSDataBase.data(); }
    void set_form_ADSDataBase(tqzAdsConnection* vconnection) { f_form_ADSDataBase = vconnection; }

private:
    QPointer<tqzAdsConnection> f_form_ADSDataBase;
};

class tqzRibbonForm : public tqzBaseRibbonForm {
    Q_OBJECT

public:
    explicit tqzRibbonForm(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~tqzRibbonForm() override;

    tqzAdsConnection* ADSDataBase() const { return fADSDataBase.data(); }
    void setADSDataBase(tqzAdsConnection* vconnection) { fADSDataBase = vconnection; }

    // Set by the host only; empty counts as absent.
    TqzNotifyEvent OnTriggerClick;
    tqzCloseEvent OnScriptFormClose;

private:
    QPointer<tqzAdsConnection> fADSDataBase;
};

// The connection a form of ours holds (TqzForm or tqzRibbonForm); nullptr for other widgets.
tqzAdsConnection* qzFormConnection(const QWidget* vform);
// The main form when it is a tqzRibbonForm, else nullptr.
tqzRibbonForm* qzMainRibbonForm();
