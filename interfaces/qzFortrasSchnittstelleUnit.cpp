/*
 * Reads fixed-width text records by means of a line-based format description and offers their
 * fields by position or by field name. parseDescription turns the description into codes with
 * ordered fields, and publishDescription installs these both as the internal list fCodes and as
 * in-memory tables. readFortrasLines then cuts import lines up along fCodes and fills the data
 * table, which the value functions search through findDataRow. A description must therefore be
 * loaded before lines are read, and lines must be read before values are asked for. Each import
 * replaces the data rows of the one before.
 */
#include "interfaces/qzFortrasSchnittstelleUnit.h"

#include "foundation/ztools_dataset_functions.h"
#include "platform/rtl/conversions.h"
#include "platform/text/line_file.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

using qz::db::FieldType;
using qz::memtable::MemTable;
using qz::rtl::Variant;

const QString tqzFortras::kEventName = QStringLiteral("fortras_ondatareceived");
const QString tqzFortras::kEventDescription =
    QStringLiteral("Daten stecken in dsmemsql_fortrasdaten (dsmemsql_formate, dsmemsql_kennungen, dsmemsql "
                   "verfügbar)") +
    QLatin1Char('\r') + QStringLiteral(" fFileCount = Anzahl Daten-Dateien (innerhalb der gleichen Datei)") +
    QLatin1Char('\r');
const QString tqzFortras::kTriggerDisabledNote = QStringLiteral("ERP Trigger nicht aktiviert!");

namespace {

// Column positions of the tables, in the order the constructor adds them.
enum FortrasFormateCol {
    // publishDescription also builds its rows by position. A new column therefore has to be
    // inserted at the same place here, in the constructor's list and in those rows, or values land
    // in the wrong column.
    ffVautoid,
    ffVidx,
    ffVkennung,
    ffVposition,
    ffVdescription,
    ffVqzfieldname,
    ffVtyp,
    ffVmuss,
    ffVlength,
    ffVoptions,
    ffVcurrentValue,
    ffVcurrentIdx,
    ffCount
};
enum FortrasDatenCol {
    // The rows pushed in readFortrasLines follow this order, and findDataRow reads by these
    // positions, so all of them have to change together.
    fdVautoid,
    fdVidx,
    fdVfilenr,
    fdVkennung,
    fdVborderopos,
    fdVcurrentIdx,
    fdVcurrentCounter,
    fdVcurrentValue,
    fdVqzfieldname,
    fdVoptions,
    fdCount
};

// These limits serve twice, as column sizes and as the length to which parseDescription cuts the
// text, so parsed text fits its column.
constexpr int kFortrasMaxDescription = 255;
constexpr int kFortrasMaxFieldName = 64;
constexpr int kFortrasMaxAddType = 6;

struct FortrasColumn {
    const char* name;
    FieldType type;
    int size;
};

// Builds a named table with its columns in list order. It stays closed, because the constructor
// still adds indexes before opening it.
MemTable* fortrasMakeTable(qz::rtl::Component* owner, const char* name,
                           std::initializer_list<FortrasColumn> cols) {
    auto* t = new MemTable(owner);
    t->setName(QString::fromLatin1(name));
    for (const FortrasColumn& c : cols)
        qzAddDataField(t, QString::fromLatin1(c.name), c.size, c.type, false);
    return t;
}

// Delphi's TrimLeft: every character up to and including the blank.
QString fortrasTrimLeft(const QString& s) {
    int i = 0;
    while (i < s.size() && s.at(i).unicode() <= ' ')
        ++i;
    return s.mid(i);
}

// Normalizes a description line before parsing. Tabs and backspaces are taken out wherever they
// stand, so "a<tab>b" becomes "ab", while trailing blanks stay. Error messages quote the raw line,
// not this result.
QString fortrasPrepareLine(const QString& raw) {
    QString s = fortrasTrimLeft(raw);
    s.remove(QLatin1Char('\t'));
    s.remove(QChar(8));
    return s;
}

// The attribute block of a field's type text ({...} including the braces), "" when there is none.
QString fortrasBlock(const QString& fieldType) {
    // Takes the first opening brace and the next closing one after it: "AM35{idx$(2)$}" gives
    // "{idx$(2)$}". A block that is not closed counts as none.
    const int open = fieldType.indexOf(QLatin1Char('{'));
    if (open < 0) return QString();
    const int close = fieldType.indexOf(QLatin1Char('}'), open);
    if (close < 0) return QString();
    return fieldType.mid(open, close - open + 1);
}

// Line-numbered errors keep their class (a conversion error stays one).
[[noreturn]] void fortrasRethrowForLine(qz::rtl::Exception& x, int lineNo, const QString& line) {
    // Changes the message of the exception in flight through the reference, so the rethrow below
    // carries the new text.
    x.setMessage(
        QStringLiteral("Formatbeschreibung Zeile %1 (\"%2\"): %3").arg(lineNo).arg(line, x.message()));
    // A bare throw needs an active exception, so this function may be called from within a catch
    // block only; elsewhere it would end the program.
    throw;
}

Variant fortrasText(const QString& s) {
    return Variant(s);
}

} // namespace

