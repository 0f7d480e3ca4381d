#pragma once

#include <store/Checkpointer.h>
#include <store/Database.h>
#include <store/Queue.h>
#include <store/Store.h>

#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

// The store's threads, private to the store: each owns one connection and
// takes the requests handed to it in the order they came, the writes of a
// group committed together (Writer.cpp, GroupCommit.cpp). The Store's
// requests (one file for each concern: Intake, Claims, Outcomes, Leases,
// DaemonBoxes, Reads, Webhooks) are jobs for them.
namespace gw {

Q_DECLARE_LOGGING_CATEGORY(lcQueue)

// One request to the store thread. `run` does its work inside the group's
// transaction (a write) or after it (a read) and keeps its result; `finish`
// then hands the result, or the failure value when `ok` is false, to the
// caller's thread. A write may run more than once: when the database refuses
// one request of a group, the group is committed again without it, so `run`
// starts its result afresh each time.
struct Job {
    enum class Kind { Write, Read, Control };
    Kind kind = Kind::Write;
    std::function<bool(sql::Queue&)> run;
    std::function<void(bool ok)> finish;
    std::function<void()> control;  // Kind::Control: runs on the store thread as it is
    // A write that records outcomes, and nothing else: on PostgreSQL those of
    // a group's requests are recorded together.
    QList<OutcomeRecord> outcomes;
    // A claim for these boxes, and nothing else: on PostgreSQL the claims
    // side by side in a group look for their messages together, and each
    // is handed its boxes' part of what was found.
    bool claim = false;
    QStringList claimBoxes;
    std::function<void(QList<Claim>, const QDateTime& nextDue, QList<qint64> expired)> claimed;
    // An intake request without an idempotency key, for a box of this daemon
    // or none: on PostgreSQL those of a group go in together.
    const NewMessage* intake = nullptr;
    EnqueueResult* intakeResult = nullptr;
    // A read on SQLite's reader: it runs once the writer has finished this
    // many requests, so that it sees every write asked for before it.
    quint64 afterWrites = 0;
    bool ok = false;
};

// How long the store thread stays awake for the next request after a group,
// before it sleeps. A client that sends one request at a time sends its next
// within about this long of its answer, and waking a sleeping thread costs
// tens of microseconds each time (more in a virtual machine); past it the
// thread sleeps as before, so an idle daemon uses no processor. Only with a
// second processor to run on: on one, staying awake would keep the daemon's
// main thread from the very work it waits for.
inline constexpr std::chrono::microseconds kStayAwake{300};

// The queue's counters (queued, waiting by box), kept for every writer of
// the store. On PostgreSQL the claims commit on a connection of their own
// beside the other writes (see Store::open): each transaction starts from
// the counters as they are and adds its own change once it has committed.
// With one writer the committed counters simply replace what was there.
class CounterBook {
public:
    void setSeveralWriters(bool several)
    {
        std::lock_guard lock(m_mutex);
        m_severalWriters = several;
    }

    sql::Counters snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_c;
    }
    // Read afresh from the database: what was counted is replaced.
    void set(sql::Counters counters)
    {
        std::lock_guard lock(m_mutex);
        m_c = std::move(counters);
    }
    // `work` is `base` with one committed transaction's changes.
    void commit(const sql::Counters& base, sql::Counters work)
    {
        std::lock_guard lock(m_mutex);
        if (!m_severalWriters) {
            m_c = std::move(work);
            return;
        }
        m_c.queued += work.queued - base.queued;
        m_c.nextMessageId += work.nextMessageId - base.nextMessageId;
        m_c.nextHistoryId += work.nextHistoryId - base.nextHistoryId;
        m_c.nextInboxId += work.nextInboxId - base.nextInboxId;
        m_c.nextWebhookEventId += work.nextWebhookEventId - base.nextWebhookEventId;
        if (work.waiting.isSharedWith(base.waiting))
            return;
        for (auto it = work.waiting.cbegin(); it != work.waiting.cend(); ++it) {
            if (const qint64 delta = it.value() - base.waiting.value(it.key()))
                m_c.addWaiting(it.key(), delta);
        }
        for (auto it = base.waiting.cbegin(); it != base.waiting.cend(); ++it) {
            if (!work.waiting.contains(it.key()))
                m_c.addWaiting(it.key(), -it.value());
        }
    }

private:
    mutable std::mutex m_mutex;
    bool m_severalWriters = false;
    sql::Counters m_c;
};

