/*
 * Parses dictionary text into a hash of text ids with their texts per language, writes that hash
 * back sorted, and answers lookups that fall back to German. File bytes pass through loadText,
 * which works on a copy and replaces the entries after the last line has parsed. Hash keys are
 * lower-case ids, so access by id lowers it first, while the spelling first seen is kept for
 * saving. A Translator joins one dictionary with the active language number. The free functions at
 * the end keep that number in the registry and find the dictionary file.
 */
#include "platform/translate/translate.h"

#include "platform/registry/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace qz::translate {

namespace {

// The language number is the table position plus one, and that number is stored in the registry,
// so a new language belongs at the end. The code is read as Latin-1, the name as UTF-8.
struct LanguageInfo {
    const char* code;
    const char* name;
};

// The menu order of the programs' language dispatchers.
const LanguageInfo kTranslateLanguages[kLanguageCount] = {
    {"de", "Deutsch"}, {"tr", "Türkce"}, {"en", "English"},  {"es", "Español"},
    {"ro", "Romana"},  {"sr", "Srpski"}, {"fr", "Français"}, {"pl", "Polski"},
};

// Works in one pass from left to right, so an escaped backslash is used up before the next
// character is looked at: a backslash, a backslash and "n" give a backslash and "n", not a line
// break.
QString unescapeValue(const QString& vraw) {
    QString out;
    out.reserve(vraw.size());
    for (qsizetype i = 0; i < vraw.size(); ++i) {
        const QChar c = vraw.at(i);
        // A lone backslash at the end has no partner and stays as it is.
        if (c != u'\\' || i + 1 == vraw.size()) {
            out += c;
            continue;
        }
        const QChar n = vraw.at(++i);
        if (n == u'n')
            out += u'\n';
        else if (n == u'r')
            out += u'\r';
        else if (n == u't')
            out += u'\t';
        else if (n == u'\\')
            out += u'\\';
        else {
            // An unknown pair keeps both characters, so "\D" comes through unchanged.
            out += c;
            out += n;
        }
    }
    return out;
}

// The inverse of unescapeValue. The backslash must be escaped too, or a text with a real backslash
// before "n" would come back as a line break.
QString escapeValue(const QString& vtext) {
    QString out;
    out.reserve(vtext.size());
    for (const QChar c : vtext) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out;
}

void setTranslateError(QString* verror, const QString& vtext) {
    if (verror) *verror = vtext;
}

} // namespace

QString languageCode(int vlanguage) {
    // The check guards the table access; setText also relies on the empty result to detect an
    // invalid number.
    if (vlanguage < 1 || vlanguage > kLanguageCount) return {};
    return QString::fromLatin1(kTranslateLanguages[vlanguage - 1].code);
}

// Returns the index plus one, which leaves 0 free for "unknown": "TR" matches index 1 and gives 2.
int languageOfCode(const QString& vcode) {
    for (int i = 0; i < kLanguageCount; ++i)
        if (vcode.compare(QLatin1String(kTranslateLanguages[i].code), Qt::CaseInsensitive) == 0) return i + 1;
    return 0;
}

QStringList languageNames(int vcount) {
    QStringList names;
    for (int i = 0; i < std::clamp(vcount, 0, kLanguageCount); ++i)
        names << QString::fromUtf8(kTranslateLanguages[i].name);
    return names;
}