// Reads one entry written as name$(value)$: from "idx$(5)$descr$(Ort)$" the name "idx" gives "5".
// The search is case-sensitive and takes the first hit. A missing entry, an unclosed one and an
// empty value all give "", so callers cannot tell them apart.
QString qzFortrasNamedValue(const QString& vtext, const QString& vname) {
    const QString key = vname + QStringLiteral("$(");
    const int at = vtext.indexOf(key);
    if (at < 0) return QString();
    const int start = at + int(key.size());
    const int end = vtext.indexOf(QStringLiteral(")$"), start);
    if (end < 0) return QString();
    return vtext.mid(start, end - start).trimmed();
}

// Creates the four tables, their indexes and the SQL object as children of this component, which
// frees them with it.
tqzFortras::tqzFortras(qz::rtl::Component* AOwner) : Component(AOwner) {
    tmem_formate = fortrasMakeTable(this, "tmem_formate",
                                    {{"vautoid", FieldType::AutoInc, 0},
                                     {"vidx", FieldType::Integer, 0},
                                     {"vkennung", FieldType::String, kMaxCodeLength},
                                     {"vposition", FieldType::Integer, 0},
                                     {"vdescription", FieldType::WideString, kFortrasMaxDescription},
                                     {"vqzfieldname", FieldType::String, kFortrasMaxFieldName},
                                     {"vtyp", FieldType::String, 1},
                                     {"vmuss", FieldType::Integer, 0},
                                     {"vlength", FieldType::Integer, 0},
                                     {"voptions", FieldType::WideMemo, 0},
                                     {"vcurrent_value", FieldType::WideString, kMaxFieldLength},
                                     {"vcurrent_idx", FieldType::Integer, 0}});
    tmem_formate->addIndex(QStringLiteral("vindex"), QStringLiteral("vkennung;vidx"));
    tmem_formate->setIndexName(QStringLiteral("vindex"));

    tmem_kennungen = fortrasMakeTable(this, "tmem_kennungen",
                                      {{"vautoid", FieldType::AutoInc, 0},
                                       {"vkennung", FieldType::String, kMaxCodeLength},
                                       {"vqzaddtype", FieldType::String, kFortrasMaxAddType},
                                       {"vlength", FieldType::Integer, 0},
                                       {"vcounter", FieldType::Integer, 0}});
    tmem_kennungen->addIndex(QStringLiteral("vindex"), QStringLiteral("vkennung"));
    tmem_kennungen->setIndexName(QStringLiteral("vindex"));

    tmem_lookup = fortrasMakeTable(this, "tmem_lookup",
                                   {{"vautoid", FieldType::AutoInc, 0},
                                    {"vlookupname", FieldType::String, 255},
                                    {"vvalue", FieldType::WideString, 128},
                                    {"vdescription", FieldType::WideString, kFortrasMaxDescription}});
    tmem_lookup->addIndex(QStringLiteral("vidxlookup"), QStringLiteral("vlookupname"),
                          qz::memtable::ixCaseInsensitive);
    tmem_lookup->addIndex(QStringLiteral("vidxvalue"), QStringLiteral("vvalue"),
                          qz::memtable::ixCaseInsensitive);
    tmem_lookup->setIndexName(QStringLiteral("vidxlookup"));

    tmem_fortrasdaten = fortrasMakeTable(this, "tmem_fortrasdaten",
                                         {{"vautoid", FieldType::AutoInc, 0},
                                          {"vidx", FieldType::Integer, 0},
                                          {"vfilenr", FieldType::Integer, 0},
                                          {"vkennung", FieldType::String, kMaxCodeLength},
                                          {"vcurrent_borderopos", FieldType::Integer, 0},
                                          {"vcurrent_idx", FieldType::Integer, 0},
                                          {"vcurrent_counter", FieldType::Integer, 0},
                                          {"vcurrent_value", FieldType::WideString, kMaxFieldLength},
                                          {"vqzfieldname", FieldType::String, kFortrasMaxFieldName},
                                          {"voptions", FieldType::WideMemo, 0}});
    // The main index sorts by file, position, code, counter, index and field name. The comparison
    // in findDataRow repeats this order, so both have to be changed together.
    tmem_fortrasdaten->addIndex(
        QStringLiteral("vindex"),
        QStringLiteral("vfilenr;vcurrent_borderopos;vkennung;vcurrent_counter;vCurrent_idx;vqzfieldname"));
    tmem_fortrasdaten->addIndex(QStringLiteral("vFileNr"), QStringLiteral("vfilenr"));
    for (const char* c :
         {"vcurrent_borderopos", "vkennung", "vcurrent_counter", "vCurrent_idx", "vqzfieldname"})
        tmem_fortrasdaten->addIndex(QString::fromLatin1(c), QString::fromLatin1(c));
    tmem_fortrasdaten->setIndexName(QStringLiteral("vindex"));

    // Opened after all columns and indexes are defined, and left open for the life of the object.
    for (MemTable* t : {tmem_formate, tmem_kennungen, tmem_lookup, tmem_fortrasdaten})
        t->open();

    fmemsql = new qz::memtable::MemSql(this);
    fmemsql->setName(QStringLiteral("qzmemsql"));
    // Variables for SQL statements. cFortrasVersion gets its value here, whereas VAR1 and VAR2 are
    // merely declared, with type and size.
    fmemsql->declareVariable(QStringLiteral("cFortrasVersion"), FieldType::String, 6);
    fmemsql->setVariable(QStringLiteral("cFortrasVersion"), Variant(QStringLiteral("315022")));
    fmemsql->declareVariable(QStringLiteral("VAR1"), FieldType::String, 11);
    fmemsql->declareVariable(QStringLiteral("VAR2"), FieldType::Float, 10);
}

