// Random orders of user and network events against the demo client's window:
// clicks, edits of every text box, frames and junk from a loopback device over
// TCP and UDP, the device closing or resetting the connection, ports that are
// taken or closed. After every step the window must agree with its socket as
// the state table says, the log may only have grown, and the only message
// boxes are the program's own texts.
//
// The run is seeded and prints its seed; NC_RANDOM_SEED=<seed> replays it and
// NC_RANDOM_STEPS=<n> sets its length (default 20000).

#include "Peers.h"
#include <net/SocketControl.h>
#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>
#include <ui/FrmMain.h>
#include <widgets/Lamp.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/socket.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One expected look of the window: the caption of CmdStart, the lamp image and whether each mode
// button is enabled. checkInvariants compares the live window with it field by field.
struct WindowRow {
    QString caption;
    int lamp;  // 0: either image, as the row "TCP failed" keeps the lamp as it was
    bool tcpEnabled;
    bool udpEnabled;
};

// The rows of the window's state table, keyed by mode and socket state. The
// device closing the connection shows "TCP closed" at once, so the socket is
// never seen in State 8 between events.
std::optional<WindowRow> expectedRow(bool udpMode, qint16 state)
{
    using S = platform::SocketControl;
    // A UDP endpoint has no connecting phase, so Closed and Open are the two accepted states here.
    // Another state gives nullopt, which checkInvariants reports as a failure.
    if (udpMode) {
        if (state == S::Closed)
            return WindowRow{u"开启UDP"_s, 1, true, true};
        if (state == S::Open)
            return WindowRow{u"关闭UDP"_s, 2, false, true};
        return std::nullopt;
    }
    // From the first pending state on, the caption already offers to disconnect and OptUDP is
    // locked, but the lamp stays at image 1 until the state is Connected.
    switch (state) {
    case S::Closed: return WindowRow{u"连接网络"_s, 1, true, true};
    case S::ConnectionPending:
    case S::ResolvingHost:
    case S::HostResolved:
    case S::Connecting: return WindowRow{u"断开网络"_s, 1, true, false};
    case S::Connected: return WindowRow{u"断开网络"_s, 2, true, false};
    case S::Failed: return WindowRow{u"断开网络"_s, 0, true, false};
    default: return std::nullopt;
    }
}

// The lamp has no readable state, so it is recognised by comparing its pixels with the two stock
// images. A picture that matches neither gives -1, which checkInvariants rejects.
int lampShown(const FrmMain& window)
{
    const QImage shown = window.PicState->pixmap().toImage();
    for (int image : {1, 2}) {
        if (shown == platform::lampImage(image).toImage())
            return image;
    }
    return -1;
}

// The texts that the window may show in a message box.
bool knownMessage(const QString& text)
{
    // Captures the error number, so a text starting with "错误10048:" yields 10048. The dot does not
    // match a line break, so a socket error followed by further lines of advice is not accepted.
    static const QRegularExpression socketError(u"^错误(-?\\d+):.+$"_s);
    if (text == u"网络连接已经断开，请重新连接！"_s || text == u"对方号码不能超过99个字符！"_s)
        return true;
    const QRegularExpressionMatch match = socketError.match(text);
    if (!match.hasMatch())
        return false;
    namespace e = platform::socketerror;
    // The socket errors this run may provoke. A newly added step that can cause another error
    // needs its code here, or its message box fails the run.
    const qint16 known[] = {e::BadState, e::AddressInUse, e::AddressNotAvailable, e::NetworkUnreachable,
                            e::ConnectionReset, e::NotConnected, e::TimedOut, e::ConnectionRefused,
                            e::HostNotFound, e::MessageTooLong};
    const int number = match.captured(1).toInt();
    return std::find(std::begin(known), std::end(known), number) != std::end(known);
}

}  // namespace

// Qt Test calls initTestCase first, then randomSteps, then cleanupTestCase. The whole run is one
// test function because each step starts from the window state that the earlier ones left, and the
// members below carry that state between steps and checks.
class TestRandomEvents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void randomSteps();
    void cleanupTestCase();

