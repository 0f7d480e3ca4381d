// Leases and sweeps: the claims' sweep of the queue (the expired made
// expired, the retries whose time has come made due) and its clock, the
// sends left out at a restart, and on PostgreSQL the leases of this
// daemon's sends renewed, the run-out leases of dead daemons settled, and
// the queue's counts read afresh.
#include <store/Queue.h>
#include <store/Rows.h>
#include <store/Statements.h>
#include <store/Writer.h>

#include <limits>

namespace gw::sql {

bool Queue::expire(qint64 id, const QString& assignedBox)
{
    if (!m_db.exec(u"UPDATE messages SET state = 'expired', lane = NULL, lease_until = NULL, reason = ?, updated_at = ?"
                   " WHERE id = ?",
                   {reason::Expired.toString(), m_now, id})
        || !addHistory(id, State::Expired, QStringLiteral("expired")))
        return false;
    --m_c.queued;
    m_c.addWaiting(assignedBox, -1);
    m_expired.append(id);
    return true;
}

bool SweepClock::maySkip(qint64 nowMs) const
{
    std::lock_guard lock(m_mutex);
    return m_swept && !m_moreToExpire && nowMs >= m_lastMs && nowMs - m_lastMs < kSweepEvery
        && (!m_dueKnown || nowMs < m_nextDueMs);
}

void SweepClock::swept(qint64 nowMs, bool moreToExpire)
{
    std::lock_guard lock(m_mutex);
    m_lastMs = nowMs;
    m_swept = true;
    m_moreToExpire = moreToExpire;
}

quint64 SweepClock::mark() const
{
    std::lock_guard lock(m_mutex);
    return m_retriesNoted;
}

void SweepClock::claimed(quint64 mark, std::optional<qint64> nextDueMs)
{
    std::lock_guard lock(m_mutex);
    if (mark == m_retriesNoted) {
        m_dueKnown = nextDueMs.has_value();
        m_nextDueMs = nextDueMs.value_or(0);
    } else if (nextDueMs && (!m_dueKnown || *nextDueMs < m_nextDueMs)) {
        // A retry noted meanwhile may not have been committed when this
        // claim looked: the earlier of the two is kept.
        m_dueKnown = true;
        m_nextDueMs = *nextDueMs;
    }
}

void SweepClock::retryAt(qint64 dueMs)
{
    std::lock_guard lock(m_mutex);
    ++m_retriesNoted;
    if (!m_dueKnown || dueMs < m_nextDueMs) {
        m_dueKnown = true;
        m_nextDueMs = dueMs;
    }
}

bool Queue::sweep()
{
    // Once per transaction: its claims share one moment.
    if (m_swept)
        return true;
    if (SweepClock* c = batched() ? m_sweepClock : nullptr; c && c->maySkip(m_now)) {
        // A message that expired since is expired by the claim that picks it.
        m_swept = true;
        m_moreToExpire = false;
        return true;
    }
    struct Expiring {
        qint64 id;
        QString assignedBox;
    };
    QList<Expiring> expiring;
    QSqlQuery& exp = m_db.query(batched() ? stmt::SweepLocked : stmt::Expiring);
    if (!(batched() ? m_db.exec(exp, {m_now, m_now, m_now, kExpireBatch}) : m_db.exec(exp, {m_now, kExpireBatch})))
        return false;
    while (exp.next())
        expiring.append(Expiring{exp.value(0).toLongLong(), exp.value(1).toString()});
    exp.finish();
    for (const Expiring& e : expiring) {
        if (!expire(e.id, e.assignedBox))
            return false;
    }
    m_moreToExpire = expiring.size() >= kExpireBatch;
    // The retries whose time has come join the due messages (on PostgreSQL
    // done by the statement above).
    if (!batched() && !m_db.exec(stmt::DueNow, {m_now}))
        return false;
    m_swept = true;
    if (m_sweepClock)
        m_sweepClock->swept(m_now, m_moreToExpire);
    return true;
}

bool Queue::recoverAfterRestart(qint64& changed, QStringList* changes, QStringList* boxes)
{
    changed = 0;
    if (changes)
        changes->clear();
    if (boxes)
        boxes->clear();
    struct Left {
        qint64 id;
        bool retry;
        QString assignedBox;
    };
    QList<Left> left;
    QSqlQuery& q = m_db.query(shared() ? stmt::SendingOwn : stmt::Sending);
    if (!(shared() ? m_db.exec(q, {m_holder}) : m_db.exec(q)))
        return false;
    while (q.next()) {
        left.append(Left{q.value(0).toLongLong(), q.value(1).toString() == onUnknownName(OnUnknown::Retry),
                         q.value(2).toString()});
    }
    q.finish();

    for (const Left& l : left) {
        if (boxes && !l.assignedBox.isEmpty() && !boxes->contains(l.assignedBox))
            boxes->append(l.assignedBox);
        bool ok = false;
        if (l.retry) {
            // The frame may have gone out; the caller allowed a second one.
            // The attempt is not counted: nobody knows how it ended.
            ok = m_db.exec(u"UPDATE messages SET state = 'queued', lane = 0, lease_until = NULL, reason = '', due_at = ?,"
                           " updated_at = ? WHERE id = ?",
                           {m_now, m_now, l.id})
                && addHistory(l.id, State::Queued, QStringLiteral("restart, queued again"));
            ++m_c.queued;
            m_c.addWaiting(l.assignedBox, 1);
            m_notify = true;
        } else {
            ok = m_db.exec(u"UPDATE messages SET state = 'unknown', lane = NULL, lease_until = NULL, reason = ?,"
                           " updated_at = ? WHERE id = ?",
                           {reason::Restart.toString(), m_now, l.id})
                && addHistory(l.id, State::Unknown, reason::Restart.toString())
                && addWebhookEvents(WebhookEvent::Unknown, l.id);
            // Counted as the box's unknown; not a report from it.
            ++m_totals[l.assignedBox].unknown;
        }
        if (!ok)
            return false;
        ++changed;
        if (changes)
            changes->append(l.retry ? QStringLiteral("message %1 box %2: queued again (in flight when the daemon stopped)")
                                          .arg(l.id)
                                          .arg(l.assignedBox)
                                    : QStringLiteral("message %1 box %2: unknown, reason restart (in flight when the "
                                                     "daemon stopped)")
                                          .arg(l.id)
                                          .arg(l.assignedBox));
    }
    // The deliveries under way when the daemon stopped are tried again,
    // under the same ids: a receiver may see one of them twice, never none.
    qint64 released = 0;
    return releaseHeldWebhookEvents(true, std::numeric_limits<qint64>::max(), released);
}

bool Queue::renewLeases(qint64& renewed)
{
    renewed = 0;
    if (!shared())
        return true;
    QSqlQuery& q = m_db.query(stmt::RenewLeases);
    if (!m_db.exec(q, {m_now + m_leaseMs, m_holder}))
        return false;
    renewed = q.numRowsAffected();
    q.finish();
    // The deliveries it holds keep theirs too; not counted among the sends.
    return renewWebhookLeases();
}

bool Queue::renewWebhookLeases()
{
    return !shared() || m_db.exec(stmt::RenewWebhookLeases, {m_now + m_leaseMs, m_holder});
}

bool Queue::settleExpiredLeases(qint64 limit, qint64& settled, QStringList* changes)
{
    settled = 0;
    if (changes)
        changes->clear();
    if (!shared())
        return true;
    struct Held {
        qint64 id;
        bool retry;
        QString assignedBox;
        QString box;
        QString holder;
    };
    QList<Held> held;
    QSqlQuery& q = m_db.query(stmt::LeaseRanOut);
    if (!m_db.exec(q, {m_now, limit}))
        return false;
    while (q.next()) {
        held.append(Held{q.value(0).toLongLong(), q.value(1).toString() == onUnknownName(OnUnknown::Retry),
                         q.value(2).toString(), q.value(3).toString(), q.value(4).toString()});
    }
    q.finish();
    for (const Held& h : held) {
        bool ok = false;
        if (h.retry) {
            // As at a restart: the frame may have gone out, and the caller
            // allowed a second one. An unpinned message leaves the dead
            // daemon's box for any box; a pinned one waits for its own.
            ok = m_db.exec(u"UPDATE messages SET state = 'queued', lane = 0, lease_until = NULL, assigned_box = ?,"
                           " reason = '', due_at = ?, updated_at = ? WHERE id = ?",
                           {h.box, m_now, m_now, h.id})
                && addHistory(h.id, State::Queued, QStringLiteral("lease of %1 expired, queued again").arg(h.holder));
            ++m_c.queued;
            m_c.addWaiting(h.box, 1);
            m_notify = true;
        } else {
            ok = m_db.exec(u"UPDATE messages SET state = 'unknown', lane = NULL, lease_until = NULL, reason = ?,"
                           " updated_at = ? WHERE id = ?",
                           {reason::LeaseExpired.toString(), m_now, h.id})
                && addHistory(h.id, State::Unknown,
                              QStringLiteral("%1 (%2)").arg(reason::LeaseExpired.toString(), h.holder))
                && addWebhookEvents(WebhookEvent::Unknown, h.id);
            // The box's unknown, as a restart's; not a report from it.
            ++m_totals[h.assignedBox].unknown;
        }
        if (!ok)
            return false;
        ++settled;
        if (changes)
            changes->append(h.retry ? QStringLiteral("message %1 box %2: queued again (the lease of %3 ran out with the "
                                                     "frame out)")
                                          .arg(h.id)
                                          .arg(h.assignedBox, h.holder)
                                    : QStringLiteral("message %1 box %2: unknown, reason leaseExpired (the lease of %3 "
                                                     "ran out with the frame out)")
                                          .arg(h.id)
                                          .arg(h.assignedBox, h.holder));
    }
    // The deliveries that the dead daemon held are due again, for any daemon.
    qint64 released = 0;
    return releaseHeldWebhookEvents(false, limit, released);
}

bool Queue::recount()
{
    if (!shared())
        return true;
    m_countersReloaded = true;
    return loadCounters(m_db, m_c);
}

}  // namespace gw::sql

namespace gw {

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

}  // namespace gw
