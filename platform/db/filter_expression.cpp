/*
 * Turns a filter condition written as text into a tree of nodes, then either tests records against
 * it in memory or writes it as an SQL condition with parameters. The text passes through lex to
 * Parser, and markPartial then splits trailing stars off compared text. An expression with fields
 * has to go through bind before matches or toSql, because bind looks up the fields and converts
 * the literals beside them, changing the nodes in place. Evaluator and SqlWriter both walk the
 * finished tree without changing it. Because binding writes into nodes, copied expressions get
 * trees of their own.
 */
#include "platform/db/filter_expression.h"

#include "platform/db/collation.h"
#include "platform/db/db_error.h"
#include "platform/db/value_codec.h"
#include "platform/rtl/conversions.h"

namespace qz::db {

using qz::rtl::Variant;

// Two groups matter to the passes: conditions (Not, And, Or, Compare, Like, In, IsNull, Between)
// and values (the rest). Operands are told apart by position: In keeps the tested value in kids[0]
// and the list after it, Between keeps value, low and high. A new kind needs its own case in both
// Evaluator and SqlWriter, since their value functions pass kinds they don't list to the condition
// functions and those pass theirs back, which would recurse without end.
enum class NodeKind {
    Literal,
    Field,
    Not,
    And,
    Or,
    Compare,
    Like,
    In,
    IsNull,
    Between,
    Arith,
    Concat,
    Neg,
    Func
};
// The order is fixed: SqlWriter::condition uses the enumerator's number as index into its table of
// SQL operators, so a change here has to be made there too.
enum class CmpOp { Eq, Ne, Lt, Gt, Le, Ge };

// One node type serves all kinds, so which members carry meaning depends on kind. Children are
// shared pointers, which means a plain copy of a node still shares its children; cloneTree is what
// separates them.
struct FilterExpression::Node {
    NodeKind kind = NodeKind::Literal;
    QString name;  // field or function name; arithmetic operator
    Variant value; // literal
    // Set by markPartial on the right-hand literal of = or <>, whose value then holds the prefix
    // without its "*".
    bool partial = false;
    bool negated = false; // NOT IN, NOT LIKE, IS NOT NULL
    CmpOp op = CmpOp::Eq;
    // Filled in by bindNode from name. Evaluation reads its index and SQL writing its sqlName, so
    // neither gives a meaningful result for a field that has not been bound.
    FilterField field;
    // And / Or: all operands of a chain. Arith / Concat: a chain of operands taken from left to
    // right, ops[k - 1] combining the value so far with kids[k]; the kind is that of the last
    // operator.
    std::vector<std::shared_ptr<Node>> kids;
    std::vector<QString> ops;
};

using Node = FilterExpression::Node;
using NodePtr = std::shared_ptr<Node>;

namespace {

// Positions are counted from 0 inside the lexer and parser and reported from 1. For "A =" the end
// token sits at 3, so the message speaks of position 4. Callers rely on this never returning:
// several go on to use a token or a number that is valid only if the check passed.
[[noreturn]] void fail(const QString& text, const QString& what, qsizetype pos) {
    throw EDatabaseError(
        QStringLiteral("Invalid filter expression \"%1\": %2 at position %3").arg(text, what).arg(pos + 1));
}

// Word is a bare identifier and may turn out to be a keyword, a constant or a function; Name was
// written in double quotes or brackets and is taken as a field whatever it spells, so [NULL] or
// "In" can name columns.
enum class T { End, Word, Name, Text, Number, Op, LParen, RParen, Comma };
struct Tok {
    T kind;
    QString text;
    qsizetype pos;
};

// Splits the whole text before parsing starts, so a lexical error anywhere is reported ahead of
// any grammar error. Each token keeps the position of its first character for messages.
std::vector<Tok> lex(const QString& s) {
    std::vector<Tok> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        if (c == QLatin1Char('\'')) {
            QString v;
            ++i;
            for (;;) {
                if (i >= n) fail(s, QStringLiteral("unterminated text"), start);
                if (s[i] == QLatin1Char('\'')) {
                    // A doubled quote stands for one quote inside the text: 'O''Neil' gives
                    // O'Neil. The look at i + 1 is bounded, so a quote that is the last character
                    // simply closes the text.
                    if (i + 1 < n && s[i + 1] == QLatin1Char('\'')) {
                        v += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                v += s[i++];
            }
            out.push_back({T::Text, v, start});
        } else if (c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('"') ? QLatin1Char('"') : QLatin1Char(']');
            // The first closing character ends the name; there is no way to escape it inside.
            // Spaces and punctuation between the delimiters are kept as written.
            const qsizetype end = s.indexOf(close, i + 1);
            if (end < 0) fail(s, QStringLiteral("unterminated field name"), start);
            out.push_back({T::Name, s.mid(i + 1, end - i - 1), start});
            i = end + 1;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s[i + 1].isDigit())) {
            // Digits and points are collected without checking their arrangement, so "1.2.3"
            // becomes one Number token and is refused later in parsePrimary. A sign is not part of
            // the number: "-5" arrives as an operator and a number.
            while (i < n && (s[i].isDigit() || s[i] == QLatin1Char('.')))
                ++i;
            // The exponent is taken only if a digit follows the "e" and its optional sign. "2e-3"
            // is one number, while in "2e" the number ends after the 2 and "e" starts a word of
            // its own.
            if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
                qsizetype j = i + 1;
                if (j < n && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-'))) ++j;
                if (j < n && s[j].isDigit()) {
                    i = j;
                    while (i < n && s[i].isDigit())
                        ++i;
                }
            }
            out.push_back({T::Number, s.mid(start, i - start), start});
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            // A point belongs to the word, so a qualified name such as T.Code reaches the resolver
            // as one field name.
            while (i < n && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('_') || s[i] == QLatin1Char('.')))
                ++i;
            out.push_back({T::Word, s.mid(start, i - start), start});
        } else if (c == QLatin1Char('(')) {
            out.push_back({T::LParen, QStringLiteral("("), i++});
        } else if (c == QLatin1Char(')')) {
            out.push_back({T::RParen, QStringLiteral(")"), i++});
        } else if (c == QLatin1Char(',')) {
            out.push_back({T::Comma, QStringLiteral(","), i++});
        } else {
            // Pairs are tried before the single character is accepted, so "<=" is never split into
            // "<" and "=". In "A<-1" no pair fits "<-", which leaves "<" and then a minus sign.
            static const char* const two[] = {"<=", ">=", "<>", "!=", "||", "=="};
            QString op(c);
            ++i;
            if (i < n)
                for (const char* t : two)
                    if (c == QLatin1Char(t[0]) && s[i] == QLatin1Char(t[1])) {
                        op += s[i++];
                        break;
                    }
            // "!" and "|" have a meaning only as the start of "!=" and "||"; standing alone they
            // are refused along with characters that are no operator at all.
            if (QStringLiteral("=<>!+-*/|").indexOf(op[0]) < 0 || op == QLatin1String("!") ||
                op == QLatin1String("|"))
                fail(s, QStringLiteral("unexpected character \"%1\"").arg(op), start);
            out.push_back({T::Op, op, start});
        }
    }
    // The closing End token lets the parser read the current token without a bounds check. It
    // holds as long as no parsing function steps past End.
    out.push_back({T::End, QString(), n});
    return out;
}

// Nesting of NOT, signs, parentheses and function calls; every pass over the tree recurses
// along the nesting only (chains of AND, OR and operators are flat).
constexpr int kMaxNesting = 200;

// Recursive descent, one function per level from loosest to tightest: OR, AND, NOT, comparison,
// sum, product, sign, primary. Each function starts at the current token and leaves i_ on the
// first token it did not use. Syntax errors are thrown through fail, so a returned node is
// complete.
class Parser {
public:
    explicit Parser(const QString& text) : text_(text), toks_(lex(text)) {}

