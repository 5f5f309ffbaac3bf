/*
 * Checks a translation dictionary kept in a text file, with one section per id and one line per
 * language, and the functions around it that find the file and store the user's language.
 * Translator looks an id up in the current language, then in German, and at last returns the id
 * itself. Dictionary is tested on its own by writing a file and reading it back. Sections,
 * language keys, ids, file names and registry value names are all matched without regard to case,
 * and the tests vary the spelling to show it.
 */
#include "platform/registry/registry.h"
#include "platform/translate/translate.h"
#include "tests/support/temp_env.h"
#include "tests/support/utf8.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::test::q;
using namespace qz::translate;

namespace {

// The file is closed when f goes out of scope, so the bytes are on disk before the caller loads
// the returned path.
QString writeDictFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Puts the format's special cases in one file: a UTF-8 mark, a comment line, a blank line, LF
// mixed with CR LF, escapes, a space at the end of a value and a language key in capitals. The
// last section has German only, which the fallback test needs.
const QByteArray kSample = "\xEF\xBB\xBF; sample\n"
                           "[next]\n"
                           "de=&Weiter\n"
                           "tr=&\xC4\xB0leri\n"
                           "en=&Next\r\n"
                           "\n"
                           "[Multi]\n"
                           "de=Zeile 1\\nZeile 2\\\\ende \n"
                           "[onlygerman]\n"
                           "DE=Nur deutsch\n";

} // namespace

TEST(Translate, FileEntriesLanguagesAndFallbacks) {
    QTemporaryDir dir;
    // 6 is the highest language number this translator accepts; the numbers start at 1 with
    // German.
    Translator t(6);
    QString error;
    ASSERT_TRUE(t.loadFile(writeDictFile(dir, "a.sib", kSample), &error)) << error.toStdString();
    EXPECT_EQ(t.translate("next"), q("&Weiter"));
    EXPECT_EQ(t.translate("NEXT"), q("&Weiter"));                  // ids without case
    EXPECT_EQ(t.translate("multi"), q("Zeile 1\nZeile 2\\ende ")); // escapes, trailing space kept
    EXPECT_TRUE(t.setLanguage(kTurkish));
    EXPECT_EQ(t.translate("next"), q("&İleri"));
    EXPECT_EQ(t.translate("onlygerman"), q("Nur deutsch")); // German when the language has none
    EXPECT_EQ(t.translate("unknownid"), q("unknownid"));    // the id itself
    EXPECT_EQ(t.lookup("unknownid"), QString());            // the hook contract: empty
    EXPECT_EQ(t.hook()("next"), q("&İleri"));
}

TEST(Translate, LanguageOutsideTheProgramsRangeIsRefused) {
    Translator t(6);
    int changes = 0;
    QObject::connect(&t, &Translator::languageChanged, [&changes](int) { ++changes; });
    EXPECT_FALSE(t.setLanguage(7));
    EXPECT_FALSE(t.setLanguage(0));
    // A refused number leaves the current language alone, here German, the one a new translator
    // starts with.
    EXPECT_EQ(t.language(), kGerman);
    EXPECT_TRUE(t.setLanguage(kEnglish));
    EXPECT_TRUE(t.setLanguage(kEnglish)); // no change, no signal
    // Four calls, one signal: two were refused, one changed the language and one repeated it.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(languageNames(3), (QStringList{"Deutsch", q("Türkce"), "English"}));
}

TEST(Translate, BadFilesNameTheLineAndKeepTheEntries) {
    QTemporaryDir dir;
    Translator t;
    ASSERT_TRUE(t.loadFile(writeDictFile(dir, "good.sib", kSample)));
    const struct {
        const char* bytes;
        const char* expect;
    } cases[] = {
        {"de=outside\n", "Zeile 1"},
        {"[a]\nde=x\n[b\n", "Zeile 3"},
        {"[a]\nno equals sign\n", "Zeile 2"},
        {"[a]\nxx=text\n", "unbekannte Sprache \"xx\""},
    };
    for (const auto& c : cases) {
        QString error;
        const QString path = writeDictFile(dir, "bad.sib", c.bytes);
        EXPECT_FALSE(t.loadFile(path, &error)) << c.bytes;
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.expect))) << error.toStdString();
        EXPECT_EQ(t.translate("next"), q("&Weiter"));
    }
    QString error;
    EXPECT_FALSE(t.loadFile(dir.filePath("missing.sib"), &error));
    EXPECT_TRUE(error.contains("missing.sib"));
    // The name stays that of the last file loaded with success, not of the last one tried.
    EXPECT_EQ(t.fileName(), dir.filePath("good.sib"));
}

TEST(Translate, SavedFileReadsBackTheSame) {
    QTemporaryDir dir;
    Dictionary d;
    // CR, LF, tab and backslash can't stand as they are in a file read line by line, so they come
    // back only if saving and loading agree on the escapes.
    d.setText("Caption", kGerman, q("Zeile\r\nzwei\t\\"));
    d.setText("Caption", kEnglish, "Line");
    d.setText("alpha", kTurkish, q("ç"));
    const QString path = dir.filePath("out.sil");
    ASSERT_TRUE(d.saveFile(path));
    Dictionary back;
    ASSERT_TRUE(back.loadFile(path));
    // Sorted without case: by character code "Caption" would come first, as it did when added. The
    // id keeps its spelling, though the lookup below uses small letters.
    EXPECT_EQ(back.ids(), (QStringList{"alpha", "Caption"}));
    EXPECT_EQ(back.text("caption", kGerman), q("Zeile\r\nzwei\t\\"));
    EXPECT_EQ(back.text("caption", kEnglish), "Line");
    EXPECT_EQ(back.text("alpha", kTurkish), q("ç"));
    // A missing folder is reported as false; it is not created.
    EXPECT_FALSE(d.saveFile(dir.filePath("no/such/folder/out.sil")));
}

TEST(Translate, UserLanguageFromTheRegistry) {
    qz::test::TempRegistry reg;
    // Must come before the first write, while the value does not exist yet.
    EXPECT_EQ(readUserLanguage(6), kGerman); // missing value
    ASSERT_TRUE(writeUserLanguage(3));
    EXPECT_EQ(readUserLanguage(6), 3);
    qz::registry::Registry r;
    ASSERT_TRUE(r.openKey("\\Software\\Norquell\\Norquell ERP\\config", true));
    // Each write replaces the value the step before left, although the spelling of its name
    // changes. The limit is applied when reading: the stored 7 gives German with 6 languages and 7
    // with 8.
    r.writeInteger("TSILANGUAGE", 7);
    EXPECT_EQ(readUserLanguage(6), kGerman); // outside the program's languages
    EXPECT_EQ(readUserLanguage(8), 7);
    r.writeString("tsiLanguage", "zwei");
    EXPECT_EQ(readUserLanguage(6), kGerman); // not a number
    r.writeString("tsiLanguage", "2");
    EXPECT_EQ(readUserLanguage(6), 2);
    EXPECT_EQ(readUserLanguage(6, 1, "tsilanguage"), 2);
}

TEST(Translate, DictionaryFileFoundBesideOrInRoot) {
    QTemporaryDir a, b;
    writeDictFile(b, "ERP3.SIB", "[x]\nde=y\n");
    // The first folder is empty, so the search must go on to the second. The result has the
    // spelling found on disk, which matters where file names are case-sensitive.
    EXPECT_EQ(findDictionaryFile("erp3.sib", {a.path(), b.path()}), b.filePath("ERP3.SIB"));
    EXPECT_EQ(findDictionaryFile("other.sib", {a.path(), b.path()}), QString());
}
