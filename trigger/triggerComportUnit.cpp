/*
 * Turns the byte stream of a serial device into framed answers and lets a script wait for one.
 * Bytes come in through the port's callback or through the polling in scriptReadResult; both go
 * through takeAvailable into receive, which filters and marks them in fDataBuffer, and ReadResult
 * cuts answers off its front. The buffer and fInFrame survive between calls, so a frame may arrive
 * in pieces.
 */
#include "trigger/triggerComportUnit.h"

#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

constexpr int kComportPollMs = 100;
const QByteArray kComportTimeoutText = QByteArrayLiteral("Timeout **");

// An empty or longer marker matches no character; with an empty CharStart no STX is stored and
// ReadResult finds no frame.
bool isComportMarker(const QByteArray& marker, char c) {
    return marker.size() == 1 && marker.at(0) == c;
}

} // namespace

tTriggerComport::tTriggerComport(qz::rtl::Component* AOwner)
    : Component(AOwner), ComComponent(qz::trigger::createSerialPort()) {
    ComComponent->onDataAvailable = [this] { takeAvailable(); };
}

tTriggerComport::~tTriggerComport() {
    if (ComComponent) {
        // The callback captures this, so it is detached first and closing cannot call back into an
        // object being destroyed.
        ComComponent->onDataAvailable = nullptr;
        ComComponent->close();
    }
}

qz::trigger::SerialSettings tTriggerComport::currentSettings() const {
    qz::trigger::SerialSettings s;
    s.device = qz::trigger::comPortDevice(fPort);
    s.baud = fBaud;
    s.dataBits = fDatabits;
    s.parity = fParity;
    s.stopBits = fStopBits;
    return s;
}

void tTriggerComport::ensureOpen() {
    const qz::trigger::SerialSettings wanted = currentSettings();
    // A setter takes effect only here: after Baud goes from 9600 to 19200, the open port keeps the
    // old rate until the next write or script read.
    if (ComComponent->isOpen() && wanted == fOpenSettings) return;
    if (!ComComponent->open(wanted))
        throw qz::rtl::EInOutError(
            QStringLiteral("Die serielle Schnittstelle COM%1 (%2) kann nicht geöffnet werden: %3")
                .arg(fPort)
                .arg(wanted.device, ComComponent->errorText()));
    fOpenSettings = wanted;
}

void tTriggerComport::Write(const QByteArray& vWriteData) {
    ensureOpen();
    fLastWrite = vWriteData;
    if (!ComComponent->write(vWriteData))
        throw qz::rtl::EInOutError(QStringLiteral("Senden an COM%1 (%2) fehlgeschlagen: %3")
                                       .arg(fPort)
                                       .arg(fOpenSettings.device, ComComponent->errorText()));
}

void tTriggerComport::takeAvailable() {
    const QByteArray chars = ComComponent->readAll();
    if (!chars.isEmpty()) receive(chars);
}

void tTriggerComport::receive(const QByteArray& chars) {
    fGlobalReceiveCount += int(chars.size());
    QByteArray frame;
    for (const char c : chars) {
        if (fLastReceivedChar.size() > kLastReceivedLimit)
            fLastReceivedChar = QByteArray(1, c);
        else
            fLastReceivedChar.append(c);
        const bool start = isComportMarker(fCharStart, c);
        const bool end = isComportMarker(fCharEnd, c);
        // One character as both markers opens a frame outside one and closes it inside.
        if (start && (!end || !fInFrame)) {
            frame.append(kStx);
            fStartSeen = true;
            fInFrame = true;
        } else if (end) {
            frame.append(kEtx);
            fEndSeen = true;
            fInFrame = false;
        } else if (quint8(c) >= 32) {
            // The unsigned cast keeps bytes 128 to 255, such as ANSI umlauts, which a signed char
            // holds as negative values.
            frame.append(c);
        }
    }
    fDataBuffer.append(frame);
    limitDataBuffer();
}

void tTriggerComport::limitDataBuffer() {
    if (fDataBuffer.size() <= kDataBufferLimit) return;
    QByteArray kept = fDataBuffer.right(kDataBufferLimit);
    // A frame cut at its front can never be read whole: keep from the first start marker on.
    const qsizetype stx = kept.indexOf(kStx);
    fDataBuffer = stx < 0 ? QByteArray() : kept.mid(stx);
}

bool tTriggerComport::ReadResult(QByteArray& vResult) {
    vResult.clear();
    const qsizetype stx = fDataBuffer.indexOf(kStx);
    const qsizetype etx = fDataBuffer.indexOf(kEtx);
    if (stx < 0 || etx < 0) return false;
    // With an ETX ahead of the first STX the result stays empty, yet the call returns true and
    // cuts behind that ETX, so the next call can reach the frame.
    if (etx > stx) vResult = fDataBuffer.mid(stx + 1, etx - stx - 1);
    fDataBuffer = fDataBuffer.mid(etx + 1);
    return true;
}

QByteArray tTriggerComport::scriptReadResult() {
    // The port opens on first use, also for a device that sends without being asked.
    ensureOpen();
    // The default TimeOut of 2 gives 20, hence up to 21 passes of about 100 ms, roughly 2.1
    // seconds.
    const int attempts = qMax(1, fTimeOut * 10);
    QByteArray result;
    for (int i = 0; i <= attempts; ++i) {
        QCoreApplication::processEvents();
        takeAvailable();
        if (ReadResult(result)) return result;
        QEventLoop wait;
        QTimer::singleShot(kComportPollMs, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return kComportTimeoutText;
}

// The settings, the last written text and the open port stay as they are.
void tTriggerComport::ResetAll() {
    fDataBuffer.clear();
    fLastReceivedChar.clear();
    fStartSeen = false;
    fEndSeen = false;
    fInFrame = false;
    fGlobalReceiveCount = 0;
}
