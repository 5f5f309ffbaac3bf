// Standard classes for scripts: TObject, TComponent, TStrings/TStringList and Exception.
#include "platform/script/adapter_registry.h"

#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/script/interpreter.h"
#include "platform/script/value.h"
#include "platform/text/line_file.h"

#include <QCoreApplication>

namespace qz::script {

namespace {

const QString kClasses = QStringLiteral("Classes");

using rtl::Component;

// Fetches the call target for the string list handlers. It returns a reference, so what a handler
// writes lands in the script's own list and not in a copy.
ScriptStringList& list(HostCall& c) {
    return requireTarget<ScriptStringList>(c);
}

// Takes the pointer as QObject*, so each handler boxes its object as the same pointer type,
// whatever class it made.
Variant obj(QObject* o) {
    return Variant(o);
}

// Accepts 0 to size - 1, so on an empty list every index throws. The index is handed back so that
// a caller can check and subscript in one expression. Insert has its own test because it also
// allows i == size.
int checkedIndex(const ScriptStringList& l, int i) {
    if (i < 0 || i >= l.items.size())
        throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
    return i;
}

void registerObject(HostLibrary& lib) {
    HostClass& o = lib.addClass(kClasses, QStringLiteral("TObject"), &QObject::staticMetaObject);
    o.addConstructor([](HostCall&) { return obj(new QObject()); }, 0);
    o.addMethod(QStringLiteral("Free"), [](HostCall& c) {
        // A null target is a no-op, so a script may free a reference that was never set.
        QObject* t = c.object();
        // Engine-made values (arrays, sets, exceptions) belong to the engine.
        if (t && !qobject_cast<ScriptObject*>(t)) delete t;
        return Variant();
    });
    o.addMethod(QStringLiteral("ClassName"), [](HostCall& c) {
        // The name is looked up from the most specific source to the most general. With no object,
        // the call was made on a class, if there is one, and its registered name is used. A script
        // exception comes next, because it carries its own class name as data. Other objects get
        // the name registered in the library, and the Qt class name is the last resort.
        if (!c.object()) return Variant(c.hostClass() ? c.hostClass()->name() : QString());
        if (auto* e = qobject_cast<ExceptionObject*>(c.object())) return Variant(e->className());
        const HostClass* cls = c.interpreter().library().classOf(c.object());
        return Variant(cls ? cls->name() : QString::fromLatin1(c.object()->metaObject()->className()));
    });
}

// TObject is named as the parent here, and registerStandardAdapters registers it first.
void registerComponent(HostLibrary& lib) {
    HostClass& k = lib.addClass(kClasses, QStringLiteral("TComponent"), &Component::staticMetaObject,
                                QStringLiteral("TObject"));
    k.addConstructor([](HostCall& c) { return obj(new Component(argAs<Component>(c, 0))); });
    k.addProperty(
        QStringLiteral("Name"), [](HostCall& c) { return Variant(requireTarget<Component>(c).name()); },
        [](HostCall& c, const Variant& v) { requireTarget<Component>(c).setName(v.toString()); });
    k.addProperty(
        QStringLiteral("Tag"), [](HostCall& c) { return Variant(requireTarget<Component>(c).tag()); },
        [](HostCall& c, const Variant& v) { requireTarget<Component>(c).setTag(v.toInt64()); });
    k.addProperty(QStringLiteral("Owner"),
                  [](HostCall& c) { return obj(requireTarget<Component>(c).owner()); });
    k.addProperty(QStringLiteral("ComponentCount"),
                  [](HostCall& c) { return Variant(requireTarget<Component>(c).componentCount()); });
    k.addProperty(
        QStringLiteral("Components"),
        [](HostCall& c) {
            Component& self = requireTarget<Component>(c);
            const int i = c.argInt(0);
            // An index outside 0 to ComponentCount - 1 raises the same list error as the string
            // lists do. The empty setter below leaves the property without a write handler.
            if (i < 0 || i >= self.componentCount())
                throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
            return obj(self.component(i));
        },
        {}, 1);
    k.addMethod(
        QStringLiteral("FindComponent"),
        [](HostCall& c) { return obj(requireTarget<Component>(c).findComponent(c.argString(0))); }, 1);
}

// Both script classes map to the one C++ class ScriptStringList. The members are put on TStrings
// and TStringList names it as parent; only TStringList gets a constructor here. Handlers that
// change items directly must make the same change to objects, because objects[i] belongs to
// items[i] and both lists must keep equal length.
void registerStrings(HostLibrary& lib) {
    HostClass& s = lib.addClass(kClasses, QStringLiteral("TStrings"), &ScriptStringList::staticMetaObject,
                                QStringLiteral("TObject"));
    HostClass& sl = lib.addClass(kClasses, QStringLiteral("TStringList"), &ScriptStringList::staticMetaObject,
                                 QStringLiteral("TStrings"));
    sl.addConstructor([](HostCall&) { return obj(new ScriptStringList()); }, 0);

    s.addMethod(
        QStringLiteral("Add"), [](HostCall& c) { return Variant(list(c).add(c.argString(0))); }, 1);
    s.addMethod(
        QStringLiteral("AddObject"),
        [](HostCall& c) {
            ScriptStringList& l = list(c);
            const int i = l.add(c.argString(0));
            // The index from add is where the line really sits, which in a sorted list need not be
            // the end. If duplicates are ignored, it is the index of the line already there, and
            // that line's object is replaced.
            if (i >= 0) l.objects[i] = c.argObject(1);
            return Variant(i);
        },
        2);
    s.addMethod(
        QStringLiteral("Insert"),
        [](HostCall& c) {
            ScriptStringList& l = list(c);
            const int i = c.argInt(0);
            if (i < 0 || i > l.items.size())
                throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
            l.items.insert(i, c.argString(1));
            // The null entry keeps the objects behind i lined up with their lines.
            l.objects.insert(i, nullptr);
            return Variant();
        },
        2);
    s.addMethod(
        QStringLiteral("Delete"),
        [](HostCall& c) {
            ScriptStringList& l = list(c);
            const int i = checkedIndex(l, c.argInt(0));
            l.items.removeAt(i);
            l.objects.removeAt(i);
            return Variant();
        },
        1);
    s.addMethod(QStringLiteral("Clear"), [](HostCall& c) {
        // Only the pointers are dropped. The list does not delete the objects attached to its
        // lines.
        list(c).items.clear();
        list(c).objects.clear();
        return Variant();
    });
    s.addMethod(
        QStringLiteral("Exchange"),
        [](HostCall& c) {
            ScriptStringList& l = list(c);
            // Both indexes are checked before anything is swapped, so a bad second index leaves
            // the list as it was.
            const int a = checkedIndex(l, c.argInt(0)), b = checkedIndex(l, c.argInt(1));
            l.items.swapItemsAt(a, b);
            l.objects.swapItemsAt(a, b);
            return Variant();
        },
        2);
    s.addMethod(
        QStringLiteral("IndexOf"), [](HostCall& c) { return Variant(list(c).indexOf(c.argString(0))); }, 1);
    s.addMethod(
        QStringLiteral("IndexOfName"),
        [](HostCall& c) { return Variant(list(c).indexOfName(c.argString(0))); }, 1);
    s.addMethod(QStringLiteral("Sort"), [](HostCall& c) {
        list(c).sort();
        return Variant();
    });
    // Scripts may bracket bulk changes with BeginUpdate and EndUpdate; neither call has any effect
    // here, so unbalanced calls do no harm.
    const auto noop = [](HostCall&) { return Variant(); };
    s.addMethod(QStringLiteral("BeginUpdate"), noop);
    s.addMethod(QStringLiteral("EndUpdate"), noop);
    s.addMethod(
        QStringLiteral("Assign"),
        [](HostCall& c) {
            ScriptStringList& l = list(c);
            ScriptStringList* src = argAs<ScriptStringList>(c, 0);
            // Without a source the list becomes empty. The object pointers are copied, not the
            // objects, so both lists then refer to the same ones. The sorted, caseSensitive and
            // duplicates settings of the target stay as they are.
            l.items = src ? src->items : QStringList();
            l.objects = src ? src->objects : QList<QObject*>();
            return Variant();
        },
        1);
    s.addMethod(
        QStringLiteral("AddStrings"),
        [](HostCall& c) {
            ScriptStringList& l = list(c);
            if (ScriptStringList* src = argAs<ScriptStringList>(c, 0))
                for (qsizetype i = 0; i < src->items.size(); ++i) {
                    // Each line goes through add, so the target's own sorting and duplicate rule
                    // decide where it lands. The object is stored at the index add returns, not at
                    // i.
                    const int k = l.add(src->items[i]);
                    if (k >= 0) l.objects[k] = src->objects.value(i);
                }
            return Variant();
        },
        1);
    s.addMethod(
        QStringLiteral("LoadFromFile"),
        [](HostCall& c) {
            ScriptStringList& l = list(c);
            // The file is read before the list is cleared, so an exception while reading leaves
            // the old contents in place.
            const QStringList lines = text::loadStringListFile(c.argString(0));
            l.items.clear();
            l.objects.clear();
            for (const QString& line : lines)
                l.add(line);
            return Variant();
        },
        1);
    s.addMethod(
        QStringLiteral("SaveToFile"),
        [](HostCall& c) {
            // Only the line texts are written; the attached objects are not saved.
            text::saveStringListFile(c.argString(0), list(c).items);
            return Variant();
        },
        1);
    s.addProperty(QStringLiteral("Count"), [](HostCall& c) { return Variant(int(list(c).items.size())); });
    s.addProperty(
        QStringLiteral("Strings"),
        [](HostCall& c) { return Variant(list(c).items[checkedIndex(list(c), c.argInt(0))]); },
        [](HostCall& c, const Variant& v) {
            // Only the text is replaced; the object attached to the line stays.
            list(c).items[checkedIndex(list(c), c.argInt(0))] = v.toString();
        },
        1);
    // Lets a script write list[i] for list.Strings[i].
    s.setDefaultProperty(QStringLiteral("Strings"));
    s.addProperty(
        QStringLiteral("Objects"),
        [](HostCall& c) { return obj(list(c).objects[checkedIndex(list(c), c.argInt(0))]); },
        [](HostCall& c, const Variant& v) {
            list(c).objects[checkedIndex(list(c), c.argInt(0))] = v.toObject();
        },
        1);
    s.addProperty(
        QStringLiteral("Values"), [](HostCall& c) { return Variant(list(c).value(c.argString(0))); },
        [](HostCall& c, const Variant& v) { list(c).setValue(c.argString(0), v.toString()); }, 1);
    s.addProperty(
        QStringLiteral("Names"),
        [](HostCall& c) {
            // The first '=' splits the line, so "a=b=c" has the name "a" here and the value "b=c"
            // in ValueFromIndex. A line without '=' gives an empty string in both.
            const QString& line = list(c).items[checkedIndex(list(c), c.argInt(0))];
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            return Variant(eq < 0 ? QString() : line.left(eq));
        },
        {}, 1);
    s.addProperty(
        QStringLiteral("ValueFromIndex"),
        [](HostCall& c) {
            const QString& line = list(c).items[checkedIndex(list(c), c.argInt(0))];
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            return Variant(eq < 0 ? QString() : line.mid(eq + 1));
        },
        {}, 1);
    s.addProperty(
        QStringLiteral("CommaText"), [](HostCall& c) { return Variant(list(c).commaText()); },
        [](HostCall& c, const Variant& v) { list(c).setCommaText(v.toString()); });
    s.addProperty(
        QStringLiteral("Text"),
        [](HostCall& c) {
            QString out;
            for (const QString& line : list(c).items)
                out += line + QStringLiteral("\r\n");
            return Variant(out);
        },
        [](HostCall& c, const Variant& v) {
            // The old lines and their objects go first, then the new lines pass through add and
            // start without objects.
            ScriptStringList& l = list(c);
            l.items.clear();
            l.objects.clear();
            for (const QString& line : text::splitLines(v.toString()))
                l.add(line);
        });
    s.addProperty(
        QStringLiteral("Sorted"), [](HostCall& c) { return Variant(list(c).sorted); },
        [](HostCall& c, const Variant& v) {
            list(c).sorted = v.toBool();
            // The present lines are sorted at once, because add finds its insert position by
            // assuming that the list is already in order. Turning the flag off leaves the order
            // alone.
            if (list(c).sorted) list(c).sort();
        });
    s.addProperty(
        QStringLiteral("CaseSensitive"), [](HostCall& c) { return Variant(list(c).caseSensitive); },
        [](HostCall& c, const Variant& v) { list(c).caseSensitive = v.toBool(); });
    s.addProperty(
        QStringLiteral("Duplicates"), [](HostCall& c) { return Variant(list(c).duplicates); },
        [](HostCall& c, const Variant& v) { list(c).duplicates = v.toInt(); });
    // These values must match the numbers that ScriptStringList::add compares with.
    lib.addConstant(kClasses, QStringLiteral("dupIgnore"), Variant(0));
    lib.addConstant(kClasses, QStringLiteral("dupAccept"), Variant(1));
    lib.addConstant(kClasses, QStringLiteral("dupError"), Variant(2));
}

} // namespace

// Returns the index at which the line is found afterwards. An unsorted list appends and does not
// look at duplicates at all.
int ScriptStringList::add(const QString& s) {
    if (!sorted) {
        items << s;
        objects << nullptr;
        return int(items.size() - 1);
    }
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Walks to the first line that is not less than s. With "a", "c" and a new "b" it stops at 1,
    // and "c" moves to 2. A new line equal to existing ones is placed before them.
    qsizetype pos = 0;
    while (pos < items.size() && QString::compare(items[pos], s, cs) < 0)
        ++pos;
    if (pos < items.size() && QString::compare(items[pos], s, cs) == 0) {
        // 0 keeps the list unchanged and reports the existing line, and 2 throws before anything
        // is changed. Any other value falls through and inserts the duplicate.
        if (duplicates == 0) return int(pos);
        if (duplicates == 2) throw rtl::EListError(QStringLiteral("String list does not allow duplicates"));
    }
    items.insert(pos, s);
    objects.insert(pos, nullptr);
    return int(pos);
}

// Compares line by line even when the list is sorted, so it does not depend on the order. The
// first match wins, and -1 means not found.
int ScriptStringList::indexOf(const QString& s) const {
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (QString::compare(items[i], s, cs) == 0) return int(i);
    return -1;
}

int ScriptStringList::indexOfName(const QString& name) const {
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const qsizetype eq = items[i].indexOf(QLatin1Char('='));
        // Lines without '=' are skipped, so a plain line "x" is not found under the name "x". The
        // name is compared exactly as it stands, spaces included.
        if (eq >= 0 && QString::compare(items[i].left(eq), name, cs) == 0) return int(i);
    }
    return -1;
}

