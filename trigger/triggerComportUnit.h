// tTriggerComport: a serial device (scale, scanner, display) for scripts. The script writes a
// command and reads one framed answer: the text the device sends between CharStart and
// CharEnd. Received characters are filtered into DataBuffer, where STX (2) stands for a start
// and ETX (3) for an end character; control characters are dropped.
//
// The port is opened on first use and stays open; a write reopens it only when a setting
// changed (a reopen drops what was received and toggles DTR, which resets some devices).
// A port that does not open raises EInOutError naming the COM number, the device and why.
// DataBuffer keeps the newest 64 KiB when a device streams unread, cut at a start marker.
// Texts are single-byte: one byte is one character of the ANSI code page.
#pragma once

#include "platform/rtl/component.h"
#include "trigger/trigger_serial_port.h"

#include <QByteArray>
#include <memory>

class tTriggerComport : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(int Port READ Port WRITE setPort)
    Q_PROPERTY(int Baud READ Baud WRITE setBaud)
    Q_PROPERTY(int Databits READ Databits WRITE setDatabits)
    Q_PROPERTY(int StopBits READ StopBits WRITE setStopBits)
    Q_PROPERTY(int TimeOut READ TimeOut WRITE setTimeOut)

public:
    static constexpr char kStx = 2;
    static constexpr char kEtx = 3;
    static constexpr int kLastReceivedLimit = 1024;
    static constexpr int kDataBufferLimit = 64 * 1024;
    // Input buffer marks of the port at creation (flow control is off, so they are kept only).
    static constexpr int kInputFullMark = 3686;
    static constexpr int kInputResumeMark = 409;

    explicit tTriggerComport(qz::rtl::Component* AOwner = nullptr);
    ~tTriggerComport() override;

    int Port() const { return fPort; }
    void setPort(int v) { fPort = v; }
    int Baud() const { return fBaud; }
    void setBaud(int v) { fBaud = v; }
    int Databits() const { return fDatabits; }
    void setDatabits(int v) { fDatabits = v; }
    qz::trigger::SerialParity Parity() const { return fParity; }
    void setParity(qz::trigger::SerialParity v) { fParity = v; }
    int StopBits() const { return fStopBits; }
    void setStopBits(int v) { fStopBits = v; }
    int TimeOut() const { return fTimeOut; }
    void setTimeOut(int v) { fTimeOut = v; }
    const QByteArray& CharStart() const { return fCharStart; }
    void setCharStart(const QByteArray& v) { fCharStart = v; }
    const QByteArray& CharEnd() const { return fCharEnd; }
    void setCharEnd(const QByteArray& v) { fCharEnd = v; }
    const QByteArray& DataBuffer() const { return fDataBuffer; }
    const QByteArray& LastReceivedChar() const { return fLastReceivedChar; }
    int GlobalReceiveCount() const { return fGlobalReceiveCount; }
    const QByteArray& lastWrite() const { return fLastWrite; }
    bool startSeen() const { return fStartSeen; }
    bool endSeen() const { return fEndSeen; }

    // Sends the text, opening the port first (or reopening it after a changed setting).
    // Raises EInOutError when the port does not open or the write fails.
    void Write(const QByteArray& vWriteData);
    // The first frame of DataBuffer into vResult and true, the buffer then starts after its end
    // marker; false (vResult empty) when no start or no end marker is there.
    bool ReadResult(QByteArray& vResult);
    // The script's read: tries TimeOut x 10 + 1 times (at least twice) 100 ms apart while
    // events are processed; the frame, or "Timeout **".
    QByteArray scriptReadResult();
    void ResetAll();

    // The receive handler: the port reports new characters.
    void receive(const QByteArray& chars);

    // The settings the port would be opened with now.
    qz::trigger::SerialSettings currentSettings() const;

private:
    void ensureOpen();
    void takeAvailable();
    void limitDataBuffer();

    std::unique_ptr<qz::trigger::SerialPort> ComComponent;
    qz::trigger::SerialSettings fOpenSettings;
    int fPort = 1;
    int fBaud = 9600;
    int fDatabits = 8;
    qz::trigger::SerialParity fParity = qz::trigger::SerialParity::None;
    int fStopBits = 1;
    int fTimeOut = 2;
    QByteArray fCharStart;
    QByteArray fCharEnd;
    QByteArray fDataBuffer;
    QByteArray fLastReceivedChar;
    int fGlobalReceiveCount = 0;
    QByteArray fLastWrite;
    bool fStartSeen = false;
    bool fEndSeen = false;
    // Between a start and an end character (decides a character that is both).
    bool fInFrame = false;
};
