/*
 * Runs the simulator as a separate process and plays the gateway on its SMS port, over TCP
 * connections and UDP datagrams. Tests steer it through start options, a settings file and console
 * commands, then compare the bytes received and the lines it logs. Frames are UTF-16 text, low
 * byte first, with decimal lengths before the number and the time. Proving that nothing was sent
 * needs a later message as a marker: if the marker comes right after the expected bytes, nothing
 * came in between. Log lines serve as synchronisation points, since process and test run
 * independently.
 */
#include "UdpPeer.h"
#include <testing/NcSimProcess.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <ctime>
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
    void boxBehaviour_data();
    void boxBehaviour();
    void lateReportGoesToItsSender_data();
    void lateReportGoesToItsSender();
    void settingsPerDevice();
    void consoleCommandForOneDevice();
    void incomingEveryReachesEachDevice();
    void receiveTimesAreWhenTheFrameLeft();
};

namespace {
// Both ports are 0, so the tests read the real SMS port back through smsPort() and do not depend
// on a fixed one.
const QStringList kBase{u"--port"_s, u"0"_s, u"--sms-port"_s, u"0"_s, u"--max-runtime"_s, u"60"_s, u"--devices"_s, u"2"_s};

// Writes each UTF-16 unit low byte first, without a byte order mark: "1" becomes 31 00, and U+4F60
// becomes 60 4F. A character outside the basic plane takes two units, so four bytes.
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
    // The handler is connected before the connection is made, so no early bytes are missed. It
    // runs only while the event loop does, which is why callers wait with QTRY_COMPARE. It
    // captures this object's address, so a client must not be moved, and a second call would
    // connect the handler twice.
    bool connectTo(const QString& address, quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress(address), port);
        return socket.waitForConnected(5000);
    }
};

// The gateway's side of one box, over either transport: what it sent, what
// came back and when.
class SmsPeer : public QObject {
public:
    SmsPeer(bool tcp, const QString& box, quint16 port)
        : m_tcp(tcp), m_box(box), m_port(port)
    {
        m_clock.start();
        // Notes the running total along with the time, so the moment any given byte count was
        // reached can be looked up later. The bytes have to be appended first, as the total is
        // read from the buffer.
        auto arrived = [this](const QByteArray& bytes) {
            received += bytes;
            arrivals.append({received.size(), m_clock.elapsed()});
        };
        connect(&m_socket, &QTcpSocket::readyRead, this, [this, arrived] { arrived(m_socket.readAll()); });
        connect(&m_udp, &QUdpSocket::readyRead, this, [this, arrived] {
            // One signal can stand for several datagrams, and no new one comes while some are left
            // unread, so the queue is emptied each time.
            while (m_udp.hasPendingDatagrams())
                arrived(m_udp.receiveDatagram().data());
        });
    }

    bool open()
    {
        // UDP has no connection to the box; binding to a free loopback port gives it an address to
        // answer to. Call this before send().
        if (!m_tcp)
            return m_udp.bind(QHostAddress::LocalHost, 0);
        m_socket.connectToHost(QHostAddress(m_box), m_port);
        return m_socket.waitForConnected(5000);
    }

    // The time of the send, on the same clock as the arrivals.
    qint64 send(const QByteArray& frame)
    {
        // Taken before the write, so a measured delay includes the whole way to the box and back
        // and cannot come out too short.
        const qint64 at = m_clock.elapsed();
        if (m_tcp)
            m_socket.write(frame);
        else
            m_udp.writeDatagram(frame, QHostAddress(m_box), m_port);
        return at;
    }

    // When the first `bytes` bytes had all come, on the clock of send().
    qint64 arrivalOf(qsizetype bytes) const
    {
        // Totals only grow, so the first match is the earliest. With arrivals of 4 and then 2
        // bytes, asking for 6 gives the time of the second. Asking for 0 gives the very first
        // arrival, and -1 means that the bytes have not come.
        for (const Arrival& a : arrivals) {
            if (a.total >= bytes)
                return a.at;
        }
        return -1;
    }

    QByteArray received;

private:
    struct Arrival {
        qsizetype total = 0;
        qint64 at = 0;
    };
    QList<Arrival> arrivals;
    bool m_tcp;
    QString m_box;
    quint16 m_port;
    QElapsedTimer m_clock;
    QTcpSocket m_socket;
    QUdpSocket m_udp;
};

