#pragma once

#include <store/Database.h>
#include <store/Store.h>

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <utility>

// The queue's operations, each run inside the store thread's current
// transaction (or, for the reads, outside one). They return false when a
// statement failed; the caller then rolls the whole transaction back, so an
// operation may leave its changes half done.
//
// Each concern's operations are in a file of its own, beside the Store's
// requests for them: Intake.cpp, Claims.cpp, Outcomes.cpp, Leases.cpp (with
// the claims' sweep and its clock), DaemonBoxes.cpp, Reads.cpp and Stats.cpp,
// Webhooks.cpp; Queue.cpp has what they share.
namespace gw::sql {

namespace stmt {
struct DialectStatements;
}

// What the store keeps in memory instead of counting rows per request; a
// transaction works on a copy that becomes the real one when it commits.
struct Counters {
    qint64 queued = 0;
    QHash<QString, qint64> waiting;  // queued messages by assigned box ('' = nobody's)
    qint64 nextMessageId = 1;
    qint64 nextHistoryId = 1;
    qint64 nextInboxId = 1;
    qint64 nextWebhookEventId = 1;

    void addWaiting(const QString& assignedBox, qint64 delta);
};

// Reads the counters from the database (at open: one pass over the queued).
bool loadCounters(Database& db, Counters& counters);

// The receivers of this configuration, by their row in `webhooks`, and who
// is told of each kind of event.
struct WebhookTable {
    QHash<QString, qint64> ids;  // by URL
    QHash<int, QList<qint64>> subscribers;  // by WebhookEvent
    QList<qint64> subscribersOf(WebhookEvent event) const { return subscribers.value(int(event)); }
    bool configured(qint64 id) const
    {
        for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
            if (it.value() == id)
                return true;
        }
        return false;
    }
};

// Finds or makes the row of each configured receiver, in one transaction.
bool registerWebhooks(Database& db, const QList<WebhookSubscription>& webhooks, WebhookTable& table);

// PostgreSQL: when a claim last swept the queue (the expired made expired,
// the retries whose time has come made due) and the earliest retry still
// waiting then, kept by the store from one transaction to the next. Each
// sweep is a round trip, and most claims come moments after the last:
// a claim sweeps again once kSweepEvery has passed, or a retry's time has
// come, or the last sweep left expired messages for the next.
//
// The claims and the outcomes that queue retries commit on connections of
// their own, side by side: a retry is noted once its outcome has
// committed, and a claim that looked for the next retry while one was
// noted keeps the earlier of the two.
class SweepClock {
public:
    static constexpr qint64 kSweepEvery = 50;

    // Whether a claim at `nowMs` may go without sweeping.
    bool maySkip(qint64 nowMs) const;
    void swept(qint64 nowMs, bool moreToExpire);
    // Taken when a claim's transaction begins, for claimed().
    quint64 mark() const;
    // The claim that began at `mark` found the earliest retry waiting at
    // `nextDueMs` (none: invalid).
    void claimed(quint64 mark, std::optional<qint64> nextDueMs);
    // A committed outcome queued a retry for `dueMs`.
    void retryAt(qint64 dueMs);

private:
    mutable std::mutex m_mutex;
    qint64 m_lastMs = 0;
    bool m_swept = false;          // m_lastMs is known
    bool m_moreToExpire = false;
    qint64 m_nextDueMs = 0;        // the earliest retry waiting (valid with m_dueKnown)
    bool m_dueKnown = false;       // false: none waiting
    quint64 m_retriesNoted = 0;
};

// PostgreSQL array literals for a parameter cast to text[] or bigint[]:
// the values travel as data, never as part of the statement.
QString textArray(const QStringList& texts);
QString numberArray(const QList<QVariant>& numbers);  // a null one as NULL

class Queue {
public:
    Queue(Database& db, Counters& counters, qint64 nowMs);

    // PostgreSQL: the claims of this transaction sweep by this clock (on
    // SQLite, and without one, every claim sweeps).
    void setSweepClock(SweepClock* clock) { m_sweepClock = clock; }

    // The daemon that claims, and how long its claims hold (PostgreSQL).
    void setHolder(const QString& name, qint64 leaseMs)
    {
        m_holder = name;
        m_leaseMs = leaseMs;
    }
    // Who is told of what: the changes of state leave their events for them.
    void setWebhooks(const WebhookTable* webhooks) { m_webhooks = webhooks; }
    // The events this transaction left, for the sender once it has committed.
    qint64 webhookEventsAdded() const { return m_webhookEventsAdded; }

