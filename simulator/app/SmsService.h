#pragma once

#include <app/Devices.h>
#include <app/PktInfoSocket.h>
#include <core/SendOutcome.h>
#include <core/SmsFrames.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <unordered_map>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace ncsim {

enum class Transport { Both, Tcp, Udp };

// The device that a console command is for, or every device.
using DeviceFilter = std::optional<qsizetype>;

// The devices' SMS port: one TCP server and one UDP socket for all devices.
// The local address of a connection, or the destination of a datagram, tells
// which device the client talks to.
class SmsService : public QObject {
    Q_OBJECT
public:
    // The seed makes each device's draws (fail-rate and the other shares) repeatable.
    SmsService(DeviceTable& devices, quint32 seed, QObject* parent = nullptr);

    // Port 0 picks a port that is free for both TCP and UDP.
    std::optional<QString> listen(quint16 port);
    quint16 port() const { return m_port; }

    // Every message that goes out over the air is appended to this file as
    // one JSON line, on its own write, so that the file can be read (and
    // either side killed) at any moment. The error text when it cannot be opened.
    std::optional<QString> openAirLog(const QString& path);

    std::optional<qsizetype> deviceAt(quint32 address) const { return m_devices.indexOf(address); }

    void setIncomingEvery(int ms);
    // After listen: each datagram to a device is logged first with the
    // kernel's time of its arrival ("sms-rx-at ADDRESS udp ns=N", N in
    // nanoseconds of the realtime clock), which no delay of ours moves.
    void setReceiveTimes(bool on);
    // Each goes to every TCP connection and to the last UDP sender of each
    // device, or of the one device named.
    void deliverIncoming(const QString& number, const QString& time, const QString& content, DeviceFilter only = {});
    void deliverReport(const ReportMode& report, DeviceFilter only = {});
    void deliverRaw(const QByteArray& frame, DeviceFilter only = {});
    void closeConnections(DeviceFilter only = {});
    void resetConnections(DeviceFilter only = {});
    void startFlood(int count, Transport transport, DeviceFilter only = {});

private:
    struct UdpPeer {
        quint32 address = 0;
        quint16 port = 0;
    };
    // Where a send frame came from, and so where its report goes.
    struct Route {
        bool tcp = false;
        QPointer<QTcpSocket> socket; // null once the connection is gone
        UdpPeer udp;                 // the frame's sender, for UDP
    };
    // The modem of one device: one message at a time.
    struct Box {
        explicit Box(DrawSequence d) : draws(d) {}
        bool inFlight = false;
        DrawSequence draws;
    };
    struct PendingReport {
        qint64 due = 0; // on m_clock
        quint64 order = 0;
        qsizetype device = 0;
        Route route;
        ReportMode report;
        std::optional<SendFrame> sent; // the message, when it goes out over the air
    };

    void Server_NewConnection();
    void Connection_ReadyRead(QTcpSocket* socket);
    void Connection_Disconnected(QTcpSocket* socket);
    void Udp_DatagramReceived(const QByteArray& data, quint32 destination, quint32 source, quint16 sourcePort);
    void IncomingTimer_Timeout();
    void FloodTimer_Timeout();
    void ReportTimer_Timeout();
    void Flow_Resume();

    // Logs one send frame and answers it now, or once its send time is over.
    void takeSendFrame(qsizetype device, const Route& route, const QByteArray& bytes);
    void finishSend(qsizetype device, const Route& route, const ReportMode& report, const std::optional<SendFrame>& sent);
    void sendReport(qsizetype device, const Route& route, const ReportMode& report);
    void writeAirLog(const Device& device, const SendFrame& message);
    void armReportTimer();
    static bool reportsLater(const PendingReport& a, const PendingReport& b);
    Box& box(qsizetype device);
    void deliver(const QByteArray& frame, Transport transport, const QString& kind, DeviceFilter only = {});
    bool backlogged() const;

    DeviceTable& m_devices;
    quint32 m_seed = 0;
    QTcpServer* m_server = nullptr;
    PktInfoSocket* m_udp = nullptr;
    quint16 m_port = 0;
    QHash<QTcpSocket*, qsizetype> m_connections;
    QHash<qsizetype, UdpPeer> m_udpPeers;
    QTimer m_incomingTimer;
    int m_incomingCount = 0;

    QTimer m_floodTimer;
    int m_floodTotal = 0;
    int m_floodSent = 0;
    Transport m_floodTransport = Transport::Both;
    bool m_flooding = false;
    DeviceFilter m_floodOnly;

    std::unordered_map<qsizetype, Box> m_boxes; // made at a device's first send
    // A min-heap on (due, order): one timer for every report still to come,
    // however many devices are sending.
    std::vector<PendingReport> m_pending;
    quint64 m_order = 0;
    QElapsedTimer m_clock;
    QTimer m_reportTimer;
    QFile m_airLog;
    bool m_receiveTimes = false;
};

} // namespace ncsim