// Puts a "0" and a two-digit length before the number: number "1" with text "a" gives "0011a", and
// an 11-digit number starts with "011". The layout holds for numbers of up to 99 digits. The text
// has no length of its own and runs to the end of the frame.
QByteArray sendFrame(const QString& number, const QString& text)
{
    return utf16(u"0"_s + (number.size() < 10 ? u"0"_s : QString()) + QString::number(number.size()) + number + text);
}

// A file that cannot be opened counts as having no lines, which suits the cases where nothing is
// sent over the air. Skipping empty parts drops the piece after the last newline.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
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
    // The log shows the line break in the text as visible \r\n characters, so the pattern needs a
    // doubled backslash for each of them.
    QVERIFY(sim.waitForLine(QRegularExpression(
        QStringLiteral("^sms-rx 127\\.0\\.0\\.3 tcp number=13900000000 text=你好\\\\r\\\\n再见$"))));

    UdpPeer udp;
    udp.sendTo(frame, QStringLiteral("127.0.0.2"), sim.smsPort());
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-rx 127\\.0\\.0\\.2 udp number=13900000000 "))));

    // An incoming message afterwards shows that no report came before it.
    sim.send(QStringLiteral("incoming 10086 t x"));
    // The time has a two-digit length as well: "005" and "10086", then "01" and "t", then the text
    // "x".
    const QByteArray incoming = utf16(QStringLiteral("00510086") + QStringLiteral("01tx"));
    QTRY_COMPARE(tcp.received, report + incoming);
    // TCP joins report and message into one stream, while over UDP each is a datagram of its own.
    // That makes two datagrams, or one when there is no report.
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
    // A client can count as connected before the simulator has accepted it. Without this wait the
    // message could go out while a connection is still unknown to the simulator.
    QVERIFY(sim.waitForLines(QRegularExpression(QStringLiteral("^sms-connect ")), 2).size() == 2);

    // The console takes the typed \r\n as a real line break; the expected frame holds the two
    // control characters.
    sim.send(QStringLiteral("incoming 13900000000 24/01/01,12:00:00 hello\\r\\nworld, again"));
    const QByteArray expected = utf16(QStringLiteral("01113900000000") + QStringLiteral("1724/01/01,12:00:00")
                                      + QStringLiteral("hello\r\nworld, again"));
    QTRY_COMPARE(first.received, expected);
    QTRY_COMPARE(second.received, expected);

    // Given on the console, the command sends a report right away, without a frame to answer.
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

    // Three bytes are not whole UTF-16 units, which shows that raw data goes out unchanged.
    sim.send(QStringLiteral("raw 30 00 41"));
    QTRY_COMPARE(tcp.received, QByteArray::fromHex("300041"));

    // A frame that ends inside the number is not a message: no report.
    tcp.socket.write(utf16(QStringLiteral("011123")));
    // The frame announces 11 digits but holds only "123". The log gives it as hex, two bytes for
    // each character.
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-rx-invalid 127\\.0\\.0\\.2 tcp 300031003100310032003300$"))));
    // A marker: these two bytes directly after the first three prove that the invalid frame got no
    // report.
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
    // The spy has to exist before the close is requested, or the signal could be missed.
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
    // Reading only after the reset is logged keeps the test from depending on timing.
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^sms-reset 127\\.0\\.0\\.2$"))));
    pollfd p{fd, POLLIN, 0};
    // Limits the wait to five seconds; recv() on this blocking socket would otherwise hang if no
    // reset came.
    QCOMPARE(::poll(&p, 1, 5000), 1);
    char buffer[16];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Saved at once, because close() may overwrite errno.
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
    // The report for this frame has to arrive and be cleared first, or it would be counted as part
    // of the flood.
    QTRY_COMPARE(udp.received.size(), 1);
    udp.received.clear();

    sim.send(QStringLiteral("flood %1 %2").arg(kCount).arg(transport));
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^flood done %1$").arg(kCount)), 20000));

    QByteArray expected;
    // The texts are numbered from 1, so a lost, doubled or reordered frame shows up in the
    // comparison.
    for (int i = 1; i <= kCount; ++i)
        expected += utf16(QStringLiteral("00510086") + QStringLiteral("1724/01/01,12:00:00") + QStringLiteral("flood %1").arg(i));
    if (transport == QLatin1StringView("tcp")) {
        QTRY_COMPARE(tcp.received.size(), expected.size());
        QCOMPARE(tcp.received, expected);
        QVERIFY(udp.received.isEmpty());
    } else {
        // Over UDP each frame is one datagram, so the count is checked before the joined content.
        // The other transport must stay silent in both cases.
        QTRY_COMPARE(udp.received.size(), kCount);
        QByteArray joined;
        for (const QNetworkDatagram& d : std::as_const(udp.received))
            joined += d.data();
        QCOMPARE(joined, expected);
        QVERIFY(tcp.received.isEmpty());
    }
}

