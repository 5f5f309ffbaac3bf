// libFuzzer target: any bytes, read as UTF-8 (and as Latin-1), through the lexer and the
// parser in both of its forms. A ScriptError is the expected answer to a bad text; anything
// else (a crash, a sanitizer report, another exception) is a finding.
#include "platform/script/lexer.h"
#include "platform/script/parser.h"

#include <cstddef>
#include <cstdint>

namespace {

void parseAll(const QString& source) {
    using namespace qz::script;
    try {
        tokenize(source, QStringLiteral("Fuzz"));
    } catch (const ScriptError&) {
    }
    try {
        parseModule(source, QStringLiteral("Fuzz"));
    } catch (const ScriptError&) {
    }
    try {
        parseExpressionText(source, QStringLiteral("Fuzz"));
    } catch (const ScriptError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    parseAll(QString::fromUtf8(text, qsizetype(size)));
    parseAll(QString::fromLatin1(text, qsizetype(size)));
    return 0;
}
