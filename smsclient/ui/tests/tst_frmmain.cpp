// The demo client's window offscreen, against loopback peers that stand in for
// an NC device.
#include <protocol/sms/Edition.h>
#include <ui/FrmMain.h>
#include <widgets/Lamp.h>
#if defined(SMSCLIENT_HAVE_NCSIM)
#include <testing/NcSimProcess.h>
#endif
#include "Peers.h"
#include <net/SocketControl.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray utf16le(const QString& text)
{
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return encoder(text);
}

bool showsLamp(const FrmMain& window, int image)
{
    return window.PicState->pixmap().toImage() == platform::lampImage(image).toImage();
}

// The log as the user reads it; the text box keeps CR LF as one line break.
QString logLines(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + u'\n';
    return text;
}

QList<QWidget*> visibleWindows()
{
    QList<QWidget*> open;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            open.append(widget);
    }
    return open;
}

struct WindowState {
    QString caption;
    int lamp;
    bool tcpEnabled;
    bool udpEnabled;
};

// Compares the window with one row of the state table.
bool windowShows(const FrmMain& window, const WindowState& expected)
{
    if (window.CmdStart->text() != expected.caption)
        qWarning() << "caption" << window.CmdStart->text() << "expected" << expected.caption;
    if (!showsLamp(window, expected.lamp))
        qWarning() << "lamp is not image" << expected.lamp;
    if (window.OptTCP->isEnabled() != expected.tcpEnabled || window.OptUDP->isEnabled() != expected.udpEnabled)
        qWarning() << "options" << window.OptTCP->isEnabled() << window.OptUDP->isEnabled();
    return window.CmdStart->text() == expected.caption && showsLamp(window, expected.lamp)
           && window.OptTCP->isEnabled() == expected.tcpEnabled && window.OptUDP->isEnabled() == expected.udpEnabled;
}

const WindowState kTcpClosed{u"连接网络"_s, 1, true, true};
const WindowState kTcpConnecting{u"断开网络"_s, 1, true, false};
const WindowState kTcpConnected{u"断开网络"_s, 2, true, false};
const WindowState kUdpClosed{u"开启UDP"_s, 1, true, true};
const WindowState kUdpOpen{u"关闭UDP"_s, 2, false, true};

#if defined(SMSCLIENT_EDITION_LARKSPUR)
const QString kCaption = u"Larkspur例子程序(V2.0)"_s;
const QString kTimeoutLine = u"短信发送无响应，已超时！"_s;
const QString kBusyLine = u"上一条短信正在发送中，请稍后再发！"_s;
#else
const QString kCaption = u"Corvid例子程序(V1.0)"_s;
const QString kTimeoutLine = u"短信发送失败！"_s;
const QString kBusyLine = u"短信发送失败！"_s;
#endif

const QString kDisconnected = u"网络连接已经断开，请重新连接！"_s;

}  // namespace

// Shared by the test classes: a fresh window per test, aimed at loopback, and
// the check that nothing is left open behind it.
class WindowTest : public QObject {
protected:
    std::unique_ptr<FrmMain> window;
    std::unique_ptr<MessageRecorder> messages;

    void openWindow(bool aimAtLoopback = true)
    {
        messages = std::make_unique<MessageRecorder>();
        window = std::make_unique<FrmMain>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Never the default device address: every link of these tests stays on loopback.
        if (aimAtLoopback)
            window->TxtIP->setText(u"127.0.0.1"_s);
    }

    void closeWindow()
    {
        window.reset();
        messages.reset();
        QTRY_VERIFY(visibleWindows().isEmpty());
    }