// What the connections of one store keep together.
struct Shared {
    CounterBook counters;
    sql::SweepClock sweepClock;
    // The writer opened the file afresh this many times (after a fault of
    // the file): SQLite's reader then opens it afresh too, so that it never
    // reads a file that the writer no longer writes.
    std::atomic<quint64> reopened{0};
};

class StoreWorker {
public:
    // A writer commits the requests that change the store and answers reads
    // after its commits; a reader (SQLite) answers only reads, on a
    // connection of its own beside the writer's.
    enum class Role { Writer, Reader };

    explicit StoreWorker(Store* owner, std::shared_ptr<Shared> shared = std::make_shared<Shared>(),
                         const QString& threadName = QStringLiteral("ncsmsd store"), Role role = Role::Writer)
        : m_owner(owner),
          m_shared(std::move(shared)),
          m_book(&m_shared->counters),
          m_role(role),
          m_mayStayAwake(role == Role::Writer && kStayAwake.count() > 0 && QThread::idealThreadCount() >= 2)
    {
        m_thread.reset(QThread::create([this] { loop(); }));
        m_thread->setObjectName(threadName);
        m_thread->start();
    }

    ~StoreWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread->wait();
    }

    void submit(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(job));
            ++m_submitted;
            m_hasPending.store(true, std::memory_order_release);
        }
        m_wake.notify_one();  // no system call while the store thread is awake
    }

    // The requests handed to this worker so far, and a wait until it has
    // finished that many (it takes them in the order they came).
    quint64 submitted()
    {
        std::lock_guard lock(m_mutex);
        return m_submitted;
    }
    void waitFinished(quint64 count)
    {
        if (m_finished.load(std::memory_order_acquire) >= count)
            return;
        std::unique_lock lock(m_finishedMutex);
        m_finishedWake.wait(lock, [&] { return m_finished.load(std::memory_order_acquire) >= count; });
    }

    // Runs `f` on the store thread and waits for it.
    template <typename F>
    auto call(F f) -> decltype(f())
    {
        std::promise<decltype(f())> promise;
        auto future = promise.get_future();
        Job job;
        job.kind = Job::Kind::Control;
        job.control = [&] { promise.set_value(f()); };
        submit(std::move(job));
        return future.get();
    }

    // Hands `f` to the caller's thread. Events still queued for the Store when
    // it is destroyed are dropped with it, so no callback outlives it.
    void post(std::function<void()> f)
    {
        QMetaObject::invokeMethod(m_owner, std::move(f), Qt::QueuedConnection);
        m_posted.fetch_add(1, std::memory_order_release);
    }
    quint64 posted() const { return m_posted.load(std::memory_order_acquire); }
    const std::shared_ptr<Shared>& shared() const { return m_shared; }
    bool mayStayAwake() const { return m_mayStayAwake; }

    // Store thread only.
    std::optional<QString> open(const StoreOptions& options);
    // A second writer on a store that `first` has opened (PostgreSQL): a
    // connection of its own, the same options and receivers; the schema and
    // the counters are the first one's.
    std::optional<QString> openBeside(const StoreWorker& first);
    // The receivers of the webhooks recorded anew (Store::setWebhooks), and
    // a second writer given the first one's.
    std::optional<QString> setWebhooks(const QList<WebhookSubscription>& webhooks);
    void takeWebhooks(const StoreWorker& first);
    // SQLite's reader beside the writer `writer` that has opened the file.
    std::optional<QString> openReader(StoreWorker& writer);
    const StoreOptions& options() const { return m_options; }
    const sql::OpenOptions& openOptions() const { return m_openOptions; }
    qint64 webhookId(const QString& url) const { return m_webhooks.ids.value(url, 0); }
    // One batch of each table's pruning (Retention.cpp), `nowMs` the clock.
    Pruned pruneOnce(qint64 nowMs, const Retention& keep);