bool Dictionary::loadFile(const QString& vpath, QString* verror) {
    QFile file(vpath);
    if (!file.open(QIODevice::ReadOnly)) {
        setTranslateError(verror, QStringLiteral("Wörterbuch %1 kann nicht gelesen werden: %2")
                                      .arg(QDir::toNativeSeparators(vpath), file.errorString()));
        return false;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    return loadText(QString::fromUtf8(bytes), vpath, verror);
}

bool Dictionary::loadText(const QString& vtext, const QString& vsource, QString* verror) {
    // Parsing changes this copy, so an error exit at a later line leaves fEntries as it was.
    QHash<QString, Entry> merged = fEntries;
    QString current;
    const QStringList lines = vtext.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        // Splitting at the line feed leaves the carriage return of Windows line ends, which would
        // otherwise become part of the value.
        if (line.endsWith(u'\r')) line.chop(1);
        const QString trimmed = line.trimmed();
        // The trimmed form serves to recognise the kind of line; values are cut from the untrimmed
        // line so that their spaces survive.
        if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#')) continue;
        const auto fail = [&](const QString& vwhat) {
            setTranslateError(
                verror, QStringLiteral("Wörterbuch %1, Zeile %2: %3").arg(vsource).arg(n + 1).arg(vwhat));
            return false;
        };
        if (trimmed.startsWith(u'[')) {
            // The size test rejects "[]"; "[ ]" passes it and is caught below as an empty id.
            if (!trimmed.endsWith(u']') || trimmed.size() < 3)
                return fail(QStringLiteral("Kennung ohne \"]\""));
            const QString id = trimmed.mid(1, trimmed.size() - 2).trimmed();
            if (id.isEmpty()) return fail(QStringLiteral("leere Kennung"));
            current = id.toLower();
            // A known id keeps its texts and its first spelling: "[NEXT]" after "[Next]" adds to
            // the same entry, which is saved as "Next".
            if (!merged.contains(current)) merged.insert(current, Entry{id, {}});
            continue;
        }
        if (current.isEmpty()) return fail(QStringLiteral("Text vor der ersten Kennung"));
        // The first "=" separates, so a value may contain more of them: "en=a=b" gives "a=b".
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) return fail(QStringLiteral("Zeile ohne \"=\""));
        const QString code = line.left(eq).trimmed();
        const int language = languageOfCode(code);
        if (language == 0) return fail(QStringLiteral("unbekannte Sprache \"%1\"").arg(code));
        merged[current].texts.insert(language, unescapeValue(line.mid(eq + 1)));
    }
    fEntries = std::move(merged);
    return true;
}

bool Dictionary::saveFile(const QString& vpath, QString* verror) const {
    QByteArray out = "; Norquell ERP dictionary: [text id], then one line per language (code=text)\n";
    // ids() returns the spelling for the file, so it is lowered again to find the entry.
    for (const QString& key : ids()) {
        const Entry& e = fEntries.value(key.toLower());
        out += "\n[" + e.id.toUtf8() + "]\n";
        for (int language = 1; language <= kLanguageCount; ++language) {
            // Tests for presence rather than content: an empty text is written as "en=" and is
            // still there after loading.
            if (!e.texts.contains(language)) continue;
            out +=
                languageCode(language).toUtf8() + '=' + escapeValue(e.texts.value(language)).toUtf8() + '\n';
        }
    }
    QSaveFile file(vpath);
    // The target file is replaced by commit(); when an earlier step fails, commit() is not reached
    // and the old file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        setTranslateError(verror, QStringLiteral("Wörterbuch %1 kann nicht gespeichert werden: %2")
                                      .arg(QDir::toNativeSeparators(vpath), file.errorString()));
        return false;
    }
    return true;
}

void Dictionary::setText(const QString& vid, int vlanguage, const QString& vtext) {
    if (vid.isEmpty() || languageCode(vlanguage).isEmpty()) return;
    Entry& e = fEntries[vid.toLower()];
    // An empty id means that operator[] has just created the entry; later calls with other
    // capitals do not change the spelling.
    if (e.id.isEmpty()) e.id = vid;
    e.texts.insert(vlanguage, vtext);
}

QString Dictionary::text(const QString& vid, int vlanguage) const {
    const auto it = fEntries.constFind(vid.toLower());
    if (it == fEntries.cend()) return {};
    // A missing language gives an empty string too, so the result cannot tell it from an empty
    // text.
    return it->texts.value(vlanguage);
}

QString Dictionary::lookup(const QString& vid, int vlanguage) const {
    const auto it = fEntries.constFind(vid.toLower());
    if (it == fEntries.cend()) return {};
    const QString own = it->texts.value(vlanguage);
    // An empty text counts as missing here, so a line "tr=" shows the German text.
    return own.isEmpty() ? it->texts.value(kGerman) : own;
}

