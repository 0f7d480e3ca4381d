#include <store/Store.h>

#include <store/Checkpointer.h>
#include <store/Database.h>
#include <store/Listener.h>
#include <store/Migrations.h>
#include <store/Queue.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QThread>

#include <atomic>
#include <chrono>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

namespace gw {

// The changes of state that the store makes on its own (expiry, the recovery
// at start), one line each, like the dispatcher's and the API's.
Q_LOGGING_CATEGORY(lcQueue, "nc.gateway.queue", QtInfoMsg)

namespace {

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

// The most requests committed together: enough for every HTTP client and box
// link at once, few enough that the first of them is not kept waiting long.
constexpr std::size_t kMaxGroup = 4096;

// How long the store thread stays awake for the next request after a group,
// before it sleeps. A client that sends one request at a time sends its next
// within about this long of its answer, and waking a sleeping thread costs
// tens of microseconds each time (more in a virtual machine); past it the
// thread sleeps as before, so an idle daemon uses no processor. Only with a
// second processor to run on: on one, staying awake would keep the daemon's
// main thread from the very work it waits for.
constexpr std::chrono::microseconds kStayAwake{300};

// The writer's own checkpoint, when the log has grown long beside a busy
// writer (see Checkpointer).
constexpr QStringView kCheckpointHere = u"PRAGMA wal_checkpoint(PASSIVE)";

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

}  // namespace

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
    // SQLite's reader beside the writer `writer` that has opened the file.
    std::optional<QString> openReader(StoreWorker& writer);
    const StoreOptions& options() const { return m_options; }
    const sql::OpenOptions& openOptions() const { return m_openOptions; }
    qint64 webhookId(const QString& url) const { return m_webhooks.ids.value(url, 0); }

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
};

std::optional<QString> StoreWorker::open(const StoreOptions& options)
{
    QString why;
    const std::optional<sql::Target> target = sql::parseTarget(options.database, &why);
    if (!target)
        return why;
    m_options = options;
    m_openOptions = sql::OpenOptions{*target, options.synchronousFull, options.busyTimeout};
    if (auto error = m_db->open(m_openOptions, false))
        return error;
    if (auto error = sql::migrate(*m_db)) {
        m_db->close();
        return error;
    }
    sql::Counters counters;
    if (!sql::loadCounters(*m_db, counters)) {
        const QString error = m_db->lastError().text();
        m_db->close();
        return QStringLiteral("cannot read the queue: %1").arg(error);
    }
    m_book->set(std::move(counters));
    if (!sql::registerWebhooks(*m_db, options.webhooks, m_webhooks)) {
        const QString error = m_db->lastError().text();
        m_db->close();
        return QStringLiteral("cannot record the webhooks: %1").arg(error);
    }
    if (!useCheckpointer(*m_db)) {
        const QString error = m_db->lastError().text();
        m_db->close();
        return QStringLiteral("cannot set up %1: %2").arg(m_openOptions.target.path, error);
    }
    m_opened = true;
    m_reopen = false;
    return std::nullopt;
}

std::optional<QString> StoreWorker::openBeside(const StoreWorker& first)
{
    m_options = first.m_options;
    m_openOptions = first.m_openOptions;
    m_webhooks = first.m_webhooks;
    if (auto error = m_db->open(m_openOptions, true))
        return error;
    m_opened = true;
    m_reopen = false;
    return std::nullopt;
}

std::optional<QString> StoreWorker::openReader(StoreWorker& writer)
{
    m_options = writer.m_options;
    m_openOptions = writer.m_openOptions;
    m_writer = &writer;
    m_seenReopened = m_shared->reopened.load();
    if (auto error = openForReading(*m_db))
        return error;
    m_opened = true;
    m_reopen = false;
    return std::nullopt;
}

std::optional<QString> StoreWorker::openForReading(sql::Database& db) const
{
    // It never writes.
    if (auto error = db.open(m_openOptions, true))
        return error;
    if (!db.execOnce(QStringLiteral("PRAGMA query_only=1")))
        return db.lastError().text();
    return std::nullopt;
}

bool StoreWorker::ensureReaderOpen()
{
    const quint64 reopened = m_shared->reopened.load();
    if (reopened != m_seenReopened) {
        m_seenReopened = reopened;
        m_reopen = true;
    }
    if (!m_reopen && m_db->isOpen())
        return true;
    // As the writer does: a connection of its own, the old one reading on
    // until this one works.
    auto fresh = std::make_unique<sql::Database>();
    if (openForReading(*fresh))
        return false;
    m_db = std::move(fresh);
    m_reopen = false;
    return true;
}

