#pragma once

#include <http/HttpApi.h>
#include <http/Stats.h>

#include <core/Message.h>
#include <intake/Intake.h>
#include <store/Store.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <utility>

// The gateway's API as requests and answers, apart from any HTTP server: the
// routes, the checks of every field, the calls to the store and the JSON that
// comes back. HttpApi.cpp hands it what Qt HttpServer parsed.
namespace gw::http {

struct Request {
    QByteArray method;  // as sent: "GET", "POST", ...
    QString path;       // decoded, without the query
    QList<std::pair<QString, QString>> query;  // decoded, in order
    QByteArray authorization;
    QByteArray contentType;
    QByteArray idempotencyKey;
    bool hasIdempotencyKey = false;
    QByteArray body;
};

struct Response {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;  // beside Content-Type and Content-Length
    QByteArray body;                                   // JSON, UTF-8 (the status page: its files)
    QByteArray contentType = QByteArrayLiteral("application/json");
};

// The JSON of a message (with its history where GET /v1/messages/{id}
// shows it), of an incoming message and of a webhook's event, as every
// answer of the API and every webhook's body shows them.
QJsonObject messageJson(const Message& m, bool withHistory);
QJsonObject incomingJson(const Incoming& m);
QJsonObject webhookEventJson(const WebhookEventRow& e);

QByteArray reasonPhrase(int status);
// {"error": code, "message": text}
Response errorResponse(int status, QStringView code, const QString& message);

// The template of the route a path belongs to, for counting requests: ids
// and made-up paths are not told apart, so that they do not make a series each.
QStringView routeOf(QStringView path);
// Every template routeOf() names but "other": the routes the API serves, the
// status page's files all under "/".
QList<QStringView> routeTemplates();

// The bearer tokens, kept as digests: every token is compared with what the
// client sent, all of it and always all of them, so that neither the time to
// refuse nor the point where a comparison stopped tells a byte of a token; and
// the digest makes the time independent of the tokens' lengths too.
class TokenCheck {
public:
    explicit TokenCheck(const QList<QByteArray>& tokens);
    bool accepts(QByteArrayView authorization) const;

private:
    QList<std::array<unsigned char, 32>> m_digests;
};

class Api : public QObject {
    Q_OBJECT
public:
    Api(const HttpOptions& options, Store& store, BoxDirectory& boxes, QObject* parent = nullptr);

    // Answers now or later (after the store's callback), exactly once, on this
    // thread. `answer` may outlive the connection it answers; it checks that.
    void handle(const Request& request, std::function<void(Response)> answer);
    // The token file read again: a request from here on is checked against
    // these, one already answered or in the store's hands is not asked again.
    void setTokens(const QList<QByteArray>& tokens) { m_tokens = TokenCheck(tokens); }

private:
    void postMessage(const Request& request, std::function<void(Response)> answer);
    void getMessage(qint64 id, std::function<void(Response)> answer);
    void cancelMessage(qint64 id, std::function<void(Response)> answer);
    void listMessages(const Request& request, std::function<void(Response)> answer);
    void listInbox(const Request& request, std::function<void(Response)> answer);
    void listBoxes(std::function<void(Response)> answer);
    // The queue by state (Stats.cpp), shared by these two.
    void queueTotals(QueueTotals done);
    void stats(std::function<void(Response)> answer);        // in Stats.cpp
    void metricsPage(std::function<void(Response)> answer);  // in Stats.cpp
    void ready(std::function<void(Response)> answer);
    void listFailedWebhookEvents(const Request& request, std::function<void(Response)> answer);
    void retryWebhookEvent(qint64 id, std::function<void(Response)> answer);

    HttpOptions m_options;
    TokenCheck m_tokens;
    Store& m_store;
    BoxDirectory& m_boxes;
    StatsCache m_statsCache;
    // Every new message goes through it: the checks, the idempotency, the store.
    intake::Intake m_intake;
};

}  // namespace gw::http
