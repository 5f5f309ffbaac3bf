// The script interpreter: compiles a text (a program, a unit, or a single expression) into a
// tree of executable nodes with every name bound to a slot, and runs it.
//
//   qz::script::Interpreter in(library);            // library: host functions, classes ...
//   in.setUnknownNameHook(...);                      // names nobody declared, at run time
//   in.compile(text, "Main");                        // ScriptError on a syntax error
//   in.run();                                        // main block, or procedure Main of a unit
//   Variant v = in.call("Calc", {1, 2});
//
// Names resolve in this order: locals, the unit's globals and routines, used units, the
// host's names (functions, constants, classes), the standard routines, and at run time the
// unknown-name hook; otherwise "Unknown identifier". Units named in `uses` come from the unit
// source hook and are compiled once per interpreter; the library's units need no source.
//
// Errors raise ScriptError with unit, line and column. An interpreter may be re-entered (a
// host callback may start another run); it keeps no global state. One interpreter is used on
// one thread at a time.
#pragma once

#include "platform/script/host.h"
#include "platform/script/script_error.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qz::script {

namespace detail {
class CoreState;
}

// What a run may take. Reaching a limit ends the run with ScriptError (Kind::Limit), which
// scripts cannot catch (finally parts still run).
struct Limits {
    // Nested script calls; deeper recursion ends the run with "Stack overflow". The machine
    // stack of the thread is watched as well.
    int maxCallDepth = 1000;
    // Loop turns and calls a run may take; 0: no limit.
    qint64 maxSteps = 0;
    // Wall-clock time a run may take, in milliseconds; 0: no limit.
    qint64 timeLimitMs = 0;
};

class Interpreter {
public:
    // Answers a unit name from `uses` with its source, or nothing.
    using UnitSourceHook = std::function<std::optional<QString>(const QString& unitName)>;
    // Gives the value of a name the script did not declare; false when it does not know it.
    using UnknownNameHook = std::function<bool(const QString& name, Variant& value)>;
    // Takes an assignment to such a name; false when it does not know it.
    using UnknownNameSetHook = std::function<bool(const QString& name, const Variant& value)>;
    // ShowMessage; the default writes the text to stderr.
    using MessageHook = std::function<void(const QString& text)>;

    explicit Interpreter(std::shared_ptr<const HostLibrary> library = nullptr);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    const HostLibrary& library() const;

    void setUnitSourceHook(UnitSourceHook hook);
    void setUnknownNameHook(UnknownNameHook hook);
    void setUnknownNameSetHook(UnknownNameSetHook hook);
    void setMessageHook(MessageHook hook);
    void setLimits(const Limits& limits);
    const Limits& limits() const;
    // Ends the active runs at their next loop turn or call with a ScriptError (Kind::Limit). Safe from
    // another thread and from callbacks; cleared when the next outermost run starts.
    void requestStop();

    // Compiles a program or unit; it replaces the program compiled before (runs still active
    // keep theirs). unitName names a text without heading in messages. Set the unknown-name
    // hooks before: without them, a name nobody declared is a compile error; with them, it is
    // looked up when the statement runs.
    void compile(const QString& source, const QString& unitName = QStringLiteral("Main"));
    bool isCompiled() const;
    // Brings the compiled program back to the state of a fresh compile: the globals of the
    // program and its units at their defaults, the initialization parts to run again, the event
    // handlers handed out so far dead. False (and nothing changed) while a run is active.
    bool resetRunState();
    // The compiled text's unit or program name (the name given to compile() when it has none).
    QString unitName() const;
    // Runs the program's main block, or procedure Main of a unit. Returns Main's result when Main
    // is a function, else Empty.
    Variant run();
    bool hasRoutine(const QString& name) const;
    // Calls a routine of the compiled text by name; var parameters are written back into args.
    Variant call(const QString& name, QList<Variant>& args);
    Variant call(const QString& name, const QList<Variant>& args = {});
    // Evaluates one expression, in the scope of the compiled text when there is one.
    Variant evaluate(const QString& expression);

    // Messages of ShowMessage and of the host.
    void showMessage(const QString& text) const;

    // For a host function that takes a script routine (@Proc) as an argument: the handler that
    // runs it; nullptr for nil, Empty or any other value.
    ScriptHandlerPtr handlerFromValue(const Variant& value);

private:
    std::shared_ptr<detail::CoreState> core_;
};

} // namespace qz::script
