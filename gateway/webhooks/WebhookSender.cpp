#include <webhooks/WebhookSender.h>

#include <http/Api.h>
#include <metrics/Metrics.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSet>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <utility>

namespace gw {

Q_LOGGING_CATEGORY(lcWebhook, "nc.gateway.webhook", QtInfoMsg)

namespace {

using std::chrono::milliseconds;
using namespace Qt::StringLiterals;

// An outcome whose commit failed is committed again after this pause; the
// event stays this daemon's meanwhile and is tried again after a restart.
constexpr milliseconds kCommitRetry{1000};
// What a receiver answers is read and dropped as it comes: a chatty one
// costs no memory.
constexpr qint64 kReadChunk = 16 * 1024;

// The error of a try that got no answer, by Qt's name for it rather than
// its text, which repeats the URL and with it any credential in it.
QString networkErrorName(QNetworkReply::NetworkError error)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QStringLiteral("error %1").arg(int(error));
}

}  // namespace

struct WebhookSender::Target {
    QString url;
    QUrl endpoint;
    QByteArray secret;
    QString shown;  // for logs and metrics
    int inFlight = 0;
    QList<WebhookDelivery> claimed;  // held by this daemon, not posted yet, oldest first
    bool claimOutstanding = false;
    bool lookAgain = false;
    // Gone from the configuration read again: no new claim; it goes once
    // its tries and its claim in flight are over.
    bool removing = false;
    QTimer dueTimer;
};

