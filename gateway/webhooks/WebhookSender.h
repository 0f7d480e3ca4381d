#pragma once

#include <core/Webhook.h>
#include <store/Store.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Tells the receivers of the webhooks what happened: each event the store
// keeps for a receiver is POSTed to it as JSON, signed with its secret,
// until a 2xx answer, a few at a time per receiver and the oldest first.
//
// The store holds every event and its tries, so nothing is kept here but
// the few in flight and the next few claimed: a backlog of a million costs
// the daemon no memory, and a restart goes on where the last run stopped.
// An event is delivered at least once, always under its one id: a try whose
// answer was lost is made again, and the receiver tells a repeat by the id.
namespace gw {

class Metrics;

struct WebhookTarget {
    QString url;
    QByteArray secret;  // the HMAC-SHA256 key; never logged
};

struct WebhookOptions {
    QList<WebhookTarget> targets;
    WebhookTimes times;
    // Tries in flight at once per receiver: enough that a slow receiver
    // does not hold a busy gateway back, few enough not to flood it.
    int maxInFlight = 4;
    // Events claimed from the store at a time, posted as tries end: a try
    // that ends finds the next already claimed, and one claim, a
    // transaction shared with the boxes' sends, serves many tries. The
    // events claimed stay this daemon's while they wait: their lease is
    // renewed (see lease).
    int claimAhead = 32;
    // How long a claim of events holds without renewal where daemons share
    // the queue (the store's lease): while this daemon holds events, their
    // lease is renewed every third of it, so that a slow receiver's
    // backlog never passes to another daemon while this one lives.
    std::chrono::milliseconds lease{30'000};
    // The outcomes of tries that end within this long of one another are
    // committed together: a receiver that answers at once would otherwise
    // cost the store a transaction for each event. An event answered stays
    // held by this daemon meanwhile, as while its try was out.
    std::chrono::milliseconds gatherOutcomes{50};
    // Events that another daemon sharing the queue left, or that were
    // retried there, are found by looking this often.
    std::chrono::milliseconds lookEvery{5'000};
    Metrics* metrics = nullptr;
};

// The body POSTed for one event: {"id", "type", "at", "message"}, the
// message as the API shows it.
QByteArray webhookBody(const WebhookDelivery& delivery);
// "sha256=" and the hex HMAC-SHA256 of `body` under `secret`.
QByteArray webhookSignature(const QByteArray& body, const QByteArray& secret);

class WebhookSender : public QObject {
    Q_OBJECT
public:
    WebhookSender(WebhookOptions options, Store& store, QObject* parent = nullptr);
    ~WebhookSender() override;

    void start();
    // New events are in the store, or a failed one was retried: look now.
    void wake();
    // The receivers of a configuration read again, by URL: a new one is
    // told of its events, a kept one signs its next try with its secret, a
    // removed one finishes the tries it has out and hands its claimed
    // events back to the store. Call Store::setWebhooks first.
    void setTargets(const QList<WebhookTarget>& targets);
    // Takes no more events; `stopped` runs once the tries in flight have
    // ended (by their answer or their timeout) and their outcomes are
    // committed.
    void stop(std::function<void()> stopped);

private:
    struct Target;

    Target* addTarget(const WebhookTarget& target);
    void dropSoon(Target& target);

    void look(Target& target);
    void claimed(Target& target, const QList<WebhookDelivery>& deliveries, int asked, const QDateTime& nextDue);
    // Posts claimed events while fewer than maxInFlight are out.
    void postClaimed(Target& target);
    void post(Target& target, const WebhookDelivery& delivery);
    void answered(Target& target, const WebhookDelivery& delivery, QNetworkReply* reply, bool timedOut);
    void record(const WebhookOutcome& outcome);
    void giveBack(const QList<WebhookDelivery>& deliveries);
    void flushOutcomes();
    // Stopping: at once; else once the outcomes of this moment are gathered.
    void flushSoon();
    void maybeStopped();
    void renewHeld();

    WebhookOptions m_options;
    Store& m_store;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::vector<std::unique_ptr<Target>> m_targets;
    QList<WebhookOutcome> m_unrecorded;  // gathered, or waiting for the commit under way
    QTimer* m_gather = nullptr;          // the outcomes gathered go to the store when it runs out
    bool m_recording = false;            // a commit of outcomes is under way
    bool m_renewing = false;             // a renewal of the leases is under way
    bool m_renewFailed = false;          // the last renewal failed (warned once)
    bool m_startAsked = false;
    bool m_started = false;
    bool m_stopping = false;
    std::function<void()> m_stopped;
};

}  // namespace gw