// A missing name and a line with nothing after '=' both give an empty string; indexOfName tells
// them apart.
QString ScriptStringList::value(const QString& name) const {
    const int i = indexOfName(name);
    return i < 0 ? QString() : items[i].mid(items[i].indexOf(QLatin1Char('=')) + 1);
}

void ScriptStringList::setValue(const QString& name, const QString& value) {
    const int i = indexOfName(name);
    if (value.isEmpty()) {
        // An empty value removes the line.
        if (i >= 0) {
            items.removeAt(i);
            objects.removeAt(i);
        }
        return;
    }
    if (i >= 0)
        items[i] = name + QLatin1Char('=') + value;
    else
        add(name + QLatin1Char('=') + value);
}

// Joins the lines with commas so that setCommaText can split them again. The lines a b, x"y and an
// empty one give "a b","x""y","".
QString ScriptStringList::commaText() const {
    QStringList parts;
    for (const QString& s : items) {
        // An empty line must be quoted, or a list with one empty line would give the same text as
        // an empty list.
        bool quote = s.isEmpty();
        for (const QChar ch : s)
            if (ch.unicode() <= ' ' || ch == QLatin1Char(',') || ch == QLatin1Char('"')) quote = true;
        if (quote) {
            QString q = s;
            // Inner quotes are doubled before the outer ones are added, so the reader can tell
            // them from the closing quote.
            q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            parts << QLatin1Char('"') + q + QLatin1Char('"');
        } else {
            parts << s;
        }
    }
    return parts.join(QLatin1Char(','));
}

