// The only file that includes Qt HttpServer: its API changes after Qt 6.4.
//
// Qt HttpServer 6.4 parses requests, and this file does the rest: it answers
// on the socket itself, so that an answer may come after the store's commit
// (a 202 only once the message is durable), in request order on a connection
// that pipelines, and never on a socket that is gone. In front of Qt's parser
// a RequestScanner reads every byte first: a request whose head is too large,
// whose body is over the limit, or whose framing is ambiguous is refused from
// its head, and the parser never sees it. Qt 6.4 has no time limits either;
// a sweep closes connections that dribble a request or sit idle, and a new
// connection past the limits closes the one idle longest, so that a crowd of
// silent connections cannot keep the clients that ask something out.
// With a certificate every connection is a QSslSocket whose server-side
// handshake the listener starts (Qt HttpServer's own TLS setup is not used):
// the scanner, the parser and the limits see the decrypted bytes alone.
#include <http/HttpApi.h>

#include <http/Api.h>
#include <http/RequestScanner.h>
#include <metrics/Metrics.h>
#include <store/Store.h>

#include <QAbstractHttpServer>
#include <QDeadlineTimer>
#include <QHash>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslEllipticCurve>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <poll.h>

#include <chrono>
#include <deque>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace gw {

using namespace Qt::StringLiterals;

namespace {

// Bytes a connection may hold unread: one request at its largest, and some
// pipelined ones behind it. A client that sends more waits (TCP flow control).
constexpr qint64 kReadBuffer = 256 * 1024;
// Answers a pipelining client may leave unread before it is cut off.
constexpr qsizetype kMaxPending = 64;
constexpr int kSweepMs = 250;
// The longest a lone client's request keeps this thread awake for the
// store's answer: a commit takes a few tens of microseconds, so only a
// slow one goes back to the event loop.
constexpr std::chrono::microseconds kLoneClientWait{200};
constexpr qint64 kLingerMs = 5'000;
constexpr int kListenBacklog = 4096;
constexpr int kAcceptRetryMs = 100;
constexpr int kFreedWhenStuck = 16;

// Qt HttpServer's own debug output can print a request whole, headers and
// all, and with them a client's bearer token. Its categories stay below info
// whatever the logging rules say; the gateway's own lines name no header.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

void keepTokensOutOfTheLog(QLoggingCategory* category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrncmp(category->categoryName(), "qt.httpserver", 13) == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
    }
}

qint64 nowMs()
{
    return QDeadlineTimer::current().deadline();
}

// HEAD is answered wherever GET is: a route that allows GET allows it too.
QByteArray allowWithHead(const QByteArray& allow)
{
    const QList<QByteArray> methods = allow.split(',');
    bool get = false;
    for (const QByteArray& m : methods) {
        const QByteArray t = m.trimmed();
        if (t == "HEAD")
            return allow;
        get = get || t == "GET";
    }
    return get ? allow + ", HEAD" : allow;
}

// The bytes of an answer; to a HEAD the same status and headers as to its
// GET, Content-Length included, and no body.
QByteArray wire(const http::Response& r, bool close, bool http10, bool headOnly = false)
{
    QByteArray out;
    out.reserve(160 + r.body.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(r.status);
    out += ' ';
    out += http::reasonPhrase(r.status);
    out += "\r\nContent-Type: ";
    out += r.contentType;
    out += "\r\nContent-Length: ";
    out += QByteArray::number(r.body.size());
    out += "\r\n";
    for (const auto& [name, value] : r.headers) {
        out += name;
        out += ": ";
        out += name.compare("allow", Qt::CaseInsensitive) == 0 ? allowWithHead(value) : value;
        out += "\r\n";
    }
    if (close)
        out += "Connection: close\r\n";
    else if (http10)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!headOnly)
        out += r.body;
    return out;
}

http::Response refusalResponse(http::Refusal why, qint64 maxBody)
{
    switch (why) {
    case http::Refusal::TooLarge:
        return http::errorResponse(413, u"tooLarge", u"the body is over %1 bytes"_s.arg(maxBody));
    case http::Refusal::HeadTooLarge:
        return http::errorResponse(431, u"headersTooLarge", u"the request's header is too large"_s);
    case http::Refusal::LengthRequired:
        return http::errorResponse(411, u"lengthRequired", u"a body needs Content-Length"_s);
    case http::Refusal::BadRequest:
    case http::Refusal::None:
        break;
    }
    return http::errorResponse(400, u"badRequest", u"the request is not well-formed HTTP/1.1"_s);
}