QByteArray webhookBody(const WebhookDelivery& delivery)
{
    QJsonValue message(QJsonValue::Null);
    if (delivery.message)
        message = http::messageJson(*delivery.message, true);
    else if (delivery.incoming)
        message = http::incomingJson(*delivery.incoming);
    const QJsonObject body{
        {u"id"_s, double(delivery.id)},
        {u"type"_s, webhookEventName(delivery.type).toString()},
        {u"at"_s, isoTime(delivery.at)},
        {u"message"_s, message},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray webhookSignature(const QByteArray& body, const QByteArray& secret)
{
    return QByteArrayLiteral("sha256=")
        + QMessageAuthenticationCode::hash(body, secret, QCryptographicHash::Sha256).toHex();
}

WebhookSender::WebhookSender(WebhookOptions options, Store& store, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_store(store),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    // Straight to the receiver the configuration names, never through a
    // proxy that the environment happens to name.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_options.maxInFlight = std::max(1, m_options.maxInFlight);
    m_options.claimAhead = std::max(m_options.maxInFlight, m_options.claimAhead);
    for (const WebhookTarget& t : m_options.targets)
        addTarget(t);
    m_gather = new QTimer(this);
    m_gather->setSingleShot(true);
    connect(m_gather, &QTimer::timeout, this, &WebhookSender::flushOutcomes);
    connect(&m_store, &Store::webhookEventsAdded, this, &WebhookSender::wake);
}

WebhookSender::Target* WebhookSender::addTarget(const WebhookTarget& t)
{
    auto target = std::make_unique<Target>();
    target->url = t.url;
    target->endpoint = QUrl(t.url);
    target->secret = t.secret;
    target->shown = shownWebhookUrl(t.url);
    target->dueTimer.setSingleShot(true);
    Target* raw = target.get();
    connect(&target->dueTimer, &QTimer::timeout, this, [this, raw] { look(*raw); });
    if (m_options.metrics)
        m_options.metrics->webhookConfigured(target->shown);
    m_targets.push_back(std::move(target));
    return raw;
}

void WebhookSender::setTargets(const QList<WebhookTarget>& targets)
{
    if (m_stopping)
        return;
    QSet<QString> named;
    for (const WebhookTarget& t : targets) {
        named.insert(t.url);
        const auto it = std::find_if(m_targets.begin(), m_targets.end(),
                                     [&](const auto& target) { return target->url == t.url; });
        if (it == m_targets.end()) {
            Target* added = addTarget(t);
            qCInfo(lcWebhook, "webhook %s: added", qUtf8Printable(added->shown));
            continue;
        }
        // The next try is signed with the new secret; the events stay.
        (*it)->secret = t.secret;
        if (std::exchange((*it)->removing, false))
            qCInfo(lcWebhook, "webhook %s: named again; it stays", qUtf8Printable((*it)->shown));
    }
    for (const auto& target : m_targets) {
        if (named.contains(target->url) || target->removing)
            continue;
        target->removing = true;
        target->dueTimer.stop();
        giveBack(std::exchange(target->claimed, {}));
        qCInfo(lcWebhook, "webhook %s: removed; its events stay in the store, delivered should it come back",
               qUtf8Printable(target->shown));
        dropSoon(*target);
    }
    if (m_startAsked && !m_started)
        start();
    else
        wake();
}

void WebhookSender::dropSoon(Target& target)
{
    if (!target.removing || target.inFlight > 0 || target.claimOutstanding)
        return;
    // Not from inside the callbacks that still hold the target.
    QTimer::singleShot(0, this, [this, t = &target] {
        const auto it = std::find_if(m_targets.begin(), m_targets.end(), [t](const auto& target) { return target.get() == t; });
        if (it != m_targets.end() && t->removing && t->inFlight == 0 && !t->claimOutstanding)
            m_targets.erase(it);
    });
}

WebhookSender::~WebhookSender()
{
    // The tries still in flight end with the network below, and must not
    // call back into a sender half gone.
    m_stopping = true;
    m_stopped = {};
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->disconnect(this);
    m_network.reset();
}

void WebhookSender::start()
{
    m_startAsked = true;
    // None yet: started when a reload brings the first.
    if (m_targets.empty() || m_started)
        return;
    m_started = true;
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &WebhookSender::wake);
    timer->start(m_options.lookEvery);
    if (m_store.isShared()) {
        auto* renewal = new QTimer(this);
        connect(renewal, &QTimer::timeout, this, &WebhookSender::renewHeld);
        renewal->start(std::max(m_options.lease / 3, milliseconds(100)));
    }
    wake();
}

void WebhookSender::renewHeld()
{
    if (m_renewing)
        return;
    const bool holds = std::any_of(m_targets.begin(), m_targets.end(), [](const auto& target) {
        return target->inFlight > 0 || !target->claimed.isEmpty() || target->claimOutstanding;
    });
    if (!holds)
        return;
    m_renewing = true;
    const QPointer<WebhookSender> self(this);
    m_store.renewWebhookLeases([self](bool ok) {
        if (!self)
            return;
        self->m_renewing = false;
        if (!ok && !std::exchange(self->m_renewFailed, true))
            qCWarning(lcWebhook, "webhook events: the leases of the events held cannot be renewed: once they run "
                                 "out, another daemon sharing the queue may deliver them too");
        else if (ok && std::exchange(self->m_renewFailed, false))
            qCInfo(lcWebhook, "webhook events: the leases of the events held are renewed again");
    });
}

void WebhookSender::wake()
{
    for (const auto& target : m_targets)
        look(*target);
}

void WebhookSender::look(Target& target)
{
    if (!m_started || m_stopping || target.removing)
        return;
    postClaimed(target);
    if (target.claimOutstanding) {
        target.lookAgain = true;
        return;
    }
    // Claimed again once fewer are left than a round of tries takes: a
    // claim is a transaction of the store, which the boxes' sends share,
    // and one for a few events costs them.
    if (target.claimed.size() >= m_options.maxInFlight)
        return;
    const int asked = m_options.claimAhead - int(target.claimed.size());
    target.claimOutstanding = true;
    target.lookAgain = false;
    const QPointer<WebhookSender> self(this);
    Target* t = &target;
    m_store.claimWebhookEvents(target.url, asked, [self, t, asked](QList<WebhookDelivery> deliveries, QDateTime nextDue) {
        if (self)
            self->claimed(*t, deliveries, asked, nextDue);
    });
}

void WebhookSender::claimed(Target& target, const QList<WebhookDelivery>& deliveries, int asked,
                            const QDateTime& nextDue)
{
    target.claimOutstanding = false;
    if (m_stopping || target.removing) {
        giveBack(deliveries);
        dropSoon(target);
        maybeStopped();
        return;
    }
    target.claimed += deliveries;
    if (nextDue.isValid()) {
        const qint64 ms = std::clamp<qint64>(QDateTime::currentDateTimeUtc().msecsTo(nextDue), 0,
                                             std::numeric_limits<int>::max());
        if (!target.dueTimer.isActive() || target.dueTimer.remainingTime() > ms)
            target.dueTimer.start(static_cast<int>(ms));
    }
    postClaimed(target);
    // A full batch: there may be more due behind it.
    if (deliveries.size() >= asked || target.lookAgain)
        look(target);
}

void WebhookSender::postClaimed(Target& target)
{
    while (!m_stopping && target.inFlight < m_options.maxInFlight && !target.claimed.isEmpty())
        post(target, target.claimed.takeFirst());
}

void WebhookSender::post(Target& target, const WebhookDelivery& delivery)
{
    const QByteArray body = webhookBody(delivery);
    QNetworkRequest request(target.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("X-Ncsmsd-Signature"), webhookSignature(body, target.secret));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("ncsmsd"));
    // A redirect is an answer other than 2xx: the body and its signature
    // go only where the configuration says.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    ++target.inFlight;
    QNetworkReply* reply = m_network->post(request, body);
    reply->setReadBufferSize(kReadChunk);
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline->start(m_options.times.timeout);
    Target* t = &target;
    connect(reply, &QNetworkReply::finished, this, [this, t, delivery, reply, timedOut] {
        answered(*t, delivery, reply, *timedOut);
        reply->deleteLater();
    });
}

