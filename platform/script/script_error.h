// Errors of the script engine. A ScriptError carries the unit, line and column of the compiled
// text it belongs to; message() is the full text the user sees:
//   "Unknown identifier 'x' (Unit Main, Zeile 3, Spalte 5)"
// while rawMessage() is the part before the position.
#pragma once

#include "platform/rtl/exceptions.h"

#include <QString>

namespace qz::script {

struct SourcePos {
    int line = 0;   // 1-based; 0 = unknown
    int column = 0; // 1-based, in characters
};

class ScriptError : public qz::rtl::Exception {
public:
    enum class Kind {
        Syntax,  // compile time: the text is not a valid script
        Runtime, // an error while running, including uncaught script exceptions
        Limit,   // the call-depth limit or the budget ended the run
    };

    ScriptError(Kind kind, const QString& rawMessage, const QString& unitName, SourcePos pos,
                const QString& exceptionClass = QStringLiteral("Exception"));

    Kind kind() const { return kind_; }
    const QString& rawMessage() const { return rawMessage_; }
    const QString& unitName() const { return unitName_; }
    int line() const { return pos_.line; }
    int column() const { return pos_.column; }
    // The class of the script exception that ended the run ("EConvertError", "Exception", ...).
    const QString& exceptionClass() const { return exceptionClass_; }
    QString className() const override { return QStringLiteral("EScriptError"); }

    static QString positionSuffix(const QString& unitName, SourcePos pos);

private:
    Kind kind_;
    QString rawMessage_;
    QString unitName_;
    SourcePos pos_;
    QString exceptionClass_;
};

} // namespace qz::script
