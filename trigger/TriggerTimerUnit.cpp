/*
 * Runs a script event of a module again and again with a fixed pause, and shows failures in a
 * warning box instead of letting them escape. A clock calls timerTick, which switches the clock
 * off, turns the parameter lines into constants, hands them to the timer's own trigger system and
 * switches the clock on again. That trigger system is prepared from one given by the caller and is
 * freed with the timer. The factory function at the end builds a timer in a fixed order: trigger
 * system, parent, event name, parameters, interval and, last, the enabled state.
 */
#include "trigger/TriggerTimerUnit.h"
#include "platform/rtl/exceptions.h"

#include "foundation/qzFormbase.h"
#include "platform/script/adapter_registry.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QTimer>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

class QtClock : public TriggerTimerClock {
public:
    QtClock() {
        timer_.setSingleShot(false);
        // The lambda holds this without a context object; timer_ is a member, so the connection
        // ends together with the clock.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (onTick) onTick();
        });
    }
    void setInterval(int ms) override { timer_.setInterval(ms); }
    void setEnabled(bool enabled) override { enabled ? timer_.start() : timer_.stop(); }
    bool enabled() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

TriggerTimerClockFactory& clockFactory() {
    static TriggerTimerClockFactory factory;
    return factory;
}

void warn(const QString& message) {
    qz::ui::messageDlg(QStringLiteral("TriggerTimer: ") + message, qz::ui::MsgDlgType::Warning, qz::ui::mbOK,
                       qz::ui::mrOk);
}

// A component name from free text: characters that cannot stand in a name are left out.
QString nameChars(const QString& text) {
    QString out;
    // Umlauts count as letters in Unicode, so the limit of 128 is what drops them: "prüf-lauf 1"
    // becomes "prflauf1".
    for (const QChar c : text)
        if (c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetterOrNumber())) out += c;
    return out;
}

// The component that stands for a form: a form's own component, or one of our form widgets.
Component* formComponent(QObject* o) {
    // A Component that is no form ends the search with nullptr; qztf_triggertimer then tries its
    // owner.
    if (auto* c = qobject_cast<Component*>(o)) return qz::ui::formOf(c) ? c : nullptr;
    if (auto* f = qobject_cast<tqzBaseform*>(o)) return f->component();
    if (auto* f = qobject_cast<tqzBaseRibbonForm*>(o)) return f->component();
    return nullptr;
}

} // namespace

void tTriggerTimer::setClockFactory(TriggerTimerClockFactory factory) {
    clockFactory() = std::move(factory);
}

tTriggerTimer::tTriggerTimer(Component* AOwner) : Component(AOwner) {
    fClock = clockFactory() ? clockFactory()() : std::make_unique<QtClock>();
    fClock->setInterval(fInterval);
    fClock->setEnabled(false);
    fClock->onTick = [this] { timerTick(); };
    fParams = new qz::script::ScriptStringList();
}

tTriggerTimer::~tTriggerTimer() {
    destroying();
    fClock->setEnabled(false);
    // The callback holds a bare this, so it is cleared before the members it uses are freed.
    fClock->onTick = nullptr;
    freeOwnTrigger();
    delete fParams;
}

void tTriggerTimer::freeOwnTrigger() {
    tqzERPTriggerSystem* old = fTrigger.data();
    // Cleared first, so code reached while the old system is torn down finds no trigger system in
    // the timer.
    fTrigger = nullptr;
    if (!old) return;
    try {
        old->qzOnInitializeInterpreter = nullptr;
        old->setQzINI(nullptr);
        old->setADSConnection(nullptr);
        old->qzClearConstants();
        delete old;
    } catch (...) {
        // Freeing the old system must not stop the timer's own work.
    }
}

void tTriggerTimer::setInterval(int ms) {
    if (ms <= 0) {
        warn(QStringLiteral("Das Intervall muss größer als 0 ms sein (angegeben: %1).").arg(ms));
        return;
    }
    fInterval = ms;
    fClock->setInterval(ms);
}

bool tTriggerTimer::Enabled() const {
    return fClock->enabled();
}

void tTriggerTimer::setEnabled(bool enabled) {
    fClock->setEnabled(enabled);
}