tqzFortras::~tqzFortras() = default;

// ---------------------------------------------------------------- the description language

tqzFortras::Description tqzFortras::parseDescription(const QStringList& vdaten) {
    // Everything is collected in this local result. If a line is faulty, the exception leaves
    // before publishDescription runs, and the description in use stays untouched.
    Description d;
    std::vector<FieldInfo> fields;
    // Returns a pointer into d.codes, which is valid only until the next code is added. That is
    // why the code is looked up again after the push_back further down.
    auto codeOf = [&d](const QString& code) -> CodeInfo* {
        for (CodeInfo& c : d.codes)
            if (c.vkennung == code && c.vlength == code.size()) return &c;
        return nullptr;
    };
    for (int n = 0; n < vdaten.size(); ++n) {
        const QString line = fortrasPrepareLine(vdaten.at(n));
        // Tested before the comment rules, anywhere in the line and in any case, so even a comment
        // line containing the marker ends the description.
        if (line.contains(QStringLiteral("@@EOF"), Qt::CaseInsensitive)) break;
        if (line.trimmed().isEmpty()) continue;
        // Both directives are eight characters long with their colon; upper-casing makes them
        // match in any spelling.
        const QString head = line.left(8).toUpper();
        if (head == QStringLiteral("@CONFIG:")) continue;
        try {
            if (head == QStringLiteral("@LOOKUP:")) {
                // A lookup line has the form name:value{descr$(text)$}.
                // "@LOOKUP:Art:01{descr$(Paket)$}" gives the name "art", the value "01" and the
                // description "Paket". Without a second colon the whole rest is the name and the
                // value stays empty.
                const QString rest = line.mid(8);
                const int colon = rest.indexOf(QLatin1Char(':'));
                LookupInfo l;
                l.vlookupname = (colon < 0 ? rest : rest.left(colon)).toLower().trimmed();
                QString value = colon < 0 ? QString() : rest.mid(colon + 1);
                const QString block = fortrasBlock(value.trimmed());
                if (!block.isEmpty()) {
                    value.replace(block, QString(), Qt::CaseInsensitive);
                    l.vdescription =
                        qzFortrasNamedValue(block, QStringLiteral("descr")).left(kFortrasMaxDescription);
                }
                // 128 is the size of the vvalue column in the lookup table.
                l.vvalue = value.trimmed().left(128);
                d.lookups.push_back(std::move(l));
                continue;
            }
            // Leading blanks are already gone, so an indented # line is a comment too.
            if (line.startsWith(QLatin1Char('#'))) continue;

            QString text = line;
            // A double ## starts a comment within a line and cuts off the rest, named values
            // included. A single # further along is ordinary text.
            const int comment = text.indexOf(QStringLiteral("##"));
            if (comment >= 0) text.truncate(comment);
            const int colon = text.indexOf(QLatin1Char(':'));
            FieldInfo f;
            // Codes are kept in lower case, which the value functions depend on. A line without a
            // colon gets the empty code; its field is published in the format table but takes no
            // part in reading.
            f.vkennung = colon < 0 ? QString() : text.left(colon).trimmed().toLower();
            if (f.vkennung.size() > kMaxCodeLength)
                throw qz::rtl::Exception(QStringLiteral("Kennung \"%1\" länger als %2 Zeichen")
                                             .arg(f.vkennung)
                                             .arg(kMaxCodeLength));
            const QString idx = qzFortrasNamedValue(text, QStringLiteral("idx"));
            // A field without idx gets 0. It still takes up width in the line, but
            // readFortrasLines stores no data row for it.
            f.vidx = idx.isEmpty() ? 0 : qz::rtl::StrToInt(idx);
            const QString addType =
                qzFortrasNamedValue(text, QStringLiteral("qzaddtype")).left(kFortrasMaxAddType);
            f.vdescription = qzFortrasNamedValue(text, QStringLiteral("descr")).left(kFortrasMaxDescription);
            f.vqzfieldname = qzFortrasNamedValue(text, QStringLiteral("qzfield")).left(kFortrasMaxFieldName);

            // For "x:AM35{idx$(2)$}" this yields type "a", mandatory flag 1 and length 35. Type
            // and flag are taken before trimming, so they have to follow the colon directly; the
            // length is read from the third character on, once the braces are removed.
            QString fieldType = colon < 0 ? text : text.mid(colon + 1);
            f.vtyp = fieldType.left(1).toLower();
            f.vmuss = fieldType.size() > 1 && fieldType.at(1).toLower() == QLatin1Char('m') ? 1 : 0;
            fieldType = fieldType.trimmed();
            const QString block = fortrasBlock(fieldType);
            if (!block.isEmpty()) {
                // Stored without the braces. readFortrasLines and the float function later search
                // this text for their own entries.
                f.voptions = block.mid(1, block.size() - 2);
                fieldType.replace(block, QString(), Qt::CaseInsensitive);
                fieldType = fieldType.trimmed();
            }
            f.w = writeOptions(f.voptions);
            f.vlength = qz::rtl::StrToInt(fieldType.mid(2).trimmed());
            // The upper limit is also the size of the value column, and the lower one makes each
            // field move the next position on by at least one character.
            if (f.vlength < 1 || f.vlength > kMaxFieldLength)
                throw qz::rtl::Exception(
                    QStringLiteral("Feldlänge %1 außerhalb 1 bis %2").arg(f.vlength).arg(kMaxFieldLength));
            // The first line of a code creates its entry and fixes its qzaddtype; a different
            // qzaddtype on later lines of the same code has no effect.
            if (!codeOf(f.vkennung)) {
                CodeInfo c;
                c.vkennung = f.vkennung;
                c.vqzaddtype = addType;
                c.vlength = int(f.vkennung.size());
                // The empty code is marked as not counted. Its length of 0 would otherwise make it
                // match any import line.
                c.counted = !f.vkennung.isEmpty();
                d.codes.push_back(std::move(c));
            }
            codeOf(f.vkennung)->fields.push_back(std::move(f));
        } catch (qz::rtl::Exception& x) {
            // n counts from 0 and the message from 1. The quoted text is the line as it was
            // supplied.
            fortrasRethrowForLine(x, n + 1, vdaten.at(n));
        }
    }
    // This order decides which code wins, as readFortrasLines takes the first match. A code sorts
    // ahead of longer ones that begin with it.
    std::stable_sort(d.codes.begin(), d.codes.end(),
                     [](const CodeInfo& a, const CodeInfo& b) { return a.vkennung < b.vkennung; });
    for (CodeInfo& c : d.codes) {
        // Fields are laid out by idx and not by their order in the description; the stable sort
        // keeps the written order among equal numbers. Fields without idx therefore come first.
        std::stable_sort(c.fields.begin(), c.fields.end(),
                         [](const FieldInfo& a, const FieldInfo& b) { return a.vidx < b.vidx; });
        // Positions count from 1 at the start of the line, with the code itself included, so a
        // field has to cover the code. Lengths of 3, 5 and 2 give the positions 1, 4 and 9.
        int pos = 1;
        for (FieldInfo& f : c.fields) {
            f.vposition = pos;
            pos += f.vlength;
        }
    }
    return d;
}