    void connectTcp(TcpPeer& peer)
    {
        window->TxtRemotePort->setText(QString::number(peer.port()));
        window->CmdStart->click();
        QTRY_VERIFY(peer.connected());
        QTRY_COMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Connected));
        QTRY_VERIFY(windowShows(*window, kTcpConnected));
    }

    // Connects to a port that nothing listens on, and waits for the one
    // message that reports it.
    void connectToClosedPort()
    {
        quint16 port = 0;
        {
            TcpPeer gone;
            port = gone.port();
        }
        window->TxtRemotePort->setText(QString::number(port));
        window->CmdStart->click();
        QTRY_COMPARE(messages->texts().size(), 1);
    }

    void openUdp(const UdpPeer& peer)
    {
        window->OptUDP->click();
        window->TxtRemotePort->setText(QString::number(peer.port()));
        window->TxtLocalPort->setText(u"0"_s);
        window->CmdStart->click();
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Open));
        QVERIFY(windowShows(*window, kUdpOpen));
    }

    quint16 clientPort() const { return static_cast<quint16>(window->Winsock1->LocalPort()); }
};

class TestWindowLayout : public WindowTest {
    Q_OBJECT
private slots:
    void init() { openWindow(false); }
    void cleanup() { closeWindow(); }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");

        QTest::newRow("FrameNetSet") << "FrameNetSet" << "" << "网络设置" << QRect(16, 16, 201, 177);
        QTest::newRow("FrameMode") << "FrameMode" << "FrameNetSet" << "" << QRect(16, 16, 169, 41);
        QTest::newRow("OptTCP") << "OptTCP" << "FrameMode" << "TCP" << QRect(16, 16, 73, 17);
        QTest::newRow("OptUDP") << "OptUDP" << "FrameMode" << "UDP" << QRect(88, 16, 65, 17);
        QTest::newRow("Label4") << "Label4" << "FrameNetSet" << "IP地址:" << QRect(16, 65, 41, 17);
        QTest::newRow("TxtIP") << "TxtIP" << "FrameNetSet" << "192.168.1.24" << QRect(80, 64, 105, 19);
        QTest::newRow("Label6") << "Label6" << "FrameNetSet" << "远程端口:" << QRect(16, 89, 65, 17);
        QTest::newRow("TxtRemotePort") << "TxtRemotePort" << "FrameNetSet" << "1234" << QRect(80, 88, 105, 19);
        QTest::newRow("Label7") << "Label7" << "FrameNetSet" << "本地端口:" << QRect(16, 113, 65, 17);
        QTest::newRow("TxtLocalPort") << "TxtLocalPort" << "FrameNetSet" << "1000" << QRect(80, 112, 105, 19);
        QTest::newRow("PicState") << "PicState" << "FrameNetSet" << "" << QRect(40, 148, 17, 17);
        QTest::newRow("CmdStart") << "CmdStart" << "FrameNetSet" << "连接网络" << QRect(80, 144, 81, 25);
        QTest::newRow("FrameSend") << "FrameSend" << "" << "发送短信" << QRect(16, 200, 201, 201);
        QTest::newRow("Label1") << "Label1" << "FrameSend" << "对方号码:" << QRect(16, 24, 65, 17);
        QTest::newRow("Label2") << "Label2" << "FrameSend" << "短信内容:" << QRect(16, 48, 65, 17);
        QTest::newRow("Label5") << "Label5" << "FrameSend" << "字数" << QRect(120, 50, 33, 17);
        QTest::newRow("Label3") << "Label3" << "FrameSend" << "2" << QRect(152, 48, 33, 17);
        QTest::newRow("TxtSendInfo") << "TxtSendInfo" << "FrameSend" << "你好" << QRect(16, 72, 169, 89);
        QTest::newRow("CmdSend") << "CmdSend" << "FrameSend" << "发送" << QRect(56, 168, 81, 25);
        QTest::newRow("FrameRecv") << "FrameRecv" << "" << "接收到的短信" << QRect(232, 16, 265, 385);
        QTest::newRow("TxtRecvInfo") << "TxtRecvInfo" << "FrameRecv" << "" << QRect(8, 24, 249, 353);
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, container);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);

        auto* control = window->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget(),
                 container.isEmpty() ? window.get() : window->findChild<QWidget*>(container));
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isEnabled());
        QVERIFY(control->isVisible());

        QString shown;
        if (auto* frame = qobject_cast<QGroupBox*>(control))
            shown = frame->title();
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            shown = button->text();
        else if (auto* label = qobject_cast<QLabel*>(control))
            shown = label->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            shown = edit->text();
        else if (auto* box = qobject_cast<QPlainTextEdit*>(control))
            shown = box->toPlainText();
        QCOMPARE(shown, text);
    }

    void window_()
    {
        QCOMPARE(window->windowTitle(), kCaption);
        QCOMPARE(window->size(), QSize(511, 411));
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!window->windowIcon().isNull());

        // An 11-digit mobile number to start with.
        QCOMPARE(window->TxtSendNum->text().size(), 11);
        QVERIFY(window->TxtSendNum->text().front() == u'1');
    }

    void startState()
    {
        QVERIFY(window->OptTCP->isChecked());
        QVERIFY(!window->OptUDP->isChecked());
        QVERIFY(windowShows(*window, kTcpClosed));
        QCOMPARE(window->Winsock1->Protocol(), qint32(platform::SocketControl::Tcp));
        // Opening the window opens no link.
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Closed));
        QCOMPARE(window->findChild<platform::SocketControl*>(u"Winsock1"_s), window->Winsock1);
        QVERIFY(window->TxtSendNum->maxLength() >= 1 << 20);
    }

    void colours()
    {
        QCOMPARE(window->Label3->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0x00));
        QCOMPARE(window->Label3->frameShape(), QFrame::Panel);
        // Only the counter's digits are red; its border is drawn in the
        // window's own shades.
        const QImage counter = window->Label3->grab().toImage();
        const auto isRed = [](QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80; };
        for (int x = 0; x < counter.width(); ++x) {
            QVERIFY(!isRed(counter.pixel(x, 0)));
            QVERIFY(!isRed(counter.pixel(x, counter.height() - 1)));
        }
        QVERIFY(window->Label3->alignment() & Qt::AlignHCenter);
        QCOMPARE(window->TxtRecvInfo->palette().color(QPalette::Text), QColor(0x00, 0x00, 0xFF));
        QCOMPARE(window->TxtRecvInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!window->TxtRecvInfo->isReadOnly());
    }

    void focusOrder()
    {
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_COMPARE(QApplication::focusWidget(), window->TxtSendNum);
        const QStringList order{u"TxtSendInfo"_s, u"TxtRecvInfo"_s, u"TxtIP"_s, u"TxtRemotePort"_s, u"OptTCP"_s,
                                u"CmdStart"_s, u"CmdSend"_s, u"PicState"_s, u"TxtLocalPort"_s, u"TxtSendNum"_s};
        for (const QString& next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), next);
        }
    }

    // With UDP selected the tab stop of the protocol choice is UDP.
    void focusOnSelectedProtocol()
    {
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->OptTCP->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), window->OptTCP);
        QTest::keyClick(window->OptTCP, Qt::Key_Right);
        QVERIFY(window->OptUDP->isChecked());
        QCOMPARE(window->CmdStart->text(), u"开启UDP"_s);
        QCOMPARE(window->Winsock1->Protocol(), qint32(platform::SocketControl::Udp));
        window->TxtRemotePort->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), window->TxtRemotePort);
        QTest::keyClick(window->TxtRemotePort, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->OptUDP);
        QTest::keyClick(window->OptUDP, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->CmdStart);
    }
};

