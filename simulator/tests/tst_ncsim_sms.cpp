#include "UdpPeer.h"
#include <testing/NcSimProcess.h>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The SMS port of the running simulator, over TCP and UDP.
class TestSimSms : public QObject {
    Q_OBJECT
private slots:
    void reportOnSendFrame_data();
    void reportOnSendFrame();
    void incomingFramesReachEveryClient();
    void rawFrameAndInvalidSendFrame();
    void closeEndsConnectionsGracefully();
    void resetAbortsConnections();
    void flood_data();
    void flood();
};

namespace {
const QStringList kBase{u"--port"_s, u"0"_s, u"--sms-port"_s, u"0"_s, u"--max-runtime"_s, u"60"_s, u"--devices"_s, u"2"_s};

QByteArray utf16(const QString& s)
{
    QByteArray b;
    for (const QChar c : s) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

// A TCP client that keeps everything it receives.
struct TcpClient {
    QTcpSocket socket;
    QByteArray received;
    bool connectTo(const QString& address, quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress(address), port);
        return socket.waitForConnected(5000);
    }
};
} // namespace

void TestSimSms::reportOnSendFrame_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("ok") << QStringList{} << utf16(u"1"_s);
    QTest::newRow("fail:3") << QStringList{u"--report"_s, u"fail:3"_s} << utf16(u"23"_s);
    QTest::newRow("none") << QStringList{u"--report"_s, u"none"_s} << QByteArray();
}

void TestSimSms::reportOnSendFrame()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, report);

    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + options), qPrintable(sim.errorOutput()));
    const QByteArray frame = utf16(QStringLiteral("01113900000000") + QString::fromUtf8("你好\r\n再见"));

    TcpClient tcp;
    QVERIFY(tcp.connectTo(QStringLiteral("127.0.0.3"), sim.smsPort()));
    tcp.socket.write(frame);
    QVERIFY(sim.waitForLine(QRegularExpression(
        QStringLiteral("^sms-rx 127\\.0\\.0\\.3 tcp number=13900000000 text=你好\\\\r\\\\n再见$"))));

    UdpPeer udp;
    udp.sendTo(frame, QStringLiteral("127.0.0.2"), sim.smsPort());
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-rx 127\\.0\\.0\\.2 udp number=13900000000 "))));

    // An incoming message afterwards shows that no report came before it.
    sim.send(QStringLiteral("incoming 10086 t x"));
    const QByteArray incoming = utf16(QStringLiteral("00510086") + QStringLiteral("01tx"));
    QTRY_COMPARE(tcp.received, report + incoming);
    QTRY_COMPARE(udp.received.size(), report.isEmpty() ? 1 : 2);
    if (!report.isEmpty())
        QCOMPARE(udp.received.first().data(), report);
    for (const QNetworkDatagram& d : std::as_const(udp.received)) {
        QCOMPARE(d.senderAddress().toString(), QStringLiteral("127.0.0.2"));
        QCOMPARE(d.senderPort(), int(sim.smsPort()));
    }
    QCOMPARE(udp.received.last().data(), incoming);
}

void TestSimSms::incomingFramesReachEveryClient()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase));
    TcpClient first;
    TcpClient second;
    QVERIFY(first.connectTo(QStringLiteral("127.0.0.2"), sim.smsPort()));
    QVERIFY(second.connectTo(QStringLiteral("127.0.0.3"), sim.smsPort()));
    QVERIFY(sim.waitForLines(QRegularExpression(QStringLiteral("^sms-connect ")), 2).size() == 2);

    sim.send(QStringLiteral("incoming 13900000000 24/01/01,12:00:00 hello\\r\\nworld, again"));
    const QByteArray expected = utf16(QStringLiteral("01113900000000") + QStringLiteral("1724/01/01,12:00:00")
                                      + QStringLiteral("hello\r\nworld, again"));
    QTRY_COMPARE(first.received, expected);
    QTRY_COMPARE(second.received, expected);

    sim.send(QStringLiteral("report fail:1"));
    QTRY_COMPARE(first.received, expected + utf16(u"21"_s));
}

