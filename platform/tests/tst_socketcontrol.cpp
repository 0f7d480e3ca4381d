// The socket control over real loopback sockets: UDP datagrams one event each,
// senders, failures as values; TCP connect, data, the peer's close and errors
// as events.

#include <net/SocketControl.h>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

using platform::SocketControl;

// Drives SocketControl against plain Qt sockets on loopback addresses, so datagrams, connections
// and system errors are real. The usual path is to set the protocol and target, bind or connect,
// let a QUdpSocket or QTcpSocket play the far end, and collect what the control's signals deliver.
// Events arrive only while the event loop turns, so results are awaited with QTRY_ macros or a
// spy's wait. A failed UDP call is read from the returned SocketResult, a failed TCP connect from
// the Error signal. Tests share no state; each one that needs a control builds its own.
class TestSocketControl : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slot ending in _data first to fill the table, then its partner once per
    // row. Tests run in the order of these declarations, not of the definitions below.
    void parsePort_data();
    void parsePort();
    void udpDeliversEachWaitingDatagramWithItsSender();
    void udpBindAsksForALargeReceiveBuffer();
    void udpKnowsAndChoosesTheCard();
    void udpSendsOntoACardsLink();
    void udpFailuresAreValues_data();
    void udpFailuresAreValues();
    void udpBindOfAPortInUseFails();
    void tcpConnectDataAndPeerClose();
    void tcpDataBeforeThePeersClose();
    void tcpFailuresComeAsErrorEvents_data();
    void tcpFailuresComeAsErrorEvents();
    void protocolChangesOnlyWhileClosed();
};

void TestSocketControl::parsePort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");  // -1: refused
    QTest::newRow("plain") << "5678" << 5678;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("spaces around") << " 1234 " << 1234;
    QTest::newRow("too high") << "65536" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("letters") << "12a" << -1;
    QTest::newRow("empty") << "" << -1;
    // 1234 would be in range, so this text is refused for its form: nine characters, padded with
    // zeros.
    QTest::newRow("long") << "000001234" << -1;
}

void TestSocketControl::parsePort()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    const std::optional<qint32> parsed = platform::parsePort(text);
    // An empty optional becomes the table's -1, which cannot be mistaken for an accepted port
    // because those start at 0.
    QCOMPARE(parsed.value_or(-1), port);
}

void TestSocketControl::udpKnowsAndChoosesTheCard()
{
    SocketControl control;
    QVERIFY(control.setProtocol(SocketControl::Udp));
    QVERIFY(control.Bind());
    // Qt returns index 0 for an interface name it does not know, hence the check before the index
    // is used.
    const int loopback = QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo"));
    QVERIFY(loopback > 0);
    QList<int> cards;
    connect(&control, &SocketControl::DataArrival, this, [&](qint32) {
        // The datagram is taken first and its card read afterwards, within the same event: the
        // index must still be that of the datagram just handled.
        control.GetData();
        cards << control.RemoteInterfaceIndex();
    });
    QUdpSocket device;
    // On Linux every 127.x.x.x address answers on loopback, so the device gets an address of its
    // own without any setup. Port 0 lets the system pick a free one.
    QVERIFY(device.bind(QHostAddress(u"127.0.0.2"_s), 0));
    device.writeDatagram("OK\r\n", QHostAddress::LocalHost, static_cast<quint16>(control.LocalPort()));
    QTRY_COMPARE(cards, QList<int>{loopback});

    control.setRemoteHost(QStringLiteral("127.0.0.2"));
    QVERIFY(control.setRemotePort(device.localPort()));
    QVERIFY(control.SendText(QStringLiteral("AT+TSQ\r\n"), loopback));
    QTRY_VERIFY(device.hasPendingDatagrams());
    QCOMPARE(device.receiveDatagram().data(), QByteArray("AT+TSQ\r\n"));
    // A card that is not there refuses the datagram; the caller hears of it.
    const platform::SocketResult gone = control.SendText(QStringLiteral("AT+TSQ\r\n"), 0x7FFFFFF0);
    QVERIFY(!gone);
    QVERIFY(!gone.description.isEmpty());
}

