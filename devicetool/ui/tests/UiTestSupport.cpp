#include "UiTestSupport.h"

#include <ui/EditionInfo.h>
#include <widgets/StatusBar.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>

DevicePeer::DevicePeer(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DevicePeer::Socket_ReadyRead);
}

bool DevicePeer::bind(const QString& address, quint16 port)
{
    return m_socket.bind(QHostAddress(address), port, QAbstractSocket::DontShareAddress);
}

QList<QByteArray> DevicePeer::received() const
{
    return m_received;
}

bool DevicePeer::sendTo(const QByteArray& data, quint16 port)
{
    return m_socket.writeDatagram(data, QHostAddress::LocalHost, port) == data.size();
}

void DevicePeer::Socket_ReadyRead()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        m_received.append(datagram.data());
        if (onDatagram)
            onDatagram(datagram);
    }
}

std::vector<std::unique_ptr<DevicePeer>> makePeers(const QStringList& addresses)
{
    // The first device takes a free port; the others try to share it, and a
    // port that another program holds on one of the addresses means another try.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::vector<std::unique_ptr<DevicePeer>> peers;
        bool ok = true;
        for (const QString& address : addresses) {
            auto peer = std::make_unique<DevicePeer>();
            const quint16 port = peers.empty() ? 0 : peers.front()->port();
            if (!peer->bind(address, port)) {
                ok = false;
                break;
            }
            peers.push_back(std::move(peer));
        }
        if (ok)
            return peers;
    }
    return {};
}

QByteArray replyDatagram(const ReplyFields& fields)
{
    QByteArray reply("AT");
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            reply += ';';
        reply += fields[i].first + '=' + fields[i].second;
    }
    return reply + "\r\nOK\r\n";
}

QByteArray saveableReply(const QByteArray& mac)
{
    return replyDatagram({{"+TSMAC", mac}, {"+TSLIPADDR", "192.168.1.20"}, {"+TSLPORT", "1234"},
                          {"+TSRIPADDR", "192.168.1.254"}, {"+TSRPORT", "8000"}, {"+TSSUBNET", "255.255.255.0"},
                          {"+TSGW", "192.168.1.1"}, {"+TSBAUD", "115200"}, {"+TSSCA", ""},
                          {"+TSDNS", "192.168.1.1"}, {"+TSPT", "0"}, {"+TSID", "NC000020"}, {"+TSCRCODE", "86"},
                          {"+TSCM", "0"}, {"+VER", "2.3"}});
}

QList<QByteArray> ackTokens()
{
    return {"+TSMAC", "+TSLIPADDR", "+TSLPORT", "+TSRIPADDR", "+TSRPORT", "+TSSUBNET", "+TSGW",
            "+TSBAUD", "+TSSCA", "+TSDNS", "+TSPT", "+TSID", "+TSCRCODE",
#if !TIDEWELL_NETWORK_SIDE
            "+TSCM",
#endif
    };
}

QByteArray ackDatagram(const QList<QByteArray>& tokens)
{
    QByteArray ack;
    for (const QByteArray& token : tokens)
        ack += token + ":OK\r\n";
    return ack + "OK\r\n";
}

QList<QByteArray> confirmedTokens(const tidewell::AckFlags& flags)
{
    using tidewell::AckFlags;
    const std::pair<const char*, bool AckFlags::*> table[] = {
        {"+TSMAC", &AckFlags::AckMAC},       {"+TSLIPADDR", &AckFlags::AckLocalIPAddr},
        {"+TSLPORT", &AckFlags::AckLocalPort}, {"+TSRIPADDR", &AckFlags::AckRemoteIPAddr},
        {"+TSRPORT", &AckFlags::AckRemotePort}, {"+TSSUBNET", &AckFlags::AckSubNetMask},
        {"+TSGW", &AckFlags::AckGateWay},     {"+TSBAUD", &AckFlags::AckBaudRate},
        {"+TSSCA", &AckFlags::AckSca},        {"+TSDNS", &AckFlags::AckDNS},
        {"+TSPT", &AckFlags::AckPt},          {"+TSID", &AckFlags::AckID},
        {"+TSCRCODE", &AckFlags::AckCRCode},
#if !TIDEWELL_NETWORK_SIDE
        {"+TSCM", &AckFlags::AckCDMAMode},
#endif
    };
    QList<QByteArray> tokens;
    for (const auto& [token, flag] : table) {
        if (flags.*flag)
            tokens.append(token);
    }
    return tokens;
}

bool isSetCommand(const QByteArray& data)
{
    return data.startsWith("AT+TSMAC=");
}

bool isSaveCommand(const QByteArray& data)
{
    return data == "AT&W\r\n";
}

QList<QWidget*> visibleTopLevels()
{
    QList<QWidget*> open;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            open.append(widget);
    }
    return open;
}

void WindowFixture::openWindow(const QString& address, quint16 port)
{
    QVERIFY2(QHostAddress(address).isLoopback(), "the window's tests search loopback only");
    messages = std::make_unique<MessageRecorder>();
    questions = std::make_unique<QuestionRecorder>();
    window = std::make_unique<tidewell::frmMain>(address, port);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void WindowFixture::closeWindow()
{
    if (window)
        window->close();
    window.reset();
    messages.reset();
    questions.reset();
    QTRY_VERIFY(visibleTopLevels().isEmpty());
    QCOMPARE(tidewell::DevicesNC().Count(), 0);
}

QString WindowFixture::panel(int index) const
{
    return window->StatusBar1->panelText(index);
}

QStringList WindowFixture::listed() const
{
    QStringList texts;
    for (int row = 0; row < window->ListViewIP->count(); ++row)
        texts.append(window->ListViewIP->item(row)->text());
    return texts;
}

QListWidgetItem* WindowFixture::itemOf(const QString& address) const
{
    const QList<QListWidgetItem*> found = window->ListViewIP->findItems(address, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

void WindowFixture::clickDevice(const QString& address)
{
    QListWidgetItem* item = itemOf(address);
    QVERIFY2(item, qPrintable(address));
    window->ListViewIP->setCurrentItem(item);
    item->setSelected(true);
    window->ListViewIP_ItemClick(item);
}

tidewell::CollectionNC::Record WindowFixture::recordOf(const QString& address)
{
    return tidewell::DevicesNC().Item(QStringLiteral("k") + address);
}

tidewell::CDeviceNC WindowFixture::stored(const QString& address)
{
    if (const auto record = recordOf(address))
        return *record;
    tidewell::CDeviceNC missing;
    missing.setMAC(QStringLiteral("(no record for %1)").arg(address));
    return missing;
}

int runTests(int argc, char** argv, const std::vector<QObject*>& tests)
{
    platform::setProgramTitle(tidewell::edition().title);
    int status = 0;
    for (QObject* test : tests)
        status |= QTest::qExec(test, argc, argv);
    return status;
}
