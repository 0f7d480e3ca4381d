#include "UdpPeer.h"
#include <testing/NcSimProcess.h>

#include <QSet>
#include <QTemporaryFile>
#include <QTest>

using namespace Qt::StringLiterals;

// Queries to the running simulator: who answers, from where, with what.
class TestSimQuery : public QObject {
    Q_OBJECT
private slots:
    void everyDeviceAnswersAQueryToOtherAddresses();
    void oneDeviceAnswersAQueryToItsAddress();
    void addressesFromAFile();
    void replyOptions_data();
    void replyOptions();
    void settingsFileOverridesFields();
    void twinAnswersFromTheSameAddress();
    void badOptionsStopTheStart_data();
    void badOptionsStopTheStart();
};

namespace {
// Port 0 lets the system pick a free port, so a simulator already running cannot clash with the
// tests. The real port has to be read from udpPort() after the start.
const QStringList kBase{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-sms"),
                        QStringLiteral("--max-runtime"), QStringLiteral("60")};
} // namespace

void TestSimQuery::everyDeviceAnswersAQueryToOtherAddresses()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + QStringList{QStringLiteral("--devices"), QStringLiteral("5")}), qPrintable(sim.errorOutput()));
    QCOMPARE(sim.deviceCount(), 5);
    UdpPeer tool;
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.1"), sim.udpPort());
    // Datagrams come in through the event loop, which this macro keeps running until the count
    // fits or the time is up. A plain comparison would run before the first reply.
    QTRY_COMPARE(tool.received.size(), 5);

    // Replies may arrive in any order, so they are gathered in sets. Five replies with five
    // different senders also prove that no device answered twice.
    QSet<QString> senders;
    QSet<QByteArray> macs;
    for (const QNetworkDatagram& d : std::as_const(tool.received)) {
        // The answer has to leave from the port the query was sent to.
        QCOMPARE(d.senderPort(), int(sim.udpPort()));
        const QByteArray reply = d.data();
        QVERIFY(reply.startsWith("AT") && reply.endsWith("\r\nOK\r\n"));
        // The address a device states in its reply must be the one the datagram came from.
        QCOMPARE(QString::fromLatin1(fieldValue(reply, "+TSLIPADDR")), d.senderAddress().toString());
        senders.insert(d.senderAddress().toString());
        macs.insert(fieldValue(reply, "+TSMAC"));
    }
    QCOMPARE(senders, (QSet<QString>{u"127.0.0.2"_s, u"127.0.0.3"_s, u"127.0.0.4"_s, u"127.0.0.5"_s, u"127.0.0.6"_s}));
    QCOMPARE(macs.size(), 5);
    // The local port of the tool's socket ties the log line to this query.
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^query 127\\.0\\.0\\.1 from 127\\.0\\.0\\.1:%1$")
                                                   .arg(tool.socket.localPort()))));
}

void TestSimQuery::oneDeviceAnswersAQueryToItsAddress()
{
    NcSimProcess sim;
    QVERIFY(sim.start(kBase + QStringList{QStringLiteral("--addresses"), QStringLiteral("127.0.0.20,127.0.0.21,127.0.0.22")}));
    UdpPeer tool;
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.21"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), 1);
    // The simulator answers in order, so a second device's answer comes after
    // anything else the first query would have caused.
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.22"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), 2);
    QCOMPARE(tool.received.at(0).senderAddress().toString(), QStringLiteral("127.0.0.21"));
    QCOMPARE(tool.received.at(1).senderAddress().toString(), QStringLiteral("127.0.0.22"));
}

// Lists too long for one argument come in a file: commas, spaces and line
// breaks all separate, and the devices keep the file's order.
void TestSimQuery::addressesFromAFile()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    // Four addresses, separated by a line break, a comma with a space, and a tab; the blank line
    // at the end must not add an empty one.
    file.write("127.0.0.30\n127.0.0.32, 127.0.0.31\t127.0.0.33\n\n");
    // Closing writes the buffered text out so the simulator can read it. The file itself stays
    // until the QTemporaryFile is destroyed, which is why the object must outlive the process.
    file.close();
    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + QStringList{u"--addresses-file"_s, file.fileName()}), qPrintable(sim.errorOutput()));
    QCOMPARE(sim.deviceCount(), 4);
    UdpPeer tool;
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.1"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), 4);
    QSet<QString> senders;
    for (const QNetworkDatagram& d : std::as_const(tool.received))
        senders.insert(d.senderAddress().toString());
    QCOMPARE(senders, (QSet<QString>{u"127.0.0.30"_s, u"127.0.0.31"_s, u"127.0.0.32"_s, u"127.0.0.33"_s}));

    // The same checks as for a list on the command line.
    for (const QByteArray& bad : {QByteArray("127.0.0.30\n127.0.0.30\n"), QByteArray("127.0.0.30\nnot-an-address\n")}) {
        QTemporaryFile badFile;
        QVERIFY(badFile.open());
        badFile.write(bad);
        badFile.close();
        NcSimProcess refused;
        QVERIFY(!refused.start(kBase + QStringList{u"--addresses-file"_s, badFile.fileName()}, 5000));
        // A failed start could also be a simulator that hangs, so the test waits for the process
        // to end before it reads the error text.
        QTRY_VERIFY(!refused.isRunning());
        // The message must name the option at fault, not just the program.
        QVERIFY2(refused.errorOutput().startsWith(QLatin1StringView("ncsim: --addresses-file: ")),
                 qPrintable(refused.errorOutput()));
    }
}