    NodePtr parseAll() {
        NodePtr n = parseOr();
        // Anything left over is an error. This also refuses chained comparisons: in "1 < A < 5"
        // the comparison ends after A and the second "<" is unexpected.
        if (cur().kind != T::End) fail(text_, QStringLiteral("unexpected \"%1\"").arg(cur().text), cur().pos);
        return n;
    }

private:
    // A reference, used for messages only; the text has to outlive the parser.
    const QString& text_;
    std::vector<Tok> toks_;
    size_t i_ = 0;
    int depth_ = 0;

    // Counts the current recursion and undoes the count on every way out. Both parseNot and
    // parseUnary hold one, so a pair of parentheses costs two levels and a function argument, a
    // NOT or a sign costs one: 99 nested parentheses around a field reach exactly 200, the
    // hundredth is refused. This bounds the stack used by the parser and by the later walks over
    // the tree.
    struct Nesting {
        Parser& p;
        explicit Nesting(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxNesting) fail(p.text_, QStringLiteral("nested too deeply"), p.cur().pos);
        }
        ~Nesting() { --p.depth_; }
    };

    const Tok& cur() const { return toks_[i_]; }
    bool isWord(const char* w) const {
        return cur().kind == T::Word && cur().text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }
    bool isOp(const char* o) const { return cur().kind == T::Op && cur().text == QLatin1String(o); }

    static NodePtr make(NodeKind k) {
        auto n = std::make_shared<Node>();
        n->kind = k;
        return n;
    }

