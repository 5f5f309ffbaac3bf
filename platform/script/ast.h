// Syntax tree of the script language, as the parser builds it. The compiler turns it into
// executable nodes with every name bound; nothing here is used at run time.
#pragma once

#include "platform/script/script_error.h"

#include <QString>
#include <memory>
#include <vector>

namespace qz::script::ast {

struct Expr;
struct Stmt;
struct TypeRef;
struct Routine;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using TypePtr = std::unique_ptr<TypeRef>;

struct TypeRef {
    enum class Kind {
        Named,    // Integer, string, TStringList, a declared type name
        Array,    // array[low..high] of element
        DynArray, // array of element
        Set,      // set of element (element is Named or a Range of constants)
        Range,    // low..high, only as a set element type
    };
    Kind kind = Kind::Named;
    SourcePos pos;
    QString name;
    ExprPtr low, high;
    TypePtr element;
};

enum class Op {
    Add,
    Sub,
    Mul,
    FDiv,
    IDiv,
    Mod,
    And,
    Or,
    Xor,
    Shl,
    Shr,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    In,
    Is,
    As,
    Neg,
    Pos,
    Not,
};

struct Expr {
    enum class Kind {
        IntLit,
        FloatLit,
        StrLit,
        BoolLit,
        Nil,
        Name,   // text
        Member, // left.text
        Index,  // left[args]
        Call,   // left(args); a name or member written with "()" or arguments
        Unary,  // op left
        Binary, // left op right
        SetLit, // [args]; an element may be a Range
        Range,  // left..right inside a set literal
        AddrOf, // @left
        // left:width[:decimals] as the first argument of Str; args holds width and decimals
        WriteFormat,
    };
    Kind kind = Kind::Nil;
    SourcePos pos;
    Op op = Op::Add;
    qint64 intValue = 0;
    double floatValue = 0;
    bool boolValue = false;
    QString text;
    ExprPtr left, right;
    std::vector<ExprPtr> args;
};

struct CaseLabel {
    ExprPtr low, high; // high null for a single value
};
struct CaseBranch {
    std::vector<CaseLabel> labels;
    StmtPtr body;
};
struct ExceptHandler {
    SourcePos pos;
    QString varName;   // may be empty: "on EConvertError do"
    QString className; // as written
    StmtPtr body;
};

struct Stmt {
    enum class Kind {
        Empty,
        Assign,
        Call,
        Compound,
        If,
        Case,
        For,
        While,
        Repeat,
        Break,
        Continue,
        Exit,
        With,
        TryExcept,
        TryFinally,
        Raise,
    };
    Kind kind = Kind::Empty;
    SourcePos pos;
    ExprPtr target; // Assign target; For control variable (a Name)
    ExprPtr value;  // Assign value; Call expression; If/While/Repeat/Case condition; For start;
                    // Exit value; Raise object
    ExprPtr limit;  // For end value
    bool downto = false;
    StmtPtr body;                  // If then-branch; For/While/With body
    StmtPtr elseBody;              // If else-branch
    std::vector<StmtPtr> list;     // Compound, Repeat, try-part of Try*
    std::vector<StmtPtr> elseList; // Case else; except-part without handlers; handler else; finally
    std::vector<CaseBranch> branches;
    std::vector<ExprPtr> withObjects;
    std::vector<ExceptHandler> handlers; // "on ... do" handlers of TryExcept
    bool hasHandlers = false;
};

enum class ParamMode { Value, Var, Const, Out };

struct Param {
    QString name;
    SourcePos pos;
    ParamMode mode = ParamMode::Value;
    TypePtr type; // null: untyped (var x) or Variant
    ExprPtr defaultValue;
};

struct VarDecl {
    QString name;
    SourcePos pos;
    std::shared_ptr<TypeRef> type; // shared by "a, b: T"
    ExprPtr init;
};

struct ConstDecl {
    QString name;
    SourcePos pos;
    TypePtr type; // optional
    ExprPtr value;
};

struct TypeDecl {
    QString name;
    SourcePos pos;
    TypePtr type;
};

struct Decls {
    enum class Kind { Type, Const, Var, Routine };
    std::vector<TypeDecl> types;
    std::vector<ConstDecl> consts;
    std::vector<VarDecl> vars;
    std::vector<std::unique_ptr<Routine>> routines;
    // All declarations in the order of the text: kind and index into its list.
    std::vector<std::pair<Kind, size_t>> order;
};

struct Routine {
    QString name;
    SourcePos pos;
    bool isFunction = false;
    std::vector<Param> params;
    TypePtr resultType;
    bool hasBody = false; // false: forward or interface heading
    Decls locals;         // declarations and nested routines
    StmtPtr body;         // a Compound
    SourcePos endPos;
};

struct UsesEntry {
    QString name;
    SourcePos pos;
};

struct Module {
    enum class Kind { Program, Unit };
    Kind kind = Kind::Program;
    QString name; // empty for a program without heading
    SourcePos pos;
    bool hasSections = false;
    std::vector<UsesEntry> uses; // interface and implementation uses together, in order
    Decls interfaceDecls;
    Decls implementationDecls; // also the declarations of a program or of a unit without sections
    StmtPtr main;              // program block, or a unit's initialization; may be null
};

} // namespace qz::script::ast