// Builds the rows of all tables before replacing any, so a failure while building leaves tables
// and lists as they were. The leading Null in each row is the place of the auto-increment column.
void tqzFortras::publishDescription(Description&& d) {
    std::vector<MemTable::Values> formate, kennungen, lookups;
    for (const CodeInfo& c : d.codes) {
        // The empty code is left out of the code table, yet its fields are still listed in the
        // format table.
        if (c.counted)
            kennungen.push_back({Variant::null(), fortrasText(c.vkennung), fortrasText(c.vqzaddtype),
                                 Variant(c.vlength), Variant(0)});
        for (const FieldInfo& f : c.fields)
            formate.push_back({Variant::null(), Variant(f.vidx), fortrasText(f.vkennung),
                               Variant(f.vposition), fortrasText(f.vdescription), fortrasText(f.vqzfieldname),
                               fortrasText(f.vtyp), Variant(f.vmuss), Variant(f.vlength),
                               fortrasText(f.voptions), fortrasText(QString()), Variant(0)});
    }
    for (const LookupInfo& l : d.lookups)
        lookups.push_back({Variant::null(), fortrasText(l.vlookupname), fortrasText(l.vvalue),
                           fortrasText(l.vdescription)});
    tmem_formate->replaceRecords(std::move(formate));
    tmem_kennungen->replaceRecords(std::move(kennungen));
    tmem_lookup->replaceRecords(std::move(lookups));
    // Moved last, because the rows above are built from d. Import lines are matched against fCodes
    // and not against the tables, so editing table rows does not change how lines are cut.
    fCodes = std::move(d.codes);
    fLookups = std::move(d.lookups);
}