    NodePtr parseOr() {
        NodePtr l = parseAnd();
        // A single operand is returned as it is, so an Or node has at least two children. parseAnd
        // does the same for And, and SqlWriter::condition counts its opening parentheses on that
        // basis.
        if (!isWord("OR")) return l;
        NodePtr n = make(NodeKind::Or);
        n->kids.push_back(l);
        while (isWord("OR")) {
            ++i_;
            n->kids.push_back(parseAnd());
        }
        return n;
    }
    NodePtr parseAnd() {
        NodePtr l = parseNot();
        if (!isWord("AND")) return l;
        NodePtr n = make(NodeKind::And);
        n->kids.push_back(l);
        while (isWord("AND")) {
            ++i_;
            n->kids.push_back(parseNot());
        }
        return n;
    }
    // Binds looser than comparison: "NOT A = 1" negates the whole comparison. The NOT in "A NOT
    // LIKE 'x'" is a different one, read by parseComparison and kept in the node's negated flag.
    NodePtr parseNot() {
        const Nesting nesting(*this);
        if (isWord("NOT")) {
            ++i_;
            NodePtr n = make(NodeKind::Not);
            n->kids = {parseNot()};
            return n;
        }
        return parseComparison();
    }
    // Parses one sum and, if a comparison or a predicate follows, wraps it in the matching node.
    // With neither, the sum itself is returned, so a bare field or a parenthesized condition is a
    // valid operand of AND, OR and NOT.
    NodePtr parseComparison() {
        NodePtr l = parseSum();
        if (cur().kind == T::Op) {
            const QString op = cur().text;
            CmpOp c;
            if (op == QLatin1String("=") || op == QLatin1String("=="))
                c = CmpOp::Eq;
            else if (op == QLatin1String("<>") || op == QLatin1String("!="))
                c = CmpOp::Ne;
            else if (op == QLatin1String("<"))
                c = CmpOp::Lt;
            else if (op == QLatin1String(">"))
                c = CmpOp::Gt;
            else if (op == QLatin1String("<="))
                c = CmpOp::Le;
            else if (op == QLatin1String(">="))
                c = CmpOp::Ge;
            else
                return l;
            ++i_;
            NodePtr n = make(NodeKind::Compare);
            n->op = c;
            n->kids = {l, parseSum()};
            return n;
        }
        bool negated = false;
        if (isWord("NOT")) {
            ++i_;
            negated = true;
            // After a left operand NOT can only introduce one of these three, so the parser
            // decides here instead of giving an unclear error later.
            if (!isWord("LIKE") && !isWord("IN") && !isWord("BETWEEN"))
                fail(text_, QStringLiteral("LIKE, IN or BETWEEN expected after NOT"), cur().pos);
        }
        if (isWord("LIKE")) {
            ++i_;
            NodePtr n = make(NodeKind::Like);
            n->negated = negated;
            n->kids = {l, parseSum()};
            return n;
        }
        if (isWord("IN")) {
            ++i_;
            if (cur().kind != T::LParen) fail(text_, QStringLiteral("\"(\" expected after IN"), cur().pos);
            ++i_;
            NodePtr n = make(NodeKind::In);
            n->negated = negated;
            n->kids.push_back(l);
            for (;;) {
                // List items are sums, so they may be fields or calculations as well as literals.
                // An empty list fails here, because ")" cannot start a value.
                n->kids.push_back(parseSum());
                if (cur().kind == T::Comma) {
                    ++i_;
                    continue;
                }
                if (cur().kind != T::RParen) fail(text_, QStringLiteral("\")\" expected"), cur().pos);
                ++i_;
                break;
            }
            return n;
        }
        if (isWord("BETWEEN")) {
            ++i_;
            NodePtr n = make(NodeKind::Between);
            n->negated = negated;
            // The bounds are read as sums, a level below AND, so the AND between them is left for
            // the next line. In "A BETWEEN 1 AND 5 AND B = 2" the first AND separates the bounds
            // and the second joins two conditions.
            NodePtr lo = parseSum();
            if (!isWord("AND")) fail(text_, QStringLiteral("AND expected in BETWEEN"), cur().pos);
            ++i_;
            n->kids = {l, lo, parseSum()};
            return n;
        }
        if (isWord("IS")) {
            ++i_;
            NodePtr n = make(NodeKind::IsNull);
            if (isWord("NOT")) {
                ++i_;
                n->negated = true;
            }
            if (!isWord("NULL")) fail(text_, QStringLiteral("NULL expected after IS"), cur().pos);
            ++i_;
            n->kids = {l};
            return n;
        }
        return l;
    }
    // "||" has the same rank as "+" and "-", and the chain stays flat: "A - B + C" gives three
    // children and the operators "-", "+", evaluated as (A - B) + C. There is always one operator
    // fewer than there are children.
    NodePtr parseSum() {
        NodePtr l = parseProduct();
        if (!isOp("+") && !isOp("-") && !isOp("||")) return l;
        NodePtr n = make(NodeKind::Arith);
        n->kids.push_back(l);
        while (isOp("+") || isOp("-") || isOp("||")) {
            n->ops.push_back(cur().text);
            ++i_;
            n->kids.push_back(parseProduct());
        }
        n->name = n->ops.back();
        // The kind follows the last operator because that one decides the type of the result: "A +
        // B || C" is a Concat and yields text. Evaluation treats both kinds alike;
        // SqlWriter::isTextCompare uses the difference to choose a collation.
        if (n->name == QLatin1String("||")) n->kind = NodeKind::Concat;
        return n;
    }
    NodePtr parseProduct() {
        NodePtr l = parseUnary();
        if (!isOp("*") && !isOp("/")) return l;
        NodePtr n = make(NodeKind::Arith);
        n->kids.push_back(l);
        while (isOp("*") || isOp("/")) {
            n->ops.push_back(cur().text);
            ++i_;
            n->kids.push_back(parseUnary());
        }
        n->name = n->ops.back();
        return n;
    }
    // Signs may repeat, and each one recurses, which is why nesting is counted here as well. A
    // plus leaves no node; a minus leaves a Neg above its operand, so "-5" is not a plain literal
    // to adaptLiteral.
    NodePtr parseUnary() {
        const Nesting nesting(*this);
        if (isOp("-")) {
            ++i_;
            NodePtr n = make(NodeKind::Neg);
            n->kids = {parseUnary()};
            return n;
        }
        if (isOp("+")) {
            ++i_;
            return parseUnary();
        }
        return parsePrimary();
    }
    NodePtr parsePrimary() {
        // Copied, not referenced, because i_ moves on before the text and position are used.
        const Tok t = cur();
        switch (t.kind) {
        case T::LParen: {
            ++i_;
            // Parentheses restart at the loosest level, so a whole condition can stand where a
            // value is expected. They leave no node of their own; the shape of the tree keeps the
            // grouping.
            NodePtr n = parseOr();
            if (cur().kind != T::RParen) fail(text_, QStringLiteral("\")\" expected"), cur().pos);
            ++i_;
            return n;
        }
        case T::Text: {
            ++i_;
            NodePtr n = make(NodeKind::Literal);
            n->value = Variant(t.text);
            return n;
        }
        case T::Number: {
            ++i_;
            NodePtr n = make(NodeKind::Literal);
            bool ok = false;
            const qlonglong iv = t.text.toLongLong(&ok);
            if (ok) {
                // Takes the narrowest kind that fits: 2147483647 becomes an int, 2147483648 a
                // 64-bit integer. Text that is no 64-bit integer, such as 1.5 or a longer row of
                // digits, is tried as a double instead.
                n->value = (iv >= INT_MIN && iv <= INT_MAX) ? Variant(int(iv)) : Variant(iv);
            } else {
                const double d = t.text.toDouble(&ok);
                if (!ok) fail(text_, QStringLiteral("invalid number \"%1\"").arg(t.text), t.pos);
                n->value = Variant(d);
            }
            return n;
        }
        case T::Name: {
            ++i_;
            NodePtr n = make(NodeKind::Field);
            n->name = t.text;
            return n;
        }
        case T::Word: {
            ++i_;
            if (t.text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
                NodePtr n = make(NodeKind::Literal);
                n->value = Variant::null();
                return n;
            }
            if (t.text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
                t.text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
                NodePtr n = make(NodeKind::Literal);
                n->value = Variant(t.text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0);
                return n;
            }
            // Only a word directly followed by "(" is a function; a column called Left or Day can
            // therefore be used without quotes.
            if (cur().kind == T::LParen) {
                static const char* const funcs[] = {"UPPER",     "LOWER",  "TRIM", "LTRIM", "RTRIM",
                                                    "SUBSTRING", "SUBSTR", "LEFT", "RIGHT", "LENGTH",
                                                    "YEAR",      "MONTH",  "DAY"};
                QString fname = t.text.toUpper();
                bool known = false;
                for (const char* f : funcs)
                    known = known || fname == QLatin1String(f);
                if (!known) fail(text_, QStringLiteral("unknown function \"%1\"").arg(t.text), t.pos);
                // Stored under one name, so the argument check, the evaluator and the SQL writer
                // need to know only SUBSTRING.
                if (fname == QLatin1String("SUBSTR")) fname = QStringLiteral("SUBSTRING");
                ++i_;
                NodePtr n = make(NodeKind::Func);
                n->name = fname;
                if (cur().kind != T::RParen) {
                    for (;;) {
                        n->kids.push_back(parseSum());
                        if (cur().kind == T::Comma) {
                            ++i_;
                            continue;
                        }
                        break;
                    }
                }
                if (cur().kind != T::RParen) fail(text_, QStringLiteral("\")\" expected"), cur().pos);
                ++i_;
                // The later passes index the arguments without checking, so the count has to be
                // settled here: two or three for SUBSTRING, two for LEFT and RIGHT, one for the
                // others. UPPER() gets through the loop with none and is refused at this point.
                const size_t argc = n->kids.size();
                const bool okCount = (fname == QLatin1String("SUBSTRING")) ? (argc == 2 || argc == 3)
                                     : (fname == QLatin1String("LEFT") || fname == QLatin1String("RIGHT"))
                                         ? argc == 2
                                         : argc == 1;
                if (!okCount)
                    fail(text_, QStringLiteral("wrong number of arguments for %1").arg(fname), t.pos);
                return n;
            }
            NodePtr n = make(NodeKind::Field);
            n->name = t.text;
            return n;
        }
        case T::End:
            fail(text_, QStringLiteral("unexpected end"), t.pos);
        default:
            fail(text_, QStringLiteral("unexpected \"%1\"").arg(t.text), t.pos);
        }
    }
};

