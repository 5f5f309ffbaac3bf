// The standard routines and constants that scripts expect from the language's run-time
// library, on the rules of qz::rtl.
#include "platform/script/nodes.h"

#include "platform/rtl/conversions.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatting.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace qz::script::detail {

namespace {

using K = TypeInfo::Kind;
using VK = Variant::Kind;
using namespace qz::rtl;

// Largest text the routines make (the largest array: kMaxArrayLength); beyond, a script gets
// EOutOfMemory instead of taking the process's memory.
constexpr qint64 kMaxTextLength = qint64(1) << 27;

// Called before the memory is taken, with a count the caller has already raised to at least 0. A
// count equal to the limit still passes.
void checkSize(qint64 n, qint64 limit, const SourceLoc& loc) {
    if (n > limit) fail(QStringLiteral("Out of memory: %1 elements requested").arg(n), loc, "EOutOfMemory");
}

Value ok(Variant v) {
    return Value(std::move(v));
}
// The empty Value, returned by routines that act as procedures. Unassigned returns it too, there
// as its real result.
Value none() {
    return Value();
}
// What an omitted optional argument reads as.
const Value kMissingArg;
// A namespace-level object because text() returns a reference; a local empty string would leave
// the caller with a dangling one.
const QString kMissingText;

// An omitted argument reads as an empty Variant. A routine whose default is something else has to
// test c.count itself, as Copy, Pos and Inc do.
const Value& arg(BuiltinCall& c, int i) {
    return i < c.count ? c.at(i) : kMissingArg;
}
// A by-value argument as text, without a copy: a string is read where it is; any other value
// is converted once, in the call's own copy of the argument. The routines read their var
// parameters through the variables (c.refs), never through text() or takeText().
const QString& text(BuiltinCall& c, int i) {
    // The conversion below overwrites the call's argument, so a routine that branches on the kind
    // of the value, as bCopy does for arrays, has to look at it before calling this.
    if (i >= c.count) return kMissingText;
    Q_ASSERT(!c.refs[i]);
    Variant& v = c.args[i].v;
    if (!v.isString()) v = Variant(v.toString());
    return v.stringRef();
}
// A by-value argument's text, moved out of the call's own copy: a routine that changes it
// then works in place when the argument was a temporary (UpperCase(Copy(...))).
QString takeText(BuiltinCall& c, int i) {
    // The text is gone from the argument afterwards, so a routine should take it once and work on
    // the returned string from then on.
    if (i >= c.count) return QString();
    Q_ASSERT(!c.refs[i]);
    return c.args[i].v.takeString();
}
qint64 int64Arg(BuiltinCall& c, int i) {
    return arg(c, i).v.toInt64();
}
int intArg(BuiltinCall& c, int i) {
    return arg(c, i).v.toInt();
}
double dblArg(BuiltinCall& c, int i) {
    return arg(c, i).v.toDouble();
}
Variant dateValue(TDateTime d) {
    return Variant::fromDate(d);
}
// A result written to a var parameter, converted to the variable's type.
void setRef(BuiltinCall& c, int i, Value v) {
    // Does nothing when the argument was omitted or is not a variable. The conversion uses the
    // declared type of the variable, so a routine can hand over a plain int or double whatever the
    // script declared.
    if (i < c.count && c.refs[i]) storeTyped(*c.refs[i], std::move(v), c.argTypes[i], c.loc);
}
// Covers U+0000 to U+0020 only. A no-break space (U+00A0) is kept, which is where the trim
// routines differ from QString::trimmed.
bool isSpaceOrControl(QChar ch) {
    return ch.unicode() <= ' ';
}

// Shifts the ASCII letters first..first+25 by `delta`, other characters stay (UpperCase and
// LowerCase of the Windows system change only ASCII letters). A text without such a letter is
// returned as it is; an unshared one is changed in place; a shared one is read once into its
// new copy.
QString shiftAsciiLetters(QString s, char16_t first, int delta) {
    // One unsigned comparison tests both ends of the range. With first = 'a' (97), 'z' gives 25
    // and passes, while 'A' (65) gives -32, which wraps to 65504 and fails.
    const auto isLetter = [first](char16_t ch) { return char16_t(ch - first) < 26; };
    const char16_t* src = reinterpret_cast<const char16_t*>(s.constData());
    const qsizetype n = s.size();
    qsizetype i = 0;
    // Looks for the first letter to change before touching the string, so that a text with nothing
    // to change goes back without a copy.
    while (i < n && !isLetter(src[i]))
        ++i;
    if (i == n) return s;
    // src must stay valid across this line. An unshared string hands its buffer over to out, so
    // src and dst are then the same memory; a shared one is not moved from, and s keeps the source
    // alive while out gets a buffer of its own.
    QString out = s.isDetached() ? std::move(s) : QString(n, Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    // Only a new buffer lacks the part before the first letter; when working in place it is
    // already there.
    if (dst != src) std::copy(src, src + i, dst);
    for (; i < n; ++i) {
        const char16_t ch = src[i];
        dst[i] = isLetter(ch) ? char16_t(ch + delta) : ch;
    }
    return out;
}
// The shift is -32, so 'a' (97) becomes 'A' (65). A letter such as 'ä' lies outside the range and
// stays as it is.
QString asciiUpper(QString s) {
    return shiftAsciiLetters(std::move(s), u'a', 'A' - 'a');
}
QString asciiLower(QString s) {
    return shiftAsciiLetters(std::move(s), u'A', 'a' - 'A');
}

// ---- strings ----

Value bLength(BuiltinCall& c) {
    // Arrays are looked for first, then text; an empty or Null value counts as length 0. Any other
    // value is measured by its text form, so the Integer 1234 has length 4.
    const Value& v = arg(c, 0);
    if (ScriptArray* a = arrayOf(v)) return ok(Variant(int(a->length())));
    if (v.v.isString()) return ok(Variant(int(v.v.stringRef().size())));
    if (v.v.isEmptyOrNull()) return ok(Variant(0));
    return ok(Variant(int(v.v.toString().size())));
}

// Serves both dynamic arrays and strings. The value in the variable decides first and its declared
// type second: a dynamic array variable that holds no array yet still takes the array path, while
// a Variant without an array is resized as text.
Value bSetLength(BuiltinCall& c) {
    Value& t = *c.refs[0];
    // A negative length counts as 0 and empties the variable.
    const qint64 n = std::max<qint64>(0, int64Arg(c, 1));
    const TypeInfo* st = c.argTypes[0];
    ScriptArray* a = arrayOf(t);
    if (a || st->kind == K::DynArray) {
        if (a && a->isFixed()) fail(QStringLiteral("SetLength needs a dynamic array"), c.loc);
        checkSize(n, kMaxArrayLength, c.loc);
        // An array held by another variable as well is copied before its length changes; resizing
        // it where it is would change the length seen through the other variable. The same branch
        // creates the first array of a variable that has none.
        if (!a || t.useCount() > 1) {
            ScriptArray* copy = a ? new ScriptArray(0, false) : newArray(0, false, st->elem);
            // The new array gets its owner before elements are copied into it, so it is released
            // if the copying throws.
            Value r = Value::owning(copy);
            if (a) {
                copy->elementType = a->elementType;
                copy->assignFrom(*a, 0, size_t(a->length()));
            }
            // Replaces the variable's reference, so the old array may not be read after this
            // point; its elements and element type have been copied already. From here on a is the
            // array that the variable holds.
            assignValue(t, std::move(r));
            a = copy;
        }
        // An array without an element type is filled as an array of Variant.
        const TypeInfo* elem = a->elementType ? a->elementType : builtinType(K::Variant);
        // Only a growing array that is not packed needs the loop below. When n is at or below the
        // current length no element is added, so the default passed to resize does not matter.
        if (a->isPacked() || n <= a->length()) {
            a->resize(size_t(n), defaultValue(elem));
            return none();
        }
        // Each new element its own default (a fixed array is a fresh one for each).
        for (qint64 i = a->length(); i < n; ++i)
            a->append(defaultValue(elem));
        return none();
    }
    checkSize(n, kMaxTextLength, c.loc);
    QString s = t.v.toString();
    // Added characters are #0: a length of 5 on 'abc' gives the three letters and two #0
    // characters. A shorter length cuts the end off.
    s.resize(qsizetype(n), QChar(0));
    storeTyped(t, Value(Variant(std::move(s))), st, c.loc);
    return none();
}

// Arrays and strings count differently here: the start position is 0-based for an array and
// 1-based for a string, and the defaults for an omitted start follow that.
Value bCopy(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    if (ScriptArray* a = arrayOf(v)) {
        qint64 from = c.count > 1 ? int64Arg(c, 1) : 0;
        qint64 count = c.count > 2 ? int64Arg(c, 2) : a->length();
        from = std::max<qint64>(0, from);
        // Limits the count to what is left after the start. With 5 elements, start 3 and count 10
        // give min(10, 2) = 2; start 7 gives -2, which becomes 0 and yields an empty array.
        count = std::max<qint64>(0, std::min(count, a->length() - from));
        auto* r = new ScriptArray(0, false);
        Value out = Value::owning(r);
        // The result keeps the element type, so that a later SetLength on it adds defaults of the
        // right type.
        r->elementType = a->elementType;
        r->assignFrom(*a, size_t(from), size_t(count));
        return out;
    }
    const QString& s = text(c, 0);
    qint64 index = c.count > 1 ? int64Arg(c, 1) : 1;
    qint64 count = c.count > 2 ? int64Arg(c, 2) : std::numeric_limits<qint32>::max();
    // Raising the index does not shorten the count: Copy('abcdef', -1, 3) gives 'abc'.
    if (index < 1) index = 1;
    if (index > s.size() || count <= 0) return ok(Variant(QString()));
    // Copy('hello', 4, 10) becomes mid(3, 5) and gives 'lo', since mid stops at the end of the
    // text.
    return ok(Variant(s.mid(qsizetype(index - 1), qsizetype(std::min<qint64>(count, s.size())))));
}

// 1-based position of sub in s from `from` (0-based) on, 0 when absent; sub is not empty.
// Exact UTF-16 comparison, as QString::indexOf with Qt::CaseSensitive, without its set-up
// cost on the short texts scripts search.
int positionOf(const QString& sub, const QString& s, qint64 from) {
    // The caller guarantees that from is not negative; the cast to size_t below would turn a
    // negative value into a huge one.
    if (from >= s.size()) return 0;
    const std::u16string_view hay(reinterpret_cast<const char16_t*>(s.constData()), size_t(s.size()));
    const std::u16string_view needle(reinterpret_cast<const char16_t*>(sub.constData()), size_t(sub.size()));
    const size_t at = hay.find(needle, size_t(from));
    // The position counts from the start of s and not from the offset. Searching 'banana' for 'a'
    // from index 2 finds index 3 and returns 4.
    return at == std::u16string_view::npos ? 0 : int(at + 1);
}

Value bPos(BuiltinCall& c) {
    const QString& sub = text(c, 0);
    // An empty search text has to stop here, because find would report a match for it at the start
    // position.
    if (sub.isEmpty()) return ok(Variant(0));
    // An offset below 1 finds nothing, as the Windows system's Pos says.
    const qint64 offset = c.count > 2 ? int64Arg(c, 2) : 1;
    if (offset < 1) return ok(Variant(0));
    return ok(Variant(positionOf(sub, text(c, 1), offset - 1)));
}

Value bDelete(BuiltinCall& c) {
    Value& t = *c.refs[0];
    QString s = t.v.toString();
    const qint64 index = int64Arg(c, 1);
    const qint64 count = int64Arg(c, 2);
    // With an index outside the text or a count below 1 the variable is not written at all.
    if (index >= 1 && index <= s.size() && count > 0) {
        // Cuts the count to the characters from index to the end. For 'hello', index 4 and count
        // 10 this is min(10, 5 - 4 + 1) = 2, which leaves 'hel'.
        s.remove(qsizetype(index - 1), qsizetype(std::min<qint64>(count, s.size() - index + 1)));
        storeTyped(t, Value(Variant(std::move(s))), c.argTypes[0], c.loc);
    }
    return none();
}

Value bInsert(BuiltinCall& c) {
    const QString& sub = text(c, 0);
    Value& t = *c.refs[1];
    QString s = t.v.toString();
    qint64 index = int64Arg(c, 2);
    // An index outside the text goes to the nearer end: with 'abc', index 0 inserts in front, and
    // index 99 becomes 4 and appends.
    index = std::clamp<qint64>(index, 1, s.size() + 1);
    s.insert(qsizetype(index - 1), sub);
    storeTyped(t, Value(Variant(std::move(s))), c.argTypes[1], c.loc);
    return none();
}

// For a text of blanks alone the first loop runs a up to b, the second then stops at once because
// of b > a, and the result is empty.
Value bTrim(BuiltinCall& c) {
    const QString& s = text(c, 0);
    qsizetype a = 0, b = s.size();
    while (a < b && isSpaceOrControl(s.at(a)))
        ++a;
    while (b > a && isSpaceOrControl(s.at(b - 1)))
        --b;
    return ok(Variant(s.mid(a, b - a)));
}
Value bTrimLeft(BuiltinCall& c) {
    const QString& s = text(c, 0);
    qsizetype a = 0;
    while (a < s.size() && isSpaceOrControl(s.at(a)))
        ++a;
    return ok(Variant(s.mid(a)));
}
Value bTrimRight(BuiltinCall& c) {
    const QString& s = text(c, 0);
    qsizetype b = s.size();
    while (b > 0 && isSpaceOrControl(s.at(b - 1)))
        --b;
    return ok(Variant(s.left(b)));
}
// Changes ASCII letters only. Taking the text out of the argument lets shiftAsciiLetters work in
// place on a temporary.
Value bUpperCase(BuiltinCall& c) {
    return ok(Variant(asciiUpper(takeText(c, 0))));
}
Value bLowerCase(BuiltinCall& c) {
    return ok(Variant(asciiLower(takeText(c, 0))));
}
// Uses Qt's Unicode case rules, so 'ä' becomes 'Ä', and the length can change: 'ß' becomes 'SS'.
Value bAnsiUpperCase(BuiltinCall& c) {
    return ok(Variant(takeText(c, 0).toUpper()));
}
Value bAnsiLowerCase(BuiltinCall& c) {
    return ok(Variant(takeText(c, 0).toLower()));
}

Value bQuotedStr(BuiltinCall& c) {
    QString s = takeText(c, 0);
    // Inner quotes are doubled before the outer ones are added, otherwise the outer ones would be
    // doubled too. It's becomes 'It''s'.
    s.replace(QLatin1Char('\''), QLatin1String("''"));
    return ok(Variant(QLatin1Char('\'') + s + QLatin1Char('\'')));
}

// Flags of StringReplace as ordinals: rfReplaceAll = 0, rfIgnoreCase = 1.
bool hasFlag(const Value& flags, int flag) {
    // The flags can arrive as a set, as an array of ordinals or as a single integer. An omitted
    // argument is an empty Variant and falls through to the last line, which gives false for
    // either flag.
    if (ScriptSet* s = setOf(flags)) return s->bits.test(size_t(flag));
    if (ScriptArray* a = arrayOf(flags)) {
        for (size_t i = 0; i < size_t(a->length()); ++i)
            if (a->get(i).v.toInt() == flag) return true;
        return false;
    }
    return !flags.v.isEmptyOrNull() && flags.v.isInteger() && flags.v.toInt() == flag;
}

// Without flags the search is case-sensitive and only the first match is replaced.
Value bStringReplace(BuiltinCall& c) {
    QString s = takeText(c, 0);
    const QString& from = text(c, 1);
    const QString& to = text(c, 2);
    const Value& flags = arg(c, 3);
    // An empty search text leaves the string unchanged; QString::replace would otherwise insert
    // the new text between the characters.
    if (from.isEmpty()) return ok(Variant(s));
    const Qt::CaseSensitivity cs = hasFlag(flags, 1) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Inserted text is not searched again, so replacing 'a' by 'aa' in 'aaa' ends with six
    // letters.
    if (hasFlag(flags, 0)) return ok(Variant(s.replace(from, to, cs)));
    const qsizetype i = s.indexOf(from, 0, cs);
    if (i >= 0) s.replace(i, from.size(), to);
    return ok(Variant(s));
}

// Repeats the first character only: 'ab' with a count of 3 gives 'aaa'. An empty text stands for
// the character #0.
Value bStringOfChar(BuiltinCall& c) {
    const QString& ch = text(c, 0);
    const qint64 n = std::max<qint64>(0, int64Arg(c, 1));
    checkSize(n, kMaxTextLength, c.loc);
    return ok(Variant(QString(qsizetype(n), ch.isEmpty() ? QChar(0) : ch.at(0))));
}
Value bDupeString(BuiltinCall& c) {
    const QString& s = text(c, 0);
    const qint64 n = std::max<qint64>(0, int64Arg(c, 1));
    // Has to come before the size check, which divides by the length of the text.
    if (s.isEmpty()) return ok(Variant(QString()));
    // Compares the number of repeats instead of the product, which could overflow. The limit is
    // 2^27 = 134217728 characters, so a text of 1000 characters may be repeated 134217 times.
    checkSize(n, kMaxTextLength / s.size(), c.loc);
    return ok(Variant(s.repeated(qsizetype(n))));
}
// QString::left returns the whole text for a negative length, so a negative count is raised to 0
// first and gives an empty result. RightStr does the same for QString::right.
Value bLeftStr(BuiltinCall& c) {
    return ok(Variant(text(c, 0).left(qsizetype(std::max<qint64>(0, int64Arg(c, 1))))));
}
Value bRightStr(BuiltinCall& c) {
    return ok(Variant(text(c, 0).right(qsizetype(std::max<qint64>(0, int64Arg(c, 1))))));
}
Value bMidStr(BuiltinCall& c) {
    const QString& s = text(c, 0);
    const qint64 from = std::max<qint64>(1, int64Arg(c, 1));
    // QString::mid reads a negative length as "up to the end", so the count must not go below 0.
    const qint64 n = std::max<qint64>(0, int64Arg(c, 2));
    if (from > s.size()) return ok(Variant(QString()));
    return ok(Variant(s.mid(qsizetype(from - 1), qsizetype(std::min<qint64>(n, s.size())))));
}
Value bUpCase(BuiltinCall& c) {
    // Only the first character is used and returned; an empty text gives an empty result.
    return ok(Variant(asciiUpper(text(c, 0).left(1))));
}
// The table entry sets no upper limit (-1) on the arguments, so the loop runs over the actual
// count.
Value bConcat(BuiltinCall& c) {
    QString s;
    for (int i = 0; i < c.count; ++i)
        s += text(c, i);
    return ok(Variant(s));
}
Value bCompareText(BuiltinCall& c) {
    // Folding to upper case also decides the order around the letters: '_' (95) sorts after 'A'
    // (65), while with lower case it would come before 'a' (97). The sign of the result is what
    // counts, not its size.
    return ok(Variant(QString::compare(asciiUpper(text(c, 0)), asciiUpper(text(c, 1)), Qt::CaseSensitive)));
}
Value bCompareStr(BuiltinCall& c) {
    return ok(Variant(QString::compare(text(c, 0), text(c, 1), Qt::CaseSensitive)));
}
Value bSameText(BuiltinCall& c) {
    // Compares the ASCII-folded texts, so 'Ä' and 'ä' differ here, whereas AnsiSameText takes them
    // as equal.
    return ok(Variant(asciiUpper(text(c, 0)) == asciiUpper(text(c, 1))));
}
Value bAnsiCompareText(BuiltinCall& c) {
    // The order follows the locale of the system, so the result can differ from one machine to
    // another, unlike that of CompareText.
    return ok(Variant(QString::localeAwareCompare(text(c, 0).toLower(), text(c, 1).toLower())));
}
Value bAnsiSameText(BuiltinCall& c) {
    return ok(Variant(QString::compare(text(c, 0), text(c, 1), Qt::CaseInsensitive) == 0));
}

// ---- numbers and conversions ----

Value bIntToStr(BuiltinCall& c) {
    return ok(Variant(IntToStr(static_cast<long long>(int64Arg(c, 0)))));
}
Value bStrToInt(BuiltinCall& c) {
    return ok(Variant(StrToInt(text(c, 0))));
}
Value bStrToIntDef(BuiltinCall& c) {
    return ok(Variant(StrToIntDef(text(c, 0), intArg(c, 1))));
}
Value bStrToInt64(BuiltinCall& c) {
    return ok(Variant(static_cast<long long>(StrToInt64(text(c, 0)))));
}
Value bStrToInt64Def(BuiltinCall& c) {
    return ok(Variant(static_cast<long long>(StrToInt64Def(text(c, 0), int64Arg(c, 1)))));
}
Value bTryStrToInt(BuiltinCall& c) {
    int v = 0;
    const bool r = TryStrToInt(text(c, 0), v);
    // On failure the variable keeps its old value; only the Boolean result tells the script.
    if (r) setRef(c, 1, Value(Variant(v)));
    return ok(Variant(r));
}
Value bFloatToStr(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    // A Currency value goes through its own conversion so that it does not pass through a double
    // on the way to text. FormatFloat makes the same distinction.
    if (v.v.kind() == VK::Currency) return ok(Variant(CurrToStr(v.v.toCurrency())));
    return ok(Variant(FloatToStr(v.v.toDouble())));
}
Value bFloatToStrF(BuiltinCall& c) {
    const int format = intArg(c, 1);
    // The check comes before the cast to FloatFormat and relies on ffGeneral being the lowest and
    // ffCurrency the highest value of that enumeration.
    if (format < ffGeneral || format > ffCurrency)
        fail(QStringLiteral("FloatToStrF: %1 is not a float format").arg(format), c.loc, "EConvertError");
    return ok(Variant(FloatToStrF(dblArg(c, 0), FloatFormat(format), intArg(c, 2), intArg(c, 3))));
}

// Str and Val write numbers with a point whatever the settings say (the language's own text of
// a number, not the locale's).
const FormatSettings& pointSettings() {
    // Built once on first use; the callers share the reference, so it has to stay const.
    static const FormatSettings fs = [] {
        FormatSettings f;
        f.decimalSeparator = QLatin1Char('.');
        return f;
    }();
    return fs;
}

// Str(x[:width[:decimals]], s); the compiler passes width and decimals as arguments 2 and 3.
// Integers are right-aligned in the width; a real with decimals is fixed-point, without them in
// exponent form with four exponent digits and a blank for the sign of a positive number, as
// many digits as the width leaves room for (the default width 23 gives 15).
Value bStr(BuiltinCall& c) {
    constexpr int kDefaultRealWidth = 23;
    constexpr int kExponentFormOverhead = 9; // sign, first digit, point, "E+0000"
    constexpr int kMaxWidth = 1 << 16;
    const Value& v = arg(c, 0);
    const bool hasWidth = c.count > 2;
    // The limit of 65536 bounds the padding that a script can ask for, so no size check is needed
    // later. A negative width pads nothing.
    const int width = hasWidth ? std::clamp(intArg(c, 2), -kMaxWidth, kMaxWidth) : 0;
    QString s;
    if (v.v.isInteger() || v.v.kind() == VK::Boolean) {
        s = IntToStr(static_cast<long long>(v.v.toInt64()));
    } else if (c.count > 3) {
        const int decimals = std::clamp(intArg(c, 3), 0, 18);
        s = FloatToStrF(dblArg(c, 0), ffFixed, 15, decimals, pointSettings());
    } else {
        const double d = dblArg(c, 0);
        const int w = hasWidth ? width : kDefaultRealWidth;
        // The default width gives 23 - 9 = 14 decimals, that is 15 digits. A width of 12 gives 3
        // decimals, so 1500 is written as ' 1.500E+0003', exactly 12 characters with the leading
        // blank.
        const int decimals = std::clamp(w - kExponentFormOverhead, 1, 14);
        s = FloatToStrF(d, ffExponent, decimals + 1, 4, pointSettings());
        // The blank stands where a minus sign would be, so that positive and negative numbers line
        // up. Infinities and NaN do not get it.
        if (!s.startsWith(u'-') && std::isfinite(d)) s.prepend(u' ');
    }
    // Pads on the left only: 42 with width 5 gets three blanks. A text longer than the width is
    // not cut.
    if (s.size() < width) s = QString(width - s.size(), u' ') + s;
    setRef(c, 1, Value(Variant(std::move(s))));
    return none();
}

// Val(s, v, code): v gets the number of s, code 0; or, when s is not a number for v's type,
// v gets 0 and code the position (from 1) of the first character that does not fit. Leading
// blanks are passed over; anything after the number is an error.
// The digit's value in base 10 or 16, -1 for any other character.
int digitValue(QChar ch, int base) {
    const char16_t u = ch.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}
// An integer from s[i] on: sign, "$" or "0x" for hexadecimal, digits up to the limit of its
// sign. -1 when all of s was read, else the index of the first character that does not fit.
qsizetype scanInteger(const QString& s, qsizetype i, quint64 positiveLimit, quint64 negativeLimit,
                      qint64& value) {
    bool negative = false;
    // Either sign is consumed; only '-' sets the flag.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    // The limits can differ by sign: for Integer, -2147483648 can be read but 2147483648 cannot.
    // For Cardinal the negative limit is 0, so '-0' passes and '-1' stops at its digit.
    const quint64 limit = negative ? negativeLimit : positiveLimit;
    int base = 10;
    if (i < s.size() && s[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Remembers where the digits must begin, so that a bare sign or a bare '$' is recognised as
    // having no number.
    const qsizetype first = i;
    quint64 n = 0;
    for (; i < s.size(); ++i) {
        const int d = digitValue(s[i], base);
        if (d < 0) break;
        // Tests before multiplying, so n cannot overflow. With limit 2147483647 and n = 214748364
        // a next digit 7 still fits, since (limit - 7) / 10 = 214748364, while 8 gives 214748363
        // and stops there. The first condition keeps limit - d from wrapping below zero when the
        // limit is smaller than the digit.
        if (quint64(d) > limit || n > (limit - quint64(d)) / quint64(base)) return i; // beyond the range
        n = n * quint64(base) + quint64(d);
    }
    // Reports the position when there was no digit or when text follows the number: '12x' returns
    // 2. value is left untouched in that case.
    if (i == first || i != s.size()) return i;
    // Negating in unsigned arithmetic also works for the lowest Int64, whose magnitude does not
    // fit a qint64.
    value = negative ? qint64(0 - n) : qint64(n);
    return -1;
}
qsizetype scanReal(const QString& s, qsizetype i, double& value) {
    const qsizetype start = i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    // Moves i past a run of digits and returns how many there were.
    auto digits = [&] {
        const qsizetype from = i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9')
            ++i;
        return i - from;
    };
    qsizetype count = digits();
    if (i < s.size() && s[i] == u'.') {
        ++i;
        count += digits();
    }
    // Digits on one side of the point are enough: '.5' and '5.' pass, while a lone '.' returns
    // index 1.
    if (count == 0) return i;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
        // An exponent needs at least one digit, so '1e' returns index 2, which is position 3 for
        // the script.
        if (digits() == 0) return i;
    }
    if (i != s.size()) return i;
    bool ok = false;
    value = s.mid(start).toDouble(&ok);
    // The form is right but the value is not representable, as with '1e999'; the error then points
    // to the start of the number.
    return ok ? -1 : start;
}
Value bVal(BuiltinCall& c) {
    const QString& s = text(c, 0);
    // The declared type of the target variable chooses the grammar: integer types go to
    // scanInteger, any other type to scanReal. '1.5' is therefore an error at position 2 for an
    // Integer variable but valid for a Double.
    const K kind = c.argTypes[1]->kind;
    qsizetype i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    qsizetype errorAt;
    Value result(Variant(0));
    if (c.argTypes[1]->isIntegerKind()) {
        // Int64 and Cardinal read their own range, the others that of Integer (their value then
        // goes into the variable as an assignment does).
        quint64 positive = INT32_MAX, negative = quint64(INT32_MAX) + 1;
        if (kind == K::Int64)
            positive = INT64_MAX, negative = quint64(INT64_MAX) + 1;
        else if (kind == K::Cardinal)
            positive = UINT32_MAX, negative = 0;
        qint64 n = 0;
        errorAt = scanInteger(s, i, positive, negative, n);
        if (errorAt < 0) result = Value(Variant(static_cast<long long>(n)));
    } else {
        double d = 0;
        errorAt = scanReal(s, i, d);
        if (errorAt < 0) result = Value(Variant(d));
    }
    setRef(c, 1, errorAt < 0 ? std::move(result) : Value(Variant(0)));
    // The scanners return 0-based indexes and the script counts from 1. For '12x' errorAt is 2, so
    // the variable gets 0 and the code 3.
    setRef(c, 2, Value(Variant(errorAt < 0 ? 0 : int(errorAt + 1))));
    return none();
}
Value bStrToFloat(BuiltinCall& c) {
    return ok(Variant(StrToFloat(text(c, 0))));
}
Value bStrToFloatDef(BuiltinCall& c) {
    return ok(Variant(StrToFloatDef(text(c, 0), dblArg(c, 1))));
}
Value bTryStrToFloat(BuiltinCall& c) {
    double v = 0;
    const bool r = TryStrToFloat(text(c, 0), v);
    if (r) setRef(c, 1, Value(Variant(v)));
    return ok(Variant(r));
}
Value bCurrToStr(BuiltinCall& c) {
    return ok(Variant(CurrToStr(arg(c, 0).v.toCurrency())));
}
Value bStrToCurr(BuiltinCall& c) {
    return ok(Variant(StrToCurr(text(c, 0))));
}
Value bFormatFloat(BuiltinCall& c) {
    const Value& v = arg(c, 1);
    if (v.v.kind() == VK::Currency) return ok(Variant(FormatCurr(text(c, 0), v.v.toCurrency())));
    return ok(Variant(FormatFloat(text(c, 0), v.v.toDouble())));
}
Value bFormat(BuiltinCall& c) {
    // The argument list may be omitted; openArrayArgs then receives the empty value.
    return ok(Variant(Format(text(c, 0), openArrayArgs(arg(c, 1)))));
}
Value bIntToHex(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    // The width of the value selects the overload. Passing an Integer on as 64 bits would
    // sign-extend a negative number and print twice as many digits.
    if (v.v.kind() == VK::Int64)
        return ok(Variant(IntToHex(static_cast<long long>(v.v.toInt64()), intArg(c, 1))));
    return ok(Variant(IntToHex(v.v.toInt(), intArg(c, 1))));
}
Value bBoolToStr(BuiltinCall& c) {
    return ok(Variant(BoolToStr(arg(c, 0).v.toBool(), arg(c, 1).v.toBool())));
}
Value bStrToBool(BuiltinCall& c) {
    return ok(Variant(StrToBool(text(c, 0))));
}
Value bStrToBoolDef(BuiltinCall& c) {
    return ok(Variant(StrToBoolDef(text(c, 0), arg(c, 1).v.toBool())));
}

// Text gives the UTF-16 code of its first character, 0 when empty. Boolean needs its own case
// because a Variant counts True as -1, and Int64 is returned as it is because toInt would narrow
// it.
Value bOrd(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    if (v.v.isString())
        return ok(Variant(v.v.stringRef().isEmpty() ? 0 : int(v.v.stringRef().at(0).unicode())));
    if (v.v.kind() == VK::Boolean) return ok(Variant(v.v.toBool() ? 1 : 0));
    if (v.v.kind() == VK::Int64) return ok(v.v);
    return ok(Variant(v.v.toInt()));
}
Value bChr(BuiltinCall& c) {
    const qint64 n = int64Arg(c, 0);
    if (n < 0 || n > 0x10FFFF)
        fail(QStringLiteral("Character code out of range: %1").arg(n), c.loc, "ERangeError");
    // Code points above U+FFFF do not fit one QChar and become a surrogate pair, so the resulting
    // string has length 2.
    if (n > 0xFFFF) {
        const char32_t cp = char32_t(n);
        return ok(Variant(QString::fromUcs4(&cp, 1)));
    }
    return ok(Variant(QString(QChar(char16_t(n)))));
}

// Shared by Inc (sign 1) and Dec (sign -1). Plain Integers, single characters and remaining values
// take separate paths, in that order; the last two store through the declared type of the
// variable.
Value incDec(BuiltinCall& c, int sign) {
    Value& t = *c.refs[0];
    const qint64 step = c.count > 1 ? int64Arg(c, 1) : 1;
    // Byte, Word and ShortInt variables hold Integer variants too: their sums go through the
    // variable's type below, so that they wrap as an assignment does.
    const K kind = c.argTypes[0]->kind;
    if (t.v.kind() == VK::Integer && (kind == K::Integer || kind == K::Variant) && step >= INT32_MIN &&
        step <= INT32_MAX) {
        int r;
        if (!__builtin_add_overflow(t.v.toInt(), int(step) * sign, &r) && (sign > 0 || step != INT32_MIN)) {
            assignVariant(t.v, Variant(r));
            return none();
        }
    }
    // A text of one character steps by its code, so '9' becomes ':' and not 10. The code is cut to
    // 16 bits and wraps at the ends.
    if (t.v.isString() && t.v.stringRef().size() == 1) {
        const qint64 code = t.v.stringRef().at(0).unicode() + sign * step;
        storeTyped(t, Value(Variant(QString(QChar(char16_t(code))))), c.argTypes[0], c.loc);
        return none();
    }
    // Also reached when a plain Integer sum leaves the 32-bit range. The Variant operators do the
    // arithmetic and storeTyped then fits the sum to the variable.
    Variant sum =
        sign > 0 ? t.v + Variant(static_cast<long long>(step)) : t.v - Variant(static_cast<long long>(step));
    storeTyped(t, Value(std::move(sum)), c.argTypes[0], c.loc);
    return none();
}
Value bInc(BuiltinCall& c) {
    return incDec(c, 1);
}
Value bDec(BuiltinCall& c) {
    return incDec(c, -1);
}

// Succ (delta 1) and Pred (delta -1). A Boolean steps between False (0) and True (1), not on
// the variant's -1 for True; a step beyond the two has no Boolean to give.
Value succPred(BuiltinCall& c, int delta) {
    const Value& v = arg(c, 0);
    // A single character steps to the neighbouring UTF-16 code: Succ('a') is 'b'.
    if (v.v.isString() && v.v.stringRef().size() == 1)
        return ok(Variant(QString(QChar(char16_t(v.v.stringRef().at(0).unicode() + delta)))));
    if (v.v.kind() == VK::Boolean) {
        const int o = (v.v.toBool() ? 1 : 0) + delta;
        if (o < 0 || o > 1)
            fail(QStringLiteral("Range check error: %1 of %2")
                     .arg(delta > 0 ? QLatin1String("Succ") : QLatin1String("Pred"),
                          BoolToStr(v.v.toBool(), true)),
                 c.loc, "ERangeError");
        return ok(Variant(o == 1));
    }
    return ok(delta > 0 ? v.v + Variant(1) : v.v - Variant(1));
}
Value bSucc(BuiltinCall& c) {
    return succPred(c, 1);
}
Value bPred(BuiltinCall& c) {
    return succPred(c, -1);
}
Value bOdd(BuiltinCall& c) {
    // Masking the lowest bit is right for negative numbers too: -3 & 1 is 1, while -3 % 2 would be
    // -1.
    return ok(Variant((int64Arg(c, 0) & 1) != 0));
}

Value roundResult(double r) {
    // The constant is 2^63 as a double. That value itself no longer fits and is refused, while
    // -2^63 does fit, hence >= on one side and < on the other. Converting a double outside this
    // range to an integer is undefined in C++, so the test must precede the cast.
    if (!std::isfinite(r) || r >= 9.2233720368547758e18 || r < -9.2233720368547758e18)
        throw EInvalidOp(msg::invalidFloatOp());
    return ok(Variant(static_cast<long long>(r)));
}
Value bRound(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    // Integers skip the double, which cannot hold each whole number above 2^53. Currency likewise
    // uses its own rounding; other values go through roundResult, with 2.5 giving 2 and 3.5 giving
    // 4.
    if (v.v.isInteger()) return ok(Variant(static_cast<long long>(v.v.toInt64())));
    if (v.v.kind() == VK::Currency) return ok(Variant(static_cast<long long>(v.v.toCurrency().round())));
    return roundResult(std::nearbyint(v.v.toDouble())); // halves to even, as the Windows system
}
// Cuts toward zero, so -2.7 gives -2. Integers and Currency avoid the double, as in bRound.
Value bTrunc(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    if (v.v.isInteger()) return ok(Variant(static_cast<long long>(v.v.toInt64())));
    if (v.v.kind() == VK::Currency) return ok(Variant(static_cast<long long>(v.v.toCurrency().trunc())));
    return roundResult(std::trunc(v.v.toDouble()));
}
// Unlike Trunc the result stays a double, so no range check is needed. Int(-2.7) is -2.
Value bInt(BuiltinCall& c) {
    return ok(Variant(std::trunc(dblArg(c, 0))));
}
Value bFrac(BuiltinCall& c) {
    const double d = dblArg(c, 0);
    // Keeps the sign of the argument, so that Int and Frac of a number add up to it again.
    return ok(Variant(d - std::trunc(d)));
}
Value bAbs(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    switch (v.v.kind()) {
    case VK::SmallInt:
    case VK::Integer: {
        const qint64 x = v.v.toInt64();
        return x < 0 ? ok(-v.v) : ok(v.v);
    }
    case VK::Int64:
    case VK::Currency:
        // Int64 and Currency are compared and negated as Variants, because a detour through double
        // could lose digits.
        return Variant::compare(v.v, Variant(0)) == Variant::Order::Less ? ok(-v.v) : ok(v.v);
    default:
        return ok(Variant(std::fabs(v.v.toDouble())));
    }
}
Value bSqr(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    // Integers and Currency are multiplied as Variants and so follow the rules of the script's own
    // * operator; other values are squared as doubles.
    if (v.v.isInteger() || v.v.kind() == VK::Currency) return ok(v.v * v.v);
    const double d = v.v.toDouble();
    return ok(Variant(d * d));
}
Value mathResult(double r) {
    // Turns NaN, as from Sqrt(-1), into a script exception. Infinity passes, so Exp(1000) returns
    // it.
    if (std::isnan(r)) throw EInvalidOp(msg::invalidFloatOp());
    return ok(Variant(r));
}
Value bSqrt(BuiltinCall& c) {
    return mathResult(std::sqrt(dblArg(c, 0)));
}
Value bPower(BuiltinCall& c) {
    return mathResult(std::pow(dblArg(c, 0), dblArg(c, 1)));
}
Value bExp(BuiltinCall& c) {
    return mathResult(std::exp(dblArg(c, 0)));
}
Value bLn(BuiltinCall& c) {
    const double d = dblArg(c, 0);
    // Zero needs this test ahead of the call: log(0) is minus infinity and not NaN, so the check
    // in mathResult would let it through.
    if (d <= 0) throw EInvalidOp(msg::invalidFloatOp());
    return ok(Variant(std::log(d)));
}
Value bSin(BuiltinCall& c) {
    return ok(Variant(std::sin(dblArg(c, 0))));
}
Value bCos(BuiltinCall& c) {
    return ok(Variant(std::cos(dblArg(c, 0))));
}
Value bArcTan(BuiltinCall& c) {
    return ok(Variant(std::atan(dblArg(c, 0))));
}
Value bPi(BuiltinCall&) {
    return ok(Variant(3.14159265358979323846));
}
// Returns the chosen argument itself, so its type is kept. When the two are equal the first one is
// returned; Min does the same.
Value bMax(BuiltinCall& c) {
    return Variant::compare(arg(c, 0).v, arg(c, 1).v) == Variant::Order::Less ? arg(c, 1) : arg(c, 0);
}
Value bMin(BuiltinCall& c) {
    return Variant::compare(arg(c, 1).v, arg(c, 0).v) == Variant::Order::Less ? arg(c, 1) : arg(c, 0);
}
Value bRandom(BuiltinCall& c) {
    // The generator belongs to the script's context and not to the process, so successive calls
    // continue one sequence until Randomize seeds it anew.
    std::mt19937& rng = c.ctx().core.random;
    if (c.count == 0) return ok(Variant(std::uniform_real_distribution<double>(0.0, 1.0)(rng)));
    const qint64 range = int64Arg(c, 0);
    if (range <= 0) return ok(Variant(0));
    // Both bounds of the distribution are inclusive, hence range - 1: Random(6) gives 0 to 5. A
    // range of 0 or less was answered above, since the distribution needs its lower bound not to
    // exceed the upper.
    return ok(Variant(int(std::uniform_int_distribution<qint64>(0, range - 1)(rng))));
}
Value bRandomize(BuiltinCall& c) {
    std::random_device rd;
    c.ctx().core.random.seed(rd());
    return none();
}

// ---- dates ----

Value bNow(BuiltinCall&) {
    return ok(dateValue(Now()));
}
Value bDate(BuiltinCall&) {
    return ok(dateValue(Date()));
}
Value bTime(BuiltinCall&) {
    return ok(dateValue(Time()));
}
Value bFormatDateTime(BuiltinCall& c) {
    return ok(Variant(FormatDateTime(text(c, 0), arg(c, 1).v.toDateTime())));
}
Value bDateToStr(BuiltinCall& c) {
    return ok(Variant(DateToStr(arg(c, 0).v.toDateTime())));
}
Value bTimeToStr(BuiltinCall& c) {
    return ok(Variant(TimeToStr(arg(c, 0).v.toDateTime())));
}
Value bDateTimeToStr(BuiltinCall& c) {
    return ok(Variant(DateTimeToStr(arg(c, 0).v.toDateTime())));
}
Value bStrToDate(BuiltinCall& c) {
    return ok(dateValue(StrToDate(text(c, 0))));
}
Value bStrToTime(BuiltinCall& c) {
    return ok(dateValue(StrToTime(text(c, 0))));
}
Value bStrToDateTime(BuiltinCall& c) {
    return ok(dateValue(StrToDateTime(text(c, 0))));
}
Value bStrToDateDef(BuiltinCall& c) {
    return ok(dateValue(StrToDateDef(text(c, 0), arg(c, 1).v.toDateTime())));
}
Value bEncodeDate(BuiltinCall& c) {
    return ok(dateValue(EncodeDate(intArg(c, 0), intArg(c, 1), intArg(c, 2))));
}
Value bEncodeTime(BuiltinCall& c) {
    return ok(dateValue(EncodeTime(intArg(c, 0), intArg(c, 1), intArg(c, 2), intArg(c, 3))));
}
Value bDecodeDate(BuiltinCall& c) {
    // Decoded into local ints first and then stored one by one, so that each variable can have its
    // own integer type. bDecodeTime works the same way.
    int y, m, d;
    DecodeDate(arg(c, 0).v.toDateTime(), y, m, d);
    setRef(c, 1, Value(Variant(y)));
    setRef(c, 2, Value(Variant(m)));
    setRef(c, 3, Value(Variant(d)));
    return none();
}
Value bDecodeTime(BuiltinCall& c) {
    int h, n, s, ms;
    DecodeTime(arg(c, 0).v.toDateTime(), h, n, s, ms);
    setRef(c, 1, Value(Variant(h)));
    setRef(c, 2, Value(Variant(n)));
    setRef(c, 3, Value(Variant(s)));
    setRef(c, 4, Value(Variant(ms)));
    return none();
}
Value bIncDay(BuiltinCall& c) {
    const double n = c.count > 1 ? dblArg(c, 1) : 1.0;
    // A date value counts in days, so the step is simply added and may have a fraction: 0.5 is
    // twelve hours.
    return ok(dateValue(arg(c, 0).v.toDateTime() + n));
}
Value bIncMonth(BuiltinCall& c) {
    return ok(dateValue(IncMonth(arg(c, 0).v.toDateTime(), c.count > 1 ? intArg(c, 1) : 1)));
}
Value bDayOfWeek(BuiltinCall& c) {
    return ok(Variant(DayOfWeek(arg(c, 0).v.toDateTime())));
}
Value bDateOf(BuiltinCall& c) {
    return ok(dateValue(datePart(arg(c, 0).v.toDateTime())));
}
Value bTimeOf(BuiltinCall& c) {
    return ok(dateValue(timePart(arg(c, 0).v.toDateTime())));
}
Value bIsLeapYear(BuiltinCall& c) {
    return ok(Variant(IsLeapYear(intArg(c, 0))));
}
Value bDaysInAMonth(BuiltinCall& c) {
    return ok(Variant(DaysInAMonth(intArg(c, 0), intArg(c, 1))));
}

// ---- variants and objects ----

Value bVarIsNull(BuiltinCall& c) {
    return ok(Variant(arg(c, 0).v.isNull()));
}
Value bVarIsEmpty(BuiltinCall& c) {
    return ok(Variant(arg(c, 0).v.isEmpty()));
}
Value bVarIsNumeric(BuiltinCall& c) {
    return ok(Variant(arg(c, 0).v.isNumeric()));
}
Value bVarIsStr(BuiltinCall& c) {
    return ok(Variant(arg(c, 0).v.isString()));
}
Value bVarToStr(BuiltinCall& c) {
    return ok(Variant(arg(c, 0).v.toString()));
}
Value bVarType(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    // An array sits in the Value beside the Variant, so it has to be recognised before the Variant
    // is asked. It is reported as an array of Variant whatever its element type.
    if (arrayOf(v)) return ok(Variant(int(varArray | varVariant)));
    return ok(Variant(int(v.v.varType())));
}
Value bNull(BuiltinCall&) {
    return ok(Variant::null());
}
Value bUnassigned(BuiltinCall&) {
    return none();
}
Value bAssigned(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    // A Value that owns something, such as an array or a set, counts as assigned even when it has
    // no elements. Objects are judged by their pointer, anything else by not being empty or Null.
    if (v.own) return ok(Variant(true));
    if (v.v.isObject()) return ok(Variant(v.v.toObject() != nullptr));
    return ok(Variant(!v.v.isEmptyOrNull()));
}
// High and Low of what only the value tells: an array, a text, or Empty for an array not yet
// set up (-1 and 0, as an empty array). Ordinal types are answered by the compiler; any other
// value (a number in a Variant) has no bounds to give.
[[noreturn]] void noBounds(BuiltinCall& c) {
    fail(QStringLiteral("High and Low need an array, a string or an ordinal type"), c.loc, "EVariantError");
}
Value bHigh(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    if (ScriptArray* a = arrayOf(v)) return ok(Variant(static_cast<long long>(a->high())));
    // Strings are indexed from 1, so the highest index equals the length; for an empty text High
    // is 0 and Low is 1, and a loop between them does not run.
    if (v.v.isString()) return ok(Variant(int(v.v.stringRef().size())));
    // A fixed array that has not been set up yet still answers with its declared bounds.
    if (c.argTypes[0]->kind == K::Array) return ok(Variant(static_cast<long long>(c.argTypes[0]->high)));
    if (!v.v.isEmptyOrNull()) noBounds(c);
    return ok(Variant(-1));
}
Value bLow(BuiltinCall& c) {
    const Value& v = arg(c, 0);
    if (ScriptArray* a = arrayOf(v)) return ok(Variant(static_cast<long long>(a->low())));
    if (v.v.isString()) return ok(Variant(1));
    if (c.argTypes[0]->kind == K::Array) return ok(Variant(static_cast<long long>(c.argTypes[0]->low)));
    if (!v.v.isEmptyOrNull()) noBounds(c);
    return ok(Variant(0));
}
// Shared by Include and Exclude, which differ only in the bit value written at the end.
Value includeExclude(BuiltinCall& c, bool include) {
    Value& t = *c.refs[0];
    qint64 o;
    // The element is checked before the variable is touched, so a failed call leaves the set as it
    // was.
    if (!ordinalOf(arg(c, 1).v, o) || o < 0 || o > ScriptSet::kMaxElement)
        fail(QStringLiteral("Set element out of range"), c.loc, "ERangeError");
    ScriptSet* s = setOf(t);
    // Sets are values to the script: one that is shared gets copied first, otherwise the change
    // would show in another variable too. A variable without a set receives a new one, filled from
    // its old value when that is not empty.
    if (!s || t.useCount() > 1) {
        auto* copy = new ScriptSet;
        Value r = Value::owning(copy);
        if (s)
            copy->bits = s->bits;
        else if (!t.v.isEmptyOrNull())
            coerceInto(r, Value(t), c.argTypes[0]->kind == K::Set ? c.argTypes[0] : builtinType(K::Set),
                       c.loc);
        assignValue(t, std::move(r));
        // Read again from the variable, because the bit must go into the set that the variable now
        // holds.
        s = setOf(t);
    }
    s->bits.set(size_t(o), include);
    return none();
}
Value bInclude(BuiltinCall& c) {
    return includeExclude(c, true);
}
Value bExclude(BuiltinCall& c) {
    return includeExclude(c, false);
}

Value bShowMessage(BuiltinCall& c) {
    c.ctx().interpreter.showMessage(text(c, 0));
    return none();
}
Value bAbort(BuiltinCall&) {
    // Leaves by a C++ exception, so nothing after the call in the script is reached unless
    // something catches it.
    throw EAbort();
}

// Bit i stands for argument i, counted from 0; the digits in the name list the arguments covered.
constexpr quint32 V0 = 1u << 0;
constexpr quint32 V1 = 1u << 1;
constexpr quint32 V12 = (1u << 1) | (1u << 2);
constexpr quint32 V123 = (1u << 1) | (1u << 2) | (1u << 3);
constexpr quint32 V1234 = V123 | (1u << 4);
// Used as the result type where the type depends on the arguments, as for Copy or Max, and for
// routines that return nothing.
constexpr K Var = K::Variant;

// Each entry holds the script name, the routine and the least and greatest number of arguments (-1
// for no limit), then the mask of var parameters. The mask must agree with the c.refs indexes in
// the routine: bInsert writes c.refs[1], hence V1. Routines index required arguments without
// checking, so raising a maximum or lowering a minimum means looking at the routine too.
constexpr Builtin kBuiltins[] = {
    {"Length", bLength, 1, 1, 0, true, K::Integer},
    {"SetLength", bSetLength, 2, 2, V0, false, Var},
    {"Copy", bCopy, 1, 3, 0, true, Var},
    {"Pos", bPos, 2, 3, 0, true, K::Integer},
    {"AnsiPos", bPos, 2, 2, 0, true, K::Integer},
    {"Delete", bDelete, 3, 3, V0, false, Var},
    {"Insert", bInsert, 3, 3, V1, false, Var},
    {"Trim", bTrim, 1, 1, 0, true, K::String},
    {"TrimLeft", bTrimLeft, 1, 1, 0, true, K::String},
    {"TrimRight", bTrimRight, 1, 1, 0, true, K::String},
    {"UpperCase", bUpperCase, 1, 1, 0, true, K::String},
    {"LowerCase", bLowerCase, 1, 1, 0, true, K::String},
    {"AnsiUpperCase", bAnsiUpperCase, 1, 1, 0, true, K::String},
    {"AnsiLowerCase", bAnsiLowerCase, 1, 1, 0, true, K::String},
    {"QuotedStr", bQuotedStr, 1, 1, 0, true, K::String},
    {"StringReplace", bStringReplace, 3, 4, 0, false, K::String},
    {"StringOfChar", bStringOfChar, 2, 2, 0, true, K::String},
    {"DupeString", bDupeString, 2, 2, 0, true, K::String},
    {"LeftStr", bLeftStr, 2, 2, 0, true, K::String},
    {"RightStr", bRightStr, 2, 2, 0, true, K::String},
    {"MidStr", bMidStr, 3, 3, 0, true, K::String},
    {"UpCase", bUpCase, 1, 1, 0, true, K::String},
    {"Concat", bConcat, 1, -1, 0, true, K::String},
    {"CompareText", bCompareText, 2, 2, 0, true, K::Integer},
    {"CompareStr", bCompareStr, 2, 2, 0, true, K::Integer},
    {"SameText", bSameText, 2, 2, 0, true, K::Boolean},
    {"AnsiCompareText", bAnsiCompareText, 2, 2, 0, false, K::Integer},
    {"AnsiSameText", bAnsiSameText, 2, 2, 0, true, K::Boolean},
    {"IntToStr", bIntToStr, 1, 1, 0, true, K::String},
    {"StrToInt", bStrToInt, 1, 1, 0, true, K::Integer},
    {"StrToIntDef", bStrToIntDef, 2, 2, 0, true, K::Integer},
    {"StrToInt64", bStrToInt64, 1, 1, 0, true, K::Int64},
    {"StrToInt64Def", bStrToInt64Def, 2, 2, 0, true, K::Int64},
    {"TryStrToInt", bTryStrToInt, 2, 2, V1, false, K::Boolean},
    {"FloatToStr", bFloatToStr, 1, 1, 0, false, K::String},
    {"FloatToStrF", bFloatToStrF, 4, 4, 0, false, K::String},
    {"Str", bStr, 2, 4, V1, false, Var},
    {"Val", bVal, 3, 3, V12, false, Var},
    {"StrToFloat", bStrToFloat, 1, 1, 0, false, K::Double},
    {"StrToFloatDef", bStrToFloatDef, 2, 2, 0, false, K::Double},
    {"TryStrToFloat", bTryStrToFloat, 2, 2, V1, false, K::Boolean},
    {"CurrToStr", bCurrToStr, 1, 1, 0, false, K::String},
    {"StrToCurr", bStrToCurr, 1, 1, 0, false, K::Currency},
    {"FormatFloat", bFormatFloat, 2, 2, 0, false, K::String},
    {"Format", bFormat, 1, 2, 0, false, K::String},
    {"IntToHex", bIntToHex, 2, 2, 0, true, K::String},
    {"BoolToStr", bBoolToStr, 1, 2, 0, true, K::String},
    {"StrToBool", bStrToBool, 1, 1, 0, false, K::Boolean},
    {"StrToBoolDef", bStrToBoolDef, 2, 2, 0, false, K::Boolean},
    {"Ord", bOrd, 1, 1, 0, true, K::Integer},
    {"Chr", bChr, 1, 1, 0, true, K::Char},
    {"Inc", bInc, 1, 2, V0, false, Var},
    {"Dec", bDec, 1, 2, V0, false, Var},
    {"Succ", bSucc, 1, 1, 0, true, Var},
    {"Pred", bPred, 1, 1, 0, true, Var},
    {"Odd", bOdd, 1, 1, 0, true, K::Boolean},
    {"Round", bRound, 1, 1, 0, true, K::Int64},
    {"Trunc", bTrunc, 1, 1, 0, true, K::Int64},
    {"Int", bInt, 1, 1, 0, true, K::Double},
    {"Frac", bFrac, 1, 1, 0, true, K::Double},
    {"Abs", bAbs, 1, 1, 0, true, Var},
    {"Sqr", bSqr, 1, 1, 0, true, Var},
    {"Sqrt", bSqrt, 1, 1, 0, true, K::Double},
    {"Power", bPower, 2, 2, 0, true, K::Double},
    {"Exp", bExp, 1, 1, 0, true, K::Double},
    {"Ln", bLn, 1, 1, 0, true, K::Double},
    {"Sin", bSin, 1, 1, 0, true, K::Double},
    {"Cos", bCos, 1, 1, 0, true, K::Double},
    {"ArcTan", bArcTan, 1, 1, 0, true, K::Double},
    {"Pi", bPi, 0, 0, 0, true, K::Double},
    {"Max", bMax, 2, 2, 0, true, Var},
    {"Min", bMin, 2, 2, 0, true, Var},
    {"Random", bRandom, 0, 1, 0, false, Var},
    {"Randomize", bRandomize, 0, 0, 0, false, Var},
    {"Now", bNow, 0, 0, 0, false, K::Date},
    {"Date", bDate, 0, 0, 0, false, K::Date},
    {"Time", bTime, 0, 0, 0, false, K::Date},
    {"FormatDateTime", bFormatDateTime, 2, 2, 0, false, K::String},
    {"DateToStr", bDateToStr, 1, 1, 0, false, K::String},
    {"TimeToStr", bTimeToStr, 1, 1, 0, false, K::String},
    {"DateTimeToStr", bDateTimeToStr, 1, 1, 0, false, K::String},
    {"StrToDate", bStrToDate, 1, 1, 0, false, K::Date},
    {"StrToTime", bStrToTime, 1, 1, 0, false, K::Date},
    {"StrToDateTime", bStrToDateTime, 1, 1, 0, false, K::Date},
    {"StrToDateDef", bStrToDateDef, 2, 2, 0, false, K::Date},
    {"EncodeDate", bEncodeDate, 3, 3, 0, true, K::Date},
    {"EncodeTime", bEncodeTime, 4, 4, 0, true, K::Date},
    {"DecodeDate", bDecodeDate, 4, 4, V123, false, Var},
    {"DecodeTime", bDecodeTime, 5, 5, V1234, false, Var},
    {"IncDay", bIncDay, 1, 2, 0, true, K::Date},
    {"IncMonth", bIncMonth, 1, 2, 0, true, K::Date},
    {"DayOfWeek", bDayOfWeek, 1, 1, 0, true, K::Integer},
    {"DateOf", bDateOf, 1, 1, 0, true, K::Date},
    {"TimeOf", bTimeOf, 1, 1, 0, true, K::Date},
    {"IsLeapYear", bIsLeapYear, 1, 1, 0, true, K::Boolean},
    {"DaysInAMonth", bDaysInAMonth, 2, 2, 0, true, K::Integer},
    {"VarIsNull", bVarIsNull, 1, 1, 0, true, K::Boolean},
    {"VarIsEmpty", bVarIsEmpty, 1, 1, 0, true, K::Boolean},
    {"VarIsNumeric", bVarIsNumeric, 1, 1, 0, true, K::Boolean},
    {"VarIsStr", bVarIsStr, 1, 1, 0, true, K::Boolean},
    {"VarToStr", bVarToStr, 1, 1, 0, false, K::String},
    {"VarType", bVarType, 1, 1, 0, true, K::Integer},
    {"Null", bNull, 0, 0, 0, true, Var},
    {"Unassigned", bUnassigned, 0, 0, 0, true, Var},
    {"Assigned", bAssigned, 1, 1, 0, false, K::Boolean},
    {"High", bHigh, 1, 1, 0, false, Var},
    {"Low", bLow, 1, 1, 0, false, Var},
    {"Include", bInclude, 2, 2, V0, false, Var},
    {"Exclude", bExclude, 2, 2, V0, false, Var},
    {"ShowMessage", bShowMessage, 1, 1, 0, false, Var},
    {"Abort", bAbort, 0, 0, 0, false, Var},
};

struct ConstantEntry {
    const char* name;
    qint64 value;
};
// The lookup passes these on as int, so a value added here has to fit 32 bits. The rf entries must
// match the ordinals that hasFlag tests.
constexpr ConstantEntry kIntConstants[] = {
    {"MaxInt", 2147483647},     {"MaxLongInt", 2147483647},   {"varEmpty", varEmpty},
    {"varNull", varNull},       {"varSmallint", varSmallint}, {"varInteger", varInteger},
    {"varSingle", varSingle},   {"varDouble", varDouble},     {"varCurrency", varCurrency},
    {"varDate", varDate},       {"varBoolean", varBoolean},   {"varVariant", varVariant},
    {"varByte", varByte},       {"varInt64", varInt64},       {"varString", varString},
    {"varUString", varUString}, {"varObject", varObject},     {"varArray", varArray},
    {"rfReplaceAll", 0},        {"rfIgnoreCase", 1},          {"ffGeneral", ffGeneral},
    {"ffExponent", ffExponent}, {"ffFixed", ffFixed},         {"ffNumber", ffNumber},
    {"ffCurrency", ffCurrency},
};

} // namespace

const Builtin* findBuiltin(const QString& name) {
    // Filled on the first call, with lower-case keys because script names ignore case. The
    // pointers stay valid since they refer to the static table above.
    static const QHash<QString, const Builtin*> table = [] {
        QHash<QString, const Builtin*> t;
        for (const Builtin& b : kBuiltins)
            t.insert(QString::fromLatin1(b.name).toLower(), &b);
        return t;
    }();
    // Gives a null pointer for an unknown name, which the caller has to test.
    return table.value(name.toLower());
}

// Returns false for an unknown name and then leaves value untouched. The two text constants are
// compared after the integer table, with their names spelled in lower case to match the folded
// input.
bool findBuiltinConstant(const QString& name, Value& value) {
    const QString l = name.toLower();
    for (const auto& c : kIntConstants) {
        if (l == QString::fromLatin1(c.name).toLower()) {
            value = Value(Variant(int(c.value)));
            return true;
        }
    }
    if (l == QLatin1String("slinebreak")) {
        // The line break is CR LF on whichever platform the script runs.
        value = Value(Variant(QStringLiteral("\r\n")));
        return true;
    }
    if (l == QLatin1String("emptystr")) {
        value = Value(Variant(QString()));
        return true;
    }
    return false;
}

} // namespace qz::script::detail
