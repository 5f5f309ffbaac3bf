// The translation dictionary reader: the bytes as a dictionary file. A file that does not
// parse answers false with an error naming it and leaves the dictionary as it was; one that
// parses is saved and must load again to the same ids and texts.
#include "fuzz/support/fuzz_files.h"
#include "platform/translate/translate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void dictionaryFinding(const char* what) {
    std::fprintf(stderr, "dictionary: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qz::translate::Dictionary;
    static const QString input = qz::fuzz::fuzzPath(QStringLiteral("input.lng"));
    static const QString saved = qz::fuzz::fuzzPath(QStringLiteral("saved.lng"));
    if (!qz::fuzz::writeFuzzFile(input, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    Dictionary d;
    d.setText(QStringLiteral("vorher"), qz::translate::kGerman, QStringLiteral("bleibt"));
    QString error;
    if (!d.loadFile(input, &error)) {
        if (!error.contains(input)) dictionaryFinding("the error does not name the file");
        if (d.ids() != QStringList{QStringLiteral("vorher")} ||
            d.text(QStringLiteral("vorher"), qz::translate::kGerman) != QLatin1String("bleibt"))
            dictionaryFinding("a failed load changed the dictionary");
        return 0;
    }
    if (!d.saveFile(saved, &error)) dictionaryFinding("cannot save");
    Dictionary again;
    if (!again.loadFile(saved, &error)) dictionaryFinding("what was saved does not load");
    if (again.ids() != d.ids()) dictionaryFinding("other ids after saving");
    for (const QString& id : d.ids())
        for (int language = 1; language <= qz::translate::kLanguageCount; ++language)
            if (again.text(id, language) != d.text(id, language))
                dictionaryFinding("other texts after saving");
    return 0;
}