class TestCounter : public WindowTest {
    Q_OBJECT
private slots:
    void init() { openWindow(); }
    void cleanup() { closeWindow(); }

    void count_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("count");
        QTest::newRow("empty") << "" << "0";
        QTest::newRow("two Chinese characters") << "你好" << "2";
        QTest::newRow("two lines of two letters") << "ab\ncd" << "6";
        QTest::newRow("trailing line break") << "a\n" << "3";
        QTest::newRow("surrogate pair counts two") << QString::fromUtf8("\xF0\x9F\x98\x80") << "2";
        QTest::newRow("long text") << QString(500, u'x') << "500";
    }

    void count()
    {
        QFETCH(QString, text);
        QFETCH(QString, count);
        window->TxtSendInfo->setPlainText(text);
        QCOMPARE(window->Label3->text(), count);
    }

    void followsTyping()
    {
        window->TxtSendInfo->clear();
        QCOMPARE(window->Label3->text(), u"0"_s);
        window->TxtSendInfo->setFocus();
        QTest::keyClicks(window->TxtSendInfo, u"ab"_s);
        QTest::keyClick(window->TxtSendInfo, Qt::Key_Return);
        QTest::keyClicks(window->TxtSendInfo, u"cd"_s);
        QCOMPARE(window->Label3->text(), u"6"_s);
        QCOMPARE(window->messageText(), u"ab\r\ncd"_s);
        QTest::keyClick(window->TxtSendInfo, Qt::Key_Backspace);
        QCOMPARE(window->Label3->text(), u"5"_s);
    }
};

