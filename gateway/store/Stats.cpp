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
bool Queue::stats(qint64 from, QueueStats& out)
{
    out = QueueStats{};
    from = std::max<qint64>(from, 1);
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
    // one already settled may still commit later as queued. Nothing is taken
    // for settled there, and every look counts the whole queue by state (a
    // range of the state index per state).
    if (shared())
        settledBelow = from;
    out.settledBelow = std::max(settledBelow, from);
    return countRange(m_db, from, out.settledBelow, true, out.newlySettled)
        && countRange(m_db, out.settledBelow, out.lastMessageId + 1, false, out.unsettled);
}

}  // namespace gw::sql
