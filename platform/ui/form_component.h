// Forms in the component model: the application object, the main form, and the component
// that stands for a form in the owner tree.
//
// A form is a QWidget, so it cannot be a Component itself (both are QObjects). Each form of
// ours owns a FormComponent instead: components created "on the form" (queries, helpers,
// trigger systems) are owned by it, and other forms name it as their owner. The owner is kept
// apart from the Qt parent: a form may be owned by another form or by the application object
// and still be a top-level window.
//
// The form is linked to its FormComponent (qz::rtl::componentOf(form) finds it), so that a form
// given where an owner is expected stands for its component.
//
// Lifetime: deleting the form deletes its FormComponent (and with it everything the form
// owns); deleting the FormComponent, for instance because its owner goes, deletes the form.
#pragma once

#include "platform/rtl/component.h"

#include <QPointer>

class QWidget;

namespace qz::ui {

class FormComponent : public qz::rtl::Component {
    Q_OBJECT

public:
    FormComponent(QWidget* form, qz::rtl::Component* owner);
    ~FormComponent() override;

    QWidget* form() const;

    // Called by the form's destructor: the form is going, so this component must not delete it.
    void releaseForm() { form_ = nullptr; }

private:
    QPointer<QObject> form_; // the form (a QWidget), cleared when it is deleted
};

// The application object: the owner of application-owned forms and components. Made on first
// use; the components it owns are deleted when the Qt application is about to quit (or by
// destroyApplicationComponents()).
qz::rtl::Component* application();
void destroyApplicationComponents();

// The main form of the program (the host sets it; nullptr when none or when it was deleted).
QWidget* mainForm();
void setMainForm(QWidget* form);

// The form a component stands for; nullptr for other components and nullptr.
QWidget* formOf(const qz::rtl::Component* component);

} // namespace qz::ui
