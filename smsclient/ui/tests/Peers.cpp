#include "Peers.h"

TcpPeer::TcpPeer(const QHostAddress& address)
{
    m_server.listen(address, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            if (m_connection)
                m_connection->deleteLater();
            m_connection = socket;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_received.append(socket->readAll()); });
        }
    });
}

void TcpPeer::send(const QByteArray& bytes)
{
    if (m_connection) {
        m_connection->write(bytes);
        m_connection->flush();
    }
}

void TcpPeer::closeConnection()
{
    if (m_connection)
        m_connection->close();
}

UdpPeer::UdpPeer(const QHostAddress& address)
{
    m_socket.bind(address, 0);
    connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
        while (m_socket.hasPendingDatagrams())
            m_received.append(m_socket.receiveDatagram());
    });
}

void UdpPeer::sendTo(const QByteArray& bytes, quint16 port)
{
    m_socket.writeDatagram(bytes, QHostAddress::LocalHost, port);
}
