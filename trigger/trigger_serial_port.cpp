/*
 * Sends and receives bytes over a QSerialPort behind the SerialPort interface, and maps COM
 * numbers to device names. createSerialPort asks the process-wide factory first and builds a
 * QtSerialPort when none is set. QtSerialPort passes readyRead on to onDataAvailable and keeps the
 * reason of a failed open or write in error_, which the next successful open clears.
 */
#include "trigger/trigger_serial_port.h"

#include "platform/registry/registry.h"

#include <QSerialPort>

namespace qz::trigger {

namespace {

const QString kComPortsKey = QStringLiteral("\\Software\\Norquell\\Norquell ERP\\triggersystem\\comports");
constexpr int kSerialWriteTimeoutMs = 5000;

std::function<std::unique_ptr<SerialPort>()>& serialPortFactory() {
    static std::function<std::unique_ptr<SerialPort>()> factory;
    return factory;
}

// An empty result stands for a missing key, a missing or blank value and an unreadable hive alike,
// so comPortDevice simply goes on to its next source.
QString registryComDevice(qz::registry::Hive hive, int port) {
    try {
        qz::registry::Registry reg(hive);
        if (!reg.openKeyReadOnly(kComPortsKey)) return QString();
        const QString name = QStringLiteral("COM%1").arg(port);
        return reg.valueExists(name) ? reg.readString(name).trimmed() : QString();
    } catch (const qz::registry::RegistryError&) {
        // A damaged hive leaves the default device.
        return QString();
    }
}

QSerialPort::Parity qtParity(SerialParity p) {
    switch (p) {
    case SerialParity::Odd:
        return QSerialPort::OddParity;
    case SerialParity::Even:
        return QSerialPort::EvenParity;
    case SerialParity::Mark:
        return QSerialPort::MarkParity;
    case SerialParity::Space:
        return QSerialPort::SpaceParity;
    case SerialParity::None:
        break;
    }
    return QSerialPort::NoParity;
}

class QtSerialPort : public SerialPort {
public:
    QtSerialPort() {
        // port_ is a member, so the connection ends with this object. The callback is tested at
        // each signal because its owner may set or clear it at any time.
        QObject::connect(&port_, &QSerialPort::readyRead, [this] {
            if (onDataAvailable) onDataAvailable();
        });
    }

    bool open(const SerialSettings& s) override {
        close();
        port_.setPortName(s.device);
        port_.setBaudRate(s.baud);
        // The enumerators of DataBits equal their bit counts, so the clamped number can be cast: 9
        // becomes 8 and 0 becomes 5.
        port_.setDataBits(QSerialPort::DataBits(qBound(5, s.dataBits, 8)));
        port_.setParity(qtParity(s.parity));
        port_.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        if (port_.open(QIODevice::ReadWrite)) {
            error_.clear();
            return true;
        }
        error_ = describeOpenError();
        return false;
    }
    void close() override {
        if (port_.isOpen()) port_.close();
    }
    bool isOpen() const override { return port_.isOpen(); }
    bool write(const QByteArray& bytes) override {
        if (port_.write(bytes) != bytes.size()) {
            error_ = port_.errorString();
            return false;
        }
        // QSerialPort only buffers in write(), so the loop blocks until the buffer is empty. The
        // 5000 ms apply to each wait, and a long text may take longer in total while bytes keep
        // flowing.
        while (port_.bytesToWrite() > 0)
            if (!port_.waitForBytesWritten(kSerialWriteTimeoutMs)) {
                error_ = port_.errorString();
                return false;
            }
        return true;
    }
    QByteArray readAll() override { return port_.readAll(); }
    QString errorText() const override { return error_; }

private:
    QString describeOpenError() const {
        QString reason = port_.errorString();
        if (port_.error() == QSerialPort::PermissionError)
            reason += QStringLiteral(" (der Benutzer braucht Schreib- und Leserechte auf das Gerät, "
                                     "meist als Mitglied der Gruppe dialout)");
        return reason;
    }

    QSerialPort port_;
    QString error_;
};

} // namespace

// The machine hive wins over the user's; with no entry in either, port 3 gives /dev/ttyS2.
QString comPortDevice(int port) {
    QString device = registryComDevice(qz::registry::Hive::LocalMachine, port);
    if (device.isEmpty()) device = registryComDevice(qz::registry::Hive::CurrentUser, port);
    if (!device.isEmpty()) return device;
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

std::unique_ptr<SerialPort> createSerialPort() {
    if (serialPortFactory()) return serialPortFactory()();
    return std::make_unique<QtSerialPort>();
}

void setSerialPortFactory(std::function<std::unique_ptr<SerialPort>()> factory) {
    // Ports already created keep their implementation; only later createSerialPort calls use the
    // new factory.
    serialPortFactory() = std::move(factory);
}

} // namespace qz::trigger
