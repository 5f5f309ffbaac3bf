// qzssetup3: sets up the named database configurations and the local server's settings.
#include "platform/translate/translate.h"
#include "platform/ui/form_component.h"
#include "platform/ui/program_start.h"
#include "starter/qzssetup3/MainForm.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    qz::ui::prepareProgramEnvironment();
    QApplication app(argc, argv);
    qz::ui::prepareProgramWindows();
    QApplication::setApplicationName(QStringLiteral("ERP Einstellungen - DB Verbindungsoptionen"));
    // applicationDirPath() needs the QApplication above to exist already.
    TQZ3SU form(qz::translate::findDictionaryFile(QStringLiteral("qzssetup3.sil"),
                                                  {QCoreApplication::applicationDirPath()}));
    // Registered before FormCreate() and show(), so that whatever these two run already finds a
    // main form.
    qz::ui::setMainForm(&form);
    form.FormCreate();
    form.show();
    const int result = app.exec();
    // The form is a local that goes when main() returns, so the registered pointer is cleared
    // while the form still exists.
    qz::ui::setMainForm(nullptr);
    return result;
}
