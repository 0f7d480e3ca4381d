// Claims: the free boxes each take the oldest due message they may send,
// made sending in the claim's transaction; and a box that goes down or is
// parked letting go of the messages assigned to it.
#include <store/Queue.h>
#include <store/Rows.h>
#include <store/Statements.h>
#include <store/Writer.h>

#include <QSet>

#include <algorithm>

namespace gw::sql {

bool Queue::claimOwn(const QString& box, std::optional<Message>& out)
{
    out.reset();
    // Two look-ups rather than one with "assigned_box IN (?, '')": each walks
    // its index in id order and stops at the first row, where IN would make
    // SQLite gather every row of both before ordering them.
    QSqlQuery& own = m_db.query(stmt::ClaimOwn);
    if (!m_db.exec(own, {box}))
        return false;
    if (own.next())
        out = readMessage(own);
    own.finish();

    QSqlQuery& unassigned = m_db.query(stmt::ClaimNobodys);
    if (!m_db.exec(unassigned))
        return false;
    if (unassigned.next()) {
        Message m = readMessage(unassigned);
        if (!out || m.id < out->id)
            out = std::move(m);
    }
    unassigned.finish();
    return true;
}

bool Queue::claimOther(const QString& box, std::optional<Message>& out)
{
    out.reset();
    // Called when nothing due is the box's own or nobody's, so every due
    // unpinned message left is held by another box: the first row is the
    // answer.
    QSqlQuery& other = m_db.query(stmt::ClaimOther);
    if (!m_db.exec(other, {box}))
        return false;
    if (other.next())
        out = readMessage(other);
    other.finish();
    return true;
}

bool Queue::take(const QString& box, Message m, QList<Claim>& out)
{
    if (!m_db.exec(u"UPDATE messages SET state = 'sending', lane = NULL, assigned_box = ?, updated_at = ?"
                   " WHERE id = ?",
                   {box, m_now, m.id})
        || !addHistory(m.id, State::Sending, QStringLiteral("sending to %1").arg(box)))
        return false;
    const QString held = m.assignedBox;
    taken(box, held, std::move(m), out);
    return true;
}

void Queue::taken(const QString& box, const QString& held, Message m, QList<Claim>& out)
{
    --m_c.queued;
    m_c.addWaiting(held, -1);
    m.state = State::Sending;
    m.assignedBox = box;
    m.updatedAt = utc(m_now);
    out.append(Claim{box, std::move(m)});
}

bool Queue::claimLocked(const QString& box, bool own, std::optional<Message>& out, QString& held)
{
    out.reset();
    QSqlQuery& q = m_db.query(own ? stmt::ClaimOwnLocked : stmt::ClaimOtherLocked);
    if (!m_db.exec(q, {box, box, m_holder, m_now + m_leaseMs, m_now, m_now, QStringLiteral("sending to %1").arg(box),
                       m_now}))
        return false;
    if (q.next()) {
        out = readMessage(q);
        held = q.value(13).toString();
    }
    q.finish();
    return true;
}

bool Queue::claimSeveral(const QStringList& boxes, QList<Claim>& out, QStringList& idle, QStringList& again,
                         QDateTime& nextDue)
{
    struct Found {
        qint64 id = 0;
        QString held;
        QVariant expiresAt;
    };
    QHash<qsizetype, Found> own;  // by the box's place in `boxes`
    QList<Found> nobodys;
    QSqlQuery& q = m_db.query(stmt::ClaimCandidates);
    if (!m_db.exec(q, {textArray(boxes), qint64(boxes.size())}))
        return false;
    while (q.next()) {
        const qint64 ord = q.value(0).toLongLong();
        Found f{q.value(1).toLongLong(), q.value(2).toString(), q.value(3)};
        if (ord < 0)
            nextDue = utc(f.expiresAt);
        else if (ord == 0)
            nobodys.append(std::move(f));
        else
            own.insert(ord - 1, std::move(f));
    }
    q.finish();
    std::sort(nobodys.begin(), nobodys.end(), [](const Found& a, const Found& b) { return a.id < b.id; });

    // As the one-box claims would, in the boxes' order: each box the older
    // of its own oldest and the oldest of nobody's left.
    QList<QVariant> ids;
    QStringList takers;
    QHash<qint64, QString> held;
    qsizetype next = 0;
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const auto mine = own.constFind(i);
        const Found* pick = nullptr;
        if (mine != own.cend() && (next >= nobodys.size() || mine->id < nobodys[next].id))
            pick = &*mine;
        else if (next < nobodys.size())
            pick = &nobodys[next++];
        if (!pick) {
            idle << boxes[i];
            continue;
        }
        if (!pick->expiresAt.isNull() && pick->expiresAt.toLongLong() <= m_now) {
            if (!expire(pick->id, pick->held))
                return false;
            again << boxes[i];
            continue;
        }
        ids << pick->id;
        takers << boxes[i];
        held.insert(pick->id, pick->held);
    }
    if (ids.isEmpty())
        return true;

