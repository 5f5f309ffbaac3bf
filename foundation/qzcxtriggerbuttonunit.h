// Unit qzcxtriggerbuttonunit: tqzcxtriggerbutton, a button that carries the module number and
// the name of a script trigger.
//
// The button does nothing by itself: the host, or the script form builders, set OnClick to the
// host main form's trigger-click handler (tqzRibbonForm::OnTriggerClick), which reads
// qzTriggerModul and qzTriggerName from the sender. A click calls OnClick with the button; an
// exception of the handler is reported through the message hook and never reaches the event
// loop.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <functional>

namespace qz::rtl {
class Component;
}
namespace qz::ui {
class FormComponent;
}

// A notify event: called with the object that fired it.
using TqzNotifyEvent = std::function<void(QObject* Sender)>;

class tqzcxtriggerbutton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int qzTriggerModul READ qzTriggerModul WRITE setqzTriggerModul)
    Q_PROPERTY(QString qzTriggerName READ qzTriggerName WRITE setqzTriggerName)
    Q_PROPERTY(qz::rtl::Component* qzOwner READ qzOwner WRITE setqzOwner)
    Q_PROPERTY(QString Caption READ text WRITE setText)
    Q_PROPERTY(QString Name READ Name WRITE setName)

public:
    explicit tqzcxtriggerbutton(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~tqzcxtriggerbutton() override;

    // The button among its owner's components (names, FindComponent); the owner deletes it.
    qz::rtl::Component* component() const;
    qz::rtl::Component* Owner() const;
    QString Name() const;
    // Raises EComponentError for a duplicate or invalid name among the owner's components.
    void setName(const QString& vname);

    int qzTriggerModul() const { return fTriggerModul; }
    void setqzTriggerModul(int vmodul) { fTriggerModul = vmodul; }
    const QString& qzTriggerName() const { return fTriggerName; }
    void setqzTriggerName(const QString& vname) { fTriggerName = vname; }
    // The owner at construction unless changed; nullptr once that component is gone.
    qz::rtl::Component* qzOwner() const;
    void setqzOwner(qz::rtl::Component* vowner);

    // Clicks the button as a person would (also when OnClick is empty).
    void Click() { click(); }

    TqzNotifyEvent OnClick;

private:
    void runOnClick();

    qz::ui::FormComponent* fComponent = nullptr;
    int fTriggerModul = -1;
    QString fTriggerName;
    QPointer<qz::rtl::Component> fOwner;
};