// What the listener presents over TLS: 1.2 or later, and of 1.2's suites
// only those with forward secrecy and an AEAD cipher (ECDHE with AES-GCM or
// ChaCha20-Poly1305): no CBC, no RC4 or 3DES, no static RSA key exchange,
// no export or anonymous suites. TLS 1.3's suites are all of that kind.
QSslConfiguration tlsConfiguration(const HttpOptions& options)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setLocalCertificateChain(options.tlsCertificates);
    c.setPrivateKey(options.tlsKey);
    // Clients are known by their bearer token, not by a certificate.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    QList<QSslCipher> strong;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        const QString name = cipher.name();
        const bool tls13 = name.startsWith(u"TLS_");
        const bool aeadWithEcdhe = name.startsWith(u"ECDHE-")
                                   && (name.contains(u"-GCM-") || name.contains(u"CHACHA20-POLY1305"));
        if (tls13 || aeadWithEcdhe)
            strong.append(cipher);
    }
    c.setCiphers(strong);
    // The key exchange on the elliptic curves of 128 bits of strength or
    // more, whatever the system's OpenSSL settings would add (finite-field
    // groups, smaller curves).
    QList<QSslEllipticCurve> curves;
    for (const char* name : {"X25519", "prime256v1", "secp384r1"}) {
        const QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(QLatin1String(name));
        if (curve.isValid())
            curves.append(curve);
    }
    c.setEllipticCurves(curves);
    c.setSslOption(QSsl::SslOptionDisableCompression, true);
    c.setSslOption(QSsl::SslOptionDisableLegacyRenegotiation, true);
    return c;
}

}  // namespace

namespace {

// The connections that count against the limits: accepted, and not on their
// way out. One on its way out may still hold its socket for a moment (an
// answer going out); it is not counted, since it takes nothing more.
struct Census {
    int open = 0;
    QHash<QHostAddress, int> perClient;
    // Orders the moments connections fell quiet, finer than the clock.
    quint64 ticks = 0;
    quint64 tick() { return ++ticks; }

    void add(const QHostAddress& peer)
    {
        ++open;
        ++perClient[peer];
    }
    void remove(const QHostAddress& peer)
    {
        --open;
        const auto it = perClient.find(peer);
        if (it != perClient.end() && --it.value() <= 0)
            perClient.erase(it);
    }
};

// One client connection: what the scanner saw, what Qt's parser has read, and
// the answers owed, in request order.
class Connection : public QObject {
public:
    struct Slot {
        bool ready = false;
        bool close = false;
        bool http10 = false;
        bool headOnly = false;
        QByteArray bytes;
    };

    Connection(QTcpSocket* socket, const HttpOptions& options, Census& census)
        : QObject(socket), m_socket(socket), m_options(options), m_census(census), m_peer(socket->peerAddress()),
          m_scanner(http::ScanLimits{16 * 1024, options.maxBody, 64}), m_idleSince(nowMs())
    {
        // The first request is owed from the moment the connection was
        // accepted: one that never sends a byte has the request's time, not
        // the idle time of a connection that has been served.
        m_requestStart = m_idleSince;
        m_requestTick = m_idleTick = m_census.tick();
        m_census.add(m_peer);
    }
    ~Connection() override { forget(); }

    QTcpSocket* socket() const { return m_socket; }
    const QHostAddress& peer() const { return m_peer; }

    // Out of the census once it is closing or closed: its place is free.
    void forget()
    {
        if (!m_counted)
            return;
        m_counted = false;
        m_census.remove(m_peer);
    }

    // It may be closed to make room for a newcomer: nothing is owed to it
    // and nothing of an answer is still going out to it.
    bool evictable() const
    {
        return m_counted && !m_closing && m_slots.empty() && m_socket->state() == QAbstractSocket::ConnectedState
               && m_socket->bytesToWrite() == 0;
    }
    // Since when it has given the gateway nothing to do: the start of the
    // request it is sending, else its last answer, else its start.
    quint64 quietSince() const { return m_requestStart >= 0 ? m_requestTick : m_idleTick; }

    void evict()
    {
        beginClosing(nowMs());
        m_socket->abort();
    }