private:
    void loop();
    void stayAwake();
    void runGroup(std::vector<Job>& jobs);
    struct GroupResult {
        bool committed = false;
        Job* culprit = nullptr;  // not committed because of this request alone
        bool mergedFailed = false;  // outcomes recorded together were refused: try them one by one
    };
    void runWrites(std::vector<Job*>& writes);
    GroupResult commitTogether(const std::vector<Job*>& writes, bool merge);
    void failAll(const std::vector<Job*>& jobs);
    bool ensureOpen();
    bool ensureReaderOpen();
    std::optional<QString> openForReading(sql::Database& db) const;
    void noteFailure();
    bool useCheckpointer(sql::Database& db);
    void checkpointHere();
    // The pruning between groups (Retention.cpp): which table is next, and
    // when to look again once every table has come back short of a batch.
    enum class PruneTable { Messages, Inbox, Events, Done };
    bool pruneDue(std::chrono::steady_clock::time_point now) const;
    void pruneBetweenGroups();
    qint64 pruneBatch(PruneTable table, qint64 nowMs, const Retention& keep);

    Store* m_owner;
    const std::shared_ptr<Shared> m_shared;
    CounterBook* const m_book;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_pending;
    std::atomic<bool> m_hasPending{false};  // m_pending is not empty (read without the lock)
    std::atomic<quint64> m_posted{0};       // answers handed to the owner's thread
    const Role m_role;
    const bool m_mayStayAwake;
    bool m_stopping = false;
    quint64 m_submitted = 0;                // under m_mutex
    std::atomic<quint64> m_finished{0};     // requests finished, in the order they came
    std::mutex m_finishedMutex;
    std::condition_variable m_finishedWake;

    // Owned by the store thread.
    StoreOptions m_options;
    sql::OpenOptions m_openOptions;
    std::unique_ptr<sql::Database> m_db = std::make_unique<sql::Database>();
    std::unique_ptr<sql::Checkpointer> m_checkpointer;  // SQLite files only
    sql::WebhookTable m_webhooks;
    bool m_opened = false;      // open() succeeded once
    bool m_reopen = false;      // a fault of the file: open it afresh before the next write
    StoreWorker* m_writer = nullptr;  // a reader: the writer whose writes it waits for
    quint64 m_seenReopened = 0;       // a reader: the writer's reopenings it has followed
    bool m_prunes = false;            // the first writer, with something to prune
    PruneTable m_pruneTable = PruneTable::Messages;
    std::chrono::steady_clock::time_point m_pruneAt{};
};

// The finish of a request whose answer is whether it committed.
inline std::function<void(bool)> answeringOk(StoreWorker* w, std::function<void(bool)> done)
{
    return [done = std::move(done), w](bool ok) {
        if (done)
            w->post([done, ok] { done(ok); });
    };
}

// A read: on the reader where there is one (SQLite), after the writes
// asked for before it.
inline void submitRead(StoreWorker* writer, StoreWorker* reader, Job job)
{
    if (!reader) {
        writer->submit(std::move(job));
        return;
    }
    job.afterWrites = writer->submitted();
    reader->submit(std::move(job));
}

// A write whose answer is whether it committed.
inline void submitWrite(StoreWorker* w, std::function<bool(sql::Queue&)> run, std::function<void(bool)> done)
{
    Job job;
    job.run = std::move(run);
    job.finish = answeringOk(w, std::move(done));
    w->submit(std::move(job));
}

}  // namespace gw