void tTriggerTimer::setqzTriggerFunction(const QString& vfunction) {
    fFunction = vfunction.toLower().trimmed();
    if (fFunction.isEmpty()) return;
    QString base = QStringLiteral("qzTTimer_");
    // The parent's name is read at this moment, so the parent has to be set before the event. With
    // parent Main and event OnCheck the name becomes qzTTimer_Main_oncheck.
    if (fOwnerInName && fParent) base += fParent->name() + QLatin1Char('_');
    base += fFunction;
    base = nameChars(base);
    if (QString::compare(base, name(), Qt::CaseInsensitive) != 0)
        setName(qz::rtl::uniqueComponentName(owner(), base));
    // The scripts of the event name the timer by SenderTimer; keep it in step with the new name.
    if (fTrigger) fTrigger->qzAddConstant(QStringLiteral("SenderTimer"), Variant(name()));
}

tqzERPTriggerSystem* tTriggerTimer::qzTrigger() const {
    return fTrigger.data();
}

void tTriggerTimer::setqzTrigger(tqzERPTriggerSystem* vtrigger) {
    if (!vtrigger) throw qz::rtl::Exception(QStringLiteral("TriggerTimer: kein Triggersystem angegeben"));
    freeOwnTrigger();
    auto* own = new tqzERPTriggerSystem(this);
    own->setADSConnection(vtrigger->ADSConnection());
    own->setQzINI(vtrigger->QzINI());
    own->qzOnInitializeInterpreter = vtrigger->qzOnInitializeInterpreter;
    own->qzClearConstants();
    own->qzAddConstant(QStringLiteral("SenderTimer"), Variant(name()));
    own->qzStandardConstants_load(vtrigger->qzStandardConstants());
    // Set last: if a step above throws, fTrigger stays null and timerTick skips the run.
    fTrigger = own;
}

QStringList tTriggerTimer::qzTriggerParams() const {
    return fParams->items;
}

void tTriggerTimer::setqzTriggerParams(const QStringList& vlines) {
    fParams->items = vlines;
    // Keeps one null object per line, so both lists have the same length.
    fParams->objects = QList<QObject*>(vlines.size(), nullptr);
}

void tTriggerTimer::stopAfterError() {
    try {
        fClock->setEnabled(false);
    } catch (...) {
        // The timer stays off either way.
    }
}

void tTriggerTimer::timerTick() {
    const QPointer<tTriggerTimer> alive(this);
    // Off during the run, so a script that spins the event loop is not entered a second time by
    // the clock.
    setEnabled(false);
    try {
        // An unmet condition skips the run, yet the clock starts again unless fStop is set.
        if (!fStop && fTrigger && fModul != -1 && !fFunction.trimmed().isEmpty()) {
            const c__TriggerConstants constants = qzTriggerConstantsFromLines(fParams->items);
            fTrigger->Run_OnFunction(fParent.data(), fModul, fFunction,
                                     QStringLiteral("**TriggerComport**") + name() + QStringLiteral("**"),
                                     QString(), constants, {});
        }
        // A script of the event may have freed the timer.
        if (alive && !fStop) setEnabled(true);
    } catch (const std::exception& e) {
        // After an error the clock is not re-armed; it stays off until something enables it again.
        if (alive) stopAfterError();
        warn(qz::rtl::messageOf(e));
    } catch (...) {
        if (alive) stopAfterError();
        warn(QStringLiteral("unbekannter Fehler"));
    }
}

tTriggerTimer* qztf_triggertimer(tqzERPTriggerSystem* vtrigger, QObject* vowner, int vmodul,
                                 const QString& vevent, Component* vparent, const Variant& vseconds,
                                 bool venabled, const QStringList* vparams) {
    Component* owner = formComponent(vowner);
    if (!owner) {
        auto* c = qobject_cast<Component*>(vowner);
        if (c && c->owner()) owner = formComponent(c->owner());
        if (!owner)
            if (auto* w = qobject_cast<QWidget*>(vowner)) owner = formComponent(w->parentWidget());
        if (!owner) owner = c;
    }
    // The unique_ptr frees the timer should a later step throw, as setqzTrigger does for a null
    // vtrigger.
    auto timer = std::make_unique<tTriggerTimer>(owner);
    timer->setEnabled(false);
    timer->setqzModul(vmodul);
    timer->setqzTrigger(vtrigger);
    timer->setqzTriggerParent(vparent);
    timer->setqzTriggerFunction(vevent);
    QStringList lines;
    if (vparams)
        for (const QString& line : *vparams) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // Drops lines without a name: "=5" and " =5" go, "a=" and "a=b=c" stay.
            if (eq > 0 && !line.left(eq).trimmed().isEmpty()) lines << line;
        }
    timer->setqzTriggerParams(lines);
    // 30 gives 30000 ms. 0 is refused by setInterval with a warning, and the timer keeps
    // kDefaultInterval, 10000 ms.
    timer->setInterval((vseconds * Variant(1000)).toInt());
    timer->setEnabled(venabled);
    return timer.release();
}