void TestSimSms::rawFrameAndInvalidSendFrame()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase));
    TcpClient tcp;
    QVERIFY(tcp.connectTo(QStringLiteral("127.0.0.2"), sim.smsPort()));
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-connect 127\\.0\\.0\\.2 "))));

    sim.send(QStringLiteral("raw 30 00 41"));
    QTRY_COMPARE(tcp.received, QByteArray::fromHex("300041"));

    // A frame that ends inside the number is not a message: no report.
    tcp.socket.write(utf16(QStringLiteral("011123")));
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-rx-invalid 127\\.0\\.0\\.2 tcp 300031003100310032003300$"))));
    sim.send(QStringLiteral("raw 31 00"));
    QTRY_COMPARE(tcp.received, QByteArray::fromHex("300041") + QByteArray::fromHex("3100"));
}

void TestSimSms::closeEndsConnectionsGracefully()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase));
    TcpClient tcp;
    QVERIFY(tcp.connectTo(QStringLiteral("127.0.0.2"), sim.smsPort()));
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-connect "))));
    QSignalSpy disconnected(&tcp.socket, &QTcpSocket::disconnected);
    sim.send(QStringLiteral("incoming 1 2 last words"));
    sim.send(QStringLiteral("close"));
    QVERIFY(disconnected.wait(5000));
    // What was written before the close still arrives.
    QCOMPARE(tcp.received, utf16(QStringLiteral("0011012last words")));
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-disconnect 127\\.0\\.0\\.2$"))));
}

void TestSimSms::resetAbortsConnections()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase));
    // A plain socket, to tell a reset (ECONNRESET) from an orderly end (0 bytes).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sim.smsPort());
    a.sin_addr.s_addr = htonl(0x7F000002);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-connect "))));
    sim.send(QStringLiteral("reset"));
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-reset 127\\.0\\.0\\.2$"))));
    pollfd p{fd, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 5000), 1);
    char buffer[16];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    const int error = errno;
    ::close(fd);
    QCOMPARE(n, ssize_t(-1));
    QCOMPARE(error, ECONNRESET);
}

void TestSimSms::flood_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("udp") << "udp";
}

void TestSimSms::flood()
{
    QFETCH(QString, transport);
    constexpr int kCount = 300;
    NcSimProcess sim;
    QVERIFY(sim.start(kBase));
    TcpClient tcp;
    QVERIFY(tcp.connectTo(QStringLiteral("127.0.0.2"), sim.smsPort()));
    UdpPeer udp;
    // The last sender of a datagram is where a device's UDP frames go.
    udp.sendTo(utf16(QStringLiteral("003123hi")), QStringLiteral("127.0.0.3"), sim.smsPort());
    QTRY_COMPARE(udp.received.size(), 1);
    udp.received.clear();

    sim.send(QStringLiteral("flood %1 %2").arg(kCount).arg(transport));
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^flood done %1$").arg(kCount)), 20000));

    QByteArray expected;
    for (int i = 1; i <= kCount; ++i)
        expected += utf16(QStringLiteral("00510086") + QStringLiteral("1724/01/01,12:00:00") + QStringLiteral("flood %1").arg(i));
    if (transport == QLatin1StringView("tcp")) {
        QTRY_COMPARE(tcp.received.size(), expected.size());
        QCOMPARE(tcp.received, expected);
        QVERIFY(udp.received.isEmpty());
    } else {
        QTRY_COMPARE(udp.received.size(), kCount);
        QByteArray joined;
        for (const QNetworkDatagram& d : std::as_const(udp.received))
            joined += d.data();
        QCOMPARE(joined, expected);
        QVERIFY(tcp.received.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestSimSms)
#include "tst_ncsim_sms.moc"
