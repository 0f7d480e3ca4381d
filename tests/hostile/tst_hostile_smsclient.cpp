// The demo client's window against hostile network input, inside a network
// namespace of its own. Over UDP, floods of junk, of 64 KiB datagrams and of
// junk with good incoming messages mixed in hit the window's open endpoint from
// many addresses; over TCP the device sends megabytes in one piece, resets the
// connection in the middle of a frame, or closes it behind its last bytes.
// The window must keep handling its timers (a 10 ms timer measures the longest
// gap between its ticks), its memory must stay within what its log holds, every
// good frame that the socket handed over must be one line of the log, and the
// lamp and the captions must follow the socket.

#include "HostileSupport.h"
#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>
#include <net/SocketControl.h>
#include <ui/FrmMain.h>
#include <widgets/Lamp.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kSources = 50;
constexpr qint64 kFloodMilliseconds = 10000;
constexpr int kGapBoundMs = 200 * kTimeStretch;
constexpr quint16 kDevicePort = 1234;

const QString kUnknown = u"Unknow Error!"_s;
const QString kNumber = u"13900000000"_s;
const QString kTime = u"24/05/01,08:30:00"_s;

// Datagrams that the kernel dropped for the UDP socket bound to `port` on any
// address, from the socket table of this namespace; -1 when it cannot be read.
qint64 kernelDrops(quint16 port)
{
    QFile table(u"/proc/net/udp"_s);
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = "00000000:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 12 && fields.at(1) == local)
            return fields.last().toLongLong();
    }
    return -1;
}

// An incoming message from the device, whose content carries a serial number,
// padded with `padding` so that a frame can be made to any even size.
QString incomingContent(quint64 serial, qsizetype padding = 0)
{
    return u"序号"_s + QString::number(serial).rightJustified(8, u'0') + QString(padding, u'好');
}

QByteArray incomingFrame(const QString& content)
{
    return sms::encodeUtf16Le(u"0"_s + QString::number(kNumber.size()) + kNumber + QString::number(kTime.size()) + kTime
                   + content);
}

QString incomingLine(const QString& content)
{
    return u"[时间"_s + kTime + u"][号码"_s + kNumber + u']' + content;
}

bool showsLamp(const FrmMain& window, int image)
{
    return window.PicState->pixmap().toImage() == platform::lampImage(image).toImage();
}

QByteArray noise(QRandomGenerator& rng, int minSize, int maxSize)
{
    QByteArray bytes(minSize + rng.bounded(maxSize - minSize + 1), Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(rng.bounded(256));
    return bytes;
}

// Junk that can only be an unrecognised frame: its first code unit is no digit.
// Its size is odd, so that no junk datagram has the size of a good frame.
QByteArray unrecognised(QRandomGenerator& rng, int maxSize)
{
    QByteArray bytes = noise(rng, 1, maxSize);
    if (bytes.size() % 2 == 0)
        bytes.chop(1);
    if (bytes.size() >= 2)
        bytes[1] = static_cast<char>(0x01 | rng.bounded(256));
    return bytes;
}

constexpr quint64 kGoodEvery = 7;
constexpr int kLargestDatagram = 65507;
// Serials sit in the content; the good 64 KiB frame fills the largest even size.
const qsizetype kHugePadding = (kLargestDatagram - 1) / 2 - (3 + 11 + 2 + 17 + 2 + 8);

// Any code unit but those that the text box takes as the end of a line: the
// device passes on whatever the sender's phone put in a message.
QString randomContent(quint64 serial)
{
    QRandomGenerator rng(static_cast<quint32>(serial));
    QString content = incomingContent(serial);
    content.reserve(content.size() + kHugePadding);
    while (content.size() < 10 + kHugePadding) {
        const auto unit = static_cast<char16_t>(rng.bounded(0x10000));
        const bool lineEnd = unit == u'\r' || unit == u'\n' || unit == 0x2028 || unit == 0x2029 || unit == 0xFDD0
                             || unit == 0xFDD1;
        if (!lineEnd)
            content.append(QChar(unit));
    }
    return content;
}

Flood::Datagram randomDatagram(quint64, QRandomGenerator& rng)
{
    return {noise(rng, 0, 512), false};
}

Flood::Datagram mixedDatagram(quint64 index, QRandomGenerator& rng)
{
    if (index % kGoodEvery == kGoodEvery - 1)
        return {incomingFrame(incomingContent(index)), true};
    return {unrecognised(rng, 512), false};
}

Flood::Datagram hugeDatagram(quint64 index, QRandomGenerator& rng)
{
    if (index % 50 == 49)
        return {incomingFrame(incomingContent(index, kHugePadding)), true};
    QByteArray bytes = unrecognised(rng, 64);
    bytes.append(QByteArray(kLargestDatagram - bytes.size(), 'z'));
    return {bytes, false};
}

Flood::Datagram randomTextDatagram(quint64 index, QRandomGenerator& rng)
{
    if (index % 2 == 1)
        return {incomingFrame(randomContent(index)), true};
    return {unrecognised(rng, 512), false};
}

// A device that accepts one TCP connection and plays one scenario on it from a
// thread of its own, with blocking calls, as a device on the network would.
class TcpDevice {
public:
    using Script = std::function<void(int connection, TcpDevice& device)>;

    explicit TcpDevice(const QString& address)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
        socklen_t size = sizeof local;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return;
        m_port = ntohs(local.sin_port);
    }
    ~TcpDevice()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    void run(Script script)
    {
        m_thread = std::thread([this, script] {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            m_accepted = true;
            script(connection, *this);
            m_finished = true;
        });
    }
    // Blocking send of everything; false when the connection failed.
    bool sendAll(int connection, const QByteArray& bytes)
    {
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            const ssize_t n = ::send(connection, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            offset += n;
            m_sent += static_cast<quint64>(n);
        }
        return true;
    }
    void waitForGo()
    {
        while (!m_go && !m_quit)
            std::this_thread::yield();
        m_go = false;
    }
    void go() { m_go = true; }
    bool accepted() const { return m_accepted; }
    bool finished() const { return m_finished; }
    quint64 sent() const { return m_sent; }

    // Ends the connection with a reset instead of an orderly close.
    static void reset(int connection)
    {
        const linger abortive{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(connection);
    }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_quit{false};  // the test is over: every wait ends
    std::atomic<bool> m_accepted{false};
    std::atomic<bool> m_finished{false};
    std::atomic<quint64> m_sent{0};
};

}  // namespace

class HostileSmsClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void udpFloodsAreLoggedAsTheyCame_data();
    void udpFloodsAreLoggedAsTheyCame();
    void tcpDeviceMisbehaves_data();
    void tcpDeviceMisbehaves();

private:
    void countDeliveries(qsizetype goodSize);
    QStringList logLines() const;
    qint64 logChars() const { return m_window->TxtRecvInfo->document()->characterCount(); }
    void report(const char* what, qint64 beforeKiB) const;

    QString m_host;
    QStringList m_devices;
    std::unique_ptr<FrmMain> m_window;
    QStringList m_messages;
    platform::MessageHook m_previousHook;
    Watch m_watch;
    quint64 m_delivered = 0;      // DataArrival events that the window handled
    quint64 m_deliveredBytes = 0;
    quint64 m_deliveredGood = 0;  // of them, datagrams of a good frame's size
};

void HostileSmsClient::initTestCase()
{
    m_host = qEnvironmentVariable("NC_NETNS_HOST");
    m_devices = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts);
    if (m_devices.size() < kSources || m_host.isEmpty())
        QSKIP("needs a namespace of this run with enough device addresses (scripts/netns-run --hosts 50)");
    platform::setProgramTitle(sms::edition().title.toString());
}

void HostileSmsClient::init()
{
    m_messages.clear();
    m_previousHook = platform::setMessageHook(
        [this](QWidget*, const QString&, const QString& text) { m_messages << text; });
    m_window = std::make_unique<FrmMain>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->TxtIP->setText(m_devices.first());
    m_delivered = 0;
    m_deliveredBytes = 0;
    m_deliveredGood = 0;
}

void HostileSmsClient::cleanup()
{
    m_window.reset();
    platform::setMessageHook(std::move(m_previousHook));
}

// Counts what the socket handed to the window; connected after the window's
// own handler, so each count comes once the window has taken the frame.
void HostileSmsClient::countDeliveries(qsizetype goodSize)
{
    connect(m_window->Winsock1, &platform::SocketControl::DataArrival, this, [this, goodSize](qint32 bytes) {
        ++m_delivered;
        m_deliveredBytes += static_cast<quint64>(bytes);
        if (bytes == goodSize)
            ++m_deliveredGood;
    });
}

