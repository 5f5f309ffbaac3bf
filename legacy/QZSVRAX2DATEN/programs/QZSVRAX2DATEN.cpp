// QZSVRAX2DATEN: takes the previous product generation's tables over into the ERP database.
#include "legacy/QZSVRAX2DATEN/Unit1.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/program_start.h"

#include <QApplication>

// Shows the takeover window and stays in the event loop until it ends. A standard exception that
// reaches this level, for example while the form is built, is displayed and gives exit code 1.
int main(int argc, char* argv[]) {
    qz::ui::prepareProgramEnvironment();
    QApplication app(argc, argv);
    qz::ui::prepareProgramWindows();
    QApplication::setApplicationName(QStringLiteral("Datenuebernahme von VRAX2 >> VRAX3"));
    try {
        TQZD form;
        form.show();
        return app.exec();
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
        return 1;
    }
}