void TestSocketControl::udpSendsOntoACardsLink()
{
    // The on-link path goes out on the socket's own descriptor: the datagram
    // leaves from the control's port, so the device's answer comes back to
    // the control like every other.
    SocketControl control;
    QVERIFY(control.setProtocol(SocketControl::Udp));
    QVERIFY(control.Bind());
    QList<QByteArray> answers;
    // Connected before anything is sent, so the device's answer further down cannot arrive
    // unheard.
    connect(&control, &SocketControl::DataArrival, this, [&](qint32) { answers << control.GetData(); });
    const int loopback = QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo"));
    QUdpSocket device;
    QVERIFY(device.bind(QHostAddress(u"127.0.0.2"_s), 0));
    control.setRemoteHost(QStringLiteral("127.0.0.2"));
    QVERIFY(control.setRemotePort(device.localPort()));

    QVERIFY(control.SendTextOnLink(QStringLiteral("AT+TSQ\r\n"), loopback));
    QTRY_VERIFY(device.hasPendingDatagrams());
    const QNetworkDatagram query = device.receiveDatagram();
    QCOMPARE(query.data(), QByteArray("AT+TSQ\r\n"));
    // Sent through some other socket, the query would carry that socket's port, and the answer
    // below, addressed to the query's sender, would never reach the control.
    QCOMPARE(query.senderPort(), control.LocalPort());
    device.writeDatagram("OK\r\n", query.senderAddress(), static_cast<quint16>(query.senderPort()));
    QTRY_COMPARE(answers, QList<QByteArray>{"OK\r\n"});

    // A link needs a card, and a card that is there; the same checks as any
    // datagram come first.
    for (const int card : {0, 0x7FFFFFF0}) {
        // 0 stands for no card and 0x7FFFFFF0 for an index no interface has. Both must come back
        // as a failed result with a number and a text.
        const platform::SocketResult refused = control.SendTextOnLink(QStringLiteral("AT+TSQ\r\n"), card);
        QVERIFY(!refused);
        QVERIFY(refused.number != 0);
        QVERIFY(!refused.description.isEmpty());
    }
    // The card is valid from here on, so each number tells which other check refused: first the
    // three-part host, then the size, then the closed state.
    control.setRemoteHost(QStringLiteral("127.0.0"));
    QCOMPARE(control.SendTextOnLink(QStringLiteral("AT+TSQ\r\n"), loopback).number, platform::socketerror::HostNotFound);
    control.setRemoteHost(QStringLiteral("127.0.0.2"));
    // An IPv4 UDP datagram carries at most 65535 - 20 - 8 = 65507 bytes, so 70000 can never fit.
    QCOMPARE(control.SendDataOnLink(QByteArray(70000, 'x'), loopback).number, platform::socketerror::MessageTooLong);
    control.Close();
    QCOMPARE(control.SendTextOnLink(QStringLiteral("AT+TSQ\r\n"), loopback).number, platform::socketerror::BadState);
    // That nothing arrives cannot be awaited as a condition. The wait gives a stray datagram time
    // to show up; the one good query was already taken out above, so anything pending now would
    // come from a refused send.
    QTest::qWait(50);
    QVERIFY(!device.hasPendingDatagrams());
}

void TestSocketControl::udpDeliversEachWaitingDatagramWithItsSender()
{
    SocketControl control;
    QVERIFY(control.setProtocol(SocketControl::Udp));
    QVERIFY(control.Bind());
    QCOMPARE(control.State(), qint16(SocketControl::Open));
    // Without a local port set, Bind lets the system choose, and LocalPort must then report the
    // number really in use, as the senders below aim at it.
    const quint16 port = static_cast<quint16>(control.LocalPort());
    QVERIFY(port != 0);

    QList<std::tuple<QByteArray, QString, qint32>> got;
    connect(&control, &SocketControl::DataArrival, this, [&](qint32 bytes) {
        // The sender is read both before and after GetData: it has to be known as soon as the
        // event fires, and taking the data must not move it on to the next datagram in the queue.
        const QString sender = control.RemoteHostIP();
        const QByteArray data = control.GetData();
        // A failing QCOMPARE returns from this handler only. The datagram is then not appended,
        // and the count below never reaches 51.
        QCOMPARE(bytes, qint32(data.size()));
        QCOMPARE(control.RemoteHostIP(), sender);  // stable within the event
        got.append({data, sender, control.RemotePort()});
    });
    // Several senders, all waiting before the first event is handled.
    QUdpSocket a, b;
    QVERIFY(a.bind(QHostAddress(u"127.0.0.2"_s), 0));
    QVERIFY(b.bind(QHostAddress(u"127.0.0.3"_s), 0));
    for (int i = 0; i < 50; ++i)
        a.writeDatagram(QByteArray("a") + QByteArray::number(i), QHostAddress::LocalHost, port);
    // Sent last, from another address and close to the largest possible size: it shows that a long
    // datagram is not cut and that the sender of the 50 before it does not stick.
    b.writeDatagram(QByteArray(65000, 'x'), QHostAddress::LocalHost, port);
    QTRY_COMPARE(got.size(), 51);
    QCOMPARE(std::get<0>(got.first()), QByteArray("a0"));
    QCOMPARE(std::get<1>(got.first()), QStringLiteral("127.0.0.2"));
    QCOMPARE(std::get<2>(got.first()), qint32(a.localPort()));
    QCOMPARE(std::get<0>(got.last()).size(), 65000);
    QCOMPARE(std::get<1>(got.last()), QStringLiteral("127.0.0.3"));

    // Sending goes to RemoteHost:RemotePort.
    control.setRemoteHost(QStringLiteral("127.0.0.2"));
    // The last datagram came from b, so a query arriving at a proves that the target set here
    // counts and not the latest sender.
    QVERIFY(control.setRemotePort(a.localPort()));
    QVERIFY(control.SendText(QStringLiteral("AT+TSQ\r\n")));
    QTRY_VERIFY(a.hasPendingDatagrams());
    QCOMPARE(a.receiveDatagram().data(), QByteArray("AT+TSQ\r\n"));

    control.Close();
    QCOMPARE(control.State(), qint16(SocketControl::Closed));
    control.Close();  // nothing on a closed socket
}

