#include <net/SocketControl.h>

#include <net/Decimal.h>
#include <net/DottedIPv4.h>
#include <net/NetworkCards.h>

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// A flood must not hold the window thread: after this many datagrams in one
// pass the rest waits for the next turn of the event loop (the socket's
// notifier fires again while data is waiting).
constexpr int kDatagramsPerPass = 4096;
constexpr qint64 kMillisecondsPerPass = 20;
constexpr qint64 kTcpBytesPerEvent = 16 * 1024;

std::optional<QHostAddress> ipv4(const QString& text)
{
    // Four numbers exactly: the system's parser would take "192.168.1" for
    // 192.168.0.1, a host the user never typed.
    const QString trimmed = text.trimmed();
    QHostAddress address;
    if (!isDottedIPv4(trimmed) || !address.setAddress(trimmed) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address;
}

}  // namespace

std::optional<qint32> parsePort(QStringView text)
{
    // As typed into a port box: spaces around it pass, leading zeros too.
    static constexpr DecimalRules kPort{.max = 65535, .maxDigits = 5, .spacesAround = true};
    const std::optional<qint64> value = readDecimal(text, kPort);
    if (!value)
        return std::nullopt;
    return static_cast<qint32>(*value);
}

SocketControl::SocketControl(QObject* parent) : QObject(parent)
{
    // The next pass over waiting datagrams, after timers and input have run.
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(1);
    connect(&m_drainTimer, &QTimer::timeout, this, &SocketControl::drainDatagrams);
    m_tcpTimer.setSingleShot(true);
    m_tcpTimer.setInterval(0);
    connect(&m_tcpTimer, &QTimer::timeout, this, &SocketControl::readTcp);
}

SocketControl::~SocketControl()
{
    // The sockets are children; closing first keeps their signals from reaching
    // a half-destroyed control.
    resetSockets();
}

SocketResult SocketControl::setProtocol(qint32 protocol)
{
    if (protocol != Tcp && protocol != Udp)
        return SocketResult::failure(socketerror::BadState, tr("Invalid protocol"));
    if (protocol == m_protocol)
        return SocketResult::success();
    if (State() != Closed)
        return SocketResult::failure(socketerror::BadState,
                                     tr("Wrong protocol or connection state for the requested transaction or request"));
    m_protocol = protocol;
    return SocketResult::success();
}

SocketResult SocketControl::setRemotePort(qint32 port)
{
    if (port < 0 || port > 65535)
        return SocketResult::failure(socketerror::AddressNotAvailable, tr("Invalid port number"));
    m_remotePort = port;
    return SocketResult::success();
}

qint32 SocketControl::LocalPort() const
{
    if (m_udp && m_udp->state() == QAbstractSocket::BoundState)
        return m_udp->localPort();
    return m_localPort;
}

SocketResult SocketControl::setLocalPort(qint32 port)
{
    if (port < 0 || port > 65535)
        return SocketResult::failure(socketerror::AddressNotAvailable, tr("Invalid port number"));
    if (State() != Closed)
        return SocketResult::failure(socketerror::BadState,
                                     tr("Wrong protocol or connection state for the requested transaction or request"));
    m_localPort = port;
    return SocketResult::success();
}

qint16 SocketControl::State() const
{
    if (m_udp)
        return m_udp->state() == QAbstractSocket::BoundState ? Open : Closed;
    if (!m_tcp)
        return Closed;
    if (m_failed)
        return Failed;
    if (m_peerClosed)
        return Closing;
    if (m_connectFd >= 0)
        return Connecting;
    switch (m_tcp->state()) {
    case QAbstractSocket::HostLookupState: return ResolvingHost;
    case QAbstractSocket::ConnectingState: return Connecting;
    case QAbstractSocket::ConnectedState: return Connected;
    case QAbstractSocket::ClosingState: return Closing;
    case QAbstractSocket::BoundState: return Open;
    case QAbstractSocket::ListeningState: return Listening;
    case QAbstractSocket::UnconnectedState: break;
    }
    // A connect that has been asked for but has not reached the socket yet.
    return ConnectionPending;
}

QString SocketControl::LocalIP() const
{
    return localIPv4(describeCards());
}