// Copying a node copies pointers to its children, so each child is cloned in turn. Without this,
// binding a copy or restoring its stars would change the original too. A null root, that of an
// empty expression, comes back as null.
NodePtr cloneTree(const NodePtr& n) {
    if (!n) return n;
    auto c = std::make_shared<Node>(*n);
    for (auto& k : c->kids)
        k = cloneTree(k);
    return c;
}

bool isTextField(const Node& n) {
    return n.kind == NodeKind::Field && isTextType(n.field.type);
}

// The field type a node yields, Unknown when it is not a plain field.
FieldType nodeFieldType(const Node& n) {
    return n.kind == NodeKind::Field ? n.field.type : FieldType::Unknown;
}

// Converts a literal compared with a field of a given type.
void adaptLiteral(Node& lit, FieldType type) {
    // Only a literal that stands directly in the comparison is converted, not one inside a
    // calculation or below a sign. NULL stays NULL whatever the field's type.
    if (lit.kind != NodeKind::Literal || type == FieldType::Unknown || lit.value.isNull()) return;
    if (isTextType(type)) {
        // A number compared with a text field becomes text, so that Code = 123 is decided by the
        // collation as a comparison with '123'.
        if (!lit.value.isString()) lit.value = Variant(lit.value.toString());
        return;
    }
    lit.value = convertLiteral(lit.value, type);
}

// Tri-state logic: -1 unknown (Null), 0 false, 1 true.
int truth(const Variant& v) {
    // Null and unassigned values are sorted out before toBool, so a missing value counts as
    // unknown and not as false. NOT would otherwise turn it into true.
    if (v.isEmptyOrNull()) return -1;
    return v.toBool() ? 1 : 0;
}

// Evaluates the tree for one record. value() computes operands, test() decides conditions, and
// each hands the other's kinds over. The members are references to the caller's objects, so an
// Evaluator must not be kept beyond the call that made it.
struct Evaluator {
    const std::function<Variant(int)>& valueOf;
    const Collation& coll;
    const FilterOptions& opt;
    const QString& text;

    int textCompare(const QString& a, const QString& b) const {
        return opt.caseInsensitive ? coll.compareNoCase(a, b) : coll.compare(a, b);
    }

    int compareValues(const Variant& a, const Variant& b) const {
        // The collation decides only between two strings. Mixed or other kinds go to
        // Variant::compare, and any outcome besides less, equal and greater ends in the exception
        // below, so callers can rely on -1, 0 or 1.
        if (a.isString() && b.isString()) return textCompare(a.stringRef(), b.stringRef());
        try {
            switch (Variant::compare(a, b)) {
            case Variant::Order::Less:
                return -1;
            case Variant::Order::Equal:
                return 0;
            case Variant::Order::Greater:
                return 1;
            default:
                break;
            }
        } catch (const qz::rtl::Exception& e) {
            throw EDatabaseError(QStringLiteral("Filter \"%1\": %2").arg(text, e.message()));
        }
        throw EDatabaseError(QStringLiteral("Filter \"%1\": values cannot be compared").arg(text));
    }

    bool prefixMatch(const QString& value, const QString& prefix) const {
        // Without case the collation decides; with case the characters must be identical, and the
        // collation is not asked.
        if (opt.caseInsensitive) return coll.startsWithNoCase(value, prefix);
        return value.startsWith(prefix);
    }

    Variant value(const Node& n) const {
        switch (n.kind) {
        case NodeKind::Literal:
            return n.value;
        case NodeKind::Field:
            return valueOf(n.field.index);
        case NodeKind::Neg: {
            const Variant v = value(*n.kids[0]);
            // Null stays Null under a minus, as it does in calculations and functions.
            return v.isEmptyOrNull() ? Variant::null() : -v;
        }
        case NodeKind::Arith:
        case NodeKind::Concat: {
            // Every operand is evaluated, also after a Null.
            Variant a = value(*n.kids[0]);
            for (size_t k = 1; k < n.kids.size(); ++k) {
                const Variant b = value(*n.kids[k]);
                if (a.isEmptyOrNull() || b.isEmptyOrNull()) {
                    a = Variant::null();
                    continue;
                }
                a = apply(n.ops[k - 1], a, b);
            }
            return a;
        }
        case NodeKind::Func:
            return function(n);
        default: {
            const int t = test(n);
            // A condition used as a value keeps all three states: unknown becomes Null, the others
            // a boolean. test() reads them back the same way through truth.
            return t < 0 ? Variant::null() : Variant(t == 1);
        }
        }
    }

    Variant apply(const QString& op, const Variant& a, const Variant& b) const {
        // Joins the text forms, so numbers can be operands too: 1 || 2 gives "12". Nulls never
        // arrive here, because the caller handles them first.
        if (op == QLatin1String("||")) return Variant(a.toString() + b.toString());
        try {
            if (op == QLatin1String("+")) return a + b;
            if (op == QLatin1String("-")) return a - b;
            if (op == QLatin1String("*")) return a * b;
            return a / b;
        } catch (const qz::rtl::Exception& e) {
            throw EDatabaseError(QStringLiteral("Filter \"%1\": %2").arg(text, e.message()));
        }
    }

