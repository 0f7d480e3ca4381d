// The configuration tool's window against hostile network input, inside a
// network namespace of its own: thousands of devices answering one broadcast,
// then floods of junk, of near-miss replies from the devices' own addresses and
// of 64 KiB datagrams at the tool's port. The window must keep handling its
// timers (a 10 ms timer measures the longest gap between its ticks), its memory
// must stay within what the input justifies, and every record of a good reply
// must stay as it was.

#include "HostileSupport.h"
#include <model/CollectionNC.h>
#include <testing/NcSimProcess.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <widgets/Shell.h>

#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

using tidewell::frmMain;

namespace {

constexpr int kDevices = 2000;
constexpr qint64 kFloodMilliseconds = 10000;
constexpr int kGapBoundMs = 200 * kTimeStretch;

QByteArray noise(QRandomGenerator& rng, int maxSize)
{
    QByteArray bytes(rng.bounded(maxSize + 1), Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(rng.bounded(256));
    return bytes;
}

// Datagrams that look like replies but that the parser refuses.
QByteArray nearMissReply(quint64 index, QRandomGenerator& rng)
{
    switch (index % 6) {
    case 0: return "AT+TSMAC=001122334455;+TSPT=\r\nOK\r\n";
    case 1: return "AT+TSMAC=001122334455" + QByteArray(100 + rng.bounded(200), ';') + "\r\nOK\r\n";
    case 2: return "AT+TSMAC\r\nOK\r\n";
    case 3: return "AT+TSID=1\r+TSMAC=001122334455\nOK\r\n";
    case 4: return "AT+TSPT=70000;+TSMAC=FFFFFFFFFFFF\r\nOK\r\n";
    default: return "AT+TSMAC=001122334455;+TSBAUD=9600\nOK\n";  // no CR LF: not a reply at all
    }
}

// 64 KiB datagrams, the largest a UDP datagram can be.
QByteArray hugeDatagram(quint64 index, QRandomGenerator& rng)
{
    constexpr int kMax = 65507;
    switch (index % 4) {
    case 0: return noise(rng, 0).leftJustified(kMax, 'x');
    case 1: return "AT" + QByteArray(kMax - 8, ';') + "\r\nOK\r\n";   // positions past 16 bits
    case 2: return ("+TSMAC " + QByteArray(kMax - 11, 'y')) + "OK\r\n";  // an acknowledgement
    default: return ("AT+TSSCA=" + QByteArray(kMax - 15, '9')) + "\r\nOK\r\n";  // a field beyond 32767
    }
}

}  // namespace

class HostileTidewell : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void floodsLeaveGoodRecordsAndTimers_data();
    void floodsLeaveGoodRecordsAndTimers();

private:
    bool listed(const QString& address) const;
    void sendMarker(QUdpSocket& marker, int round);

    QStringList m_devices;   // answered by the simulator
    QString m_markerAddress; // a host that answers once a flood is over
    QString m_host;
    NcSimProcess m_sim;
    std::unique_ptr<frmMain> m_window;
    QHash<QString, QString> m_goodMacs;  // key -> MAC of the device's good reply
    QStringList m_messages;
    platform::MessageHook m_previousHook;
    Watch m_watch;
};

void HostileTidewell::initTestCase()
{
    const QStringList all = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts);
    m_host = qEnvironmentVariable("NC_NETNS_HOST");
    if (all.size() < kDevices + 1 || m_host.isEmpty())
        QSKIP("needs a namespace of this run with enough device addresses (scripts/netns-run --hosts 2001)");
    m_devices = all.mid(0, kDevices);
    m_markerAddress = all.at(kDevices);
    platform::setProgramTitle(tidewell::edition().title);
    m_previousHook = platform::setMessageHook([this](QWidget*, const QString&, const QString& text) { m_messages << text; });

    QVERIFY2(m_sim.start({u"--addresses"_s, m_devices.join(u','), u"--port"_s, u"0"_s, u"--no-sms"_s}, 30000),
             qPrintable(m_sim.errorOutput()));
    const qint64 before = residentKiB();

    // One broadcast inside the namespace; every device answers from its own address.
    m_watch.start();
    m_window = std::make_unique<frmMain>(QStringLiteral("255.255.255.255"), m_sim.udpPort());
    m_window->show();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->ListViewIP->count(), kDevices, 30000);
    m_watch.stop();
    qInfo("%d replies from distinct addresses: longest gap between 10 ms ticks %lld ms, resident %lld KiB -> %lld KiB "
          "(peak %lld KiB)",
          kDevices, m_watch.maxGap(), before, residentKiB(), m_watch.peakKiB());
    QVERIFY2(m_watch.maxGap() < kGapBoundMs, "the window thread stalled while the replies came in");
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->searchRunning(), 5000);

    for (const auto& entry : tidewell::DevicesNC()) {
        QVERIFY(!entry.record->MAC().isEmpty());
        m_goodMacs.insert(entry.key, entry.record->MAC());
    }
    QCOMPARE(m_goodMacs.size(), kDevices);
    QVERIFY(m_messages.isEmpty());
}

