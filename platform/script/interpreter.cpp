/*
 * Takes a script from source text to a result. Compiling stores a unit in the shared core state;
 * run, call and evaluate then initialize that unit and invoke one routine inside runGuarded. That
 * wrapper makes the context of the run and turns an exception that escapes the body into a
 * ScriptError with a unit and a position. Hooks, limits and the stop flag sit in the same core,
 * which compilation and runs both receive. run and call need a compiled text first, while evaluate
 * also works without one.
 */
#include "platform/script/interpreter.h"

#include "platform/script/nodes.h"

#include <cstdio>

namespace qz::script {

using namespace detail;

namespace detail {

// A null library becomes a default-constructed one, so the library pointer can be dereferenced
// without a check.
CoreState::CoreState(std::shared_ptr<const HostLibrary> lib)
    : library(lib ? std::move(lib) : std::make_shared<HostLibrary>()) {
    std::random_device rd;
    random.seed(rd());
}

// Runs body in a fresh context and returns the plain Variant of its Value. ctx is declared outside
// the try because the handlers still read the place it recorded.
Variant runGuarded(CoreState& core, Interpreter& interpreter, const std::function<Value(Ctx&)>& body) {
    Ctx ctx(core, interpreter);
    // A place without a unit is reported under the main program's name, or "Main" when nothing is
    // compiled.
    auto unitOf = [&](const SourceLoc& loc) {
        if (loc.unit) return *loc.unit;
        return core.main ? core.main->name : QStringLiteral("Main");
    };
    try {
        return body(ctx).v;
    } catch (const LimitException& e) {
        // Limits are caught ahead of the general handler, which would otherwise report them as
        // Runtime errors.
        throw ScriptError(ScriptError::Kind::Limit, e.message, unitOf(e.loc), e.loc.pos,
                          QStringLiteral("EScriptError"));
    } catch (...) {
        // Must be called inside the handler, since it works on the exception in flight; ctx.loc
        // supplies the last place the run recorded.
        const ScriptException se = currentAsScriptException(ctx.loc);
        throw ScriptError(ScriptError::Kind::Runtime, se.exception()->message(), unitOf(se.loc), se.loc.pos,
                          se.exception()->className());
    }
}

} // namespace detail

namespace {

// Looks the name up in lower case, so "Calc" and "CALC" find the same routine. A name that belongs
// to another kind of symbol gives nullptr, just as a missing one does.
Routine* findRoutine(const CompiledUnit& unit, const QString& name) {
    const auto it = unit.allNames.constFind(name.toLower());
    if (it == unit.allNames.constEnd() || it->kind != Symbol::Kind::Routine) return nullptr;
    return it->routine;
}

[[noreturn]] void notCompiled() {
    throw ScriptError(ScriptError::Kind::Runtime, QStringLiteral("No script compiled"),
                      QStringLiteral("Main"), SourcePos{});
}

} // namespace

Interpreter::Interpreter(std::shared_ptr<const HostLibrary> library)
    : core_(std::make_shared<CoreState>(std::move(library))) {
    core_->owner = this;
}

Interpreter::~Interpreter() {
    // The core is held by shared pointer and can outlive this object, so the back pointer is
    // cleared rather than left dangling.
    core_->owner = nullptr;
}

const HostLibrary& Interpreter::library() const {
    return *core_->library;
}
void Interpreter::setUnitSourceHook(UnitSourceHook hook) {
    core_->unitSource = std::move(hook);
}
void Interpreter::setUnknownNameHook(UnknownNameHook hook) {
    core_->unknownName = std::move(hook);
}
void Interpreter::setUnknownNameSetHook(UnknownNameSetHook hook) {
    core_->unknownNameSet = std::move(hook);
}
void Interpreter::setMessageHook(MessageHook hook) {
    core_->message = std::move(hook);
}
void Interpreter::setLimits(const Limits& limits) {
    core_->limits = limits;
}
const Limits& Interpreter::limits() const {
    return core_->limits;
}
void Interpreter::requestStop() {
    core_->stopRequested = true;
}

void Interpreter::compile(const QString& source, const QString& unitName) {
    // The assignment happens only after compileModule returns; if it throws, the earlier program
    // stays in place.
    core_->main = compileModule(*core_, source, unitName.isEmpty() ? QStringLiteral("Main") : unitName);
}

bool Interpreter::isCompiled() const {
    return bool(core_->main);
}

namespace {

void resetUnitState(CompiledUnit& unit) {
    // Bounded by both the count and the list of types, so the type lookup stays in range.
    for (int i = 0; i < unit.globalCount && size_t(i) < unit.globalTypes.size(); ++i)
        unit.globals[size_t(i)] = defaultValue(unit.globalTypes[size_t(i)]);
    unit.initialized = false;
}

} // namespace

bool Interpreter::resetRunState() {
    // Nothing has been changed at this point, so a refusal leaves the active run's globals as they
    // are.
    if (core_->activeRuns > 0) return false;
    ++core_->epoch;
    if (core_->main) resetUnitState(*core_->main);
    // The main unit was reset above and may also be listed here, hence the comparison; null
    // entries are skipped.
    for (const auto& unit : std::as_const(core_->units))
        if (unit && unit != core_->main) resetUnitState(*unit);
    core_->stopRequested = false;
    return true;
}

QString Interpreter::unitName() const {
    return core_->main ? core_->main->name : QString();
}

Variant Interpreter::run() {
    // The local shared pointer keeps the program alive if a callback compiles another one during
    // the run, since entry points into it.
    std::shared_ptr<CompiledUnit> main = core_->main;
    if (!main) notCompiled();
    // A main block takes precedence over a routine named Main.
    Routine* entry = main->hasMain ? &main->mainBlock : findRoutine(*main, QStringLiteral("Main"));
    if (!entry)
        throw ScriptError(ScriptError::Kind::Runtime, QStringLiteral("Procedure 'Main' not found"),
                          main->name, SourcePos{});
    return runGuarded(*core_, *this, [&](Ctx& c) {
        // Initialization comes first, so the entry routine finds the unit's globals ready, and
        // inside the guard, so its errors are reported like those of the routine.
        initializeUnit(c, *main);
        const QList<Variant> none;
        return invokeRoutine(c, *entry, nullptr, &none);
    });
}

bool Interpreter::hasRoutine(const QString& name) const {
    return core_->main && findRoutine(*core_->main, name) != nullptr;
}

Variant Interpreter::call(const QString& name, QList<Variant>& args) {
    std::shared_ptr<CompiledUnit> main = core_->main;
    if (!main) notCompiled();
    Routine* r = findRoutine(*main, name);
    if (!r)
        throw ScriptError(ScriptError::Kind::Runtime, QStringLiteral("Unknown routine '%1'").arg(name),
                          main->name, SourcePos{});
    return runGuarded(*core_, *this, [&](Ctx& c) {
        initializeUnit(c, *main);
        // The caller's own list is passed on, which is how var parameters get back to it.
        return invokeRoutine(c, *r, &args, nullptr);
    });
}

Variant Interpreter::call(const QString& name, const QList<Variant>& args) {
    // Values written to var parameters land in this copy and are dropped.
    QList<Variant> copy = args;
    return call(name, copy);
}

Variant Interpreter::evaluate(const QString& expression) {
    std::shared_ptr<CompiledUnit> main = core_->main;
    // The expression gets a unit of its own to compile into, so the main unit is not replaced.
    // Both holder and the routine are locals that outlast the run below.
    auto holder = std::make_shared<CompiledUnit>();
    holder->name = main ? main->name : QStringLiteral("Main");
    holder->library = core_->library;
    // Stands outside runGuarded, so compile errors reach the caller as they were thrown.
    std::unique_ptr<Routine> r = compileExpression(*core_, main, *holder, expression);
    return runGuarded(*core_, *this, [&](Ctx& c) {
        if (main) initializeUnit(c, *main);
        const QList<Variant> none;
        return invokeRoutine(c, *r, nullptr, &none);
    });
}

void Interpreter::showMessage(const QString& text) const {
    if (core_->message) {
        core_->message(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

ScriptHandlerPtr Interpreter::handlerFromValue(const Variant& value) {
    // qobject_cast accepts a null pointer, so values that are not objects and objects of another
    // class both end in nullptr.
    QObject* o = value.isObject() ? value.toObject() : nullptr;
    auto* ref = qobject_cast<RoutineRefObject*>(o);
    return ref ? makeHandler(*core_, ref->routine) : nullptr;
}

} // namespace qz::script
