/*
 * Turns script source in a Pascal-like language into a syntax tree by recursive descent. Tokens
 * come from the lexer through a two-token window, the current token and the one after it, and the
 * parse methods choose a branch by looking at these two. Declarations contain types and routines,
 * routines contain statements, and statements contain expressions, whose precedence comes from
 * expression calling simpleExpression, then term, then factor. Each method begins on the first
 * token of its construct and leaves the window on the first token after it. The first syntax error
 * throws a ScriptError, so callers get a complete tree or none.
 */
#include "platform/script/parser.h"

#include "platform/script/lexer.h"

namespace qz::script {

using namespace ast;

namespace {

// Matches words that the lexer delivers as plain identifiers, such as "forward", "out", "on" or
// "exit". Because they are not keywords, scripts can still use them as names, and the caller
// decides from the context which meaning applies. lowerText may be in either case, since the
// comparison ignores it.
bool identIs(const Token& t, const char* lowerText) {
    return t.kind == Tok::Ident && t.text.compare(QLatin1String(lowerText), Qt::CaseInsensitive) == 0;
}

// Serves for one parse: the constructor reads the first tokens, then either module() or
// singleExpression() consumes the text to its end. There is no way to rewind, so each source text
// needs a new instance.
class Parser {
public:
    // Two reads are needed to fill the window. The parse methods look at cur_ and next_ straight
    // away, so both must be valid before the first of them runs.
    Parser(const QString& source, const QString& unitName) : lexer_(source, unitName), unit_(unitName) {
        cur_ = lexer_.next();
        next_ = lexer_.next();
    }

    // The first token decides the form: "unit" starts a unit, anything else is parsed as a
    // program, whose "program Name;" heading may be missing. In both forms the main statements go
    // to m->main, which is not assigned for a unit that has neither an initialization part nor a
    // begin block.
    std::unique_ptr<Module> module() {
        auto m = std::make_unique<Module>();
        m->pos = cur_.pos;
        if (cur_.kind == Tok::KwUnit) {
            advance();
            m->kind = Module::Kind::Unit;
            m->name = identifier();
            setUnit(m->name);
            expect(Tok::Semicolon);
            if (cur_.kind == Tok::KwInterface) {
                // Records that the unit had separate interface and implementation parts. A unit
                // without them puts all its declarations in implementationDecls.
                m->hasSections = true;
                advance();
                usesClause(*m);
                declarations(m->interfaceDecls, /*headingsOnly=*/true);
                expect(Tok::KwImplementation);
                // The uses clause of the implementation part is appended to the same m->uses list
                // as that of the interface, so the tree does not show which part named a unit.
                usesClause(*m);
                declarations(m->implementationDecls, false);
            } else {
                usesClause(*m);
                declarations(m->implementationDecls, false);
            }
            if (cur_.kind == Tok::KwInitialization) {
                const SourcePos pos = cur_.pos;
                advance();
                // Two stop tokens are needed, because either "end" or "finalization" may close
                // this part. Neither is consumed here; the code below checks which one it was.
                m->main = statementListUntil(pos, {Tok::KwEnd, Tok::KwFinalization});
                if (cur_.kind == Tok::KwFinalization) {
                    // Units live as long as their interpreter; a finalization part is accepted
                    // and checked but never runs.
                    advance();
                    // The returned list is dropped. Parsing it still reports syntax errors and
                    // brings the window to the closing "end".
                    statementListUntil(pos, {Tok::KwEnd});
                }
                expect(Tok::KwEnd);
            } else if (cur_.kind == Tok::KwBegin) {
                // compound() consumes the "end" of this block itself, so just the final dot
                // remains. The other two branches have to expect "end" themselves.
                m->main = compound();
            } else {
                expect(Tok::KwEnd);
            }
            expect(Tok::Dot);
        } else {
            m->kind = Module::Kind::Program;
            if (cur_.kind == Tok::KwProgram) {
                advance();
                m->name = identifier();
                setUnit(m->name);
                expect(Tok::Semicolon);
            }
            usesClause(*m);
            declarations(m->implementationDecls, false);
            m->main = compound();
            expect(Tok::Dot);
        }
        if (cur_.kind != Tok::End) fail(QStringLiteral("Text after final 'end.' found"), cur_.pos);
        return m;
    }

    // Parses a text that holds a single expression. One trailing semicolon is tolerated, so "a +
    // 1" and "a + 1;" give the same tree, while "a + 1;;" fails at the second semicolon.
    ExprPtr singleExpression() {
        ExprPtr e = expression();
        if (cur_.kind == Tok::Semicolon) advance();
        if (cur_.kind != Tok::End) expected(QStringLiteral("end of file"));
        return e;
    }

private:
    // ---- tokens ------------------------------------------------------------------------------

    void advance() {
        cur_ = std::move(next_);
        // Once the end token is current it is repeated in next_ and the lexer is not asked again.
        // Further calls leave the window at the end, so lookahead stays valid there.
        next_ = cur_.kind == Tok::End ? cur_ : lexer_.next();
    }

    // Parser and lexer each keep the unit name for their own use, so they are changed together
    // when a heading supplies the real name.
    void setUnit(const QString& name) {
        unit_ = name;
        lexer_.setUnitName(name);
    }