void TestSimSms::boxBehaviour_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("texts");      // sent one after the other, each once the box has it
    QTest::addColumn<QByteArray>("reports");     // everything that comes back, in order
    QTest::addColumn<int>("minDelayMs");         // from the first send to the last report
    QTest::addColumn<QStringList>("sent");       // the texts that went out over the air

    const QString greeting = QString::fromUtf8("你好\r\n\"再见\"");
    // Each case is added once per transport, since both must behave alike; the transport's name
    // keeps the row names distinct.
    for (const bool tcp : {true, false}) {
        const char* via = tcp ? "tcp" : "udp";
        QTest::addRow("%s: report at once", via)
            << tcp << QStringList{} << QStringList{greeting} << utf16(u"1"_s) << 0 << QStringList{greeting};
        QTest::addRow("%s: send time delays the report", via)
            << tcp << QStringList{u"--send-time"_s, u"300"_s} << QStringList{greeting} << utf16(u"1"_s) << 300
            << QStringList{greeting};
        // The second frame is refused at once; the first is still sent and reported.
        QTest::addRow("%s: busy during the send time", via)
            << tcp << QStringList{u"--send-time"_s, u"1500"_s} << QStringList{u"first"_s, u"second"_s}
            << utf16(u"23"_s) + utf16(u"1"_s) << 1500 << QStringList{u"first"_s};
        // Six characters against a limit of five: the box reports "20" and nothing goes over the
        // air.
        QTest::addRow("%s: text too long", via)
            << tcp << QStringList{u"--max-text"_s, u"5"_s, u"--send-time"_s, u"5000"_s} << QStringList{u"sixsix"_s}
            << utf16(u"20"_s) << 0 << QStringList{};
        // A rate of 1 applies to every send and so takes chance out of the result; the rows below
        // use it the same way.
        QTest::addRow("%s: modem failed", via)
            << tcp << QStringList{u"--fail-rate"_s, u"1"_s} << QStringList{u"x"_s} << utf16(u"21"_s) << 0 << QStringList{};
        // A missing answer from the modem is reported as "22", but only once the send time is
        // over.
        QTest::addRow("%s: no response", via)
            << tcp << QStringList{u"--timeout-rate"_s, u"1"_s, u"--send-time"_s, u"200"_s} << QStringList{u"x"_s}
            << utf16(u"22"_s) << 200 << QStringList{};
        QTest::addRow("%s: no report", via)
            << tcp << QStringList{u"--no-report-rate"_s, u"1"_s} << QStringList{u"x"_s} << QByteArray() << 0 << QStringList{};
        // With the rate at 0 the fixed report mode decides, so the failure code comes from
        // "fail:1".
        QTest::addRow("%s: report mode when no share applies", via)
            << tcp << QStringList{u"--report"_s, u"fail:1"_s, u"--no-report-rate"_s, u"0"_s} << QStringList{u"x"_s}
            << utf16(u"21"_s) << 0 << QStringList{};
    }
}