QStringList HostileSmsClient::logLines() const
{
    // Each log line ends in CR LF, which the text box keeps as one line break:
    // the block behind the last line is empty.
    QStringList lines;
    const QTextDocument* document = m_window->TxtRecvInfo->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        lines << block.text();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void HostileSmsClient::report(const char* what, qint64 beforeKiB) const
{
    qInfo("%s: longest gap between 10 ms ticks %lld ms over %lld ticks; resident %lld KiB -> %lld KiB, peak %lld KiB; "
          "log %lld characters in %d blocks",
          what, m_watch.maxGap(), m_watch.ticks(), beforeKiB, residentKiB(), m_watch.peakKiB(), logChars(),
          m_window->TxtRecvInfo->document()->blockCount());
}

void HostileSmsClient::udpFloodsAreLoggedAsTheyCame_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<qint64>("gapBoundMs");

    QTest::newRow("random datagrams") << 0 << quint64(200000) << qint64(kGapBoundMs);
    QTest::newRow("junk with good incoming messages") << 1 << quint64(200000) << qint64(kGapBoundMs);
    QTest::newRow("64 KiB datagrams") << 2 << quint64(4000) << qint64(kGapBoundMs);
    // A line of 32 K characters from all over the code space makes the text
    // box load glyphs from many fallback fonts: a few hundred milliseconds for
    // the first such line, about a hundred for each later one that comes into
    // view. The window must still come back; it cannot be quick.
    QTest::newRow("64 KiB messages of any characters") << 3 << quint64(400) << qint64(2000 * kTimeStretch);
}