    // Never returns. The exception unwinds the whole descent and the unique_ptr locals release the
    // partly built nodes, so callers need no cleanup and no return value after a failure.
    [[noreturn]] void fail(const QString& message, SourcePos pos) const {
        throw ScriptError(ScriptError::Kind::Syntax, message, unit_, pos);
    }
    // Reports the current token as the unexpected one, so it has to be called before that token is
    // consumed.
    [[noreturn]] void expected(const QString& what) const {
        fail(QStringLiteral("%1 expected but %2 found").arg(what, tokenDisplay(cur_)), cur_.pos);
    }

    // For a token the grammar requires; accept() is for an optional one. On a mismatch nothing is
    // consumed and the parse ends with an error.
    void expect(Tok kind) {
        if (cur_.kind != kind) expected(tokenName(kind));
        advance();
    }
    // Consumes the token just on a match. A false result leaves the window unchanged, so callers
    // can try several alternatives in turn.
    bool accept(Tok kind) {
        if (cur_.kind != kind) return false;
        advance();
        return true;
    }

    QString identifier() {
        if (cur_.kind != Tok::Ident) expected(QStringLiteral("Identifier"));
        // The text is copied first, because advance() overwrites cur_.
        QString s = cur_.text;
        advance();
        return s;
    }

    // Counts nesting for the lifetime of a scope, so that deeply nested source ends in a syntax
    // error and not in an exhausted stack. One level in the source can cost several counts: a pair
    // of parentheses passes through expression, simpleExpression and factor, so "((1))" reaches a
    // depth of 9. A new method that can recurse should hold one of these unless its callees
    // already do.
    struct Nest {
        Parser& p;
        Nest(Parser& parser, SourcePos pos) : p(parser) {
            // If this throws, the constructor has not finished and the destructor does not run, so
            // depth_ keeps the extra count. That has no effect, as the parse is over by then.
            if (++p.depth_ > kMaxParseNesting) p.fail(QStringLiteral("Nesting too deep"), pos);
        }
        ~Nest() { --p.depth_; }
    };

    // ---- units and declarations ----------------------------------------------------------------

    void usesClause(Module& m) {
        if (!accept(Tok::KwUses)) return;
        for (;;) {
            UsesEntry u;
            u.pos = cur_.pos;
            u.name = identifier();
            // "uses X in 'file'": the file part is accepted and ignored.
            if (accept(Tok::KwIn)) expect(Tok::StringLit);
            m.uses.push_back(std::move(u));
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::Semicolon);
    }

    // Reads sections in whatever order and number they come, until a token that starts none of
    // them, which is left for the caller to check. Besides the list for its own kind, each
    // declaration adds a kind and index pair to d.order, which keeps the source order across the
    // lists. For example "var a, b: Integer; const c = 1;" gives Var 0, Var 1, Const 0.
    void declarations(Decls& d, bool headingsOnly) {
        for (;;) {
            switch (cur_.kind) {
            case Tok::KwVar:
                advance();
                varSection(d);
                break;
            case Tok::KwConst:
                advance();
                constSection(d);
                break;
            case Tok::KwType:
                advance();
                typeSection(d);
                break;
            case Tok::KwProcedure:
            case Tok::KwFunction:
                // The index is the list size before the push, which is the slot the routine will
                // take. Nested routines go into the new routine's own locals, so parsing the body
                // does not shift it.
                d.order.emplace_back(Decls::Kind::Routine, d.routines.size());
                d.routines.push_back(routine(headingsOnly));
                break;
            default:
                return;
            }
        }
    }

    // Expects at least one declaration after "var" and goes on while the next token is an
    // identifier. A keyword such as "begin" or "const" therefore ends the section.
    void varSection(Decls& d) {
        do {
            std::vector<std::pair<QString, SourcePos>> names;
            do {
                const SourcePos pos = cur_.pos;
                names.emplace_back(identifier(), pos);
            } while (accept(Tok::Comma));
            expect(Tok::Colon);
            // Held by shared_ptr because all names in one group refer to the same type node: "a,
            // b: array[0..3] of Integer" parses the type once. A change to it through one variable
            // is seen by the others.
            std::shared_ptr<TypeRef> type = typeRef();
            ExprPtr init;
            if (accept(Tok::Eq)) {
                // One expression node can have one owner, so an initial value is accepted for a
                // single name.
                if (names.size() != 1) fail(QStringLiteral("Cannot initialize multiple variables"), cur_.pos);
                init = expression();
            }
            expect(Tok::Semicolon);
            for (size_t i = 0; i < names.size(); ++i) {
                VarDecl v;
                v.name = names[i].first;
                v.pos = names[i].second;
                v.type = type;
                // Where init is set there is exactly one name, so moving it at index 0 hands it to
                // the right variable.
                if (i == 0) v.init = std::move(init);
                d.order.emplace_back(Decls::Kind::Var, d.vars.size());
                d.vars.push_back(std::move(v));
            }
        } while (cur_.kind == Tok::Ident);
    }

