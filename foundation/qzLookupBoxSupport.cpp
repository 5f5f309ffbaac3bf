/*
 * Supplies the small steps that the lookup boxes share while they search, handle keys and are
 * left, and ties a box widget to a component in the owner tree. The free functions keep no state
 * of their own. LookupBoxComponent gets both its pointers in attachComponent, so that call must
 * come before the name, owner and release calls, which dereference them.
 */
#include "foundation/qzLookupBoxSupport.h"

#include "foundation/qzForm.h"
#include "platform/ui/form_component.h"

namespace qz::foundation {

QString rightTrimmed(const QString& vtext) {
    qsizetype n = vtext.size();
    while (n > 0 && vtext.at(n - 1).isSpace())
        --n;
    return vtext.left(n);
}

void setLookupItems(qz::ui::LookupView& vview, const QStringList& vitems) {
    vview.beginUpdate();
    vview.setItems(vitems);
    vview.endUpdate();
}

tqzAdsConnection* lookupConnection(QPointer<tqzAdsConnection>& vconnection) {
    // A deleted connection turns the QPointer null, so the main form's is fetched again; without a
    // main form the result is nullptr.
    if (!vconnection)
        if (tqzRibbonForm* main = qzMainRibbonForm()) vconnection = main->ADSDataBase();
    return vconnection.data();
}

bool lookupAborted(const QPointer<QObject>& vabortButton, const std::function<QObject*()>& vfocusedControl) {
    return vabortButton && vfocusedControl && vfocusedControl() == vabortButton.data();
}

void forwardKeyUp(const tqzKeyUpEvent& vhandler, QObject* vsender, int& vkey, int vshift) {
    if (!vhandler) return;
    // The handler changes a quint16, so it works on a copy; setting that to 0 makes vkey 0.
    quint16 key = quint16(vkey);
    vhandler(vsender, key, vshift);
    vkey = key;
}

void closeQuietly(tqzAdsQuery& vquery) {
    try {
        vquery.close();
    } catch (...) {
    }
}

// --- LookupBoxComponent ------------------------------------------------------------------------

void LookupBoxComponent::attachComponent(QWidget* vwidget, qz::rtl::Component* vowner) {
    fWidget = vwidget;
    fComponent = new qz::ui::FormComponent(vwidget, vowner);
}

void LookupBoxComponent::releaseComponent() {
    fComponent->releaseForm();
    // A component whose destruction is already under way must not be deleted a second time.
    if (!fComponent->isDestroying()) delete fComponent;
}

qz::rtl::Component* LookupBoxComponent::component() const {
    return fComponent;
}

qz::rtl::Component* LookupBoxComponent::Owner() const {
    return fComponent->owner();
}

QString LookupBoxComponent::Name() const {
    return fComponent->name();
}

void LookupBoxComponent::setName(const QString& vname) {
    fComponent->setName(vname);
    fWidget->setObjectName(vname);
}

} // namespace qz::foundation