    // Runs before Qt's parser on every readyRead, and sees the same bytes.
    void onReadyRead()
    {
        if (m_closing) {
            m_socket->skip(m_socket->bytesAvailable());
            return;
        }
        const qint64 now = nowMs();
        const qint64 available = m_socket->bytesAvailable();
        const qint64 end = m_qtPos + available;
        m_received = end;
        auto& complete = m_scanner.complete();
        const qsizetype completeBefore = complete.size();
        if (end > m_scanner.offset()) {
            const QByteArray buffered = m_socket->peek(available);
            m_scanner.feed(QByteArrayView(buffered).sliced(m_scanner.offset() - m_qtPos));
        }
        // A request's clock starts at its first byte; blank lines between
        // requests neither start it nor count as activity.
        if (complete.size() > completeBefore || (m_scanner.inRequest() && m_requestStart < 0)) {
            m_requestStart = m_scanner.inRequest() ? now : -1;
            m_requestTick = m_census.tick();
        }
        if (m_scanner.refusal() != http::Refusal::None) {
            if (complete.isEmpty()) {
                // The parser is kept from the refused request and everything after it.
                m_socket->skip(available);
                m_qtPos = end;
                refuse(refusalResponse(m_scanner.refusal(), m_options.maxBody));
                return;
            }
            // The requests complete before the refused one are answered
            // first; the refusal follows the last of them (openSlot).
            m_refuseAfterComplete = true;
        }
        // Qt 6.4 does not answer "Expect: 100-continue", and curl waits a
        // second for it before each larger body. The go-ahead is given here
        // when nothing is owed before it; otherwise the client sends its body
        // after its own wait, as it must.
        if (m_scanner.wantsContinue()) {
            m_scanner.markContinued();
            if (m_slots.empty() && m_expected.isEmpty() && complete.isEmpty())
                m_socket->write(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
        }
        // Qt 6.4's parser reads up to the end of the first request that is
        // complete, or everything there is when none is.
        if (!complete.isEmpty()) {
            m_expected.append(complete.takeFirst());
            m_qtPos = m_expected.back().end;
        } else {
            m_qtPos = end;
        }
        if (m_slots.size() > 4 * kMaxPending)
            refuse(http::errorResponse(503, u"tooManyRequests", u"too many unanswered requests"_s));
    }

    // Qt's parser has handed over a request: the head the scanner saw for it.
    std::optional<http::RequestHead> takeExpected(qint64 bodySize)
    {
        if (m_closing || m_expected.isEmpty())
            return std::nullopt;
        http::RequestHead head = m_expected.takeFirst();
        // Both parsers must have ended the request at the same byte.
        if (bodySize != head.contentLength || m_socket->bytesAvailable() != m_received - m_qtPos)
            return std::nullopt;
        return head;
    }

    // The one request owed on this connection is still waiting for its answer.
    bool awaitsOneAnswer() const { return m_slots.size() == 1 && !m_slots.front().ready && !m_closing; }

    qint64 openSlot(const http::RequestHead& head)
    {
        Slot s;
        s.close = !head.keepAlive;
        s.http10 = head.http10;
        s.headOnly = head.method == "HEAD";
        m_slots.push_back(std::move(s));
        const qint64 seq = m_firstSeq + qint64(m_slots.size()) - 1;
        // The last good request before a refused one: its answer is owed
        // first, then the refusal, and nothing after it is read.
        if (m_refuseAfterComplete && m_expected.isEmpty() && m_scanner.complete().isEmpty())
            refuse(refusalResponse(m_scanner.refusal(), m_options.maxBody));
        return seq;
    }

    void answer(qint64 seq, const http::Response& response)
    {
        const qint64 index = seq - m_firstSeq;
        if (index < 0 || index >= qint64(m_slots.size()))
            return;
        Slot& s = m_slots[size_t(index)];
        s.bytes = wire(response, s.close, s.http10, s.headOnly);
        s.ready = true;
        flush();
    }

    // An answer of the connection's own (a refusal, a timeout) after those
    // owed, and then the connection closes.
    void refuse(const http::Response& response)
    {
        if (m_closing)
            return;
        // Refused before any route was read: counted under a route of its own.
        if (m_options.metrics)
            m_options.metrics->httpRequest(u"refused", {}, response.status);
        Slot s;
        s.close = true;
        s.ready = true;
        s.bytes = wire(response, true, false);
        m_slots.push_back(std::move(s));
        beginClosing(nowMs());
        m_expected.clear();
        m_socket->skip(m_socket->bytesAvailable());
        flush();
    }

    void sweep(qint64 now, const HttpOptions& options)
    {
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            // Normally Qt's server deletes a closed socket; this is the backstop.
            if (m_unconnectedSince < 0)
                m_unconnectedSince = now;
            else if (now - m_unconnectedSince > kLingerMs)
                m_socket->deleteLater();
            return;
        }
        if (m_closing) {
            if (now - m_closingSince > kLingerMs)
                m_socket->abort();
            return;
        }
        if (!m_slots.empty())
            return;  // waiting for the store, not for the client
        if (m_requestStart >= 0 && now - m_requestStart > options.requestTimeoutMs) {
            if (m_received == 0) {
                // Nothing was asked, so there is nothing to answer.
                beginClosing(now);
                m_socket->disconnectFromHost();
            } else {
                refuse(http::errorResponse(408, u"requestTimeout", u"the request took too long to arrive"_s));
            }
        } else if (m_requestStart < 0 && now - m_idleSince > options.idleTimeoutMs) {
            beginClosing(now);
            m_socket->disconnectFromHost();
        }
    }

private:
    void beginClosing(qint64 now)
    {
        m_closing = true;
        m_closingSince = now;
        forget();
    }