void TestSimQuery::replyOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("replies");          // to one query to everyone, 3 devices
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("expected");  // value of tag in the reply of 127.0.0.3

    QTest::newRow("plain") << QStringList{} << 3 << QByteArray("+VER") << QByteArray("2.3");
    // Each of the 3 devices sends its reply twice, which makes 6.
    QTest::newRow("duplicate") << QStringList{u"--duplicate"_s} << 6 << QByteArray("+VER") << QByteArray("2.3");
    // fieldValue gives <absent> for a tag that is not in the reply, which keeps a left-out tag
    // apart from one with an empty value.
    QTest::newRow("omit") << QStringList{u"--omit"_s, u"+VER,+TSCM"_s} << 3 << QByteArray("+TSCM") << QByteArray("<absent>");
    // A malformed reply keeps the tag +TSPT but leaves its value empty.
    QTest::newRow("malformed one") << QStringList{u"--malformed"_s, u"127.0.0.3"_s} << 3 << QByteArray("+TSPT") << QByteArray("");
    QTest::newRow("malformed all") << QStringList{u"--malformed"_s, u"all"_s} << 3 << QByteArray("+TSPT") << QByteArray("");
    // Three devices less the silent one leave 2 replies.
    QTest::newRow("silent") << QStringList{u"--silent"_s, u"127.0.0.2"_s} << 2 << QByteArray("+TSPT") << QByteArray("1");
    // Spreading the replies over time must neither lose one nor change its fields.
    QTest::newRow("spread") << QStringList{u"--reply-spread"_s, u"50"_s, u"--seed"_s, u"7"_s} << 3 << QByteArray("+TSPT") << QByteArray("1");
}

void TestSimQuery::replyOptions()
{
    QFETCH(QStringList, options);
    QFETCH(int, replies);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, expected);

    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + QStringList{u"--devices"_s, u"3"_s} + options), qPrintable(sim.errorOutput()));
    UdpPeer tool;
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.1"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), replies);
    // A query to the last device alone ends the round: nothing of the first may follow it.
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.4"), sim.udpPort());
    // The end mark adds one reply, or two with --duplicate: 3 + 1 = 4 in the plain row and 6 + 2 =
    // 8 in the duplicate row.
    QTRY_COMPARE(tool.received.size(), replies + (options.contains(u"--duplicate"_s) ? 2 : 1));
    QCOMPARE(tool.received.last().senderAddress().toString(), QStringLiteral("127.0.0.4"));

    bool seen = false;
    for (const QNetworkDatagram& d : std::as_const(tool.received)) {
        if (d.senderAddress().toString() == QLatin1StringView("127.0.0.3")) {
            QCOMPARE(fieldValue(d.data(), tag), expected);
            seen = true;
        }
        if (options.contains(u"--silent"_s))
            QVERIFY(d.senderAddress().toString() != QLatin1StringView("127.0.0.2"));
    }
    QVERIFY(seen);
}

void TestSimQuery::twinAnswersFromTheSameAddress()
{
    // Two boxes on 127.0.0.3: one from --twin with a MAC of its own, and the
    // settings file's twin with the MAC it names.
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("[127.0.0.4]\ntwin=0A0B0C0D0E0F\n");
    file.close();
    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + QStringList{u"--devices"_s, u"3"_s, u"--twin"_s, u"127.0.0.3"_s, u"--settings"_s, file.fileName()}),
             qPrintable(sim.errorOutput()));
    UdpPeer tool;
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.1"), sim.udpPort());
    // Three devices, the twin from the command line and the one from the file make five boxes.
    QTRY_COMPARE_WITH_TIMEOUT(tool.received.size(), 5, 30000);
    QHash<QString, QList<QByteArray>> macsFrom;
    for (const QNetworkDatagram& d : std::as_const(tool.received)) {
        // A twin states the shared address as its own, so the field cannot tell the two apart.
        QCOMPARE(fieldValue(d.data(), "+TSLIPADDR"), d.senderAddress().toString().toLatin1());
        macsFrom[d.senderAddress().toString()] << fieldValue(d.data(), "+TSMAC");
    }
    // The device without a twin must still answer once.
    QCOMPARE(macsFrom.value(u"127.0.0.2"_s).size(), 1);
    const QList<QByteArray> three = macsFrom.value(u"127.0.0.3"_s);
    QCOMPARE(three.size(), 2);
    QVERIFY(three.at(0) != three.at(1));
    // The two answers from one address are two datagrams, which the network
    // may hand over in either order: the twin is known by its MAC alone.
    const QList<QByteArray> four = macsFrom.value(u"127.0.0.4"_s);
    QCOMPARE(four.size(), 2);
    QVERIFY(four.at(0) != four.at(1));
    QVERIFY(four.contains(QByteArray("0A0B0C0D0E0F")));

    // A query to the twins' address alone brings both boxes' answers.
    tool.received.clear();
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.3"), sim.udpPort());
    QTRY_COMPARE_WITH_TIMEOUT(tool.received.size(), 2, 30000);
    QSet<QByteArray> twins;
    for (const QNetworkDatagram& d : std::as_const(tool.received)) {
        QCOMPARE(d.senderAddress().toString(), u"127.0.0.3"_s);
        twins.insert(fieldValue(d.data(), "+TSMAC"));
    }
    // The same two MACs as in the first round: a twin's own MAC must not change between queries.
    QCOMPARE(twins, (QSet<QByteArray>{three.at(0), three.at(1)}));
}

