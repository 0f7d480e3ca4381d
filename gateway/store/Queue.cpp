#include <store/Queue.h>

#include <store/Statements.h>

#include <QSet>

#include <algorithm>
#include <limits>

namespace gw::sql {

namespace {

QDateTime utc(const QVariant& ms)
{
    if (ms.isNull())
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC);
}

QDateTime utc(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

QVariant msOrNull(const QDateTime& t)
{
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : null<qint64>();
}

QVariant textOrNull(const QString& s) { return s.isEmpty() ? null<QString>() : QVariant(s); }

Message readMessage(const QSqlQuery& q)
{
    Message m;
    m.id = q.value(0).toLongLong();
    m.to = q.value(1).toString();
    m.text = q.value(2).toString();
    m.box = q.value(3).toString();
    m.assignedBox = q.value(4).toString();
    m.state = stateFromName(q.value(5).toString()).value_or(State::Unknown);
    m.reason = q.value(6).toString();
    m.attempts = q.value(7).toInt();
    m.onUnknown = onUnknownFromName(q.value(8).toString()).value_or(OnUnknown::Fail);
    m.createdAt = utc(q.value(9));
    m.updatedAt = utc(q.value(10));
    m.expiresAt = utc(q.value(11));
    m.dueAt = utc(q.value(12));
    return m;
}

// A history row read from `first` on: at, state, detail.
HistoryEntry readHistoryEntry(const QSqlQuery& q, int first)
{
    return HistoryEntry{utc(q.value(first)), stateFromName(q.value(first + 1).toString()).value_or(State::Unknown),
                        q.value(first + 2).toString()};
}

QString hashText(const QByteArray& hash)
{
    return hash.isEmpty() ? QString() : QString::fromLatin1(hash.toHex());
}

// The detail of a message's first history row.
constexpr QStringView kAccepted = u"accepted";

}  // namespace

QString textArray(const QStringList& texts)
{
    QString out = QStringLiteral("{");
    for (const QString& t : texts) {
        if (out.size() > 1)
            out += u',';
        QString quoted = t;
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        out += u'"' + quoted + u'"';
    }
    return out + u'}';
}

QString numberArray(const QList<QVariant>& numbers)
{
    QStringList parts;
    for (const QVariant& n : numbers)
        parts << (n.isNull() ? QStringLiteral("NULL") : QString::number(n.toLongLong()));
    return u'{' + parts.join(u',') + u'}';
}

void Counters::addWaiting(const QString& assignedBox, qint64 delta)
{
    qint64& n = waiting[assignedBox];
    n += delta;
    if (n <= 0)
        waiting.remove(assignedBox);
}

bool loadCounters(Database& db, Counters& c)
{
    c = Counters{};
    // Two passes over the claims' own indexes: the due messages by box, and the
    // few that wait for a retry.
    for (QStringView sql :
         {stmt::CountDue, stmt::CountWaiting}) {
        QSqlQuery& q = db.query(sql);
        if (!db.exec(q))
            return false;
        while (q.next()) {
            const qint64 n = q.value(1).toLongLong();
            c.queued += n;
            c.addWaiting(q.value(0).toString(), n);
        }
        q.finish();
    }
    struct Next {
        QStringView sql;
        qint64* into;
    };
    for (const Next& next : {Next{u"SELECT MAX(id) FROM messages", &c.nextMessageId},
                             Next{u"SELECT MAX(id) FROM history", &c.nextHistoryId},
                             Next{u"SELECT MAX(id) FROM inbox", &c.nextInboxId},
                             Next{u"SELECT MAX(id) FROM webhook_events", &c.nextWebhookEventId}}) {
        QSqlQuery& q = db.query(next.sql);
        if (!db.exec(q) || !q.next())
            return false;
        *next.into = q.value(0).isNull() ? 1 : q.value(0).toLongLong() + 1;
        q.finish();
    }
    return true;
}

bool Queue::insert(QStringView withId, QStringView returningId, qint64& next, QList<QVariant> values, qint64& id)
{
    if (!postgres()) {
        values.prepend(next);
        QSqlQuery& q = m_db.query(withId);
        const bool ok = m_db.exec(q, values);
        q.finish();
        if (ok)
            id = next++;
        return ok;
    }
    QSqlQuery& q = m_db.query(returningId);
    if (!m_db.exec(q, values) || !q.next())
        return false;
    id = q.value(0).toLongLong();
    q.finish();
    return true;
}

bool Queue::addHistory(qint64 messageId, State state, const QString& detail)
{
    qint64 id = 0;
    return insert(u"INSERT INTO history (id, message_id, at, state, detail) VALUES (?, ?, ?, ?, ?)",
                  u"INSERT INTO history (message_id, at, state, detail) VALUES (?, ?, ?, ?) RETURNING id",
                  m_c.nextHistoryId, {messageId, m_now, stateName(state).toString(), detail}, id);
}

bool Queue::history(qint64 messageId, QList<HistoryEntry>& out)
{
    QSqlQuery& q = m_db.query(u"SELECT at, state, detail FROM history WHERE message_id = ? ORDER BY id");
    if (!m_db.exec(q, {messageId}))
        return false;
    while (q.next())
        out.append(readHistoryEntry(q, 0));
    q.finish();
    return true;
}

// A message as intake makes it, before its id.
Message Queue::newQueued(const NewMessage& nm) const
{
    Message m;
    m.to = nm.to;
    m.text = nm.text;
    m.box = nm.box;
    // A pinned message is held by its box from the start, so that "waiting for
    // a box" is one look-up by assigned box.
    m.assignedBox = nm.box.isEmpty() ? nm.assignedBox : nm.box;
    m.state = State::Queued;
    m.onUnknown = nm.onUnknown;
    m.createdAt = m.updatedAt = m.dueAt = utc(m_now);
    m.expiresAt = nm.expiresAt.isValid() ? nm.expiresAt.toUTC() : QDateTime();
    return m;
}

bool Queue::enqueue(const NewMessage& nm, qint64 maxQueued, EnqueueResult& out)
{
    out = EnqueueResult{};
    if (!nm.idempotencyKey.isEmpty()) {
        QSqlQuery& q = m_db.query(stmt::ByKey);
        if (!m_db.exec(q, {nm.idempotencyKey}))
            return false;
        if (q.next()) {
            const qint64 id = q.value(0).toLongLong();
            const QString seenHash = q.value(1).toString();
            q.finish();
            if (seenHash != hashText(nm.requestHash)) {
                out.kind = EnqueueResult::Kind::Conflict;
                return true;
            }
            std::optional<Message> existing;
            if (!message(id, existing) || !existing)
                return false;
            out.kind = EnqueueResult::Kind::Existing;
            out.message = *existing;
            return true;
        }
        q.finish();
    }
    if (nm.boxElsewhere) {
        bool registered = false;
        if (!registeredElsewhere(nm.box, registered))
            return false;
        if (!registered) {
            out.kind = EnqueueResult::Kind::UnknownBox;
            return true;
        }
    }
    if (m_c.queued >= maxQueued) {
        out.kind = EnqueueResult::Kind::QueueFull;
        return true;
    }

    Message m = newQueued(nm);
    QList<QVariant> values{m.to, m.text, m.box, m.assignedBox, onUnknownName(m.onUnknown).toString(), m_now, m_now,
                           msOrNull(m.expiresAt), m_now, textOrNull(nm.idempotencyKey),
                           nm.idempotencyKey.isEmpty() ? null<QString>() : QVariant(hashText(nm.requestHash))};
    const QString accepted = kAccepted.toString();
    if (postgres()) {
        // The message and its first history row in one round trip.
        values << m_now << accepted;
        QSqlQuery& q = m_db.query(stmt::EnqueueLogged);
        if (!m_db.exec(q, values) || !q.next())
            return false;
        m.id = q.value(0).toLongLong();
        q.finish();
    } else {
        const bool ok = insert(
            u"INSERT INTO messages (id, " GW_NEW_MESSAGE_COLUMNS ")"
            " VALUES (?, ?, ?, ?, ?, 'queued', 0, '', 0, ?, ?, ?, ?, ?, ?, ?)",
            {}, m_c.nextMessageId, values, m.id);
        if (!ok || !addHistory(m.id, State::Queued, accepted))
            return false;
    }
    m.history.append(HistoryEntry{m.createdAt, State::Queued, accepted});
    ++m_c.queued;
    m_c.addWaiting(m.assignedBox, 1);
    m_notify = true;
    out.kind = EnqueueResult::Kind::Created;
    out.message = std::move(m);
    return true;
}

bool Queue::enqueueTogether(const QList<const NewMessage*>& messages, qint64 maxQueued,
                            const QList<EnqueueResult*>& out)
{
    const QString accepted = kAccepted.toString();
    QList<qsizetype> taken;  // of messages, in the order they came
    for (qsizetype i = 0; i < messages.size(); ++i) {
        *out[i] = EnqueueResult{};
        if (m_c.queued + taken.size() >= maxQueued)
            out[i]->kind = EnqueueResult::Kind::QueueFull;
        else
            taken.append(i);
    }
    if (taken.isEmpty())
        return true;
    QSqlQuery& next = m_db.query(stmt::NextMessageIds);
    if (!m_db.exec(next, {qint64(taken.size())}))
        return false;
    QList<qint64> ids;
    while (next.next())
        ids.append(next.value(0).toLongLong());
    next.finish();
    if (ids.size() != taken.size())
        return false;
    // In the order the requests came, as one at a time would number them.
    std::sort(ids.begin(), ids.end());
    QList<QVariant> idValues, expires;
    QStringList to, text, box, assigned, onUnknown;
    QList<Message> made;
    for (qsizetype k = 0; k < taken.size(); ++k) {
        Message m = newQueued(*messages[taken[k]]);
        m.id = ids[k];
        m.history.append(HistoryEntry{m.createdAt, State::Queued, accepted});
        idValues << m.id;
        to << m.to;
        text << m.text;
        box << m.box;
        assigned << m.assignedBox;
        onUnknown << onUnknownName(m.onUnknown).toString();
        expires << msOrNull(m.expiresAt);
        made.append(std::move(m));
    }
    if (!m_db.exec(stmt::EnqueueLoggedArray,
                   {numberArray(idValues), textArray(to), textArray(text), textArray(box), textArray(assigned),
                    textArray(onUnknown), numberArray(expires), m_now, m_now, m_now, m_now, accepted}))
        return false;
    for (qsizetype k = 0; k < taken.size(); ++k) {
        ++m_c.queued;
        m_c.addWaiting(made[k].assignedBox, 1);
        EnqueueResult& r = *out[taken[k]];
        r.kind = EnqueueResult::Kind::Created;
        r.message = std::move(made[k]);
    }
    m_notify = true;
    return true;
}

bool Queue::cancel(qint64 id, Store::CancelResult& result, Message& out)
{
    if (postgres() && !m_db.exec(stmt::LockMessage, {id}))
        return false;
    std::optional<Message> m;
    if (!message(id, m))
        return false;
    if (!m) {
        result = Store::CancelResult::NotFound;
        return true;
    }
    if (m->state != State::Queued) {
        result = Store::CancelResult::NotQueued;
        out = *m;
        return true;
    }
    const QString detail = QStringLiteral("cancelled");
    if (!m_db.exec(u"UPDATE messages SET state = 'cancelled', lane = NULL, reason = ?, updated_at = ? WHERE id = ?",
                   {reason::Cancelled.toString(), m_now, id})
        || !addHistory(id, State::Cancelled, detail))
        return false;
    --m_c.queued;
    m_c.addWaiting(m->assignedBox, -1);
    m->state = State::Cancelled;
    m->reason = reason::Cancelled.toString();
    m->updatedAt = utc(m_now);
    m->history.append(HistoryEntry{m->updatedAt, State::Cancelled, detail});
    result = Store::CancelResult::Cancelled;
    out = *m;
    return true;
}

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
    if (SweepClock* c = postgres() ? m_sweepClock : nullptr; c && c->maySkip(m_now)) {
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
    QSqlQuery& exp = m_db.query(postgres() ? stmt::SweepLocked : stmt::Expiring);
    if (!(postgres() ? m_db.exec(exp, {m_now, m_now, m_now, kExpireBatch}) : m_db.exec(exp, {m_now, kExpireBatch})))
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
    if (!postgres() && !m_db.exec(stmt::DueNow, {m_now}))
        return false;
    m_swept = true;
    if (m_sweepClock)
        m_sweepClock->swept(m_now, m_moreToExpire);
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
            if (postgres()) {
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
        if (!postgres())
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
    if (postgres() && boxes.size() > 1) {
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

bool Queue::record(const QList<OutcomeRecord>& outcomes)
{
    if (postgres())
        return recordTogether(outcomes);
    for (const OutcomeRecord& o : outcomes) {
        QSqlQuery& q = postgres() ? m_db.query(stmt::SendingLocked)
                                  : m_db.query(u"SELECT state, attempts, assigned_box FROM messages WHERE id = ?");
        if (!m_db.exec(q, {o.id}))
            return false;
        if (!q.next()) {
            q.finish();
            qCWarning(lcStore) << "store: an outcome for message" << o.id << "which does not exist";
            continue;
        }
        const QString state = q.value(0).toString();
        const int attempts = q.value(1).toInt() + (o.counted ? 1 : 0);
        const QString assigned = q.value(2).toString();
        q.finish();
        // Only the send in flight has an outcome; a late one (the message was
        // settled at a restart meanwhile, or is another box's now) is dropped.
        if (state != stateName(State::Sending) || (!o.box.isEmpty() && o.box != assigned)) {
            qCWarning(lcStore).noquote() << "store: an outcome from" << o.box << "for message" << o.id << "which is"
                                         << state << "at" << assigned << "(dropped)";
            continue;
        }
        const QString detail = !o.detail.isEmpty() ? o.detail
                               : !o.reason.isEmpty() ? o.reason
                                                     : stateName(o.state).toString();
        if (o.state == State::Queued) {
            const qint64 due = o.dueAt.isValid() ? o.dueAt.toMSecsSinceEpoch() : m_now;
            if (!m_db.exec(u"UPDATE messages SET state = 'queued', lane = ?, lease_until = NULL, reason = '', attempts = ?,"
                           " due_at = ?, updated_at = ? WHERE id = ?",
                           {due > m_now ? 1 : 0, attempts, due, m_now, o.id}))
                return false;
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
        BoxTotals& t = m_totals[assigned];
        t.sent += o.state == State::Sent;
        t.failed += o.state == State::Failed;
        t.unknown += o.state == State::Unknown;
        t.reported = true;
    }
    return true;
}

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

bool Queue::recordRound(const QList<OutcomeRecord>& outcomes)
{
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

bool Queue::flush()
{
    // PostgreSQL: every box's row in one statement, since each round trip to
    // the server costs more than the row itself.
    if (postgres()) {
        QStringList boxes;
        QList<QVariant> sent, failed, unknown, reported;
        for (auto it = m_totals.cbegin(); it != m_totals.cend(); ++it) {
            if (it.key().isEmpty())
                continue;
            boxes << it.key();
            sent << it->sent;
            failed << it->failed;
            unknown << it->unknown;
            reported << (it->reported ? QVariant(m_now) : QVariant());
        }
        if (!boxes.isEmpty()
            && !m_db.exec(stmt::AddBoxTotals, {textArray(boxes), numberArray(sent), numberArray(failed),
                                               numberArray(unknown), numberArray(reported)}))
            return false;
        m_totals.clear();
    }
    // One row per box for the whole transaction, however many outcomes it holds.
    for (auto it = m_totals.cbegin(); it != m_totals.cend(); ++it) {
        if (it.key().isEmpty())
            continue;
        if (!m_db.exec(u"INSERT INTO box_stats (box, sent, failed, unknown, last_report_at) VALUES (?, ?, ?, ?, ?)"
                       " ON CONFLICT (box) DO UPDATE SET sent = box_stats.sent + excluded.sent,"
                       " failed = box_stats.failed + excluded.failed,"
                       " unknown = box_stats.unknown + excluded.unknown,"
                       " last_report_at = COALESCE(excluded.last_report_at, box_stats.last_report_at)",
                       {it.key(), it->sent, it->failed, it->unknown,
                        it->reported ? QVariant(m_now) : null<qint64>()}))
            return false;
    }
    m_totals.clear();
    if (!writeWebhookEvents())
        return false;
    if (m_notify && postgres()) {
        QSqlQuery& q = m_db.query(stmt::NotifyQueued);
        if (!m_db.exec(q))
            return false;
        q.finish();
    }
    m_notify = false;
    return true;
}

bool Queue::releaseBox(const QString& box, qint64 limit, qint64& released)
{
    released = 0;
    if (box.isEmpty())
        return true;
    // One statement per lane, each over that lane's index; the oldest first,
    // at most `limit` in all.
    const bool pg = postgres();
    for (QStringView sql : {pg ? stmt::ReleaseDueLocked : stmt::ReleaseDue,
                            pg ? stmt::ReleaseWaitingLocked : stmt::ReleaseWaiting}) {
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

bool Queue::storeIncoming(const Incoming& in, qint64 dedupeWindowMs, bool& duplicate, qint64& id)
{
    duplicate = false;
    id = 0;
    const qint64 received = in.receivedAt.isValid() ? in.receivedAt.toMSecsSinceEpoch() : m_now;
    if (dedupeWindowMs > 0) {
        // The same frame from the same box again within the window is taken
        // for a repeat of the one stored, not for a new message.
        QSqlQuery& q = m_db.query(stmt::InboxRepeat);
        if (!m_db.exec(q, {in.box, in.from, in.time, in.text, received - dedupeWindowMs, received + dedupeWindowMs}))
            return false;
        if (q.next()) {
            duplicate = true;
            id = q.value(0).toLongLong();
        }
        q.finish();
        if (duplicate)
            return true;
    }
    return insert(u"INSERT INTO inbox (id, box, from_number, box_time, text, received_at) VALUES (?, ?, ?, ?, ?, ?)",
                  u"INSERT INTO inbox (box, from_number, box_time, text, received_at) VALUES (?, ?, ?, ?, ?)"
                  " RETURNING id",
                  m_c.nextInboxId, {in.box, in.from, in.time, in.text, received}, id)
        && addWebhookEvents(WebhookEvent::Incoming, id);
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
    QSqlQuery& q = m_db.query(postgres() ? stmt::SendingOwn : stmt::Sending);
    if (!(postgres() ? m_db.exec(q, {m_holder}) : m_db.exec(q)))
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
    if (!postgres())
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
    return !postgres() || m_db.exec(stmt::RenewWebhookLeases, {m_now + m_leaseMs, m_holder});
}

bool Queue::settleExpiredLeases(qint64 limit, qint64& settled, QStringList* changes)
{
    settled = 0;
    if (changes)
        changes->clear();
    if (!postgres())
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
    if (!postgres())
        return true;
    m_countersReloaded = true;
    return loadCounters(m_db, m_c);
}

bool Queue::registeredElsewhere(const QString& box, bool& registered)
{
    registered = false;
    if (!postgres() || box.isEmpty())
        return true;
    QSqlQuery& q = m_db.query(stmt::BoxRegistered);
    if (!m_db.exec(q, {box}))
        return false;
    registered = q.next();
    q.finish();
    return true;
}

bool Queue::registerBoxes(const QList<DaemonBox>& boxes, QStringList& elsewhere)
{
    elsewhere.clear();
    if (!postgres())
        return true;
    // A box taken out of this daemon's configuration goes with its row.
    if (!m_db.exec(stmt::ForgetOwnBoxes, {m_holder}))
        return false;
    if (!writeBoxRows(boxes))
        return false;
    QStringList names;
    for (const DaemonBox& b : boxes)
        names << b.box;
    QSqlQuery& q = m_db.query(stmt::BoxesOfOthers);
    if (!m_db.exec(q, {textArray(names), m_holder}))
        return false;
    QHash<QString, QString> others;
    while (q.next())
        others.insert(q.value(0).toString(), q.value(1).toString());
    q.finish();
    QSet<QString> told;
    for (const QString& box : std::as_const(names)) {
        const auto it = others.constFind(box);
        if (it != others.cend() && !told.contains(box)) {
            told.insert(box);
            elsewhere << QStringLiteral("%1 (also %2's)").arg(box, *it);
        }
    }
    return true;
}

bool Queue::writeBoxRows(const QList<DaemonBox>& boxes)
{
    // A name given twice: its last row, as when each was written in turn.
    QHash<QString, qsizetype> last;
    for (qsizetype i = 0; i < boxes.size(); ++i)
        last.insert(boxes[i].box, i);
    QStringList names, addresses, transports, states;
    QList<QVariant> ports, editions, up, parked, inFlight;
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        if (last.value(boxes[i].box) != i)
            continue;
        const DaemonBox& b = boxes[i];
        names << b.box;
        addresses << b.address;
        ports << int(b.port);
        transports << b.transport;
        editions << b.edition;
        states << b.state;
        up << (b.up ? 1 : 0);
        parked << (b.parked ? 1 : 0);
        inFlight << b.inFlight;
    }
    if (names.isEmpty())
        return true;
    return m_db.exec(stmt::WriteBoxRows, {m_holder, m_now, textArray(names), textArray(addresses), numberArray(ports),
                                          textArray(transports), numberArray(editions), textArray(states),
                                          numberArray(up), numberArray(parked), numberArray(inFlight)});
}

bool Queue::publishBoxes(const QList<DaemonBox>& boxes)
{
    if (!postgres())
        return true;
    return writeBoxRows(boxes);
}

bool Queue::daemonBoxes(QList<DaemonBox>& out)
{
    out.clear();
    if (!postgres())
        return true;
    QSqlQuery& q = m_db.query(stmt::DaemonBoxes);
    if (!m_db.exec(q))
        return false;
    while (q.next()) {
        DaemonBox b;
        b.daemon = q.value(0).toString();
        b.box = q.value(1).toString();
        b.address = q.value(2).toString();
        b.port = static_cast<quint16>(q.value(3).toUInt());
        b.transport = q.value(4).toString();
        b.edition = q.value(5).toInt();
        b.state = q.value(6).toString();
        b.up = q.value(7).toInt() != 0;
        b.parked = q.value(8).toInt() != 0;
        b.inFlight = q.value(9).toInt();
        b.updatedAt = utc(q.value(10));
        out.append(b);
    }
    q.finish();
    return true;
}

bool Queue::probe() { return m_db.exec(u"UPDATE store_probe SET at = ? WHERE id = 1", {m_now}); }

QString Queue::idList(const QList<qint64>& ids) const
{
    QString out;
    out.reserve(ids.size() * 8 + 2);
    out += postgres() ? u'{' : u'[';
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            out += u',';
        out += QString::number(ids[i]);
    }
    out += postgres() ? u'}' : u']';
    return out;
}

bool Queue::messagesIn(const QList<qint64>& ids, QHash<qint64, Message>& out)
{
    out.clear();
    if (ids.isEmpty())
        return true;
    const QString list = idList(ids);
    QSqlQuery& q = m_db.query(postgres() ? stmt::MessagesInArray : stmt::MessagesIn);
    if (!m_db.exec(q, {list}))
        return false;
    while (q.next()) {
        Message m = readMessage(q);
        out.insert(m.id, std::move(m));
    }
    q.finish();
    QSqlQuery& h = m_db.query(postgres() ? stmt::HistoriesInArray : stmt::HistoriesIn);
    if (!m_db.exec(h, {list}))
        return false;
    while (h.next()) {
        const auto it = out.find(h.value(0).toLongLong());
        if (it != out.end())
            it->history.append(readHistoryEntry(h, 1));
    }
    h.finish();
    return true;
}

bool Queue::message(qint64 id, std::optional<Message>& out)
{
    out.reset();
    QSqlQuery& q = m_db.query(u"SELECT " GW_MESSAGE_COLUMNS " FROM messages WHERE id = ?");
    if (!m_db.exec(q, {id}))
        return false;
    if (!q.next()) {
        q.finish();
        return true;
    }
    Message m = readMessage(q);
    q.finish();
    if (!history(id, m.history))
        return false;
    out = std::move(m);
    return true;
}

bool Queue::messages(std::optional<State> state, qint64 after, int limit, Page& out)
{
    out = Page{};
    limit = std::clamp(limit, 1, 1000);
    QSqlQuery& q = state ? m_db.query(stmt::PageByState)
                         : m_db.query(u"SELECT " GW_MESSAGE_COLUMNS " FROM messages WHERE id > ? ORDER BY id LIMIT ?");
    const bool ok = state ? m_db.exec(q, {stateName(*state).toString(), after, limit + 1})
                          : m_db.exec(q, {after, limit + 1});
    if (!ok)
        return false;
    readPage(q, limit, out.messages, out.next, readMessage);
    return true;
}

bool Queue::inbox(qint64 after, int limit, InboxPage& out)
{
    out = InboxPage{};
    limit = std::clamp(limit, 1, 1000);
    QSqlQuery& q = m_db.query(u"SELECT id, box, from_number, box_time, text, received_at FROM inbox"
                              " WHERE id > ? ORDER BY id LIMIT ?");
    if (!m_db.exec(q, {after, limit + 1}))
        return false;
    readPage(q, limit, out.messages, out.next, [](QSqlQuery& row) {
        return Incoming{row.value(0).toLongLong(), row.value(1).toString(), row.value(2).toString(),
                        row.value(3).toString(), row.value(4).toString(), utc(row.value(5))};
    });
    return true;
}

bool Queue::boxCounts(QList<BoxCounts>& out)
{
    out.clear();
    QHash<QString, BoxCounts> byBox;
    QSqlQuery& q = m_db.query(u"SELECT box, sent, failed, unknown, last_report_at FROM box_stats");
    if (!m_db.exec(q))
        return false;
    while (q.next()) {
        BoxCounts& b = byBox[q.value(0).toString()];
        b.sent = q.value(1).toLongLong();
        b.failed = q.value(2).toLongLong();
        b.unknown = q.value(3).toLongLong();
        b.lastReportAt = utc(q.value(4));
    }
    q.finish();
    for (auto it = m_c.waiting.cbegin(); it != m_c.waiting.cend(); ++it) {
        if (!it.key().isEmpty())
            byBox[it.key()].waiting = it.value();
    }
    for (auto it = byBox.begin(); it != byBox.end(); ++it) {
        it->box = it.key();
        out.append(*it);
    }
    std::sort(out.begin(), out.end(), [](const BoxCounts& a, const BoxCounts& b) { return a.box < b.box; });
    return true;
}

}  // namespace gw::sql
