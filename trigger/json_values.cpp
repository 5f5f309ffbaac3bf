/*
 * Turns JSON text into a tree of Value nodes and back, by recursion in both directions. parse runs
 * a Reader over the text; its steps return nullptr or false at the first error and their callers
 * pass that up, so the result is a whole tree or nothing. The write functions append to one
 * string. Numbers are kept as text, so a parsed number is written back digit for digit.
 */
#include "trigger/json_values.h"

#include <QLocale>
#include <cmath>

namespace qz::json {

namespace {

// The methods share position i and leave it behind what they consumed. After a failure neither i
// nor a partly built node is of use, as the whole text is given up. The text is held by reference
// and must outlive the Reader.
class Reader {
public:
    explicit Reader(const QString& t) : s(t) {}

    ValuePtr document() {
        ValuePtr v = value(0);
        blanks();
        // Anything left after the value and its blanks makes the text invalid, so "1 2" fails
        // although "1" was read.
        return v && i == s.size() ? v : nullptr;
    }

private:
    const QString& s;
    qsizetype i = 0;

    void blanks() {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r'))
            ++i;
    }
    bool eat(char16_t c) {
        blanks();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool word(const char* w) {
        const QLatin1String l(w);
        if (s.mid(i, l.size()) != l) return false;
        i += l.size();
        return true;
    }

    ValuePtr value(int depth) {
        // The outermost value has depth 0 and each container adds 1, which bounds the recursion:
        // 513 nested empty arrays still pass (the innermost at depth 512), one more fails.
        if (depth > kMaxDepth) return nullptr;
        blanks();
        if (i >= s.size()) return nullptr;
        const QChar c = s[i];
        if (c == u'{') return object(depth);
        if (c == u'[') return array(depth);
        if (c == u'"') {
            QString t;
            return string(t) ? Value::make(Value::Kind::String, t) : nullptr;
        }
        if (word("true")) return Value::make(Value::Kind::True);
        if (word("false")) return Value::make(Value::Kind::False);
        if (word("null")) return Value::make(Value::Kind::Null);
        // Whatever is none of the above must be a number. number() refuses other characters, such
        // as the "]" in "[1,]", so a trailing comma is invalid.
        return number();
    }

    ValuePtr object(int depth) {
        ++i;
        ValuePtr o = Value::make(Value::Kind::Object);
        if (eat(u'}')) return o;
        do {
            blanks();
            QString name;
            // The order of the tests matters: the bounds check guards s[i], and string() skips the
            // opening quote without looking at it.
            if (i >= s.size() || s[i] != u'"' || !string(name) || !eat(u':')) return nullptr;
            ValuePtr v = value(depth + 1);
            if (!v) return nullptr;
            ValuePtr p = Value::make(Value::Kind::Pair);
            p->items = {Value::make(Value::Kind::String, name), v};
            // Pairs keep the order of the text, and a repeated name adds a second pair instead of
            // replacing the first.
            o->items.push_back(p);
        } while (eat(u','));
        return eat(u'}') ? o : nullptr;
    }

    ValuePtr array(int depth) {
        ++i;
        ValuePtr a = Value::make(Value::Kind::Array);
        if (eat(u']')) return a;
        do {
            ValuePtr v = value(depth + 1);
            if (!v) return nullptr;
            a->items.push_back(v);
        } while (eat(u','));
        return eat(u']') ? a : nullptr;
    }

    int hex4() {
        if (i + 4 > s.size()) return -1;
        bool ok = false;
        const int v = s.mid(i, 4).toInt(&ok, 16);
        if (!ok) return -1;
        // toInt also takes a sign or a prefix, so "+12F" or "0x1F" would pass for four digits
        // without this check.
        for (int k = 0; k < 4; ++k)
            if (!isxdigit(s[i + k].toLatin1())) return -1;
        i += 4;
        return v;
    }

    bool string(QString& out) {
        ++i; // the opening quote
        while (i < s.size()) {
            const QChar c = s[i++];
            if (c == u'"') return true;
            if (c.unicode() < 0x20) return false;
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return false;
            const QChar e = s[i++];
            switch (e.unicode()) {
            case u'"':
                out += u'"';
                break;
            case u'\\':
                out += u'\\';
                break;
            case u'/':
                out += u'/';
                break;
            case u'b':
                out += u'\b';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            case u'u': {
                const int v = hex4();
                if (v < 0) return false;
                out += QChar(char16_t(v));
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    ValuePtr number() {
        const qsizetype start = i;
        if (i < s.size() && s[i] == u'-') ++i;
        const auto digits = [&] {
            const qsizetype from = i;
            while (i < s.size() && s[i] >= u'0' && s[i] <= u'9')
                ++i;
            return i - from;
        };
        // A leading zero stands alone: "012" stops after "0", and the caller then fails on the
        // "1", where it needs a comma, a closing bracket or the end.
        if (i < s.size() && s[i] == u'0')
            ++i;
        else if (digits() == 0)
            return nullptr;
        if (i < s.size() && s[i] == u'.') {
            ++i;
            if (digits() == 0) return nullptr;
        }
        if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
            ++i;
            if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
            if (digits() == 0) return nullptr;
        }
        return Value::make(Value::Kind::Number, s.mid(start, i - start));
    }
};

void write(QString& out, const QString& text) {
    out += u'"';
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                out += QLatin1String("\\u") +
                       QStringLiteral("%1").arg(c.unicode(), 4, 16, QChar(u'0')).toUpper();
            else
                out += c;
        }
    }
    out += u'"';
}

// Recurses without a depth limit, so the tree must hold no cycle and no null item; a Pair needs
// its name in items[0] and its value in items[1].
void write(QString& out, const Value& v) {
    switch (v.kind) {
    case Value::Kind::Null:
        out += QLatin1String("null");
        return;
    case Value::Kind::True:
        out += QLatin1String("true");
        return;
    case Value::Kind::False:
        out += QLatin1String("false");
        return;
    case Value::Kind::Number:
        out += v.text;
        return;
    case Value::Kind::String:
        write(out, v.text);
        return;
    case Value::Kind::Pair:
        write(out, v.items[0]->text);
        out += u':';
        write(out, *v.items[1]);
        return;
    case Value::Kind::Array:
    case Value::Kind::Object: {
        const bool array = v.kind == Value::Kind::Array;
        out += array ? u'[' : u'{';
        for (size_t k = 0; k < v.items.size(); ++k) {
            if (k) out += u',';
            write(out, *v.items[k]);
        }
        out += array ? u']' : u'}';
        return;
    }
    }
}

} // namespace

ValuePtr Value::make(Kind kind, const QString& text) {
    auto v = std::make_shared<Value>();
    v->kind = kind;
    v->text = text;
    return v;
}

ValuePtr Value::number(double d) {
    // Whole numbers print without exponent as far as a double holds them; NaN and infinity
    // have no JSON form.
    QString t;
    // The node is a Number even with the text "null", which the writer copies out as it stands.
    // Below 1e17 a whole number fits qint64, so the cast cannot overflow: 1e16 gives
    // 10000000000000000.
    if (!std::isfinite(d))
        t = QStringLiteral("null");
    else if (d == std::floor(d) && std::fabs(d) < 1e17)
        t = QString::number(qint64(d));
    else
        t = QString::number(d, 'g', QLocale::FloatingPointShortest);
    return make(Kind::Number, t);
}

// Compares nodes by address, not by content. Asking a value about the container it is to be added
// to tells whether that would close a cycle, on which this recursion and write would not end.
bool Value::contains(const Value* node) const {
    if (this == node) return true;
    for (const ValuePtr& c : items)
        if (c->contains(node)) return true;
    return false;
}

ValuePtr parse(const QString& text) {
    return Reader(text).document();
}

QString toJson(const Value& value) {
    QString out;
    write(out, value);
    return out;
}

QString valueText(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Null:
        return QStringLiteral("null");
    case Value::Kind::True:
        return QStringLiteral("true");
    case Value::Kind::False:
        return QStringLiteral("false");
    case Value::Kind::Number:
    case Value::Kind::String:
        return v.text;
    default:
        return {};
    }
}

} // namespace qz::json
