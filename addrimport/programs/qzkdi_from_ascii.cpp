// qzkdi_from_ascii: imports customer addresses from a delimited text file into ADRESSEN.
#include "addrimport/Unit1.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/program_start.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    qz::ui::prepareProgramEnvironment();
    QApplication app(argc, argv);
    qz::ui::prepareProgramWindows();
    QApplication::setApplicationName(QStringLiteral("Adressenimport aus ASCII / Textdatei (Windows Format)"));
    int result = 0;
    // The application object lives outside this block, so the handler can still show its error box
    // after the form is gone.
    try {
        TForm1 form;
        qz::ui::setMainForm(&form);
        form.show();
        result = app.exec();
        // The form is destroyed at the end of this block, so the registered pointer is cleared
        // while it still exists.
        qz::ui::setMainForm(nullptr);
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
        result = 1;
    }
    return result;
}
