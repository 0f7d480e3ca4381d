#include <app/SmsService.h>

#include <app/Log.h>
#include <core/Escapes.h>

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace ncsim {

namespace {
constexpr int kFloodChunk = 200;
constexpr qint64 kTcpBacklogBytes = 1024 * 1024;
constexpr std::size_t kUdpBacklogDatagrams = 64;
constexpr int kPortAttempts = 50;
} // namespace

SmsService::SmsService(DeviceTable& devices, ReportMode report, QObject* parent)
    : QObject(parent)
    , m_devices(devices)
    , m_report(report)
    , m_server(new QTcpServer(this))
    , m_udp(new PktInfoSocket(this))
{
    m_floodTimer.setInterval(0);
    connect(m_server, &QTcpServer::newConnection, this, &SmsService::Server_NewConnection);
    connect(m_udp, &PktInfoSocket::datagramReceived, this, &SmsService::Udp_DatagramReceived);
    connect(m_udp, &PktInfoSocket::queueDrained, this, &SmsService::Flow_Resume);
    connect(&m_incomingTimer, &QTimer::timeout, this, &SmsService::IncomingTimer_Timeout);
    connect(&m_floodTimer, &QTimer::timeout, this, &SmsService::FloodTimer_Timeout);
}

std::optional<QString> SmsService::listen(quint16 port)
{
    QString lastError;
    for (int attempt = 0; attempt < (port == 0 ? kPortAttempts : 1); ++attempt) {
        if (!m_server->listen(QHostAddress::AnyIPv4, port))
            return QStringLiteral("listen TCP port %1: %2").arg(port).arg(m_server->errorString());
        const quint16 chosen = m_server->serverPort();
        const auto error = m_udp->bind(chosen);
        if (!error) {
            m_port = chosen;
            setLargeBuffers(static_cast<int>(m_server->socketDescriptor()));
            return std::nullopt;
        }
        lastError = *error;
        m_server->close();
    }
    return lastError;
}

void SmsService::setIncomingEvery(int ms)
{
    if (ms > 0)
        m_incomingTimer.start(ms);
    else
        m_incomingTimer.stop();
}

void SmsService::Server_NewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        const auto device = m_devices.indexOf(socket->localAddress().toIPv4Address());
        if (!device) {
            // No device lives there, so there is nobody to talk to.
            logError(QStringLiteral("SMS connection to %1, which no device has: closed")
                         .arg(socket->localAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.insert(socket, *device);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Connection_ReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Connection_Disconnected(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, &SmsService::Flow_Resume);
        logEvent(QStringLiteral("sms-connect %1 from %2:%3")
                     .arg(m_devices.at(*device).addressText, socket->peerAddress().toString())
                     .arg(socket->peerPort()));
    }
}

void SmsService::Connection_ReadyRead(QTcpSocket* socket)
{
    const auto it = m_connections.constFind(socket);
    if (it == m_connections.cend())
        return;
    // Like the device, each arrival of data is one frame.
    const QByteArray bytes = socket->readAll();
    const QByteArray report = takeSendFrame(m_devices.at(*it).addressText, "tcp", bytes);
    if (!report.isEmpty()) {
        socket->write(report);
        logEvent(QStringLiteral("sms-tx %1 tcp report").arg(m_devices.at(*it).addressText));
    }
}

void SmsService::Connection_Disconnected(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    logEvent(QStringLiteral("sms-disconnect %1").arg(m_devices.at(*it).addressText));
    m_connections.erase(it);
    socket->deleteLater();
}

void SmsService::Udp_DatagramReceived(const QByteArray& data, quint32 destination, quint32 source, quint16 sourcePort)
{
    const auto device = m_devices.indexOf(destination);
    if (!device) {
        logError(QStringLiteral("SMS datagram to %1, which no device has: ignored").arg(ipv4Text(destination)));
        return;
    }
    const Device& d = m_devices.at(*device);
    m_udpPeers.insert(*device, UdpPeer{source, sourcePort});
    const QByteArray report = takeSendFrame(d.addressText, "udp", data);
    if (!report.isEmpty()) {
        m_udp->send(d.address, source, sourcePort, report);
        logEvent(QStringLiteral("sms-tx %1 udp report").arg(d.addressText));
    }
}

QByteArray SmsService::takeSendFrame(const QString& device, const char* transport, const QByteArray& bytes)
{
    const auto frame = parseSendFrame(bytes);
    if (!frame) {
        logEvent(QStringLiteral("sms-rx-invalid %1 %2 %3")
                     .arg(device, QLatin1StringView(transport), QString::fromLatin1(bytes.toHex())));
        return {};
    }
    logEvent(QStringLiteral("sms-rx %1 %2 number=%3 text=%4")
                 .arg(device, QLatin1StringView(transport), escapeForLog(frame->number), escapeForLog(frame->text)));
    return composeReport(m_report);
}

void SmsService::deliver(const QByteArray& frame, Transport transport, const QString& kind)
{
    if (frame.isEmpty())
        return;
    if (transport != Transport::Udp) {
        for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
            if (it.key()->state() != QAbstractSocket::ConnectedState)
                continue;
            it.key()->write(frame);
            if (!kind.isEmpty())
                logEvent(QStringLiteral("sms-tx %1 tcp %2").arg(m_devices.at(it.value()).addressText, kind));
        }
    }
    if (transport != Transport::Tcp) {
        for (auto it = m_udpPeers.cbegin(); it != m_udpPeers.cend(); ++it) {
            const Device& d = m_devices.at(it.key());
            m_udp->send(d.address, it->address, it->port, frame);
            if (!kind.isEmpty())
                logEvent(QStringLiteral("sms-tx %1 udp %2").arg(d.addressText, kind));
        }
    }
}

void SmsService::deliverIncoming(const QString& number, const QString& time, const QString& content)
{
    deliver(composeIncomingFrame(number, time, content), Transport::Both, QStringLiteral("incoming"));
}

void SmsService::deliverReport(const ReportMode& report)
{
    deliver(composeReport(report), Transport::Both, QStringLiteral("report"));
}

void SmsService::deliverRaw(const QByteArray& frame)
{
    deliver(frame, Transport::Both, QStringLiteral("raw"));
}

void SmsService::closeConnections()
{
    const auto sockets = m_connections.keys();
    for (QTcpSocket* s : sockets)
        s->disconnectFromHost();
}

void SmsService::resetConnections()
{
    const auto sockets = m_connections.keys();
    for (QTcpSocket* s : sockets) {
        // A zero linger time turns the close into a reset.
        const linger hard{1, 0};
        setsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        logEvent(QStringLiteral("sms-reset %1").arg(m_devices.at(m_connections.value(s)).addressText));
        m_connections.remove(s);
        s->abort();
        s->deleteLater();
    }
}

void SmsService::IncomingTimer_Timeout()
{
    ++m_incomingCount;
    deliverIncoming(QStringLiteral("13900000000"), QDateTime::currentDateTime().toString(QStringLiteral("yy/MM/dd,HH:mm:ss")),
                    QStringLiteral("message %1").arg(m_incomingCount));
}

void SmsService::startFlood(int count, Transport transport)
{
    m_floodTotal = count;
    m_floodSent = 0;
    m_floodTransport = transport;
    m_flooding = true;
    m_floodTimer.start();
}

bool SmsService::backlogged() const
{
    if (m_udp->queuedDatagrams() > kUdpBacklogDatagrams)
        return true;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it.key()->bytesToWrite() > kTcpBacklogBytes)
            return true;
    }
    return false;
}

void SmsService::FloodTimer_Timeout()
{
    // A chunk per pass, and a pause while the sockets are full, so that the
    // event loop keeps answering queries during a flood.
    if (backlogged()) {
        m_floodTimer.stop();
        return;
    }
    const int end = std::min(m_floodTotal, m_floodSent + kFloodChunk);
    for (; m_floodSent < end; ++m_floodSent) {
        deliver(composeIncomingFrame(u"10086", u"24/01/01,12:00:00", QStringLiteral("flood %1").arg(m_floodSent + 1)),
                m_floodTransport, {});
    }
    if (m_floodSent < m_floodTotal)
        return;
    bool flushed = m_udp->queuedDatagrams() == 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        flushed = flushed && it.key()->bytesToWrite() == 0;
    if (!flushed) {
        m_floodTimer.stop();
        return;
    }
    m_floodTimer.stop();
    m_flooding = false;
    logEvent(QStringLiteral("flood done %1").arg(m_floodTotal));
}

void SmsService::Flow_Resume()
{
    if (m_flooding && !m_floodTimer.isActive())
        m_floodTimer.start();
}

} // namespace ncsim