bool Dictionary::contains(const QString& vid) const {
    return fEntries.contains(vid.toLower());
}

QStringList Dictionary::ids() const {
    QStringList out;
    out.reserve(fEntries.size());
    for (const Entry& e : fEntries)
        out << e.id;
    // QHash has no stable order; sorting gives saveFile the same order of sections on each save.
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return out;
}

// The lower limit of 1 keeps German, the initial language, within the range.
Translator::Translator(int vlanguageCount, QObject* parent)
    : QObject(parent), fLanguageCount(std::clamp(vlanguageCount, 1, kLanguageCount)) {}

// Loads into a new dictionary, so ids of the previous file disappear, whereas Dictionary::loadFile
// merges. No signal is emitted: forms already showing texts must be refreshed by the caller.
bool Translator::loadFile(const QString& vpath, QString* verror) {
    Dictionary fresh;
    if (!fresh.loadFile(vpath, verror)) return false;
    fDictionary = std::move(fresh);
    fFileName = vpath;
    return true;
}

bool Translator::setLanguage(int vlanguage) {
    if (vlanguage < 1 || vlanguage > fLanguageCount) return false;
    if (vlanguage == fLanguage) return true;
    // Set before the signal, so that slots calling translate() already get the new language.
    fLanguage = vlanguage;
    Q_EMIT languageChanged(vlanguage);
    return true;
}

QString Translator::translate(const QString& vid) const {
    const QString text = lookup(vid);
    return text.isEmpty() ? vid : text;
}

QString Translator::lookup(const QString& vid) const {
    return fDictionary.lookup(vid, fLanguage);
}

// The language is read at each call, so a hook handed out earlier follows setLanguage.
std::function<QString(const QString&)> Translator::hook() const {
    return [this](const QString& vid) { return lookup(vid); };
}

// Accepts a DWORD or a text holding a number, such as " 3 ". Exceptions from the registry end in
// the default, so a damaged setting does not stop the program's start.
int readUserLanguage(int vlanguageCount, int vdefault, const QString& vvalueName) {
    try {
        registry::Registry reg(registry::Hive::CurrentUser);
        if (!reg.openKeyReadOnly(QString::fromLatin1(kLanguageKey)) || !reg.valueExists(vvalueName))
            return vdefault;
        int value = 0;
        if (reg.dataType(vvalueName) == registry::ValueType::DWord) {
            value = reg.readInteger(vvalueName);
        } else {
            bool ok = false;
            value = reg.readString(vvalueName).trimmed().toInt(&ok);
            if (!ok) return vdefault;
        }
        // The limit is the calling program's own count: a stored 5 gives vdefault where
        // vlanguageCount is 3. vdefault itself is not checked.
        return value >= 1 && value <= vlanguageCount ? value : vdefault;
    } catch (const std::exception&) {
        return vdefault;
    }
}

// Stores the number unchecked; the range is tested when it is read.
bool writeUserLanguage(int vlanguage, const QString& vvalueName) {
    try {
        registry::Registry reg(registry::Hive::CurrentUser);
        if (!reg.openKey(QString::fromLatin1(kLanguageKey), true)) return false;
        reg.writeInteger(vvalueName, vlanguage);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString findDictionaryFile(const QString& vfileName, const QStringList& vfolders) {
    for (const QString& folder : vfolders) {
        // An empty path would make QDir search the current directory.
        if (folder.isEmpty()) continue;
        const QDir dir(folder);
        // The exact name is tried first, then the listing without case, which matters on
        // case-sensitive file systems. Both happen per folder, so "App.TXT" in the first folder
        // wins over an exact "app.txt" in the second.
        if (QFileInfo(dir.filePath(vfileName)).isFile()) return dir.filePath(vfileName);
        const QStringList names = dir.entryList(QDir::Files);
        for (const QString& name : names)
            if (name.compare(vfileName, Qt::CaseInsensitive) == 0) return dir.filePath(name);
    }
    return {};
}

} // namespace qz::translate