// Replaces the contents by parsing text. Blanks separate items just as commas do, unless they are
// inside quotes: a b,"c,d", gives the four items a, b, c,d and an empty one. Items go through add,
// so a sorted list stays sorted.
void ScriptStringList::setCommaText(const QString& text) {
    items.clear();
    objects.clear();
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto skipSpace = [&] {
        // Everything up to and including the space character counts as blank, so tabs and line
        // breaks separate items too.
        while (i < n && text[i].unicode() <= ' ')
            ++i;
    };
    skipSpace();
    while (i < n) {
        QString item;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    // Two quotes in a row stand for one quote in the item, and a single one ends
                    // it. If the closing quote is missing, the item runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            // Stops at once on a comma, so "a,,b" yields an empty item in the middle.
            while (i < n && text[i].unicode() > ' ' && text[i] != QLatin1Char(','))
                item += text[i++];
        }
        add(item);
        skipSpace();
        if (i < n && text[i] == QLatin1Char(',')) {
            ++i;
            skipSpace();
            // A comma at the very end announces one more item, which the outer loop would not see
            // because no text is left.
            if (i >= n) add(QString());
        }
    }
}

// Sorts a list of indexes instead of the lines, so that the objects can be moved by the same
// order. For "b", "a", "B" without case sensitivity, order becomes 1, 0, 2 and the result is "a",
// "b", "B": equal lines keep their sequence because the sort is stable.
void ScriptStringList::sort() {
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QList<qsizetype> order;
    for (qsizetype i = 0; i < items.size(); ++i)
        order << i;
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return QString::compare(items[a], items[b], cs) < 0; });
    QStringList ni;
    QList<QObject*> no;
    for (qsizetype k : order) {
        ni << items[k];
        no << objects[k];
    }
    items = ni;
    objects = no;
}

