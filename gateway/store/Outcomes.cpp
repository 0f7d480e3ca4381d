// Outcomes: what a box learnt of a send, applied only to the message still
// sending at that box; on PostgreSQL a group's outcomes in one statement.
#include <store/Queue.h>
#include <store/Rows.h>
#include <store/Statements.h>
#include <store/Writer.h>

#include <QSet>

#include <utility>

namespace gw::sql {

// Applies what boxes report about their sends: a message that is still sending at the reporting
// box moves to the reported state or back to the queue, and a late report is logged and dropped.
// Store::record hands the list to the worker as a job, which calls Queue::record. That settles
// outcomes one by one, or through recordTogether and recordRound where the dialect is batched.
// Both paths feed the counters and webhook events. The row-by-row path also gathers box totals in
// m_totals, so flush must run before the commit. A dropped outcome does not fail the call; a
// failed statement does.
bool Queue::record(const QList<OutcomeRecord>& outcomes)
{
    if (batched())
        return recordTogether(outcomes);
    for (const OutcomeRecord& o : outcomes) {
        QSqlQuery& q = m_db.query(m_stmt.outcomeSending);
        if (!m_db.exec(q, {o.id}))
            return false;
        if (!q.next()) {
            // A missing message is only logged, so one unknown id does not cost the other outcomes
            // their transaction.
            q.finish();
            qCWarning(lcStore) << "store: an outcome for message" << o.id << "which does not exist";
            continue;
        }
        const QString state = q.value(0).toString();
        // The new count of attempts is worked out here and written by whichever UPDATE follows: 2
        // attempts and a counted outcome give 3, an uncounted one leaves 2.
        const int attempts = q.value(1).toInt() + (o.counted ? 1 : 0);
        const QString assigned = q.value(2).toString();
        // The three values are copied out first, because finishing the query gives up its row.
        q.finish();
        // Only the send in flight has an outcome; a late one (the message was
        // settled at a restart meanwhile, or is another box's now) is dropped.
        if (state != stateName(State::Sending) || (!o.box.isEmpty() && o.box != assigned)) {
            qCWarning(lcStore).noquote() << "store: an outcome from" << o.box << "for message" << o.id << "which is"
                                         << state << "at" << assigned << "(dropped)";
            continue;
        }
        // The history line takes the most specific text there is: the detail, else the reason,
        // else the name of the state.
        const QString detail = !o.detail.isEmpty() ? o.detail
                               : !o.reason.isEmpty() ? o.reason
                                                     : stateName(o.state).toString();
        if (o.state == State::Queued) {
            // Without a due time the message is due at once and goes to lane 0; with m_now at 1000
            // and a due time of 6000 it goes to lane 1.
            const qint64 due = o.dueAt.isValid() ? o.dueAt.toMSecsSinceEpoch() : m_now;
            if (!m_db.exec(u"UPDATE messages SET state = 'queued', lane = ?, lease_until = NULL, reason = '', attempts = ?,"
                           " due_at = ?, updated_at = ? WHERE id = ?",
                           {due > m_now ? 1 : 0, attempts, due, m_now, o.id}))
                return false;
            // The message counts as queued again whichever lane it got, just as loadCounters
            // counts both the due and the waiting.
            ++m_c.queued;
            m_c.addWaiting(assigned, 1);
        } else {
            if (!m_db.exec(u"UPDATE messages SET state = ?, lane = NULL, lease_until = NULL, reason = ?, attempts = ?,"
                           " updated_at = ? WHERE id = ?",
                           {stateName(o.state).toString(), o.reason, attempts, m_now, o.id}))
                return false;
        }
        if (!addHistory(o.id, o.state, detail))
            return false;
        if (const auto event = webhookEventOf(o.state); event && !addWebhookEvents(*event, o.id))
            return false;
        // A requeued outcome adds nothing to the three sums but still marks the box as having
        // reported, which moves its last report time in flush.
        BoxTotals& t = m_totals[assigned];
        t.sent += o.state == State::Sent;
        t.failed += o.state == State::Failed;
        t.unknown += o.state == State::Unknown;
        t.reported = true;
    }
    return true;
}

// Splits the list into rounds that hold each message id once and keeps the order of outcomes for
// the same message. Ids 5, 5, 7 become a round of 5 and 7, then a round of the second 5. The first
// outcome left always enters the round, so the loop ends.
bool Queue::recordTogether(const QList<OutcomeRecord>& outcomes)
{
    // Each message at most once a statement: a second outcome for the same
    // message is decided after the first has applied, as one after the other.
    QList<OutcomeRecord> rest = outcomes;
    while (!rest.isEmpty()) {
        QList<OutcomeRecord> round, later;
        QSet<qint64> ids;
        for (OutcomeRecord& o : rest) {
            if (ids.contains(o.id)) {
                later.append(std::move(o));
                continue;
            }
            ids.insert(o.id);
            round.append(std::move(o));
        }
        if (!recordRound(round))
            return false;
        rest = std::move(later);
    }
    return true;
}

// Sends one round as parallel arrays, then uses the rows that come back to tell the applied
// outcomes from the dropped ones. The ids in a round must be distinct; recordTogether sees to
// that.
bool Queue::recordRound(const QList<OutcomeRecord>& outcomes)
{
    // Entry n of each array up to the dues belongs to outcome n, so both branches below must
    // append to every one, with a null where there is no value. The three hook arrays run in step
    // with each other only, one entry per event and receiver.
    QList<QVariant> ids, counted, lanes, dues, hookIds, hookSubjects;
    QStringList boxes, states, reasons, details, hookTypes;
    for (const OutcomeRecord& o : outcomes) {
        ids << o.id;
        boxes << o.box;
        states << stateName(o.state).toString();
        details << (!o.detail.isEmpty() ? o.detail : !o.reason.isEmpty() ? o.reason : stateName(o.state).toString());
        counted << (o.counted ? 1 : 0);
        if (o.state == State::Queued) {
            const qint64 due = o.dueAt.isValid() ? o.dueAt.toMSecsSinceEpoch() : m_now;
            reasons << QString();
            lanes << (due > m_now ? 1 : 0);
            // Zero means no retry noted yet, so the first future time is taken as it is and later
            // ones only if earlier.
            dues << due;
            // The claim that comes at its time sweeps it in.
            if (due > m_now && (m_retryAt == 0 || due < m_retryAt))
                m_retryAt = due;
        } else {
            reasons << o.reason;
            lanes << QVariant();
            dues << QVariant();
        }
        if (const auto event = webhookEventOf(o.state); event && m_webhooks) {
            for (const qint64 webhook : m_webhooks->subscribersOf(*event)) {
                hookIds << webhook;
                hookTypes << webhookEventName(*event).toString();
                hookSubjects << o.id;
            }
        }
    }
    QSqlQuery& q = m_db.query(stmt::RecordOutcomes);
    if (!m_db.exec(q, {numberArray(ids), textArray(boxes), textArray(states), textArray(reasons), textArray(details),
                       numberArray(counted), numberArray(lanes), numberArray(dues), m_now, m_holder, m_now, m_now,
                       m_now, m_now, m_now, numberArray(hookIds), textArray(hookTypes), numberArray(hookSubjects),
                       m_now}))
        return false;
    QList<bool> applied(outcomes.size(), false);
    while (q.next()) {
        // The statement numbers outcomes from 1 and the list from 0: a returned 1 marks
        // outcomes[0]. A number outside the list is passed over instead of indexing past its end.
        const qsizetype i = q.value(0).toLongLong() - 1;
        if (i < 0 || i >= outcomes.size())
            continue;
        applied[i] = true;
        const OutcomeRecord& o = outcomes[i];
        const QString assigned = q.value(1).toString();
        if (o.state == State::Queued) {
            ++m_c.queued;
            m_c.addWaiting(assigned, 1);
        }
        // Counted from the returned rows only, since the hook arrays were filled before it was
        // known which outcomes would apply.
        if (const auto event = webhookEventOf(o.state); event && m_webhooks)
            m_webhookEventsAdded += m_webhooks->subscribersOf(*event).size();
        // The box's totals were written by the statement itself.
    }
    q.finish();

    // A late outcome (the message settled at a restart or by another
    // daemon meanwhile, or another box's now) is dropped, and said so.
    QList<QVariant> dropped;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        if (!applied[i])
            dropped << outcomes[i].id;
    }
    if (dropped.isEmpty())
        return true;
    // This second query serves the log alone: it fetches the state and box the dropped messages
    // have now. An id without a row is a message that does not exist.
    QSqlQuery& now = m_db.query(stmt::OutcomeDropped);
    if (!m_db.exec(now, {numberArray(dropped)}))
        return false;
    QHash<qint64, std::pair<QString, QString>> seen;
    while (now.next())
        seen.insert(now.value(0).toLongLong(), {now.value(1).toString(), now.value(2).toString()});
    now.finish();
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        if (applied[i])
            continue;
        const OutcomeRecord& o = outcomes[i];
        const auto it = seen.constFind(o.id);
        if (it == seen.cend()) {
            qCWarning(lcStore) << "store: an outcome for message" << o.id << "which does not exist";
            continue;
        }
        qCWarning(lcStore).noquote() << "store: an outcome from" << o.box << "for message" << o.id << "which is"
                                     << it->first << "at" << it->second << "(dropped)";
    }
    return true;
}

}  // namespace gw::sql

namespace gw {

// The list is copied into job.outcomes before it is moved into the closure; the other way round
// the job's own list would be empty.
void Store::record(QList<OutcomeRecord> outcomes, std::function<void(bool)> done)
{
    StoreWorker* w = m_worker.get();
    Job job;
    job.outcomes = outcomes;
    job.run = [outcomes = std::move(outcomes)](sql::Queue& q) { return q.record(outcomes); };
    job.finish = answeringOk(w, std::move(done));
    m_worker->submit(std::move(job));
}

}  // namespace gw
