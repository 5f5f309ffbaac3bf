#include "platform/ui/form_component.h"

#include <QCoreApplication>
#include <QWidget>

namespace qz::ui {

FormComponent::FormComponent(QWidget* form, qz::rtl::Component* owner) : Component(owner), form_(form) {
    // So that everything which takes an owner finds this component from the form itself.
    if (form) qz::rtl::setComponentOf(form, this);
}

QWidget* FormComponent::form() const {
    return static_cast<QWidget*>(form_.data());
}

FormComponent::~FormComponent() {
    // Mark the state first so that the form's destructor knows not to delete this component.
    destroying();
    if (QWidget* form = this->form()) {
        form_ = nullptr;
        delete form;
    }
}

namespace {

QPointer<QWidget> g_mainForm;

class ApplicationComponent : public qz::rtl::Component {
public:
    ApplicationComponent() { setName(QStringLiteral("Application")); }
};

ApplicationComponent* g_application = nullptr;

} // namespace

qz::rtl::Component* application() {
    if (!g_application) {
        g_application = new ApplicationComponent;
        // Forms must be gone before the Qt application is torn down.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                             [] { destroyApplicationComponents(); });
    }
    return g_application;
}

void destroyApplicationComponents() {
    if (g_application) g_application->destroyComponents();
}

QWidget* mainForm() {
    return g_mainForm.data();
}

void setMainForm(QWidget* form) {
    g_mainForm = form;
}

QWidget* formOf(const qz::rtl::Component* component) {
    const auto* fc = qobject_cast<const FormComponent*>(component);
    return fc ? fc->form() : nullptr;
}

} // namespace qz::ui
