#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {
class SocketControl;
}

// The links to the boxes: one per box, over the project's socket control.
// A link hands up every frame the box sends and says when it can carry a
// frame to the box ("up") and when it cannot ("down").
namespace gw {

class BoxLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BoxLink() override = default;

    virtual bool isUp() const = 0;
    // False when the frame did not leave (the link is down or the system
    // refused it at once): then the box has certainly not seen it.
    virtual bool send(const QByteArray& frame) = 0;
    // Opens the link (binds, connects); it comes up later.
    virtual void open() = 0;

signals:
    // One frame from the box: one datagram, or on TCP one of the frames
    // that one receive event delivered (sms::splitReceivedFrames).
    void frameArrived(const QByteArray& bytes);
    void upChanged(bool up);
};

// How long a link waits before it tries again: 1 s, doubling to 60 s, back to
// 1 s once it is up.
class Reconnect {
public:
    std::chrono::milliseconds next();
    void reset() { m_delay = kFirst; }
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kLast{60'000};

private:
    std::chrono::milliseconds m_delay = kFirst;
};

class UdpLink;

// One UDP socket on a local port, shared by every box that sends its frames
// to that port. A datagram goes to the box of its sender's address and port;
// one from anybody else is dropped and counted.
class UdpPort : public QObject {
    Q_OBJECT
public:
    explicit UdpPort(quint16 localPort, QObject* parent = nullptr);
    ~UdpPort() override;

    quint16 localPort() const { return m_localPort; }
    bool isBound() const;
    void add(UdpLink* link);
    // The link's box left the configuration: its datagrams are a stranger's.
    void remove(UdpLink* link);
    void open();
    bool sendTo(const QString& address, quint16 port, const QByteArray& frame);
    qint64 droppedFromStrangers() const { return m_dropped; }
    // Told of each datagram dropped as coming from no configured box.
    std::function<void()> onStranger;

signals:
    void boundChanged(bool bound);

private:
    void Winsock1_DataArrival(qint32 bytesTotal);
    void Winsock1_Error(qint16 number, const QString& description);
    void bind();

    quint16 m_localPort;
    std::unique_ptr<platform::SocketControl> m_socket;
    QHash<QString, QPointer<UdpLink>> m_links;  // "address:port"
    QTimer m_retry;
    Reconnect m_backoff;
    qint64 m_dropped = 0;
};

class UdpLink : public BoxLink {
    Q_OBJECT
public:
    UdpLink(QString box, QString address, quint16 port, UdpPort& udpPort, QObject* parent = nullptr);
    bool isUp() const override;
    bool send(const QByteArray& frame) override;
    void open() override;
    QString key() const;
    void deliver(const QByteArray& bytes) { emit frameArrived(bytes); }

private:
    QString m_box;
    QString m_address;
    quint16 m_port;
    UdpPort& m_udpPort;
    // A send that the system refused (no route to this box): the box is down
    // for a pause, the port and its other boxes are not.
    QTimer m_pause;
    Reconnect m_backoff;
};

class TcpLink : public BoxLink {
    Q_OBJECT
public:
    TcpLink(QString box, QString address, quint16 port, QObject* parent = nullptr);
    ~TcpLink() override;
    bool isUp() const override { return m_up; }
    bool send(const QByteArray& frame) override;
    void open() override;
    // Told of each receive event that may hold frames joined beyond telling
    // apart, which are handed up as received.
    std::function<void()> onMayBeJoined;

private:
    void Winsock1_ConnectEvent();
    void Winsock1_CloseEvent();
    void Winsock1_Error(qint16 number, const QString& description);
    void Winsock1_DataArrival(qint32 bytesTotal);
    void lost(const QString& why);
    void connectNow();

    QString m_box;
    QString m_address;
    quint16 m_port;
    std::unique_ptr<platform::SocketControl> m_socket;
    QTimer m_retry;
    Reconnect m_backoff;
    bool m_up = false;
    qint64 m_mayBeJoined = 0;
};

}  // namespace gw