void TestSimSms::boxBehaviour()
{
    QFETCH(bool, tcp);
    QFETCH(QStringList, options);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, reports);
    QFETCH(int, minDelayMs);
    QFETCH(QStringList, sent);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString airLog = dir.filePath(u"air.jsonl"_s);
    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + options + QStringList{u"--air-log"_s, airLog}), qPrintable(sim.errorOutput()));
    // The log's times are in whole milliseconds, so the lower bound is set one millisecond early
    // to allow for rounding.
    const QDateTime started = QDateTime::currentDateTimeUtc().addMSecs(-1);

    SmsPeer peer(tcp, u"127.0.0.3"_s, sim.smsPort());
    QVERIFY(peer.open());
    const QString number = u"13900000000"_s;
    qint64 firstSend = -1;
    for (const QString& text : std::as_const(texts)) {
        const qint64 at = peer.send(sendFrame(number, text));
        // Only the first send starts the measurement. In the busy case the delay thus runs from
        // "first" to its own report, past the refusal of "second".
        if (firstSend < 0)
            firstSend = at;
        // One frame per arrival on TCP: the next goes once the box has this one.
        QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx 127\\.0\\.0\\.3 (tcp|udp) number=13900000000 "_s)));
    }
    // Every frame is answered, or left unanswered, once; nothing comes after.
    QCOMPARE(sim.waitForLines(QRegularExpression(u"^(sms-tx 127\\.0\\.0\\.3 (tcp|udp) report|sms-no-report 127\\.0\\.0\\.3)"_s),
                              int(texts.size()), 10000).size(), texts.size());
    // Marks the end of the reports: any extra one would stand before this message and break the
    // comparison.
    sim.send(u"incoming 10086 t x"_s);
    const QByteArray incoming = utf16(u"00510086"_s + u"01tx"_s);
    QTRY_COMPARE(peer.received, reports + incoming);
    // Where no report is expected the byte count is 0, and this is the arrival of the marker
    // message, with a minimum delay of 0.
    const qint64 reported = peer.arrivalOf(reports.size()) - firstSend;
    QVERIFY2(reported >= minDelayMs, qPrintable(u"the last report came after %1 ms"_s.arg(reported)));

    const QStringList lines = readLines(airLog);
    QCOMPARE(lines.size(), sent.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonObject line = QJsonDocument::fromJson(lines.at(i).toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // QJsonObject returns its keys sorted, so this checks which keys there are and not their
        // order in the file.
        QCOMPARE(line.keys(), (QStringList{u"at"_s, u"box"_s, u"text"_s, u"to"_s}));
        QCOMPARE(line.value(u"box"_s).toString(), u"127.0.0.3"_s);
        QCOMPARE(line.value(u"to"_s).toString(), number);
        QCOMPARE(line.value(u"text"_s).toString(), sent.at(i));
        const QString at = line.value(u"at"_s).toString();
        // The format is checked as text first, because parsing alone would also accept other
        // spellings of the same time.
        QVERIFY2(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s).match(at).hasMatch(), qPrintable(at));
        const QDateTime when = QDateTime::fromString(at, Qt::ISODateWithMs);
        QVERIFY(when >= started && when <= QDateTime::currentDateTimeUtc());
    }
}

void TestSimSms::lateReportGoesToItsSender_data()
{
    QTest::addColumn<bool>("firstOverTcp");
    QTest::newRow("both over udp") << false;
    QTest::newRow("first over tcp") << true;
}

void TestSimSms::lateReportGoesToItsSender()
{
    QFETCH(bool, firstOverTcp);
    NcSimProcess sim;
    QVERIFY(sim.start(kBase + QStringList{u"--send-time"_s, u"1000"_s}));
    // The second client is the box's last UDP sender when the first report is due.
    SmsPeer first(firstOverTcp, u"127.0.0.2"_s, sim.smsPort());
    SmsPeer second(false, u"127.0.0.2"_s, sim.smsPort());
    QVERIFY(first.open());
    QVERIFY(second.open());
    first.send(sendFrame(u"1"_s, u"a"_s));
    // The second frame may go only after the box has taken the first, otherwise the wrong one
    // could be refused.
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx 127\\.0\\.0\\.2 .* text=a$"_s)));
    second.send(sendFrame(u"2"_s, u"b"_s));
    QTRY_COMPARE(second.received, utf16(u"23"_s));
    QTRY_COMPARE(first.received, utf16(u"1"_s));
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-tx 127\\.0\\.0\\.2 (tcp|udp) report 1$"_s)));
    // Checked again after the report is logged, to show that it did not also go to the later
    // sender.
    QCOMPARE(second.received, utf16(u"23"_s));

    // After its report the modem takes the next message.
    second.send(sendFrame(u"2"_s, u"b"_s));
    QTRY_COMPARE(second.received, utf16(u"23"_s) + utf16(u"1"_s));
    QCOMPARE(first.received, utf16(u"1"_s));
}