void SocketControl::resetSockets()
{
    ++m_generation;
    m_drainTimer.stop();
    m_tcpTimer.stop();
#ifdef Q_OS_UNIX
    if (m_connectNotifier) {
        m_connectNotifier->setEnabled(false);
        m_connectNotifier->deleteLater();
        m_connectNotifier = nullptr;
    }
    if (m_connectFd >= 0)
        ::close(std::exchange(m_connectFd, -1));
#endif
    if (m_udp) {
        QUdpSocket* udp = m_udp;
        m_udp = nullptr;
        udp->disconnect(this);
        udp->close();
        udp->deleteLater();
    }
    if (m_tcp) {
        QTcpSocket* tcp = m_tcp;
        m_tcp = nullptr;
        tcp->disconnect(this);
        tcp->abort();
        tcp->deleteLater();
    }
    m_pending.clear();
    m_peerClosed = false;
    m_closeDue = false;
    m_failed = false;
}

void SocketControl::Close()
{
    if (!m_udp && !m_tcp)
        return;
    resetSockets();
}

SocketResult SocketControl::Bind()
{
    if (m_protocol != Udp || State() != Closed)
        return SocketResult::failure(socketerror::BadState,
                                     tr("Wrong protocol or connection state for the requested transaction or request"));
    auto* udp = new QUdpSocket(this);
    // Devices are on the local network: never through a proxy, and no time
    // spent looking for one.
    udp->setProxy(QNetworkProxy::NoProxy);
    // Without DontShareAddress Linux would let a second program bind the same
    // port, and a port already in use would never be reported.
    if (!udp->bind(QHostAddress::AnyIPv4, static_cast<quint16>(m_localPort), QAbstractSocket::DontShareAddress)) {
        SocketResult failure = SocketResult::failure(errorNumber(udp->error()), udp->errorString());
        delete udp;
        return failure;
    }
    udp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBuffer);
#ifdef Q_OS_LINUX
    // The kernel caps an ordinary request at net.core.rmem_max; a privileged
    // process may go beyond it.
    if (udp->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt() < kReceiveBuffer) {
        int size = kReceiveBuffer;
        ::setsockopt(static_cast<int>(udp->socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    }
#endif
    m_udp = udp;
    connect(udp, &QUdpSocket::readyRead, this, &SocketControl::drainDatagrams);
    connect(udp, &QUdpSocket::errorOccurred, this, [this, udp] {
        // A refused datagram (an ICMP answer from a host without a listener)
        // is reported like any later failure.
        if (udp == m_udp)
            emit Error(errorNumber(udp->error()), udp->errorString());
    });
    return SocketResult::success();
}

int SocketControl::receiveBufferSize() const
{
    if (!m_udp)
        return 0;
    return m_udp->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}

void SocketControl::drainDatagrams()
{
    // While a continuation is due, readyRead leaves the rest to it: otherwise
    // the socket's notifier would start a fresh pass at once and timers and
    // input would wait for the whole flood.
    if (m_drainTimer.isActive())
        return;
    const quint64 generation = m_generation;
    QElapsedTimer budget;
    budget.start();
    int handled = 0;
    // The size of the next datagram says at the same time that one is waiting:
    // one look at the socket per datagram instead of two.
    for (qint64 size = 0; m_udp && generation == m_generation && (size = m_udp->pendingDatagramSize()) >= 0;
         ++handled) {
        if (handled >= kDatagramsPerPass || budget.elapsed() > kMillisecondsPerPass) {
            m_drainTimer.start();
            break;
        }
        const QNetworkDatagram datagram = m_udp->receiveDatagram(size);
        if (!datagram.isValid())
            break;
        m_pending = datagram.data();
        m_remoteHostIP = QHostAddress(datagram.senderAddress().toIPv4Address()).toString();
        m_remotePort = datagram.senderPort();
        m_remoteInterfaceIndex = static_cast<int>(datagram.interfaceIndex());
        emit DataArrival(static_cast<qint32>(m_pending.size()));
        m_pending.clear();
    }
    if (handled > 0)
        emit ArrivalsDone();
}

SocketResult SocketControl::Connect()
{
    if (m_protocol != Tcp || State() != Closed)
        return SocketResult::failure(socketerror::BadState,
                                     tr("Wrong protocol or connection state for the requested transaction or request"));
    auto* tcp = new QTcpSocket(this);
    tcp->setProxy(QNetworkProxy::NoProxy);
    m_tcp = tcp;
    connect(tcp, &QTcpSocket::connected, this, &SocketControl::onTcpConnected);
    connect(tcp, &QTcpSocket::disconnected, this, &SocketControl::onTcpDisconnected);
    connect(tcp, &QTcpSocket::readyRead, this, &SocketControl::readTcp);
    connect(tcp, &QTcpSocket::errorOccurred, this, &SocketControl::onTcpError);

    const std::optional<QHostAddress> address = ipv4(m_remoteHost);
    if (!address || m_remotePort <= 0) {
        // Only dotted IPv4 addresses are taken: no name is looked up, so the
        // control never sends a packet anywhere but where the user pointed it.
        // The failure comes as the Error event, as a refused connection would.
        m_failed = true;
        const quint64 generation = m_generation;
        const bool badHost = !address.has_value();
        QTimer::singleShot(0, this, [this, generation, badHost] {
            if (generation != m_generation)
                return;
            if (badHost)
                emit Error(socketerror::HostNotFound, tr("Host not found"));
            else
                emit Error(socketerror::AddressNotAvailable, tr("Invalid port number"));
        });
        return SocketResult::success();
    }
    m_remoteHostIP = address->toString();
#ifdef Q_OS_UNIX
    // The control makes the connection itself and hands the connected socket
    // over: Qt's own connect, when a device accepts and resets before the
    // window's thread has seen the connection, quietly connects again, and the
    // window would show a link that nobody serves.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failLater(errno);
        return SocketResult::success();
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<quint16>(m_remotePort));
    to.sin_addr.s_addr = htonl(address->toIPv4Address());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        failLater(error);
        return SocketResult::success();
    }
    m_connectFd = fd;
    m_connectNotifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Write, this);
    connect(m_connectNotifier, &QSocketNotifier::activated, this, &SocketControl::finishConnect);
