#pragma once

// Test helpers: loopback peers that stand in for an NC device where a plain
// socket is simpler than the simulator.

#include <support/MessageRecorder.h>
#include <widgets/Shell.h>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>


// A TCP device on loopback that accepts one connection at a time.
class TcpPeer : public QObject {
    Q_OBJECT
public:
    explicit TcpPeer(const QHostAddress& address = QHostAddress::LocalHost);
    quint16 port() const { return m_server.serverPort(); }
    bool connected() const { return m_connection && m_connection->state() == QAbstractSocket::ConnectedState; }
    // Whether the device has taken the connection from the client's port off
    // its queue: the client's side is up as soon as the handshake is.
    bool connectedFrom(quint16 clientPort) const { return connected() && m_connection->peerPort() == clientPort; }
    // The device's side of its link, for a failure message.
    QString describe() const
    {
        if (!m_connection)
            return QStringLiteral("no connection taken");
        return QStringLiteral("connection from port %1, state %2")
            .arg(m_connection->peerPort())
            .arg(static_cast<int>(m_connection->state()));
    }
    QByteArray received() const { return m_received; }
    void send(const QByteArray& bytes);
    void closeConnection();
    void stopListening() { m_server.close(); }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_connection;
    QByteArray m_received;
};

// A UDP device on loopback.
class UdpPeer : public QObject {
    Q_OBJECT
public:
    explicit UdpPeer(const QHostAddress& address = QHostAddress::LocalHost);
    quint16 port() const { return m_socket.localPort(); }
    QList<QNetworkDatagram> received() const { return m_received; }
    void sendTo(const QByteArray& bytes, quint16 port);

private:
    QUdpSocket m_socket;
    QList<QNetworkDatagram> m_received;
};
