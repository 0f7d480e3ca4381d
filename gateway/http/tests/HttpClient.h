#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTest>

#include <optional>

// A raw HTTP/1.1 client over QTcpSocket: it sends exactly the bytes it is
// given, malformed ones too, and reads answers by their Content-Length.
namespace gwtest {

struct Reply {
    int status = 0;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray header(const char* name) const { return headers.value(QByteArray(name)); }
};

class HttpClient {
public:
    // from: the source address (one of 127.0.0.0/8), or the system's choice.
    explicit HttpClient(quint16 port, const QHostAddress& from = {}) : m_port(port), m_from(from) {}

    bool connect()
    {
        if (!m_from.isNull() && !m_socket.bind(m_from, 0))
            return false;
        m_socket.connectToHost(QHostAddress::LocalHost, m_port);
        m_buffer.clear();
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    QTcpSocket& socket() { return m_socket; }

    // The next answer, or nothing when the connection ended or timeoutMs
    // passed first. The wait runs the event loop: the server under test lives
    // on this thread. headOnly: the answer to a HEAD, whose Content-Length
    // tells the GET's body, which does not follow.
    std::optional<Reply> read(int timeoutMs = 5000, bool headOnly = false)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            m_buffer += m_socket.readAll();
            if (auto r = take(headOnly))
                return r;
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            const int left = timeoutMs - int(clock.elapsed());
            if (left <= 0)
                return std::nullopt;
            (void)QTest::qWaitFor([this] { return m_socket.bytesAvailable() > 0 || m_socket.state() != QAbstractSocket::ConnectedState; },
                            left);
        }
    }
    // Whether the server closes the connection within timeoutMs.
    bool closedByServer(int timeoutMs = 5000)
    {
        (void)QTest::qWaitFor([this] {
            m_buffer += m_socket.readAll();
            return m_socket.state() != QAbstractSocket::ConnectedState;
        }, timeoutMs);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    std::optional<Reply> exchange(const QByteArray& bytes, int timeoutMs = 5000)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState && !connect())
            return std::nullopt;
        send(bytes);
        return read(timeoutMs);
    }

private:
    std::optional<Reply> take(bool headOnly)
    {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return std::nullopt;
        Reply r;
        const QList<QByteArray> lines = m_buffer.first(headEnd).split('\n');
        const QList<QByteArray> status = lines.first().trimmed().split(' ');
        if (status.size() < 2)
            return std::nullopt;
        r.status = status[1].toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].first(colon).trimmed().toLower(), lines[i].sliced(colon + 1).trimmed());
        }
        const qsizetype length = headOnly ? 0 : r.headers.value("content-length", "0").toLongLong();
        if (m_buffer.size() < headEnd + 4 + length)
            return std::nullopt;
        r.body = m_buffer.sliced(headEnd + 4, length);
        m_buffer.remove(0, headEnd + 4 + length);
        return r;
    }

    quint16 m_port;
    QHostAddress m_from;
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// One request's bytes.
inline QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& headers = {},
                          const QByteArray& body = {}, bool withLength = true)
{
    QByteArray r = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (withLength && (!body.isEmpty() || method == "POST"))
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

}  // namespace gwtest
