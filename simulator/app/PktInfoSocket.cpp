#include <app/PktInfoSocket.h>

#include <app/Log.h>

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace ncsim {

namespace {
constexpr int kBufferBytes = 4 * 1024 * 1024;
constexpr qsizetype kMaxDatagram = 65536;
} // namespace

void setLargeBuffers(int fd)
{
    const int size = kBufferBytes;
    const bool root = geteuid() == 0;
    if (!root || setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (!root || setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

PktInfoSocket::PktInfoSocket(QObject* parent)
    : QObject(parent)
{
    m_buffer.resize(kMaxDatagram);
}

PktInfoSocket::~PktInfoSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QString> PktInfoSocket::bind(quint16 port)
{
    const auto error = bindSocket(port);
    if (error && m_fd >= 0) {
        // Leave the object as new, so that the caller may try another port.
        ::close(m_fd);
        m_fd = -1;
    }
    return error;
}

std::optional<QString> PktInfoSocket::bindSocket(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const int on = 1;
    setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A query sent to the limited broadcast address inside a namespace reaches us too.
    setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setLargeBuffers(m_fd);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return QStringLiteral("bind UDP port %1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno)));
    socklen_t len = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);

    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PktInfoSocket::Socket_Read);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PktInfoSocket::Socket_Write);
    return std::nullopt;
}

void PktInfoSocket::setReceiveTimes(bool on)
{
    const int value = on ? 1 : 0;
    if (m_fd >= 0 && setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &value, sizeof value) != 0)
        logError(QStringLiteral("SO_TIMESTAMPNS: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void PktInfoSocket::Socket_Read()
{
    // Drain everything waiting: one notification may stand for thousands of queries.
    for (;;) {
        sockaddr_in source{};
        iovec iov{m_buffer.data(), static_cast<size_t>(m_buffer.size())};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_name = &source;
        msg.msg_namelen = sizeof source;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &msg, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                logError(QStringLiteral("recvmsg: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            if (errno == EINTR)
                continue;
            return;
        }
        quint32 destination = 0;
        m_receivedAtNs = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = ntohl(info.ipi_addr.s_addr);
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                m_receivedAtNs = qint64(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
            }
        }
        emit datagramReceived(QByteArray(m_buffer.constData(), n), destination,
                              ntohl(source.sin_addr.s_addr), ntohs(source.sin_port));
    }
}

PktInfoSocket::SendResult PktInfoSocket::sendNow(const Outgoing& d)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(d.toPort);
    target.sin_addr.s_addr = htonl(d.to);
    iovec iov{const_cast<char*>(d.data.constData()), static_cast<size_t>(d.data.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    msghdr msg{};
    msg.msg_name = &target;
    msg.msg_namelen = sizeof target;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(d.from);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);

    for (;;) {
        if (::sendmsg(m_fd, &msg, 0) >= 0)
            return SendResult::Sent;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
            return SendResult::Again;
        logError(QStringLiteral("sendmsg from %1 to %2:%3: %4")
                     .arg(ipv4Text(d.from), ipv4Text(d.to)).arg(d.toPort)
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return SendResult::Failed;
    }
}

void PktInfoSocket::send(quint32 from, quint32 to, quint16 toPort, const QByteArray& data)
{
    Outgoing d{from, to, toPort, data};
    if (m_queue.empty() && sendNow(d) != SendResult::Again)
        return;
    m_queue.push_back(std::move(d));
    m_writeNotifier->setEnabled(true);
}

void PktInfoSocket::Socket_Write()
{
    while (!m_queue.empty()) {
        if (sendNow(m_queue.front()) == SendResult::Again)
            return;
        m_queue.pop_front();
    }
    m_writeNotifier->setEnabled(false);
    emit queueDrained();
}

} // namespace ncsim
