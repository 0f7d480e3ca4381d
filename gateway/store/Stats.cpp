#include <store/Queue.h>
#include <store/Statements.h>

#include <algorithm>

namespace gw::sql {

namespace {

constexpr State kStates[] = {State::Queued,  State::Sending, State::Sent,     State::Failed,
                             State::Unknown, State::Expired, State::Cancelled};

bool oneNumber(Database& db, QStringView sql, std::initializer_list<QVariant> values, qint64& out)
{
    QSqlQuery& q = db.query(sql);
    if (!db.exec(q, values) || !q.next())
        return false;
    out = q.value(0).isNull() ? 0 : q.value(0).toLongLong();
    q.finish();
    return true;
}

// The messages of each state with from <= id < below, one range of the
// (state, id) index per state: no row is read, and none outside the range.
bool countRange(Database& db, qint64 from, qint64 below, bool finalOnly, QMap<State, qint64>& out)
{
    for (State state : kStates) {
        if (finalOnly && !isFinal(state))
            continue;
        qint64 n = 0;
        if (!oneNumber(db, stmt::CountStateRange, {stateName(state).toString(), from, below}, n))
            return false;
        if (n > 0)
            out.insert(state, n);
    }
    return true;
}

}  // namespace

// Counted in the database rather than in this process's memory, so that the
// counts are those of the queue itself; and only from `from` on, so that a
// long history of sent messages is counted once, not at every look.
bool Queue::stats(qint64 from, const StatsMark& mark, QueueStats& out)
{
    out = QueueStats{};
    from = std::max<qint64>(from, 1);
    // On a shared queue, whether every id below the last look's mark is in
    // now: asked before the oldest queued message is read, so that one that
    // committed late is seen among them (each statement of the look sees
    // what committed before it began: READ COMMITTED).
    bool markHolds = false;
    if (shared()) {
        qint64 running = 0;
        if (mark.drawnBelow > 0
            && !oneNumber(m_db, stmt::TransactionsStillUnderWay, {mark.transactions}, running))
            return false;
        markHolds = mark.drawnBelow > 0 && running == 0;
        if (mark.drawnBelow > 0 && !markHolds) {
            out.mark = mark;  // kept until its transactions end
        } else {
            // The newest id drawn first, then who is under way: a transaction
            // that drew an id below it and has not ended is among them.
            if (!oneNumber(m_db, stmt::LastDrawnId, {}, out.mark.drawnBelow))
                return false;
            ++out.mark.drawnBelow;
            QSqlQuery& q = m_db.query(stmt::TransactionsUnderWay);
            if (!m_db.exec(q) || !q.next())
                return false;
            out.mark.transactions = q.value(0).toString();
            q.finish();
        }
    }
    qint64 oldestQueued = 0;
    qint64 oldestSending = 0;
    if (!oneNumber(m_db, u"SELECT MAX(id) FROM messages", {}, out.lastMessageId)
        || !oneNumber(m_db, u"SELECT MAX(id) FROM inbox", {}, out.lastInboxId)
        || !oneNumber(m_db, stmt::OldestInState, {stateName(State::Queued).toString()}, oldestQueued)
        || !oneNumber(m_db, stmt::OldestInState, {stateName(State::Sending).toString()}, oldestSending))
        return false;
    if (oldestQueued > 0) {
        qint64 createdMs = 0;
        if (!oneNumber(m_db, stmt::CreatedAt, {oldestQueued}, createdMs))
            return false;
        out.oldestQueuedAt = QDateTime::fromMSecsSinceEpoch(createdMs, Qt::UTC);
    }
    qint64 settledBelow = out.lastMessageId + 1;
    for (qint64 oldest : {oldestQueued, oldestSending}) {
        if (oldest > 0)
            settledBelow = std::min(settledBelow, oldest);
    }
    // PostgreSQL numbers rows from a sequence as they are inserted, not as
    // they commit: with several daemons writing, a message with an id below
    // one already settled may still commit later as queued. Only the ids
    // below a mark whose transactions have all ended are taken for settled
    // there (see StatsMark); without one, the look counts from `from` on.
    if (shared())
        settledBelow = markHolds ? std::min(settledBelow, mark.drawnBelow) : from;
    out.settledBelow = std::max(settledBelow, from);
    return countRange(m_db, from, out.settledBelow, true, out.newlySettled)
        && countRange(m_db, out.settledBelow, out.lastMessageId + 1, false, out.unsettled);
}

}  // namespace gw::sql
