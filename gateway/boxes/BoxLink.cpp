/*
 * Moves frames between the boxes and whoever listens to the links, over one UDP socket per local
 * port or one TCP connection per box. A UdpLink sends through its shared UdpPort, which aims the
 * socket; an arriving datagram is matched by its sender's endpoint to a link registered with
 * add(), and that link emits it. A TcpLink owns its socket and cuts each read into frames. After
 * the first open(), single-shot timers paced by Reconnect repeat a failed bind or connection
 * without further calls.
 */
#include <boxes/BoxLink.h>

#include <net/SocketControl.h>
#include <protocol/sms/SmsFrames.h>

#include <QLoggingCategory>

namespace gw {

Q_LOGGING_CATEGORY(lcLink, "nc.gateway.link", QtInfoMsg)

namespace {

// Callers count first and ask afterwards, so the count starts at 1. For 250 the power climbs 1,
// 10, 100, 1000 and passes it: not logged. For 1000 it stops on the count itself: logged.
bool isLogged(qint64 count)
{
    if (count % 10'000 == 0)
        return true;
    qint64 power = 1;
    while (power < count)
        power *= 10;
    return power == count;
}

// Builds both the key a link is registered under and the key a datagram is looked up by. The match
// is on text, so the configured address must be spelled as the socket reports it.
QString endpoint(const QString& address, quint16 port)
{
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

}  // namespace

std::chrono::milliseconds Reconnect::next()
{
    const std::chrono::milliseconds delay = m_delay;
    // The delay handed out is the one before doubling, so the first wait is 1 s; 32 s is followed
    // by 60 s, not 64 s.
    m_delay = std::min(m_delay * 2, kLast);
    return delay;
}

// ---------------------------------------------------------------- UdpPort

UdpPort::UdpPort(quint16 localPort, QObject* parent)
    : QObject(parent), m_localPort(localPort), m_socket(std::make_unique<platform::SocketControl>())
{
    m_socket->setProtocol(platform::SocketControl::Udp);
    m_socket->setLocalPort(localPort);
    connect(m_socket.get(), &platform::SocketControl::DataArrival, this, &UdpPort::Winsock1_DataArrival);
    connect(m_socket.get(), &platform::SocketControl::Error, this, &UdpPort::Winsock1_Error);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &UdpPort::bind);
}

UdpPort::~UdpPort() = default;

bool UdpPort::isBound() const
{
    return m_socket->State() == platform::SocketControl::Open;
}

// A second link with the same address and port replaces the first in the table, and then gets the
// datagrams.
void UdpPort::add(UdpLink* link)
{
    m_links.insert(link->key(), link);
}

void UdpPort::remove(UdpLink* link)
{
    const auto it = m_links.constFind(link->key());
    // The dispatcher calls this on every port, also on those the link was never added to. An entry
    // under the same key may belong to another link, which has to stay.
    if (it != m_links.cend() && (it->isNull() || it->data() == link))
        m_links.erase(it);
}

void UdpPort::open()
{
    // Each link on this port calls open(); the port binds for the first one, and a pending retry
    // keeps its pace.
    if (!isBound() && !m_retry.isActive())
        bind();
}

void UdpPort::bind()
{
    const platform::SocketResult result = m_socket->Bind();
    if (!result) {
        const auto delay = m_backoff.next();
        qCWarning(lcLink, "UDP port %u: cannot bind (%s); again in %lld ms", m_localPort,
                  qUtf8Printable(result.description), static_cast<long long>(delay.count()));
        m_retry.start(delay);
        return;
    }
    m_backoff.reset();
    qCInfo(lcLink, "UDP port %u open", m_localPort);
    // Emitted once the socket is bound, so a link that asks isBound() in its slot gets true.
    emit boundChanged(true);
}

bool UdpPort::sendTo(const QString& address, quint16 port, const QByteArray& frame)
{
    if (!isBound())
        return false;
    // One socket serves every box on this port: the target is set per frame.
    m_socket->setRemoteHost(address);
    m_socket->setRemotePort(port);
    const platform::SocketResult result = m_socket->SendData(frame);
    if (!result) {
        qCWarning(lcLink, "UDP port %u: send to %s refused: %s", m_localPort, qUtf8Printable(endpoint(address, port)),
                  qUtf8Printable(result.description));
        return false;
    }
    return true;
}

void UdpPort::Winsock1_DataArrival(qint32)
{
    const QByteArray bytes = m_socket->GetData();
    const QString from = endpoint(m_socket->RemoteHostIP(), static_cast<quint16>(m_socket->RemotePort()));
    // A link deleted without remove() reads as null here, and its datagram counts as a stranger's.
    const QPointer<UdpLink> link = m_links.value(from);
    if (!link) {
        ++m_dropped;
        if (onStranger)
            onStranger();
        // Anyone on the network can send to the port: the log says so at 1,
        // 10, 100, ... drops, and every 10,000th, but never floods.
        if (isLogged(m_dropped))
            qCInfo(lcLink, "UDP port %u: datagram from %s, which is no configured box: dropped (%lld so far)",
                   m_localPort, qUtf8Printable(from), static_cast<long long>(m_dropped));
        return;
    }
    link->deliver(bytes);
}

void UdpPort::Winsock1_Error(qint16 number, const QString& description)
{
    // A refused datagram (nobody listens at a box's port) says nothing about
    // the port itself: the send it answers has no report and times out.
    qCInfo(lcLink, "UDP port %u: error %d: %s", m_localPort, number, qUtf8Printable(description));
}

// ---------------------------------------------------------------- UdpLink

UdpLink::UdpLink(QString box, QString address, quint16 port, UdpPort& udpPort, QObject* parent)
    : BoxLink(parent), m_box(std::move(box)), m_address(std::move(address)), m_port(port), m_udpPort(udpPort)
{
    connect(&m_udpPort, &UdpPort::boundChanged, this, [this](bool bound) {
        // A link in its pause stays down although the port has just opened; the end of the pause
        // announces it instead.
        if (!m_pause.isActive())
            emit upChanged(bound);
    });
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, [this] {
        // With the port still unbound nothing is said here: boundChanged brings the link up later.
        if (m_udpPort.isBound())
            emit upChanged(true);
    });
}

bool UdpLink::isUp() const
{
    return m_udpPort.isBound() && !m_pause.isActive();
}

bool UdpLink::send(const QByteArray& frame)
{
    // Refusing here leaves the backoff alone, so attempts made during a pause do not lengthen it.
    if (!isUp())
        return false;
    if (m_udpPort.sendTo(m_address, m_port, frame)) {
        m_backoff.reset();
        return true;
    }
    const auto delay = m_backoff.next();
    qCWarning(lcLink, "box %s: down for %lld ms", qUtf8Printable(m_box), static_cast<long long>(delay.count()));
    m_pause.start(delay);
    // The pause already runs, so isUp() is false for the listeners. They are told before send()
    // returns: the dispatcher's box is still claiming then, and its message is queued again
    // through the false result.
    emit upChanged(false);
    return false;
}

void UdpLink::open()
{
    m_udpPort.open();
}

QString UdpLink::key() const
{
    return endpoint(m_address, m_port);
}

// ---------------------------------------------------------------- TcpLink

TcpLink::TcpLink(QString box, QString address, quint16 port, QObject* parent)
    : BoxLink(parent),
      m_box(std::move(box)),
      m_address(std::move(address)),
      m_port(port),
      m_socket(std::make_unique<platform::SocketControl>())
{
    connect(m_socket.get(), &platform::SocketControl::ConnectEvent, this, &TcpLink::Winsock1_ConnectEvent);
    connect(m_socket.get(), &platform::SocketControl::CloseEvent, this, &TcpLink::Winsock1_CloseEvent);
    connect(m_socket.get(), &platform::SocketControl::Error, this, &TcpLink::Winsock1_Error);
    connect(m_socket.get(), &platform::SocketControl::DataArrival, this, &TcpLink::Winsock1_DataArrival);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &TcpLink::connectNow);
}

