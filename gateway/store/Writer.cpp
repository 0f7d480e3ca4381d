// The store's threads: opening and reopening their connections, SQLite's
// checkpoints beside the writer, and the loop that takes the requests in
// groups (the group's commit is GroupCommit.cpp).
#include <store/Writer.h>

#include <store/Migrations.h>

#include <QDateTime>

#include <algorithm>

namespace gw {

// The changes of state that the store makes on its own (expiry, the recovery
// at start), one line each, like the dispatcher's and the API's.
Q_LOGGING_CATEGORY(lcQueue, "nc.gateway.queue", QtInfoMsg)

namespace {

// The most requests committed together: enough for every HTTP client and box
// link at once, few enough that the first of them is not kept waiting long.
constexpr std::size_t kMaxGroup = 4096;

// The writer's own checkpoint, when the log has grown long beside a busy
// writer (see Checkpointer).
constexpr QStringView kCheckpointHere = u"PRAGMA wal_checkpoint(PASSIVE)";

}  // namespace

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
    // Only the first writer prunes: on PostgreSQL the claims' connection
    // beside it keeps to its claims.
    m_prunes = options.retention.any();
    m_pruneTable = PruneTable::Messages;
    m_pruneAt = std::chrono::steady_clock::now();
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

std::optional<QString> StoreWorker::setWebhooks(const QList<WebhookSubscription>& webhooks)
{
    if (!ensureOpen())
        return QStringLiteral("the store is not open");
    sql::WebhookTable table;
    if (!sql::registerWebhooks(*m_db, webhooks, table))
        return QStringLiteral("cannot record the webhooks: %1").arg(m_db->lastError().text());
    m_webhooks = std::move(table);
    m_options.webhooks = webhooks;
    return std::nullopt;
}

void StoreWorker::takeWebhooks(const StoreWorker& first)
{
    m_webhooks = first.m_webhooks;
    m_options.webhooks = first.m_options.webhooks;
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
            const auto ready = [this] { return m_stopping || !m_pending.empty(); };
            if (m_prunes)
                m_wake.wait_until(lock, m_pruneAt, ready);
            else
                m_wake.wait(lock, ready);
            if (m_pending.empty() && m_stopping)
                break;  // stopping, and every request answered
            if (m_pending.empty()) {
                lock.unlock();
                pruneBetweenGroups();  // idle: the pruning's time has come
                continue;
            }
            const std::size_t n = std::min(m_pending.size(), kMaxGroup);
            jobs.reserve(n);
            qsizetype claimed = 0;
            const qsizetype cap = boxesClaimedTogether(sql::dialectText(m_openOptions.target.dialect).shared);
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
        if (m_prunes && pruneDue(std::chrono::steady_clock::now()))
            pruneBetweenGroups();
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

}  // namespace gw