    // Handles plain constants, "c = 5;", and typed ones, "c: Integer = 5;". The type is left unset
    // for the plain form.
    void constSection(Decls& d) {
        do {
            ConstDecl c;
            c.pos = cur_.pos;
            c.name = identifier();
            if (accept(Tok::Colon)) c.type = typeRef();
            expect(Tok::Eq);
            c.value = expression();
            expect(Tok::Semicolon);
            d.order.emplace_back(Decls::Kind::Const, d.consts.size());
            d.consts.push_back(std::move(c));
        } while (cur_.kind == Tok::Ident);
    }

    void typeSection(Decls& d) {
        do {
            TypeDecl t;
            t.pos = cur_.pos;
            t.name = identifier();
            expect(Tok::Eq);
            t.type = typeRef();
            expect(Tok::Semicolon);
            d.order.emplace_back(Decls::Kind::Type, d.types.size());
            d.types.push_back(std::move(t));
        } while (cur_.kind == Tok::Ident);
    }

    // Parses one type and stops before whatever follows it, such as ";", "=" or ")", which belongs
    // to the caller. It recurses for array elements, so "array of array of Integer" gives two
    // nested DynArray nodes around a named type.
    TypePtr typeRef() {
        Nest nest(*this, cur_.pos);
        auto t = std::make_unique<TypeRef>();
        t->pos = cur_.pos;
        if (accept(Tok::KwArray)) {
            if (accept(Tok::LBracket)) {
                t->kind = TypeRef::Kind::Array;
                t->low = expression();
                expect(Tok::DotDot);
                t->high = expression();
                // array[a..b, c..d] is an array of arrays
                if (cur_.kind == Tok::Comma) {
                    advance();
                    // The nested call reads the remaining dimensions as well as "] of" and the
                    // element type, so this branch must return without expecting them again.
                    t->element = restOfMultiArray();
                    return t;
                }
                expect(Tok::RBracket);
            } else {
                t->kind = TypeRef::Kind::DynArray;
            }
            expect(Tok::KwOf);
            // Applies to open arrays; after fixed bounds, "const" falls through to typeRef() and
            // is rejected there.
            if (t->kind == TypeRef::Kind::DynArray && cur_.kind == Tok::KwConst) {
                // "array of const": elements of any kind
                auto v = std::make_unique<TypeRef>();
                v->pos = cur_.pos;
                v->name = QStringLiteral("Variant");
                advance();
                t->element = std::move(v);
                return t;
            }
            t->element = typeRef();
            return t;
        }
        if (accept(Tok::KwSet)) {
            t->kind = TypeRef::Kind::Set;
            expect(Tok::KwOf);
            t->element = setElementType();
            return t;
        }
        // These three checks give a clear message for known but unsupported types. Without them
        // identifier() would report just that an identifier was expected.
        if (cur_.kind == Tok::KwRecord) fail(QStringLiteral("Record types are not supported"), cur_.pos);
        if (cur_.kind == Tok::Caret) fail(QStringLiteral("Pointer types are not supported"), cur_.pos);
        if (cur_.kind == Tok::LParen) fail(QStringLiteral("Enumerated types are not supported"), cur_.pos);
        t->kind = TypeRef::Kind::Named;
        t->name = identifier();
        // Qualified type names (Unit.Type) keep the last part.
        while (cur_.kind == Tok::Dot && next_.kind == Tok::Ident) {
            advance();
            t->name = identifier();
        }
        // string[20]: the length is checked and ignored.
        if (t->name.compare(QLatin1String("string"), Qt::CaseInsensitive) == 0 && accept(Tok::LBracket)) {
            expression();
            expect(Tok::RBracket);
        }
        return t;
    }

    // Called after the comma in "array[1..2, 1..3] of Integer". It builds the node for 1..3, and
    // the caller hangs it under the node for 1..2 as its element. The last dimension reads the
    // closing bracket and the element type.
    TypePtr restOfMultiArray() {
        Nest nest(*this, cur_.pos);
        auto t = std::make_unique<TypeRef>();
        t->pos = cur_.pos;
        t->kind = TypeRef::Kind::Array;
        t->low = expression();
        expect(Tok::DotDot);
        t->high = expression();
        if (accept(Tok::Comma)) {
            t->element = restOfMultiArray();
            return t;
        }
        expect(Tok::RBracket);
        expect(Tok::KwOf);
        t->element = typeRef();
        return t;
    }

    // A lone identifier is a type name, while an identifier followed by ".." is the lower bound of
    // a range, as in "set of First..Last". This is why the second token of the window is
    // consulted.
    TypePtr setElementType() {
        auto t = std::make_unique<TypeRef>();
        t->pos = cur_.pos;
        if (cur_.kind == Tok::Ident && next_.kind != Tok::DotDot) {
            t->kind = TypeRef::Kind::Named;
            t->name = identifier();
            return t;
        }
        t->kind = TypeRef::Kind::Range;
        // Bounds use simpleExpression because expression would also take a following "=". In
        // "const S: set of 1..5 = [1, 2];" it would read "5 = [1, 2]" as a comparison and leave no
        // value for the constant.
        t->low = simpleExpression();
        expect(Tok::DotDot);
        t->high = simpleExpression();
        return t;
    }

