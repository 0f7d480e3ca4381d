// The group commit: the writes that came while the last group was being
// committed go in one transaction, its reads after it; a request that the
// database refuses alone is left out and the group committed again without
// it. On PostgreSQL a group's outcomes, its intake and its claims side by
// side each go in together.
#include <store/Writer.h>

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace gw {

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
    merge = merge && sql::dialectText(m_db->dialect()).batched;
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

}  // namespace gw
