// qzdatabasebackup: backup and restore of the ERP database, its report templates and table
// views. Unattended runs ("unattended") end after the run with exit code 0 (done), 1 (failed)
// or 2 (aborted by ESC, SIGTERM or SIGINT); without a display they run offscreen.
//
// Test seam: QZ_BACKUP_RAISE_AT names a step of the backup run (see qz::backup::setStepHook) at
// which the program raises QZ_BACKUP_RAISE_SIGNAL ("KILL", the default, "TERM" or "INT") at itself,
// so a test can kill a run at a given moment.
#include "backup/backup_command_line.h"
#include "backup/mainUnit.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/program_start.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

int termPipe[2] = {-1, -1};

void onTerm(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(termPipe[1], &c, 1);
}

QByteArray raiseAt;
int raiseSignal = SIGKILL;

void raiseAtStep(const char* step) {
    if (raiseAt == step) {
        raiseAt.clear(); // once: a TERM or INT must reach the run's own clean-up
        std::raise(raiseSignal);
    }
}

bool hasArgument(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i)
        if (strncasecmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    // Taken before anything else, so the process list never shows it.
    const QString password = qz::backup::takePasswordArgument(argc, argv);
    qz::ui::prepareProgramEnvironment();
    const bool unattended = hasArgument(argc, argv, "unattended");
    if (unattended && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    raiseAt = qgetenv("QZ_BACKUP_RAISE_AT");
    if (!raiseAt.isEmpty()) {
        const QByteArray sig = qgetenv("QZ_BACKUP_RAISE_SIGNAL");
        raiseSignal = sig == "TERM" ? SIGTERM : sig == "INT" ? SIGINT : SIGKILL;
        qz::backup::setStepHook(raiseAtStep);
    }
    QApplication app(argc, argv);
    qz::ui::prepareProgramWindows();
    QApplication::setApplicationName(QStringLiteral("Norquell ERP Databasebackup"));
    int result = 0;
    try {
        TqzBackupTool form(app.arguments(), password);
        qz::ui::setMainForm(&form);
        if (::pipe(termPipe) == 0) {
            // Both end a run through the same clean-up as ESC.
            std::signal(SIGTERM, onTerm);
            std::signal(SIGINT, onTerm);
            auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
            QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
                char c;
                [[maybe_unused]] const ssize_t n = ::read(termPipe[0], &c, 1);
                form.requestAbort();
                if (!form.runUnattended()) QApplication::exit(2);
            });
        }
        QObject::connect(&form, &TqzBackupTool::backupFinished, &app, [&form](int outcome) {
            if (form.runUnattended() || form.autoExit()) QApplication::exit(outcome);
        });
        form.show();
        result = app.exec();
        qz::ui::setMainForm(nullptr);
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
        result = 1;
    }
    return result;
}