    // Starts on "procedure" or "function" and reads the heading, its directives and, unless it is
    // a forward or interface heading, the local declarations and the body. Local declarations can
    // contain routines, so this method can reach itself through declarations().
    std::unique_ptr<Routine> routine(bool headingOnly) {
        Nest nest(*this, cur_.pos);
        auto r = std::make_unique<Routine>();
        r->isFunction = cur_.kind == Tok::KwFunction;
        advance();
        // The position stored is that of the name, not of the keyword before it.
        r->pos = cur_.pos;
        r->name = identifier();
        if (cur_.kind == Tok::Dot)
            fail(QStringLiteral("Methods of script classes are not supported"), cur_.pos);
        if (accept(Tok::LParen)) {
            if (!accept(Tok::RParen)) {
                do {
                    paramGroup(r->params);
                } while (accept(Tok::Semicolon));
                expect(Tok::RParen);
            }
        }
        if (r->isFunction) {
            // The result type may be left out where an earlier heading gave it.
            if (accept(Tok::Colon)) r->resultType = typeRef();
        } else if (cur_.kind == Tok::Colon) {
            fail(QStringLiteral("Procedure cannot have a result type"), cur_.pos);
        }
        expect(Tok::Semicolon);
        bool forward = headingOnly;
        // Directives may come in any number and order, each with its own semicolon. Except for
        // "forward" they are accepted for compatibility with existing source and leave no trace in
        // the tree.
        for (;;) {
            if (identIs(cur_, "forward")) {
                forward = true;
            } else if (identIs(cur_, "overload") || identIs(cur_, "stdcall") || identIs(cur_, "register") ||
                       identIs(cur_, "cdecl") || identIs(cur_, "pascal") || identIs(cur_, "inline") ||
                       identIs(cur_, "safecall")) {
            } else {
                break;
            }
            advance();
            expect(Tok::Semicolon);
        }
        // A heading without a body returns here with its parameters and result type. The caller's
        // next token is then the start of another declaration or section.
        if (forward) return r;
        r->hasBody = true;
        declarations(r->locals, false);
        r->body = compound();
        // compound() has already consumed "end", so this is the position of the semicolon after
        // it.
        r->endPos = cur_.pos;
        expect(Tok::Semicolon);
        return r;
    }

    // Reads one group that shares a mode and a type, such as "var a, b: Integer", and appends one
    // Param for each name.
    void paramGroup(std::vector<Param>& params) {
        ParamMode mode = ParamMode::Value;
        if (accept(Tok::KwVar))
            mode = ParamMode::Var;
        else if (accept(Tok::KwConst))
            mode = ParamMode::Const;
        else if (identIs(cur_, "out") && next_.kind == Tok::Ident) {
            advance();
            mode = ParamMode::Out;
        }
        std::vector<std::pair<QString, SourcePos>> names;
        do {
            const SourcePos pos = cur_.pos;
            names.emplace_back(identifier(), pos);
        } while (accept(Tok::Comma));
        std::shared_ptr<TypeRef> type;
        if (accept(Tok::Colon)) {
            type = typeRef();
        } else if (mode == ParamMode::Value) {
            expected(QStringLiteral("':'"));
        }
        ExprPtr defaultValue;
        if (accept(Tok::Eq)) defaultValue = expression();
        for (auto& [name, pos] : names) {
            Param p;
            p.name = name;
            p.pos = pos;
            p.mode = mode;
            // Unlike variables in a group, each parameter gets its own deep copy of the type,
            // including the expressions for array bounds.
            if (type) p.type = cloneType(*type);
            if (defaultValue && names.size() == 1) p.defaultValue = std::move(defaultValue);
            params.push_back(std::move(p));
        }
    }

    // Copies the tree below e, and a null child stays null. The fields are listed by hand, so a
    // field added to Expr has to be added here too or its value is lost in cloned parameter types.
    static ExprPtr cloneExpr(const Expr* e) {
        if (!e) return nullptr;
        auto c = std::make_unique<Expr>();
        c->kind = e->kind;
        c->pos = e->pos;
        c->op = e->op;
        c->intValue = e->intValue;
        c->floatValue = e->floatValue;
        c->boolValue = e->boolValue;
        c->text = e->text;
        c->left = cloneExpr(e->left.get());
        c->right = cloneExpr(e->right.get());
        for (const auto& a : e->args)
            c->args.push_back(cloneExpr(a.get()));
        return c;
    }
    static TypePtr cloneType(const TypeRef& t) {
        auto c = std::make_unique<TypeRef>();
        c->kind = t.kind;
        c->pos = t.pos;
        c->name = t.name;
        c->low = cloneExpr(t.low.get());
        c->high = cloneExpr(t.high.get());
        if (t.element) c->element = cloneType(*t.element);
        return c;
    }

    // ---- statements ----------------------------------------------------------------------------

    StmtPtr compound() {
        const SourcePos pos = cur_.pos;
        expect(Tok::KwBegin);
        auto s = statementListUntil(pos, {Tok::KwEnd});
        expect(Tok::KwEnd);
        return s;
    }