class TestTcpLink : public WindowTest {
    Q_OBJECT
private slots:
    void init() { openWindow(); }
    void cleanup() { closeWindow(); }

    void connectAndDisconnect()
    {
        TcpPeer peer;
        window->TxtRemotePort->setText(QString::number(peer.port()));
        window->CmdStart->click();
        // The lamp waits for the socket's report of the connection.
        QVERIFY(windowShows(*window, kTcpConnecting));
        QTRY_VERIFY(windowShows(*window, kTcpConnected));
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Connected));
        QTRY_VERIFY(peer.connected());

        window->CmdStart->click();
        QVERIFY(windowShows(*window, kTcpClosed));
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Closed));
        QTRY_VERIFY(!peer.connected());
        QVERIFY(messages->texts().isEmpty());
    }

    void cancelWhileConnecting()
    {
        TcpPeer peer;
        window->TxtRemotePort->setText(QString::number(peer.port()));
        window->CmdStart->click();
        QVERIFY(windowShows(*window, kTcpConnecting));
        window->CmdStart->click();
        QVERIFY(windowShows(*window, kTcpClosed));
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Closed));
        // No late Connect event brings the lamp back.
        QSignalSpy connects(window->Winsock1, &platform::SocketControl::ConnectEvent);
        QVERIFY(!connects.wait(200));
        QVERIFY(windowShows(*window, kTcpClosed));
    }

    void refusedConnection()
    {
        connectToClosedPort();
        QVERIFY2(messages->texts().front().startsWith(u"错误10061:"_s), qPrintable(messages->texts().front()));
        QCOMPARE(messages->titles().front(), kCaption);
        // The failed link keeps its caption until the next press resets it.
        QVERIFY(windowShows(*window, kTcpConnecting));
        window->CmdStart->click();
        QVERIFY(windowShows(*window, kTcpClosed));
    }

    // A device that closes the connection leaves the window showing a closed
    // link, and the next press connects again.
    void peerCloses()
    {
        TcpPeer peer;
        connectTcp(peer);
        peer.closeConnection();
        QTRY_VERIFY(windowShows(*window, kTcpClosed));
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Closed));

        window->CmdSend->click();
        QCOMPARE(messages->texts(), QStringList{kDisconnected});

        window->CmdStart->click();
        QTRY_VERIFY(windowShows(*window, kTcpConnected));
        QTRY_VERIFY(peer.connected());
    }

    void sendFrame()
    {
        TcpPeer peer;
        connectTcp(peer);
        window->TxtSendNum->setText(u"13900000000"_s);
        window->TxtSendInfo->setPlainText(u"你好"_s);
        window->CmdSend->click();
        const QByteArray expected = QByteArray::fromHex(
            "30003100310031003300390030003000300030003000300030003000604F7D59");
        QTRY_COMPARE(peer.received(), expected);
        QVERIFY(messages->texts().isEmpty());
        // Nothing is logged for a send, and the inputs stay.
        QCOMPARE(window->TxtRecvInfo->toPlainText(), QString());
        QCOMPARE(window->TxtSendNum->text(), u"13900000000"_s);
        QCOMPARE(window->TxtSendInfo->toPlainText(), u"你好"_s);

        // Line breaks go out as CR LF.
        window->TxtSendInfo->setPlainText(u"a\nb"_s);
        window->CmdSend->click();
        QTRY_COMPARE(peer.received(), expected + utf16le(u"01113900000000a\r\nb"_s));
    }

    void sendRefusedWithoutLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("numberLength");
        QTest::newRow("never connected") << u"none"_s << 11;
        QTest::newRow("disconnected again") << u"closed"_s << 11;
        // The failed link is not closed (State 9): sending is still not allowed.
        QTest::newRow("connection refused") << u"refused"_s << 11;
        // The link is tested before the number's length.
        QTest::newRow("number too long as well") << u"none"_s << 100;
    }

    void sendRefusedWithoutLink()
    {
        QFETCH(QString, link);
        QFETCH(int, numberLength);
        TcpPeer peer;
        if (link == u"closed"_s) {
            connectTcp(peer);
            window->CmdStart->click();
        } else if (link == u"refused"_s) {
            connectToClosedPort();
            QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Failed));
            messages->clear();
        }
        window->TxtSendNum->setText(QString(numberLength, u'1'));
        window->CmdSend->click();
        QCOMPARE(messages->texts(), QStringList{kDisconnected});
        QCOMPARE(messages->titles(), QStringList{kCaption});
        QVERIFY(peer.received().isEmpty());
    }

    // A number that the two-digit length field cannot carry is refused and
    // nothing goes out; the next send goes out alone.
    void longNumberRefused()
    {
        TcpPeer peer;
        connectTcp(peer);
        window->TxtSendNum->setText(QString(100, u'1'));
        window->CmdSend->click();
        QCOMPARE(messages->texts(), QStringList{u"对方号码不能超过99个字符！"_s});

        window->TxtSendNum->setText(QString(99, u'2'));
        window->TxtSendInfo->setPlainText(u"x"_s);
        window->CmdSend->click();
        const QByteArray expected = utf16le(u"099"_s + QString(99, u'2') + u"x"_s);
        QTRY_COMPARE(peer.received(), expected);
        QCOMPARE(messages->texts().size(), 1);
    }

    void framesLogged()
    {
        TcpPeer peer;
        connectTcp(peer);
        const QStringList frames{u"01113900000000" "14" "24/05/01,12:00" "你好"_s, u"1"_s, u"21"_s, u"22"_s,
                                 u"3"_s};
        const QStringList lines{u"[时间24/05/01,12:00][号码13900000000]你好"_s, u"短信发送成功！"_s,
                                u"模块报告短信发送失败！"_s, kTimeoutLine, u"Unknow Error!"_s};
        for (qsizetype i = 0; i < frames.size(); ++i) {
            peer.send(utf16le(frames[i]));
            QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), logLines(lines.mid(0, i + 1)));
        }
        QCOMPARE(window->TxtIP->text(), u"127.0.0.1"_s);
        QCOMPARE(window->TxtRemotePort->text(), QString::number(peer.port()));
        QCOMPARE(window->TxtRecvInfo->textCursor().position(), window->TxtRecvInfo->document()->characterCount() - 1);
    }

    // One receive event is one frame: a report with another frame behind it is
    // still one report.
    void oneEventOneFrame()
    {
        TcpPeer peer;
        connectTcp(peer);
        peer.send(utf16le(u"1" "20"_s));
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), logLines({u"短信发送成功！"_s}));
    }
};