    bool enqueue(const NewMessage& message, qint64 maxQueued, EnqueueResult& out);
    // PostgreSQL: several messages without idempotency keys, for boxes of
    // this daemon or none, each as enqueue would take it, in two round trips
    // to the server however many they are.
    bool enqueueTogether(const QList<const NewMessage*>& messages, qint64 maxQueued,
                         const QList<EnqueueResult*>& out);
    bool cancel(qint64 id, Store::CancelResult& result, Message& out);
    bool claim(const QStringList& freeBoxes, QList<Claim>& out, QDateTime& nextDue);
    bool record(const QList<OutcomeRecord>& outcomes);
    // At most `limit` messages; the caller comes back for the rest.
    bool releaseBox(const QString& box, qint64 limit, qint64& released);
    bool storeIncoming(const Incoming& message, qint64 dedupeWindowMs, bool& duplicate, qint64& id);
    // `changes`: one line for each message it settled or queued again;
    // `boxes`: the boxes that had them out, each once.
    bool recoverAfterRestart(qint64& changed, QStringList* changes = nullptr, QStringList* boxes = nullptr);
    bool renewLeases(qint64& renewed);
    bool renewWebhookLeases();
    // `changes` as at a restart.
    bool settleExpiredLeases(qint64 limit, qint64& settled, QStringList* changes = nullptr);
    // PostgreSQL: the counters read afresh (other daemons change the queue).
    bool recount();
    // This transaction read the counters afresh: they replace those kept.
    bool countersReloaded() const { return m_countersReloaded; }
    // The earliest retry this transaction's outcomes queued (0: none), for
    // the sweep clock once it has committed.
    qint64 retryQueuedAt() const { return m_retryAt; }
    // PostgreSQL: this daemon's rows of the boxes it has (see Store).
    bool registerBoxes(const QList<DaemonBox>& boxes, QStringList& elsewhere);
    bool publishBoxes(const QList<DaemonBox>& boxes);
    bool daemonBoxes(QList<DaemonBox>& out);
    bool probe();
    // The boxes' totals gathered by this transaction's outcomes and the
    // webhooks' events it raised, written before it commits; on PostgreSQL,
    // the other daemons told when it made messages ready for any box.
    bool flush();

    bool message(qint64 id, std::optional<Message>& out);
    // Several messages with their histories, by id; those that do not exist
    // are not in `out`.
    bool messagesIn(const QList<qint64>& ids, QHash<qint64, Message>& out);
    bool messages(std::optional<State> state, qint64 after, int limit, Page& out);
    bool inbox(qint64 after, int limit, InboxPage& out);
    bool boxCounts(QList<BoxCounts>& out);
    bool stats(qint64 from, const StatsMark& mark, QueueStats& out);  // in Stats.cpp

    // The webhooks' events (Webhooks.cpp). A claim is the take of the
    // events (the writes) and the reading of their messages, which on
    // SQLite another connection may do once the take has committed.
    bool claimWebhookEvents(qint64 webhookId, const QString& url, int limit, QList<WebhookDelivery>& out,
                            QDateTime& nextDue);
    // The writes of a claim: the events taken, each without its message.
    bool takeWebhookEvents(qint64 webhookId, const QString& url, int limit, QList<WebhookDelivery>& out,
                           QDateTime& nextDue);
    // Each delivery's message or incoming message read in; `complete` is
    // false when one of them was not found.
    bool fillWebhookDeliveries(QList<WebhookDelivery>& deliveries, bool& complete);
    bool recordWebhookOutcomes(const QList<WebhookOutcome>& outcomes);
    bool failedWebhookEvents(qint64 after, int limit, WebhookEventPage& out);
    bool retryWebhookEvent(qint64 id, Store::RetryResult& result, WebhookEventRow& row);

    // Most messages expired in one claim: the rest wait for the next, so that
    // a mass expiry does not hold the write lock for seconds.
    static constexpr int kExpireBatch = 1000;
    // Likewise the most messages a box lets go of in one transaction.
    static constexpr qint64 kReleaseBatch = 5000;
    // And the most leases settled in one.
    static constexpr qint64 kLeaseBatch = 1000;