private:
    using Step = std::function<void()>;
    // One kind of event. Its chance is its weight divided by the sum of the weights, and its name
    // identifies it in failure messages.
    struct WeightedStep {
        int weight;
        const char* name;
        Step run;
    };

    // Returns 0 to bound - 1. Every random choice of the run draws from m_random through here, so
    // adding, removing or reordering a draw changes what a given seed replays.
    quint32 pick(quint32 bound) { return m_random.bounded(bound); }
    // Takes the array by reference so that its length is deduced. Entries are equally likely, so
    // repeating a value in the array raises its share.
    template <typename T, std::size_t N>
    const T& pickFrom(const T (&values)[N]) { return values[pick(N)]; }
    QString randomFrame();
    QByteArray randomJunk();

    void clickStart();
    void sendFromDeviceTcp(const QByteArray& bytes);
    void sendFromDeviceUdp(const QByteArray& bytes);
    void resetDeviceConnection();
    quint16 portLinkedToDevice() const;
    void awaitDeviceSide(quint16 clientPort);
    void settle();
    void checkInvariants(const char* step);

    QRandomGenerator m_random;
    quint32 m_seed = 0;
    int m_steps = 20000;

    // Declared before the window and therefore destroyed after it, also when a failure ends
    // randomSteps early.
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<FrmMain> m_window;
    std::unique_ptr<TcpPeer> m_tcp;
    std::unique_ptr<UdpPeer> m_udp;
    // Keeps a loopback UDP port occupied for the whole run, as a local port that cannot be opened.
    std::unique_ptr<QUdpSocket> m_portTaken;
    quint16 m_closedPort = 0;
    // The log as of the last check; the next check requires the new log to begin with it.
    QString m_log;
    QMap<QString, int> m_visited;
    int m_deviceFrames = 0;  // frames that reached the window  // how often each window state was seen
    // Needed for the Failed state, where the lamp is compared with the one seen at the previous
    // check. It starts at 1, the lamp of a closed socket.
    int m_lastLamp = 1;
    // Index of the first recorded message box that has not been checked yet.
    qsizetype m_messagesChecked = 0;
};

void TestRandomEvents::initTestCase()
{
    bool ok = false;
    // An unset or unreadable variable leaves ok false and a fresh seed is drawn. Testing ok rather
    // than the value lets 0 be replayed as a seed too.
    const quint32 seed = qEnvironmentVariable("NC_RANDOM_SEED").toUInt(&ok);
    m_seed = ok ? seed : QRandomGenerator::system()->generate();
    m_random.seed(m_seed);
    const int steps = qEnvironmentVariable("NC_RANDOM_STEPS").toInt(&ok);
    // Zero, negative or unreadable counts keep the default length.
    if (ok && steps > 0)
        m_steps = steps;
    qInfo("seed %u, %d steps (replay with NC_RANDOM_SEED=%u)", m_seed, m_steps, m_seed);
}

void TestRandomEvents::cleanupTestCase()
{
    qInfo("seed was %u", m_seed);
}

// Builds the text of one device frame, whose first character selects its kind; the callers encode
// it as UTF-16LE. Besides well-formed frames it makes truncated ones and kinds from 3 to 9.
QString TestRandomEvents::randomFrame()
{
    const QString numbers[] = {u""_s, u"10086"_s, u"13900000000"_s, QString(99, u'9'), u"你好"_s};
    const QString times[] = {u""_s, u"24/01/01,12:00:00"_s, u"x"_s};
    const QString contents[] = {u""_s, u"ok"_s, u"第一行\r\n第二行"_s, QString(300, u'长'), u"\r\n"_s};
    switch (pick(6)) {
    case 0: {
        const QString number = pickFrom(numbers);
        const QString time = pickFrom(times);
        // Lengths are written as two digits. Number 10086, the 17-character time and content "ok"
        // give "0", "05", "10086", "17", the time, then "ok". The longest number in the list has
        // 99 characters, so two digits always suffice.
        const auto width2 = [](qsizetype n) { return n < 10 ? u"0"_s + QString::number(n) : QString::number(n); };
        return u"0"_s + width2(number.size()) + number + width2(time.size()) + time + pickFrom(contents);
    }
    case 1: return u"1"_s + pickFrom(contents);
    case 2: return u"2"_s + QString(QChar(u'0' + pick(10)));
    case 3: return u"2"_s;
    // In turn: a length that is not a number, a negative length, no length at all, and a length of
    // 51 with two characters after it.
    case 4: return pickFrom({u"0ab"_s, u"0-1"_s, u"0"_s, u"05123"_s});  // broken incoming messages
    default: return QString(QChar(u'3' + pick(7))) + u"rest"_s;
    }
}

