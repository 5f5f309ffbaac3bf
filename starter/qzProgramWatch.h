// Unit qzProgramWatch: tells when a program that the starter started has ended.
//
// The started program runs detached (it outlives the starter), so it is no child the starter
// could wait for; the watch holds a process file descriptor of it (pidfd), which becomes
// readable when the program ends and, unlike the process id, is never taken by another
// process. Where the system offers no such descriptor the watch asks once a second whether the
// process is still there.
#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

class TqzProgramWatch : public QObject {
    Q_OBJECT
public:
    // Watches the process vpid; a process that is gone already (or vpid 0) ends at once (queued).
    explicit TqzProgramWatch(qint64 vpid, QObject* parent = nullptr);
    ~TqzProgramWatch() override;

    bool isRunning() const { return fRunning; }

Q_SIGNALS:
    void ended();

private:
    void check();
    void end();

    qint64 fPid = 0;
    int fPidFd = -1;
    bool fRunning = true;
    QSocketNotifier* fNotifier = nullptr;
    QTimer* fPoll = nullptr;
};
