#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QTimer>

#include <optional>
#include <utility>

class QUdpSocket;
class QTcpSocket;
class QAbstractSocket;
class QSocketNotifier;

namespace platform {

// What an operation of the socket control reports when it fails at once.
struct SocketResult {
    bool ok = true;
    qint16 number = 0;     // error number, in the Winsock-style numbering below
    QString description;   // human-readable reason
    explicit operator bool() const { return ok; }
    static SocketResult success() { return {}; }
    static SocketResult failure(qint16 number, QString description) { return {false, number, std::move(description)}; }
};

// Error numbers handed to callers and to the Error event. They follow the
// numbering that Windows socket programs show, so that a user who reads
// "错误10061:..." can look it up as usual.
namespace socketerror {
// "Wrong protocol or connection state for the requested operation": 40006,
// which a 16-bit event argument carries as a negative number.
inline constexpr qint16 BadState = static_cast<qint16>(40006);
inline constexpr qint16 AddressInUse = 10048;
inline constexpr qint16 AddressNotAvailable = 10049;
inline constexpr qint16 NetworkUnreachable = 10051;
inline constexpr qint16 ConnectionReset = 10054;
inline constexpr qint16 NotConnected = 10057;
inline constexpr qint16 TimedOut = 10060;
inline constexpr qint16 ConnectionRefused = 10061;
inline constexpr qint16 HostNotFound = 11001;
inline constexpr qint16 MessageTooLong = 10040;
inline constexpr qint16 Access = 10013;
inline constexpr qint16 Unknown = 10000;
}

// The socket control: one UDP endpoint or one TCP client connection, driven by
// properties, operations and events on the window thread.
//
// UDP: Bind opens a socket on LocalPort that sends and receives. Every waiting
// datagram is read as soon as the socket signals, and each raises one
// DataArrival; GetData inside that handler yields that datagram, and
// RemoteHostIP/RemotePort its sender.
// TCP: Connect starts a connection to RemoteHost:RemotePort; Connect fires when
// it is up, Close when the peer has closed it (State then stays 8 until Close),
// Error when it fails later. Each DataArrival delivers all bytes that were
// waiting at that moment.
class SocketControl : public QObject {
    Q_OBJECT
public:
    enum ProtocolKind : qint32 { Tcp = 0, Udp = 1 };
    enum StateValue : qint16 {
        Closed = 0, Open = 1, Listening = 2, ConnectionPending = 3, ResolvingHost = 4,
        HostResolved = 5, Connecting = 6, Connected = 7, Closing = 8, Failed = 9
    };

    explicit SocketControl(QObject* parent = nullptr);
    ~SocketControl() override;

    qint32 Protocol() const { return m_protocol; }
    // Changing the protocol is only possible while the socket is closed.
    SocketResult setProtocol(qint32 protocol);

    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString& host) { m_remoteHost = host; }

    qint32 RemotePort() const { return m_remotePort; }
    SocketResult setRemotePort(qint32 port);

    qint32 LocalPort() const;
    SocketResult setLocalPort(qint32 port);

    qint16 State() const;

    // This machine's IPv4 address: the first address of an interface that is up
    // and not the loopback, or 127.0.0.1 when there is none.
    QString LocalIP() const;
    // The sender of the datagram being handled (UDP) or the connected peer (TCP).
    QString RemoteHostIP() const { return m_remoteHostIP; }
    // The system's index of the network card that the datagram being handled
    // came in on (UDP); 0 when the system did not say.
    int RemoteInterfaceIndex() const { return m_remoteInterfaceIndex; }

    SocketResult Bind();
    SocketResult Connect();
    void Close();
    // Under UDP, a non-zero interfaceIndex sends the datagram out of that
    // network card: a limited broadcast then reaches that card's network, and a
    // unicast follows that card's routes, or goes onto its link when none of
    // them matches (a default route through a router does: SendDataOnLink).
    // 0 leaves the choice to the routing table.
    SocketResult SendData(const QByteArray& bytes, int interfaceIndex = 0);
    // Text goes out one byte per character (Latin-1), the 8-bit code page that
    // the configuration protocol's ASCII texts pass through unchanged.
    SocketResult SendText(const QString& text, int interfaceIndex = 0);
    // Under UDP, the datagram goes onto the link of the card with this index
    // (> 0) whatever the routing table says, a default route through a router
    // included: the system asks for RemoteHost on that card (ARP) and sends it
    // from the card's address. For a box known to be on that link, such as one
    // that answered a limited broadcast there, which no router passes. The
    // interface index alone is not enough: it keeps the routes of that card,
    // and a default route through a router sends the datagram to the router.
    SocketResult SendDataOnLink(const QByteArray& bytes, int interfaceIndex);
    SocketResult SendTextOnLink(const QString& text, int interfaceIndex);
    // All waiting data: under UDP the datagram of the current DataArrival.
    QByteArray GetData();
    QString GetText();

    // The receive buffer that Bind asks for, so that a burst of replies from many
    // devices, or of incoming messages, waits in the kernel instead of being
    // dropped. Memory is taken only while datagrams wait; without privileges
    // the kernel grants at most net.core.rmem_max.
    static constexpr int kReceiveBuffer = 32 * 1024 * 1024;
    int receiveBufferSize() const;

signals:
    void DataArrival(qint32 bytesTotal);
    // After the DataArrival events of one pass over what was waiting (one
    // event under TCP), before control goes back to the event loop: a window
    // can show the data of a whole pass at once.
    void ArrivalsDone();
    void ConnectEvent();
    void CloseEvent();
    void Error(qint16 number, const QString& description);

private:
    void drainDatagrams();
    void readTcp();
    void onTcpConnected();
    void onTcpDisconnected();
    void onTcpError();
    void resetSockets();
    SocketResult checkDatagram(const QByteArray& bytes, QHostAddress* address) const;
#ifdef Q_OS_UNIX
    void finishConnect();
    void failLater(int error);
    static qint16 errnoNumber(int error);
#endif
    static qint16 errorNumber(int qtError);

    qint32 m_protocol = Tcp;
    QString m_remoteHost;
    qint32 m_remotePort = 0;
    qint32 m_localPort = 0;
    QString m_remoteHostIP;
    int m_remoteInterfaceIndex = 0;
    QByteArray m_pending;
    QPointer<QUdpSocket> m_udp;
    QPointer<QTcpSocket> m_tcp;
    QSocketNotifier* m_connectNotifier = nullptr;  // a connect under way
    int m_connectFd = -1;
    bool m_peerClosed = false;
    bool m_closeDue = false;
    bool m_failed = false;
    QTimer m_drainTimer;
    QTimer m_tcpTimer;
    quint64 m_generation = 0;  // bumps on every Close, so a drain loop notices a reopen
};

// Reads a port as the socket control takes it: a decimal whole number 0..65535.
std::optional<qint32> parsePort(QStringView text);

}  // namespace platform
