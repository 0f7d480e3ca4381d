// The pruning of what is settled: messages in a final state with their
// history, incoming messages, and webhook events delivered or given up on,
// once older than the retention says. It runs on the writer between its
// groups, one batch of at most kPruneBatch rows a transaction, so a claim or
// an outcome that comes meanwhile waits for one short batch at most. The
// pages it frees are reused by the next writes: the file stops growing.
#include <store/Writer.h>

#include <store/Statements.h>

#include <QDateTime>

namespace gw {

namespace {

// After every table came back short of a batch, the next look: a settled row
// lives at most this much past its retention.
constexpr std::chrono::seconds kPruneEvery{10};

}  // namespace

bool StoreWorker::pruneDue(std::chrono::steady_clock::time_point now) const
{
    return now >= m_pruneAt;
}

qint64 StoreWorker::pruneBatch(PruneTable table, qint64 nowMs, const Retention& retention)
{
    qint64 keep = 0;
    switch (table) {
    case PruneTable::Messages: keep = retention.messages.count(); break;
    case PruneTable::Inbox: keep = retention.inbox.count(); break;
    case PruneTable::Events: keep = retention.events.count(); break;
    case PruneTable::Done: return 0;
    }
    if (keep <= 0)
        return 0;
    if (!ensureOpen() || !m_db->begin()) {
        noteFailure();
        return -1;
    }
    const qint64 before = nowMs - keep;
    const bool server = m_db->dialect() == sql::Dialect::Postgres;
    qint64 removed = -1;
    const auto counted = [&](QStringView sql) {
        QSqlQuery& q = m_db->query(sql);
        if (!m_db->exec(q, {before, kPruneBatch}))
            return false;
        if (server) {
            removed = q.next() ? q.value(0).toLongLong() : -1;
            q.finish();
        } else {
            removed = q.numRowsAffected();
        }
        return removed >= 0;
    };
    bool ok = false;
    switch (table) {
    case PruneTable::Messages:
        if (server) {
            ok = counted(sql::stmt::PruneMessagesLocked);
        } else {
            // The history first, while its messages are still there to be
            // picked by the same selection.
            ok = m_db->exec(sql::stmt::PruneHistory, {before, kPruneBatch}) && counted(sql::stmt::PruneMessages);
        }
        break;
    case PruneTable::Inbox:
        ok = counted(server ? sql::stmt::PruneInboxLocked : sql::stmt::PruneInbox);
        break;
    case PruneTable::Events:
        ok = counted(server ? sql::stmt::PruneEventsLocked : sql::stmt::PruneEvents);
        break;
    case PruneTable::Done:
        break;
    }
    if (!ok || !m_db->commit()) {
        noteFailure();
        m_db->rollback();
        return -1;
    }
    if (m_checkpointer && removed > 0)
        m_checkpointer->committed();
    return removed;
}

void StoreWorker::pruneBetweenGroups()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_pruneTable == PruneTable::Done)
        m_pruneTable = PruneTable::Messages;
    const qint64 removed = pruneBatch(m_pruneTable, QDateTime::currentMSecsSinceEpoch(), m_options.retention);
    if (removed < 0) {
        // The store refused (a lock, the disk): the next look a while later,
        // the requests meanwhile as they come.
        m_pruneTable = PruneTable::Done;
        m_pruneAt = now + kPruneEvery;
        return;
    }
    if (removed >= kPruneBatch) {
        m_pruneAt = now;  // more of this table: the next batch after the next group
        return;
    }
    m_pruneTable = static_cast<PruneTable>(static_cast<int>(m_pruneTable) + 1);
    m_pruneAt = m_pruneTable == PruneTable::Done ? now + kPruneEvery : now;
}

Pruned StoreWorker::pruneOnce(qint64 nowMs, const Retention& keep)
{
    Pruned p;
    p.messages = pruneBatch(PruneTable::Messages, nowMs, keep);
    p.inbox = pruneBatch(PruneTable::Inbox, nowMs, keep);
    p.events = pruneBatch(PruneTable::Events, nowMs, keep);
    return p;
}

Pruned Store::pruneOnce(qint64 nowMs, const Retention& keep)
{
    return m_worker->call([&] { return m_worker->pruneOnce(nowMs, keep); });
}

}  // namespace gw