// Screen and Application: process-wide objects. PixelsPerInch is the logical resolution the
// programs lay out for (96 unless a host sets another through setScreenPixelsPerInch).
void registerForms(HostLibrary& lib) {
    const QString f = QStringLiteral("Forms");
    // Static, because the constants below hold plain pointers to these objects, which must outlive
    // any library that is filled here. All libraries in the process share the same two.
    static ScriptScreen screen;
    static ScriptApplication application;
    lib.addClass(f, QStringLiteral("TScreen"), &ScriptScreen::staticMetaObject, QStringLiteral("TObject"))
        .addProperty(QStringLiteral("PixelsPerInch"), [](HostCall& c) {
            ScriptScreen* s = targetAs<ScriptScreen>(c);
            return Variant(s ? s->pixelsPerInch : 96);
        });
    lib.addClass(f, QStringLiteral("TApplication"), &ScriptApplication::staticMetaObject,
                 QStringLiteral("TObject"))
        .addMethod(QStringLiteral("ProcessMessages"), [](HostCall&) {
            // Handles pending events inside the script call, so event handlers of the program can
            // run before the script's next statement.
            QCoreApplication::processEvents();
            return Variant();
        });
    lib.addConstant(f, QStringLiteral("Screen"), Variant(static_cast<QObject*>(&screen)));
    lib.addConstant(f, QStringLiteral("Application"), Variant(static_cast<QObject*>(&application)));
}

