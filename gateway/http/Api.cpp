/*
 * Answers the gateway's HTTP requests. Api::handle finds the method for a path, checks the bearer
 * token where one is needed and passes on the Answer callback, which the store or the intake may
 * call after handle has returned. The callbacks therefore keep copies of what they need, not the
 * Request, and those that use the Api again hold it through a QPointer. Records become JSON in the
 * functions near the top and faults become responses through errorResponse. Each branch returns
 * once it has answered, so that a request gets a single response.
 */
#include <http/Api.h>
#include <http/ApiDocument.h>
#include <http/StatusPage.h>
#include <http/StrictJson.h>

#include <boxes/BoxDirectory.h>
#include <core/Message.h>
#include <intake/Intake.h>
#include <metrics/Metrics.h>
#include <store/Store.h>

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <QLoggingCategory>

#include <optional>
#include <variant>

Q_LOGGING_CATEGORY(lcHttp, "nc.gateway.http", QtInfoMsg)

namespace gw::http {

using namespace Qt::StringLiterals;

namespace {

constexpr int kDefaultPage = 100;
// A larger limit is lowered to this and not refused: limit=5000 asks the store for 1000.
constexpr int kMaxPage = 1000;

using Answer = std::function<void(Response)>;

Response json(int status, const QJsonObject& object)
{
    Response r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

// Callers see null for a text that is not set, so they need not treat "" as a second way of saying
// so.
QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue timeOrNull(const QDateTime& t)
{
    return t.isValid() ? QJsonValue(isoTime(t)) : QJsonValue(QJsonValue::Null);
}

QJsonValue nextOrNull(const std::optional<qint64>& next)
{
    // JSON numbers are doubles here, as for the ids below: whole numbers are exact up to 2^53,
    // about 9 * 10^15.
    return next ? QJsonValue(double(*next)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonObject messageJson(const Message& m, bool withHistory)
{
    QJsonObject o{
        {u"id"_s, double(m.id)},
        {u"to"_s, m.to},
        {u"text"_s, m.text},
        {u"box"_s, orNull(m.box)},
        {u"assignedBox"_s, orNull(m.assignedBox)},
        {u"state"_s, stateName(m.state).toString()},
        {u"reason"_s, orNull(m.reason)},
        {u"attempts"_s, m.attempts},
        {u"onUnknown"_s, onUnknownName(m.onUnknown).toString()},
        {u"createdAt"_s, timeOrNull(m.createdAt)},
        {u"updatedAt"_s, timeOrNull(m.updatedAt)},
        {u"expiresAt"_s, timeOrNull(m.expiresAt)},
    };
    // Only the answers about a single message carry the history; listMessages leaves it out, and
    // the key is then missing, not empty.
    if (withHistory) {
        QJsonArray history;
        for (const HistoryEntry& h : m.history) {
            history.append(QJsonObject{
                {u"at"_s, timeOrNull(h.at)},
                {u"state"_s, stateName(h.state).toString()},
                {u"detail"_s, h.detail},
            });
        }
        o.insert(u"history"_s, history);
    }
    return o;
}

QJsonObject incomingJson(const Incoming& m)
{
    // The time is passed on as the record holds it, while receivedAt is written by isoTime, so the
    // two may differ in form.
    return QJsonObject{
        {u"id"_s, double(m.id)},
        {u"box"_s, m.box},
        {u"from"_s, m.from},
        {u"time"_s, m.time},
        {u"text"_s, m.text},
        {u"receivedAt"_s, timeOrNull(m.receivedAt)},
    };
}

QJsonObject webhookEventJson(const WebhookEventRow& e)
{
    // subjectId is the id of an incoming message or of one being sent, depending on the type. Both
    // keys are present and one is null: an Incoming event with subjectId 7 gives incomingId 7 and
    // messageId null.
    const bool incoming = e.type == WebhookEvent::Incoming;
    return QJsonObject{
        {u"id"_s, double(e.id)},
        {u"webhook"_s, e.webhook},
        {u"type"_s, webhookEventName(e.type).toString()},
        {u"messageId"_s, incoming ? QJsonValue(QJsonValue::Null) : QJsonValue(double(e.subjectId))},
        {u"incomingId"_s, incoming ? QJsonValue(double(e.subjectId)) : QJsonValue(QJsonValue::Null)},
        {u"at"_s, timeOrNull(e.at)},
        {u"state"_s, e.state},
        {u"attempts"_s, e.attempts},
        {u"lastError"_s, orNull(e.lastError)},
        {u"updatedAt"_s, timeOrNull(e.updatedAt)},
    };
}

namespace {

// A 400 that names the field at fault.
Response fieldError(QStringView code, const QString& field, const QString& why)
{
    // Begins with the common error body and reads it back to add one key, so that code and message
    // look as they do in other errors.
    Response r = errorResponse(400, code, why);
    // The field's name beside the text, so that a program need not read English.
    QJsonObject o = QJsonDocument::fromJson(r.body).object();
    o.insert(u"field"_s, field);
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

Response badField(const QString& field, const QString& why)
{
    return fieldError(u"badField", field, why);
}

Response notFound()
{
    return errorResponse(404, u"notFound", u"no such resource"_s);
}

Response methodNotAllowed(QByteArray allow)
{
    // The text is built before allow is moved into the header; the other way round it would be
    // empty. HTTP requires the Allow header with a 405.
    Response r = errorResponse(405, u"methodNotAllowed", u"allowed: "_s + QString::fromLatin1(allow));
    r.headers.append({QByteArrayLiteral("Allow"), std::move(allow)});
    return r;
}

Response unauthorized(const Request& request)
{
    // Any Authorization header counts as presented, even one of another scheme. Only then does the
    // challenge carry error="invalid_token"; a request without credentials is just told which
    // scheme to use.
    const bool presented = !request.authorization.isEmpty();
    Response r = errorResponse(401, u"unauthorized",
                               presented ? u"the bearer token is not accepted"_s
                                         : u"a bearer token is required (Authorization: Bearer ...)"_s);
    r.headers.append({QByteArrayLiteral("WWW-Authenticate"),
                      presented ? QByteArrayLiteral("Bearer realm=\"ncsmsd\", error=\"invalid_token\"")
                                : QByteArrayLiteral("Bearer realm=\"ncsmsd\"")});
    return r;
}

Response storeFailed()
{
    return errorResponse(500, u"storeFailed", u"the store could not be read or written"_s);
}

// A message id in a path: a positive decimal number, nothing else.
std::optional<qint64> parseId(QStringView text)
{
    // Eighteen digits reach at most 999999999999999999, which is below the largest qint64, so the
    // sum below cannot overflow and needs no check.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 id = 0;
    // Compares with the ASCII digits because QChar::isDigit would also take those of other
    // scripts. Signs and spaces fail here too. "42" goes from 0 to 4 to 42, and leading zeros are
    // allowed.
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        id = id * 10 + (c.unicode() - u'0');
    }
    return id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

// POST /v1/webhooks/failed/ID/retry: the event's id.
std::optional<qint64> failedEventToRetry(QStringView path)
{
    // Prefix and suffix could share a slash: "/v1/webhooks/failed/retry" has 25 characters and
    // passes both tests, though prefix and suffix together have 26. The size test catches it
    // before sliced() is asked for a length of -1.
    constexpr QStringView prefix = u"/v1/webhooks/failed/";
    constexpr QStringView suffix = u"/retry";
    if (!path.startsWith(prefix) || !path.endsWith(suffix) || path.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    return parseId(path.sliced(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

// The paging parameters of the lists, and for messages the state; any other
// parameter is refused so that a misspelt one does not silently list everything.
struct ListQuery {
    // Unset means messages in whatever state.
    std::optional<State> state;
    qint64 after = 0;
    int limit = kDefaultPage;
};

// Gives either the query or the finished 400 for the first parameter at fault, so a caller has to
// look for the Response before it takes the ListQuery.
std::variant<ListQuery, Response> readListQuery(const Request& request, bool withState)
{
    ListQuery q;
    QHash<QString, int> seen;
    for (const auto& [key, value] : request.query) {
        // The count starts at 0 for a new key. A repeated parameter is refused even with the same
        // value, so neither of the two has to be preferred.
        if (++seen[key] > 1)
            return badField(key, u"given more than once: "_s + key);
        if (key == u"after") {
            // parseId refuses 0, which is no id but a valid starting point for a list, so it is
            // taken here. Only "0" itself passes; "00" is refused.
            if (value == u"0") {
                q.after = 0;
                continue;
            }
            const auto id = parseId(value);
            if (!id)
                return badField(key, u"after must be a message id (a whole number of 0 or more)"_s);
            q.after = *id;
        } else if (key == u"limit") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            // toLongLong accepts a leading plus, hence the extra test. Negative numbers fail n <
            // 1, and a number too large for qint64 clears ok.
            if (!ok || n < 1 || value.startsWith(u'+'))
                return badField(key, u"limit must be a whole number from 1"_s);
            // Lowered while still 64 bits wide, then narrowed: 5000000000 becomes 1000 and not the
            // remains of a cut-off number.
            q.limit = int(qMin<qint64>(n, kMaxPage));
        } else if (key == u"state" && withState) {
            q.state = stateFromName(value);
            if (!q.state)
                return badField(key, u"unknown state: "_s + value);
        } else {
            return badField(key, u"unknown parameter: "_s + key);
        }
    }
    return q;
}

bool isJsonType(QByteArrayView contentType)
{
    // application/json, optionally with parameters; a charset other than UTF-8
    // is refused, since the body is read as UTF-8.
    QByteArray type = contentType.toByteArray().toLower();
    // The whole header was put in lower case above, so type, parameter name and charset compare
    // without regard to case. Splitting an empty header still gives one element, so first() is
    // valid, and the empty type is refused.
    QList<QByteArray> parts = type.split(';');
    if (parts.first().trimmed() != "application/json")
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts[i].trimmed();
        if (p.startsWith("charset=")) {
            QByteArray cs = p.mid(8);
            // The size test keeps a lone quotation mark, which both begins and ends with itself,
            // from being cut to a negative length.
            if (cs.startsWith('"') && cs.endsWith('"') && cs.size() >= 2)
                cs = cs.mid(1, cs.size() - 2);
            if (cs != "utf-8" && cs != "utf8")
                return false;
        }
    }
    return true;
}

// A body's field as the intake takes it: JSON's kinds of value reduced to
// what its checks tell apart.
intake::Given given(const QJsonValue& v)
{
    // QJsonObject::value() gives Undefined for a missing key, which is how a field left out stays
    // distinct from one set to null. Numbers, booleans, arrays and objects all end as other(): a
    // "to" given as the number 138 is not turned into text.
    if (v.isUndefined())
        return intake::Given::absent();
    if (v.isNull())
        return intake::Given::null();
    if (v.isString())
        return intake::Given::of(v.toString());
    return intake::Given::other();
}

// The intake's field as the API calls it: the body's fields by their own
// names, the key by the header that carries it.
QString apiFieldName(intake::Field field)
{
    if (field == intake::Field::IdempotencyKey)
        return u"Idempotency-Key"_s;
    return intake::fieldName(field).toString();
}

Response messageCreated(int status, const Message& m)
{
    // A replayed request gets the same body and Location as an accepted one. Only the status, 200
    // in place of 202, tells the caller that no new message was made.
    Response r = json(status, messageJson(m, true));
    r.headers.append({QByteArrayLiteral("Location"), QByteArrayLiteral("/v1/messages/") + QByteArray::number(m.id)});
    return r;
}

Response intakeResponse(const intake::Accepted& a)
{
    return messageCreated(202, a.message);
}

Response intakeResponse(const intake::Replayed& r)
{
    return messageCreated(200, r.message);
}

Response intakeResponse(const intake::Refusal& refusal)
{
    using Reason = intake::Refusal::Reason;
    // There is no default, so a compiler that checks enum switches can point out a new reason left
    // without a case. StoreFailed leaves the switch and gets the general 500 below.
    switch (refusal.reason) {
    case Reason::BadField:
    case Reason::BadNumber: {
        // A refusal that names no field is reported against "to".
        const intake::Field field = refusal.field.value_or(intake::Field::To);
        // The detail begins with the field's name where it names it: the API's name there.
        QString detail = refusal.detail;
        // Only a name at the very start is replaced; elsewhere in the detail it stays as it is.
        // For fields other than the key both names are equal, and the replacement changes nothing.
        const QStringView own = intake::fieldName(field);
        if (detail.startsWith(own))
            detail.replace(0, own.size(), apiFieldName(field));
        return fieldError(refusal.reason == Reason::BadNumber ? u"badNumber" : u"badField", apiFieldName(field),
                          detail);
    }
    case Reason::Conflict:
        return errorResponse(409, u"conflict", u"this Idempotency-Key was used before with a different body"_s);
    case Reason::QueueFull: {
        Response r = errorResponse(503, u"queueFull", u"the queue is full; try again later"_s);
        r.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("5")});
        return r;
    }
    case Reason::StoreFailed:
        break;
    }
    return storeFailed();
}

}  // namespace

// A status without a case here gets "Unknown", so a newly used status needs its own line.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return QByteArrayLiteral("OK");
    case 202: return QByteArrayLiteral("Accepted");
    case 400: return QByteArrayLiteral("Bad Request");
    case 401: return QByteArrayLiteral("Unauthorized");
    case 404: return QByteArrayLiteral("Not Found");
    case 405: return QByteArrayLiteral("Method Not Allowed");
    case 408: return QByteArrayLiteral("Request Timeout");
    case 409: return QByteArrayLiteral("Conflict");
    case 411: return QByteArrayLiteral("Length Required");
    case 413: return QByteArrayLiteral("Payload Too Large");
    case 415: return QByteArrayLiteral("Unsupported Media Type");
    case 431: return QByteArrayLiteral("Request Header Fields Too Large");
    case 500: return QByteArrayLiteral("Internal Server Error");
    case 503: return QByteArrayLiteral("Service Unavailable");
    default: return QByteArrayLiteral("Unknown");
    }
}

Response errorResponse(int status, QStringView code, const QString& message)
{
    return json(status, QJsonObject{{u"error"_s, code.toString()}, {u"message"_s, message}});
}

// Keeps a SHA-256 digest of each token and not the token itself. Digests all have 32 bytes, so
// accepts() compares equal lengths whatever the tokens' own lengths are. Without a configured
// token the list stays empty and accepts() refuses everything.
TokenCheck::TokenCheck(const QList<QByteArray>& tokens)
{
    for (const QByteArray& token : tokens) {
        if (token.isEmpty())
            continue;
        const QByteArray d = QCryptographicHash::hash(token, QCryptographicHash::Sha256);
        std::array<unsigned char, 32> digest{};
        std::copy(d.cbegin(), d.cend(), digest.begin());
        m_digests.append(digest);
    }
}

// Takes the whole Authorization value, strips scheme and spaces, hashes the rest and compares it
// with the stored digests. The length is tested first because first(6) and the index 6 need at
// least seven characters.
bool TokenCheck::accepts(QByteArrayView authorization) const
{
    // "Bearer" is a case-insensitive scheme name, then one or more spaces.
    if (authorization.size() < 7 || QByteArrayView(authorization.first(6)).compare("bearer", Qt::CaseInsensitive) != 0
        || authorization[6] != ' ')
        return false;
    QByteArrayView token = authorization.sliced(7);
    while (!token.isEmpty() && token.front() == ' ')
        token = token.sliced(1);
    while (!token.isEmpty() && token.back() == ' ')
        token.chop(1);
    if (token.isEmpty())
        return false;
    const QByteArray presented = QCryptographicHash::hash(token, QCryptographicHash::Sha256);
    // Both loops run to their end even after a match or a difference, so the time taken does not
    // tell which token matched or how many bytes agreed.
    unsigned match = 0;
    for (const auto& digest : m_digests) {
        unsigned diff = 0;
        for (size_t i = 0; i < digest.size(); ++i)
            diff |= unsigned(digest[i] ^ static_cast<unsigned char>(presented[qsizetype(i)]));
        // With diff 0 the unsigned subtraction wraps to 0xFFFFFFFF, and bit 8 moves down to give
        // 1. diff is at most 255, so any other value gives at most 254 >> 8, which is 0.
        match |= 1u & ((diff - 1u) >> 8);  // 1 when diff is 0, without a branch
    }
    return match != 0;
}

// The store and the box directory are shared with m_intake and not owned here; both have to
// outlive this object.
Api::Api(const HttpOptions& options, Store& store, BoxDirectory& boxes, QObject* parent)
    : QObject(parent), m_options(options), m_tokens(options.tokens), m_store(store), m_boxes(boxes),
      m_intake(store, boxes)
{
}

namespace {

// The paths without a variable part. handle() does not read this table, so a new path has to be
// added in both places, or the metrics count it as "other".
constexpr QStringView kExact[] = {u"/v1/messages", u"/v1/inbox",    u"/v1/boxes",     u"/v1/stats",
                                  u"/metrics",     u"/health/live", u"/health/ready", u"/v1/webhooks/failed",
                                  kApiDocumentPath};

}  // namespace

// Lists the labels that routeOf can return, except "other". A caller that prepares a counter for
// each label has to add that one itself.
QList<QStringView> routeTemplates()
{
    QList<QStringView> all{u"/"};
    for (QStringView route : kExact)
        all.append(route);
    all.append(u"/v1/messages/{id}");
    all.append(u"/v1/webhooks/failed/{id}/retry");
    return all;
}

// Reduces a path to one of a fixed set of labels, so that "/v1/messages/41" and "/v1/messages/42"
// are counted together and made-up paths do not each add a label.
QStringView routeOf(QStringView path)
{
    if (isStatusPagePath(path))
        return u"/";
    // Returns the table's view and not the caller's path, although the two are equal. The label is
    // kept until the answer comes, when the request's string may be gone.
    for (QStringView route : kExact) {
        if (path == route)
            return route;
    }
    if (path.startsWith(u"/v1/messages/") && parseId(path.sliced(13)))
        return u"/v1/messages/{id}";
    if (failedEventToRetry(path))
        return u"/v1/webhooks/failed/{id}/retry";
    return u"other";
}

void Api::handle(const Request& request, Answer answer)
{
    const QString& path = request.path;
    const QByteArray& method = request.method;
    // Wraps the callback before the first answer can be given, so that refusals are counted as
    // well. Route and method are captured by value because the answer may come after the request
    // has gone, and the status is read before the response is moved on. The Metrics object has to
    // live until pending answers are done.
    if (Metrics* metrics = m_options.metrics) {
        answer = [metrics, route = routeOf(path), method, answer = std::move(answer)](Response r) {
            metrics->httpRequest(route, method, r.status);
            answer(std::move(r));
        };
    }

    // The status page's files hold no data, so they need no token; the page
    // reads the API below with the token its user types.
    if (isStatusPagePath(path))
        return answer(statusPageResponse(request));
    // The API's description holds no data either.
    if (path == kApiDocumentPath)
        return answer(apiDocumentResponse(request));

    // Health checks come before the token check, so a probe needs no token. "live" answers without
    // asking the store, while "ready" depends on it.
    if (path.startsWith(u"/health/")) {
        if (path != u"/health/live" && path != u"/health/ready")
            return answer(notFound());
        if (method != "GET")
            return answer(methodNotAllowed(QByteArrayLiteral("GET")));
        if (path == u"/health/live")
            return answer(json(200, QJsonObject{{u"status"_s, u"live"_s}}));
        return ready(std::move(answer));
    }

    // The counts tell how busy the gateway is and which boxes it has: a
    // token is needed unless the operator opened them for a scraper.
    if (path == u"/metrics" && m_options.metrics) {
        // Without a Metrics object this branch is not entered, and the path goes through the token
        // check below to a 404.
        if (!m_options.openMetrics && !m_tokens.accepts(request.authorization))
            return answer(unauthorized(request));
        if (method != "GET")
            return answer(methodNotAllowed(QByteArrayLiteral("GET")));
        return metricsPage(std::move(answer));
    }

    // What follows needs a token. An unknown path without one therefore gets 401 and not 404,
    // which keeps the answer from telling which paths exist.
    if (!m_tokens.accepts(request.authorization))
        return answer(unauthorized(request));

    if (path == u"/v1/messages") {
        if (method == "POST")
            return postMessage(request, std::move(answer));
        if (method == "GET")
            return listMessages(request, std::move(answer));
        return answer(methodNotAllowed(QByteArrayLiteral("GET, POST")));
    }
    // An id that does not parse is a 404 whatever the method, since no such resource can exist.
    // The method is looked at only afterwards.
    if (path.startsWith(u"/v1/messages/")) {
        const auto id = parseId(QStringView(path).sliced(13));
        if (!id)
            return answer(notFound());
        if (method == "GET")
            return getMessage(*id, std::move(answer));
        if (method == "DELETE")
            return cancelMessage(*id, std::move(answer));
        return answer(methodNotAllowed(QByteArrayLiteral("GET, DELETE")));
    }
    if (path == u"/v1/inbox") {
        if (method != "GET")
            return answer(methodNotAllowed(QByteArrayLiteral("GET")));
        return listInbox(request, std::move(answer));
    }
    if (path == u"/v1/boxes") {
        if (method != "GET")
            return answer(methodNotAllowed(QByteArrayLiteral("GET")));
        return listBoxes(std::move(answer));
    }
    if (path == u"/v1/stats") {
        if (method != "GET")
            return answer(methodNotAllowed(QByteArrayLiteral("GET")));
        return stats(std::move(answer));
    }
    if (path == u"/v1/webhooks/failed") {
        if (method != "GET")
            return answer(methodNotAllowed(QByteArrayLiteral("GET")));
        return listFailedWebhookEvents(request, std::move(answer));
    }
    // The list itself, without the final slash, was dealt with above. The id comes first here too:
    // GET on ".../5/retry" gives 405, while ".../x/retry" gives 404.
    if (path.startsWith(u"/v1/webhooks/failed/")) {
        const auto id = failedEventToRetry(path);
        if (!id)
            return answer(notFound());
        if (method != "POST")
            return answer(methodNotAllowed(QByteArrayLiteral("POST")));
        return retryWebhookEvent(*id, std::move(answer));
    }
    answer(notFound());
}

// Checks from the outside in: media type, size, JSON syntax, object, field names. What the fields
// may contain is left to the intake, whose result comes back through the callback.
void Api::postMessage(const Request& request, Answer answer)
{
    if (!isJsonType(request.contentType))
        return answer(errorResponse(415, u"unsupportedMediaType", u"the body must be application/json"_s));
    // Tested before parsing, so no work goes into a body that is too large. A body of exactly
    // maxBody bytes is accepted.
    if (request.body.size() > m_options.maxBody)
        return answer(errorResponse(413, u"tooLarge", u"the body is over %1 bytes"_s.arg(m_options.maxBody)));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError)
        return answer(errorResponse(400, u"badJson",
                                    u"the body is not JSON: %1 at byte %2"_s.arg(error.errorString()).arg(error.offset)));
    // Qt's parser takes these; JSON does not, and the store and the boxes could not carry them.
    if (const auto flaw = jsonStringFlaw(request.body))
        return answer(errorResponse(400, u"badJson", u"the body is not JSON: %1 at byte %2"_s.arg(flaw->what).arg(flaw->offset)));
    // An array is valid JSON and parses without an error, but it has no fields to read.
    if (!doc.isObject())
        return answer(errorResponse(400, u"badJson", u"the body must be a JSON object"_s));
    const QJsonObject body = doc.object();

    // Unknown fields are refused: a misspelt "onUnknown" or "expiresAt" would
    // otherwise send a message under rules its caller did not ask for.
    static const QStringList known{u"to"_s, u"text"_s, u"box"_s, u"onUnknown"_s, u"expiresAt"_s};
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!known.contains(it.key()))
            return answer(badField(it.key(), u"unknown field: "_s + it.key()));
    }