    Variant function(const Node& n) const {
        const Variant a = value(*n.kids[0]);
        // A Null first argument makes the result Null for every function, and the remaining
        // arguments are then not evaluated.
        if (a.isEmptyOrNull()) return Variant::null();
        const QString& f = n.name;
        if (f == QLatin1String("UPPER")) return Variant(coll.toUpper(a.toString()));
        if (f == QLatin1String("LOWER")) return Variant(coll.toLower(a.toString()));
        if (f == QLatin1String("TRIM")) return Variant(a.toString().trimmed());
        if (f == QLatin1String("LTRIM")) {
            QString s = a.toString();
            qsizetype i = 0;
            while (i < s.size() && s[i] == QLatin1Char(' '))
                ++i;
            return Variant(s.mid(i));
        }
        if (f == QLatin1String("RTRIM")) {
            QString s = a.toString();
            qsizetype i = s.size();
            while (i > 0 && s[i - 1] == QLatin1Char(' '))
                --i;
            return Variant(s.left(i));
        }
        if (f == QLatin1String("LENGTH")) return Variant(int(a.toString().size()));
        if (f == QLatin1String("YEAR") || f == QLatin1String("MONTH") || f == QLatin1String("DAY")) {
            int y, m, d;
            qz::rtl::DecodeDate(a.toDateTime(), y, m, d);
            return Variant(f == QLatin1String("YEAR") ? y : f == QLatin1String("MONTH") ? m : d);
        }
        const QString s = a.toString();
        if (f == QLatin1String("LEFT")) {
            const Variant k = value(*n.kids[1]);
            if (k.isEmptyOrNull()) return Variant::null();
            // A negative count is raised to 0 and gives empty text. A count beyond the length
            // returns the whole text, as QString::left does; RIGHT works the same from the other
            // end.
            return Variant(s.left(std::max(0, k.toInt())));
        }
        if (f == QLatin1String("RIGHT")) {
            const Variant k = value(*n.kids[1]);
            if (k.isEmptyOrNull()) return Variant::null();
            return Variant(s.right(std::max(0, k.toInt())));
        }
        // SUBSTRING(s, start[, length]), 1-based.
        const Variant st = value(*n.kids[1]);
        if (st.isEmptyOrNull()) return Variant::null();
        // A start below 1 is treated as 1 without shortening the length: SUBSTRING('abcdef', 0, 2)
        // gives "ab". The 1-based start becomes mid's 0-based position by subtracting one, so 3, 2
        // gives "cd".
        const int start = std::max(1, st.toInt());
        if (n.kids.size() == 3) {
            const Variant len = value(*n.kids[2]);
            if (len.isEmptyOrNull()) return Variant::null();
            return Variant(s.mid(start - 1, std::max(0, len.toInt())));
        }
        return Variant(s.mid(start - 1));
    }

    // Tri-state truth of a condition node.
    int test(const Node& n) const {
        switch (n.kind) {
        case NodeKind::And:
        case NodeKind::Or: {
            // AND: false as soon as one operand is false, else unknown when one is; OR the same
            // with true.
            const int decisive = n.kind == NodeKind::And ? 0 : 1;
            bool unknown = false;
            for (const NodePtr& k : n.kids) {
                const int t = test(*k);
                // Operands after the deciding one are not evaluated, so an error they would raise
                // does not surface for this record.
                if (t == decisive) return decisive;
                unknown = unknown || t < 0;
            }
            // No operand decided. For AND, true with unknown gives -1 and all true gives 1 - 0 =
            // 1; for OR, all false gives 1 - 1 = 0.
            return unknown ? -1 : 1 - decisive;
        }
        case NodeKind::Not: {
            const int a = test(*n.kids[0]);
            // Unknown has to be kept apart, since 1 - a would turn -1 into 2.
            return a < 0 ? -1 : 1 - a;
        }
        case NodeKind::IsNull: {
            const bool isNull = value(*n.kids[0]).isEmptyOrNull();
            // The one predicate that never yields unknown. For a missing value, IS NULL compares
            // true with false and gives 1; IS NOT NULL compares true with true and gives 0.
            return (isNull != n.negated) ? 1 : 0;
        }
        case NodeKind::Compare: {
            const Variant a = value(*n.kids[0]);
            const Variant b = value(*n.kids[1]);
            if (a.isEmptyOrNull() || b.isEmptyOrNull()) return -1;
            const Node& r = *n.kids[1];
            if (r.partial && (n.op == CmpOp::Eq || n.op == CmpOp::Ne)) {
                // Both sides are taken as text, because bind may have converted the prefix to the
                // field's type. With 'Sm*' and the value "Smith" the match is true, so = yields 1
                // and <> yields 0.
                const bool m = prefixMatch(a.toString(), b.toString());
                return (m == (n.op == CmpOp::Eq)) ? 1 : 0;
            }
            const int c = compareValues(a, b);
            switch (n.op) {
            case CmpOp::Eq:
                return c == 0;
            case CmpOp::Ne:
                return c != 0;
            case CmpOp::Lt:
                return c < 0;
            case CmpOp::Gt:
                return c > 0;
            case CmpOp::Le:
                return c <= 0;
            case CmpOp::Ge:
                return c >= 0;
            }
            return 0;
        }
        case NodeKind::Like: {
            const Variant a = value(*n.kids[0]);
            const Variant b = value(*n.kids[1]);
            if (a.isEmptyOrNull() || b.isEmptyOrNull()) return -1;
            // The pattern goes first and the tested value second, the reverse of their order in
            // the filter. The caseInsensitive option plays no part in LIKE, here or in SqlWriter.
            const bool m = coll.like(b.toString(), a.toString());
            return (m != n.negated) ? 1 : 0;
        }
        case NodeKind::In: {
            const Variant a = value(*n.kids[0]);
            if (a.isEmptyOrNull()) return -1;
            bool unknown = false;
            for (size_t k = 1; k < n.kids.size(); ++k) {
                const Variant b = value(*n.kids[k]);
                if (b.isEmptyOrNull()) {
                    unknown = true;
                    continue;
                }
                // A match settles the result even if a Null came earlier in the list. Without a
                // match, one Null makes the result unknown: 3 IN (1, NULL) is unknown and so is 3
                // NOT IN (1, NULL), while 1 IN (1, NULL) is true.
                if (compareValues(a, b) == 0) return n.negated ? 0 : 1;
            }
            if (unknown) return -1;
            return n.negated ? 1 : 0;
        }
        case NodeKind::Between: {
            const Variant a = value(*n.kids[0]);
            const Variant lo = value(*n.kids[1]);
            const Variant hi = value(*n.kids[2]);
            if (a.isEmptyOrNull() || lo.isEmptyOrNull() || hi.isEmptyOrNull()) return -1;
            // Both bounds belong to the range: 1 and 5 are between 1 and 5. If the lower bound
            // exceeds the upper one, no value is inside.
            const bool in = compareValues(a, lo) >= 0 && compareValues(a, hi) <= 0;
            return (in != n.negated) ? 1 : 0;
        }
        default:
            return truth(value(n));
        }
    }
};

// Writes the tree as SQL and collects the literals in params. Markers carry no number, so the n-th
// "?" in the text has to belong to the n-th value added; every function here must therefore write
// its operands in the order they appear in the result. Each part comes back in its own parentheses
// where needed, so callers can join parts without regard to precedence.
struct SqlWriter {
    std::vector<Variant>& params;
    const FilterOptions& opt;
    const FilterSqlSyntax& syn;

