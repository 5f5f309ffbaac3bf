// qzsliveupdate3: brings the installation's program files up to date from the update server.
#include "liveupdate/qzsliveupdate3unit.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/program_start.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    qz::ui::prepareProgramEnvironment();
    QApplication app(argc, argv);
    qz::ui::prepareProgramWindows();
    QApplication::setApplicationName(QStringLiteral("LiveUpdate 3.12 für Norquell ERP"));
    // The unit's fixed formats; the program does not follow changes of the system's locale.
    qz::rtl::FormatSettings& fs = qz::rtl::formatSettings();
    fs.thousandSeparator = QLatin1Char('.');
    fs.decimalSeparator = QLatin1Char(',');
    fs.dateSeparator = QLatin1Char('.');
    fs.timeSeparator = QLatin1Char(':');
    fs.shortDateFormat = QStringLiteral("dd.mm.yyyy");
    fs.longDateFormat = fs.shortDateFormat + QStringLiteral(" hh:nn:ss");
    fs.currencyString.clear();
    int result = 0;
    try {
        TQZUpdate form;
        qz::ui::setMainForm(&form);
        if (!form.FormCreate()) {
            form.close();
            qz::ui::setMainForm(nullptr);
            return 1;
        }
        form.show();
        result = app.exec();
        qz::ui::setMainForm(nullptr);
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
        result = 1;
    }
    return result;
}