    // Statements separated by ";" up to one of the stop tokens (not consumed).
    StmtPtr statementListUntil(SourcePos pos, std::initializer_list<Tok> stops) {
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::Compound;
        s->pos = pos;
        statementList(s->list, stops);
        return s;
    }

    // Appends to the list, so the caller chooses which part of a node is filled. Empty statements
    // are dropped: "a;;b" yields two entries. A semicolon before the stop token is optional.
    void statementList(std::vector<StmtPtr>& list, std::initializer_list<Tok> stops) {
        auto atStop = [&] {
            for (Tok t : stops)
                if (cur_.kind == t) return true;
            return false;
        };
        for (;;) {
            if (atStop()) return;
            StmtPtr st = statement();
            if (st->kind != Stmt::Kind::Empty) list.push_back(std::move(st));
            if (accept(Tok::Semicolon)) continue;
            if (!atStop()) {
                // Both branches throw, so the loop cannot spin on a token that statement() did not
                // consume. A token that closes some other block means this block was not closed,
                // and the first stop token is named: "repeat a end" reports the missing "until".
                // For other tokens the likely error is a missing semicolon.
                switch (cur_.kind) {
                case Tok::End:
                case Tok::KwEnd:
                case Tok::KwUntil:
                case Tok::KwExcept:
                case Tok::KwFinally:
                case Tok::KwElse:
                    expected(tokenName(*stops.begin()));
                default:
                    expected(QStringLiteral("';'"));
                }
            }
        }
    }

    // Parses one statement without its trailing semicolon. Words that are keywords are handled in
    // the switch; what is left is a jump word, an assignment or a call.
    StmtPtr statement() {
        Nest nest(*this, cur_.pos);
        auto s = std::make_unique<Stmt>();
        s->pos = cur_.pos;
        switch (cur_.kind) {
        // These tokens end or separate statements, so the statement before them is empty, as in
        // "if a then else b". They are not consumed, because the enclosing construct expects them.
        case Tok::Semicolon:
        case Tok::KwEnd:
        case Tok::KwUntil:
        case Tok::KwExcept:
        case Tok::KwFinally:
        case Tok::KwElse:
            s->kind = Stmt::Kind::Empty;
            return s;
        case Tok::KwBegin:
            return compound();
        case Tok::KwIf: {
            advance();
            s->kind = Stmt::Kind::If;
            s->value = expression();
            expect(Tok::KwThen);
            s->body = statement();
            // The innermost "if" gets the "else", since its call returns first: in "if a then if b
            // then c else d" the d part belongs to "if b".
            if (accept(Tok::KwElse)) s->elseBody = statement();
            return s;
        }
        case Tok::KwWhile:
            advance();
            s->kind = Stmt::Kind::While;
            s->value = expression();
            expect(Tok::KwDo);
            s->body = statement();
            return s;
        case Tok::KwRepeat:
            advance();
            s->kind = Stmt::Kind::Repeat;
            // "repeat" and "until" bracket the statements themselves, so the body is a list and
            // needs no begin block. The condition comes after it and is stored in value.
            statementList(s->list, {Tok::KwUntil});
            expect(Tok::KwUntil);
            s->value = expression();
            return s;
        case Tok::KwFor: {
            advance();
            s->kind = Stmt::Kind::For;
            // The loop variable has to be a plain identifier. It is built as a Name node by hand,
            // so forms such as "x.y" or "a[0]" fail at the following ":=" check.
            auto v = std::make_unique<Expr>();
            v->kind = Expr::Kind::Name;
            v->pos = cur_.pos;
            v->text = identifier();
            s->target = std::move(v);
            expect(Tok::Assign);
            s->value = expression();
            if (accept(Tok::KwDownto))
                s->downto = true;
            else
                expect(Tok::KwTo);
            s->limit = expression();
            expect(Tok::KwDo);
            s->body = statement();
            return s;
        }
        case Tok::KwCase:
            return caseStatement(std::move(s));
        case Tok::KwWith:
            advance();
            s->kind = Stmt::Kind::With;
            do {
                s->withObjects.push_back(expression());
            } while (accept(Tok::Comma));
            expect(Tok::KwDo);
            s->body = statement();
            return s;
        case Tok::KwTry:
            return tryStatement(std::move(s));
        case Tok::KwRaise:
            advance();
            s->kind = Stmt::Kind::Raise;
            // A bare "raise" is recognised by a token that can end a statement, and value is then
            // left empty. Without this test expression() would fail on "raise;".
            if (cur_.kind != Tok::Semicolon && cur_.kind != Tok::KwEnd && cur_.kind != Tok::KwElse &&
                cur_.kind != Tok::KwUntil && cur_.kind != Tok::KwExcept && cur_.kind != Tok::KwFinally)
                s->value = expression();
            return s;
        default:
            break;
        }
        // "break", "continue" and "exit" are ordinary identifiers, so a script may have a variable
        // of that name; a following ":=" sends it to the assignment code below. For "break" and
        // "continue" an opening parenthesis likewise makes it a call.
        if (cur_.kind == Tok::Ident && next_.kind != Tok::Assign) {
            if (identIs(cur_, "break") && next_.kind != Tok::LParen) {
                advance();
                s->kind = Stmt::Kind::Break;
                return s;
            }
            if (identIs(cur_, "continue") && next_.kind != Tok::LParen) {
                advance();
                s->kind = Stmt::Kind::Continue;
                return s;
            }
            if (identIs(cur_, "exit")) {
                advance();
                s->kind = Stmt::Kind::Exit;
                // "exit", "exit()" and "exit(value)" are all accepted, and the first two leave
                // value empty.
                if (accept(Tok::LParen)) {
                    if (!accept(Tok::RParen)) {
                        s->value = expression();
                        expect(Tok::RParen);
                    }
                }
                return s;
            }
        }
        if (cur_.kind != Tok::Ident && cur_.kind != Tok::LParen && cur_.kind != Tok::At)
            expected(QStringLiteral("Statement"));
        // The left side is parsed as a full expression before it is known whether an assignment or
        // a call follows. expression() does not treat ":=" as an operator, so it stops in front of
        // it and the node kind can then be checked.
        ExprPtr e = expression();
        if (accept(Tok::Assign)) {
            if (e->kind != Expr::Kind::Name && e->kind != Expr::Kind::Member && e->kind != Expr::Kind::Index)
                fail(QStringLiteral("Left side cannot be assigned to"), s->pos);
            s->kind = Stmt::Kind::Assign;
            s->target = std::move(e);
            s->value = expression();
            return s;
        }
        // A bare name counts as a call without arguments. A comparison such as "a = b" gives a
        // Binary node and is rejected here, which catches "=" typed for ":=".
        if (e->kind != Expr::Kind::Name && e->kind != Expr::Kind::Member && e->kind != Expr::Kind::Call &&
            e->kind != Expr::Kind::Index)
            fail(QStringLiteral("Statement expected, but expression found"), s->pos);
        s->kind = Stmt::Kind::Call;
        s->value = std::move(e);
        return s;
    }

