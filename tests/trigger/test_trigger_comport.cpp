// tTriggerComport against a device on a pseudo-terminal pair: the test plays the device on the
// master side, the component opens the slave through QSerialPort. Frames, time-outs, the
// buffer limit, reopening only on changed settings and the error of a port that does not open.
#include "trigger/triggerComportUnit.h"

#include "platform/registry/registry.h"
#include "tests/support/temp_env.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

namespace {

using qz::test::q;

// The device: answers each command it receives with the next reply.
class PtyDevice {
public:
    // If no pair can be opened the name stays empty, which is how ok() reports the failure. The
    // slave descriptor stays open here too, so the master sees no hang-up while the component has
    // the port closed.
    PtyDevice() {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        slaveName_ = QString::fromLocal8Bit(name);
    }
    ~PtyDevice() {
        // The order matters: the thread uses master_, so it must be told to stop and be joined
        // before the descriptor is closed. A device that was never given replies has no thread to
        // join.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return !slaveName_.isEmpty(); }
    const QString& slaveName() const { return slaveName_; }
    // Sends the replies in turn, each after a command arrived.
    void answer(std::vector<QByteArray> replies) {
        // The thread owns its copy of the replies. Use it once per device, because assigning to a
        // thread that is still joinable terminates the program.
        thread_ = std::thread([this, replies = std::move(replies)] {
            for (const QByteArray& reply : replies) {
                if (!waitForCommand()) return;
                if (::write(master_, reply.constData(), size_t(reply.size())) < 0) return;
            }
        });
    }
    QByteArray received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // One successful read counts as one command, whatever its length up to 256 bytes. False means
    // that the device is being destroyed or the read failed, and the remaining replies are then
    // dropped.
    bool waitForCommand() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ again, so the destructor waits only
            // briefly for a silent port.
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            // The lock covers just the append, not the wait, so received() is not held up by an
            // idle device.
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buf, n);
            return true;
        }
        return false;
    }

    int master_ = -1;
    int slave_ = -1;
    QString slaveName_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    QByteArray received_;
};

// Points a COM number at a device path through the registry, creating the key if needed. Callers
// keep a TempRegistry alive around it. A failed ASSERT leaves only this helper, and the calling
// test goes on.
void setComDevice(int port, const QString& device) {
    qz::registry::Registry reg(qz::registry::Hive::CurrentUser);
    ASSERT_TRUE(reg.openKey(q("\\Software\\Norquell\\Norquell ERP\\triggersystem\\comports"), true));
    reg.writeString(QStringLiteral("COM%1").arg(port), device);
}

// The body is placed between creating and freeing the component c, and has to set Result itself.
// Each call uses a new interpreter.
QString runComportScript(const QString& body) {
    TqzInterpreter in;
    in.engine().compile(
        q("function Main: String;\nvar c: tTriggerComport;\nbegin\nc := tTriggerComport.Create(nil);\n") +
        body + q("\nc.Free;\nend;\nbegin end."));
    return in.engine().call(q("Main")).toString();
}

class TriggerComportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!device.ok()) GTEST_SKIP() << "no pseudo-terminal";
        setComDevice(1, device.slaveName());
    }
    qz::test::TempRegistry registry;
    PtyDevice device;
};

TEST_F(TriggerComportTest, ScriptReadsTheFrameBetweenStartAndEnd) {
    struct Case {
        const char* markers;
        QByteArray reply;
        const char* expected;
    };
    // The first reply is written as separate literals because a hex escape takes in all hex digits
    // that follow: the 1 and 2 of the weight would otherwise become part of the start character.
    const Case cases[] = {
        {"c.CharStart := Chr(2); c.CharEnd := Chr(3);",
         QByteArray("\x02"
                    "12.345 kg"
                    "\x03"),
         "12.345 kg"},
        {"c.CharStart := '*'; c.CharEnd := '#';", QByteArray("*123#"), "123"},
        // One character as both markers: it opens outside a frame and closes inside one.
        {"c.CharStart := '#'; c.CharEnd := '#';", QByteArray("#123#"), "123"},
        // Line ends inside a frame are dropped.
        {"c.CharStart := '*'; c.CharEnd := '#';", QByteArray("*12\r\n3#\r\n"), "123"},
    };
    for (const Case& c : cases) {
        // A device of its own for each case keeps bytes left after an end marker, such as the
        // trailing line end, out of the next one. COM1 is pointed at it in place of the fixture's
        // device.
        PtyDevice dev;
        setComDevice(1, dev.slaveName());
        dev.answer({c.reply});
        EXPECT_EQ(runComportScript(q("c.Port := 1; c.TimeOut := 3;") + q(c.markers) +
                                   q("c.WriteResult('W'); Result := c.ReadResult;")),
                  q(c.expected))
            << c.reply.constData();
        // The device records the command before it sends the reply, so the record is complete once
        // the script has read its frame.
        EXPECT_EQ(dev.received(), QByteArray("W"));
    }
}

TEST_F(TriggerComportTest, TwoFramesGiveTwoReads) {
    device.answer({QByteArray("*1#*2#")});
    // Both frames may arrive in one piece, so the second read has to find its frame in what the
    // first one left. The count of 6 includes the markers.
    EXPECT_EQ(runComportScript(
                  q("c.Port := 1; c.CharStart := '*'; c.CharEnd := '#'; c.WriteResult('?');"
                    "Result := c.ReadResult + '|' + c.ReadResult + '|' + IntToStr(c.GlobalReceiveCount);")),
              q("1|2|6"));
}