void tqzFortras::LoadFormatfromtStrings(const QStringList& vdaten) {
    publishDescription(parseDescription(vdaten));
}

void tqzFortras::LoadFormatfromFile(const QString& vFilename) {
    // A directory fails this test as well and gets the same message as a missing file.
    if (!QFileInfo(vFilename).isFile()) throw qz::rtl::Exception(QStringLiteral("Datei nicht gefunden"));
    LoadFormatfromtStrings(qz::text::loadLines(vFilename));
}

void tqzFortras::LoadFormatfromResource(const QString& vResouceName) {
    QFile f(QStringLiteral(":/") + vResouceName);
    if (!f.open(QIODevice::ReadOnly))
        throw EResNotFound(QStringLiteral("Resource %1 not found").arg(vResouceName));
    const QStringList lines =
        qz::text::splitLines(qz::text::decodeAuto(f.readAll(), qz::text::Encoding::Ansi));
    // An empty resource is no error: the description loaded before is kept.
    if (!lines.isEmpty()) LoadFormatfromtStrings(lines);
}

// ---------------------------------------------------------------- reading the lines of an import

int tqzFortras::readFortrasLines(const QStringList& vlines) {
    // Old data goes first, so after a failed import the table holds rows of that import alone.
    tmem_fortrasdaten->emptyTable();
    {
        std::vector<MemTable::Values> rows;
        std::vector<qint64> ids;
        // Resets the current value and index of each format row and leaves its other columns
        // alone. The ids are collected alongside and handed back, so the rebuilt rows keep their
        // identity.
        for (int r = 0; r < tmem_formate->storageCount(); ++r) {
            MemTable::Values v = tmem_formate->storageRecord(r);
            v[ffVcurrentValue] = fortrasText(QString());
            v[ffVcurrentIdx] = Variant(0);
            rows.push_back(std::move(v));
            ids.push_back(tmem_formate->storageId(r));
        }
        tmem_formate->replaceRecords(std::move(rows), ids);
    }

    // One counter per entry of fCodes, at the same index.
    std::vector<int> counters(fCodes.size(), 0);
    std::vector<MemTable::Values> data;
    // Rows read before the first field with the file option carry file number 0, and position 0
    // applies until a field sets it.
    int previous = -1, filenr = 0, borderopos = 0;
    // Writes the collected rows in one go. It runs at the normal end and in the catch block, so
    // the fields read before a conversion error remain available in the table.
    auto store = [&] {
        if (!data.empty()) tmem_fortrasdaten->replaceRecords(std::move(data));
        data.clear();
    };
    try {
        for (const QString& line : vlines) {
            if (line.trimmed().isEmpty()) continue;
            int code = -1;
            for (size_t c = 0; c < fCodes.size(); ++c) {
                const CodeInfo& ci = fCodes[c];
                // The code is compared with the start of the line, ignoring case. A line shorter
                // than the code cannot match.
                if (ci.counted && line.size() >= ci.vlength &&
                    QStringView(line).left(ci.vlength).compare(ci.vkennung, Qt::CaseInsensitive) == 0) {
                    code = int(c);
                    break;
                }
            }
            // Lines with an unknown code are skipped without touching previous, so like blank
            // lines they do not interrupt a run of equal codes.
            if (code < 0) continue;
            // The counter numbers consecutive lines of one code and starts again at 1 after a
            // different code. Lines with the codes a, a, b, a get 1, 2, 1, 1.
            if (code != previous) {
                counters[size_t(code)] = 1;
                previous = code;
            } else {
                ++counters[size_t(code)];
            }
            const CodeInfo& ci = fCodes[size_t(code)];
            const Variant vcode = fortrasText(ci.vkennung);
            const Variant vcounter(counters[size_t(code)]);
            for (const FieldInfo& f : ci.fields) {
                // vposition counts from 1, mid from 0. On a short line the field is shortened or
                // empty, without an error: in a line of 20 characters, position 18 with length 5
                // gives 3 characters. Blanks are kept; the numeric functions trim later.
                const QString chars = line.mid(f.vposition - 1, f.vlength);
                // Raised before the row is stored, so this field already belongs to the new file.
                // Positions start over with it.
                if (f.voptions.contains(QStringLiteral("file_nr_inc$()$"))) {
                    ++filenr;
                    borderopos = 0;
                }
                // Applies from this field on; fields of the same line with a lower idx have
                // already been stored under the old position. Text that is no number raises and
                // ends the import.
                if (f.voptions.contains(QStringLiteral("borderoposition$()")))
                    borderopos = qz::rtl::StrToInt(chars);
                // Comes after the two options on purpose: a field without idx can still advance
                // the file number or set the position.
                if (f.vidx <= 0) continue;
                // The table's own vidx column stays Null; the field's index goes into
                // vcurrent_idx, where findDataRow looks for it.
                data.push_back({Variant::null(), Variant::null(), Variant(filenr), vcode, Variant(borderopos),
                                Variant(f.vidx), vcounter, fortrasText(chars), fortrasText(f.vqzfieldname),
                                fortrasText(f.voptions)});
            }
        }
    } catch (...) {
        store();
        throw;
    }
    store();
    {
        // Rebuilds the code table with the counters as they stand at the end. They give the length
        // of the last run of a code and not its total: a, a, b, a leaves 1 for a. Codes that did
        // not occur show 0. After an error this step is not reached.
        std::vector<MemTable::Values> rows;
        for (size_t c = 0; c < fCodes.size(); ++c)
            if (fCodes[c].counted)
                rows.push_back({Variant::null(), fortrasText(fCodes[c].vkennung),
                                fortrasText(fCodes[c].vqzaddtype), Variant(fCodes[c].vlength),
                                Variant(counters[c])});
        tmem_kennungen->replaceRecords(std::move(rows));
    }

    // Counts how often a field with the file option was read, so it is 0 when the description has
    // no such field.
    return filenr;
}