#else
    tcp->connectToHost(*address, static_cast<quint16>(m_remotePort));
#endif
    return SocketResult::success();
}

#ifdef Q_OS_UNIX
void SocketControl::finishConnect()
{
    if (m_connectNotifier) {
        m_connectNotifier->setEnabled(false);
        m_connectNotifier->deleteLater();
        m_connectNotifier = nullptr;
    }
    const int fd = std::exchange(m_connectFd, -1);
    if (fd < 0 || !m_tcp)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0 && !m_tcp->setSocketDescriptor(fd, QAbstractSocket::ConnectedState))
        error = ENOTSOCK;
    if (error != 0) {
        ::close(fd);
        m_failed = true;
        emit Error(errnoNumber(error), QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    onTcpConnected();
}

void SocketControl::failLater(int error)
{
    m_failed = true;
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, error] {
        if (generation == m_generation)
            emit Error(errnoNumber(error), QString::fromLocal8Bit(std::strerror(error)));
    });
}

qint16 SocketControl::errnoNumber(int error)
{
    switch (error) {
    case ECONNREFUSED: return socketerror::ConnectionRefused;
    case ECONNRESET: return socketerror::ConnectionReset;
    case ETIMEDOUT: return socketerror::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH: return socketerror::NetworkUnreachable;
    case EADDRNOTAVAIL: return socketerror::AddressNotAvailable;
    case EADDRINUSE: return socketerror::AddressInUse;
    case EACCES:
    case EPERM: return socketerror::Access;
    default: return socketerror::Unknown;
    }
}
#endif

void SocketControl::onTcpConnected()
{
    if (m_tcp)
        m_remoteHostIP = QHostAddress(m_tcp->peerAddress().toIPv4Address()).toString();
    emit ConnectEvent();
}

void SocketControl::onTcpDisconnected()
{
    if (!m_tcp || m_failed)
        return;
    m_peerClosed = true;
    if (m_tcp->bytesAvailable() > 0 || m_tcpTimer.isActive()) {
        m_closeDue = true;  // announced once its last data has been handed over
        return;
    }
    emit CloseEvent();
}

void SocketControl::onTcpError()
{
    if (!m_tcp)
        return;
    const auto error = m_tcp->error();
    // The peer's orderly close is the Close event, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    m_failed = true;
    emit Error(errorNumber(error), m_tcp->errorString());
}

void SocketControl::readTcp()
{
    if (!m_tcp)
        return;
    // One event hands over at most kTcpBytesPerEvent: a peer that streams
    // megabytes at once would otherwise hold the window for as long as its
    // handler takes with all of it.
    const qint64 room = kTcpBytesPerEvent - m_pending.size();
    if (room > 0)
        m_pending.append(m_tcp->read(room));
    const bool more = m_tcp->bytesAvailable() > 0;
    if (more)
        m_tcpTimer.start();  // the rest after timers and input have run
    const quint64 generation = m_generation;
    if (!m_pending.isEmpty()) {
        emit DataArrival(static_cast<qint32>(m_pending.size()));
        emit ArrivalsDone();
    }
    // The peer's close comes after the last of its data.
    if (!more && m_closeDue && generation == m_generation) {
        m_closeDue = false;
        emit CloseEvent();
    }
}

