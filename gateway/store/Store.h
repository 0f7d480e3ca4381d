#pragma once

#include <core/Message.h>
#include <core/Webhook.h>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The durable queue, its history and the inbox, over Qt SQL: SQLite in WAL
// mode, or PostgreSQL, where several daemons may share one queue; the schema
// is created and upgraded on both by the same numbered migrations.
//
// Qt SQL connections live in the thread that opened them, so one store thread
// owns the writer connection. Everything below is called on the caller's
// thread (the daemon's main thread), returns at once, and hands its result to
// `done` on the caller's thread later. Writes that arrive while a commit is
// under way are gathered and committed together (group commit): a callback
// runs only after its change is durable.
namespace gw {

// A receiver of the webhooks' events and the events it is told of. Its URL
// is its name in the store: the events kept for a receiver whose URL
// changes stay with the old one.
struct WebhookSubscription {
    QString url;
    QList<WebhookEvent> events;
};

// How long what is settled is kept (zero: for good): messages in a final
// state with their history, incoming messages, and webhook events delivered
// or given up on.
struct Retention {
    std::chrono::milliseconds messages{0};
    std::chrono::milliseconds inbox{0};
    std::chrono::milliseconds events{0};
    bool any() const { return messages.count() > 0 || inbox.count() > 0 || events.count() > 0; }
};

struct StoreOptions {
    // "sqlite:/path/file.db" (or "sqlite::memory:" for tests), a PostgreSQL
    // URI "postgresql://user@/db?host=/run/postgresql", or libpq's keywords
    // "host=/run/postgresql dbname=ncsmsd".
    QString database;
    bool synchronousFull = false;
    qint64 maxQueued = 1'000'000;
    // How long a write waits for another process's lock before it fails.
    std::chrono::milliseconds busyTimeout{5'000};
    // PostgreSQL, where daemons share the queue: this daemon's name on the
    // messages it claims, and how long a claim holds without renewal.
    QString name;
    std::chrono::milliseconds lease{60'000};
    // The receivers: each change of state that one of them is told of
    // leaves an event for it, in the transaction of that change.
    QList<WebhookSubscription> webhooks;
    // How long what is settled is kept; older rows are deleted by the
    // writer between its groups, a batch of at most kPruneBatch rows a
    // transaction.
    Retention retention;
};

// The most rows one transaction of the pruning deletes: short enough that
// a claim or an outcome behind it waits a few milliseconds at most.
inline constexpr int kPruneBatch = 1'000;

// What one pass of the pruning deleted, a batch of each table at most
// (-1: that batch failed).
struct Pruned {
    qint64 messages = 0;
    qint64 inbox = 0;
    qint64 events = 0;
};

// A consistent copy of an SQLite store into `file`, taken beside a daemon
// that runs on it, through a connection of its own. `file` must not exist;
// it is created readable by its owner alone. The reason when it fails (the
// file is then removed, unless it was there before).
std::optional<QString> backupSqliteStore(const QString& databasePath, const QString& file);

// One box of one daemon, as the daemons sharing a queue (PostgreSQL) show
// each other's: its daemon writes the row when the box goes up, down or is
// parked, and again every kBoxRowsEvery; a row older than kBoxRowsStaleAfter
// is a daemon that died or lost the server, and its boxes are shown down.
struct DaemonBox {
    QString daemon;
    QString box;
    QString address;
    quint16 port = 0;
    QString transport;    // "udp" | "tcp"
    int edition = 2;
    QString state;        // "up" | "down" | "parked"
    bool up = false;
    bool parked = false;
    int inFlight = 0;
    QDateTime updatedAt;  // when its daemon wrote it (read back only)
};
// The most boxes whose claims the store commits together. A box's frame
// leaves only once its claim is committed, so the dispatcher asks for many
// boxes freed at once in claims of this many: the first frames leave while
// the next boxes are looked up, and boxes that answered together do not go
// on waiting for one another round after round. On PostgreSQL each commit
// is a trip to the server, which small parts keep short; on SQLite the
// commits are cheap but the store's work for each box is not, and two
// parts of a large set keep the store busy with one while the other's
// frames are out.
inline constexpr qsizetype kBoxesClaimedTogether = 16;
inline constexpr qsizetype kBoxesClaimedTogetherInFile = 128;
constexpr qsizetype boxesClaimedTogether(bool shared)
{
    return shared ? kBoxesClaimedTogether : kBoxesClaimedTogetherInFile;
}
inline constexpr std::chrono::milliseconds kBoxRowsEvery{2'000};
inline constexpr std::chrono::milliseconds kBoxRowsStaleAfter{10'000};

struct NewMessage {
    QString to;
    QString text;
    QString box;            // named by the caller, or empty
    QString assignedBox;    // the box chosen at intake for an unpinned one, or empty
    OnUnknown onUnknown = OnUnknown::Fail;
    QDateTime expiresAt;    // invalid: never
    QString idempotencyKey; // empty: none
    QByteArray requestHash; // the body's hash, compared when the key was seen before
    // `box` is none of this daemon's: taken only when another daemon sharing
    // the queue has the box (it registered it), else UnknownBox.
    bool boxElsewhere = false;
};

struct EnqueueResult {
    enum class Kind { Created, Existing, Conflict, QueueFull, UnknownBox, StoreFailed };
    Kind kind = Kind::StoreFailed;
    Message message;  // Created, Existing: the message (with its history)
};

// A message handed to a box: it is `sending` in the store before this arrives.
struct Claim {
    QString box;
    Message message;
};

// What a box link learnt of one send.
struct OutcomeRecord {
    qint64 id = 0;
    QString box;
    State state = State::Queued;  // Queued: again at `dueAt`
    QString reason;
    bool counted = true;
    QDateTime dueAt;              // Queued only
    QString detail;
    QString unassign;             // not used by the store; reserved
};

struct BoxCounts {
    QString box;
    qint64 waiting = 0;   // queued and held by this box (pinned or assigned)
    qint64 sent = 0;
    qint64 failed = 0;
    qint64 unknown = 0;
    QDateTime lastReportAt;
};

// The queue by state, counted from a message id on, so that a reader that
// keeps the counts of the settled messages counts only what is new.
//
// Settled: every message below the oldest one that is still queued or
// sending. A final state never changes and the ids grow in commit order, so
// the settled messages' counts stay true for good. (A store that ever deletes
// messages, or numbers them out of commit order, must say so here.)
// PostgreSQL numbers them out of commit order when daemons share the queue:
// there settledBelow stays at `from` and every look counts the whole queue.
// On a queue that several daemons share, ids are numbered as they are drawn,
// not as they commit, so a look cannot take the ids below the oldest queued
// message for settled: another daemon's intake may yet commit one of them as
// queued. A look notes the newest id drawn so far and the transactions under
// way then (each daemon's, the store's own too); once every one of those has
// ended, no id below the mark can still appear, and the next look takes its
// settled from there on instead of counting the whole history again.
struct StatsMark {
    qint64 drawnBelow = 0;   // every id below it had been drawn (0: no mark)
    QString transactions;    // those then under way, an array literal of the server's
};

struct QueueStats {
    QMap<State, qint64> newlySettled;  // from `from` up to settledBelow: final states only
    QMap<State, qint64> unsettled;     // from settledBelow on, every state
    qint64 settledBelow = 1;
    StatsMark mark;                    // for the next look (a shared queue's; see StatsMark)
    qint64 lastMessageId = 0;          // the newest message and incoming message (0: none)
    qint64 lastInboxId = 0;
    QDateTime oldestQueuedAt;          // when the oldest queued message was accepted (invalid: none queued)
};

struct Page {
    QList<Message> messages;  // without history
    std::optional<qint64> next;
};

struct InboxPage {
    QList<Incoming> messages;
    std::optional<qint64> next;
};

// An event handed to the sender, made `being delivered` in the store.
struct WebhookDelivery {
    qint64 id = 0;
    QString url;               // the receiver
    WebhookEvent type = WebhookEvent::Sent;
    qint64 subjectId = 0;      // the message's id, or the incoming message's
    QDateTime at;              // UTC, when the change of state committed
    int attempts = 0;          // tries before this one
    QDateTime since;           // UTC, when its current run of tries began
    // The message as GET /v1/messages/{id} shows it (with its history), or
    // the incoming message; none when it is no longer in the store.
    std::optional<Message> message;
    std::optional<Incoming> incoming;
};

// What one try of a delivery came to.
struct WebhookOutcome {
    qint64 id = 0;
    bool delivered = false;
    QDateTime nextTry;   // not delivered: the next try, or invalid when the event has failed
    QString error;       // not delivered: what went wrong, for the failed list
    bool untried = false;  // claimed but never posted: given back, due again, no try counted
};

// An event as the API lists it.
struct WebhookEventRow {
    qint64 id = 0;
    QString webhook;        // the receiver's URL as shown (no password, no query)
    WebhookEvent type = WebhookEvent::Sent;
    qint64 subjectId = 0;   // the message's id, or the incoming message's
    QDateTime at;
    QString state;          // "pending" | "delivered" | "failed"
    int attempts = 0;
    QString lastError;
    QDateTime updatedAt;
};

struct WebhookEventPage {
    QList<WebhookEventRow> events;
    std::optional<qint64> next;
};

class StoreWorker;

class Store : public QObject {
    Q_OBJECT
public:
    explicit Store(QObject* parent = nullptr);
    ~Store() override;  // finishes pending commits, then stops the thread

    // Opens the database and runs the migrations; blocks. The reason when it cannot.
    std::optional<QString> open(const StoreOptions& options);

    // At start: every message left `sending` becomes unknown (reason restart),
    // or queued again when it asked for retry. Blocks; the number changed
    // (-1 when the store cannot be written).
    // On PostgreSQL only the messages this daemon (`name`) claimed: the
    // others' sends are theirs, settled when their leases run out.
    // `boxes`: the boxes that had those frames out, each once.
    qint64 recoverAfterRestart(QStringList* boxes = nullptr);

    // PostgreSQL: several daemons may share this queue. Known once open()
    // has succeeded.
    bool isShared() const { return m_shared; }

    // PostgreSQL: the messages this daemon holds sending keep their lease
    // for another `lease` from now; `renewed` their number (-1 when the
    // store failed). SQLite: 0, nothing to renew.
    void renewLeases(std::function<void(qint64 renewed)> done = {});
    // PostgreSQL: every message sending whose lease ran out (its daemon
    // died or lost the server) becomes unknown, reason leaseExpired, or
    // queued again when it asked for retry (for any box when it names none;
    // a pinned one waits for its box). A part at a time, as the expiry;
    // `settled` the number (-1 when the store failed), each message logged
    // once committed. SQLite: 0.
    void settleExpiredLeases(std::function<void(qint64 settled)> done = {});
    // PostgreSQL: the queue's counts (queued, waiting by box) read afresh
    // from the database, since the other daemons' intake and claims change
    // them beside this one's. SQLite: nothing to do (one daemon keeps them).
    void recount(std::function<void(bool ok)> done = {});

    // PostgreSQL: this daemon's boxes as the other daemons see them. At
    // start its rows are replaced by `boxes` (a box no longer configured
    // goes); `elsewhere` names those of them that another daemon registered
    // too. SQLite: nothing is written, ok.
    void registerBoxes(QList<DaemonBox> boxes, std::function<void(bool ok, QStringList elsewhere)> done = {});
    // PostgreSQL: the rows of these boxes written again, now.
    void publishBoxes(QList<DaemonBox> boxes, std::function<void(bool ok)> done = {});
    // Every daemon's rows (SQLite: none), by daemon and box.
    void daemonBoxes(std::function<void(bool ok, QList<DaemonBox>)> done);

    void enqueue(NewMessage message, std::function<void(EnqueueResult)> done);
    // queued -> cancelled; false when it was not queued (or does not exist: notFound)
    enum class CancelResult { Cancelled, NotQueued, NotFound, StoreFailed };
    void cancel(qint64 id, std::function<void(CancelResult, Message)> done);

    // For each free box, the oldest due queued message that it may take (pinned
    // to it, assigned to it, or unpinned and unassigned; then unpinned ones of
    // other boxes), made `sending` with assignedBox = that box, in one
    // transaction. Queued messages whose expiresAt has passed become expired on
    // the way. `nextDue`: the earliest dueAt still queued in the future, for the
    // caller's timer (invalid when none). When the store cannot be written
    // nothing is claimed and nextDue is a second away, to try again then.
    void claim(QStringList freeBoxes, std::function<void(QList<Claim>, QDateTime nextDue)> done);
    // Outcomes for messages that are not `sending` at that box are dropped.
    // ok=false: nothing was recorded and the messages are still sending (the
    // caller may record them again; a restart settles them otherwise).
    void record(QList<OutcomeRecord> outcomes, std::function<void(bool ok)> done = {});
    // The unpinned queued messages assigned to `box` lose that assignment (the
    // box is down or parked), so any other box takes them. A long backlog is
    // let go of over several transactions, so that other requests pass
    // between them; `released` is the total (-1 when the store failed).
    void releaseBox(QString box, std::function<void(qint64 released)> done = {});

    // Stores an incoming message unless the same (box, from, time, text) was
    // stored within dedupeWindowMs of receivedAt; `duplicate` says so.
    void storeIncoming(Incoming message, qint64 dedupeWindowMs,
                       std::function<void(bool ok, bool duplicate, qint64 id)> done);

    void message(qint64 id, std::function<void(std::optional<Message>)> done);  // with history
    void messages(std::optional<State> state, qint64 after, int limit, std::function<void(Page)> done);
    void inbox(qint64 after, int limit, std::function<void(InboxPage)> done);
    void boxCounts(std::function<void(QList<BoxCounts>)> done);
    // Counts the messages from id `from` on by state (see QueueStats), with
    // the mark the look before gave; false when the store could not be read.
    void stats(qint64 from, StatsMark mark, std::function<void(bool ok, QueueStats)> done);
    // Whether a write commits now (the ready check).
    void writable(std::function<void(bool)> done);

    // How many answers the store has handed to this thread so far; with
    // answerSoon, a caller that has nothing else to do takes the next one
    // at once: it waits awake, up to `limit`, for an answer after `mark` and
    // delivers every answer waiting by then. Only where the store thread
    // has a processor of its own; otherwise it returns at once.
    quint64 answersPosted() const;
    void answerSoon(quint64 mark, std::chrono::microseconds limit);

    // The receivers of a configuration read again: the events raised from
    // now on go to these. A receiver left out keeps the events it has in the
    // store, delivered should it come back; a new one gets its row. Waits
    // for the store thread (the writes before it are committed first); the
    // reason when the receivers could not be recorded, and the old ones stay.
    std::optional<QString> setWebhooks(const QList<WebhookSubscription>& webhooks);

    // At most `limit` of the receiver's due events, oldest first, made
    // `being delivered` by this daemon; `nextDue` the earliest retry of that
    // receiver still waiting (invalid: none). On a failure: none, and a
    // second from now.
    void claimWebhookEvents(QString url, int limit,
                            std::function<void(QList<WebhookDelivery>, QDateTime nextDue)> done);
    // PostgreSQL: the events this daemon holds for delivery keep their
    // lease for another `lease` from now (renewLeases does it too, while
    // messages are sending). SQLite: nothing to renew, ok.
    void renewWebhookLeases(std::function<void(bool ok)> done = {});
    // Outcomes of events that this daemon no longer holds are dropped.
    void recordWebhookOutcomes(QList<WebhookOutcome> outcomes, std::function<void(bool ok)> done = {});
    // The events that ran out of tries, oldest first.
    void failedWebhookEvents(qint64 after, int limit, std::function<void(bool ok, WebhookEventPage)> done);
    // A failed event is tried again from now, under its id; `row` as it now is.
    enum class RetryResult { Retried, NotFound, NotConfigured, StoreFailed };
    void retryWebhookEvent(qint64 id, std::function<void(RetryResult, WebhookEventRow row)> done);

    // One batch of each table's pruning, as the writer runs it between its
    // groups, with `nowMs` for the clock and `keep` for the retention;
    // blocks. For tests with a clock of their own.
    Pruned pruneOnce(qint64 nowMs, const Retention& keep);

signals:
    // PostgreSQL: a daemon sharing the queue (this one or another) committed
    // messages that a box may take now. Told by the server's notification,
    // which is lost while the link to it is down: a daemon also looks on a
    // timer.
    void messagesQueued();
    // A commit left events for the receivers (on the caller's thread).
    void webhookEventsAdded();

private:
    void stopReader();

    std::unique_ptr<StoreWorker> m_worker;
    std::unique_ptr<StoreWorker> m_claims;  // PostgreSQL: the claims' own writer (see open)
    std::unique_ptr<StoreWorker> m_reads;   // SQLite: the reads' own connection (see open)
    std::unique_ptr<QObject> m_listener;  // PostgreSQL: the connection that listens for messagesQueued
    bool m_shared = false;
};

}  // namespace gw
