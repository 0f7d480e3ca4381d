#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The gateway's HTTP API over Qt HttpServer. This file's .cpp is the only one
// that includes Qt HttpServer's headers: its API changes in later Qt versions.
namespace gw {

class Store;
class BoxDirectory;
class Metrics;

struct HttpOptions {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 8590;       // 0: the system picks one (tests)
    QList<QByteArray> tokens;  // bearer tokens, compared in constant time
    // With a key: TLS 1.2 or 1.3 only on this address, the certificate first
    // in the chain. The handshake counts within the first request's time.
    QList<QSslCertificate> tlsCertificates;
    QSslKey tlsKey;
    qint64 maxBody = 64 * 1024;
    // Connections open at once. A newcomer past either limit closes the
    // connection idle longest (of all, or of its own address) instead of
    // being turned away, so that silent connections cannot lock clients out.
    int maxConnections = 1024;
    int maxConnectionsPerClient = 64;  // from one client address
    // From a request's first byte to its last; a new connection's first
    // request from the moment it was accepted.
    qint64 requestTimeoutMs = 10'000;
    qint64 idleTimeoutMs = 60'000;    // a kept-alive connection with nothing to do
    // Counts every request answered, and serves GET /metrics; none: neither.
    Metrics* metrics = nullptr;
    // GET /metrics without a token, for a scraper that cannot send one.
    bool openMetrics = false;
    // This daemon's name, beside each of its boxes in GET /v1/boxes.
    QString name;
    // A failed webhook event was retried: the sender should look now.
    std::function<void()> webhookRetried;
    // A client's connection went; the number still open.
    std::function<void(qsizetype stillOpen)> connectionClosed;
};

class HttpApi : public QObject {
    Q_OBJECT
public:
    HttpApi(HttpOptions options, Store& store, BoxDirectory& boxes, QObject* parent = nullptr);
    ~HttpApi() override;
    // Starts listening; the reason when it cannot. port() then tells the port.
    std::optional<QString> listen();
    quint16 port() const;
    // The bearer tokens that requests are checked against from now on.
    void setTokens(const QList<QByteArray>& tokens);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace gw