class TestUdpLink : public WindowTest {
    Q_OBJECT
private slots:
    void init() { openWindow(); }
    void cleanup() { closeWindow(); }

    void openAndClose()
    {
        UdpPeer peer;
        window->OptUDP->click();
        QVERIFY(windowShows(*window, kUdpClosed));
        QCOMPARE(window->Winsock1->Protocol(), qint32(platform::SocketControl::Udp));
        openUdp(peer);
        QVERIFY(clientPort() != 0);

        window->CmdStart->click();
        QVERIFY(windowShows(*window, kUdpClosed));
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Closed));

        window->OptTCP->click();
        QVERIFY(windowShows(*window, kTcpClosed));
        QCOMPARE(window->Winsock1->Protocol(), qint32(platform::SocketControl::Tcp));
        QVERIFY(messages->texts().isEmpty());
    }

    void sendAndReceive()
    {
        UdpPeer peer;
        openUdp(peer);
        window->TxtSendNum->setText(u"10086"_s);
        window->TxtSendInfo->setPlainText(u"查询"_s);
        window->CmdSend->click();
        QTRY_COMPARE(peer.received().size(), 1);
        QCOMPARE(peer.received().front().data(), utf16le(u"00510086查询"_s));
        QCOMPARE(peer.received().front().senderPort(), clientPort());

        peer.sendTo(utf16le(u"1"_s), clientPort());
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), logLines({u"短信发送成功！"_s}));
        QCOMPARE(window->TxtRemotePort->text(), QString::number(peer.port()));
        QVERIFY(messages->texts().isEmpty());
    }

    // The sender of every datagram becomes the address of the next link, and an
    // invalid frame changes nothing else.
    void senderTakenOver()
    {
        UdpPeer peer;
        openUdp(peer);
        peer.sendTo(utf16le(u"20"_s), clientPort());
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), logLines({u"短信内容太长！"_s}));
        const int caret = window->TxtRecvInfo->textCursor().position();

        UdpPeer other(QHostAddress(u"127.0.0.2"_s));
        other.sendTo(utf16le(u"0ab"_s), clientPort());
        QTRY_COMPARE(window->TxtIP->text(), u"127.0.0.2"_s);
        QCOMPARE(window->TxtRemotePort->text(), QString::number(other.port()));
        QCOMPARE(window->TxtRecvInfo->toPlainText(), logLines({u"短信内容太长！"_s}));
        QCOMPARE(window->TxtRecvInfo->textCursor().position(), caret);

        // The next open addresses the last sender.
        window->CmdStart->click();
        window->CmdStart->click();
        window->CmdSend->click();
        QTRY_COMPARE(other.received().size(), 1);
    }

    void bindFailure()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        window->OptUDP->click();
        window->TxtRemotePort->setText(u"9"_s);
        window->TxtLocalPort->setText(QString::number(holder.localPort()));
        window->CmdStart->click();
        QCOMPARE(messages->texts().size(), 1);
        QVERIFY2(messages->texts().front().startsWith(u"错误10048:"_s), qPrintable(messages->texts().front()));
        QVERIFY(messages->texts().front().size() > u"错误10048:"_s.size());
        QVERIFY(windowShows(*window, kUdpClosed));
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Closed));

        // A free port opens on the next press.
        window->TxtLocalPort->setText(u"0"_s);
        window->CmdStart->click();
        QVERIFY(windowShows(*window, kUdpOpen));
    }

    void sendBeforeOpenReported()
    {
        UdpPeer peer;
        window->OptUDP->click();
        window->TxtRemotePort->setText(QString::number(peer.port()));
        window->CmdSend->click();
        QCOMPARE(messages->texts().size(), 1);
        QVERIFY2(messages->texts().front().startsWith(u"错误"_s), qPrintable(messages->texts().front()));
        QVERIFY(messages->texts().front() != kDisconnected);
        QVERIFY(windowShows(*window, kUdpClosed));

        // After closing again the same holds.
        openUdp(peer);
        window->CmdStart->click();
        window->CmdSend->click();
        QCOMPARE(messages->texts().size(), 2);
        QVERIFY(peer.received().isEmpty());
    }
};