    void flush()
    {
        while (!m_slots.empty() && m_slots.front().ready) {
            Slot s = std::move(m_slots.front());
            m_slots.pop_front();
            ++m_firstSeq;
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                continue;
            m_socket->write(s.bytes);
            if (s.close) {
                beginClosing(nowMs());
                m_slots.clear();
                m_expected.clear();
                m_socket->skip(m_socket->bytesAvailable());
                m_socket->disconnectFromHost();
                return;
            }
        }
        if (m_slots.empty()) {
            m_idleSince = nowMs();
            m_idleTick = m_census.tick();
        }
        // Out now rather than on the event loop's next turn, which would
        // first have to be woken to be told the socket is writable.
        if (m_socket->bytesToWrite() > 0)
            m_socket->flush();
        // Qt 6.4 reads one request per readyRead: requests pipelined behind it
        // in the same segment wait for the next one, so it is given.
        if (!m_closing && !m_scanner.complete().isEmpty() && qsizetype(m_slots.size()) < kMaxPending
            && !m_reemitQueued) {
            m_reemitQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_reemitQueued = false;
                if (!m_closing && m_socket->bytesAvailable() > 0)
                    Q_EMIT m_socket->readyRead();
            });
        }
    }

    QTcpSocket* m_socket;
    HttpOptions m_options;
    Census& m_census;
    const QHostAddress m_peer;
    bool m_counted = true;
    http::RequestScanner m_scanner;
    qint64 m_qtPos = 0;     // the stream offset up to which Qt's parser has read
    qint64 m_received = 0;  // the stream offset of all the bytes read from the socket
    QList<http::RequestHead> m_expected;
    std::deque<Slot> m_slots;
    qint64 m_firstSeq = 0;
    bool m_closing = false;
    bool m_reemitQueued = false;
    bool m_refuseAfterComplete = false;
    qint64 m_closingSince = -1;
    qint64 m_unconnectedSince = -1;
    qint64 m_requestStart = -1;
    qint64 m_idleSince = 0;
    quint64 m_requestTick = 0;
    quint64 m_idleTick = 0;
};

class Server;

class Listener : public QTcpServer {
public:
    Listener(Server* server, HttpApi::Impl* impl);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    HttpApi::Impl* m_impl;
};

class Server : public QAbstractHttpServer {
public:
    explicit Server(HttpApi::Impl* impl) : m_impl(impl) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    HttpApi::Impl* m_impl;
};

}  // namespace

struct HttpApi::Impl {
    Impl(HttpOptions o, Store& s, BoxDirectory& boxes)
        : options(std::move(o)), store(s), api(options, s, boxes), server(this)
    {
        if (!options.tlsKey.isNull())
            tls = tlsConfiguration(options);
        sweep.setInterval(kSweepMs);
        QObject::connect(&sweep, &QTimer::timeout, &server, [this] {
            const qint64 now = nowMs();
            const auto all = connections.values();
            for (Connection* c : all)
                c->sweep(now, options);
            unblockAccepting();
        });
    }

    // Out of file descriptors, Qt 6.4 takes the failed accept for a passing
    // one and tries again at every turn of the event loop, and nobody is
    // served until a descriptor comes free by itself. A listener that has
    // had connections waiting since the last sweep and taken none closes
    // the connections idle longest: their descriptors take the waiting ones.
    void unblockAccepting()
    {
        if (!listener)
            return;
        pollfd p{int(listener->socketDescriptor()), POLLIN, 0};
        const bool waiting = ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
        if (waiting && waitingAtLastSweep && accepted == acceptedAtLastSweep) {
            qCWarning(lcHttp, "connections are waiting and none can be accepted (out of file descriptors?): "
                              "closing those idle longest");
            for (int i = 0; i < kFreedWhenStuck; ++i) {
                if (!makeRoom(nullptr))
                    break;
            }
        }
        waitingAtLastSweep = waiting;
        acceptedAtLastSweep = accepted;
    }

