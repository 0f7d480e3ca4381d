/*
 * Drives a running simulator process over loopback UDP and checks how a device acknowledges a set
 * command and when the values in it take effect. Each test starts its own process, sends datagrams
 * to one device address and waits until an exact number of datagrams has come back. A set command
 * alone leaves its values pending; only a following "AT&W" makes them the ones a query reports.
 * Since answers are told apart by sender address and by position in the received list, the order
 * of the sends matters.
 */
#include "UdpPeer.h"
#include <testing/NcSimProcess.h>

#include <QTemporaryFile>
#include <QTest>

using namespace Qt::StringLiterals;

// Set commands and "AT&W" sent to the running simulator.
class TestSimSet : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs a slot with the slot of the same name plus "_data" and runs it once for each
    // row, so the two names must change together.
    void acknowledgementModes_data();
    void acknowledgementModes();
    void ackModeFromSettingsFile();
    void saveTakesOverThePendingSettings_data();
    void saveTakesOverThePendingSettings();
    void saveAnswer();
};

namespace {
const QStringList kBase{u"--port"_s, u"0"_s, u"--no-sms"_s, u"--max-runtime"_s, u"60"_s, u"--devices"_s, u"2"_s};

// Builds a command with 13 fields, or 14 with the CDMA mode. The split acknowledgement counts
// below depend on these numbers, so a field added here changes them too.
QByteArray setCommand(bool withCdmaMode, const QByteArray& mac = "0A0B0C0D0E0F")
{
    QByteArray c = "AT+TSMAC=" + mac + ";+TSLIPADDR=127.0.0.2;+TSLPORT=4321;+TSRIPADDR=127.0.0.9;+TSRPORT=9000;"
                   "+TSSUBNET=255.255.0.0;+TSGW=127.0.0.8;+TSBAUD=9600;+TSSCA=+8613800100500;+TSDNS=127.0.0.7;"
                   "+TSPT=1;+TSID=NC999;+TSCRCODE=44;";
    if (withCdmaMode)
        c += "+TSCM=1;";
    return c + "\r\n";
}

// The tags of the full command, in its order. A tag added to setCommand() has to be added here as
// well, or its acknowledgement goes unchecked.
const QList<QByteArray> kTokens{"+TSMAC", "+TSLIPADDR", "+TSLPORT", "+TSRIPADDR", "+TSRPORT", "+TSSUBNET", "+TSGW",
                                "+TSBAUD", "+TSSCA", "+TSDNS", "+TSPT", "+TSID", "+TSCRCODE", "+TSCM"};

bool isAck(const QByteArray& d)
{
    // An echoed command also ends in "OK", so the absence of "AT" is what tells a real
    // acknowledgement from an echo.
    return d.contains("OK\r\n") && !d.contains("AT");
}
} // namespace

void TestSimSet::acknowledgementModes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("ackDatagrams");
    QTest::addColumn<bool>("ackBeforeReply"); // the ack comes before the reply to a query sent right after
    // A plain string literal in a row is stored as a QString, so this column has to be one. The
    // QByteArray column needs its values built explicitly.
    QTest::addColumn<QString>("ackSender");
    QTest::addColumn<bool>("acknowledgement");
    QTest::addColumn<QByteArray>("absentToken");

    QTest::newRow("one") << QStringList{} << 1 << true << "127.0.0.2" << true << QByteArray();
    // One datagram for each field of the full command, hence 14.
    QTest::newRow("split") << QStringList{u"--ack"_s, u"split"_s} << 14 << true << "127.0.0.2" << true << QByteArray();
    QTest::newRow("missing") << QStringList{u"--ack"_s, u"missing:+TSSCA"_s} << 1 << true << "127.0.0.2" << true << QByteArray("+TSSCA");
    QTest::newRow("none") << QStringList{u"--ack"_s, u"none"_s} << 0 << true << "" << true << QByteArray();
    QTest::newRow("late") << QStringList{u"--ack"_s, u"late"_s} << 1 << false << "127.0.0.2" << true << QByteArray();
    QTest::newRow("delayed one") << QStringList{u"--ack-delay"_s, u"300"_s} << 1 << false << "127.0.0.2" << true << QByteArray();
    QTest::newRow("echo") << QStringList{u"--ack"_s, u"echo"_s} << 1 << true << "127.0.0.2" << false << QByteArray();
    QTest::newRow("other, default sender") << QStringList{u"--ack"_s, u"other"_s} << 1 << true << "127.0.0.4" << true << QByteArray();
    QTest::newRow("other, given sender") << QStringList{u"--ack"_s, u"other"_s, u"--ack-from"_s, u"127.0.0.50"_s} << 1 << true << "127.0.0.50" << true << QByteArray();
}

