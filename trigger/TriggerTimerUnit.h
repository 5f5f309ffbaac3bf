// Unit TriggerTimerUnit: tTriggerTimer fires Run_OnFunction of its own trigger system for one
// module number and event name at a fixed interval, with constants from name=value lines.
// While the event runs the timer is disabled; it re-arms afterwards unless stopped, so a long
// script delays the next tick instead of piling ticks up.
//
// The ticks come from a TriggerTimerClock (a QTimer by default). Tests install a factory that
// hands out clocks they tick by hand.
#pragma once

#include "platform/rtl/component.h"

#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class tqzERPTriggerSystem;
namespace qz::script {
class ScriptStringList;
}

// What the timer needs of a clock: an interval, on/off, and a tick callback.
class TriggerTimerClock {
public:
    virtual ~TriggerTimerClock() = default;
    virtual void setInterval(int ms) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
    std::function<void()> onTick;
};
using TriggerTimerClockFactory = std::function<std::unique_ptr<TriggerTimerClock>()>;

class tTriggerTimer : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(int Interval READ Interval WRITE setInterval)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(int qzModul READ qzModul WRITE setqzModul)
    Q_PROPERTY(bool qzStopTimer READ qzStopTimer WRITE setqzStopTimer)
    Q_PROPERTY(bool qzOwnerInName READ qzOwnerInName WRITE setqzOwnerInName)
    Q_PROPERTY(QString qzTriggerFunction READ qzTriggerFunction WRITE setqzTriggerFunction)

public:
    static constexpr int kDefaultInterval = 10000;

    explicit tTriggerTimer(qz::rtl::Component* AOwner = nullptr);
    ~tTriggerTimer() override;

    // Milliseconds between the end of one run and the next tick. 0 or less is refused with the
    // timer's warning and leaves the interval as it was.
    int Interval() const { return fInterval; }
    void setInterval(int ms);
    bool Enabled() const;
    void setEnabled(bool enabled);

    // -1 disables firing.
    int qzModul() const { return fModul; }
    void setqzModul(int vmodul) { fModul = vmodul; }
    bool qzStopTimer() const { return fStop; }
    void setqzStopTimer(bool vstop) { fStop = vstop; }
    bool qzOwnerInName() const { return fOwnerInName; }
    void setqzOwnerInName(bool v) { fOwnerInName = v; }
    // Lower-cased and trimmed; a non-empty name renames the component "qzTTimer_[<parent>_]<event>"
    // (unique among the owner's components).
    QString qzTriggerFunction() const { return fFunction; }
    void setqzTriggerFunction(const QString& vfunction);
    tqzERPTriggerSystem* qzTrigger() const;
    // Replaces the own trigger system by one prepared from the given one (same connection, settings
    // and initialisation handler; constants SenderTimer and then the given system's). Raises for nil.
    void setqzTrigger(tqzERPTriggerSystem* vtrigger);
    qz::rtl::Component* qzTriggerParent() const { return fParent.data(); }
    void setqzTriggerParent(qz::rtl::Component* vparent) { fParent = vparent; }
    // name=value lines; the timer keeps its own copy.
    QStringList qzTriggerParams() const;
    void setqzTriggerParams(const QStringList& vlines);
    qz::script::ScriptStringList* qzTriggerParamsList() const { return fParams; }

    // The tick: runs the event now (the script's qzRUN).
    void qzRUN() { timerTick(); }

    // The clocks of timers created from now on; an empty function restores the QTimer clock.
    static void setClockFactory(TriggerTimerClockFactory factory);
    TriggerTimerClock& clock() const { return *fClock; }

private:
    void timerTick();
    void stopAfterError();
    void freeOwnTrigger();

    std::unique_ptr<TriggerTimerClock> fClock;
    int fInterval = kDefaultInterval;
    int fModul = 0;
    QString fFunction;
    QPointer<qz::rtl::Component> fParent;
    qz::script::ScriptStringList* fParams = nullptr;
    QPointer<tqzERPTriggerSystem> fTrigger; // owned; cleared should a script free it
    bool fStop = false;
    bool fOwnerInName = true;
};

// The script function qztf_triggertimer: a new timer on the form of vowner (the argument, its
// owner or its parent control when that is a form, else the argument itself), prepared from
// vtrigger, with the interval vseconds x 1000 ms.
tTriggerTimer* qztf_triggertimer(tqzERPTriggerSystem* vtrigger, QObject* vowner, int vmodul,
                                 const QString& vevent, qz::rtl::Component* vparent,
                                 const qz::rtl::Variant& vseconds, bool venabled, const QStringList* vparams);
