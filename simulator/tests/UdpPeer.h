#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>
#include <QVariant>

// The tool's side of the configuration port in a test: a socket on loopback
// that keeps every datagram it receives.
class UdpPeer : public QObject {
    Q_OBJECT
public:
    explicit UdpPeer(QObject* parent = nullptr)
        : QObject(parent)
    {
        socket.bind(QHostAddress::LocalHost, 0);
        // A burst from the simulator must wait in the kernel, not be dropped,
        // while a busy machine gets round to reading it.
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
        connect(&socket, &QUdpSocket::readyRead, this, &UdpPeer::Socket_ReadyRead);
    }

    void sendTo(const QByteArray& data, const QString& address, quint16 port)
    {
        socket.writeDatagram(data, QHostAddress(address), port);
    }

    QUdpSocket socket;
    QList<QNetworkDatagram> received;

private:
    void Socket_ReadyRead()
    {
        while (socket.hasPendingDatagrams())
            received.append(socket.receiveDatagram());
    }
};

// The value of one tagged field on a query reply's first line, as the
// simulated device wrote it ("tag=value"), or "<absent>".
inline QByteArray fieldValue(const QByteArray& reply, const QByteArray& tag)
{
    const QByteArray line = reply.mid(2, reply.indexOf('\r') - 2);
    for (const QByteArray& f : line.split(';')) {
        if (f.startsWith(tag + '='))
            return f.mid(tag.size() + 1);
    }
    return "<absent>";
}