// Reads back the size the system granted, not the one asked for. Where the machine's limit is
// lower, setting NC_SMALL_RCVBUF waives the check; only its presence matters, not its value.
void TestSocketControl::udpBindAsksForALargeReceiveBuffer()
{
    SocketControl control;
    control.setProtocol(SocketControl::Udp);
    QVERIFY(control.Bind());
    // The kernel may round or double what it grants; it must not be the
    // default of a few hundred kilobytes when the machine allows more.
    QVERIFY2(control.receiveBufferSize() >= SocketControl::kReceiveBuffer
                 || qEnvironmentVariableIsSet("NC_SMALL_RCVBUF"),
             qPrintable(QString::number(control.receiveBufferSize())));
}

void TestSocketControl::udpFailuresAreValues_data()
{
    QTest::addColumn<bool>("bind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Host and port are good here, so the missing Bind is the only reason left to fail.
    QTest::newRow("not bound") << false << "127.0.0.1" << 9;
    QTest::newRow("not an address") << true << "999.1.1.1" << 9;
    QTest::newRow("a name") << true << "localhost" << 9;
    // Classic address parsers expand 127.1 to 127.0.0.1. Here it must be refused, so that a
    // half-typed address never turns into a different target.
    QTest::newRow("shortened form") << true << "127.1" << 9;
    QTest::newRow("three parts") << true << "127.0.0" << 9;
    QTest::newRow("empty host") << true << "" << 9;
    QTest::newRow("no port") << true << "127.0.0.1" << 0;
}

void TestSocketControl::udpFailuresAreValues()
{
    QFETCH(bool, bind);
    QFETCH(QString, host);
    QFETCH(int, port);
    SocketControl control;
    control.setProtocol(SocketControl::Udp);
    if (bind)
        QVERIFY(control.Bind());
    control.setRemoteHost(host);
    control.setRemotePort(port);
    const platform::SocketResult result = control.SendText(QStringLiteral("AT+TSQ\r\n"));
    QVERIFY(!result);
    QVERIFY(result.number != 0);
    QVERIFY(!result.description.isEmpty());
    // 70000 cut to 16 bits would become 4464. The setter has to refuse it and keep the earlier
    // port, which the next line reads back.
    QVERIFY(!control.setRemotePort(70000));
    QCOMPARE(control.RemotePort(), qint32(port));
}

void TestSocketControl::udpBindOfAPortInUseFails()
{
    QUdpSocket holder;
    // Holding the port on all IPv4 addresses makes the control's Bind to the same port collide.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
    SocketControl control;
    control.setProtocol(SocketControl::Udp);
    QVERIFY(control.setLocalPort(holder.localPort()));
    const platform::SocketResult result = control.Bind();
    QVERIFY(!result);
    QCOMPARE(result.number, platform::socketerror::AddressInUse);
    // A failed Bind leaves the control Closed, unlike a failed TCP connect, which ends in Failed
    // and needs a Close.
    QCOMPARE(control.State(), qint16(SocketControl::Closed));
}

void TestSocketControl::tcpConnectDataAndPeerClose()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    SocketControl control;
    // TCP is the protocol of a new control, so the TCP tests never call setProtocol.
    QCOMPARE(control.Protocol(), qint32(SocketControl::Tcp));
    QSignalSpy connected(&control, &SocketControl::ConnectEvent);
    QSignalSpy closed(&control, &SocketControl::CloseEvent);
    QSignalSpy errors(&control, &SocketControl::Error);
    control.setRemoteHost(QStringLiteral("127.0.0.1"));
    control.setRemotePort(server.serverPort());
    QVERIFY(control.Connect());
    QVERIFY(control.State() != SocketControl::Closed);
    // The spy's wait counts only signals emitted after it starts, so ConnectEvent has to come from
    // the event loop and not from inside Connect.
    QVERIFY(connected.wait());
    QCOMPARE(control.State(), qint16(SocketControl::Connected));
    QCOMPARE(control.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    QTRY_VERIFY(server.hasPendingConnections());
    // The server is the parent of its pending sockets. Declared after the server, this pointer
    // deletes the socket first, and a deleted child leaves its parent's list, so it is not deleted
    // twice.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    QByteArray received;
    qsizetype largest = 0;
    connect(&control, &SocketControl::DataArrival, this, [&](qint32) {
        const QByteArray chunk = control.GetData();
        largest = qMax(largest, chunk.size());
        received += chunk;
    });
    // 3145728 bytes at no more than 16384 per event take at least 192 events, so GetData returns
    // one slice and not all that is waiting.
    const QByteArray big(3 * 1024 * 1024, 'z');
    peer->write(big);
    QTRY_COMPARE(received.size(), big.size());
    // Megabytes at once come in slices, so that no one event holds the window.
    QVERIFY(largest <= 16 * 1024);

    QVERIFY(control.SendData("1"));
    QByteArray back;
    // The macro evaluates this expression again and again, and readAll is empty until the byte
    // arrives, so the pieces are added up.
    QTRY_VERIFY((back += peer->readAll()) == "1");

    peer->disconnectFromHost();
    QVERIFY(closed.wait());
    QCOMPARE(control.State(), qint16(SocketControl::Closing));  // until Close
    // Once the peer has closed, a send is refused through its return value alone; the error count
    // below stays 0.
    QVERIFY(!control.SendData("x"));
    QCOMPARE(errors.count(), 0);
    control.Close();
    QCOMPARE(control.State(), qint16(SocketControl::Closed));
}

void TestSocketControl::tcpDataBeforeThePeersClose()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    SocketControl control;
    QSignalSpy connected(&control, &SocketControl::ConnectEvent);
    control.setRemoteHost(QStringLiteral("127.0.0.1"));
    control.setRemotePort(server.serverPort());
    QVERIFY(control.Connect());
    QVERIFY(connected.wait());
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    // The peer writes a burst and closes at once: its close comes after the
    // last byte, however many events the bytes take.
    QByteArray received;
    // -1 means no close seen yet. 0 would be a close that came before any data, which ends the
    // wait and then fails the comparison.
    qsizetype atClose = -1;
    connect(&control, &SocketControl::DataArrival, this, [&](qint32) { received += control.GetData(); });
    connect(&control, &SocketControl::CloseEvent, this, [&] { atClose = received.size(); });
    // 1048583 bytes are 64 slices of 16384 and 7 bytes over. That short tail is what a close
    // reported too early would leave out.
    const QByteArray burst(1024 * 1024 + 7, 'q');
    peer->write(burst);
    // disconnectFromHost sends what is still buffered before it closes, so the whole burst goes
    // out.
    peer->disconnectFromHost();
    QTRY_VERIFY(atClose >= 0);
    QCOMPARE(atClose, burst.size());
    QCOMPARE(control.State(), qint16(SocketControl::Closing));
}