bool StoreWorker::ensureOpen()
{
    if (!m_opened)
        return false;
    if (m_role == Role::Reader)
        return ensureReaderOpen();
    if (!m_reopen && m_db->isOpen())
        return true;
    // A connection of its own, so that the old one keeps answering reads
    // until this one works. The file must still be there: creating it again
    // empty would forget every message accepted so far while answering as if
    // nothing happened.
    auto fresh = std::make_unique<sql::Database>();
    sql::Counters counters;
    std::optional<QString> error = fresh->open(m_openOptions, true);
    if (!error)
        error = sql::migrate(*fresh);
    if (!error && !sql::loadCounters(*fresh, counters))
        error = fresh->lastError().text();
    if (!error && !useCheckpointer(*fresh))
        error = fresh->lastError().text();
    if (error) {
        m_db->warn(QStringLiteral("store: cannot open the database again: %1").arg(*error));
        return false;
    }
    m_db = std::move(fresh);
    const qint64 queued = counters.queued;
    m_book->set(std::move(counters));
    m_reopen = false;
    m_shared->reopened.fetch_add(1);
    qCWarning(lcStore).noquote() << "store: the database is open again," << queued << "queued";
    return true;
}

bool StoreWorker::useCheckpointer(sql::Database& db)
{
    // A fresh checkpointer with each connection: the file may have been put
    // back since the last one opened it.
    m_checkpointer.reset();
    const sql::Target& target = m_openOptions.target;
    if (!target.isSqliteFile())
        return true;
    // The checkpoints run beside the writer, never inside its commits.
    if (!db.execOnce(QStringLiteral("PRAGMA wal_autocheckpoint=0")))
        return false;
    m_checkpointer = std::make_unique<sql::Checkpointer>(target.path, m_openOptions.synchronousFull);
    return true;
}

void StoreWorker::checkpointHere()
{
    // Between transactions, after the group's answers have gone: the rest of
    // the log is copied and the next write starts it from the beginning.
    QSqlQuery& q = m_db->query(kCheckpointHere);
    if (!m_db->exec(q))
        return;
    const bool done = q.next() && q.value(0).toInt() == 0 && q.value(1).toLongLong() == q.value(2).toLongLong();
    q.finish();
    if (done)
        m_checkpointer->restarted();
}

void StoreWorker::noteFailure()
{
    // Another writer's lock passes by itself; a fault of the file (the disk
    // full, the file removed or unreadable) may have left the connection
    // unusable.
    if (m_db->lastErrorIsFileFault() || !m_db->fileStillThere())
        m_reopen = true;
}

void StoreWorker::loop()
{
    for (;;) {
        std::vector<Job> jobs;
        stayAwake();
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty())
                break;  // stopping, and every request answered
            const std::size_t n = std::min(m_pending.size(), kMaxGroup);
            jobs.reserve(n);
            qsizetype claimed = 0;
            const qsizetype cap = boxesClaimedTogether(m_openOptions.target.dialect == sql::Dialect::Postgres);
            for (std::size_t i = 0; i < n; ++i) {
                const Job& next = m_pending.front();
                if (next.claim && claimed > 0 && claimed + next.claimBoxes.size() > cap)
                    break;
                claimed += next.claimBoxes.size();
                jobs.push_back(std::move(m_pending.front()));
                m_pending.pop_front();
            }
            m_hasPending.store(!m_pending.empty(), std::memory_order_relaxed);
        }
        runGroup(jobs);
        {
            std::lock_guard lock(m_finishedMutex);
            m_finished.fetch_add(jobs.size(), std::memory_order_release);
        }
        m_finishedWake.notify_all();
        if (m_checkpointer && m_checkpointer->restartWanted() && m_db->isOpen() && !m_reopen)
            checkpointHere();
    }
    // The writer's connection closes last, and SQLite checkpoints the whole
    // log as the last connection goes.
    m_checkpointer.reset();
    m_db->close();
}

