// JSON values for the script adapter jvinterpreter_qzJSON: a tree of shared nodes with reference
// semantics (a value added to a container and changed later is changed in the container), a
// strict reader and a compact writer.
//
// Ownership: containers hold their children by shared pointer, and so does every script
// object that stands for a node. A node lives while either holds it, so a value that a
// script frees after adding it to a container is freed once, when the last holder lets go.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

namespace qz::json {

struct Value;
using ValuePtr = std::shared_ptr<Value>;

struct Value {
    enum class Kind { Null, True, False, Number, String, Array, Object, Pair };
    Kind kind = Kind::Null;
    QString text; // Number: its text as read or written; String: its content
    // Array: the elements; Object: its pairs; Pair: the name (a String) and the value.
    std::vector<ValuePtr> items;
    QPointer<QObject> handle; // the script object of this node, if one was made

    static ValuePtr make(Kind kind, const QString& text = QString());
    static ValuePtr number(double value);
    // True when node is this value or somewhere inside it.
    bool contains(const Value* node) const;
};

// Parses one JSON value (RFC 8259; blanks around it allowed); nullptr for invalid text.
// Nesting deeper than kMaxDepth is invalid.
constexpr int kMaxDepth = 512;
ValuePtr parse(const QString& text);
// Compact JSON: no blanks; characters below 32 and above 126 as \u escapes.
QString toJson(const Value& value);
// Script text of a value: a string's content, a number's text, "true", "false", "null";
// empty for arrays, objects and pairs.
QString valueText(const Value& value);

} // namespace qz::json
