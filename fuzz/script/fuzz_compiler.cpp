// libFuzzer target: any bytes as a script text, compiled (never run) with and without the
// unknown-name hooks and with one unit behind the unit-source hook, then evaluated as a single
// expression (no loops there; the step budget bounds calls). A ScriptError is the expected
// answer; a crash, a sanitizer report or any other exception is a finding.
#include "platform/script/interpreter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz::script;
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    Interpreter in;
    Limits limits;
    limits.maxSteps = 10000;
    limits.maxCallDepth = 100;
    in.setLimits(limits);
    in.setMessageHook([](const QString&) {});
    in.setUnitSourceHook([](const QString& name) -> std::optional<QString> {
        if (name.compare(QLatin1String("u"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("unit u; interface function F(a: Integer): Integer; implementation "
                                  "function F(a: Integer): Integer; begin Result := a + 1; end; end.");
        return std::nullopt;
    });
    if (size > 0 && (data[0] & 1)) {
        in.setUnknownNameHook([](const QString& name, Variant& v) {
            v = Variant(name.size());
            return name.size() % 2 == 0;
        });
        in.setUnknownNameSetHook([](const QString&, const Variant&) { return true; });
    }
    try {
        in.compile(source);
    } catch (const ScriptError&) {
    }
    try {
        in.evaluate(source);
    } catch (const ScriptError&) {
    }
    return 0;
}