void TestSocketControl::tcpFailuresComeAsErrorEvents_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("number");
    QTest::newRow("refused") << "127.0.0.1" << false << int(platform::socketerror::ConnectionRefused);
    QTest::newRow("not an address") << "no.such.host" << false << int(platform::socketerror::HostNotFound);
}

void TestSocketControl::tcpFailuresComeAsErrorEvents()
{
    QFETCH(QString, host);
    QFETCH(int, number);
    // A port nobody listens on: take one and let it go.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    SocketControl control;
    QSignalSpy errors(&control, &SocketControl::Error);
    control.setRemoteHost(host);
    control.setRemotePort(port);
    // The result only says that the attempt has begun, even for a host that is no address. A
    // caller that looks at nothing but this value misses the failure.
    QVERIFY(control.Connect());  // the failure comes later, as an event
    QVERIFY(errors.wait());
    QCOMPARE(errors.first().at(0).value<qint16>(), qint16(number));
    QVERIFY(!errors.first().at(1).toString().isEmpty());
    // The control stays Failed until its owner calls Close; it does not return to Closed by
    // itself.
    QCOMPARE(control.State(), qint16(SocketControl::Failed));
    control.Close();
    QCOMPARE(control.State(), qint16(SocketControl::Closed));
}

void TestSocketControl::protocolChangesOnlyWhileClosed()
{
    SocketControl control;
    QVERIFY(control.setProtocol(SocketControl::Udp));
    QVERIFY(control.Bind());
    QVERIFY(!control.setProtocol(SocketControl::Tcp));
    QVERIFY(!control.Connect());  // not a UDP operation
    QVERIFY(!control.Bind());     // already open
    control.Close();
    QVERIFY(control.setProtocol(SocketControl::Tcp));
    // The control is closed at this point, so Bind is refused for the protocol and not for the
    // state.
    QVERIFY(!control.Bind());
}

// The guiless main creates a QCoreApplication: an event loop for the sockets, with no display
// needed.
QTEST_GUILESS_MAIN(TestSocketControl)
#include "tst_socketcontrol.moc"