void WebhookSender::answered(Target& target, const WebhookDelivery& delivery, QNetworkReply* reply, bool timedOut)
{
    --target.inFlight;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString result;
    QString error;
    if (timedOut) {
        result = u"timeout"_s;
        error = u"no answer within %1 ms"_s.arg(m_options.times.timeout.count());
    } else if (status >= 200 && status < 300) {
        result = u"delivered"_s;
    } else if (status > 0) {
        result = u"refused"_s;
        error = u"HTTP %1"_s.arg(status);
    } else {
        result = u"unreachable"_s;
        error = networkErrorName(reply->error());
    }
    if (Metrics* metrics = m_options.metrics)
        metrics->webhookTry(target.shown, result);

    WebhookOutcome outcome;
    outcome.id = delivery.id;
    outcome.delivered = error.isEmpty();
    outcome.error = error;
    const int tries = delivery.attempts + 1;
    if (outcome.delivered) {
        qCDebug(lcWebhook, "webhook %s: event %lld (%s) delivered, try %d", qUtf8Printable(target.shown),
                static_cast<long long>(delivery.id), qUtf8Printable(webhookEventName(delivery.type).toString()), tries);
    } else {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const std::optional<qint64> next = nextWebhookTryMs(
            tries, delivery.since.isValid() ? delivery.since.toMSecsSinceEpoch() : now, now, m_options.times);
        if (next) {
            outcome.nextTry = QDateTime::fromMSecsSinceEpoch(*next, Qt::UTC);
            qCInfo(lcWebhook, "webhook %s: event %lld (%s) not delivered, try %d: %s; again in %lld ms",
                   qUtf8Printable(target.shown), static_cast<long long>(delivery.id),
                   qUtf8Printable(webhookEventName(delivery.type).toString()), tries, qUtf8Printable(error),
                   static_cast<long long>(*next - now));
        } else {
            qCWarning(lcWebhook, "webhook %s: event %lld (%s) failed after %d tries: %s",
                      qUtf8Printable(target.shown), static_cast<long long>(delivery.id),
                      qUtf8Printable(webhookEventName(delivery.type).toString()), tries, qUtf8Printable(error));
            if (Metrics* metrics = m_options.metrics)
                metrics->webhookFailed(target.shown);
        }
    }
    record(outcome);
    look(target);
    dropSoon(target);
    maybeStopped();
}

void WebhookSender::record(const WebhookOutcome& outcome)
{
    m_unrecorded.append(outcome);
    flushSoon();
}

void WebhookSender::flushSoon()
{
    if (m_stopping)
        flushOutcomes();
    else if (!m_unrecorded.isEmpty() && !m_gather->isActive())
        m_gather->start(m_options.gatherOutcomes);
}

void WebhookSender::flushOutcomes()
{
    // One commit of outcomes at a time: those that end meanwhile go together
    // in the next, so that a busy receiver costs the store a transaction per
    // round of answers rather than one per event, and the boxes' own writes
    // keep their turn.
    if (m_recording || m_unrecorded.isEmpty())
        return;
    m_gather->stop();
    m_recording = true;
    const QList<WebhookOutcome> batch = std::exchange(m_unrecorded, {});
    const QPointer<WebhookSender> self(this);
    m_store.recordWebhookOutcomes(batch, [self, batch](bool ok) {
        if (!self)
            return;
        if (!ok && !self->m_stopping) {
            qCWarning(lcWebhook, "webhook events: %lld outcomes could not be committed; again in %lld ms",
                      static_cast<long long>(batch.size()), static_cast<long long>(kCommitRetry.count()));
            self->m_unrecorded = batch + self->m_unrecorded;
            QTimer::singleShot(kCommitRetry, self, [self] {
                if (!self)
                    return;
                self->m_recording = false;
                self->flushOutcomes();
                self->maybeStopped();
            });
            return;
        }
        // Stopping, and the commit failed: the events stay this daemon's,
        // and its next start tries them again.
        self->m_recording = false;
        self->flushSoon();
        self->maybeStopped();
    });
}

void WebhookSender::stop(std::function<void()> stopped)
{
    m_stopping = true;
    m_stopped = std::move(stopped);
    for (const auto& target : m_targets) {
        target->dueTimer.stop();
        giveBack(std::exchange(target->claimed, {}));
    }
    maybeStopped();
}

void WebhookSender::giveBack(const QList<WebhookDelivery>& deliveries)
{
    // Claimed and never posted: due again at once, for the next start or
    // another daemon, rather than held until the lease runs out. Should
    // the commit fail, they stay this daemon's, and its next start tries them.
    for (const WebhookDelivery& d : deliveries) {
        WebhookOutcome outcome;
        outcome.id = d.id;
        outcome.untried = true;
        m_unrecorded.append(outcome);
    }
    flushOutcomes();
}

void WebhookSender::maybeStopped()
{
    if (!m_stopping || !m_stopped || m_recording || !m_unrecorded.isEmpty())
        return;
    for (const auto& target : m_targets) {
        if (target->inFlight > 0 || target->claimOutstanding)
            return;
    }
    std::exchange(m_stopped, {})();
}

}  // namespace gw
