/*
 * Connects the button's own clicked signal to runOnClick(), which passes the button to OnClick
 * when a handler is set. Name and ownership live in the FormComponent made by the constructor,
 * while fOwner is a separate guarded pointer behind qzOwner().
 */
#include "foundation/qzcxtriggerbuttonunit.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/error_report.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

tqzcxtriggerbutton::tqzcxtriggerbutton(qz::rtl::Component* AOwner, QWidget* parent)
    : QPushButton(parent), fOwner(AOwner) {
    fComponent = new qz::ui::FormComponent(this, AOwner);
    connect(this, &QPushButton::clicked, this, &tqzcxtriggerbutton::runOnClick);
}

tqzcxtriggerbutton::~tqzcxtriggerbutton() {
    fComponent->releaseForm();
    if (!fComponent->isDestroying()) delete fComponent;
}

qz::rtl::Component* tqzcxtriggerbutton::component() const {
    return fComponent;
}

qz::rtl::Component* tqzcxtriggerbutton::Owner() const {
    return fComponent->owner();
}

QString tqzcxtriggerbutton::Name() const {
    return fComponent->name();
}

void tqzcxtriggerbutton::setName(const QString& vname) {
    fComponent->setName(vname);
    setObjectName(vname);
}

qz::rtl::Component* tqzcxtriggerbutton::qzOwner() const {
    return fOwner.data();
}

void tqzcxtriggerbutton::setqzOwner(qz::rtl::Component* vowner) {
    // Redirects the property alone: the component is not moved, so Owner() and qzOwner() can
    // differ afterwards.
    fOwner = vowner;
}

void tqzcxtriggerbutton::runOnClick() {
    if (!OnClick) return;
    // Copied first: the handler may replace OnClick or delete the button.
    const TqzNotifyEvent handler = OnClick;
    qz::ui::reportErrors([&] { handler(this); });
}