void TestSimSet::acknowledgementModes()
{
    QFETCH(QStringList, options);
    QFETCH(int, ackDatagrams);
    QFETCH(bool, ackBeforeReply);
    QFETCH(QString, ackSender);
    QFETCH(bool, acknowledgement);
    QFETCH(QByteArray, absentToken);

    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + options), qPrintable(sim.errorOutput()));
    UdpPeer tool;
    const QByteArray command = setCommand(true);
    tool.sendTo(command, QStringLiteral("127.0.0.2"), sim.udpPort());
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.2"), sim.udpPort());
    // The extra datagram is the reply to the query. Waiting for the exact total makes a missing
    // acknowledgement fail here.
    QTRY_COMPARE(tool.received.size(), ackDatagrams + 1);

    // Finds the query reply among the acknowledgements: with "split" it is at index 14, after all
    // of them, and with "late" at index 0, before the single one.
    const qsizetype replyAt = ackBeforeReply ? ackDatagrams : 0;
    QVERIFY(fieldValue(tool.received.at(replyAt).data(), "+TSMAC") != "<absent>");
    QByteArray all;
    for (qsizetype i = 0; i < tool.received.size(); ++i) {
        if (i == replyAt)
            continue;
        const QNetworkDatagram& d = tool.received.at(i);
        QCOMPARE(d.senderAddress().toString(), ackSender);
        QCOMPARE(d.senderPort(), int(sim.udpPort()));
        QCOMPARE(isAck(d.data()), acknowledgement);
        // Joining the datagrams lets the same token check serve one combined acknowledgement and
        // 14 separate ones.
        all += d.data();
    }
    if (acknowledgement && ackDatagrams > 0) {
        for (const QByteArray& t : kTokens)
            QCOMPARE(all.contains(t), t != absentToken);
    }
    // The echo has to return the command byte for byte, its CR LF included, followed by the OK
    // line.
    if (!acknowledgement)
        QCOMPARE(all, command + "OK\r\n");

    const auto logged = sim.waitForLine(QRegularExpression(QStringLiteral("^set 127\\.0\\.0\\.2 ")));
    QVERIFY(logged);
    // The log writes CR LF as the four visible characters \r\n, which keeps a command on one line.
    QVERIFY(logged->endsWith(QLatin1StringView("+TSCM=1;\\r\\n")));
}

void TestSimSet::ackModeFromSettingsFile()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("[127.0.0.3]\nack=split\n");
    // Closing flushes the text to disk before the simulator opens the file. The file itself stays
    // until the object is destroyed.
    file.close();
    NcSimProcess sim;
    QVERIFY(sim.start(kBase + QStringList{u"--settings"_s, file.fileName()}));
    UdpPeer tool;
    tool.sendTo(setCommand(false), QStringLiteral("127.0.0.3"), sim.udpPort());
    // The command goes without the CDMA mode, so split mode gives 13 datagrams. The next device
    // has no section in the file and answers with a single one, which makes 14.
    QTRY_COMPARE(tool.received.size(), 13);
    tool.sendTo(setCommand(false), QStringLiteral("127.0.0.2"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), 14);
    QCOMPARE(tool.received.last().senderAddress().toString(), QStringLiteral("127.0.0.2"));
    QVERIFY(!tool.received.last().data().contains("+TSCM"));
}

void TestSimSet::saveTakesOverThePendingSettings_data()
{
    QTest::addColumn<bool>("withCdmaMode");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QByteArray>("cdmaMode");
    QTest::newRow("full edition, saved") << true << true << QByteArray("1");
    // A field missing from the command keeps its earlier value through the save, here 0.
    QTest::newRow("network-side edition keeps the CDMA mode") << false << true << QByteArray("0");
    QTest::newRow("without AT&W nothing changes") << true << false << QByteArray("0");
}

void TestSimSet::saveTakesOverThePendingSettings()
{
    QFETCH(bool, withCdmaMode);
    QFETCH(bool, save);
    QFETCH(QByteArray, cdmaMode);

    NcSimProcess sim;
    QVERIFY(sim.start(kBase));
    UdpPeer tool;
    tool.sendTo(setCommand(withCdmaMode), QStringLiteral("127.0.0.3"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), 1);
    if (save) {
        tool.sendTo("AT&W\r\n", QStringLiteral("127.0.0.3"), sim.udpPort());
        // The query must not go out before the save is logged, or its replies could still show the
        // old values.
        QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^save 127\\.0\\.0\\.3$"))));
    }
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.1"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), 3);

    for (const QNetworkDatagram& d : tool.received.sliced(1)) {
        // Only the device that got both commands may differ; the other one shows that pending
        // values and saves stay with their device.
        const bool changed = save && d.senderAddress().toString() == QLatin1StringView("127.0.0.3");
        QCOMPARE(fieldValue(d.data(), "+TSMAC") == "0A0B0C0D0E0F", changed);
        QCOMPARE(fieldValue(d.data(), "+TSLPORT"), changed ? QByteArray("4321") : QByteArray("1234"));
        QCOMPARE(fieldValue(d.data(), "+TSCRCODE"), changed ? QByteArray("44") : QByteArray("86"));
        // The set command carries no version, so this value has to be the same in every case.
        QCOMPARE(fieldValue(d.data(), "+VER"), QByteArray("2.3"));
        if (d.senderAddress().toString() == QLatin1StringView("127.0.0.3"))
            QCOMPARE(fieldValue(d.data(), "+TSCM"), cdmaMode);
    }
}

void TestSimSet::saveAnswer()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase + QStringList{u"--save-answer"_s}));
    UdpPeer tool;
    tool.sendTo("AT&W\r\n", QStringLiteral("127.0.0.2"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), 1);
    // Without the option the save is silent, which the count of three in the test above relies on.
    QCOMPARE(tool.received.first().data(), QByteArray("OK\r\n"));
    QCOMPARE(tool.received.first().senderAddress().toString(), QStringLiteral("127.0.0.2"));
}

// Sets up an application object without a GUI, which the sockets need for their event loop.
QTEST_GUILESS_MAIN(TestSimSet)
#include "tst_ncsim_set.moc"