// ---------------------------------------------------------------- value functions

int tqzFortras::findDataRow(int vFileNr, const QString* vkennung, const QString* vqzfieldname,
                            int vBorderoPos, const int* vidx, int vCurrentCounter) const {
    // Scans all rows. File, position and counter must match, while a null pointer for code, field
    // name or index switches that test off. Text is compared case-sensitively, so a code has to be
    // given in lower case, as it is stored.
    const MemTable& t = *tmem_fortrasdaten;
    auto intAt = [&t](int r, int col) { return t.storageRecord(r)[size_t(col)].toInt(); };
    auto textAt = [&t](int r, int col) { return t.storageRecord(r)[size_t(col)].toString(); };
    // Same order as the table's main index, so the choice among several hits does not depend on
    // storage order.
    auto less = [&](int a, int b) {
        for (int col : {fdVfilenr, fdVborderopos}) {
            if (intAt(a, col) != intAt(b, col)) return intAt(a, col) < intAt(b, col);
        }
        if (textAt(a, fdVkennung) != textAt(b, fdVkennung))
            return textAt(a, fdVkennung) < textAt(b, fdVkennung);
        for (int col : {fdVcurrentCounter, fdVcurrentIdx}) {
            if (intAt(a, col) != intAt(b, col)) return intAt(a, col) < intAt(b, col);
        }
        return textAt(a, fdVqzfieldname) < textAt(b, fdVqzfieldname);
    };
    int best = -1;
    for (int r = 0; r < t.storageCount(); ++r) {
        if (intAt(r, fdVfilenr) != vFileNr || intAt(r, fdVborderopos) != vBorderoPos ||
            intAt(r, fdVcurrentCounter) != vCurrentCounter)
            continue;
        if (vkennung && textAt(r, fdVkennung) != *vkennung) continue;
        if (vidx && intAt(r, fdVcurrentIdx) != *vidx) continue;
        if (vqzfieldname && textAt(r, fdVqzfieldname) != *vqzfieldname) continue;
        // Replaces the hit only for a strictly smaller row, so of two equal rows the one stored
        // first wins.
        if (best < 0 || less(r, best)) best = r;
    }
    return best;
}

