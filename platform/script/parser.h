// Parser of the script language. Accepted source forms:
//   unit N; interface [uses ...] ... implementation [uses ...] ... [initialization ...|begin ...] end.
//   unit N; [uses ...] <declarations and routines> [begin ...] end.
//   [program N;] [uses ...] <declarations> begin ... end.
// and, through parseExpressionText, a single expression.
// Every error raises ScriptError (Kind::Syntax) with the unit, line and column; nesting is limited
// so that no input can exhaust the stack.
#pragma once

#include "platform/script/ast.h"

namespace qz::script {

// unitName names the text in messages until a "unit"/"program" heading names it.
std::unique_ptr<ast::Module> parseModule(const QString& source, const QString& unitName);
ast::ExprPtr parseExpressionText(const QString& source, const QString& unitName);

// Deepest nesting of expressions and statements the parser accepts.
constexpr int kMaxParseNesting = 200;

} // namespace qz::script