QByteArray TestRandomEvents::randomJunk()
{
    // 0 to 63 bytes. The buffer may start uninitialised because the loop writes each byte. Odd
    // lengths are wanted as well: they cannot be a whole number of UTF-16 units.
    QByteArray bytes(static_cast<qsizetype>(pick(64)), Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(pick(256));
    return bytes;
}

void TestRandomEvents::settle()
{
    // Let posted events, socket notifiers and zero timers run out.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void TestRandomEvents::clickStart()
{
    // Every link of this test stays on this machine: refuse to press the
    // button with anything but a loopback address (or a text that is no
    // address at all) in the address box.
    QHostAddress target;
    if (target.setAddress(m_window->TxtIP->text().trimmed()))
        QVERIFY2(target.isLoopback(), qPrintable(m_window->TxtIP->text()));
    // Has to be read before the click, which changes the state. A pending or failed connection
    // counts as up here, as the press then does not start a new one.
    const bool wasUp = m_window->Winsock1->State() != platform::SocketControl::Closed;
    m_window->CmdStart->click();
    // Half of the presses wait for the connection to settle, the others race
    // the next step against it.
    if (!wasUp && m_window->OptTCP->isChecked() && pick(2) == 0) {
        // Settled means outside the range from ConnectionPending to Connecting, so this relies on
        // the numeric order of the states. Connected and Failed both end the wait.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->Winsock1->State() < platform::SocketControl::ConnectionPending
                                     || m_window->Winsock1->State() > platform::SocketControl::Connecting,
                                 5000);
    }
}

void TestRandomEvents::sendFromDeviceTcp(const QByteArray& bytes)
{
    // Both ends must be up: the device may still hold a connection that the window has left, or
    // the window may be linked to something else.
    if (!m_tcp->connected() || m_window->Winsock1->State() != platform::SocketControl::Connected)
        return;
    // The spy and the copy of the log must exist before the send, or an early arrival would be
    // missed or already be part of "before".
    QSignalSpy arrivals(m_window->Winsock1, &platform::SocketControl::DataArrival);
    const QString before = m_window->TxtRecvInfo->toPlainText();
    m_tcp->send(bytes);
    // An empty write puts nothing on a TCP stream, so there is no arrival to wait for. An empty
    // datagram does arrive, which is why the UDP counterpart has no such exit.
    if (bytes.isEmpty())
        return;
    // wait() reports signals that come while it runs; the second test accepts one that was already
    // recorded.
    QVERIFY(arrivals.wait(5000) || !arrivals.isEmpty());
    QCOMPARE(m_window->TxtIP->text(), u"127.0.0.1"_s);
    m_deviceFrames += static_cast<int>(arrivals.size());
    // One small write on loopback arrives as one receive event, and so as one frame.
    if (arrivals.size() == 1 && m_window->Winsock1->State() == platform::SocketControl::Connected) {
        // The expected line comes from the same parser the library offers, so this checks what the
        // window appends and not how a frame is read. An invalid frame gives no line and must
        // leave the log unchanged.
        const std::optional<QString> line = sms::parseReceivedFrame(bytes);
        QString expected = before;
        // The text box holds a line break as a single LF, so the CR LF pairs of a parsed line are
        // folded before comparing.
        if (line)
            expected += QString(*line).replace(u"\r\n"_s, u"\n"_s);
        QCOMPARE(m_window->TxtRecvInfo->toPlainText(), expected);
    }
}

void TestRandomEvents::sendFromDeviceUdp(const QByteArray& bytes)
{
    if (m_window->Winsock1->State() != platform::SocketControl::Open)
        return;
    QSignalSpy arrivals(m_window->Winsock1, &platform::SocketControl::DataArrival);
    const QString before = m_window->TxtRecvInfo->toPlainText();
    const QTextCursor caretBefore = m_window->TxtRecvInfo->textCursor();
    // The port is asked of the socket, not read from TxtLocalPort: that box may say 0, which lets
    // the system choose, or may have been edited since the socket was opened.
    m_udp->sendTo(bytes, static_cast<quint16>(m_window->Winsock1->LocalPort()));
    QVERIFY(arrivals.wait(5000) || !arrivals.isEmpty());
    // UDP keeps datagram boundaries, so unlike the TCP case the count must be exactly one.
    QCOMPARE(arrivals.size(), 1);
    ++m_deviceFrames;
    // Valid or not, the frame's sender is the next link's address.
    QCOMPARE(m_window->TxtIP->text(), u"127.0.0.1"_s);
    QCOMPARE(m_window->TxtRemotePort->text(), QString::number(m_udp->port()));
    const std::optional<QString> line = sms::parseReceivedFrame(bytes);
    // A rejected frame must not disturb the user: neither the log nor the caret may move, although
    // the address boxes have already been updated.
    if (!line) {
        QCOMPARE(m_window->TxtRecvInfo->toPlainText(), before);
        QCOMPARE(m_window->TxtRecvInfo->textCursor().position(), caretBefore.position());
        return;
    }
    QCOMPARE(m_window->TxtRecvInfo->toPlainText(), before + QString(*line).replace(u"\r\n"_s, u"\n"_s));
    const QTextCursor caret = m_window->TxtRecvInfo->textCursor();
    QVERIFY(!caret.hasSelection());
    // characterCount includes the closing paragraph mark, so the end of the text is one less; an
    // empty log has count 1 and caret position 0. The caret must land there even if an earlier
    // step had selected text in the log.
    QCOMPARE(caret.position(), m_window->TxtRecvInfo->document()->characterCount() - 1);
}

quint16 TestRandomEvents::portLinkedToDevice() const
{
    // The window's link goes to the device only when it was aimed at the
    // device's port: a connection to a closed loopback port whose ephemeral
    // source port happens to be that same port connects to itself, and no
    // device can close that one.
    if (m_window->Winsock1->State() != platform::SocketControl::Connected)
        return 0;
    // Looks for the real socket among the control's children. A connected socket never has local
    // port 0, so 0 can stand for "no link that the device can end".
    for (const QTcpSocket* socket : m_window->Winsock1->findChildren<QTcpSocket*>()) {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->peerPort() == m_tcp->port()
            && socket->localPort() != socket->peerPort())
            return socket->localPort();
    }
    return 0;
}

