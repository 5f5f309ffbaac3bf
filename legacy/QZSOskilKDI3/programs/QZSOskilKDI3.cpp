// QZSOskilKDI3: takes the customers of a dBASE file KUND.DBF over into the ERP database.
#include "legacy/QZSOskilKDI3/Unit1.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/program_start.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    qz::ui::prepareProgramEnvironment();
    QApplication app(argc, argv);
    qz::ui::prepareProgramWindows();
    QApplication::setApplicationName(QStringLiteral("Kundendaten Import von \"KUND.DBF\" nach VRAX3"));
    try {
        TForm1 form;
        form.show();
        return app.exec();
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
        return 1;
    }
}