    // The fields are handed over with their kind and not checked here, so a missing "to" and a
    // "to" of null both reach the intake and can be told apart there.
    intake::Submission submission;
    submission.to = given(body.value(u"to"));
    submission.text = given(body.value(u"text"));
    submission.box = given(body.value(u"box"));
    submission.onUnknown = given(body.value(u"onUnknown"));
    submission.expiresAt = given(body.value(u"expiresAt"));
    // The flag tells a missing header from an empty one, which the intake gets to judge. The form
    // is written from the parsed object, whose keys QJsonObject keeps sorted:
    // {"to":"1","text":"a"} and {"text":"a","to":"1"} give the same bytes.
    if (request.hasIdempotencyKey) {
        submission.idempotencyKey = request.idempotencyKey;
        // The same request in other spacing or key order is the same request.
        submission.requestForm = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    m_intake.submit(std::move(submission), [answer = std::move(answer)](intake::Answer a) {
        // visit picks the intakeResponse overload for the alternative held, so a new kind of
        // intake answer does not compile until it has one.
        answer(std::visit([](auto&& v) { return intakeResponse(v); }, std::move(a)));
    });
}

void Api::getMessage(qint64 id, Answer answer)
{
    // The callback uses nothing of the Api, so it needs no QPointer, unlike cancelMessage.
    m_store.message(id, [answer = std::move(answer)](std::optional<Message> m) {
        if (!m)
            return answer(notFound());
        answer(json(200, messageJson(*m, true)));
    });
}

void Api::cancelMessage(qint64 id, Answer answer)
{
    // Turns null if the Api is destroyed before the store replies. The cancellation is done by
    // then, so the caller still gets its answer and only the wake-up is skipped.
    QPointer<Api> self(this);
    m_store.cancel(id, [self, id, answer = std::move(answer)](Store::CancelResult result, Message m) {
        switch (result) {
        case Store::CancelResult::Cancelled:
            qCInfo(lcHttp) << "message" << id << "cancelled";
            if (self)
                self->m_boxes.wake();
            return answer(json(200, messageJson(m, true)));
        // The store may reply without a message; its id is then 0 and there is no state to name,
        // so the text is more general.
        case Store::CancelResult::NotQueued:
            return answer(errorResponse(409, u"conflict",
                                        m.id ? u"the message is %1, not queued"_s.arg(stateName(m.state))
                                             : u"the message is no longer queued"_s));
        case Store::CancelResult::NotFound:
            return answer(notFound());
        case Store::CancelResult::StoreFailed:
            break;
        }
        answer(storeFailed());
    });
}

void Api::listMessages(const Request& request, Answer answer)
{
    auto q = readListQuery(request, true);
    // The Response is looked for first; once it is ruled out, std::get below cannot throw.
    if (auto* r = std::get_if<Response>(&q))
        return answer(std::move(*r));
    const ListQuery query = std::get<ListQuery>(q);
    m_store.messages(query.state, query.after, query.limit, [answer = std::move(answer)](Page page) {
        QJsonArray list;
        for (const Message& m : page.messages)
            list.append(messageJson(m, false));
        answer(json(200, QJsonObject{{u"messages"_s, list}, {u"next"_s, nextOrNull(page.next)}}));
    });
}

void Api::listInbox(const Request& request, Answer answer)
{
    // With false a "state" parameter counts as unknown and is refused, since incoming messages
    // have no such filter.
    auto q = readListQuery(request, false);
    if (auto* r = std::get_if<Response>(&q))
        return answer(std::move(*r));
    const ListQuery query = std::get<ListQuery>(q);
    m_store.inbox(query.after, query.limit, [answer = std::move(answer)](InboxPage page) {
        QJsonArray list;
        for (const Incoming& m : page.messages)
            list.append(incomingJson(m));
        answer(json(200, QJsonObject{{u"messages"_s, list}, {u"next"_s, nextOrNull(page.next)}}));
    });
}

// Works in up to two steps: the message counts first, then, on a shared queue, the rows written by
// the other daemons. Each step needs the Api again and answers 500 if it has gone in the meantime.
void Api::listBoxes(Answer answer)
{
    QPointer<Api> self(this);
    m_store.boxCounts([self, answer = std::move(answer)](QList<BoxCounts> counts) {
        if (!self)
            return answer(storeFailed());
        QHash<QString, BoxCounts> byName;
        for (const BoxCounts& c : counts)
            byName.insert(c.box, c);
        // Holds its own copy of the counts because the second callback uses it after this one has
        // returned. A box without counts gets a default BoxCounts.
        const auto boxJson = [byName](const QString& daemon, const BoxStatus& b) {
            const BoxCounts c = byName.value(b.name);
            // A box no longer configured has no link to tell of.
            const bool gone = b.transport.isEmpty();
            return QJsonObject{
                {u"name"_s, b.name},
                {u"daemon"_s, daemon},
                {u"address"_s, gone ? QJsonValue() : QJsonValue(b.address)},
                {u"port"_s, gone ? QJsonValue() : QJsonValue(int(b.port))},
                {u"transport"_s, gone ? QJsonValue() : QJsonValue(b.transport)},
                {u"edition"_s, gone ? QJsonValue() : QJsonValue(b.edition)},
                {u"state"_s, b.state},
                {u"inFlight"_s, b.inFlight},
                {u"waiting"_s, double(c.waiting)},
                {u"sent"_s, double(c.sent)},
                {u"failed"_s, double(c.failed)},
                {u"unknown"_s, double(c.unknown)},
                {u"lastReportAt"_s, timeOrNull(c.lastReportAt)},
            };
        };
        // This daemon's boxes as they are now, then on a shared queue the
        // other daemons' as each last wrote them.
        QJsonArray list;
        // Names already listed. addRemoved takes the set as a parameter because the second
        // callback adds to its copy first.
        QSet<QString> shown;
        for (const BoxStatus& b : self->m_boxes.boxes()) {
            list.append(boxJson(self->m_options.name, b));
            shown.insert(b.name);
        }
        // A box taken out of the configuration while messages were pinned
        // to it: they wait for a box of its name, and are shown waiting.
        const auto addRemoved = [counts, boxJson](QJsonArray& list, const QSet<QString>& shown, const QString& daemon) {
            for (const BoxCounts& c : counts) {
                // Old counts alone do not bring a removed box back. One with 3 messages waiting is
                // listed as "removed", and its empty transport makes boxJson write null for
                // address, port, transport and edition.
                if (c.waiting > 0 && !shown.contains(c.box))
                    list.append(boxJson(daemon, BoxStatus{c.box, {}, 0, {}, 0, u"removed"_s, 0, false, false}));
            }
        };
        if (!self->m_store.isShared()) {
            addRemoved(list, shown, self->m_options.name);
            return answer(json(200, QJsonObject{{u"boxes"_s, list}}));
        }
        // The lambda is mutable because it goes on filling its copies of list and shown. The
        // answer is copied, since the enclosing lambda is not mutable and its captures cannot be
        // moved from.
        self->m_store.daemonBoxes([self, list, shown, boxJson, addRemoved, answer](bool ok, QList<DaemonBox> rows) mutable {
            if (!self || !ok)
                return answer(storeFailed());
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // Gathers the names from all the rows before anything is called removed, so that a box
            // another daemon lists is not also shown as removed.
            for (const DaemonBox& row : std::as_const(rows))
                shown.insert(row.box);
            for (const DaemonBox& row : std::as_const(rows)) {
                // This daemon's boxes are in the list already, with their present state; its own
                // rows could only repeat them with older values.
                if (row.daemon == self->m_options.name)
                    continue;
                BoxStatus b{row.box, row.address, row.port, row.transport, row.edition, row.state, row.inFlight,
                            row.up, row.parked};
                // Not written for a while: its daemon is dead or cut off from
                // the server, and sends nothing.
                if (!row.updatedAt.isValid() || row.updatedAt.msecsTo(now) > kBoxRowsStaleAfter.count()) {
                    // Only the copy is changed, not the stored row. A row without a valid time
                    // counts as stale too. The waiting, sent and failed figures come from the
                    // counts and stay as they are.
                    b.state = u"down"_s;
                    b.up = false;
                    b.inFlight = 0;
                }
                list.append(boxJson(row.daemon, b));
            }
            addRemoved(list, shown, self->m_options.name);
            answer(json(200, QJsonObject{{u"boxes"_s, list}}));
        });
    });
}

void Api::listFailedWebhookEvents(const Request& request, Answer answer)
{
    auto q = readListQuery(request, false);
    if (auto* r = std::get_if<Response>(&q))
        return answer(std::move(*r));
    const ListQuery query = std::get<ListQuery>(q);
    m_store.failedWebhookEvents(query.after, query.limit, [answer = std::move(answer)](bool ok, WebhookEventPage page) {
        // Tested before the page is read, so that a failed read is not shown as an empty list.
        if (!ok)
            return answer(storeFailed());
        QJsonArray list;
        for (const WebhookEventRow& e : page.events)
            list.append(webhookEventJson(e));
        answer(json(200, QJsonObject{{u"events"_s, list}, {u"next"_s, nextOrNull(page.next)}}));
    });
}

void Api::retryWebhookEvent(qint64 id, Answer answer)
{
    QPointer<Api> self(this);
    m_store.retryWebhookEvent(id, [self, id, answer = std::move(answer)](Store::RetryResult result, WebhookEventRow row) {
        switch (result) {
        case Store::RetryResult::Retried:
            qCInfo(lcHttp) << "webhook event" << id << "to be tried again";
            // The hook is optional and is called only after the store has accepted the retry. The
            // 202 says that the event will be tried again, not that it has been delivered.
            if (self && self->m_options.webhookRetried)
                self->m_options.webhookRetried();
            return answer(json(202, webhookEventJson(row)));
        case Store::RetryResult::NotFound:
            return answer(notFound());
        case Store::RetryResult::NotConfigured:
            return answer(errorResponse(409, u"conflict",
                                        u"the webhook %1 is no longer configured"_s.arg(row.webhook)));
        case Store::RetryResult::StoreFailed:
            break;
        }
        answer(storeFailed());
    });
}

void Api::ready(Answer answer)
{
    // The status code alone carries the result, 200 or 503, so a probe need not read the body.
    m_store.writable([answer = std::move(answer)](bool writable) {
        if (writable)
            return answer(json(200, QJsonObject{{u"status"_s, u"ready"_s}}));
        answer(errorResponse(503, u"notReady", u"the store cannot be written"_s));
    });
}

}  // namespace gw::http
