/*
 * Exchanges the translator behind Qt's own texts and remembers two languages: the one asked for
 * and the one whose texts were found. programLanguage() answers with the first, programLocale()
 * with the second.
 */
#include "platform/ui/program_language.h"

#include "platform/translate/translate.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace qz::ui {

namespace {

// Owned here, because installTranslator() does not take ownership.
std::unique_ptr<QTranslator> g_qtTexts;
int g_language = qz::translate::kGerman;
int g_textLanguage = qz::translate::kGerman; // whose Qt texts are in use

// Qt's translation of one language; nullptr when Qt has none installed for it.
std::unique_ptr<QTranslator> loadQtTexts(int vlanguage) {
    auto translator = std::make_unique<QTranslator>();
    const QString file = QStringLiteral("qtbase_") + qz::translate::languageCode(vlanguage);
    if (!translator->load(file, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return nullptr;
    return translator;
}

} // namespace

int setProgramLanguage(int vlanguage) {
    g_language = qz::translate::languageCode(vlanguage).isEmpty() ? qz::translate::kGerman : vlanguage;
    int language = g_language;
    std::unique_ptr<QTranslator> texts;
    if (language != qz::translate::kEnglish) {
        texts = loadQtTexts(language);
        // Falls back step by step: the language itself, then German, then the built-in English
        // texts, which need no translator.
        if (!texts && language != qz::translate::kGerman) {
            language = qz::translate::kGerman;
            texts = loadQtTexts(language);
        }
        if (!texts) language = qz::translate::kEnglish; // no translations installed: Qt's own texts
    }
    // The old translator leaves the application before the assignment below deletes it.
    if (g_qtTexts) QCoreApplication::removeTranslator(g_qtTexts.get());
    g_qtTexts = std::move(texts);
    if (g_qtTexts) QCoreApplication::installTranslator(g_qtTexts.get());
    g_textLanguage = language;
    return language;
}

int programLanguage() {
    return g_language;
}

QLocale programLocale() {
    return QLocale(qz::translate::languageCode(g_textLanguage));
}

} // namespace qz::ui
