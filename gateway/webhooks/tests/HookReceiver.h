#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A receiver of webhooks on loopback: a small HTTP/1.1 server that keeps
// every POST it is sent and answers each as the test's policy says: a
// status, or none at all (the connection dropped, or left hanging).
namespace gwtest {

struct HookTry {
    qint64 id = 0;             // the event's id in the body
    QByteArray body;
    QByteArray signature;      // X-Ncsmsd-Signature
    QByteArray path;
    qint64 atMs = 0;           // since the receiver started
    int answered = 0;          // the status given; 0: none
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class HookReceiver : public QObject {
public:
    // Answers to a try: a status, kDrop to close the connection unanswered,
    // kHang to keep it open and answer nothing.
    static constexpr int kDrop = -1;
    static constexpr int kHang = -2;
    // For the n-th try (from 1) of the event `id`.
    using Policy = std::function<int(qint64 id, int nthTry)>;

    HookReceiver()
    {
        m_clock.start();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { readFrom(s); });
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    m_buffers.remove(s);
                    s->deleteLater();
                });
            }
        });
    }

    ~HookReceiver() override
    {
        // The connections close with this object, after its members are gone.
        for (QTcpSocket* s : m_server.findChildren<QTcpSocket*>())
            s->disconnect(this);
    }

    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    void close() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path = QStringLiteral("/hook")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }
    void setPolicy(Policy policy) { m_policy = std::move(policy); }

    const QList<HookTry>& tries() const { return m_tries; }
    QList<HookTry> triesOf(qint64 id) const
    {
        QList<HookTry> out;
        for (const HookTry& t : m_tries) {
            if (t.id == id)
                out.append(t);
        }
        return out;
    }
    // The events answered with a 2xx, each once.
    QList<qint64> delivered() const
    {
        QList<qint64> out;
        for (const HookTry& t : m_tries) {
            if (t.answered >= 200 && t.answered < 300 && !out.contains(t.id))
                out.append(t.id);
        }
        return out;
    }

    static bool signatureHolds(const HookTry& t, const QByteArray& secret)
    {
        return t.signature
            == "sha256=" + QMessageAuthenticationCode::hash(t.body, secret, QCryptographicHash::Sha256).toHex();
    }

private:
    void readFrom(QTcpSocket* s)
    {
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            qsizetype length = 0;
            HookTry t;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            t.path = first.value(1);
            for (const QByteArray& raw : lines.mid(1)) {
                const qsizetype colon = raw.indexOf(':');
                const QByteArray name = raw.left(colon).trimmed().toLower();
                const QByteArray value = raw.mid(colon + 1).trimmed();
                if (name == "content-length")
                    length = value.toLongLong();
                else if (name == "x-ncsmsd-signature")
                    t.signature = value;
            }
            if (buffer.size() < end + 4 + length)
                return;
            t.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            t.id = t.json().value(QStringLiteral("id")).toInteger();
            t.atMs = m_clock.elapsed();
            const int nth = ++m_seen[t.id];
            const int answer = m_policy ? m_policy(t.id, nth) : 200;
            t.answered = answer > 0 ? answer : 0;
            m_tries.append(t);
            if (answer == kHang)
                return;
            if (answer == kDrop) {
                m_buffers.remove(s);
                s->abort();
                return;
            }
            s->write("HTTP/1.1 " + QByteArray::number(answer) + " X\r\nContent-Length: 2\r\n\r\nok");
        }
    }

    QTcpServer m_server;
    QElapsedTimer m_clock;
    Policy m_policy;
    QList<HookTry> m_tries;
    QHash<qint64, int> m_seen;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

}  // namespace gwtest
