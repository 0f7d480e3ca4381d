#include <app/SmsService.h>

#include <app/Log.h>
#include <core/Escapes.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>

namespace ncsim {

namespace {
constexpr int kFloodChunk = 200;
constexpr qint64 kTcpBacklogBytes = 1024 * 1024;
constexpr std::size_t kUdpBacklogDatagrams = 64;
constexpr int kPortAttempts = 50;

QString reportText(const ReportMode& report)
{
    return fromUtf16Le(composeReport(report));
}
} // namespace

SmsService::SmsService(DeviceTable& devices, quint32 seed, QObject* parent)
    : QObject(parent)
    , m_devices(devices)
    , m_seed(seed)
    , m_server(new QTcpServer(this))
    , m_udp(new PktInfoSocket(this))
{
    m_floodTimer.setInterval(0);
    m_reportTimer.setSingleShot(true);
    // A coarse timer may fire a little early, and the report must not.
    m_reportTimer.setTimerType(Qt::PreciseTimer);
    m_clock.start();
    connect(&m_reportTimer, &QTimer::timeout, this, &SmsService::ReportTimer_Timeout);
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

std::optional<QString> SmsService::openAirLog(const QString& path)
{
    m_airLog.setFileName(path);
    if (!m_airLog.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return QStringLiteral("--air-log %1: %2").arg(path, m_airLog.errorString());
    return std::nullopt;
}

void SmsService::setIncomingEvery(int ms)
{
    if (ms > 0)
        m_incomingTimer.start(ms);
    else
        m_incomingTimer.stop();
}

void SmsService::setReceiveTimes(bool on)
{
    m_receiveTimes = on;
    m_udp->setReceiveTimes(on);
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
    takeSendFrame(*it, Route{true, socket, {}}, socket->readAll());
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
    if (m_receiveTimes)
        logEvent(QStringLiteral("sms-rx-at %1 udp ns=%2").arg(m_devices.at(*device).addressText).arg(m_udp->receivedAtNs()));
    // The last sender is where the device's own frames (incoming messages) go.
    m_udpPeers.insert(*device, UdpPeer{source, sourcePort});
    takeSendFrame(*device, Route{false, nullptr, UdpPeer{source, sourcePort}}, data);
}

bool SmsService::reportsLater(const PendingReport& a, const PendingReport& b)
{
    // Reports due at the same moment go out in the order their frames came.
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}

SmsService::Box& SmsService::box(qsizetype device)
{
    return m_boxes.try_emplace(device, DrawSequence(m_seed, static_cast<quint32>(device))).first->second;
}

void SmsService::takeSendFrame(qsizetype device, const Route& route, const QByteArray& bytes)
{
    const Device& d = m_devices.at(device);
    const QLatin1StringView transport(route.tcp ? "tcp" : "udp");
    const auto frame = parseSendFrame(bytes);
    if (!frame) {
        logEvent(QStringLiteral("sms-rx-invalid %1 %2 %3").arg(d.addressText, transport, QString::fromLatin1(bytes.toHex())));
        return;
    }
    logEvent(QStringLiteral("sms-rx %1 %2 number=%3 text=%4")
                 .arg(d.addressText, transport, escapeForLog(frame->number), escapeForLog(frame->text)));
    Box& modem = box(device);
    const SendOutcome outcome = decideSend(d.behaviour.sms, frame->text.size(), modem.inFlight, modem.draws);
    const std::optional<SendFrame> sent = outcome.sent() ? frame : std::nullopt;
    if (!outcome.taken || d.behaviour.sms.sendTimeMs == 0) {
        finishSend(device, route, outcome.report, sent);
        return;
    }
    // The modem is busy with this message until its report: a message in
    // flight keeps it even when the next frames are refused meanwhile.
    modem.inFlight = true;
    m_pending.push_back(PendingReport{m_clock.elapsed() + d.behaviour.sms.sendTimeMs, m_order++, device, route,
                                      outcome.report, sent});
    std::push_heap(m_pending.begin(), m_pending.end(), reportsLater);
    armReportTimer();
}

void SmsService::finishSend(qsizetype device, const Route& route, const ReportMode& report, const std::optional<SendFrame>& sent)
{
    // The message reaches the phone whether or not its report still finds the client.
    if (sent)
        writeAirLog(m_devices.at(device), *sent);
    sendReport(device, route, report);
}

void SmsService::sendReport(qsizetype device, const Route& route, const ReportMode& report)
{
    const Device& d = m_devices.at(device);
    const QByteArray bytes = composeReport(report);
    const QLatin1StringView transport(route.tcp ? "tcp" : "udp");
    if (bytes.isEmpty()) {
        logEvent(QStringLiteral("sms-no-report %1 %2").arg(d.addressText, transport));
        return;
    }
    if (!route.tcp) {
        m_udp->send(d.address, route.udp.address, route.udp.port, bytes);
    } else {
        // A report is owed to the connection that brought the frame, and to no other.
        QTcpSocket* socket = route.socket.data();
        if (!socket || !m_connections.contains(socket) || socket->state() != QAbstractSocket::ConnectedState) {
            logEvent(QStringLiteral("sms-report-lost %1 tcp %2: the connection has closed").arg(d.addressText, reportText(report)));
            return;
        }
        socket->write(bytes);
    }
    logEvent(QStringLiteral("sms-tx %1 %2 report %3").arg(d.addressText, transport, reportText(report)));
}

void SmsService::writeAirLog(const Device& device, const SendFrame& message)
{
    if (!m_airLog.isOpen())
        return;
    const QJsonObject line{
        {QStringLiteral("box"), device.addressText},
        {QStringLiteral("to"), message.number},
        {QStringLiteral("text"), message.text},
        {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    // One write per line, straight to the file: a reader never sees half a line
    // from us, and a kill loses nothing that was reported sent.
    if (m_airLog.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n') < 0)
        logError(QStringLiteral("air log %1: %2").arg(m_airLog.fileName(), m_airLog.errorString()));
}

void SmsService::armReportTimer()
{
    if (m_pending.empty()) {
        m_reportTimer.stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, m_pending.front().due - m_clock.elapsed());
    m_reportTimer.start(static_cast<int>(std::min<qint64>(wait, 1 << 30)));
}

void SmsService::ReportTimer_Timeout()
{
    const qint64 now = m_clock.elapsed();
    while (!m_pending.empty() && m_pending.front().due <= now) {
        std::pop_heap(m_pending.begin(), m_pending.end(), reportsLater);
        PendingReport done = std::move(m_pending.back());
        m_pending.pop_back();
        box(done.device).inFlight = false;
        finishSend(done.device, done.route, done.report, done.sent);
    }
    armReportTimer();
}

void SmsService::deliver(const QByteArray& frame, Transport transport, const QString& kind, DeviceFilter only)
{
    if (frame.isEmpty())
        return;
    if (transport != Transport::Udp) {
        for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
            if (it.key()->state() != QAbstractSocket::ConnectedState || (only && it.value() != *only))
                continue;
            it.key()->write(frame);
            if (!kind.isEmpty())
                logEvent(QStringLiteral("sms-tx %1 tcp %2").arg(m_devices.at(it.value()).addressText, kind));
        }
    }
    if (transport != Transport::Tcp) {
        for (auto it = m_udpPeers.cbegin(); it != m_udpPeers.cend(); ++it) {
            if (only && it.key() != *only)
                continue;
            const Device& d = m_devices.at(it.key());
            m_udp->send(d.address, it->address, it->port, frame);
            if (!kind.isEmpty())
                logEvent(QStringLiteral("sms-tx %1 udp %2").arg(d.addressText, kind));
        }
    }
}

void SmsService::deliverIncoming(const QString& number, const QString& time, const QString& content, DeviceFilter only)
{
    deliver(composeIncomingFrame(number, time, content), Transport::Both, QStringLiteral("incoming"), only);
}

void SmsService::deliverReport(const ReportMode& report, DeviceFilter only)
{
    deliver(composeReport(report), Transport::Both, QStringLiteral("report"), only);
}

void SmsService::deliverRaw(const QByteArray& frame, DeviceFilter only)
{
    deliver(frame, Transport::Both, QStringLiteral("raw"), only);
}

void SmsService::closeConnections(DeviceFilter only)
{
    const auto sockets = m_connections.keys();
    for (QTcpSocket* s : sockets) {
        if (!only || m_connections.value(s) == *only)
            s->disconnectFromHost();
    }
}

void SmsService::resetConnections(DeviceFilter only)
{
    const auto sockets = m_connections.keys();
    for (QTcpSocket* s : sockets) {
        if (only && m_connections.value(s) != *only)
            continue;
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

void SmsService::startFlood(int count, Transport transport, DeviceFilter only)
{
    m_floodTotal = count;
    m_floodSent = 0;
    m_floodTransport = transport;
    m_floodOnly = only;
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
                m_floodTransport, {}, m_floodOnly);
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
