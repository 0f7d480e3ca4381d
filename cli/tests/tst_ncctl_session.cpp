// The command line's save over a real UDP socket on loopback, against small
// devices of the test's own that answer the set command as the test says: a
// device's acknowledgements count while its save waits, and only then; AT&W
// goes out once per device whatever comes after.

#include <cli/Session.h>
#include <protocol/config/Reply.h>
#include <protocol/config/SetCommand.h>

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr char kAllTokens[] = "+TSMAC+TSLIPADDR+TSLPORT+TSRIPADDR+TSRPORT+TSSUBNET+TSGW+TSBAUD+TSSCA+TSDNS+TSPT+TSID"
                              "+TSCRCODE+TSCM";

// One device on a loopback address: it answers each set command with the
// given acknowledgements, the first of them after delayMs, the rest at once,
// and counts the save commands.
class Box : public QObject {
public:
    Box(const QString& address, quint16 port, QList<QByteArray> acks, int delayMs)
        : m_acks(std::move(acks)), m_delayMs(delayMs)
    {
        bound = socket.bind(QHostAddress(address), port);
        connect(&socket, &QUdpSocket::readyRead, this, [this] { drain(); });
    }

    // Every datagram that has reached the box so far.
    void drain()
    {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (datagram.data() == "AT&W\r\n") {
                ++saves;
            } else if (datagram.data().startsWith("AT+TSMAC=")) {
                const QHostAddress to = datagram.senderAddress();
                const quint16 toPort = static_cast<quint16>(datagram.senderPort());
                QTimer::singleShot(m_delayMs, this, [this, to, toPort] {
                    for (const QByteArray& ack : std::as_const(m_acks))
                        socket.writeDatagram(ack, to, toPort);
                });
            }
        }
    }

    QUdpSocket socket;
    bool bound = false;
    int saves = 0;

private:
    QList<QByteArray> m_acks;
    int m_delayMs = 0;
};

QString setCommand(const QString& mac)
{
    tidewell::SetValues values;
    values.fill(u"1"_s);
    values[0] = mac;
    return tidewell::ComposeSetCommand(values);
}

tidewell::AckSet everyField()
{
    tidewell::AckSet all;
    all.set();
    return all;
}

}  // namespace

class TestNcctlSession : public QObject {
    Q_OBJECT
private slots:
    void acknowledgementsAfterTheEnd_data();
    void acknowledgementsAfterTheEnd();
    void unacknowledgedField();
};

void TestNcctlSession::acknowledgementsAfterTheEnd_data()
{
    QTest::addColumn<QList<QByteArray>>("firstAcks");
    const QByteArray all = QByteArray(kAllTokens) + "\r\nOK\r\n";
    QTest::newRow("every field twice in one burst") << QList<QByteArray>{all, all};
    QTest::newRow("in two parts, then all again")
        << QList<QByteArray>{"+TSMAC+TSLIPADDR+TSLPORT+TSRIPADDR+TSRPORT+TSSUBNET+TSGW OK\r\n",
                             "+TSBAUD+TSSCA+TSDNS+TSPT+TSID+TSCRCODE+TSCM OK\r\n", all};
    QTest::newRow("every field, then the answer to AT&W's echo")
        << QList<QByteArray>{all, "+TSMAC OK\r\n", "OK\r\n"};
}

// The first device's acknowledgements keep coming after its save has ended;
// the second device answers later. The first gets AT&W once, and the second
// is still waited for and saved.
void TestNcctlSession::acknowledgementsAfterTheEnd()
{
    QFETCH(QList<QByteArray>, firstAcks);
    const QByteArray all = QByteArray(kAllTokens) + "\r\nOK\r\n";
    Box first(u"127.0.0.1"_s, 0, firstAcks, 0);
    QVERIFY(first.bound);
    const quint16 port = first.socket.localPort();
    Box second(u"127.0.0.2"_s, port, {all}, 300);
    if (!second.bound)
        QSKIP("the port of the first device is taken on 127.0.0.2");

    ncctl::ConfigSession session(port);
    const auto opened = session.open();
    QVERIFY2(!opened, qPrintable(opened.value_or(QString())));
    const QList<ncctl::SaveOutcome> outcomes =
        session.save({ncctl::SaveJob{u"127.0.0.1"_s, setCommand(u"02A0C6000000"_s), everyField(), 0},
                      ncctl::SaveJob{u"127.0.0.2"_s, setCommand(u"02A0C6000001"_s), everyField(), 0}},
                     3000);
    QCOMPARE(outcomes.size(), 2);
    QVERIFY(outcomes[0].saved);
    QVERIFY(!outcomes[0].sendFailure);
    QVERIFY2(outcomes[1].saved, "the second device's save ended before its acknowledgement");
    QCOMPARE(outcomes[1].acknowledged, everyField());
    // Loopback delivers at once: what the session sent is waiting now.
    first.drain();
    second.drain();
    QCOMPARE(first.saves, 1);
    QCOMPARE(second.saves, 1);
}

// A field without its token keeps AT&W back until the deadline, and the
// outcome says which fields came.
void TestNcctlSession::unacknowledgedField()
{
    const QByteArray allButCm = QByteArray(kAllTokens).replace("+TSCM", "") + " OK\r\n";
    Box box(u"127.0.0.1"_s, 0, {allButCm}, 0);
    QVERIFY(box.bound);
    ncctl::ConfigSession session(box.socket.localPort());
    QVERIFY(!session.open());
    const QList<ncctl::SaveOutcome> outcomes =
        session.save({ncctl::SaveJob{u"127.0.0.1"_s, setCommand(u"02A0C6000000"_s), everyField(), 0}}, 500);
    QCOMPARE(outcomes.size(), 1);
    QVERIFY(!outcomes[0].saved);
    tidewell::AckSet expected = everyField();
    expected.reset(tidewell::kSetFieldCount - 1);
    QCOMPARE(outcomes[0].acknowledged, expected);
    box.drain();
    QCOMPARE(box.saves, 0);
}

QTEST_GUILESS_MAIN(TestNcctlSession)
#include "tst_ncctl_session.moc"