void TestSimQuery::settingsFileOverridesFields()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("# test devices\n[*]\nCRCode=44\nVer=9.9\n[127.0.0.3]\nMAC=0A0B0C0D0E0F\nSca=\nVer=2.4\nomit=+TSCM\n");
    file.close();

    NcSimProcess sim;
    QVERIFY2(sim.start(kBase + QStringList{u"--devices"_s, u"2"_s, u"--settings"_s, file.fileName()}), qPrintable(sim.errorOutput()));
    UdpPeer tool;
    tool.sendTo("AT+TSQ\r\n", QStringLiteral("127.0.0.1"), sim.udpPort());
    QTRY_COMPARE(tool.received.size(), 2);
    for (const QNetworkDatagram& d : std::as_const(tool.received)) {
        const bool third = d.senderAddress().toString() == QLatin1StringView("127.0.0.3");
        QCOMPARE(fieldValue(d.data(), "+TSCRCODE"), QByteArray("44"));
        QCOMPARE(fieldValue(d.data(), "+VER"), third ? QByteArray("2.4") : QByteArray("9.9"));
        QCOMPARE(fieldValue(d.data(), "+TSMAC") == "0A0B0C0D0E0F", third);
        QCOMPARE(fieldValue(d.data(), "+TSCM") == "<absent>", third);
        // Sca= sets an empty value and does not remove the tag, so the expected result is empty
        // and not <absent>.
        if (third)
            QCOMPARE(fieldValue(d.data(), "+TSSCA"), QByteArray());
    }
}

void TestSimQuery::badOptionsStopTheStart_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("unknown ack mode") << QStringList{u"--ack"_s, u"some"_s};
    // The address is well formed, but no device in the list has it.
    QTest::newRow("silent device that does not exist") << QStringList{u"--silent"_s, u"127.0.0.99"_s};
    QTest::newRow("twin of a device that does not exist") << QStringList{u"--twin"_s, u"127.0.0.99"_s};
    // This address is from a range reserved for documentation, so a machine running the tests
    // should not own it.
    QTest::newRow("address not on this machine") << QStringList{u"--addresses"_s, u"192.0.2.1"_s};
    QTest::newRow("missing settings file") << QStringList{u"--settings"_s, u"/nonexistent/ncsim.ini"_s};
    QTest::newRow("missing address file") << QStringList{u"--addresses-file"_s, u"/nonexistent/addresses"_s};
    // Short forms that some address readers expand (127.2 for 127.0.0.2) are not addresses here.
    QTest::newRow("short first address") << QStringList{u"--first-address"_s, u"127.2"_s};
    QTest::newRow("short address in the list") << QStringList{u"--addresses"_s, u"127.0.0.2,127.3"_s};
    QTest::newRow("short address of a silent device") << QStringList{u"--silent"_s, u"127.2"_s};
    // Some address readers take a leading zero as the mark of an octal number, so this form is
    // refused as well.
    QTest::newRow("address with a leading zero") << QStringList{u"--ack-from"_s, u"127.0.0.02"_s};
    // The two options may not be combined, even though the address itself is well formed.
    QTest::newRow("addresses twice over") << QStringList{u"--addresses"_s, u"127.0.0.2"_s, u"--addresses-file"_s, u"/dev/null"_s};
}

void TestSimQuery::badOptionsStopTheStart()
{
    QFETCH(QStringList, options);
    NcSimProcess sim;
    // kBase alone starts in the other tests, so a refusal here comes from the added options.
    QVERIFY(!sim.start(kBase + options, 5000));
    QTRY_VERIFY(!sim.isRunning());
    QVERIFY(sim.errorOutput().startsWith(QLatin1StringView("ncsim: ")));
}

// Sockets need an application object with an event loop, which the APPLESS variant would not
// create; no GUI is needed.
QTEST_GUILESS_MAIN(TestSimQuery)
#include "tst_ncsim_query.moc"
