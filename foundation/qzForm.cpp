/*
 * Gives each new form its starting database connection, taken once in the constructor from the
 * owning form or, for a TqzForm, also from the main form.
 */
#include "foundation/qzForm.h"

#include "platform/ui/form_component.h"

// A null vform gives nullptr, as qobject_cast passes null through, so the constructors need not
// test what formOf() returns.
tqzAdsConnection* qzFormConnection(const QWidget* vform) {
    if (const auto* f = qobject_cast<const TqzForm*>(vform)) return f->_form_ADSDataBase();
    if (const auto* f = qobject_cast<const tqzRibbonForm*>(vform)) return f->ADSDataBase();
    return nullptr;
}

tqzRibbonForm* qzMainRibbonForm() {
    return qobject_cast<tqzRibbonForm*>(qz::ui::mainForm());
}

// --- TqzForm ----------------------------------------------------------------------------------

TqzForm::TqzForm(qz::rtl::Component* AOwner, QWidget* parent) : tqzBaseform(AOwner, parent) {
    QWidget* main = qz::ui::mainForm();
    // Each step overrides the previous one when it finds a connection.
    if (AOwner == qz::ui::application() && main && main != this)
        if (tqzAdsConnection* c = qzFormConnection(main)) f_form_ADSDataBase = c;
    if (tqzAdsConnection* c = qzFormConnection(qz::ui::formOf(AOwner))) f_form_ADSDataBase = c;
    // The owner's connection, looked up last, wins over the main form's; this fallback serves
    // forms for which both steps found none.
    if (!f_form_ADSDataBase)
        if (tqzRibbonForm* ribbon = qzMainRibbonForm()) f_form_ADSDataBase = ribbon->ADSDataBase();
}

TqzForm::~TqzForm() {
    f_form_ADSDataBase = nullptr;
}

// --- tqzRibbonForm ----------------------------------------------------------------------------

tqzRibbonForm::tqzRibbonForm(qz::rtl::Component* AOwner, QWidget* parent)
    : tqzBaseRibbonForm(AOwner, parent) {
    // There is no fallback to the main form here: without such an owner the connection stays null
    // until set.
    if (const auto* f = qobject_cast<const tqzRibbonForm*>(qz::ui::formOf(AOwner)))
        if (f->ADSDataBase()) fADSDataBase = f->ADSDataBase();
}

tqzRibbonForm::~tqzRibbonForm() {
    fADSDataBase = nullptr;
}