    // Entered with "case" as the current token and with the position already set by statement().
    // An "else" directly after a branch that ends in an "if" is taken by that "if"; a semicolon in
    // between gives it to the case.
    StmtPtr caseStatement(StmtPtr s) {
        advance();
        s->kind = Stmt::Kind::Case;
        s->value = expression();
        expect(Tok::KwOf);
        while (cur_.kind != Tok::KwElse && cur_.kind != Tok::KwEnd) {
            CaseBranch b;
            do {
                CaseLabel l;
                l.low = expression();
                // A single value leaves high empty. "1, 3..5: x" gives one branch with two labels,
                // the first with low 1 and no high, the second with low 3 and high 5.
                if (accept(Tok::DotDot)) l.high = expression();
                b.labels.push_back(std::move(l));
            } while (accept(Tok::Comma));
            expect(Tok::Colon);
            b.body = statement();
            s->branches.push_back(std::move(b));
            // The last branch may omit its semicolon, and then "else" or "end" has to follow.
            if (!accept(Tok::Semicolon)) break;
        }
        if (accept(Tok::KwElse)) statementList(s->elseList, {Tok::KwEnd});
        expect(Tok::KwEnd);
        return s;
    }

    // The protected statements go to list. elseList has three uses: the finally block, the whole
    // except block when there are no handlers, or the "else" part after the handlers. Readers of
    // the tree tell them apart by kind and hasHandlers.
    StmtPtr tryStatement(StmtPtr s) {
        advance();
        // The kind is not known until the statements are read, so both closing words are stop
        // tokens and the kind is set afterwards.
        statementList(s->list, {Tok::KwExcept, Tok::KwFinally});
        if (accept(Tok::KwFinally)) {
            s->kind = Stmt::Kind::TryFinally;
            statementList(s->elseList, {Tok::KwEnd});
            expect(Tok::KwEnd);
            return s;
        }
        expect(Tok::KwExcept);
        s->kind = Stmt::Kind::TryExcept;
        if (identIs(cur_, "on")) {
            s->hasHandlers = true;
            while (identIs(cur_, "on")) {
                ExceptHandler h;
                h.pos = cur_.pos;
                advance();
                QString first = identifier();
                // The colon decides what the first identifier was: in "on E: EError do" it is the
                // variable, in "on EError do" it is the class.
                if (accept(Tok::Colon)) {
                    h.varName = first;
                    h.className = identifier();
                } else {
                    h.className = first;
                }
                // A qualified class name keeps its last part, as type names do, so "Lib.EError" is
                // stored as "EError".
                while (cur_.kind == Tok::Dot && next_.kind == Tok::Ident) {
                    advance();
                    h.className = identifier();
                }
                expect(Tok::KwDo);
                h.body = statement();
                s->handlers.push_back(std::move(h));
                if (!accept(Tok::Semicolon)) break;
            }
            if (accept(Tok::KwElse)) statementList(s->elseList, {Tok::KwEnd});
        } else {
            statementList(s->elseList, {Tok::KwEnd});
        }
        expect(Tok::KwEnd);
        return s;
    }

    // ---- expressions ---------------------------------------------------------------------------

    ExprPtr binary(Op op, ExprPtr l, ExprPtr r, SourcePos pos) {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::Binary;
        e->op = op;
        e->pos = pos;
        e->left = std::move(l);
        e->right = std::move(r);
        return e;
    }