class TestReceiveLog : public WindowTest {
    Q_OBJECT
private slots:
    void init() { openWindow(); }
    void cleanup() { closeWindow(); }

    void lines_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("shown");

        QTest::newRow("incoming, no time") << "01113900000000" "00" "ok" << "[时间][号码13900000000]ok\n";
        QTest::newRow("incoming with line breaks") << "00210" "01" "t" "a\r\nb" << "[时间t][号码10]a\nb\n";
        QTest::newRow("short time") << "002ab" "05" "xyz" << "[时间xyz][号码ab]\n";
        QTest::newRow("success") << "1junk" << "短信发送成功！\n";
        QTest::newRow("failure alone") << "2" << "短信发送失败！\n";
        QTest::newRow("failure 0") << "20" << "短信内容太长！\n";
        QTest::newRow("failure 1") << "21" << "模块报告短信发送失败！\n";
        QTest::newRow("failure 2") << "22" << kTimeoutLine + u'\n';
        QTest::newRow("failure 3") << "23" << kBusyLine + u'\n';
        QTest::newRow("failure 9") << "29" << "短信发送失败！\n";
        QTest::newRow("unrecognised") << "7" << "Unknow Error!\n";
        QTest::newRow("empty datagram") << "" << "Unknow Error!\n";
        QTest::newRow("invalid incoming") << "0-1x00y" << "";
    }

    void lines()
    {
        QFETCH(QString, frame);
        QFETCH(QString, shown);
        UdpPeer peer;
        openUdp(peer);
        peer.sendTo(utf16le(frame), clientPort());
        // A report behind it marks the point where the frame has been handled.
        peer.sendTo(utf16le(u"1"_s), clientPort());
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), shown + u"短信发送成功！\n"_s);
    }

    // What the user typed into the log stays; each frame adds its line at the
    // end, puts the caret there and keeps the last line in view.
    void appendsAtTheEnd()
    {
        UdpPeer peer;
        openUdp(peer);
        window->TxtRecvInfo->setPlainText(u"note"_s);
        QTextCursor start = window->TxtRecvInfo->textCursor();
        start.setPosition(0);
        window->TxtRecvInfo->setTextCursor(start);

        peer.sendTo(utf16le(u"1"_s), clientPort());
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), u"note短信发送成功！\n"_s);
        for (int i = 0; i < 200; ++i)
            peer.sendTo(utf16le(u"0011" "02" "hh" "m"_s + QString::number(i)), clientPort());
        QTRY_VERIFY(window->TxtRecvInfo->toPlainText().endsWith(u"[时间hh][号码1]m199\n"_s));
        const QStringList shown = window->TxtRecvInfo->toPlainText().split(u'\n');
        QCOMPARE(shown.size(), 1 + 1 + 200);
        QCOMPARE(shown.front(), u"note短信发送成功！"_s);
        QCOMPARE(shown[1 + 57], u"[时间hh][号码1]m57"_s);
        QCOMPARE(window->TxtRecvInfo->textCursor().position(), window->TxtRecvInfo->document()->characterCount() - 1);
        // The view follows once the burst has been taken in.
        QScrollBar* bar = window->TxtRecvInfo->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_VERIFY(window->TxtRecvInfo->viewport()->rect().contains(window->TxtRecvInfo->cursorRect()));
        QTRY_VERIFY(bar->value() >= bar->maximum() - 1);
        QVERIFY(!window->TxtRecvInfo->centerOnScroll());
    }
};

