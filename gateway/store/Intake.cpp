// Intake: a new message from an account (one, or on PostgreSQL several of a
// group together), its cancel while it is still queued, and an incoming
// message from a box.
#include <store/Queue.h>
#include <store/Rows.h>
#include <store/Statements.h>
#include <store/Writer.h>

#include <algorithm>

namespace gw::sql {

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
    // State and times are set here, not read back from the database, so the message handed to the
    // caller must agree with what the insert statements write.
    m.state = State::Queued;
    m.onUnknown = nm.onUnknown;
    // One instant for the three times: a new message is due at once.
    m.createdAt = m.updatedAt = m.dueAt = utc(m_now);
    m.expiresAt = nm.expiresAt.isValid() ? nm.expiresAt.toUTC() : QDateTime();
    return m;
}

// Returns false only when the store failed, which rolls the group back. A refusal (conflict,
// unknown box, full queue) is a normal result: true, with the reason in out.kind. The key is
// looked up before the queue limit, so a repeated request still gets its message while the queue
// is full.
bool Queue::enqueue(const NewMessage& nm, qint64 maxQueued, EnqueueResult& out)
{
    // The group may be rolled back and run again with the same result object, so what an earlier
    // attempt left is cleared.
    out = EnqueueResult{};
    if (!nm.idempotencyKey.isEmpty()) {
        QSqlQuery& q = m_db.query(stmt::ByKey);
        if (!m_db.exec(q, {nm.idempotencyKey}))
            return false;
        if (q.next()) {
            // Both columns are copied before finish() ends the row.
            const qint64 id = q.value(0).toLongLong();
            const QString seenHash = q.value(1).toString();
            q.finish();
            // The same key with a different request is a conflict; only the same request again
            // gets the stored message.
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
    // m_c is the group's working copy of the counters, so messages accepted earlier in the same
    // transaction count: with a limit of 100 and 99 queued, the first is created and the second
    // refused.
    if (m_c.queued >= maxQueued) {
        out.kind = EnqueueResult::Kind::QueueFull;
        return true;
    }

    Message m = newQueued(nm);
    // Eleven values, in the order of the columns. The plain INSERT below has twelve placeholders,
    // the id being the first; the batched statement takes two more for the history row, its time
    // and its text.
    QList<QVariant> values{m.to, m.text, m.box, m.assignedBox, onUnknownName(m.onUnknown).toString(), m_now, m_now,
                           msOrNull(m.expiresAt), m_now, textOrNull(nm.idempotencyKey),
                           nm.idempotencyKey.isEmpty() ? null<QString>() : QVariant(hashText(nm.requestHash))};
    const QString accepted = kAccepted.toString();
    if (batched()) {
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
    // Mirrors the history row just written, so the caller gets the full message without another
    // read.
    m.history.append(HistoryEntry{m.createdAt, State::Queued, accepted});
    // Changed only after the rows are written. If the group is rolled back, the working copy is
    // dropped with it.
    ++m_c.queued;
    m_c.addWaiting(m.assignedBox, 1);
    m_notify = true;
    out.kind = EnqueueResult::Kind::Created;
    out.message = std::move(m);
    return true;
}

// Does not look at idempotency keys or at boxes registered elsewhere; Store::enqueue offers only
// messages with neither. `out` runs parallel to `messages`, one result for each. False means that
// nothing of the group may stand.
bool Queue::enqueueTogether(const QList<const NewMessage*>& messages, qint64 maxQueued,
                            const QList<EnqueueResult*>& out)
{
    const QString accepted = kAccepted.toString();
    QList<qsizetype> taken;  // of messages, in the order they came
    for (qsizetype i = 0; i < messages.size(); ++i) {
        *out[i] = EnqueueResult{};
        // Those taken so far count as queued: with 98 queued and a limit of 100, the first two of
        // four messages are taken and the last two refused.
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
    // The k-th id goes to the k-th message taken, so a short answer cannot be used.
    if (ids.size() != taken.size())
        return false;
    // In the order the requests came, as one at a time would number them.
    std::sort(ids.begin(), ids.end());
    // Parallel arrays: the k-th entry of each belongs to the same message, so a column added here
    // needs one append per pass of the loop.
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
    // taken[k] leads back to the request's own place: if request 1 was refused, taken is {0, 2}
    // and made[1] answers out[2]. The box is counted before the message is moved away.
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
    // Where the dialect has a lock statement it runs before the read, so that the state tested
    // below is still the state when the update runs.
    if (!m_stmt.lockMessage.isEmpty() && !m_db.exec(m_stmt.lockMessage, {id}))
        return false;
    std::optional<Message> m;
    if (!message(id, m))
        return false;
    if (!m) {
        result = Store::CancelResult::NotFound;
        return true;
    }
    // The caller gets the message as it stands, to see why it cannot be cancelled. When nothing
    // was found, `out` is left alone.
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
    // The reverse of what enqueue() counted, under the same assigned box; missing either would
    // leave the limit or the box's waiting count wrong.
    --m_c.queued;
    m_c.addWaiting(m->assignedBox, -1);
    // Brings the copy read above in line with the rows just written, so that it need not be read
    // again.
    m->state = State::Cancelled;
    m->reason = reason::Cancelled.toString();
    m->updatedAt = utc(m_now);
    m->history.append(HistoryEntry{m->updatedAt, State::Cancelled, detail});
    result = Store::CancelResult::Cancelled;
    out = *m;
    return true;
}

bool Queue::storeIncoming(const Incoming& in, qint64 dedupeWindowMs, bool& duplicate, qint64& id)
{
    duplicate = false;
    id = 0;
    // The box's message may come without a time of receipt; the time of this group stands in.
    const qint64 received = in.receivedAt.isValid() ? in.receivedAt.toMSecsSinceEpoch() : m_now;
    // A window of 0 or less turns the check off, and repeats are stored as new messages.
    if (dedupeWindowMs > 0) {
        // The same frame from the same box again within the window is taken
        // for a repeat of the one stored, not for a new message.
        QSqlQuery& q = m_db.query(stmt::InboxRepeat);
        // The window reaches both ways, as receipt times need not be stored in order: received at
        // 1'000'000 with a window of 60'000 looks from 940'000 to 1'060'000.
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
    // Two forms of one insert: the first takes the id as a sixth parameter, the second lets the
    // database number the row and return it. The event is added after the insert because it needs
    // the id that this fills in.
    return insert(u"INSERT INTO inbox (id, box, from_number, box_time, text, received_at) VALUES (?, ?, ?, ?, ?, ?)",
                  u"INSERT INTO inbox (box, from_number, box_time, text, received_at) VALUES (?, ?, ?, ?, ?)"
                  " RETURNING id",
                  m_c.nextInboxId, {in.box, in.from, in.time, in.text, received}, id)
        && addWebhookEvents(WebhookEvent::Incoming, id);
}

}  // namespace gw::sql

namespace gw {

void Store::enqueue(NewMessage message, std::function<void(EnqueueResult)> done)
{
    // Shared by run and finish, which the worker calls at different times; run may be called more
    // than once, so the message is const and not moved out.
    auto result = std::make_shared<EnqueueResult>();
    auto taken = std::make_shared<const NewMessage>(std::move(message));
    StoreWorker* w = m_worker.get();
    Job job;
    if (taken->idempotencyKey.isEmpty() && !taken->boxElsewhere) {
        // Offers the message for enqueueTogether(), which then fills the result without calling
        // run. The plain pointers stay valid because the run closure below owns both objects.
        // Messages with a key or a box elsewhere need the checks of Queue::enqueue().
        job.intake = taken.get();
        job.intakeResult = result.get();
    }
    job.run = [result, taken, w](sql::Queue& q) { return q.enqueue(*taken, w->options().maxQueued, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        // When the group failed, the result may still say Created from an attempt that was rolled
        // back, so it is replaced as a whole.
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
        // The default is the failure, so a fresh Result already carries the right answer when the
        // job fails.
        CancelResult kind = CancelResult::StoreFailed;
        Message message;
    };
    auto result = std::make_shared<Result>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [result, id](sql::Queue& q) {
        *result = Result{};
        // The reset above matters when the group runs again: an attempt that was rolled back may
        // have left Cancelled and its message here.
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
    // No reset is needed here: Queue::storeIncoming() clears both fields itself on each attempt.
    job.run = [result, message = std::move(message), dedupeWindowMs](sql::Queue& q) {
        return q.storeIncoming(message, dedupeWindowMs, result->duplicate, result->id);
    };
    job.finish = [result, done = std::move(done), w](bool ok) {
        // done gets (stored, duplicate, id). A repeat arrives as true, true and the id of the
        // message already stored; a failure as false, false, 0.
        if (done)
            w->post([done, ok, r = ok ? *result : Result{}] { done(ok, r.duplicate, r.id); });
    };
    m_worker->submit(std::move(job));
}

}  // namespace gw