void TestSimSms::settingsPerDevice()
{
    QTemporaryFile settings;
    QVERIFY(settings.open());
    // A device's own section overrides the one for all devices. A limit of 0 means none, as "abc"
    // passes it at 127.0.0.3.
    settings.write("[*]\nmax-text=2\n[127.0.0.3]\nmax-text=0\nreport=fail:1\n");
    settings.close();
    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + QStringList{u"--settings"_s, settings.fileName(), u"--send-time"_s, u"50"_s}),
             qPrintable(sim.errorOutput()));
    SmsPeer second(false, u"127.0.0.2"_s, sim.smsPort());
    SmsPeer third(false, u"127.0.0.3"_s, sim.smsPort());
    QVERIFY(second.open());
    QVERIFY(third.open());
    second.send(sendFrame(u"1"_s, u"abc"_s));
    third.send(sendFrame(u"1"_s, u"abc"_s));
    QTRY_COMPARE(second.received, utf16(u"20"_s));
    QTRY_COMPARE(third.received, utf16(u"21"_s));

    // Shares that add up to more than every send stop the start.
    NcSimProcess refused;
    // Each rate is valid alone, but together they make 1.2, so the process must refuse to start
    // and say why.
    QVERIFY(!refused.start(kBase + QStringList{u"--fail-rate"_s, u"0.6"_s, u"--timeout-rate"_s, u"0.6"_s}, 5000));
    QVERIFY(refused.errorOutput().contains(u"add up to more than 1"_s));
}

void TestSimSms::consoleCommandForOneDevice()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase));
    TcpClient second;
    TcpClient third;
    QVERIFY(second.connectTo(u"127.0.0.2"_s, sim.smsPort()));
    QVERIFY(third.connectTo(u"127.0.0.3"_s, sim.smsPort()));
    QCOMPARE(sim.waitForLines(QRegularExpression(u"^sms-connect "_s), 2).size(), 2);
    UdpPeer udp;
    // A datagram from this client is what makes the box send UDP frames to it; the single answer
    // is its report.
    udp.sendTo(sendFrame(u"1"_s, u"x"_s), u"127.0.0.2"_s, sim.smsPort());
    QTRY_COMPARE(udp.received.size(), 1);

    sim.send(u"device 127.0.0.3 incoming 10086 t only"_s);
    sim.send(u"device 127.0.0.2 raw 39 00"_s);
    sim.send(u"incoming 10086 t all"_s);
    const QByteArray all = utf16(u"00510086"_s + u"01t"_s + u"all"_s);
    // Had the command for one device leaked to the other, that text would show up in the second
    // client's stream too. The final message for all devices ends both streams.
    QTRY_COMPARE(third.received, utf16(u"00510086"_s + u"01t"_s + u"only"_s) + all);
    QTRY_COMPARE(second.received, utf16(u"9"_s) + all);
    QTRY_COMPARE(udp.received.size(), 3);
    QCOMPARE(udp.received.at(1).data(), utf16(u"9"_s));
    QCOMPARE(udp.received.at(2).data(), all);

    sim.send(u"device 127.0.0.9 close"_s);
    // An unknown address gives an error on the console, and the simulator goes on running, as the
    // next command shows.
    QTRY_VERIFY(sim.errorOutput().contains(u"no device at 127.0.0.9"_s));
    QSignalSpy closed(&third.socket, &QTcpSocket::disconnected);
    sim.send(u"device 127.0.0.3 close"_s);
    QVERIFY(closed.wait(5000));
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-disconnect 127\\.0\\.0\\.3$"_s)));
    // Closing one device's connections leaves the other's open.
    QCOMPARE(second.socket.state(), QAbstractSocket::ConnectedState);
}

