// What the lookup boxes (tqzLookupDbCombobox, tqzAdressDbCombobox) share: their event types,
// the small steps of their lookup and exit processing, and the component that stands for a box
// in the owner tree.
#pragma once

#include "foundation/qzAdsTable.h"
#include "platform/ui/lookup_edit.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

namespace qz::rtl {
class Component;
}
namespace qz::ui {
class FormComponent;
}

using tqzKeyUpEvent = std::function<void(QObject* Sender, quint16& Key, int Shift)>;
using tqzKeyPressEvent = std::function<void(QObject* Sender, QChar& Key)>;
using tqzOnExitEvent = std::function<void(QObject* Sender)>;

namespace qz::foundation {

// Sets a flag for the lifetime of the guard and clears it when the guard goes (also on a raise):
// a run that is busy cannot start again from its own events.
class FlagGuard {
public:
    explicit FlagGuard(bool& vflag) : fFlag(vflag) { fFlag = true; }
    ~FlagGuard() { fFlag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& fFlag;
};

// The text without trailing white space.
QString rightTrimmed(const QString& vtext);

// Replaces the list of the view in one update.
void setLookupItems(qz::ui::LookupView& vview, const QStringList& vitems);

// The box's connection; without one the main form's (a ribbon form), which the box then keeps.
tqzAdsConnection* lookupConnection(QPointer<tqzAdsConnection>& vconnection);

// Whether the focus went to the box's abort button (the exit processing then checks nothing).
bool lookupAborted(const QPointer<QObject>& vabortButton, const std::function<QObject*()>& vfocusedControl);

// Passes a key to the key-up handler (when set) as the event's 16-bit key and takes back the key
// the handler leaves.
void forwardKeyUp(const tqzKeyUpEvent& vhandler, QObject* vsender, int& vkey, int vshift);

// Closes the query and ignores its errors (for destructors).
void closeQuietly(tqzAdsQuery& vquery);

// The component that stands for a box widget in the owner tree, with the box's Owner and Name.
// The box attaches it first in its constructor and releases it in its destructor.
class LookupBoxComponent {
public:
    qz::rtl::Component* component() const;
    qz::rtl::Component* Owner() const;
    QString Name() const;
    // The component's name, also the widget's object name.
    void setName(const QString& vname);

protected:
    LookupBoxComponent() = default;
    ~LookupBoxComponent() = default;
    LookupBoxComponent(const LookupBoxComponent&) = delete;
    LookupBoxComponent& operator=(const LookupBoxComponent&) = delete;

    void attachComponent(QWidget* vwidget, qz::rtl::Component* vowner);
    // Detaches the component from the widget and deletes it unless it is being destroyed already.
    void releaseComponent();

private:
    QWidget* fWidget = nullptr;
    qz::ui::FormComponent* fComponent = nullptr;
};

} // namespace qz::foundation