    HttpOptions options;
    Store& store;
    // Declared before the server: the server's sockets, as they go, take
    // their entries out of it.
    QHash<QTcpSocket*, Connection*> connections;
    Census census;
    QTimer sweep;
    http::Api api;
    Server server;
    Listener* listener = nullptr;
    std::optional<QSslConfiguration> tls;  // every connection is TLS
    quint64 accepted = 0;  // connections taken from the listener
    quint64 acceptedAtLastSweep = 0;
    bool waitingAtLastSweep = false;

    // Closes the connection that has given the gateway nothing to do for the
    // longest, of one client address or of all; false when each is owed an
    // answer.
    bool makeRoom(const QHostAddress* of)
    {
        Connection* oldest = nullptr;
        for (Connection* c : std::as_const(connections)) {
            if (!c->evictable() || (of && c->peer() != *of))
                continue;
            if (!oldest || c->quietSince() < oldest->quietSince())
                oldest = c;
        }
        if (!oldest)
            return false;
        qCDebug(lcHttp).noquote() << "closing the connection idle longest to make room, from"
                                  << oldest->peer().toString();
        oldest->evict();
        return true;
    }
};

namespace {

Listener::Listener(Server* server, HttpApi::Impl* impl) : QTcpServer(server), m_impl(impl) {}

void Listener::incomingConnection(qintptr descriptor)
{
    ++m_impl->accepted;
    QTcpSocket* socket = nullptr;
    QSslSocket* tlsSocket = nullptr;
    if (m_impl->tls) {
        tlsSocket = new QSslSocket(this);
        tlsSocket->setSslConfiguration(*m_impl->tls);
        socket = tlsSocket;
    } else {
        socket = new QTcpSocket(this);
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    HttpApi::Impl* impl = m_impl;
    if (tlsSocket) {
        // The handshake runs within the first request's time: the sweep
        // closes a connection that has not brought a request by then, so a
        // client that stalls in the handshake holds its place no longer than
        // one that says nothing. One that fails it (a plain HTTP request, an
        // old protocol) is closed; it never reaches the parser.
        connect(tlsSocket, &QAbstractSocket::errorOccurred, tlsSocket, [tlsSocket](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::SslHandshakeFailedError && error != QAbstractSocket::SslInternalError
                && error != QAbstractSocket::SslInvalidUserDataError)
                return;
            qCDebug(lcHttp).noquote() << "TLS handshake failed, from" << tlsSocket->peerAddress().toString() << ":"
                                      << tlsSocket->errorString();
            tlsSocket->abort();
        });
        tlsSocket->startServerEncryption();
    }
    // A newcomer past a limit takes the place of the connection idle
    // longest: among its own address's when that address has its share, so
    // that a client's crowd of silent connections makes room among its own
    // and the same client's next real request is still served; then among
    // all. Refusing the newcomer instead would let silent connections keep
    // everyone out.
    const QHostAddress peer = socket->peerAddress();
    const bool room =
        (impl->census.perClient.value(peer) < impl->options.maxConnectionsPerClient || impl->makeRoom(&peer))
        && (impl->census.open < impl->options.maxConnections || impl->makeRoom(nullptr));
    if (!room) {
        // Every connection is owed an answer: the client hears why, and the
        // connection ends; it never reaches the parser.
        if (m_impl->options.metrics)
            m_impl->options.metrics->httpRequest(u"refused", {}, 503);
        const auto turnAway = [socket] {
            socket->write(
                wire(http::errorResponse(503, u"tooManyConnections", u"too many connections"_s), true, false));
            socket->disconnectFromHost();
        };
        // Over TLS the answer can only follow the handshake; the linger
        // below ends a client that never completes it.
        if (tlsSocket)
            connect(tlsSocket, &QSslSocket::encrypted, socket, turnAway);
        else
            turnAway();
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kLingerMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        return;
    }
    socket->setReadBufferSize(kReadBuffer);
    // Each answer goes out in one write as soon as it is ready; answers to
    // pipelined requests follow one another without waiting for an ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto* connection = new Connection(socket, impl->options, impl->census);
    impl->connections.insert(socket, connection);
    connect(connection, &QObject::destroyed, this, [impl, socket] {
        impl->connections.remove(socket);
        if (impl->options.connectionClosed)
            impl->options.connectionClosed(impl->connections.size());
    });
    connect(socket, &QAbstractSocket::disconnected, connection, [connection] { connection->forget(); });
    // Connected before Qt's server connects its own: the scanner reads first.
    connect(socket, &QIODevice::readyRead, connection, [connection] { connection->onReadyRead(); });
    addPendingConnection(socket);
}

bool Server::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Connection* connection = m_impl->connections.value(socket);
    if (!connection)
        return true;
    const QByteArray body = request.body();
    const auto head = connection->takeExpected(body.size());
    if (!head) {
        connection->refuse(http::errorResponse(400, u"badRequest", u"the request is not well-formed HTTP/1.1"_s));
        return true;
    }