TcpLink::~TcpLink()
{
    // The socket is destroyed after m_retry and the other later members. A signal it emitted while
    // closing would otherwise run lost() on members that are gone.
    m_socket->disconnect(this);
}

void TcpLink::open()
{
    // Does nothing while a connection is open or under way, or while a retry is waiting.
    if (m_socket->State() == platform::SocketControl::Closed && !m_retry.isActive())
        connectNow();
}

void TcpLink::connectNow()
{
    // Clears what the previous attempt left, so that each one starts from a closed socket. Success
    // is reported later by ConnectEvent; only an immediate refusal is handled here.
    m_socket->Close();
    m_socket->setRemoteHost(m_address);
    m_socket->setRemotePort(m_port);
    const platform::SocketResult result = m_socket->Connect();
    if (!result)
        lost(result.description);
}

bool TcpLink::send(const QByteArray& frame)
{
    if (!m_up)
        return false;
    const platform::SocketResult result = m_socket->SendData(frame);
    if (!result) {
        lost(result.description);
        return false;
    }
    return true;
}

void TcpLink::Winsock1_ConnectEvent()
{
    // Only an established connection resets the wait, so a box that keeps refusing is tried at
    // ever longer intervals up to the limit.
    m_backoff.reset();
    m_up = true;
    qCInfo(lcLink, "box %s: connected to %s", qUtf8Printable(m_box), qUtf8Printable(endpoint(m_address, m_port)));
    emit upChanged(true);
}