void HostileSmsClient::udpFloodsAreLoggedAsTheyCame()
{
    QFETCH(int, kind);
    QFETCH(quint64, count);
    QFETCH(qint64, gapBoundMs);
    const Flood::Payload payloads[] = {randomDatagram, mixedDatagram, hugeDatagram, randomTextDatagram};
    const qsizetype goodSizes[] = {-1, incomingFrame(incomingContent(0)).size(),
                                   incomingFrame(incomingContent(0, kHugePadding)).size(), kLargestDatagram - 1};
    QCOMPARE(goodSizes[2], kLargestDatagram - 1);

    // Inside the namespace every port is free; one that the system picks is
    // certainly so.
    quint16 localPort = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0));
        localPort = probe.localPort();
    }
    m_window->TxtRemotePort->setText(QString::number(kDevicePort));
    m_window->TxtLocalPort->setText(QString::number(localPort));
    m_window->OptUDP->click();
    m_window->CmdStart->click();
    QCOMPARE(m_window->CmdStart->text(), u"关闭UDP"_s);
    QVERIFY(showsLamp(*m_window, 2));
    QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Open));
    QCOMPARE(m_window->Winsock1->LocalPort(), qint32(localPort));
    countDeliveries(goodSizes[kind]);
    const qint64 dropsBefore = kernelDrops(localPort);
    QVERIFY2(dropsBefore == 0, "the socket table of the namespace does not show the window's port");

    const qint64 before = residentKiB();
    m_watch.start();
    QElapsedTimer clock;
    clock.start();
    quint64 sent = 0, bytes = 0, good = 0, incomingType = 0;
    size_t senders = 0;
    {
        // A frame that begins with the incoming-message type may be dropped as
        // invalid or take several lines: such junk is counted apart.
        Flood flood(m_devices.mid(0, kSources), QHostAddress(m_host).toIPv4Address(), localPort, count,
                    kFloodMilliseconds, payloads[kind], [](const Flood::Datagram& d) {
                        return !d.good && d.bytes.startsWith(QByteArrayView("0\0", 2));
                    });
        senders = flood.sources();
        QTRY_VERIFY_WITH_TIMEOUT(flood.done(), kFloodMilliseconds + 5000);
        sent = flood.sent();
        bytes = flood.bytes();
        good = flood.good();
        incomingType = flood.marked();
    }
    const qint64 floodMs = clock.elapsed();
    // Every datagram either reached the window or was dropped by the kernel
    // because the receive buffer was full; once the two add up, the window
    // has handled everything that reached it.
    QTRY_VERIFY_WITH_TIMEOUT(m_delivered + quint64(qMax<qint64>(0, kernelDrops(localPort))) >= sent, 60000);
    const qint64 drainedMs = clock.elapsed();
    m_watch.stop();
    const auto drops = static_cast<quint64>(kernelDrops(localPort));
    const QStringList lines = logLines();
    qsizetype goodLines = 0;
    qsizetype unknownLines = 0;
    QSet<quint64> serials;
    bool goodLinesExact = true;
    for (const QString& line : lines) {
        if (line == kUnknown) {
            ++unknownLines;
            continue;
        }
        const QString prefix = incomingLine(u"序号"_s);
        if (!line.startsWith(prefix))
            continue;
        const quint64 serial = line.mid(prefix.size(), 8).toULongLong();
        const QString content = kind == 3   ? randomContent(serial)
                                : kind == 2 ? incomingContent(serial, kHugePadding)
                                            : incomingContent(serial);
        if (line != incomingLine(content) || serials.contains(serial)) {
            qWarning("serial %llu logged as %lld characters, sent as %lld", static_cast<unsigned long long>(serial),
                     static_cast<long long>(line.size()), static_cast<long long>(incomingLine(content).size()));
            goodLinesExact = false;
        }
        serials.insert(serial);
        ++goodLines;
    }
    qInfo("%s: %llu datagrams (%llu bytes, %llu good frames) from %zu addresses in %lld ms, handled by %lld ms; "
          "delivered %llu (%llu of a good frame's size), kernel drops %llu; %lld log lines: %lld good, %lld \"%s\"",
          QTest::currentDataTag(), static_cast<unsigned long long>(sent), static_cast<unsigned long long>(bytes),
          static_cast<unsigned long long>(good), senders, floodMs, drainedMs,
          static_cast<unsigned long long>(m_delivered), static_cast<unsigned long long>(m_deliveredGood),
          static_cast<unsigned long long>(drops), static_cast<long long>(lines.size()),
          static_cast<long long>(goodLines), static_cast<long long>(unknownLines), qPrintable(kUnknown));
    report(QTest::currentDataTag(), before);

    QVERIFY(sent > 0);
    QCOMPARE(m_delivered + drops, sent);
    QVERIFY2(m_watch.maxGap() < gapBoundMs, "the window thread stalled under the flood");
    QVERIFY2(goodLinesExact, "a good frame was logged changed or twice");
    if (kind == 0) {
        // Only junk that begins with the incoming-message type can be dropped as
        // invalid or take more than one line; everything else is one line.
        QVERIFY(quint64(lines.size()) + incomingType >= m_delivered);
        QVERIFY(quint64(unknownLines) <= m_delivered);
    } else {
        // Every datagram that the window took is exactly one line, and every
        // good frame among them is its own line.
        QCOMPARE(quint64(lines.size()), m_delivered);
        QCOMPARE(quint64(goodLines), m_deliveredGood);
        QCOMPARE(quint64(unknownLines), m_delivered - m_deliveredGood);
        QVERIFY(m_deliveredGood + drops >= good);
    }
    // What the log holds justifies its memory: the text twice over (the text
    // and its layout), a fixed cost per line of the text box, and the slack of
    // the allocator and of the socket's buffers.
    const qint64 allowedKiB = 64 * 1024 + (4 * logChars() + 1024 * qint64(lines.size())) / 1024;
    qInfo("%s: resident growth %lld KiB, allowed %lld KiB", QTest::currentDataTag(), m_watch.peakKiB() - before,
          allowedKiB);
    if (kResidentSizeMeaningful)
        QVERIFY2(m_watch.peakKiB() - before < allowedKiB, "memory grew beyond what the log holds");

    // The endpoint is still open and the window still itself: it answers the
    // last sender, one of the flood's addresses, and closes when asked.
    QVERIFY(m_devices.mid(0, kSources).contains(m_window->TxtIP->text()));
    QCOMPARE(m_window->CmdStart->text(), u"关闭UDP"_s);
    QVERIFY(showsLamp(*m_window, 2));
    QVERIFY(!m_window->OptTCP->isEnabled());
    QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Open));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'|')));
    m_window->CmdStart->click();
    QCOMPARE(m_window->CmdStart->text(), u"开启UDP"_s);
    QVERIFY(showsLamp(*m_window, 1));
    QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Closed));
}

void HostileSmsClient::tcpDeviceMisbehaves_data()
{
    QTest::addColumn<int>("scenario");
    QTest::newRow("megabytes in one piece") << 0;
    QTest::newRow("reset in the middle of a frame") << 1;
    QTest::newRow("close behind a megabyte") << 2;
    QTest::newRow("reset behind a megabyte") << 3;
    QTest::newRow("reset before the window saw the connection") << 4;
}