    // The lowest precedence level: comparisons, "in" and "is". As "and" and "or" bind tighter, "a
    // > 0 and b > 0" groups as "(a > (0 and b)) > 0", and scripts need parentheses around each
    // comparison.
    ExprPtr expression() {
        Nest nest(*this, cur_.pos);
        ExprPtr l = simpleExpression();
        for (;;) {
            Op op;
            switch (cur_.kind) {
            case Tok::Eq:
                op = Op::Eq;
                break;
            case Tok::NotEq:
                op = Op::Ne;
                break;
            case Tok::Less:
                op = Op::Lt;
                break;
            case Tok::Greater:
                op = Op::Gt;
                break;
            case Tok::LessEq:
                op = Op::Le;
                break;
            case Tok::GreaterEq:
                op = Op::Ge;
                break;
            case Tok::KwIn:
                op = Op::In;
                break;
            case Tok::KwIs:
                op = Op::Is;
                break;
            default:
                return l;
            }
            // Saved before advance(), since parsing the right operand moves the window on.
            const SourcePos pos = cur_.pos;
            advance();
            l = binary(op, std::move(l), simpleExpression(), pos);
        }
    }

    // The level for adding operators, "or" and "xor". Looping and making the result so far the
    // left operand groups from the left: "10 - 3 - 2" becomes "(10 - 3) - 2", which is 5 and not
    // 9.
    ExprPtr simpleExpression() {
        Nest nest(*this, cur_.pos);
        ExprPtr l = term();
        for (;;) {
            Op op;
            switch (cur_.kind) {
            case Tok::Plus:
                op = Op::Add;
                break;
            case Tok::Minus:
                op = Op::Sub;
                break;
            case Tok::KwOr:
                op = Op::Or;
                break;
            case Tok::KwXor:
                op = Op::Xor;
                break;
            default:
                return l;
            }
            const SourcePos pos = cur_.pos;
            advance();
            l = binary(op, std::move(l), term(), pos);
        }
    }

    // The level for multiplying operators, "and", shifts and "as", so "1 + 2 * 3" becomes Add(1,
    // Mul(2, 3)). It holds no Nest of its own because factor() counts the nesting.
    ExprPtr term() {
        ExprPtr l = factor();
        for (;;) {
            Op op;
            switch (cur_.kind) {
            case Tok::Star:
                op = Op::Mul;
                break;
            case Tok::Slash:
                op = Op::FDiv;
                break;
            case Tok::KwDiv:
                op = Op::IDiv;
                break;
            case Tok::KwMod:
                op = Op::Mod;
                break;
            case Tok::KwAnd:
                op = Op::And;
                break;
            case Tok::KwShl:
                op = Op::Shl;
                break;
            case Tok::KwShr:
                op = Op::Shr;
                break;
            case Tok::KwAs:
                op = Op::As;
                break;
            default:
                return l;
            }
            const SourcePos pos = cur_.pos;
            advance();
            l = binary(op, std::move(l), factor(), pos);
        }
    }

    // Called after the operator is consumed. The operand is a single factor, so "-a * b" is "(-a)
    // * b" and "not a in s" is "(not a) in s".
    ExprPtr unary(Op op, SourcePos pos) {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::Unary;
        e->op = op;
        e->pos = pos;
        e->left = factor();
        return e;
    }

    // Reads an operand together with its prefix operators. Names, strings and parenthesised
    // expressions continue in postfix(), so "'abc'[1]" and "(x as T).Name" work; numbers,
    // booleans, nil and set literals take no suffix.
    ExprPtr factor() {
        Nest nest(*this, cur_.pos);
        const SourcePos pos = cur_.pos;
        auto e = std::make_unique<Expr>();
        e->pos = pos;
        switch (cur_.kind) {
        case Tok::IntLit:
            e->kind = Expr::Kind::IntLit;
            e->intValue = cur_.intValue;
            advance();
            return e;
        case Tok::FloatLit:
            e->kind = Expr::Kind::FloatLit;
            e->floatValue = cur_.floatValue;
            advance();
            return e;
        case Tok::StringLit:
            e->kind = Expr::Kind::StrLit;
            e->text = cur_.text;
            advance();
            return postfix(std::move(e));
        case Tok::KwTrue:
        case Tok::KwFalse:
            e->kind = Expr::Kind::BoolLit;
            e->boolValue = cur_.kind == Tok::KwTrue;
            advance();
            return e;
        case Tok::KwNil:
            e->kind = Expr::Kind::Nil;
            advance();
            return e;
        case Tok::KwNot:
            advance();
            return unary(Op::Not, pos);
        case Tok::Minus:
            advance();
            return unary(Op::Neg, pos);
        case Tok::Plus:
            advance();
            return unary(Op::Pos, pos);
        case Tok::At:
            advance();
            e->kind = Expr::Kind::AddrOf;
            // factor() includes the suffixes, so "@a.b" refers to the member b and not to a.
            e->left = factor();
            return e;
        case Tok::LParen: {
            advance();
            // Parentheses leave no node of their own; their effect is the shape of the tree. "(a)"
            // and "a" therefore look the same to later code.
            ExprPtr inner = expression();
            expect(Tok::RParen);
            return postfix(std::move(inner));
        }
        case Tok::LBracket:
            advance();
            e->kind = Expr::Kind::SetLit;
            // "[]" is valid and gives a set literal without elements. "[1, 3..5]" gives two
            // arguments, the literal 1 and a Range node with 3 and 5.
            if (!accept(Tok::RBracket)) {
                do {
                    ExprPtr el = expression();
                    if (cur_.kind == Tok::DotDot) {
                        auto r = std::make_unique<Expr>();
                        r->kind = Expr::Kind::Range;
                        r->pos = cur_.pos;
                        advance();
                        r->left = std::move(el);
                        r->right = expression();
                        el = std::move(r);
                    }
                    e->args.push_back(std::move(el));
                } while (accept(Tok::Comma));
                expect(Tok::RBracket);
            }
            return e;
        case Tok::Ident:
            e->kind = Expr::Kind::Name;
            e->text = cur_.text;
            advance();
            return postfix(std::move(e));
        default:
            break;
        }
        expected(QStringLiteral("Expression"));
    }

