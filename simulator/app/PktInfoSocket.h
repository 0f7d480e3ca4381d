#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <optional>

class QSocketNotifier;

namespace ncsim {

// One UDP socket on 0.0.0.0:port for every simulated device. IP_PKTINFO tells
// which device a datagram was sent to, and sending with ipi_spec_dst makes the
// answer come from that device's own address and from the same port, which the
// tool takes as the device's address and port.
class PktInfoSocket : public QObject {
    Q_OBJECT
public:
    explicit PktInfoSocket(QObject* parent = nullptr);
    ~PktInfoSocket() override;
    PktInfoSocket(const PktInfoSocket&) = delete;
    PktInfoSocket& operator=(const PktInfoSocket&) = delete;

    // The error text when the socket cannot be opened or bound.
    std::optional<QString> bind(quint16 port);
    quint16 port() const { return m_port; }

    // The kernel stamps each datagram with the moment it arrived (on
    // loopback: the moment it was sent), for receivedAtNs().
    void setReceiveTimes(bool on);
    // While datagramReceived runs: the stamp of that datagram, in
    // nanoseconds of the realtime clock; 0 when not asked for.
    qint64 receivedAtNs() const { return m_receivedAtNs; }

    // Addresses in host order. Queued when the kernel is full, sent in order.
    void send(quint32 from, quint32 to, quint16 toPort, const QByteArray& data);
    std::size_t queuedDatagrams() const { return m_queue.size(); }

signals:
    void datagramReceived(const QByteArray& data, quint32 destination, quint32 source, quint16 sourcePort);
    void queueDrained();

private:
    struct Outgoing {
        quint32 from = 0;
        quint32 to = 0;
        quint16 toPort = 0;
        QByteArray data;
    };
    enum class SendResult { Sent, Again, Failed };

    void Socket_Read();
    void Socket_Write();
    std::optional<QString> bindSocket(quint16 port);
    SendResult sendNow(const Outgoing& datagram);

    int m_fd = -1;
    quint16 m_port = 0;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    std::deque<Outgoing> m_queue;
    QByteArray m_buffer;
    qint64 m_receivedAtNs = 0;
};

// Big kernel buffers, so that 5,000 answers to one query are not dropped here.
void setLargeBuffers(int fd);

} // namespace ncsim