    http::Request r;
    // A HEAD is routed as its GET; the answer goes without its body (wire()).
    r.method = head->method == "HEAD" ? QByteArrayLiteral("GET") : head->method;
    const QUrl url = request.url();
    r.path = url.path(QUrl::FullyDecoded);
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        r.query.append({key, value});
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("authorization", Qt::CaseInsensitive) == 0) {
            if (r.authorization.isEmpty())
                r.authorization = value;
        } else if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
            r.contentType = value;
        } else if (name.compare("idempotency-key", Qt::CaseInsensitive) == 0) {
            r.idempotencyKey = value;
            r.hasIdempotencyKey = true;
        }
    }
    r.body = body;

    const qint64 seq = connection->openSlot(*head);
    QPointer<Connection> target(connection);
    const QString path = r.path;
    const QByteArray method = head->method;
    const quint64 mark = m_impl->store.answersPosted();
    m_impl->api.handle(r, [target, seq, path, method](http::Response response) {
        qCDebug(lcHttp).noquote() << QString::fromLatin1(method) << path << response.status;
        // The client may have gone while the store worked: then nobody is told.
        if (target)
            target->answer(seq, response);
    });
    // A lone client that waits for each answer before it sends its next
    // request: with nobody else to serve, this thread waits awake for the
    // store's answer instead of sleeping and being woken for it, which
    // costs about as much as the commit. Never with a second connection
    // open, whose requests the wait would hold up and keep from being
    // committed together with this one.
    if (target && m_impl->connections.size() == 1 && target->awaitsOneAnswer())
        m_impl->store.answerSoon(mark, kLoneClientWait);
    return true;
}

}  // namespace

HttpApi::HttpApi(HttpOptions options, Store& store, BoxDirectory& boxes, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(std::move(options), store, boxes))
{
    static std::once_flag filterInstalled;
    std::call_once(filterInstalled, [] { g_previousFilter = QLoggingCategory::installFilter(keepTokensOutOfTheLog); });
}

HttpApi::~HttpApi() = default;

std::optional<QString> HttpApi::listen()
{
    if (d->listener)
        return u"already listening"_s;
    auto* listener = new Listener(&d->server, d.get());
    // A burst of connections waits in the kernel's queue until this thread
    // accepts it; with Qt's 50 the queue overflows and a client's connect is
    // dropped and retried a second later. The kernel caps it at somaxconn.
    listener->setListenBacklogSize(kListenBacklog);
    // Where Qt takes a failed accept for lasting, it stops accepting for
    // good: the connection idle longest is closed instead, and accepting
    // resumes shortly after.
    HttpApi::Impl* impl = d.get();
    QObject::connect(listener, &QTcpServer::acceptError, listener, [impl, listener](QAbstractSocket::SocketError) {
        qCWarning(lcHttp).noquote() << "cannot accept a connection:" << listener->errorString();
        impl->makeRoom(nullptr);
        QTimer::singleShot(kAcceptRetryMs, listener, [listener] { listener->resumeAccepting(); });
    });
    if (!listener->listen(d->options.address, d->options.port)) {
        const QString why = listener->errorString();
        delete listener;
        return u"cannot listen on %1:%2: %3"_s.arg(d->options.address.toString()).arg(d->options.port).arg(why);
    }
    d->server.bind(listener);
    d->listener = listener;
    d->sweep.start();
    return std::nullopt;
}

quint16 HttpApi::port() const
{
    return d->listener ? d->listener->serverPort() : 0;
}

void HttpApi::setTokens(const QList<QByteArray>& tokens)
{
    d->api.setTokens(tokens);
}

}  // namespace gw
