// vrax3: the starter of the ERP. Lists the configurations, installs pending updates and starts
// the main program VRAX3.BIN beside it; "vrax3 erpmutex" registers the URL protocols.
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/program_start.h"
#include "starter/MainForm.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    qz::ui::prepareProgramEnvironment();
    QApplication app(argc, argv);
    qz::ui::prepareProgramWindows();
    QApplication::setApplicationName(QStringLiteral("Norquell ERP - Spedition im Griff"));
    QApplication::setQuitOnLastWindowClosed(false); // the window hides during the launch
    auto starter =
        std::make_unique<TqzStarter>(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    if (starter->isRegistrationMode()) {
        starter->RegisterURLProtocols();
        return 0;
    }
    int result = 0;
    try {
        TQZ3START form(std::move(starter));
        QObject::connect(&form, &TQZ3START::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        form.show();
        result = app.exec();
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
        result = 1;
    }
    return result;
}