    // Each call adds a value, so its result has to be placed in the text exactly once.
    QString marker(const Variant& v) {
        params.push_back(v);
        return QStringLiteral("?");
    }

    // One text operand is enough for the comparison to need a collation. Pure number comparisons
    // get none, since PostgreSQL refuses COLLATE on types that are not text.
    bool isTextCompare(const Node& a, const Node& b) const {
        if (isTextField(a) || isTextField(b)) return true;
        return (a.kind == NodeKind::Literal && a.value.isString()) ||
               (b.kind == NodeKind::Literal && b.value.isString()) || a.kind == NodeKind::Func ||
               b.kind == NodeKind::Func || a.kind == NodeKind::Concat || b.kind == NodeKind::Concat;
    }
    bool anyNoCaseColumn(const Node& a, const Node& b) const {
        return (a.kind == NodeKind::Field && a.field.noCaseColumn) ||
               (b.kind == NodeKind::Field && b.field.noCaseColumn);
    }
    QString collateSuffix(const Node& a, const Node& b) const {
        if (!isTextCompare(a, b)) return QString();
        if (opt.caseInsensitive) return QLatin1String(" COLLATE ") + syn.caseInsensitiveCollate;
        return QLatin1String(" COLLATE ") + syn.caseSensitiveCollate;
    }

    QString value(const Node& n) {
        switch (n.kind) {
        case NodeKind::Literal:
            // Literals travel as parameters and need no quoting in the SQL. Null is written as a
            // keyword and uses no marker.
            return n.value.isNull() ? QStringLiteral("NULL") : marker(n.value);
        case NodeKind::Field:
            return n.field.sqlName;
        case NodeKind::Neg:
            return QLatin1String("(-") + value(*n.kids[0]) + QLatin1Char(')');
        case NodeKind::Arith:
        case NodeKind::Concat: {
            // "((a + b) - c)": one pair of parentheses per operator, as the chain is taken.
            QString s(qsizetype(n.ops.size()), QLatin1Char('('));
            s += value(*n.kids[0]);
            for (size_t k = 1; k < n.kids.size(); ++k)
                s +=
                    QLatin1Char(' ') + n.ops[k - 1] + QLatin1Char(' ') + value(*n.kids[k]) + QLatin1Char(')');
            return s;
        }
        case NodeKind::Func:
            return function(n);
        default:
            return QLatin1Char('(') + condition(n) + QLatin1Char(')');
        }
    }

    QString function(const Node& n) {
        const QString& f = n.name;
        // The arguments are written one statement at a time, a, then b, then c, because C++ leaves
        // the order of calls inside one "+" expression open and the parameters would follow that
        // order.
        const QString a = value(*n.kids[0]);
        if (f == QLatin1String("UPPER") || f == QLatin1String("LOWER") || f == QLatin1String("TRIM") ||
            f == QLatin1String("LENGTH"))
            return f.toLower() + QLatin1Char('(') + a + QLatin1Char(')');
        if (f == QLatin1String("LTRIM") || f == QLatin1String("RTRIM"))
            return f.toLower() + QLatin1Char('(') + a + QLatin1String(", ' ')");
        const bool pg = syn.target == sql::Target::PostgreSQL;
        if (f == QLatin1String("YEAR") || f == QLatin1String("MONTH") || f == QLatin1String("DAY")) {
            // PostgreSQL extracts date parts by name, the other branch formats them with strftime.
            // The cast matters there: strftime returns text such as '03', which has to become the
            // number 3 to equal the literal in MONTH(D) = 3.
            if (pg)
                return QLatin1String("CAST(EXTRACT(") + f + QLatin1String(" FROM ") + a +
                       QLatin1String(") AS INTEGER)");
            const char* part = f == QLatin1String("YEAR") ? "%Y" : f == QLatin1String("MONTH") ? "%m" : "%d";
            return QLatin1String("CAST(strftime('") + QLatin1String(part) + QLatin1String("', ") + a +
                   QLatin1String(") AS INTEGER)");
        }
        const QString b = value(*n.kids[1]);
        // Outside PostgreSQL these become qz_left and qz_right, which SQLite does not define
        // itself, so the connection has to provide functions of these names.
        if (f == QLatin1String("LEFT") || f == QLatin1String("RIGHT"))
            return (pg ? f.toLower() : QLatin1String("qz_") + f.toLower()) + QLatin1Char('(') + a +
                   QLatin1String(", ") + b + QLatin1Char(')');
        if (n.kids.size() == 3) {
            const QString c = value(*n.kids[2]);
            return QLatin1String("substr(") + a + QLatin1String(", ") + b + QLatin1String(", ") + c +
                   QLatin1Char(')');
        }
        return QLatin1String("substr(") + a + QLatin1String(", ") + b + QLatin1Char(')');
    }