// The empty Variant tells a missing row from a field that was read but is blank; the string form
// returns "" for a missing row.
Variant tqzFortras::Fortras_2_ERP_read_asvariant(int vFileNr, const QString& vkennung, int vBorderoPos,
                                                 int vCurrentIndex, int vCurrentCounter) {
    const int r = findDataRow(vFileNr, &vkennung, nullptr, vBorderoPos, &vCurrentIndex, vCurrentCounter);
    return r < 0 ? Variant() : tmem_fortrasdaten->storageRecord(r)[fdVcurrentValue];
}

QString tqzFortras::Fortras_2_ERP_read_asstring(int vFileNr, const QString& vkennung, int vBorderoPos,
                                                int vCurrentIndex, int vCurrentCounter) {
    const int r = findDataRow(vFileNr, &vkennung, nullptr, vBorderoPos, &vCurrentIndex, vCurrentCounter);
    return r < 0 ? QString() : tmem_fortrasdaten->storageRecord(r)[fdVcurrentValue].toString();
}

// The stored text keeps its padding, so it is trimmed before conversion: "  42 " gives 42. Text
// that is no number raises a conversion error and is not turned into 0.
int tqzFortras::Fortras_2_ERP_read_asinteger(int vFileNr, const QString& vkennung, int vBorderoPos,
                                             int vCurrentIndex, int vCurrentCounter) {
    const int r = findDataRow(vFileNr, &vkennung, nullptr, vBorderoPos, &vCurrentIndex, vCurrentCounter);
    return r < 0
               ? 0
               : qz::rtl::StrToInt(tmem_fortrasdaten->storageRecord(r)[fdVcurrentValue].toString().trimmed());
}

