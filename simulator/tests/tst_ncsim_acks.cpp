/*
 * Runs one long set command through parseSetCommand and composeAcks and checks, mode by mode, how
 * many datagrams come out, whether each passes isAcknowledgement and which tags they carry when
 * joined. Mode texts go through parseAckMode first, and ackModeName has to turn a parsed mode back
 * into the same text. The tests share a constant command and its tag list but no state, so they
 * can run in any order.
 */
#include <core/ConfigTexts.h>

#include <QTest>

using namespace ncsim;

// The acknowledgements a device sends for a set command, by mode.
class TestAcks : public QObject {
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void tagWithAtIsNotAcknowledged();
    void parseMode_data();
    void parseMode();
};

namespace {
// Holds the same fourteen tags as kTokens, and the two must change together. +TSSCA has an empty
// value on purpose to the test: a tag without a value still has to be acknowledged.
const QByteArray kCommand = "AT+TSMAC=AABBCCDDEEFF;+TSLIPADDR=127.0.0.2;+TSLPORT=1234;+TSRIPADDR=127.0.0.9;"
                            "+TSRPORT=8000;+TSSUBNET=255.255.255.0;+TSGW=127.0.0.1;+TSBAUD=9600;+TSSCA=;"
                            "+TSDNS=127.0.0.1;+TSPT=1;+TSID=NC1;+TSCRCODE=86;+TSCM=0;\r\n";
const QList<QByteArray> kTokens{"+TSMAC", "+TSLIPADDR", "+TSLPORT", "+TSRIPADDR", "+TSRPORT", "+TSSUBNET", "+TSGW",
                                "+TSBAUD", "+TSSCA", "+TSDNS", "+TSPT", "+TSID", "+TSCRCODE", "+TSCM"};
} // namespace

void TestAcks::compose_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("datagrams");
    QTest::addColumn<bool>("acknowledgement");
    QTest::addColumn<QList<QByteArray>>("absent");

    QTest::newRow("one") << "one" << 1 << true << QList<QByteArray>{};
    // One datagram for each tag, so 14 is the length of kTokens.
    QTest::newRow("split") << "split" << 14 << true << QList<QByteArray>{};
    QTest::newRow("missing") << "missing:+TSGW" << 1 << true << QList<QByteArray>{"+TSGW"};
    QTest::newRow("late") << "late" << 1 << true << QList<QByteArray>{};
    QTest::newRow("other") << "other" << 1 << true << QList<QByteArray>{};
    // The datagram still carries all the tags, yet the acknowledgement rule must reject it.
    QTest::newRow("echo") << "echo" << 1 << false << QList<QByteArray>{};
    // With no datagram the loop over them does not run, so the acknowledgement column has no
    // effect in this row.
    QTest::newRow("none") << "none" << 0 << true << kTokens;
}

void TestAcks::compose()
{
    QFETCH(QString, mode);
    QFETCH(int, datagrams);
    QFETCH(bool, acknowledgement);
    QFETCH(QList<QByteArray>, absent);

    const auto ackMode = parseAckMode(mode);
    QVERIFY(ackMode);
    const auto command = parseSetCommand(kCommand);
    QVERIFY(command);
    const QList<QByteArray> acks = composeAcks(*command, kCommand, *ackMode);
    QCOMPARE(acks.size(), datagrams);

    QByteArray all;
    for (const QByteArray& a : acks) {
        // Each datagram must pass the tool's rule on its own.
        QCOMPARE(isAcknowledgement(a), acknowledgement);
        all += a;
    }
    // Checks both directions: a tag outside the absent list must appear and one inside it must
    // not. A plain search works because no tag in the list is the beginning of another.
    for (const QByteArray& token : kTokens)
        QCOMPARE(all.contains(token), !absent.contains(token));
}

void TestAcks::tagWithAtIsNotAcknowledged()
{
    // The name +TSDATA contains the letters AT. It is the tag left out, so split gives 2 datagrams
    // for 3 tags, while +TSID behind it must still be acknowledged.
    const QByteArray raw = "AT+TSMAC=1;+TSDATA=2;+TSID=3;\r\n";
    const auto command = parseSetCommand(raw);
    QVERIFY(command);
    for (const char* mode : {"one", "split"}) {
        const QList<QByteArray> acks = composeAcks(*command, raw, *parseAckMode(QString::fromLatin1(mode)));
        // The view compares the characters; comparing mode with a literal directly would compare
        // pointers.
        QCOMPARE(acks.size(), mode == QByteArrayView("one") ? 1 : 2);
        for (const QByteArray& a : acks)
            QVERIFY2(isAcknowledgement(a), a.constData());
        QVERIFY(acks.join().contains("+TSID"));
    }
}

void TestAcks::parseMode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("one") << "one" << true;
    QTest::newRow("missing with token") << "missing:+TSCM" << true;
    QTest::newRow("missing without token") << "missing:" << false;
    // Mode names are matched with their case.
    QTest::newRow("capitals") << "ONE" << false;
    QTest::newRow("empty") << "" << false;
}

void TestAcks::parseMode()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto mode = parseAckMode(text);
    QCOMPARE(mode.has_value(), valid);
    if (mode)
        QCOMPARE(ackModeName(*mode), text);
}

QTEST_APPLESS_MAIN(TestAcks)
#include "tst_ncsim_acks.moc"
