// A datagram from some other port must not redirect the configuration tool:
// the socket reports the sender's port of every datagram it reads, but the
// tool's queries, set commands and save commands keep going to the port of the
// start-up or of the network settings dialog.

#include <model/CollectionNC.h>
#include <protocol/config/SetCommand.h>
#include <ui/Dialogs.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

using tidewell::frmMain;

class StraySenderPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void queriesAndSavesKeepTheirPort_data();
    void queriesAndSavesKeepTheirPort();

private:
    QUdpSocket m_device;   // a device at 127.0.0.2 on the tool's query port
    QUdpSocket m_stray;    // someone else, on a port of its own
    QStringList m_messages;
    platform::MessageHook m_previousHook;
};

void StraySenderPort::initTestCase()
{
    platform::setProgramTitle(tidewell::edition().title);
}

void StraySenderPort::init()
{
    QVERIFY(m_device.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QVERIFY(m_stray.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    m_messages.clear();
    m_previousHook = platform::setMessageHook([this](QWidget*, const QString&, const QString& text) { m_messages << text; });
    // The device answers a query with its reply and a set command with every
    // token, always to the port the datagram came from.
    connect(&m_device, &QUdpSocket::readyRead, this, [this] {
        while (m_device.hasPendingDatagrams()) {
            const QNetworkDatagram in = m_device.receiveDatagram();
            QByteArray answer;
            if (in.data() == "AT+TSQ\r\n") {
                answer = "AT+TSMAC=001122334455;+TSLIPADDR=192.168.1.2;+TSLPORT=1234;+TSRIPADDR=192.168.1.254;"
                         "+TSRPORT=8000;+TSSUBNET=255.255.255.0;+TSGW=192.168.1.1;+TSDNS=192.168.1.1;+TSPT=0\r\nOK\r\n";
            } else if (in.data().startsWith("AT+TSMAC=")) {
                for (const tidewell::SetField& f : tidewell::setFields())
                    answer += f.token.toLatin1() + ' ';
                answer += "OK\r\n";
            }
            if (!answer.isEmpty())
                m_device.writeDatagram(answer, in.senderAddress(), static_cast<quint16>(in.senderPort()));
        }
    });
}

void StraySenderPort::cleanup()
{
    m_device.disconnect(this);
    m_device.close();
    m_stray.close();
    platform::setMessageHook(m_previousHook);
    tidewell::ReleaseDevicesNC();
}

void StraySenderPort::queriesAndSavesKeepTheirPort_data()
{
    QTest::addColumn<bool>("portFromDialog");
    QTest::addColumn<QByteArray>("strayDatagram");
    QTest::newRow("start-up port, junk") << false << QByteArray("\x01\x02junk", 6);
    QTest::newRow("start-up port, acknowledgement") << false << QByteArray("+TSMAC OK\r\n");
    QTest::newRow("dialog's port, reply") << true << QByteArray("AT+TSMAC=AABBCCDDEEFF\r\nOK\r\n");
}

void StraySenderPort::queriesAndSavesKeepTheirPort()
{
    QFETCH(bool, portFromDialog);
    QFETCH(QByteArray, strayDatagram);

    // The start-up search goes to a port where nobody listens; the dialog then
    // sets the device's port, or the window starts with it.
    frmMain window(QStringLiteral("127.0.0.2"), portFromDialog ? 9 : m_device.localPort());
    window.show();
    if (portFromDialog) {
        QTimer::singleShot(0, this, [this] {
            auto* dialog = qobject_cast<tidewell::FrmConfig*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->Text1->setText(QString::number(m_device.localPort()));
            dialog->Command1->click();
        });
        window.NetConfig_Click();
    } else {
        QTRY_COMPARE(window.ListViewIP->count(), 1);  // the start-up search found the device
    }

    // The stray datagram arrives and is read: the socket now names its port.
    m_stray.writeDatagram(strayDatagram, QHostAddress::LocalHost, static_cast<quint16>(window.socket().LocalPort()));
    QTRY_COMPARE(window.socket().RemotePort(), qint32(m_stray.localPort()));

    // A search of one address still reaches the device.
    window.SearchNet(QStringLiteral("127.0.0.2"));
    QTRY_COMPARE(window.ListViewIP->count(), 1);
    QCOMPARE(window.ListViewIP->item(0)->text(), QStringLiteral("127.0.0.2"));
    window.Timer2_Timer();

    // Another stray datagram, then a save: its command still reaches the device.
    m_stray.writeDatagram(strayDatagram, QHostAddress::LocalHost, static_cast<quint16>(window.socket().LocalPort()));
    QTRY_COMPARE(window.socket().RemotePort(), qint32(m_stray.localPort()));
    window.ListViewIP->setCurrentRow(0);
    window.ListViewIP_ItemClick(window.ListViewIP->item(0));
    window.ComSet_Click();
    QCOMPARE(m_messages, QStringList{QStringLiteral("设置成功！")});
    window.close();
}

QTEST_MAIN(StraySenderPort)
#include "tst_stray_sender_port.moc"
