/*
 * Turns the end of a process into a single ended() signal. The constructor settles on a descriptor
 * with a notifier or, failing that, on a timer that calls check(); both ways lead to end(), where
 * fRunning lets the signal out only once.
 */
#include "starter/qzProgramWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kPollIntervalMs = 1000;

int openPidFd(qint64 pid) {
#ifdef SYS_pidfd_open
    // A kernel without this call gives -1, which sends the constructor on to polling.
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

bool processExists(qint64 pid) {
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process is there but
    // may not be signalled by this user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

TqzProgramWatch::TqzProgramWatch(qint64 vpid, QObject* parent) : QObject(parent), fPid(vpid) {
    if (fPid <= 0) {
        // Queued, so that the creator can connect to ended() before it is emitted.
        QTimer::singleShot(0, this, &TqzProgramWatch::end);
        return;
    }
    fPidFd = openPidFd(fPid);
    if (fPidFd >= 0) {
        fNotifier = new QSocketNotifier(fPidFd, QSocketNotifier::Read, this);
        connect(fNotifier, &QSocketNotifier::activated, this, &TqzProgramWatch::end);
        return;
    }
    if (!processExists(fPid)) {
        QTimer::singleShot(0, this, &TqzProgramWatch::end);
        return;
    }
    fPoll = new QTimer(this);
    fPoll->setInterval(kPollIntervalMs);
    connect(fPoll, &QTimer::timeout, this, &TqzProgramWatch::check);
    fPoll->start();
}

TqzProgramWatch::~TqzProgramWatch() {
    // The notifier is a child and is deleted only after this destructor body, so it must stop
    // using the descriptor before that is closed.
    if (fNotifier) fNotifier->setEnabled(false);
    if (fPidFd >= 0) ::close(fPidFd);
}

void TqzProgramWatch::check() {
    if (!processExists(fPid)) end();
}

void TqzProgramWatch::end() {
    if (!fRunning) return;
    fRunning = false;
    // The descriptor stays readable once the process has ended, so an enabled notifier would fire
    // again and again.
    if (fNotifier) fNotifier->setEnabled(false);
    if (fPoll) fPoll->stop();
    Q_EMIT ended();
}