    // The messages that this transaction made expired so far, for the log
    // once it has committed.
    QList<qint64> takeExpired() { return std::exchange(m_expired, {}); }

private:
    // What the dialect does (see DialectText): a request's rows written in
    // one statement, the queue shared by several daemons.
    bool batched() const { return m_dialect.batched; }
    bool shared() const { return m_dialect.shared; }
    Message newQueued(const NewMessage& nm) const;
    // One page of a list, from a query run for `limit + 1` rows in id
    // order: at most `limit` of them, and `next` the last one's id when
    // more follow.
    template <typename T, typename Read>
    static void readPage(QSqlQuery& q, int limit, QList<T>& items, std::optional<qint64>& next, Read read)
    {
        while (q.next()) {
            if (items.size() == limit) {
                next = items.back().id;
                break;
            }
            items.append(read(q));
        }
        q.finish();
    }
    // A new row: numbered by the store on SQLite (`next`), by the server on
    // PostgreSQL. `values` are the columns after the id.
    bool insert(QStringView withId, QStringView returningId, qint64& next, QList<QVariant> values, qint64& id);
    bool addHistory(qint64 messageId, State state, const QString& detail);
    bool history(qint64 messageId, QList<HistoryEntry>& out);
    bool sweep();
    bool expire(qint64 id, const QString& assignedBox);
    bool claimOwn(const QString& box, std::optional<Message>& out);
    bool claimOther(const QString& box, std::optional<Message>& out);
    bool take(const QString& box, Message m, QList<Claim>& out);
    // PostgreSQL: found, locked and made sending in one statement; `held` is
    // the box that held it before.
    bool claimLocked(const QString& box, bool own, std::optional<Message>& out, QString& held);
    // PostgreSQL: a group's outcomes in a statement or a few (see record).
    bool recordTogether(const QList<OutcomeRecord>& outcomes);
    bool recordRound(const QList<OutcomeRecord>& outcomes);
    // PostgreSQL: the own-or-nobody's claims of several boxes in two
    // statements; `idle` gets the boxes that found neither, `again` those
    // whose message had expired (expired here), for the one-box claim;
    // `nextDue` the next retry's time.
    bool claimSeveral(const QStringList& boxes, QList<Claim>& out, QStringList& idle, QStringList& again,
                      QDateTime& nextDue);
    bool writeBoxRows(const QList<DaemonBox>& boxes);
    bool registeredElsewhere(const QString& box, bool& registered);
    void taken(const QString& box, const QString& held, Message m, QList<Claim>& out);
    // One event for each receiver told of `event`, about message or incoming
    // message `subjectId`: kept until the transaction is flushed, and
    // written then in one statement with the others.
    bool addWebhookEvents(WebhookEvent event, qint64 subjectId);
    bool writeWebhookEvents();
    bool incoming(qint64 id, std::optional<Incoming>& out);
    // At a restart: the events this daemon held are due again. PostgreSQL:
    // also those of a daemon whose lease ran out, at most `limit`.
    bool releaseHeldWebhookEvents(bool own, qint64 limit, qint64& released);
    bool webhookEventRow(qint64 id, std::optional<WebhookEventRow>& out);
    void dropWebhookOutcome(qint64 id);
    // A list of ids for one parameter: a JSON array on SQLite, an array
    // literal on PostgreSQL.
    QString idList(const QList<qint64>& ids) const;

    Database& m_db;
    Counters& m_c;
    qint64 m_now;
    const DialectText& m_dialect;
    const stmt::DialectStatements& m_stmt;  // the dialect's words for the statements that differ
    struct BoxTotals {
        qint64 sent = 0, failed = 0, unknown = 0;
        bool reported = false;  // a report from the box (not a restart's unknown)
    };
    QHash<QString, BoxTotals> m_totals;
    QString m_holder;
    qint64 m_leaseMs = 60'000;
    bool m_notify = false;       // messages became ready for other daemons' boxes
    bool m_countersReloaded = false;
    qint64 m_retryAt = 0;
    const WebhookTable* m_webhooks = nullptr;
    qint64 m_webhookEventsAdded = 0;
    struct NewEvent {
        qint64 webhook;
        WebhookEvent type;
        qint64 subject;
    };
    QList<NewEvent> m_newEvents;  // in the order raised, numbered so on SQLite
    SweepClock* m_sweepClock = nullptr;
    bool m_swept = false;        // expiry and due retries done in this transaction
    bool m_moreToExpire = false;
    QList<qint64> m_expired;
};

}  // namespace gw::sql
