// The serial port behind tTriggerComport: one small interface over QSerialPort, so that the
// component holds no Qt SerialPort types and a test may put its own port in.
//
// COM port numbers name devices through the registry: the string value COM<n> under
// Software\Norquell\Norquell ERP\triggersystem\comports (machine hive, else the user's);
// without one, COM n is /dev/ttyS<n-1>.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace qz::trigger {

enum class SerialParity { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

struct SerialSettings {
    QString device;
    int baud = 9600;
    int dataBits = 8;
    SerialParity parity = SerialParity::None;
    int stopBits = 1;
    bool operator==(const SerialSettings&) const = default;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Opens the device with the settings (an open port is closed first). False on failure,
    // with the reason in errorText(); the port is closed then.
    virtual bool open(const SerialSettings& settings) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Queues the bytes and waits up to the time-out until they are handed to the device.
    // False with a reason in errorText() when writing fails.
    virtual bool write(const QByteArray& bytes) = 0;
    // Everything received and not yet taken.
    virtual QByteArray readAll() = 0;
    virtual QString errorText() const = 0;
    // Called on the port's thread (the user-interface thread) when bytes have arrived.
    std::function<void()> onDataAvailable;
};

// The registry's device for COM n, or /dev/ttyS<n-1>.
QString comPortDevice(int port);

// A QSerialPort; a test may replace the factory (an empty one restores QSerialPort).
std::unique_ptr<SerialPort> createSerialPort();
void setSerialPortFactory(std::function<std::unique_ptr<SerialPort>()> factory);

} // namespace qz::trigger