void TestSimSms::incomingEveryReachesEachDevice()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase + QStringList{u"--incoming-every"_s, u"100"_s}));
    TcpClient tcp;
    QVERIFY(tcp.connectTo(u"127.0.0.3"_s, sim.smsPort()));
    // Over UDP a device knows its client once a datagram has come from it.
    UdpPeer udp;
    // This text is not a valid send frame, yet it is enough to make the sender known to the
    // device.
    udp.sendTo(utf16(u"hello"_s), u"127.0.0.2"_s, sim.smsPort());
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx-invalid 127\\.0\\.0\\.2 udp "_s)));
    // Only the start can be compared, up to the length of the time, because the time itself
    // differs from run to run.
    const QByteArray head = utf16(u"01113900000000"_s + u"17"_s);
    QTRY_VERIFY(udp.received.size() >= 2);
    for (const QNetworkDatagram& d : std::as_const(udp.received)) {
        QVERIFY(d.data().startsWith(head));
        QCOMPARE(d.senderAddress().toString(), u"127.0.0.2"_s);
    }
    // Counting the start within the stream finds repeated messages even when TCP delivers several
    // at once.
    QTRY_VERIFY(tcp.received.count(head) >= 2);
    QVERIFY(tcp.received.startsWith(head));
}

namespace {
qint64 realtimeNs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    // Widened to 64 bits before multiplying, as the nanoseconds since 1970 do not fit into 32.
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The state letter of a process in /proc ('T' once a SIGSTOP has stopped it).
char processState(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // search is for the last one. The state follows after a space: in "123 (ncsim) S" the
    // parenthesis is at index 10 and the state at 12.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
}
} // namespace

// With --rx-times each datagram to a device is logged first with the time
// the kernel took it in: a frame sent while the simulator was stopped is
// stamped with the moment it was sent, not the later moment it was read.
void TestSimSms::receiveTimesAreWhenTheFrameLeft()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase + QStringList{u"--rx-times"_s}));
    const qint64 pid = sim.processId();
    QVERIFY(pid > 0);
    UdpPeer udp;
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    // The signal takes effect a little later, so without this wait the simulator might still read
    // the first frame before it stops.
    QTRY_COMPARE(processState(pid), 'T');
    const qint64 before = realtimeNs();
    udp.sendTo(sendFrame(u"10086"_s, u"a"_s), u"127.0.0.3"_s, sim.smsPort());
    udp.sendTo(utf16(u"hello"_s), u"127.0.0.2"_s, sim.smsPort());
    // Taken before the simulator goes on, so a stamp made at reading time would be later than this
    // and fail the range check.
    const qint64 after = realtimeNs();
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);

    // Two frames give two lines each, a time line and then the frame's own; the prefix matches all
    // of these kinds.
    const QStringList lines = sim.waitForLines(QRegularExpression(u"^sms-rx"_s), 4);
    QCOMPARE(lines.size(), 4);
    static const QRegularExpression kAt(u"^sms-rx-at (\\S+) udp ns=(\\d+)$"_s);
    const QString addresses[2] = {u"127.0.0.3"_s, u"127.0.0.2"_s};
    // Starting from the time before the first send and moving on to each stamp also checks that
    // the stamps follow the order of sending.
    qint64 previous = before;
    for (int i = 0; i < 2; ++i) {
        const auto at = kAt.match(lines.at(2 * i));
        QVERIFY2(at.hasMatch(), qPrintable(lines.at(2 * i)));
        QCOMPARE(at.captured(1), addresses[i]);
        const qint64 ns = at.captured(2).toLongLong();
        QVERIFY2(ns >= previous && ns <= after, qPrintable(u"%1 not in %2..%3"_s.arg(ns).arg(previous).arg(after)));
        previous = ns;
        // Its frame's own line follows it, whatever the frame is.
        QVERIFY2(lines.at(2 * i + 1).startsWith(u"sms-rx"_s + (i == 0 ? u" "_s : u"-invalid "_s) + addresses[i]),
                 qPrintable(lines.at(2 * i + 1)));
    }
    // Without the option there are none.
    NcSimProcess plain;
    QVERIFY(plain.start(kBase));
    udp.sendTo(sendFrame(u"10086"_s, u"b"_s), u"127.0.0.2"_s, plain.smsPort());
    QVERIFY(plain.waitForLine(QRegularExpression(u"^sms-rx 127\\.0\\.0\\.2 udp "_s)));
    // A time line would come before the frame's own line, so once that one is there the absence is
    // certain.
    QVERIFY(plain.lines().filter(u"sms-rx-at"_s).isEmpty());
}

// The test's sockets need an application object and its event loop, but no GUI.
QTEST_GUILESS_MAIN(TestSimSms)
#include "tst_ncsim_sms.moc"
