#pragma once

#include <app/Devices.h>
#include <app/PktInfoSocket.h>
#include <core/SmsFrames.h>

#include <QHash>
#include <QObject>
#include <QTimer>

#include <optional>

class QTcpServer;
class QTcpSocket;

namespace ncsim {

enum class Transport { Both, Tcp, Udp };

// The devices' SMS port: one TCP server and one UDP socket for all devices.
// The local address of a connection, or the destination of a datagram, tells
// which device the client talks to.
class SmsService : public QObject {
    Q_OBJECT
public:
    SmsService(DeviceTable& devices, ReportMode report, QObject* parent = nullptr);

    // Port 0 picks a port that is free for both TCP and UDP.
    std::optional<QString> listen(quint16 port);
    quint16 port() const { return m_port; }

    void setIncomingEvery(int ms);
    // Each goes to every TCP connection and to the last UDP sender of each device.
    void deliverIncoming(const QString& number, const QString& time, const QString& content);
    void deliverReport(const ReportMode& report);
    void deliverRaw(const QByteArray& frame);
    void closeConnections();
    void resetConnections();
    void startFlood(int count, Transport transport);

private:
    struct UdpPeer {
        quint32 address = 0;
        quint16 port = 0;
    };

    void Server_NewConnection();
    void Connection_ReadyRead(QTcpSocket* socket);
    void Connection_Disconnected(QTcpSocket* socket);
    void Udp_DatagramReceived(const QByteArray& data, quint32 destination, quint32 source, quint16 sourcePort);
    void IncomingTimer_Timeout();
    void FloodTimer_Timeout();
    void Flow_Resume();

    // The log line and the report of one send frame; the report to send back, if any.
    QByteArray takeSendFrame(const QString& device, const char* transport, const QByteArray& bytes);
    void deliver(const QByteArray& frame, Transport transport, const QString& kind);
    bool backlogged() const;

    DeviceTable& m_devices;
    ReportMode m_report;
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
};

} // namespace ncsim