void StoreWorker::stayAwake()
{
    if (!m_mayStayAwake || m_hasPending.load(std::memory_order_acquire))
        return;
    const auto until = std::chrono::steady_clock::now() + kStayAwake;
    do {
        for (int i = 0; i < 64; ++i) {
            if (m_hasPending.load(std::memory_order_acquire))
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < until);
}

void StoreWorker::runGroup(std::vector<Job>& jobs)
{
    // Control jobs (open, the blocking calls) keep their place: what came
    // before them is committed first.
    std::size_t start = 0;
    while (start < jobs.size()) {
        if (jobs[start].kind == Job::Kind::Control) {
            jobs[start].control();
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < jobs.size() && jobs[end].kind != Job::Kind::Control)
            ++end;
        std::vector<Job*> writes;
        std::vector<Job*> reads;
        for (std::size_t i = start; i < end; ++i)
            (jobs[i].kind == Job::Kind::Write ? writes : reads).push_back(&jobs[i]);

        runWrites(writes);
        for (Job* w : writes)
            w->finish(w->ok);

        // A reader's: once the writer has finished the writes asked for
        // before them.
        if (m_writer && !reads.empty()) {
            quint64 after = 0;
            for (const Job* r : reads)
                after = std::max(after, r->afterWrites);
            m_writer->waitFinished(after);
        }
        // Reads after the commit: they see what the writes beside them did and
        // never hold the write lock. While the file cannot be opened again the
        // old connection still reads what was committed.
        const bool open = !reads.empty() && (ensureOpen() || m_db->isOpen());
        for (Job* r : reads) {
            sql::Counters counters = m_book->snapshot();
            sql::Queue queue(*m_db, counters, QDateTime::currentMSecsSinceEpoch());
            r->ok = open && r->run(queue);
            if (!r->ok && m_role == Role::Reader)
                noteFailure();
            r->finish(r->ok);
        }
        start = end;
    }
}

void StoreWorker::failAll(const std::vector<Job*>& jobs)
{
    for (Job* j : jobs)
        j->ok = false;
}

StoreWorker::GroupResult StoreWorker::commitTogether(const std::vector<Job*>& writes, bool merge)
{
    failAll(writes);
    if (!ensureOpen())
        return {};
    if (!m_db->fileStillThere()) {
        m_db->warn(QStringLiteral("store: the database file %1 is gone; nothing is written until it is back")
                      .arg(m_openOptions.target.path));
        m_reopen = true;
        return {};
    }
    if (!m_db->begin()) {
        noteFailure();
        return {};
    }
    const sql::Counters base = m_book->snapshot();
    sql::Counters work = base;
    sql::Queue queue(*m_db, work, QDateTime::currentMSecsSinceEpoch());
    queue.setHolder(m_options.name, m_options.lease.count());
    queue.setWebhooks(&m_webhooks);
    queue.setSweepClock(&m_shared->sweepClock);
    // Each round trip to a server costs more than the rows it writes: the
    // group's outcomes go in together, ahead of its other requests, then its
    // new messages that carry no idempotency key, and the claims side by
    // side (on the claims' own connection) look together.
    // Refused together, they are tried again one request at a time, in the
    // order they came, to find the one refused.
    //
    // Ahead is safe: an outcome is for a message sending at its box, which
    // no claim or cancel takes. The requests of a group came while the one
    // before was being committed, side by side: a message that an outcome
    // queues again is then found by a cancel of the group, or by a claim
    // committed beside it, as it would have been had that come a moment
    // later. A new message is one that no other request of its group can
    // name yet.
    merge = merge && m_db->dialect() == sql::Dialect::Postgres;
    const auto refusedTogether = [&]() -> GroupResult {
        noteFailure();
        m_db->rollback();
        const bool alone = !m_db->lastErrorIsFileFault() && !m_db->lastErrorIsLock() && !m_reopen;
        return {false, nullptr, alone};
    };
    std::vector<Job*> order;
    if (merge) {
        QList<OutcomeRecord> outcomes;
        QList<const NewMessage*> intake;
        QList<EnqueueResult*> intakeResults;
        const bool intakeTogether =
            std::count_if(writes.begin(), writes.end(), [](const Job* w) { return w->intake != nullptr; }) > 1;
        for (Job* w : writes) {
            if (!w->outcomes.isEmpty()) {
                outcomes += w->outcomes;
            } else if (intakeTogether && w->intake) {
                intake.append(w->intake);
                intakeResults.append(w->intakeResult);
            } else {
                order.push_back(w);
            }
        }
        if (!outcomes.isEmpty() && !queue.record(outcomes))
            return refusedTogether();
        if (!intake.isEmpty() && !queue.enqueueTogether(intake, m_options.maxQueued, intakeResults))
            return refusedTogether();
    } else {
        order = writes;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (merge && order[i]->claim) {
            std::size_t end = i + 1;
            while (end < order.size() && order[end]->claim)
                ++end;
            if (end - i > 1) {
                QStringList boxes;
                QHash<QString, Job*> asker;
                for (std::size_t k = i; k < end; ++k) {
                    boxes += order[k]->claimBoxes;
                    for (const QString& box : std::as_const(order[k]->claimBoxes))
                        asker.insert(box, order[k]);  // a box is in one claim at a time
                }
                QList<Claim> claims;
                QDateTime nextDue;
                if (!queue.claim(boxes, claims, nextDue))
                    return refusedTogether();
                QHash<Job*, QList<Claim>> parts;
                for (Claim& c : claims)
                    parts[asker.value(c.box, order[i])].append(std::move(c));
                QList<qint64> expired = queue.takeExpired();
                for (std::size_t k = i; k < end; ++k)
                    order[k]->claimed(parts.value(order[k]), nextDue, k == i ? expired : QList<qint64>());
                i = end - 1;
                continue;
            }
        }
        Job* w = order[i];
        if (!w->run(queue)) {
            noteFailure();
            m_db->rollback();
            // A statement refused for this request alone (not the lock, not
            // the file) fails this request alone.
            const bool alone = !m_db->lastErrorIsFileFault() && !m_db->lastErrorIsLock() && !m_reopen;
            return {false, alone ? w : nullptr};
        }
    }
    if (!queue.flush() || !m_db->commit()) {
        noteFailure();
        m_db->rollback();
        return {};
    }
    if (!m_db->fileStillThere()) {
        // Committed to a file that no longer has a name: lost when the
        // connection closes, so not durable.
        m_db->warn(QStringLiteral("store: the database file %1 was removed during a commit")
                      .arg(m_openOptions.target.path));
        m_reopen = true;
        return {};
    }
    if (queue.countersReloaded())
        m_book->set(std::move(work));
    else
        m_book->commit(base, std::move(work));
    if (const qint64 due = queue.retryQueuedAt())
        m_shared->sweepClock.retryAt(due);
    for (Job* w : writes)
        w->ok = true;
    // The sender learns of new events only once they are durable.
    if (queue.webhookEventsAdded() > 0)
        post([owner = m_owner] { emit owner->webhookEventsAdded(); });
    if (m_checkpointer)
        m_checkpointer->committed();
    return {true, nullptr};
}

void StoreWorker::runWrites(std::vector<Job*>& writes)
{
    // One request's failure does not fail the others: the group is committed
    // again without it. A failure of the store as a whole (the lock held
    // past the busy timeout, the disk, the file) fails the group at once.
    std::vector<Job*> group = writes;
    bool merge = true;
    while (!group.empty()) {
        const GroupResult r = commitTogether(group, merge);
        if (r.mergedFailed) {
            merge = false;
            continue;
        }
        if (r.committed || !r.culprit)
            return;
        group.erase(std::find(group.begin(), group.end(), r.culprit));
    }
}

namespace {

// The finish of a request whose answer is whether it committed.
std::function<void(bool)> answeringOk(StoreWorker* w, std::function<void(bool)> done)
{
    return [done = std::move(done), w](bool ok) {
        if (done)
            w->post([done, ok] { done(ok); });
    };
}

// A read: on the reader where there is one (SQLite), after the writes
// asked for before it.
void submitRead(StoreWorker* writer, StoreWorker* reader, Job job)
{
    if (!reader) {
        writer->submit(std::move(job));
        return;
    }
    job.afterWrites = writer->submitted();
    reader->submit(std::move(job));
}

// A write whose answer is whether it committed.
void submitWrite(StoreWorker* w, std::function<bool(sql::Queue&)> run, std::function<void(bool)> done)
{
    Job job;
    job.run = std::move(run);
    job.finish = answeringOk(w, std::move(done));
    w->submit(std::move(job));
}

}  // namespace

Store::Store(QObject* parent) : QObject(parent), m_worker(std::make_unique<StoreWorker>(this)) {}

Store::~Store()
{
    stopReader();
}

void Store::stopReader()
{
    if (!m_reads)
        return;
    // A webhook claim passes from the writer to the reader and may come
    // back: both are quiet before the reader stops.
    for (;;) {
        const quint64 before = m_worker->submitted() + m_reads->submitted();
        m_worker->call([] { return 0; });
        m_reads->call([] { return 0; });
        if (m_worker->submitted() + m_reads->submitted() == before + 2)
            break;
    }
    m_reads.reset();
}

std::optional<QString> Store::open(const StoreOptions& options)
{
    m_listener.reset();
    stopReader();
    m_claims.reset();
    sql::OpenOptions opened;
    const std::optional<QString> error = m_worker->call([&] {
        auto e = m_worker->open(options);
        opened = m_worker->openOptions();
        return e;
    });
    if (error)
        return error;
    m_shared = opened.target.dialect == sql::Dialect::Postgres;
    m_worker->shared()->counters.setSeveralWriters(m_shared);
    if (m_shared) {
        // Each box's next frame waits for its claim: the claims commit on a
        // connection of their own, each a short transaction that waits for
        // no outcome, intake or webhook work of the other writer's. Both
        // are safe beside each other as two daemons' are: a claim passes
        // over the rows that another transaction holds.
        auto claims = std::make_unique<StoreWorker>(this, m_worker->shared(), QStringLiteral("ncsmsd claims"));
        if (auto laneError = claims->call([&] { return claims->openBeside(*m_worker); }))
            return laneError;
        m_claims = std::move(claims);
        auto listener = std::make_unique<sql::Listener>(opened);
        connect(listener.get(), &sql::Listener::notified, this, &Store::messagesQueued);
        listener->start();
        m_listener = std::move(listener);
    } else if (opened.target.isSqliteFile()) {
        // WAL lets a reader read beside the writer: the API's reads and the
        // webhooks' messages take nothing from the time that commits the
        // boxes' outcomes and the intake.
        auto reads = std::make_unique<StoreWorker>(this, m_worker->shared(), QStringLiteral("ncsmsd reads"),
                                                   StoreWorker::Role::Reader);
        if (auto readerError = reads->call([&] { return reads->openReader(*m_worker); }))
            return readerError;
        m_reads = std::move(reads);
    }
    return std::nullopt;
}

qint64 Store::recoverAfterRestart(QStringList* boxes)
{
    std::promise<qint64> promise;
    auto future = promise.get_future();
    auto changed = std::make_shared<qint64>(0);
    auto changes = std::make_shared<QStringList>();
    auto held = std::make_shared<QStringList>();
    Job job;
    job.run = [changed, changes, held](sql::Queue& q) {
        return q.recoverAfterRestart(*changed, changes.get(), held.get());
    };
    job.finish = [&promise, changed, changes, held, boxes](bool ok) {
        // Logged once committed: a recovery that rolled back changed nothing.
        if (ok) {
            for (const QString& line : std::as_const(*changes))
                qCInfo(lcQueue).noquote() << line;
        }
        if (boxes)
            *boxes = ok ? *held : QStringList();
        promise.set_value(ok ? *changed : -1);
    };
    m_worker->submit(std::move(job));
    return future.get();
}

void Store::renewWebhookLeases(std::function<void(bool)> done)
{
    submitWrite(m_worker.get(), [](sql::Queue& q) { return q.renewWebhookLeases(); }, std::move(done));
}

void Store::renewLeases(std::function<void(qint64)> done)
{
    auto renewed = std::make_shared<qint64>(0);
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [renewed](sql::Queue& q) { return q.renewLeases(*renewed); };
    job.finish = [renewed, done = std::move(done), w](bool ok) {
        if (done)
            w->post([done, n = ok ? *renewed : qint64(-1)] { done(n); });
    };
    m_worker->submit(std::move(job));
}

namespace {

// A mass of leases run out (a daemon with a thousand boxes died) is settled
// over several transactions, as a long backlog is let go of.
void settleBatch(StoreWorker* w, qint64 total, std::function<void(qint64)> done)
{
    auto settled = std::make_shared<qint64>(0);
    auto changes = std::make_shared<QStringList>();
    Job job;
    job.run = [settled, changes](sql::Queue& q) {
        return q.settleExpiredLeases(sql::Queue::kLeaseBatch, *settled, changes.get());
    };
    job.finish = [w, settled, changes, total, done = std::move(done)](bool ok) {
        // Each part logged once committed, as the recovery at a restart.
        if (ok) {
            for (const QString& line : std::as_const(*changes))
                qCInfo(lcQueue).noquote() << line;
        }
        if (ok && *settled == sql::Queue::kLeaseBatch) {
            settleBatch(w, total + *settled, done);
            return;
        }
        if (done)
            w->post([done, n = ok ? total + *settled : qint64(-1)] { done(n); });
    };
    w->submit(std::move(job));
}

}  // namespace

void Store::settleExpiredLeases(std::function<void(qint64)> done)
{
    settleBatch(m_worker.get(), 0, std::move(done));
}

void Store::recount(std::function<void(bool)> done)
{
    submitWrite(m_worker.get(), [](sql::Queue& q) { return q.recount(); }, std::move(done));
}

void Store::registerBoxes(QList<DaemonBox> boxes, std::function<void(bool, QStringList)> done)
{
    auto elsewhere = std::make_shared<QStringList>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [elsewhere, boxes = std::move(boxes)](sql::Queue& q) { return q.registerBoxes(boxes, *elsewhere); };
    job.finish = [elsewhere, done = std::move(done), w](bool ok) {
        if (done)
            w->post([done, ok, e = ok ? *elsewhere : QStringList()] { done(ok, e); });
    };
    m_worker->submit(std::move(job));
}

void Store::publishBoxes(QList<DaemonBox> boxes, std::function<void(bool)> done)
{
    submitWrite(
        m_worker.get(), [boxes = std::move(boxes)](sql::Queue& q) { return q.publishBoxes(boxes); }, std::move(done));
}

void Store::daemonBoxes(std::function<void(bool, QList<DaemonBox>)> done)
{
    auto result = std::make_shared<QList<DaemonBox>>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result](sql::Queue& q) { return q.daemonBoxes(*result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, ok, r = ok ? std::move(*result) : QList<DaemonBox>{}] {
            if (done)
                done(ok, r);
        });
    };
    m_worker->submit(std::move(job));
}