// Does not look at the format option, unlike the variant that searches by field name.
double tqzFortras::Fortras_2_ERP_read_asfloat(int vFileNr, const QString& vkennung, int vBorderoPos,
                                              int vCurrentIndex, int vCurrentCounter) {
    const int r = findDataRow(vFileNr, &vkennung, nullptr, vBorderoPos, &vCurrentIndex, vCurrentCounter);
    return r < 0 ? 0.0
                 : qz::rtl::StrToFloat(
                       tmem_fortrasdaten->storageRecord(r)[fdVcurrentValue].toString().trimmed());
}

// The code is not tested here. If two codes use the same field name with equal file, position and
// counter, the row whose code sorts first supplies the value.
Variant tqzFortras::Fortras_2_ERP_qzfield_asvariant(int vFileNr, const QString& vqzfieldname, int vBorderoPos,
                                                    int vCurrentCounter) {
    const int r = findDataRow(vFileNr, nullptr, &vqzfieldname, vBorderoPos, nullptr, vCurrentCounter);
    return r < 0 ? Variant() : tmem_fortrasdaten->storageRecord(r)[fdVcurrentValue];
}

QString tqzFortras::Fortras_2_ERP_qzfield_asstring(int vFileNr, const QString& vqzfieldname, int vBorderoPos,
                                                   int vCurrentCounter) {
    const int r = findDataRow(vFileNr, nullptr, &vqzfieldname, vBorderoPos, nullptr, vCurrentCounter);
    return r < 0 ? QString() : tmem_fortrasdaten->storageRecord(r)[fdVcurrentValue].toString();
}

int tqzFortras::Fortras_2_ERP_qzfield_asinteger(int vFileNr, const QString& vqzfieldname, int vBorderoPos,
                                                int vCurrentCounter) {
    const int r = findDataRow(vFileNr, nullptr, &vqzfieldname, vBorderoPos, nullptr, vCurrentCounter);
    return r < 0
               ? 0
               : qz::rtl::StrToInt(tmem_fortrasdaten->storageRecord(r)[fdVcurrentValue].toString().trimmed());
}

// Besides converting, this applies decimals that the record implies but does not write.
double tqzFortras::Fortras_2_ERP_qzfield_asfloat(int vFileNr, const QString& vqzfieldname, int vBorderoPos,
                                                 int vCurrentCounter) {
    const int r = findDataRow(vFileNr, nullptr, &vqzfieldname, vBorderoPos, nullptr, vCurrentCounter);
    if (r < 0) return 0.0;
    const MemTable::Values& row = tmem_fortrasdaten->storageRecord(r);
    const QString text = row[fdVcurrentValue].toString().trimmed();
    // A field of blanks counts as 0 and returns before any format is checked.
    if (text.isEmpty()) return 0.0;
    double value = qz::rtl::StrToFloat(text);
    const QString format = qzFortrasNamedValue(row[fdVoptions].toString(), QStringLiteral("format"));
    // A format without all three of these characters is ignored and the number is returned as
    // read.
    if (format.contains(QLatin1Char('%')) && format.contains(QLatin1Char('.')) &&
        format.contains(QLatin1Char('f'))) {
        qzFortrasFloatFormat f;
        // A text that looks like a float format but cannot be parsed, or that names no decimals,
        // raises, since the scale would be unknown.
        if (!qzFortrasFloatFormat::parse(format, f) || !f.hasDecimals)
            throw qz::rtl::EConvertError(QStringLiteral("'%1' is not a valid number format").arg(format));
        // The digits are taken as the smallest unit: "0012345" with two decimals becomes 12345 /
        // 100 = 123.45. Zero decimals leave the value unchanged.
        if (f.decimals > 0) value /= std::pow(10.0, f.decimals);
    }
    return value;
}