void TcpLink::Winsock1_CloseEvent()
{
    lost(QStringLiteral("the box closed the connection"));
}

void TcpLink::Winsock1_Error(qint16 number, const QString& description)
{
    lost(QStringLiteral("error %1: %2").arg(number).arg(description));
}

void TcpLink::Winsock1_DataArrival(qint32)
{
    // The box writes each frame at once, but TCP may deliver a report and an
    // incoming message, or two messages, in one read: the demo client would
    // lose the second, the gateway reads each of them.
    const QByteArray bytes = m_socket->GetData();
    if (bytes.isEmpty())
        return;
    const sms::FrameSplit split = sms::splitReceivedFrames(bytes);
    if (split.mayBeJoined) {
        ++m_mayBeJoined;
        if (onMayBeJoined)
            onMayBeJoined();
        if (isLogged(m_mayBeJoined))
            qCWarning(lcLink, "box %s: frames may be joined: a read of %lld bytes holds what reads as another "
                              "incoming message, but not surely; stored as received (%lld so far; a box that "
                              "receives much is better read over UDP)",
                      qUtf8Printable(m_box), static_cast<long long>(bytes.size()), static_cast<long long>(m_mayBeJoined));
    }
    // A slot must not delete this link, since the loop goes on after each emit. The dispatcher
    // keeps to this by dropping links from a later turn of the event loop.
    for (const QByteArray& frame : split.frames)
        emit frameArrived(frame);
}

void TcpLink::lost(const QString& why)
{
    // Closing here may run inside the socket's own signal: the control only
    // schedules its sockets' deletion, so this is safe.
    m_socket->Close();
    // One failure may be reported more than once, say as an error and then a close. The running
    // timer keeps the second report from taking another step of the backoff.
    if (!m_retry.isActive()) {
        const auto delay = m_backoff.next();
        m_retry.start(delay);
        qCWarning(lcLink, "box %s: link down (%s); again in %lld ms", qUtf8Printable(m_box), qUtf8Printable(why),
                  static_cast<long long>(delay.count()));
    }
    // Listeners hear of a loss once, and only if the link had been up: a failed first connection
    // emits nothing.
    if (std::exchange(m_up, false))
        emit upChanged(false);
}

}  // namespace gw
