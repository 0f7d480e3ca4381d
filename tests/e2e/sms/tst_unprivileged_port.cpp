// The demo client's default local UDP port 1000 for a user who is not root,
// inside a network namespace of its own (unprivileged_port.sh runs this as
// nobody). NC_EXPECT_PORT_PRIVILEGE says which case the run is:
//   0  the program has no capability: "开启UDP" on port 1000 fails with a
//      message that says how to grant the privilege (the program's own path)
//      or how to do without it, and a port of 1024 and above opens;
//   1  the program file carries cap_net_bind_service, as the package's
//      postinst sets it: port 1000 opens and carries frames both ways.

#include "Peers.h"
#include <net/SocketControl.h>
#include <protocol/sms/Edition.h>
#include <support/MessageRecorder.h>
#include <ui/FrmMain.h>
#include <widgets/Lamp.h>
#include <widgets/Shell.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringEncoder>
#include <QtTest>

#include <unistd.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kCapNetBindService = 10;

// Whether this process may bind ports below 1024, from its effective set.
bool hasPortPrivilege()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            const quint64 effective = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (effective >> kCapNetBindService & 1U);
        }
    }
    return false;
}

QByteArray utf16le(const QString& text)
{
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return encoder(text);
}

bool udpOpen(const FrmMain& window)
{
    return window.CmdStart->text() == u"关闭UDP"_s && !window.OptTCP->isEnabled()
           && window.Winsock1->State() == platform::SocketControl::Open
           && window.PicState->pixmap().toImage() == platform::lampImage(2).toImage();
}

bool udpClosed(const FrmMain& window)
{
    return window.CmdStart->text() == u"开启UDP"_s && window.OptTCP->isEnabled() && window.OptUDP->isEnabled()
           && window.Winsock1->State() == platform::SocketControl::Closed
           && window.PicState->pixmap().toImage() == platform::lampImage(1).toImage();
}

}  // namespace

class TestUnprivilegedPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (::geteuid() == 0)
            QSKIP("runs as an ordinary user (unprivileged_port.sh starts it as nobody)");
        const QString expected = qEnvironmentVariable("NC_EXPECT_PORT_PRIVILEGE");
        QVERIFY2(expected == u"0"_s || expected == u"1"_s, "NC_EXPECT_PORT_PRIVILEGE must be 0 or 1");
        m_privileged = expected == u"1"_s;
        // A run that meant to test one case must not quietly test the other.
        QCOMPARE(hasPortPrivilege(), m_privileged);
        platform::setProgramTitle(sms::edition().title.toString());
    }

    void init()
    {
        m_messages = std::make_unique<MessageRecorder>();
        m_window = std::make_unique<FrmMain>();
        m_window->show();
        // The defaults, as a new user finds them, with a loopback device.
        QCOMPARE(m_window->TxtLocalPort->text(), u"1000"_s);
        m_window->OptUDP->click();
        m_window->TxtIP->setText(u"127.0.0.1"_s);
    }

    void cleanup()
    {
        m_window.reset();
        m_messages.reset();
    }

    void defaultPort()
    {
        UdpPeer device;
        m_window->TxtRemotePort->setText(QString::number(device.port()));
        m_window->CmdStart->click();

        if (m_privileged) {
            QVERIFY2(m_messages->texts().isEmpty(), qPrintable(m_messages->texts().join(u'\n')));
            QVERIFY(udpOpen(*m_window));
            exchangeFrames(device, 1000);
            QVERIFY(m_messages->texts().isEmpty());
            return;
        }

        QCOMPARE(m_messages->texts().size(), 1);
        const QString text = m_messages->texts().front();
        QCOMPARE(m_messages->titles().front(), sms::edition().title.toString());
        // Today's report of the error comes first, then what to do about it.
        QVERIFY2(text.startsWith(u"错误10013:"_s), qPrintable(text));
        QVERIFY2(text.contains(u"本地端口1000低于1024"_s), qPrintable(text));
        QVERIFY2(text.contains(u"\nsetcap cap_net_bind_service=+ep "_s + QCoreApplication::applicationFilePath() + u'\n'),
                 qPrintable(text));
        QVERIFY2(text.contains(u"1024及以上的本地端口"_s), qPrintable(text));
        QVERIFY2(text.contains(u"设备的远程端口设为同一端口"_s), qPrintable(text));
        QVERIFY(udpClosed(*m_window));

        // Following the second advice: a port of 1024 and above opens at once.
        quint16 freePort = 0;
        {
            QUdpSocket probe;
            QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0));
            freePort = probe.localPort();
        }
        QVERIFY(freePort >= 1024);
        m_window->TxtLocalPort->setText(QString::number(freePort));
        m_window->CmdStart->click();
        QCOMPARE(m_messages->texts().size(), 1);
        QVERIFY(udpOpen(*m_window));
        exchangeFrames(device, freePort);
        QCOMPARE(m_messages->texts().size(), 1);
    }

    // Other bind failures keep their plain report, for an ordinary user too.
    void portInUse()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        m_window->TxtRemotePort->setText(u"9"_s);
        m_window->TxtLocalPort->setText(QString::number(holder.localPort()));
        m_window->CmdStart->click();
        QCOMPARE(m_messages->texts().size(), 1);
        const QString text = m_messages->texts().front();
        QVERIFY2(text.startsWith(u"错误10048:"_s), qPrintable(text));
        QVERIFY2(!text.contains(u"setcap"_s) && !text.contains(u'\n'), qPrintable(text));
        QVERIFY(udpClosed(*m_window));
    }

private:
    // The endpoint is real: a send leaves from the local port, and the
    // device's report sent to that port reaches the log.
    void exchangeFrames(UdpPeer& device, quint16 localPort)
    {
        m_window->CmdSend->click();
        QTRY_COMPARE(device.received().size(), 1);
        QCOMPARE(device.received().front().senderPort(), int(localPort));
        device.sendTo(utf16le(u"1"_s), localPort);
        QTRY_COMPARE(m_window->TxtRecvInfo->toPlainText(), u"短信发送成功！\n"_s);
    }

    bool m_privileged = false;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<FrmMain> m_window;
};

QTEST_MAIN(TestUnprivilegedPort)
#include "tst_unprivileged_port.moc"
