// In-memory tables for scripts: "tkbmmemtable" with its stream formats, "tkbmmemsql" (SQL over
// named tables), the delimited-text format "TkbmCSVStreamFormat" and the memory dataset
// "tdxMemData", each with its creation defaults, and addmemfield for run-time data fields.
#include "trigger/adapters/adapter.h"

#include "foundation/ztools_dataset_functions.h"
#include "platform/memtable/csv_format.h"
#include "platform/memtable/mem_sql.h"
#include "trigger/dx_mem_data.h"
#include "trigger/trigger_script_args.h"

using qz::memtable::CsvFormat;
using qz::memtable::MemSql;
using qz::memtable::MemTable;
using qz::memtable::StreamFormat;
using qz::rtl::Variant;
using qz::trigger::DxMemData;
using namespace qz::script;

namespace {

// The unit name under which all four script classes are registered.
const QString kUnit = QStringLiteral("qzERP");

// Returns a reference, so the tkbmmemtable members below work on their target without a null check
// of their own.
MemTable& table(HostCall& c) {
    return requireTarget<MemTable>(c);
}

CsvFormat& csv(HostCall& c) {
    return requireTarget<CsvFormat>(c);
}

// "addmemfield" (name, field type number, size): the field of that name, a new data field
// unless there is one; on an open table an error naming the field (its records would go).
Variant addMemField(HostCall& c) {
    // Asks for the general Dataset and not for MemTable, which lets tkbmmemtable and tdxMemData
    // register this same function.
    auto& ds = requireTarget<qz::db::Dataset>(c);
    // The script gives the type before the size, the helper takes the size before the type, hence
    // argument 2 ahead of argument 1. A call with ('Name', 1, 30) asks for size 30 and
    // FieldType(1); the type number is cast as it comes, so it has to be a FieldType value.
    return Variant(static_cast<QObject*>(
        qzAddDataField(&ds, c.argString(0), c.argInt(2), qz::db::FieldType(c.argInt(1)), false)));
}

// An option flag: true adds it, false removes it, any other value leaves it.
void setOptionFlag(bool& option, const Variant& v) {
    // A Boolean decides at once and returns, so the number test below sees other kinds of value
    // only. There -1 switches the option on, 0 switches it off, and 1 leaves it as it was.
    if (v.kind() == Variant::Kind::Boolean) {
        option = v.toBool();
        return;
    }
    // As the Windows system compares: False is 0, True is -1.
    if (v.isInteger() && (v.toInt() == 0 || v.toInt() == -1)) option = v.toInt() == -1;
}

// Registers one bool of CsvFormat as a script property. The member pointer is copied into both
// lambdas, so they stay valid after this function returns and find the format object anew on each
// access. Writing goes through setOptionFlag, so an unsuitable value is ignored without an error.
void addCsvOption(HostClass& cls, const char* name, bool CsvFormat::*member) {
    cls.addProperty(
        QString::fromLatin1(name), [member](HostCall& c) { return Variant(csv(c).*member); },
        [member](HostCall& c, const Variant& v) { setOptionFlag(csv(c).*member, v); });
}

// Registers a text property from a getter and a setter given as plain function pointers; the
// lambdas passed in must therefore capture nothing. The value is turned into text here, and what
// the text means is left to the setter.
void addCsvText(HostClass& cls, const char* name, QString (*get)(const CsvFormat&),
                void (*set)(CsvFormat&, const QString&)) {
    cls.addProperty(
        QString::fromLatin1(name), [get](HostCall& c) { return Variant(get(csv(c))); },
        [set](HostCall& c, const Variant& v) { set(csv(c), v.toString()); });
}

// A character property as scripts read it: one character, character 0 (set from an empty text)
// included, as the Windows system's Char properties read.
QString charValue(QChar vchar) {
    // A QString made from character 0 has length 1, not 0, so a script that compares an unset
    // character with '' finds them different.
    return QString(vchar);
}

StreamFormat* formatArg(HostCall& c, int index) {
    return argAs<StreamFormat>(c, index);
}

void registerMemTable(HostLibrary& lib) {
    HostClass& t = lib.addClass(kUnit, QStringLiteral("tkbmmemtable"), &MemTable::staticMetaObject);
    t.addConstructor(
        [](HostCall& c) {
            auto* m = new MemTable(qzScriptSenderArg(c, 0));
            // Set before the script receives the object, so a script that wants a persistent table
            // has to switch Persistent on itself.
            m->setStandalone(true);
            m->setPersistent(false);
            return Variant(static_cast<QObject*>(m));
        },
        1);
    // The last number is the count of script arguments, here indexes 0 to 2 in addMemField. It has
    // to match the indexes the handler reads.
    t.addMethod(QStringLiteral("addmemfield"), addMemField, 3);
    t.addMethod(QStringLiteral("EmptyTable"), [](HostCall& c) {
        table(c).emptyTable();
        return Variant();
    });
    t.addMethod(
        QStringLiteral("Loadfromfile"),
        [](HostCall& c) {
            table(c).loadFromFile(c.argString(0));
            return Variant();
        },
        1);
    t.addMethod(
        QStringLiteral("Savetofile"),
        [](HostCall& c) {
            table(c).saveToFile(c.argString(0));
            return Variant();
        },
        1);
    t.addMethod(
        QStringLiteral("LoadFromFileViaFormat"),
        [](HostCall& c) {
            // The format applies to this one call; the DefaultFormat and PersistentFormat
            // properties are not set here.
            table(c).loadFromFile(c.argString(0), formatArg(c, 1));
            return Variant();
        },
        2);
    t.addMethod(
        QStringLiteral("SaveToFileViaFormat"),
        [](HostCall& c) {
            table(c).saveToFile(c.argString(0), formatArg(c, 1));
            return Variant();
        },
        2);
    // The comma-text, form and all-data formats have no counterpart: the default format is
    // the one of every load and save without a format, the persistent one that of the file.
    t.addProperty(
        QStringLiteral("DefaultFormat"),
        [](HostCall& c) { return Variant(static_cast<QObject*>(table(c).defaultFormat())); },
        [](HostCall& c, const Variant& v) {
            // An empty or null value means no format and gives nullptr on purpose. The next line
            // repeats that test to tell this case from an object of the wrong class, which is also
            // nullptr after the cast but must raise an error.
            StreamFormat* f = v.isEmptyOrNull() ? nullptr : qobject_cast<StreamFormat*>(v.toObject());
            if (!v.isEmptyOrNull() && !f) throwInvalidCast(v.toObject(), "TkbmCustomStreamFormat");
            table(c).setDefaultFormat(f);
            // Assigning DefaultFormat overwrites PersistentFormat too, so the order in a script
            // matters. DefaultFormat := A followed by PersistentFormat := B leaves A and B; the
            // other way round leaves A in both.
            table(c).setPersistentFormat(f);
        });
    t.addProperty(
        QStringLiteral("PersistentFormat"),
        [](HostCall& c) { return Variant(static_cast<QObject*>(table(c).persistentFormat())); },
        [](HostCall& c, const Variant& v) {
            // Same conversion as for DefaultFormat, but the default format stays untouched, which
            // is how a script gives the persistent file a format of its own.
            StreamFormat* f = v.isEmptyOrNull() ? nullptr : qobject_cast<StreamFormat*>(v.toObject());
            if (!v.isEmptyOrNull() && !f) throwInvalidCast(v.toObject(), "TkbmCustomStreamFormat");
            table(c).setPersistentFormat(f);
        });
    t.addProperty(
        QStringLiteral("PersistentFile"), [](HostCall& c) { return Variant(table(c).persistentFile()); },
        [](HostCall& c, const Variant& v) { table(c).setPersistentFile(v.toString()); });
    t.addProperty(
        QStringLiteral("Persistent"), [](HostCall& c) { return Variant(table(c).persistent()); },
        [](HostCall& c, const Variant& v) { table(c).setPersistent(v.toBool()); });
    t.addProperty(
        QStringLiteral("PersistentSaved"), [](HostCall& c) { return Variant(table(c).persistentSaved()); },
        [](HostCall& c, const Variant& v) { table(c).setPersistentSaved(v.toBool()); });
    t.addProperty(
        QStringLiteral("Standalone"), [](HostCall& c) { return Variant(table(c).standalone()); },
        [](HostCall& c, const Variant& v) { table(c).setStandalone(v.toBool()); });
}

void registerMemSql(HostLibrary& lib) {
    HostClass& s = lib.addClass(kUnit, QStringLiteral("tkbmmemsql"), &MemSql::staticMetaObject);
    s.addConstructor(
        [](HostCall& c) {
            auto* m = new MemSql(qzScriptSenderArg(c, 0));
            // Same starting state as a tkbmmemtable made by a script: standalone and not
            // persistent.
            m->setStandalone(true);
            m->setPersistent(false);
            return Variant(static_cast<QObject*>(m));
        },
        1);
    s.addMethod(
        QStringLiteral("ExecSQL"),
        [](HostCall& c) {
            // The SQL refers to tables by the names given to AddTable, so a script adds its tables
            // before it runs a statement on them.
            requireTarget<MemSql>(c).execSql(c.argString(0));
            return Variant();
        },
        1);
    s.addMethod(
        QStringLiteral("AddTable"),
        [](HostCall& c) {
            // Argument 0 is the name for use in the SQL, argument 1 the table itself. requireArg
            // asks for a MemTable, so another kind of object does not fit here.
            requireTarget<MemSql>(c).addTable(c.argString(0), requireArg<MemTable>(c, 1));
            return Variant();
        },
        2);
}

void registerCsvFormat(HostLibrary& lib) {
    // Passes TComponent as a further argument, which the other three classes registered here do
    // not.
    HostClass& f = lib.addClass(kUnit, QStringLiteral("TkbmCSVStreamFormat"), &CsvFormat::staticMetaObject,
                                QStringLiteral("TComponent"));
    f.addConstructor(
        [](HostCall& c) {
            auto* fmt = new CsvFormat(qzScriptSenderArg(c, 0));
            // Character 0 in a QChar stands for "not set", so a new format starts without a
            // comment character and without a record delimiter of its own. The field delimiter,
            // the escape character and the true and false texts are not assigned here and keep
            // what the CsvFormat constructor gave them.
            fmt->commentChar = QChar();
            fmt->quote = QLatin1Char('"');
            fmt->recordDelimiter = QChar();
            // The six flags offered to scripts as sf... properties all start switched on, so a
            // script has to name just those it wants off.
            fmt->loadDefinitions = true;
            fmt->autoLayoutDefinitions = true;
            fmt->saveLocalFormat = true;
            fmt->loadLocalFormat = true;
            fmt->loadAsAscii = true;
            fmt->loadAsAnsi = true;
            return Variant(static_cast<QObject*>(fmt));
        },
        1);
    // Reading and writing differ for the character properties: the getter returns one character
    // through charValue, while the setter passes the whole text on and lets CsvFormat turn it into
    // a character. Right after creation CommentChar reads as a single character 0.
    addCsvText(
        f, "CommentChar", [](const CsvFormat& x) { return charValue(x.commentChar); },
        [](CsvFormat& x, const QString& s) { x.setCommentText(s); });
    addCsvText(
        f, "CSVQuote", [](const CsvFormat& x) { return charValue(x.quote); },
        [](CsvFormat& x, const QString& s) { x.setQuoteText(s); });
    addCsvText(
        f, "CSVFieldDelimiter", [](const CsvFormat& x) { return charValue(x.fieldDelimiter); },
        [](CsvFormat& x, const QString& s) { x.setFieldDelimiterText(s); });
    addCsvText(
        f, "CSVRecordDelimiter", [](const CsvFormat& x) { return charValue(x.recordDelimiter); },
        [](CsvFormat& x, const QString& s) { x.setRecordDelimiterText(s); });
    addCsvText(
        f, "EscapeChar", [](const CsvFormat& x) { return charValue(x.escapeChar); },
        [](CsvFormat& x, const QString& s) { x.setEscapeText(s); });
    // The true and false texts may be longer than one character, so they are returned whole and do
    // not pass through charValue.
    addCsvText(
        f, "CSVTrueString", [](const CsvFormat& x) { return x.trueString(); },
        [](CsvFormat& x, const QString& s) { x.setTrueString(s); });
    // Registered as "CSVFalseSTring" by the Windows system; names are matched without case.
    addCsvText(
        f, "CSVFalseString", [](const CsvFormat& x) { return x.falseString(); },
        [](CsvFormat& x, const QString& s) { x.setFalseString(s); });
    f.addProperty(
        QStringLiteral("DefaultStringFieldSize"),
        [](HostCall& c) { return Variant(csv(c).defaultStringFieldSize()); },
        [](HostCall& c, const Variant& v) { csv(c).setDefaultStringFieldSize(v.toInt()); });
    // The property names carry the sf prefix, the members do not. Each line ties one name to one
    // flag, so a flag added to CsvFormat needs a line here before scripts can reach it by such a
    // name.
    addCsvOption(f, "sfLoadAsASCII", &CsvFormat::loadAsAscii);
    addCsvOption(f, "sfLoadAsANSI", &CsvFormat::loadAsAnsi);
    addCsvOption(f, "sfLoadLocalFormat", &CsvFormat::loadLocalFormat);
    addCsvOption(f, "sfSaveLocalFormat", &CsvFormat::saveLocalFormat);
    addCsvOption(f, "sfAutoLayoutDef", &CsvFormat::autoLayoutDefinitions);
    addCsvOption(f, "sfLoadDef", &CsvFormat::loadDefinitions);
}

void registerDxMemData(HostLibrary& lib) {
    HostClass& d = lib.addClass(kUnit, QStringLiteral("tdxMemData"), &DxMemData::staticMetaObject);
    // No defaults are set on top of the DxMemData constructor, unlike the tables and the CSV
    // format above.
    d.addConstructor(
        [](HostCall& c) { return Variant(static_cast<QObject*>(new DxMemData(qzScriptSenderArg(c, 0)))); },
        1);
    d.addMethod(QStringLiteral("addmemfield"), addMemField, 3);
    // Removes every record (deleting from the current one on would keep the earlier ones).
    d.addMethod(QStringLiteral("EmptyTable"), [](HostCall& c) {
        requireTarget<DxMemData>(c).emptyTable();
        return Variant();
    });
    d.addMethod(
        QStringLiteral("LoadFromTextFile"),
        [](HostCall& c) {
            requireTarget<DxMemData>(c).loadFromTextFile(c.argString(0));
            return Variant();
        },
        1);
    d.addMethod(
        QStringLiteral("SaveToTextFile"),
        [](HostCall& c) {
            requireTarget<DxMemData>(c).saveToTextFile(c.argString(0));
            return Variant();
        },
        1);
    d.addMethod(
        QStringLiteral("LoadFromStrings"),
        [](HostCall& c) {
            // Takes the lines out of a script string list, so a script passes the list object and
            // not a text.
            requireTarget<DxMemData>(c).loadFromStrings(requireArg<ScriptStringList>(c, 0)->items);
            return Variant();
        },
        1);
    d.addMethod(
        QStringLiteral("SaveToStrings"),
        [](HostCall& c) {
            // The saved lines replace the former content of the list; nothing is appended.
            requireArg<ScriptStringList>(c, 0)->items = requireTarget<DxMemData>(c).saveToStrings();
            return Variant();
        },
        1);
    d.addProperty(
        QStringLiteral("DelimiterChar"),
        [](HostCall& c) { return Variant(charValue(requireTarget<DxMemData>(c).delimiterChar())); },
        [](HostCall& c, const Variant& v) {
            // The property takes any text, but the table holds a single character, so firstChar
            // reduces the text before it is stored. Reading goes back through charValue and gives
            // a text of length 1.
            requireTarget<DxMemData>(c).setDelimiterChar(CsvFormat::firstChar(v.toString()));
        });
    d.addProperty(
        QStringLiteral("SortedField"),
        [](HostCall& c) { return Variant(requireTarget<DxMemData>(c).sortedField()); },
        [](HostCall& c, const Variant& v) { requireTarget<DxMemData>(c).setSortedField(v.toString()); });
}

} // namespace

// The macro supplies lib, and each call adds one class to it. The calls do not use each other's
// results. A further script class needs its own register function and a call here, or scripts will
// not find it.
QZ_SCRIPT_ADAPTER(JvInterpreter_KbmMemTable) {
    registerMemTable(lib);
    registerMemSql(lib);
    registerCsvFormat(lib);
    registerDxMemData(lib);
}