    // Wraps a value with the layout that follows it. At most two parts are taken: in "x:8:2" args
    // holds 8 and then 2. A third colon is left in place and makes the caller's check for ")"
    // fail.
    ExprPtr writeFormat(ExprPtr value) {
        auto f = std::make_unique<Expr>();
        f->kind = Expr::Kind::WriteFormat;
        f->pos = cur_.pos;
        f->left = std::move(value);
        while (f->args.size() < 2 && accept(Tok::Colon))
            f->args.push_back(expression());
        return f;
    }

    // Wraps e in one node for each suffix, so the last suffix becomes the root: "a.b[1](2)" is a
    // Call of an Index of a Member of the name a.
    ExprPtr postfix(ExprPtr e) {
        int links = 0;
        for (;;) {
            // The chain grows in a loop, which Nest does not count, yet each added node makes the
            // tree one level deeper. The final pass that finds no suffix counts too, so at most
            // kMaxParseNesting - 1 suffixes fit.
            if (++links > kMaxParseNesting) fail(QStringLiteral("Nesting too deep"), cur_.pos);
            const SourcePos pos = cur_.pos;
            if (cur_.kind == Tok::Dot) {
                advance();
                auto m = std::make_unique<Expr>();
                m->kind = Expr::Kind::Member;
                m->pos = cur_.pos;
                // Member names may be keywords of the language (x.Type, ds.First, f.Create).
                if (cur_.kind == Tok::Ident || (cur_.kind >= Tok::KwAnd && cur_.kind <= Tok::KwXor)) {
                    m->text = cur_.text;
                    advance();
                } else {
                    expected(QStringLiteral("Identifier"));
                }
                m->left = std::move(e);
                e = std::move(m);
            } else if (cur_.kind == Tok::LBracket) {
                advance();
                auto ix = std::make_unique<Expr>();
                ix->kind = Expr::Kind::Index;
                ix->pos = pos;
                ix->left = std::move(e);
                // "a[i, j]" gives one Index node with two arguments, while "a[i][j]" gives two
                // nested nodes, so later stages must handle both shapes.
                do {
                    ix->args.push_back(expression());
                } while (accept(Tok::Comma));
                expect(Tok::RBracket);
                e = std::move(ix);
            } else if (cur_.kind == Tok::LParen) {
                advance();
                auto c = std::make_unique<Expr>();
                c->kind = Expr::Kind::Call;
                c->pos = pos;
                c->left = std::move(e);
                if (!accept(Tok::RParen)) {
                    do {
                        c->args.push_back(expression());
                        // Str(x:width:decimals, s): the number's text as Write lays it out.
                        if (c->args.size() == 1 && cur_.kind == Tok::Colon &&
                            c->left->kind == Expr::Kind::Name &&
                            c->left->text.compare(QLatin1String("str"), Qt::CaseInsensitive) == 0)
                            c->args.back() = writeFormat(std::move(c->args.back()));
                    } while (accept(Tok::Comma));
                    expect(Tok::RParen);
                }
                e = std::move(c);
            } else if (cur_.kind == Tok::Caret) {
                advance(); // dereference: objects are references already
            } else {
                return e;
            }
        }
    }

    Lexer lexer_;
    // The name put into syntax errors. It starts as the caller's unitName and is replaced once a
    // unit or program heading is read.
    QString unit_;
    Token cur_;
    // One token of lookahead past cur_, used where the current token alone is ambiguous, such as a
    // set element type, an "out" parameter or "break" as a variable.
    Token next_;
    // The number of Nest objects now alive, compared with kMaxParseNesting.
    int depth_ = 0;
};

} // namespace

// Returns a module that is never null and belongs to the caller. A syntax error arrives as a
// ScriptError carrying unitName, or the name from the heading once that has been read.
std::unique_ptr<Module> parseModule(const QString& source, const QString& unitName) {
    return Parser(source, unitName).module();
}

// For text that is just an expression, without declarations or statements. Empty text is an error,
// because an operand is required.
ExprPtr parseExpressionText(const QString& source, const QString& unitName) {
    return Parser(source, unitName).singleExpression();
}

} // namespace qz::script