TEST_F(TriggerComportTest, WithoutMarkersTheReadTimesOut) {
    device.answer({QByteArray("12.3\r\n")});
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(
        runComportScript(q("c.Port := 1; c.TimeOut := 1; c.WriteResult('W'); Result := c.ReadResult + '|' + "
                           "c.Databuffer;")),
        q("Timeout **|12.3"));
    // TimeOut counts in seconds. The lower bound leaves 100 ms for timer inaccuracy, the upper one
    // room for a slow machine.
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_LT(t.elapsed(), 3000);
    // TimeOut 0 still tries twice, about 0.2 s.
    t.restart();
    EXPECT_EQ(runComportScript(q("c.Port := 1; c.TimeOut := 0; Result := c.ReadResult;")), q("Timeout **"));
    EXPECT_GE(t.elapsed(), 150);
    EXPECT_LT(t.elapsed(), 1500);
}

TEST_F(TriggerComportTest, APortThatDoesNotOpenNamesDeviceAndReason) {
    setComDevice(7, q("/nonexistent/ttyQZ"));
    tTriggerComport c;
    c.setPort(7);
    try {
        // The port is opened on the first write, so the error is expected here and not from
        // setPort.
        c.Write("x");
        FAIL() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().contains(q("COM7"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(q("/nonexistent/ttyQZ"))) << e.message().toStdString();
    }
}

TEST(TriggerComport, ComNumbersMapToDevices) {
    qz::test::TempRegistry registry;
    // Without a registry entry the number minus one picks the serial device, so COM3 is ttyS2. An
    // entry takes precedence and is seen by the very next call.
    EXPECT_EQ(qz::trigger::comPortDevice(3), q("/dev/ttyS2"));
    setComDevice(3, q("/dev/ttyUSB0"));
    EXPECT_EQ(qz::trigger::comPortDevice(3), q("/dev/ttyUSB0"));
}

// A port that counts how often it is opened.
class CountingPort : public qz::trigger::SerialPort {
public:
    // The counter belongs to the test and has to outlive the port. It lies outside because the
    // component owns and destroys the port.
    explicit CountingPort(int* opens) : opens_(opens) {}
    bool open(const qz::trigger::SerialSettings&) override {
        ++*opens_;
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool write(const QByteArray&) override { return true; }
    QByteArray readAll() override { return {}; }
    QString errorText() const override { return {}; }

private:
    int* opens_;
    bool open_ = false;
};

TEST(TriggerComport, WritesReopenOnlyAfterAChangedSetting) {
    int opens = 0;
    qz::trigger::setSerialPortFactory([&opens] { return std::make_unique<CountingPort>(&opens); });
    {
        // The component lives in an inner block, so it is gone before the factory is reset and
        // before the counter goes out of scope.
        tTriggerComport c;
        c.Write("a");
        c.Write("b");
        EXPECT_EQ(opens, 1);
        EXPECT_EQ(c.lastWrite(), QByteArray("b"));
        c.setBaud(19200);
        c.Write("c");
        // The first write opened the port and the second found it open. The new baud rate makes
        // the third write open it again.
        EXPECT_EQ(opens, 2);
    }
    qz::trigger::setSerialPortFactory({});
}

TEST(TriggerComport, BufferKeepsTheNewestDataFromAStartMarker) {
    qz::trigger::setSerialPortFactory([] {
        // Static, because the port keeps the pointer after the factory has returned.
        static int unused = 0;
        return std::make_unique<CountingPort>(&unused);
    });
    {
        tTriggerComport c;
        c.setCharStart("*");
        c.setCharEnd("#");
        // The complete frame is lost on purpose: 70000 newer bytes follow it, more than the buffer
        // keeps.
        c.receive(QByteArray(100000, 'x') + "*ok#" + QByteArray(70000, 'y'));
        EXPECT_LE(c.DataBuffer().size(), tTriggerComport::kDataBufferLimit);
        EXPECT_TRUE(c.DataBuffer().isEmpty()); // no start marker among the newest bytes
        c.receive(QByteArray(70000, 'z') + "*ok#*par");
        QByteArray frame;
        ASSERT_TRUE(c.ReadResult(frame));
        EXPECT_EQ(frame, QByteArray("ok"));
        // The start marker is held in the buffer as character 2, whatever CharStart is set to. The
        // unfinished frame stays for later data.
        EXPECT_EQ(c.DataBuffer(), QByteArray("\x02par"));
        // The count covers everything received, including bytes the buffer dropped: 100000 + 4 +
        // 70000, then 70000 + 8.
        EXPECT_EQ(c.GlobalReceiveCount(), 170004 + 70008);
        EXPECT_LE(c.LastReceivedChar().size(), tTriggerComport::kLastReceivedLimit + 1);
        // An end before a start gives an empty frame and drops up to it.
        c.ResetAll();
        // The first read meets the end after 1 and drops 1#. The second skips the 2 before the
        // start marker and returns 3, which leaves nothing for the third.
        c.receive("1#2*3#");
        ASSERT_TRUE(c.ReadResult(frame));
        EXPECT_EQ(frame, QByteArray());
        ASSERT_TRUE(c.ReadResult(frame));
        EXPECT_EQ(frame, QByteArray("3"));
        EXPECT_FALSE(c.ReadResult(frame));
    }
    qz::trigger::setSerialPortFactory({});
}

} // namespace