    QString condition(const Node& n) {
        switch (n.kind) {
        case NodeKind::And:
        case NodeKind::Or: {
            // "((a AND b) AND c)"; operands in order: their markers must come in the order of
            // the text.
            const QLatin1String op = n.kind == NodeKind::And ? QLatin1String(" AND ") : QLatin1String(" OR ");
            QString s(qsizetype(n.kids.size() - 1), QLatin1Char('('));
            s += condition(*n.kids[0]);
            for (size_t k = 1; k < n.kids.size(); ++k)
                s += op + condition(*n.kids[k]) + QLatin1Char(')');
            return s;
        }
        case NodeKind::Not:
            return QLatin1String("(NOT ") + condition(*n.kids[0]) + QLatin1Char(')');
        case NodeKind::IsNull:
            return QLatin1Char('(') + value(*n.kids[0]) +
                   (n.negated ? QLatin1String(" IS NOT NULL)") : QLatin1String(" IS NULL)"));
        case NodeKind::Compare: {
            const Node& a = *n.kids[0];
            const Node& b = *n.kids[1];
            // A comparison with a literal NULL is unknown whatever the other side holds, the same
            // answer as Evaluator::test. Neither operand is written, so no parameter is added.
            if ((a.kind == NodeKind::Literal && a.value.isNull()) ||
                (b.kind == NodeKind::Literal && b.value.isNull()))
                return QStringLiteral("(NULL)");
            if (b.partial && (n.op == CmpOp::Eq || n.op == CmpOp::Ne)) {
                const QString prefix = b.value.toString();
                // The left side comes first because it may add parameters of its own ahead of the
                // prefix. Name = 'Sm*' becomes substr(Name, 1, 2) = ? with "Sm" as parameter,
                // followed by the collation; <> puts NOT around the same test.
                const QString lhs = value(a);
                const QString cmp = QLatin1String("substr(") + lhs + QLatin1String(", 1, ") +
                                    QString::number(prefix.size()) + QLatin1String(") = ") +
                                    marker(Variant(prefix)) + collateSuffix(a, b);
                return n.op == CmpOp::Eq ? QLatin1Char('(') + cmp + QLatin1Char(')')
                                         : QLatin1String("(NOT (") + cmp + QLatin1String("))");
            }
            static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
            const QString op = QLatin1String(ops[int(n.op)]);
            const QString suffix = collateSuffix(a, b);
            // A case-sensitive equality on a column that compares without case keeps the
            // column's own comparison first, so its index serves the search.
            if (n.op == CmpOp::Eq && !opt.caseInsensitive && anyNoCaseColumn(a, b) && !suffix.isEmpty() &&
                (a.kind == NodeKind::Field || b.kind == NodeKind::Field)) {
                // Both operands are written twice, and every literal in them is added to params
                // twice, one value per marker. For Name = 'Bob' the first half finds "bob" and
                // "Bob" through the column's own comparison, and the second, with the
                // case-sensitive collation, keeps "Bob". Reusing l1 and r1 would leave more
                // markers than parameters.
                const QString l1 = value(a), r1 = value(b);
                const QString l2 = value(a), r2 = value(b);
                return QLatin1String("(") + l1 + QLatin1String(" = ") + r1 + QLatin1String(" AND ") + l2 +
                       QLatin1String(" = ") + r2 + suffix + QLatin1Char(')');
            }
            // Taken in two statements for the sake of parameter order. The collation follows the
            // right operand but governs the whole comparison, because an explicit COLLATE
            // overrides the columns' own.
            const QString l = value(a);
            const QString r = value(b);
            return QLatin1Char('(') + l + QLatin1Char(' ') + op + QLatin1Char(' ') + r + suffix +
                   QLatin1Char(')');
        }
        case NodeKind::Like: {
            const QString l = value(*n.kids[0]);
            const QString r = value(*n.kids[1]);
            // (As text, so a number field matches a pattern as on SQLite.)
            if (!syn.likeCollate.isEmpty())
                return QLatin1String("(CAST(") + l + QLatin1String(" AS TEXT) COLLATE ") + syn.likeCollate +
                       (n.negated ? QLatin1String(" NOT ILIKE ") : QLatin1String(" ILIKE ")) + r +
                       QLatin1Char(')');
            return QLatin1Char('(') + l +
                   (n.negated ? QLatin1String(" NOT LIKE ") : QLatin1String(" LIKE ")) + r + QLatin1Char(')');
        }
        case NodeKind::In: {
            const Node& a = *n.kids[0];
            QString s = QLatin1Char('(') + value(a);
            bool text = false;
            // One text item is enough to give the whole list a collation. It is attached to the
            // left operand, since in SQLite that is the side that decides how IN compares.
            for (size_t k = 1; k < n.kids.size(); ++k)
                text = text || isTextCompare(a, *n.kids[k]);
            if (text)
                s += QLatin1String(" COLLATE ") +
                     (opt.caseInsensitive ? syn.caseInsensitiveCollate : syn.caseSensitiveCollate);
            s += n.negated ? QLatin1String(" NOT IN (") : QLatin1String(" IN (");
            for (size_t k = 1; k < n.kids.size(); ++k) {
                if (k > 1) s += QLatin1String(", ");
                s += value(*n.kids[k]);
            }
            return s + QLatin1String("))");
        }
        case NodeKind::Between: {
            const Node& a = *n.kids[0];
            const QString l = value(a);
            QString c;
            // A text bound on either side is enough. The collation is attached to the tested
            // value, so it applies to the comparison with both bounds.
            if (isTextCompare(a, *n.kids[1]) || isTextCompare(a, *n.kids[2]))
                c = QLatin1String(" COLLATE ") +
                    (opt.caseInsensitive ? syn.caseInsensitiveCollate : syn.caseSensitiveCollate);
            const QString lo = value(*n.kids[1]);
            const QString hi = value(*n.kids[2]);
            return QLatin1Char('(') + l + c +
                   (n.negated ? QLatin1String(" NOT BETWEEN ") : QLatin1String(" BETWEEN ")) + lo +
                   QLatin1String(" AND ") + hi + QLatin1Char(')');
        }
        case NodeKind::Literal:
            // A literal standing as a condition is resolved now and written as a constant, without
            // a parameter.
            if (n.value.isNull()) return QStringLiteral("(NULL)");
            return n.value.toBool() ? QStringLiteral("(1)") : QStringLiteral("(0)");
        default:
            // A bare value used as a condition is compared with zero: the filter "Active" becomes
            // (Active <> 0), which stays Null when the field is Null.
            return QLatin1Char('(') + value(n) + QLatin1String(" <> 0)");
        }
    }
};

// Looks up fields from the leaves upwards. Children have to be bound before their parent's
// literals are adapted, because the adaptation reads the field types just found. The name is kept,
// so an expression can be bound again, but literals already converted stay in their new type.
void bindNode(Node& n, const std::function<FilterField(const QString&)>& resolve) {
    if (n.kind == NodeKind::Field) {
        n.field = resolve(n.name);
        return;
    }
    for (auto& k : n.kids)
        bindNode(*k, resolve);
    // Tried in both directions, so 5 = Qty is treated like Qty = 5. Where neither side is a field,
    // the type is Unknown and nothing changes.
    auto adaptPair = [](Node& x, Node& y) {
        adaptLiteral(y, nodeFieldType(x));
        adaptLiteral(x, nodeFieldType(y));
    };
    switch (n.kind) {
    case NodeKind::Compare:
        adaptPair(*n.kids[0], *n.kids[1]);
        break;
    case NodeKind::In:
    case NodeKind::Between:
        // Only the tested value on the left supplies a type. For Qty IN ('1', '2') with an integer
        // field the items become the numbers 1 and 2.
        for (size_t k = 1; k < n.kids.size(); ++k)
            adaptLiteral(*n.kids[k], nodeFieldType(*n.kids[0]));
        break;
    default:
        break;
    }
}