void Store::enqueue(NewMessage message, std::function<void(EnqueueResult)> done)
{
    auto result = std::make_shared<EnqueueResult>();
    auto taken = std::make_shared<const NewMessage>(std::move(message));
    StoreWorker* w = m_worker.get();
    Job job;
    if (taken->idempotencyKey.isEmpty() && !taken->boxElsewhere) {
        job.intake = taken.get();
        job.intakeResult = result.get();
    }
    job.run = [result, taken, w](sql::Queue& q) { return q.enqueue(*taken, w->options().maxQueued, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        EnqueueResult r = ok ? std::move(*result) : EnqueueResult{EnqueueResult::Kind::StoreFailed, {}};
        w->post([done, r = std::move(r)] {
            if (done)
                done(r);
        });
    };
    m_worker->submit(std::move(job));
}

void Store::cancel(qint64 id, std::function<void(CancelResult, Message)> done)
{
    struct Result {
        CancelResult kind = CancelResult::StoreFailed;
        Message message;
    };
    auto result = std::make_shared<Result>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [result, id](sql::Queue& q) {
        *result = Result{};
        return q.cancel(id, result->kind, result->message);
    };
    job.finish = [result, done = std::move(done), w](bool ok) {
        Result r = ok ? std::move(*result) : Result{};
        w->post([done, r = std::move(r)] {
            if (done)
                done(r.kind, r.message);
        });
    };
    m_worker->submit(std::move(job));
}

void Store::claim(QStringList freeBoxes, std::function<void(QList<Claim>, QDateTime)> done)
{
    struct Result {
        QList<Claim> claims;
        QDateTime nextDue;
        QList<qint64> expired;
    };
    auto result = std::make_shared<Result>();
    StoreWorker* w = m_claims ? m_claims.get() : m_worker.get();
    Job job;
    job.claim = true;
    job.claimBoxes = freeBoxes;
    job.claimed = [result](QList<Claim> claims, const QDateTime& nextDue, QList<qint64> expired) {
        *result = Result{std::move(claims), nextDue, std::move(expired)};
    };
    job.run = [result, boxes = std::move(freeBoxes)](sql::Queue& q) {
        const bool ok = q.claim(boxes, result->claims, result->nextDue);
        result->expired = q.takeExpired();
        return ok;
    };
    job.finish = [result, done = std::move(done), w](bool ok) {
        // Nothing claimed when the store failed: no message is handed out
        // that the store does not know to be sending. The caller's timer
        // comes back in a second to try again.
        Result r = ok ? std::move(*result) : Result{{}, QDateTime::currentDateTimeUtc().addSecs(1), {}};
        w->post([done, r = std::move(r)] {
            // Only once committed: an expiry rolled back with its group did not happen.
            for (const qint64 id : r.expired)
                qCInfo(lcQueue, "message %lld: expired (its expiresAt passed while it was queued)",
                       static_cast<long long>(id));
            if (done)
                done(r.claims, r.nextDue);
        });
    };
    w->submit(std::move(job));
}

void Store::record(QList<OutcomeRecord> outcomes, std::function<void(bool)> done)
{
    StoreWorker* w = m_worker.get();
    Job job;
    job.outcomes = outcomes;
    job.run = [outcomes = std::move(outcomes)](sql::Queue& q) { return q.record(outcomes); };
    job.finish = answeringOk(w, std::move(done));
    m_worker->submit(std::move(job));
}

namespace {

// A box with a long backlog lets go of it over several transactions, each
// queued behind the requests that came meanwhile, so that intake and the
// other boxes do not wait for all of it.
void releaseBatch(StoreWorker* w, QString box, qint64 total, std::function<void(qint64)> done)
{
    auto released = std::make_shared<qint64>(0);
    Job job;
    job.run = [released, box](sql::Queue& q) { return q.releaseBox(box, sql::Queue::kReleaseBatch, *released); };
    job.finish = [w, released, box, total, done = std::move(done)](bool ok) {
        if (ok && *released == sql::Queue::kReleaseBatch) {
            releaseBatch(w, box, total + *released, done);
            return;
        }
        if (done)
            w->post([done, n = ok ? total + *released : qint64(-1)] { done(n); });
    };
    w->submit(std::move(job));
}

}  // namespace

void Store::releaseBox(QString box, std::function<void(qint64)> done)
{
    releaseBatch(m_worker.get(), std::move(box), 0, std::move(done));
}

void Store::storeIncoming(Incoming message, qint64 dedupeWindowMs,
                          std::function<void(bool, bool, qint64)> done)
{
    struct Result {
        bool duplicate = false;
        qint64 id = 0;
    };
    auto result = std::make_shared<Result>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [result, message = std::move(message), dedupeWindowMs](sql::Queue& q) {
        return q.storeIncoming(message, dedupeWindowMs, result->duplicate, result->id);
    };
    job.finish = [result, done = std::move(done), w](bool ok) {
        if (done)
            w->post([done, ok, r = ok ? *result : Result{}] { done(ok, r.duplicate, r.id); });
    };
    m_worker->submit(std::move(job));
}

void Store::message(qint64 id, std::function<void(std::optional<Message>)> done)
{
    auto result = std::make_shared<std::optional<Message>>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, id](sql::Queue& q) { return q.message(id, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, r = ok ? std::move(*result) : std::nullopt] {
            if (done)
                done(r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::messages(std::optional<State> state, qint64 after, int limit, std::function<void(Page)> done)
{
    auto result = std::make_shared<Page>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, state, after, limit](sql::Queue& q) { return q.messages(state, after, limit, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, r = ok ? std::move(*result) : Page{}] {
            if (done)
                done(r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::inbox(qint64 after, int limit, std::function<void(InboxPage)> done)
{
    auto result = std::make_shared<InboxPage>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, after, limit](sql::Queue& q) { return q.inbox(after, limit, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, r = ok ? std::move(*result) : InboxPage{}] {
            if (done)
                done(r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::boxCounts(std::function<void(QList<BoxCounts>)> done)
{
    auto result = std::make_shared<QList<BoxCounts>>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result](sql::Queue& q) { return q.boxCounts(*result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, r = ok ? std::move(*result) : QList<BoxCounts>{}] {
            if (done)
                done(r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::stats(qint64 from, std::function<void(bool, QueueStats)> done)
{
    auto result = std::make_shared<QueueStats>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, from](sql::Queue& q) { return q.stats(from, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, ok, r = ok ? std::move(*result) : QueueStats{}] {
            if (done)
                done(ok, r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

quint64 Store::answersPosted() const
{
    return m_worker->posted();
}

void Store::answerSoon(quint64 mark, std::chrono::microseconds limit)
{
    if (!m_worker->mayStayAwake())
        return;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (m_worker->posted() == mark) {
        for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return;  // the event loop delivers it when it comes
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Store::writable(std::function<void(bool)> done)
{
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [](sql::Queue& q) { return q.probe(); };
    job.finish = [done = std::move(done), w](bool ok) {
        w->post([done, ok] {
            if (done)
                done(ok);
        });
    };
    m_worker->submit(std::move(job));
}

}  // namespace gw

namespace gw {

namespace {

struct WebhookClaim {
    QList<WebhookDelivery> deliveries;
    QDateTime nextDue;
};
using WebhookClaimDone = std::function<void(QList<WebhookDelivery>, QDateTime)>;

void answerWebhookClaim(StoreWorker* w, const WebhookClaimDone& done, WebhookClaim claim)
{
    w->post([done, claim = std::move(claim)] {
        if (done)
            done(claim.deliveries, claim.nextDue);
    });
}

WebhookClaim webhookClaimFailed()
{
    return {{}, QDateTime::currentDateTimeUtc().addSecs(1)};
}

// The messages of events taken, read on the reader when `reader`, else on
// the writer after its commits. What the reader cannot read, or does not
// find (it may still have the file that the writer has just let go of), the
// writer reads; what neither can read is given back, due again, no try
// counted.
void fillWebhookClaim(StoreWorker* w, StoreWorker* reader, std::shared_ptr<WebhookClaim> claim,
                      WebhookClaimDone done)
{
    auto filled = std::make_shared<QList<WebhookDelivery>>();
    auto complete = std::make_shared<bool>(false);
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [claim, filled, complete](sql::Queue& q) {
        *filled = claim->deliveries;
        return q.fillWebhookDeliveries(*filled, *complete);
    };
    job.finish = [w, reader, claim, filled, complete, done = std::move(done)](bool ok) {
        if (ok && (*complete || !reader)) {
            answerWebhookClaim(w, done, WebhookClaim{std::move(*filled), claim->nextDue});
        } else if (reader) {
            fillWebhookClaim(w, nullptr, claim, done);
        } else {
            QList<WebhookOutcome> back;
            for (const WebhookDelivery& d : std::as_const(claim->deliveries))
                back.append(WebhookOutcome{d.id, false, {}, {}, true});
            submitWrite(
                w, [back](sql::Queue& q) { return q.recordWebhookOutcomes(back); }, {});
            answerWebhookClaim(w, done, webhookClaimFailed());
        }
    };
    (reader ? reader : w)->submit(std::move(job));
}

}  // namespace

void Store::claimWebhookEvents(QString url, int limit, WebhookClaimDone done)
{
    auto claim = std::make_shared<WebhookClaim>();
    StoreWorker* w = m_worker.get();
    StoreWorker* reader = m_reads.get();
    Job job;
    job.run = [claim, url = std::move(url), limit, w, reader](sql::Queue& q) {
        *claim = WebhookClaim{};
        const qint64 id = w->webhookId(url);
        // A receiver this store was not opened with has no events.
        if (id == 0)
            return true;
        // With a reader, the messages are read beside the writer once the
        // take has committed.
        return reader ? q.takeWebhookEvents(id, url, limit, claim->deliveries, claim->nextDue)
                      : q.claimWebhookEvents(id, url, limit, claim->deliveries, claim->nextDue);
    };
    job.finish = [claim, done = std::move(done), w, reader](bool ok) {
        if (!ok)
            answerWebhookClaim(w, done, webhookClaimFailed());
        else if (reader && !claim->deliveries.isEmpty())
            fillWebhookClaim(w, reader, claim, done);
        else
            answerWebhookClaim(w, done, std::move(*claim));
    };
    m_worker->submit(std::move(job));
}

void Store::recordWebhookOutcomes(QList<WebhookOutcome> outcomes, std::function<void(bool)> done)
{
    submitWrite(
        m_worker.get(),
        [outcomes = std::move(outcomes)](sql::Queue& q) { return q.recordWebhookOutcomes(outcomes); },
        std::move(done));
}

void Store::failedWebhookEvents(qint64 after, int limit, std::function<void(bool, WebhookEventPage)> done)
{
    auto result = std::make_shared<WebhookEventPage>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, after, limit](sql::Queue& q) { return q.failedWebhookEvents(after, limit, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, ok, r = ok ? std::move(*result) : WebhookEventPage{}] {
            if (done)
                done(ok, r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::retryWebhookEvent(qint64 id, std::function<void(RetryResult, WebhookEventRow)> done)
{
    struct Result {
        RetryResult kind = RetryResult::StoreFailed;
        WebhookEventRow row;
    };
    auto result = std::make_shared<Result>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [result, id](sql::Queue& q) {
        *result = Result{};
        return q.retryWebhookEvent(id, result->kind, result->row);
    };
    job.finish = [result, done = std::move(done), w](bool ok) {
        Result r = ok ? std::move(*result) : Result{};
        w->post([done, r = std::move(r)] {
            if (done)
                done(r.kind, r.row);
        });
    };
    m_worker->submit(std::move(job));
}

}  // namespace gw