SocketResult SocketControl::checkDatagram(const QByteArray& bytes, QHostAddress* address) const
{
    if (!m_udp || m_udp->state() != QAbstractSocket::BoundState)
        return SocketResult::failure(socketerror::BadState,
                                     tr("Wrong protocol or connection state for the requested transaction or request"));
    const std::optional<QHostAddress> remote = ipv4(m_remoteHost);
    if (!remote)
        return SocketResult::failure(socketerror::HostNotFound, tr("Invalid remote host"));
    if (m_remotePort <= 0)
        return SocketResult::failure(socketerror::AddressNotAvailable, tr("Invalid port number"));
    if (bytes.size() > 65507)
        return SocketResult::failure(socketerror::MessageTooLong, tr("Datagram too large"));
    *address = *remote;
    return SocketResult::success();
}

SocketResult SocketControl::SendData(const QByteArray& bytes, int interfaceIndex)
{
    if (m_protocol == Udp) {
        QHostAddress address;
        if (const SocketResult checked = checkDatagram(bytes, &address); !checked)
            return checked;
        QNetworkDatagram datagram(bytes, address, static_cast<quint16>(m_remotePort));
        if (interfaceIndex > 0)
            datagram.setInterfaceIndex(static_cast<uint>(interfaceIndex));
        if (m_udp->writeDatagram(datagram) < 0)
            return SocketResult::failure(errorNumber(m_udp->error()), m_udp->errorString());
        return SocketResult::success();
    }
    if (!m_tcp || State() != Connected)
        return SocketResult::failure(socketerror::NotConnected, tr("Socket is not connected"));
    if (m_tcp->write(bytes) < 0)
        return SocketResult::failure(errorNumber(m_tcp->error()), m_tcp->errorString());
    return SocketResult::success();
}

SocketResult SocketControl::SendDataOnLink(const QByteArray& bytes, int interfaceIndex)
{
    if (m_protocol != Udp || interfaceIndex <= 0)
        return SocketResult::failure(socketerror::BadState,
                                     tr("Wrong protocol or connection state for the requested transaction or request"));
    QHostAddress address;
    if (const SocketResult checked = checkDatagram(bytes, &address); !checked)
        return checked;
#ifdef Q_OS_LINUX
    // Qt's socket knows no "do not route": the datagram goes out by hand on the
    // socket's own descriptor, so that replies come back to this control as
    // every other reply does. The card comes with the datagram (IP_PKTINFO),
    // and MSG_DONTROUTE makes its link the destination's.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<quint16>(m_remotePort));
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
    iovec data{const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo card{};
    card.ipi_ifindex = interfaceIndex;
    std::memcpy(CMSG_DATA(header), &card, sizeof card);
    const int fd = static_cast<int>(m_udp->socketDescriptor());
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(fd, &message, MSG_DONTROUTE | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        const int error = errno;
        return SocketResult::failure(errnoNumber(error), QString::fromLocal8Bit(std::strerror(error)));
    }
    return SocketResult::success();
#else
    // Elsewhere the card alone is the closest the socket layer offers.
    return SendData(bytes, interfaceIndex);
#endif
}

SocketResult SocketControl::SendText(const QString& text, int interfaceIndex)
{
    return SendData(text.toLatin1(), interfaceIndex);
}

SocketResult SocketControl::SendTextOnLink(const QString& text, int interfaceIndex)
{
    return SendDataOnLink(text.toLatin1(), interfaceIndex);
}

QByteArray SocketControl::GetData()
{
    return std::exchange(m_pending, QByteArray());
}

QString SocketControl::GetText()
{
    return QString::fromLatin1(GetData());
}

qint16 SocketControl::errorNumber(int qtError)
{
    switch (static_cast<QAbstractSocket::SocketError>(qtError)) {
    case QAbstractSocket::ConnectionRefusedError: return socketerror::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return socketerror::ConnectionReset;
    case QAbstractSocket::HostNotFoundError: return socketerror::HostNotFound;
    case QAbstractSocket::SocketAccessError: return socketerror::Access;
    case QAbstractSocket::SocketTimeoutError: return socketerror::TimedOut;
    case QAbstractSocket::DatagramTooLargeError: return socketerror::MessageTooLong;
    case QAbstractSocket::NetworkError: return socketerror::NetworkUnreachable;
    case QAbstractSocket::AddressInUseError: return socketerror::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return socketerror::AddressNotAvailable;
    case QAbstractSocket::OperationError: return socketerror::BadState;
    default: return socketerror::Unknown;
    }
}

}  // namespace platform