void HostileSmsClient::tcpDeviceMisbehaves()
{
    QFETCH(int, scenario);
    constexpr qsizetype kHugeChars = 4 * 1024 * 1024;
    const QString hugeContent = QString(kHugeChars, u'x');
    const QByteArray huge = incomingFrame(hugeContent);
    const QByteArray marker = incomingFrame(incomingContent(42));
    // Cut inside the number: the time length is missing, so the frame is invalid.
    const QByteArray cutInNumber = incomingFrame({}).left(2 * (3 + 5));
    const QByteArray megabyte = incomingFrame(QString(512 * 1024, u'y'));

    TcpDevice device(m_devices.first());
    QVERIFY(device.port() != 0);
    const TcpDevice::Script scripts[] = {
        [&](int connection, TcpDevice& self) {
            // Several MiB in one send, then, once all of it has been taken, one
            // good frame on its own.
            if (self.sendAll(connection, huge)) {
                self.waitForGo();
                self.sendAll(connection, marker);
            }
            self.waitForGo();
            ::close(connection);
        },
        [&](int connection, TcpDevice& self) {
            // A frame cut short in its number, and a reset instead of the rest.
            if (self.sendAll(connection, cutInNumber))
                self.waitForGo();
            TcpDevice::reset(connection);
        },
        [&](int connection, TcpDevice& self) {
            // A megabyte, and the orderly close right behind its last byte.
            self.sendAll(connection, megabyte);
            ::shutdown(connection, SHUT_WR);
            self.waitForGo();
            ::close(connection);
        },
        [&](int connection, TcpDevice& self) {
            // A megabyte, and a reset while the window may still be reading it:
            // whatever had not left the device is lost with the connection.
            self.waitForGo();
            self.sendAll(connection, megabyte);
            TcpDevice::reset(connection);
        },
        [&](int connection, TcpDevice& self) {
            // A device that takes the connection, sends its burst and drops
            // the connection at once.
            self.sendAll(connection, megabyte);
            TcpDevice::reset(connection);
        },
    };
    device.run(scripts[scenario]);

    m_window->TxtRemotePort->setText(QString::number(device.port()));
    countDeliveries(marker.size());
    quint64 deliveredAtClose = 0;
    int closes = 0;
    const QObject closeWatch;
    connect(m_window->Winsock1, &platform::SocketControl::CloseEvent, &closeWatch, [&] {
        deliveredAtClose = m_deliveredBytes;
        ++closes;
    });
    // How the window looked when the link came up: a device that closes right
    // behind its burst may have ended the link before the test looks again.
    bool connected = false;
    bool litAtConnect = false;
    QString captionAtConnect;
    connect(m_window->Winsock1, &platform::SocketControl::ConnectEvent, &closeWatch, [&] {
        connected = true;
        litAtConnect = showsLamp(*m_window, 2);
        captionAtConnect = m_window->CmdStart->text();
    });
    const qint64 before = residentKiB();
    m_watch.start();
    m_window->CmdStart->click();
    if (scenario == 4) {
        // The window's thread does not turn before the reset has been sent, so
        // the socket learns of the connection and of its end at the same time.
        QElapsedTimer waited;
        waited.start();
        while (!device.finished() && waited.elapsed() < 10000)
            std::this_thread::yield();
        QVERIFY(device.finished());
        // The device is gone: the window must not go on showing a link to it.
        // (Qt's own connect would take the reset for a connection still being
        // set up and connect again, to a queue that nobody serves; the socket
        // control makes its connections itself.)
        const auto settled = [this] {
            const qint16 state = m_window->Winsock1->State();
            return state != platform::SocketControl::Connecting && state != platform::SocketControl::ConnectionPending
                   && state != platform::SocketControl::ResolvingHost;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        qInfo("%s: socket State %d, caption %s, messages: %s", QTest::currentDataTag(),
              int(m_window->Winsock1->State()), qPrintable(m_window->CmdStart->text()),
              qPrintable(m_messages.join(u'|')));
        QVERIFY(m_window->Winsock1->State() != platform::SocketControl::Connected && !showsLamp(*m_window, 2));
        return;
    }
    QTRY_VERIFY(device.accepted());
    QTRY_VERIFY_WITH_TIMEOUT(connected, 30000);
    QVERIFY(litAtConnect);
    QCOMPARE(captionAtConnect, u"断开网络"_s);
    if (scenario != 2) {
        // The other devices keep the link up until the test lets them go on.
        QVERIFY(showsLamp(*m_window, 2));
        QCOMPARE(m_window->CmdStart->text(), u"断开网络"_s);
    }

    switch (scenario) {
    case 0: {
        QTRY_COMPARE_WITH_TIMEOUT(m_deliveredBytes, quint64(huge.size()), 60000);
        const quint64 hugeEvents = m_delivered;
        const QStringList lines = logLines();
        // However the bytes came in receive events, each event is one frame:
        // the first begins the incoming message, the rest begin inside its
        // content and are unrecognised.
        QCOMPARE(quint64(lines.size()), hugeEvents);
        QVERIFY(lines.first().startsWith(incomingLine({})));
        QVERIFY(hugeContent.startsWith(lines.first().mid(incomingLine({}).size())));
        QCOMPARE(lines.count(kUnknown), lines.size() - 1);
        qInfo("%s: %lld bytes in one send became %llu receive events, the first a line of %lld characters",
              QTest::currentDataTag(), static_cast<long long>(huge.size()),
              static_cast<unsigned long long>(hugeEvents), static_cast<long long>(lines.first().size()));
        device.go();
        QTRY_COMPARE(m_deliveredGood, quint64(1));
        QCOMPARE(logLines().last(), incomingLine(incomingContent(42)));
        QCOMPARE(quint64(logLines().size()), hugeEvents + 1);
        // The link is still up and looks it.
        QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Connected));
        QVERIFY(showsLamp(*m_window, 2));
        QCOMPARE(m_window->CmdStart->text(), u"断开网络"_s);
        QVERIFY(!m_window->OptUDP->isEnabled());
        m_window->CmdStart->click();
        QCOMPARE(m_window->CmdStart->text(), u"连接网络"_s);
        QVERIFY(showsLamp(*m_window, 1));
        QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Closed));
        device.go();
        break;
    }
    case 1:
        QTRY_COMPARE(m_deliveredBytes, quint64(cutInNumber.size()));
        // The cut frame adds nothing to the log, but names its sender.
        QCOMPARE(logLines(), QStringList());
        QCOMPARE(m_window->TxtIP->text(), m_devices.first());
        QCOMPARE(m_window->TxtRemotePort->text(), QString::number(device.port()));
        device.go();
        // A reset is the device's end of the connection: the link shows closed.
        QTRY_COMPARE(m_window->CmdStart->text(), u"连接网络"_s);
        QVERIFY(showsLamp(*m_window, 1));
        QVERIFY(m_window->OptUDP->isEnabled());
        QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Closed));
        break;
    default:
        device.go();
        QTRY_COMPARE_WITH_TIMEOUT(closes, 1, 30000);
        // The close is announced once the last byte that arrived has been
        // handed over; an orderly close loses none.
        QCOMPARE(deliveredAtClose, m_deliveredBytes);
        if (scenario == 2)
            QCOMPARE(m_deliveredBytes, quint64(megabyte.size()));
        QVERIFY(m_deliveredBytes <= quint64(megabyte.size()));
        QCOMPARE(quint64(logLines().size()), m_delivered);
        QCOMPARE(m_window->CmdStart->text(), u"连接网络"_s);
        QVERIFY(showsLamp(*m_window, 1));
        QVERIFY(m_window->OptUDP->isEnabled());
        QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Closed));
        device.go();
        break;
    }
    m_watch.stop();
    QTRY_VERIFY(device.finished());
    qInfo("%s: device sent %llu bytes, the window took %llu in %llu receive events",
          QTest::currentDataTag(), static_cast<unsigned long long>(device.sent()),
          static_cast<unsigned long long>(m_deliveredBytes), static_cast<unsigned long long>(m_delivered));
    report(QTest::currentDataTag(), before);
    QVERIFY2(m_watch.maxGap() < kGapBoundMs, "the window thread stalled while the device sent");
    // The log holds at most one character per two bytes the device sent, and a
    // line end and an "Unknow Error!" per receive event.
    QVERIFY(quint64(logChars()) <= device.sent() / 2 + 16 * (m_delivered + 1));
    const qint64 allowedKiB = 64 * 1024 + 8 * qint64(device.sent()) / 1024;
    qInfo("%s: resident growth %lld KiB, allowed %lld KiB", QTest::currentDataTag(), m_watch.peakKiB() - before,
          allowedKiB);
    if (kResidentSizeMeaningful)
        QVERIFY2(m_watch.peakKiB() - before < allowedKiB, "memory grew beyond what the device sent");
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'|')));
    QCOMPARE(closes, scenario == 0 ? 0 : 1);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    HostileSmsClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostile_smsclient.moc"