void TestRandomEvents::awaitDeviceSide(quint16 clientPort)
{
    // A close or reset from the device ends the window's link only once the
    // device has accepted it; on a loaded machine that comes after the
    // window already shows the link up.
    QTRY_VERIFY2_WITH_TIMEOUT(m_tcp->connectedFrom(clientPort),
                              qPrintable(QStringLiteral("window's link from port %1; device: %2")
                                             .arg(clientPort)
                                             .arg(m_tcp->describe())),
                              5000);
}

void TestRandomEvents::resetDeviceConnection()
{
    // A zero linger time turns the close into a reset.
    const auto sockets = m_tcp->findChildren<QTcpSocket*>();
    // Works on a list taken beforehand, so sockets that change or go away as children during
    // abort() do not upset the search.
    for (QTcpSocket* socket : sockets) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            continue;
        // Linger switched on with a time of zero. It must be set before abort(), which gives up
        // the descriptor.
        const linger hard{1, 0};
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
    }
}

// Compares the whole window with its socket and then moves the baselines (lamp, log, checked
// messages) forward for the next call. Events must have been settled first, or the widgets may lag
// behind the state. The step's name is used for failure texts.
void TestRandomEvents::checkInvariants(const char* step)
{
    const qint16 state = m_window->Winsock1->State();
    const bool udpMode = m_window->OptUDP->isChecked();
    QVERIFY2(udpMode != m_window->OptTCP->isChecked(), step);
    QCOMPARE(m_window->Winsock1->Protocol(), udpMode ? qint32(platform::SocketControl::Udp)
                                                     : qint32(platform::SocketControl::Tcp));
    const std::optional<WindowRow> row = expectedRow(udpMode, state);
    QVERIFY2(row.has_value(), qPrintable(u"%1: no window state for socket state %2"_s.arg(QLatin1StringView(step)).arg(state)));
    // A new key starts at 0, so the map counts the checks made in each mode and state for the
    // summary.
    ++m_visited[(udpMode ? u"udp/"_s : u"tcp/"_s) + QString::number(state)];
    const int lamp = lampShown(*m_window);
    QVERIFY2(lamp == 1 || lamp == 2, step);
    if (row->lamp != 0)
        QVERIFY2(lamp == row->lamp, qPrintable(u"%1: lamp %2 in socket state %3"_s.arg(QLatin1StringView(step)).arg(lamp).arg(state)));
    else
        QVERIFY2(lamp == m_lastLamp, step);  // a failure keeps the lamp as it was
    m_lastLamp = lamp;
    QVERIFY2(m_window->CmdStart->text() == row->caption,
             qPrintable(u"%1: caption %2 in socket state %3"_s.arg(QLatin1StringView(step), m_window->CmdStart->text()).arg(state)));
    QVERIFY2(m_window->OptTCP->isEnabled() == row->tcpEnabled, step);
    QVERIFY2(m_window->OptUDP->isEnabled() == row->udpEnabled, step);

    // The counter shows the length of the text as it would be sent, where a line break is CR LF
    // and counts as two: "ab", a break and "cd" make 6.
    QCOMPARE(m_window->Label3->text(), QString::number(m_window->messageText().size()));

    const QString log = m_window->TxtRecvInfo->toPlainText();
    QVERIFY2(log.startsWith(m_log), step);
    m_log = log;

    const QStringList texts = m_messages->texts();
    // Continues where the last check stopped, so a message box is blamed on the step that raised
    // it. Texts and titles are parallel lists.
    for (; m_messagesChecked < texts.size(); ++m_messagesChecked) {
        QVERIFY2(knownMessage(texts[m_messagesChecked]), qPrintable(texts[m_messagesChecked]));
        QCOMPARE(m_messages->titles()[m_messagesChecked], sms::edition().title.toString());
    }
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestRandomEvents::randomSteps()
{
    m_messages = std::make_unique<MessageRecorder>();
    m_tcp = std::make_unique<TcpPeer>();
    m_udp = std::make_unique<UdpPeer>();
    QVERIFY(m_tcp->port() != 0);
    QVERIFY(m_udp->port() != 0);
    m_portTaken = std::make_unique<QUdpSocket>();
    QVERIFY(m_portTaken->bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    {
        // A port where nothing listens: the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // The probe closes at the end of this block, which frees the port; just its number is
        // kept.
        m_closedPort = probe.serverPort();
    }

    m_window = std::make_unique<FrmMain>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Never the default device address or the default local port.
    m_window->TxtIP->setText(u"127.0.0.1"_s);
    m_window->TxtRemotePort->setText(QString::number(m_tcp->port()));
    // Port 0 leaves the choice to the system, so repeated opens do not compete for one port.
    m_window->TxtLocalPort->setText(u"0"_s);
    checkInvariants("start");

    // The plain device address fills four of the nine entries, so that links still come about
    // between edits. The others are a second loopback address, a padded one, an empty text and two
    // that do not parse. clickStart refuses addresses outside loopback, so additions must respect
    // that.
    const QString addresses[] = {u"127.0.0.1"_s, u"127.0.0.1"_s, u"127.0.0.1"_s, u"127.0.0.1"_s, u"127.0.0.2"_s, u" 127.0.0.1 "_s, u""_s,
                                 u"127.0.0.300"_s, u"no address"_s};
    // The sizes lie around the limits: 9 and 10 characters, where a length gains its second digit,
    // and 99 and 100, the last number accepted and the first refused. The steps capture these
    // arrays by reference, so they must live as long as the step list.
    const QString numbers[] = {u""_s, u"13900000000"_s, u"123456789"_s, u"1234567890"_s, QString(99, u'1'),
                               QString(100, u'1'), QString(400, u'8'), u"号码"_s};
    const QString messages[] = {u""_s, u"你好"_s, u"ab\ncd"_s, u"\n"_s, QString(3000, u'字'), u"x"_s};

    const std::vector<WeightedStep> steps = {
        {6, "click OptTCP", [this] { m_window->OptTCP->click(); }},
        {6, "click OptUDP", [this] { m_window->OptUDP->click(); }},
        {14, "click CmdStart", [this] { clickStart(); }},
        {10, "click CmdSend", [this] {
             // Everything the check needs is taken before the click. The target comes from the
             // socket because the address boxes may have been edited since it was opened.
             const bool udpOpen = m_window->Winsock1->State() == platform::SocketControl::Open;
             const bool toUdpPeer = udpOpen && m_window->Winsock1->RemoteHost() == u"127.0.0.1"_s
                                    && m_window->Winsock1->RemotePort() == m_udp->port();
             const bool numberFits = m_window->TxtSendNum->text().size() <= 99;
             const qsizetype datagrams = m_udp->received().size();
             const QByteArray frame = sms::buildSendFrame(m_window->TxtSendNum->text(), m_window->messageText());
             m_window->CmdSend->click();
             // 65507 bytes is the largest UDP payload over IPv4: 65535 less 20 for the IP header
             // and 8 for the UDP header. A number over 99 characters is refused by the window, so
             // no datagram is awaited.
             if (toUdpPeer && numberFits && frame.size() <= 65507) {
                 QTRY_COMPARE(m_udp->received().size(), datagrams + 1);
                 QCOMPARE(m_udp->received().last().data(), frame);
             }
         }},
        {6, "aim at the device", [this] {
             // What a user does most: type the device's address and port.
             m_window->TxtIP->setText(u"127.0.0.1"_s);
             const quint16 port = m_window->OptUDP->isChecked() ? m_udp->port() : m_tcp->port();
             m_window->TxtRemotePort->setText(QString::number(port));
         }},
        {4, "edit TxtIP", [this, &addresses] { m_window->TxtIP->setText(pickFrom(addresses)); }},
        {5, "edit TxtRemotePort", [this] {
             // Six of the eleven entries are real ports: the device's TCP port three times, its
             // UDP port twice and the closed port once. The rest are empty, not a number, out of
             // range or zero.
             const QString ports[] = {QString::number(m_tcp->port()), QString::number(m_tcp->port()),
                                      QString::number(m_tcp->port()), QString::number(m_udp->port()),
                                      QString::number(m_udp->port()), QString::number(m_closedPort), u""_s, u"abc"_s, u"70000"_s, u"-1"_s, u"0"_s};
             m_window->TxtRemotePort->setText(pickFrom(ports));
         }},
        {4, "edit TxtLocalPort", [this] {
             const QString ports[] = {u"0"_s, u"0"_s, QString::number(m_portTaken->localPort()), u""_s, u"abc"_s,
                                      u"99999"_s};
             m_window->TxtLocalPort->setText(pickFrom(ports));
         }},
        {3, "edit TxtSendNum", [this, &numbers] { m_window->TxtSendNum->setText(pickFrom(numbers)); }},
        {3, "type in TxtSendNum", [this] { QTest::keyClicks(m_window->TxtSendNum, u"12"_s); }},
        {3, "edit TxtSendInfo", [this, &messages] { m_window->TxtSendInfo->setPlainText(pickFrom(messages)); }},
        {3, "type in TxtSendInfo", [this] {
             m_window->TxtSendInfo->moveCursor(pick(2) ? QTextCursor::End : QTextCursor::Start);
             QTest::keyClicks(m_window->TxtSendInfo, u"ab"_s);
             // Since "ab" was typed just before, Backspace always has a character to remove, even
             // at the start of the text.
             QTest::keyClick(m_window->TxtSendInfo, pick(2) ? Qt::Key_Return : Qt::Key_Backspace);
         }},
        {3, "move the caret in TxtRecvInfo", [this] {
             QTextCursor caret = m_window->TxtRecvInfo->textCursor();
             const int length = m_window->TxtRecvInfo->document()->characterCount() - 1;
             // Positions run from 0 to length inclusive, hence the + 1; with an empty log the
             // result is 0.
             caret.setPosition(static_cast<int>(pick(static_cast<quint32>(length) + 1)));
             // Half of the time a second position makes a selection, which the next frame appended
             // to the log must neither replace nor keep.
             if (pick(2))
                 caret.setPosition(static_cast<int>(pick(static_cast<quint32>(length) + 1)), QTextCursor::KeepAnchor);
             m_window->TxtRecvInfo->setTextCursor(caret);
         }},
        {1, "type in TxtRecvInfo", [this] {
             // The user may edit the log; only the program's appends count from here on.
             QTest::keyClicks(m_window->TxtRecvInfo, u"note"_s);
             // Typing in the middle of the log breaks the prefix rule, so the edited text becomes
             // the new baseline before checkInvariants runs.
             m_log = m_window->TxtRecvInfo->toPlainText();
         }},
        {12, "device sends a frame over TCP", [this] { sendFromDeviceTcp(sms::encodeUtf16Le(randomFrame())); }},
        {3, "device sends junk over TCP", [this] { sendFromDeviceTcp(randomJunk()); }},
        {14, "device sends a frame over UDP", [this] { sendFromDeviceUdp(sms::encodeUtf16Le(randomFrame())); }},
        {4, "device sends junk over UDP", [this] { sendFromDeviceUdp(randomJunk()); }},
        {3, "device closes the connection", [this] {
             // Asked before the close, while the link still exists. Without a link to the device
             // the close has no effect on the window that could be awaited.
             const quint16 clientPort = portLinkedToDevice();
             const bool wasConnected = clientPort != 0;
             if (wasConnected)
                 awaitDeviceSide(clientPort);
             m_tcp->closeConnection();
             if (wasConnected)
                 QTRY_COMPARE_WITH_TIMEOUT(m_window->Winsock1->State(), qint16(platform::SocketControl::Closed), 5000);
         }},
        {2, "device resets the connection", [this] {
             const quint16 clientPort = portLinkedToDevice();
             const bool wasConnected = clientPort != 0;
             if (wasConnected)
                 awaitDeviceSide(clientPort);
             // A reset must leave the window in the same Closed state as an orderly close, not in
             // Failed.
             resetDeviceConnection();
             if (wasConnected)
                 QTRY_COMPARE_WITH_TIMEOUT(m_window->Winsock1->State(), qint16(platform::SocketControl::Closed), 5000);
         }},
    };
    int totalWeight = 0;
    for (const WeightedStep& step : steps)
        totalWeight += step.weight;

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < m_steps; ++i) {
        // The roll walks through the list, losing each weight it passes. A roll of 15 passes the
        // two mode clicks (15 - 6 - 6 = 3) and lands on "click CmdStart", as 3 is below 14. The
        // weights add up to 109, so that step has 14 chances in 109.
        int roll = static_cast<int>(pick(static_cast<quint32>(totalWeight)));
        const WeightedStep* chosen = &steps.front();
        for (const WeightedStep& step : steps) {
            if (roll < step.weight) {
                chosen = &step;
                break;
            }
            roll -= step.weight;
        }
        chosen->run();
        // A failed QVERIFY or QCOMPARE returns just from the function or lambda it stands in, so
        // the loop must ask for the failure itself. The same holds after checkInvariants.
        if (QTest::currentTestFailed()) {
            qWarning("step %d (%s) failed; seed %u", i, chosen->name, m_seed);
            return;
        }
        settle();
        checkInvariants(chosen->name);
        if (QTest::currentTestFailed()) {
            qWarning("after step %d (%s); seed %u", i, chosen->name, m_seed);
            return;
        }
    }
    qInfo("%d steps in %lld ms, %d device frames received, %lld log characters, %lld message boxes", m_steps,
          static_cast<long long>(clock.elapsed()), m_deviceFrames, static_cast<long long>(m_log.size()),
          static_cast<long long>(m_messages->texts().size()));
    QStringList visited;
    for (auto it = m_visited.cbegin(); it != m_visited.cend(); ++it)
        visited << u"%1: %2"_s.arg(it.key()).arg(it.value());
    qInfo("mode/socket state seen: %s", qPrintable(visited.join(u", "_s)));

    m_window.reset();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty()
                || std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                                [](const QWidget* w) { return w->isVisible(); }));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Must come before the first message box, whose title is checked against this text.
    platform::setProgramTitle(sms::edition().title.toString());
    // Declared after the application and so destroyed before it, as the widgets the test owns need
    // a living QApplication.
    TestRandomEvents test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_random_frmmain.moc"