    QSqlQuery& take = m_db.query(stmt::TakeClaimed);
    if (!m_db.exec(take, {numberArray(ids), textArray(takers), m_holder, m_now + m_leaseMs, m_now, m_now}))
        return false;
    qsizetype count = 0;
    while (take.next()) {
        Message m = readMessage(take);
        const QString box = m.assignedBox;
        const QString before = held.value(m.id);
        taken(box, before, std::move(m), out);
        ++count;
    }
    take.finish();
    if (count != ids.size()) {
        // Rows this transaction holds locked cannot go; should one, nothing
        // of the claim is kept.
        qCWarning(lcStore) << "store: a claim took" << count << "of the" << ids.size() << "messages it had locked";
        return false;
    }
    return true;
}

bool Queue::claim(const QStringList& freeBoxes, QList<Claim>& out, QDateTime& nextDue)
{
    out.clear();
    nextDue = QDateTime();
    const quint64 clockMark = m_sweepClock ? m_sweepClock->mark() : 0;
    // Expiry first, so that no expired message is handed out.
    if (!sweep())
        return false;
    if (m_moreToExpire) {
        // The caller comes back at once for the next part.
        nextDue = utc(m_now);
        return true;
    }

    // A message expired since the sweep (accepted in this transaction with
    // a time already past) is expired here and the look-up made again.
    // `held`: the box that held the message before (PostgreSQL's claim has
    // made it sending already; SQLite's look-up has not).
    const auto pick = [&](const QString& box, bool own, std::optional<Message>& m, QString& held) {
        for (;;) {
            if (batched()) {
                if (!claimLocked(box, own, m, held))
                    return false;
            } else {
                if (!(own ? claimOwn(box, m) : claimOther(box, m)))
                    return false;
                if (m)
                    held = m->assignedBox;
            }
            if (!m || !m->expiresAt.isValid() || m->expiresAt.toMSecsSinceEpoch() > m_now)
                return true;
            if (!expire(m->id, held))
                return false;
        }
    };
    // PostgreSQL's claim has written the history row too.
    const auto hand = [&](const QString& box, Message m, const QString& held) {
        if (!batched())
            return take(box, std::move(m), out);
        taken(box, held, std::move(m), out);
        return true;
    };

    // First every box takes its own or nobody's; then the boxes left idle
    // take from the others' backlogs, so that a message stays with the box
    // it was given to when that box is free as well.
    QStringList idle;
    QStringList boxes;
    QSet<QString> seen;
    for (const QString& box : freeBoxes) {
        if (box.isEmpty() || seen.contains(box))
            continue;
        seen.insert(box);
        boxes << box;
    }
    bool knowNextDue = false;
    if (batched() && boxes.size() > 1) {
        // Two round trips for them all; a box whose message had expired
        // looks again on its own.
        QStringList again;
        if (!claimSeveral(boxes, out, idle, again, nextDue))
            return false;
        boxes = again;
        knowNextDue = true;
    }
    for (const QString& box : std::as_const(boxes)) {
        std::optional<Message> m;
        QString held;
        if (!pick(box, true, m, held))
            return false;
        if (!m)
            idle << box;
        else if (!hand(box, std::move(*m), held))
            return false;
    }
    for (const QString& box : idle) {
        std::optional<Message> m;
        QString held;
        if (!pick(box, false, m, held))
            return false;
        if (m && !hand(box, std::move(*m), held))
            return false;
    }

    if (!knowNextDue) {
        QSqlQuery& due = m_db.query(stmt::NextDue);
        if (!m_db.exec(due) || !due.next())
            return false;
        nextDue = utc(due.value(0));
        due.finish();
    }
    if (m_sweepClock)
        m_sweepClock->claimed(clockMark,
                              nextDue.isValid() ? std::optional<qint64>(nextDue.toMSecsSinceEpoch()) : std::nullopt);
    return true;
}

bool Queue::releaseBox(const QString& box, qint64 limit, qint64& released)
{
    released = 0;
    if (box.isEmpty())
        return true;
    // One statement per lane, each over that lane's index; the oldest first,
    // at most `limit` in all.
    for (QStringView sql : {m_stmt.releaseDue, m_stmt.releaseWaiting}) {
        if (released >= limit)
            break;
        QSqlQuery& q = m_db.query(sql);
        if (!m_db.exec(q, {box, limit - released}))
            return false;
        released += q.numRowsAffected();
        q.finish();
    }
    m_c.addWaiting(box, -released);
    m_c.addWaiting(QString(), released);
    m_notify = m_notify || released > 0;
    return true;
}

}  // namespace gw::sql

namespace gw {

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

}  // namespace gw
