// The demo client's window against a simulated NC device inside a network
// namespace: the device listens on its own address with the default SMS port
// 1234, and the window reaches it over TCP and over UDP from its default local
// port 1000, exactly as a user would set it up on a real network.

#include <net/SocketControl.h>
#include <protocol/sms/Edition.h>
#include <testing/NcSimProcess.h>
#include <ui/FrmMain.h>
#include <widgets/Lamp.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

#if defined(SMSCLIENT_EDITION_LARKSPUR)
const QString kBusyLine = u"上一条短信正在发送中，请稍后再发！"_s;
#else
const QString kBusyLine = u"短信发送失败！"_s;
#endif

bool showsLamp(const FrmMain& window, int image)
{
    return window.PicState->pixmap().toImage() == platform::lampImage(image).toImage();
}

// The log as the text box holds it: each CR LF is one line break.
QString logOf(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + u'\n';
    return text;
}

}  // namespace

class E2eSmsClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void conversation_data();
    void conversation();
    void deviceDropsConnection_data();
    void deviceDropsConnection();

private:
    void openLink(bool udp);

    QString m_device;
    std::unique_ptr<NcSimProcess> m_sim;
    std::unique_ptr<FrmMain> m_window;
    QStringList m_messages;
    platform::MessageHook m_previousHook;
};

void E2eSmsClient::initTestCase()
{
    const QStringList devices = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts);
    if (devices.isEmpty())
        QSKIP("needs a test namespace with a device address (scripts/netns-run --hosts 1)");
    m_device = devices.first();
    platform::setProgramTitle(sms::edition().title.toString());
}

void E2eSmsClient::init()
{
    m_messages.clear();
    m_previousHook = platform::setMessageHook(
        [this](QWidget*, const QString&, const QString& text) { m_messages << text; });
    m_sim = std::make_unique<NcSimProcess>();
    QVERIFY2(m_sim->start({u"--addresses"_s, m_device, u"--port"_s, u"0"_s, u"--sms-port"_s, u"1234"_s,
                           u"--report"_s, u"ok"_s}),
             qPrintable(m_sim->errorOutput()));
    m_window = std::make_unique<FrmMain>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Only the address is the user's to type; the ports stay at their defaults.
    QCOMPARE(m_window->TxtRemotePort->text(), u"1234"_s);
    QCOMPARE(m_window->TxtLocalPort->text(), u"1000"_s);
    m_window->TxtIP->setText(m_device);
}

void E2eSmsClient::cleanup()
{
    m_window.reset();
    m_sim.reset();
    platform::setMessageHook(std::move(m_previousHook));
}

void E2eSmsClient::openLink(bool udp)
{
    if (udp) {
        m_window->OptUDP->click();
        m_window->CmdStart->click();
        QCOMPARE(m_window->CmdStart->text(), u"关闭UDP"_s);
        QVERIFY(showsLamp(*m_window, 2));
        QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Open));
        QCOMPARE(m_window->Winsock1->LocalPort(), 1000);
    } else {
        m_window->CmdStart->click();
        QVERIFY(m_sim->waitForLine(QRegularExpression(u"^sms-connect "_s + QRegularExpression::escape(m_device))));
        QTRY_VERIFY(showsLamp(*m_window, 2));
        QCOMPARE(m_window->CmdStart->text(), u"断开网络"_s);
        QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Connected));
        QVERIFY(!m_window->OptUDP->isEnabled());
    }
}

void E2eSmsClient::conversation_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("tcp") << false;
    QTest::newRow("udp") << true;
}

// A message out with Chinese text and a line break, the device's report back,
// a failure report, and a message that the device received.
void E2eSmsClient::conversation()
{
    QFETCH(bool, udp);
    const QString transport = udp ? u"udp"_s : u"tcp"_s;
    openLink(udp);

    m_window->TxtSendNum->setText(u"13912345678"_s);
    m_window->TxtSendInfo->setPlainText(u"你好，世界\n第二行 ok"_s);
    QCOMPARE(m_window->Label3->text(), u"13"_s);
    m_window->CmdSend->click();
    QVERIFY(m_sim->waitForLine(QRegularExpression(
        u"^sms-rx "_s + QRegularExpression::escape(m_device) + u' ' + transport
        + u" number=13912345678 text=你好，世界\\\\r\\\\n第二行 ok$"_s)));
    QTRY_COMPARE(m_window->TxtRecvInfo->toPlainText(), logOf({u"短信发送成功！"_s}));

    m_sim->send(u"report fail:3"_s);
    QTRY_COMPARE(m_window->TxtRecvInfo->toPlainText(), logOf({u"短信发送成功！"_s, kBusyLine}));

    m_window->TxtIP->setText(u"127.0.0.9"_s);
    m_window->TxtRemotePort->setText(u"9"_s);
    m_sim->send(u"incoming 10086 24/05/01,08:30:00 收到\\r\\n谢谢"_s);
    QTRY_COMPARE(m_window->TxtRecvInfo->toPlainText(),
                 logOf({u"短信发送成功！"_s, kBusyLine, u"[时间24/05/01,08:30:00][号码10086]收到"_s, u"谢谢"_s}));
    // The sender of the last frame: the device, on its SMS port.
    QCOMPARE(m_window->TxtIP->text(), m_device);
    QCOMPARE(m_window->TxtRemotePort->text(), u"1234"_s);
    QCOMPARE(m_window->TxtRecvInfo->textCursor().position(), m_window->TxtRecvInfo->document()->characterCount() - 1);
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'|')));

    m_window->CmdStart->click();
    QCOMPARE(m_window->CmdStart->text(), udp ? u"开启UDP"_s : u"连接网络"_s);
    QVERIFY(showsLamp(*m_window, 1));
    QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Closed));
}

void E2eSmsClient::deviceDropsConnection_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("close") << u"close"_s;
    QTest::newRow("reset") << u"reset"_s;
}

// However the device ends the connection, the window shows the link closed, a
// send is refused with the known text, and the next press connects again.
void E2eSmsClient::deviceDropsConnection()
{
    QFETCH(QString, command);
    openLink(false);
    m_sim->send(command);
    QTRY_COMPARE(m_window->CmdStart->text(), u"连接网络"_s);
    QVERIFY(showsLamp(*m_window, 1));
    QVERIFY(m_window->OptUDP->isEnabled());
    QCOMPARE(m_window->Winsock1->State(), qint16(platform::SocketControl::Closed));
    m_window->CmdSend->click();
    QCOMPARE(m_messages.value(m_messages.size() - 1), u"网络连接已经断开，请重新连接！"_s);

    m_sim->skipLog();
    openLink(false);
    m_window->CmdSend->click();
    QVERIFY(m_sim->waitForLine(QRegularExpression(u"^sms-rx "_s + QRegularExpression::escape(m_device) + u" tcp "_s)));
    QTRY_COMPARE(m_window->TxtRecvInfo->toPlainText(), logOf({u"短信发送成功！"_s}));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    E2eSmsClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_sms.moc"
