// Translation dictionaries: user-interface texts keyed by text id, one text per language.
//
// A dictionary file is UTF-8 text of our own format, one section per text id and one line per
// language, the language as its code:
//
//     ; comment
//     [next]
//     de=&Weiter
//     tr=&İleri
//     en=&Next
//
// Values keep their spaces; "\n", "\r", "\t" and "\\" in a value stand for a line break, a
// carriage return, a tab and a backslash. Ids and language codes compare without case; an id
// appearing twice merges (the later line wins). Everything else (a line outside a section, a
// line without "=", an unknown language code, a "[" line without "]") is an error naming the
// file and the line; a dictionary that fails to load keeps the entries it had before.
//
// Language numbers are those of the programs' language menus and of the registry value
// HKEY_CURRENT_USER "\Software\Norquell\Norquell ERP\config\" tsiLanguage: 1 Deutsch, 2 Türkce,
// 3 English, 4 Español, 5 Romana, 6 Srpski, 7 Français, 8 Polski. German is the source language:
// a text missing in the active language falls back to the German one, and an id without any
// entry shows the id itself.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace qz::translate {

inline constexpr int kGerman = 1;
inline constexpr int kTurkish = 2;
inline constexpr int kEnglish = 3;
inline constexpr int kLanguageCount = 8; // numbers 1..8 as listed above

// The code of a language number in dictionary files ("de", "tr", "en", "es", "ro", "sr", "fr",
// "pl"); empty for a number outside 1..kLanguageCount.
QString languageCode(int vlanguage);
// The number of a code (without case); 0 for an unknown code.
int languageOfCode(const QString& vcode);
// The menu names of the languages 1..vcount ("Deutsch", "Türkce", "English", ...).
QStringList languageNames(int vcount = kLanguageCount);

class Dictionary {
public:
    // Adds the entries of a dictionary file. False with *verror naming the file (and the line)
    // when it cannot be read or parsed; the dictionary is then unchanged.
    bool loadFile(const QString& vpath, QString* verror = nullptr);
    // The same for text already in memory; vsource names it in the error.
    bool loadText(const QString& vtext, const QString& vsource, QString* verror = nullptr);
    // Writes every entry in the file format above (ids sorted), through a temporary file and a
    // rename: a failed save leaves the old file. False with *verror naming the file.
    bool saveFile(const QString& vpath, QString* verror = nullptr) const;

    void setText(const QString& vid, int vlanguage, const QString& vtext);
    // The text of an id in a language exactly; empty when there is none.
    QString text(const QString& vid, int vlanguage) const;
    // The text shown: the language's text, else the German one, else empty.
    QString lookup(const QString& vid, int vlanguage) const;
    bool contains(const QString& vid) const;
    QStringList ids() const; // sorted
    bool isEmpty() const { return fEntries.isEmpty(); }
    void clear() { fEntries.clear(); }

private:
    // id (lower case) -> language -> text; the id as first written is kept for saving.
    struct Entry {
        QString id;
        QHash<int, QString> texts;
    };
    QHash<QString, Entry> fEntries;
};

// A program's translator: its dictionary, its number of languages and the active one. The
// forms' translation hooks call translate() or lookup(); languageChanged tells a form to set its
// captions again.
class Translator : public QObject {
    Q_OBJECT
public:
    explicit Translator(int vlanguageCount = kLanguageCount, QObject* parent = nullptr);

    Dictionary& dictionary() { return fDictionary; }
    const Dictionary& dictionary() const { return fDictionary; }
    // Replaces the dictionary by the file's entries. False (dictionary unchanged) with *verror
    // when the file cannot be read or parsed; a missing file is such an error too.
    bool loadFile(const QString& vpath, QString* verror = nullptr);
    QString fileName() const { return fFileName; }

    int languageCount() const { return fLanguageCount; }
    int language() const { return fLanguage; }
    // Makes a language active; false (and nothing changes) for a number outside 1..count.
    // Emits languageChanged when the language changes.
    bool setLanguage(int vlanguage);

    // The active language's text, the German one, or the id itself.
    QString translate(const QString& vid) const;
    // The active language's text or the German one; empty when the id has no entry (the form
    // bases' hook contract: the caller then shows the id).
    QString lookup(const QString& vid) const;
    // lookup() as a hook function for the form bases; it holds a pointer to this translator,
    // which must outlive the hook.
    std::function<QString(const QString&)> hook() const;

Q_SIGNALS:
    void languageChanged(int vlanguage);

private:
    Dictionary fDictionary;
    QString fFileName;
    int fLanguageCount;
    int fLanguage = kGerman;
};

inline constexpr const char* kLanguageKey = "\\Software\\Norquell\\Norquell ERP\\config\\";
inline constexpr const char* kLanguageValue = "tsiLanguage";

// The user's language from HKEY_CURRENT_USER kLanguageKey (value vvalueName, an integer;
// names compare without case): vdefault when it is missing, unreadable, not an integer or
// outside 1..vlanguageCount.
int readUserLanguage(int vlanguageCount = kLanguageCount, int vdefault = kGerman,
                     const QString& vvalueName = QString::fromLatin1(kLanguageValue));
// Stores the user's language; false when the registry cannot be written.
bool writeUserLanguage(int vlanguage, const QString& vvalueName = QString::fromLatin1(kLanguageValue));

// The dictionary file vfileName in the first of the folders that holds it (compared as written,
// then without case); empty when none does.
QString findDictionaryFile(const QString& vfileName, const QStringList& vfolders);

} // namespace qz::translate