// Fills a library with all the standard classes and constants. Base classes are registered before
// the classes that name them as parent.
void registerStandardAdapters(HostLibrary& lib) {
    registerObject(lib);
    registerComponent(lib);
    registerStrings(lib);
    registerForms(lib);
    // Dialog constants; mb* are the ordinals of the button set ([mbYes, mbNo]).
    const QString d = QStringLiteral("Dialogs");
    // The mr, mt and mb groups each count from 0, so their values overlap: mrYes and mbIgnore are
    // both 6. A button constant therefore can't be compared with a dialog result.
    static const struct {
        const char* name;
        int value;
    } consts[] = {{"mrNone", 0},    {"mrOk", 1},          {"mrCancel", 2},       {"mrAbort", 3},
                  {"mrRetry", 4},   {"mrIgnore", 5},      {"mrYes", 6},          {"mrNo", 7},
                  {"mrAll", 8},     {"mrNoToAll", 9},     {"mrYesToAll", 10},    {"mtWarning", 0},
                  {"mtError", 1},   {"mtInformation", 2}, {"mtConfirmation", 3}, {"mtCustom", 4},
                  {"mbYes", 0},     {"mbNo", 1},          {"mbOK", 2},           {"mbCancel", 3},
                  {"mbAbort", 4},   {"mbRetry", 5},       {"mbIgnore", 6},       {"mbAll", 7},
                  {"mbNoToAll", 8}, {"mbYesToAll", 9},    {"mbHelp", 10}};
    for (const auto& k : consts)
        lib.addConstant(d, QString::fromLatin1(k.name), Variant(k.value));
}

} // namespace qz::script