void HostileTidewell::cleanupTestCase()
{
    if (m_window)
        m_window->close();
    m_window.reset();
    m_sim.stop();
    platform::setMessageHook(m_previousHook);
    tidewell::ReleaseDevicesNC();
}

bool HostileTidewell::listed(const QString& address) const
{
    return !m_window->ListViewIP->findItems(address, Qt::MatchExactly).isEmpty();
}

void HostileTidewell::sendMarker(QUdpSocket& marker, int round)
{
    const QByteArray reply = "AT+TSMAC=MARK" + QByteArray::number(round).rightJustified(8, '0') + ";+TSPT=0\r\nOK\r\n";
    marker.writeDatagram(reply, QHostAddress(m_host), static_cast<quint16>(m_window->socket().LocalPort()));
}

void HostileTidewell::floodsLeaveGoodRecordsAndTimers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<int>("sources");      // how many device addresses the flood comes from
    QTest::addColumn<qint64>("allowedKiB"); // growth of the resident size that the input justifies

    // Nothing in a flood of junk justifies keeping anything: the bound is the
    // socket's own receive buffer and the allocator's slack.
    QTest::newRow("random datagrams") << 0 << quint64(200000) << 50 << qint64(48 * 1024);
    QTest::newRow("near-miss replies from the devices") << 1 << quint64(200000) << 500 << qint64(48 * 1024);
    QTest::newRow("64 KiB datagrams") << 2 << quint64(4000) << 50 << qint64(64 * 1024);
}

void HostileTidewell::floodsLeaveGoodRecordsAndTimers()
{
    QFETCH(int, kind);
    QFETCH(quint64, count);
    QFETCH(int, sources);
    QFETCH(qint64, allowedKiB);
    QVERIFY(m_window);
    static int round = 0;
    ++round;

    QUdpSocket marker;
    QVERIFY(marker.bind(QHostAddress(m_markerAddress), 0));

    const std::function<QByteArray(quint64, QRandomGenerator&)> payloads[] = {
        [](quint64, QRandomGenerator& rng) { return noise(rng, 512); },
        nearMissReply,
        hugeDatagram,
    };
    const qint64 before = residentKiB();
    m_watch.start();
    QElapsedTimer clock;
    clock.start();
    quint64 sent = 0;
    quint64 bytes = 0;
    size_t senders = 0;
    {
        QHostAddress target(m_host);
        Flood flood(m_devices.mid(0, sources), target.toIPv4Address(),
                    static_cast<quint16>(m_window->socket().LocalPort()), count, kFloodMilliseconds,
                    [payload = payloads[kind]](quint64 index, QRandomGenerator& rng) {
                        return Flood::Datagram{payload(index, rng)};
                    });
        senders = flood.sources();
        QTRY_VERIFY_WITH_TIMEOUT(flood.done(), kFloodMilliseconds + 5000);
        sent = flood.sent();
        bytes = flood.bytes();
    }
    const qint64 floodMs = clock.elapsed();
    // A good reply after the flood: once it is listed, everything before it in
    // the socket's queue has been handled. It is sent again until it is seen,
    // since a full receive buffer drops datagrams.
    QTRY_VERIFY_WITH_TIMEOUT((listed(m_markerAddress) || (sendMarker(marker, round), false)), 20000);
    const qint64 drainedMs = clock.elapsed();
    m_watch.stop();
    const qint64 after = residentKiB();
    qInfo("%s: %llu datagrams (%llu bytes) from %zu addresses in %lld ms, handled by %lld ms; longest gap between "
          "10 ms ticks %lld ms over %lld ticks; resident %lld KiB -> %lld KiB, peak %lld KiB",
          QTest::currentDataTag(), static_cast<unsigned long long>(sent), static_cast<unsigned long long>(bytes),
          senders, floodMs, drainedMs, m_watch.maxGap(), m_watch.ticks(), before, after, m_watch.peakKiB());

    QVERIFY(sent > 0);
    QVERIFY2(m_watch.maxGap() < kGapBoundMs, "the window thread stalled under the flood");
    if (kResidentSizeMeaningful)
        QVERIFY2(m_watch.peakKiB() - before < allowedKiB, "memory grew beyond what the input justifies");

    // Every good record stays, under its key and with its values; nothing else
    // was listed but the marker.
    QCOMPARE(m_window->ListViewIP->count(), kDevices + 1);
    for (auto it = m_goodMacs.cbegin(); it != m_goodMacs.cend(); ++it) {
        const auto record = tidewell::DevicesNC().Item(it.key());
        QVERIFY2(record, qPrintable(it.key()));
        QCOMPARE(record->MAC(), it.value());
    }
    QVERIFY(m_messages.isEmpty());
    // The window is still itself: a search of one device still finds it.
    m_window->SearchNet(m_devices.first());
    QTRY_VERIFY_WITH_TIMEOUT(listed(m_devices.first()), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->searchRunning(), 5000);
    // Put the whole list back for the next flood.
    m_window->SearchNet(QStringLiteral("255.255.255.255"));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->ListViewIP->count(), kDevices, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->searchRunning(), 5000);
}

QTEST_MAIN(HostileTidewell)
#include "tst_hostile_tidewell.moc"