// Text literals ending in "*" on the right of = or <> compare as prefixes.
void markPartial(Node& n) {
    for (auto& k : n.kids)
        markPartial(*k);
    if (n.kind == NodeKind::Compare && (n.op == CmpOp::Eq || n.op == CmpOp::Ne)) {
        Node& r = *n.kids[1];
        if (r.kind == NodeKind::Literal && r.value.isString() &&
            r.value.stringRef().endsWith(QLatin1Char('*'))) {
            // 'Sm*' becomes the prefix "Sm". Only the last star goes, so 'a**' looks for texts
            // starting with "a*". This happens while parsing, before bind: '12*' compared with an
            // integer field is then converted from "12", where the star would have made the
            // conversion fail.
            r.partial = true;
            r.value = Variant(r.value.stringRef().chopped(1));
        }
    }
}

void unmarkPartial(Node& n) {
    for (auto& k : n.kids)
        unmarkPartial(*k);
    if (n.partial) {
        n.partial = false;
        // Uses toString because bind may have turned the prefix into a number or another kind, for
        // which stringRef would not fit.
        n.value = Variant(n.value.toString() + QLatin1Char('*'));
    }
}

} // namespace

FilterExpression::FilterExpression() = default;
FilterExpression::~FilterExpression() = default;
// Copies own a separate tree, so binding one expression leaves the other as it was. Assignment
// does the same.
FilterExpression::FilterExpression(const FilterExpression& o) : text_(o.text_), root_(cloneTree(o.root_)) {}
FilterExpression& FilterExpression::operator=(const FilterExpression& o) {
    if (this != &o) {
        text_ = o.text_;
        root_ = cloneTree(o.root_);
    }
    return *this;
}

FilterExpression FilterExpression::parse(const QString& text) {
    FilterExpression e;
    e.text_ = text;
    // Blank text gives an expression without a root, which matches every record and writes no SQL,
    // instead of a syntax error.
    if (text.trimmed().isEmpty()) return e;
    Parser p(text);
    e.root_ = p.parseAll();
    markPartial(*e.root_);
    return e;
}

bool FilterExpression::isEmpty() const {
    return !root_;
}

// Works on the tree in place. If resolve or a conversion throws partway, the nodes handled before
// it stay bound and converted.
void FilterExpression::bind(const std::function<FilterField(const QString&)>& resolve) {
    if (!root_) return;
    try {
        bindNode(*root_, resolve);
    } catch (const EDatabaseError&) {
        // Database errors, such as those resolve may raise, pass unchanged; other runtime errors,
        // such as a literal that does not convert, get the filter's text added.
        throw;
    } catch (const qz::rtl::Exception& e) {
        throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": %2").arg(text_, e.message()));
    }
}

bool FilterExpression::matches(const std::function<Variant(int)>& valueOf, const Collation& collation,
                               const FilterOptions& options) const {
    if (!root_) return true;
    if (options.noPartialCompare) {
        // Partial comparison switched off: the "*" is part of the text.
        FilterExpression copy(*this);
        unmarkPartial(*copy.root_);
        FilterOptions o = options;
        // Cleared so that the call on the copy goes on to evaluate; left set, it would copy and
        // call itself forever. The copy is needed because this function is const and a later call
        // may allow prefixes again.
        o.noPartialCompare = false;
        return copy.matches(valueOf, collation, o);
    }
    Evaluator ev{valueOf, collation, options, text_};
    // Unknown is treated like false: a record passes only if the condition is certainly true. With
    // a Null Qty, neither Qty = 1 nor NOT (Qty = 1) lets it through.
    return ev.test(*root_) == 1;
}

// Appends to params without clearing it, so values of an earlier part of the statement can already
// be there, provided this condition follows that part in the text. An empty expression returns an
// empty string and adds nothing; the caller then has to leave out the WHERE or AND.
QString FilterExpression::toSql(std::vector<Variant>& params, const FilterOptions& options,
                                const FilterSqlSyntax& syntax) const {
    if (!root_) return QString();
    if (options.noPartialCompare) {
        FilterExpression copy(*this);
        unmarkPartial(*copy.root_);
        FilterOptions o = options;
        o.noPartialCompare = false;
        return copy.toSql(params, o, syntax);
    }
    SqlWriter w{params, options, syntax};
    return w.condition(*root_);
}

// Brings a value to the kind a field of the given type compares with. Text that does not convert
// ends in the exception of the last conversion tried, and types without a rule here get the value
// back unchanged.
Variant convertLiteral(const Variant& value, FieldType type) {
    using qz::rtl::Variant;
    if (value.isEmptyOrNull()) return value;
    if (isTextType(type)) return Variant(value.toString());
    if (!value.isString()) {
        // A number beside a date field is read as a date-time number. Other values that are not
        // text are left alone, since Variant comparison can deal with mixed number kinds.
        if (isDateTimeType(type) && value.isNumeric()) return Variant::fromDate(value.toDateTime());
        return value;
    }
    const QString s = value.stringRef().trimmed();
    if (isIntegerType(type)) {
        // Only LargeInt takes the 64-bit conversion; SmallInt and Word go through the same int
        // conversion as Integer and are not checked against their narrower ranges.
        if (type == FieldType::LargeInt) return Variant(qz::rtl::StrToInt64(s));
        return Variant(qz::rtl::StrToInt(s));
    }
    if (isFloatType(type)) {
        double d;
        // Two notations are accepted: the runtime's own float format first, then the form with a
        // decimal point. The throwing StrToFloat is reached only when both have failed, so its
        // error is the one reported. Currency fields get a Currency value in either case.
        if (qz::rtl::TryStrToFloat(s, d))
            return type == FieldType::Currency ? Variant(qz::rtl::Currency::fromDouble(d)) : Variant(d);
        bool ok = false;
        d = s.toDouble(&ok); // a literal written with the decimal point
        if (ok) return type == FieldType::Currency ? Variant(qz::rtl::Currency::fromDouble(d)) : Variant(d);
        return Variant(qz::rtl::StrToFloat(s));
    }
    if (isDateTimeType(type)) {
        qz::rtl::TDateTime t;
        // ISO text is tried first, so the reading of 2024-03-05 does not depend on the date format
        // used by TryStrToDateTime. The last call runs only after both have failed.
        if (isoToDateTime(s, t)) return Variant::fromDate(t);
        if (qz::rtl::TryStrToDateTime(s, t)) return Variant::fromDate(t);
        return Variant::fromDate(qz::rtl::StrToDateTime(s));
    }
    if (type == FieldType::Boolean) return Variant(qz::rtl::StrToBool(s));
    return value;
}

} // namespace qz::db