#if defined(SMSCLIENT_HAVE_NCSIM)
// The window against the simulated device, over both transports.
class TestWithSimulator : public WindowTest {
    Q_OBJECT
private slots:
    void init()
    {
        openWindow();
        simulator = std::make_unique<NcSimProcess>();
        QVERIFY2(simulator->start({u"--port"_s, u"0"_s, u"--sms-port"_s, u"0"_s, u"--first-address"_s,
                                   u"127.0.0.2"_s, u"--report"_s, u"ok"_s}),
                 qPrintable(simulator->errorOutput()));
        window->TxtIP->setText(u"127.0.0.2"_s);
        window->TxtRemotePort->setText(QString::number(simulator->smsPort()));
        window->TxtLocalPort->setText(u"0"_s);
    }

    void cleanup()
    {
        simulator.reset();
        closeWindow();
    }

    void conversation_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::newRow("tcp") << false;
        QTest::newRow("udp") << true;
    }

    void conversation()
    {
        QFETCH(bool, udp);
        const QString transport = udp ? u"udp"_s : u"tcp"_s;
        if (udp) {
            window->OptUDP->click();
            window->CmdStart->click();
            QVERIFY(windowShows(*window, kUdpOpen));
        } else {
            window->CmdStart->click();
            QTRY_VERIFY(windowShows(*window, kTcpConnected));
            QVERIFY(simulator->waitForLine(QRegularExpression(u"^sms-connect 127\\.0\\.0\\.2 "_s)));
        }

        window->TxtSendNum->setText(u"13900000000"_s);
        window->TxtSendInfo->setPlainText(u"hello\nworld"_s);
        window->CmdSend->click();
        QVERIFY(simulator->waitForLine(QRegularExpression(
            u"^sms-rx 127\\.0\\.0\\.2 "_s + transport + u" number=13900000000 text=hello\\\\r\\\\nworld$"_s)));
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), logLines({u"短信发送成功！"_s}));

        simulator->send(u"report fail:2"_s);
        // One frame at a time: over TCP, frames that arrive together are one frame.
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), logLines({u"短信发送成功！"_s, kTimeoutLine}));
        simulator->send(u"incoming 10086 24/01/01,12:00:00 line\\r\\nbreak"_s);
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(),
                     logLines({u"短信发送成功！"_s, kTimeoutLine, u"[时间24/01/01,12:00:00][号码10086]line"_s,
                               u"break"_s}));
        QCOMPARE(window->TxtIP->text(), u"127.0.0.2"_s);
        QCOMPARE(window->TxtRemotePort->text(), QString::number(simulator->smsPort()));
        QVERIFY(messages->texts().isEmpty());
    }

    void invalidFrameFromDevice()
    {
        window->OptUDP->click();
        window->CmdStart->click();
        window->CmdSend->click();
        QTRY_COMPARE(window->TxtRecvInfo->toPlainText(), logLines({u"短信发送成功！"_s}));
        window->TxtRemotePort->setText(u"1"_s);
        window->TxtIP->setText(u"127.0.0.9"_s);
        simulator->send(u"raw 30002d003100"_s);  // "0-1"
        QTRY_COMPARE(window->TxtIP->text(), u"127.0.0.2"_s);
        QCOMPARE(window->TxtRemotePort->text(), QString::number(simulator->smsPort()));
        QCOMPARE(window->TxtRecvInfo->toPlainText(), logLines({u"短信发送成功！"_s}));
    }

    void deviceCloses_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("close") << u"close"_s;
        QTest::newRow("reset") << u"reset"_s;
    }

    // However the device drops the connection, the window shows a closed link
    // and connects again on the next press.
    void deviceCloses()
    {
        QFETCH(QString, command);
        window->CmdStart->click();
        QTRY_VERIFY(windowShows(*window, kTcpConnected));
        QVERIFY(simulator->waitForLine(QRegularExpression(u"^sms-connect "_s)));
        simulator->send(command);
        QTRY_VERIFY(windowShows(*window, kTcpClosed));
        QCOMPARE(window->Winsock1->State(), qint16(platform::SocketControl::Closed));
        window->CmdSend->click();
        QCOMPARE(messages->texts().last(), kDisconnected);

        window->CmdStart->click();
        QTRY_VERIFY(windowShows(*window, kTcpConnected));
        window->CmdSend->click();
        QVERIFY(simulator->waitForLine(QRegularExpression(u"^sms-rx 127\\.0\\.0\\.2 tcp "_s)));
    }

private:
    std::unique_ptr<NcSimProcess> simulator;
};
#endif

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::setProgramTitle(sms::edition().title.toString());
    int status = 0;
    {
        TestWindowLayout test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestCounter test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestTcpLink test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestUdpLink test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestReceiveLog test;
        status |= QTest::qExec(&test, argc, argv);
    }
#if defined(SMSCLIENT_HAVE_NCSIM)
    {
        TestWithSimulator test;
        status |= QTest::qExec(&test, argc, argv);
    }
#endif
    return status;
}

#include "tst_frmmain.moc"
