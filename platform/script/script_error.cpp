/*
 * Builds the full error text once, in the constructor, by appending the position suffix to the raw
 * message, which is also stored unchanged.
 */
#include "platform/script/script_error.h"

namespace qz::script {

ScriptError::ScriptError(Kind kind, const QString& rawMessage, const QString& unitName, SourcePos pos,
                         const QString& exceptionClass)
    : Exception(rawMessage + positionSuffix(unitName, pos)), kind_(kind), rawMessage_(rawMessage),
      unitName_(unitName), pos_(pos), exceptionClass_(exceptionClass) {}

QString ScriptError::positionSuffix(const QString& unitName, SourcePos pos) {
    // Without a line the column is dropped too.
    if (pos.line <= 0) return QStringLiteral(" (Unit %1)").arg(unitName);
    return QStringLiteral(" (Unit %1, Zeile %2, Spalte %3)").arg(unitName).arg(pos.line).arg(pos.column);
}

} // namespace qz::script
