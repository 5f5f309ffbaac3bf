// QZSADMIN3: shows the notice that the administration moved into the main program.
#include "platform/ui/program_start.h"
#include "starter/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    qz::ui::prepareProgramEnvironment();
    QApplication app(argc, argv);
    qz::ui::prepareProgramWindows();
    QApplication::setApplicationName(QStringLiteral("Norquell ERP Admin"));
    TQZS3ADMIN form;
    form.show();
    return app.exec();
}
