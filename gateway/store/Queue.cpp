// What every transaction of the queue shares: the counters kept in memory,
// the arrays that carry lists to PostgreSQL, a new row numbered by the
// dialect's rule, a message's history, and the end of a transaction (the
// boxes' totals, the webhooks' events, the other daemons told).
#include <store/Queue.h>

#include <store/Rows.h>
#include <store/Statements.h>

namespace gw::sql {

// Holds the shared groundwork of a queue transaction: array literals for list parameters, the
// counters, the insert of a numbered row, the history and the closing writes. loadCounters fills
// the counters from the tables, and insert then hands out ids from them where the database does
// not number rows itself. The other operations gather box totals, webhook events and the notify
// flag in the Queue object. flush writes those out, so it has to come after the last operation and
// before the commit.
QString textArray(const QStringList& texts)
{
    QString out = QStringLiteral("{");
    for (const QString& t : texts) {
        // More than the opening brace means an element came before. Even an empty text adds its
        // two quotes, so the comma after it is not lost.
        if (out.size() > 1)
            out += u',';
        QString quoted = t;
        // Backslashes are doubled before quotes are escaped; in the other order the backslash
        // added for a quote would be doubled too. With every element quoted, commas, braces and
        // the word NULL inside a text stay plain text.
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        out += u'"' + quoted + u'"';
    }
    return out + u'}';
}

// The values 7, null and 9 give {7,NULL,9}, so a null keeps its place and parallel arrays stay
// aligned. An empty list gives {}.
QString numberArray(const QList<QVariant>& numbers)
{
    QStringList parts;
    for (const QVariant& n : numbers)
        parts << (n.isNull() ? QStringLiteral("NULL") : QString::number(n.toLongLong()));
    return u'{' + parts.join(u',') + u'}';
}

// A box whose count falls to zero or below loses its entry, so the hash holds positive counts
// only. The reference n is dead after the removal and must not be used past it.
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
            // Both passes add up: 3 due and 2 waiting for a retry make 5 for the box.
            c.queued += n;
            c.addWaiting(q.value(0).toString(), n);
        }
        q.finish();
    }
    struct Next {
        QStringView sql;
        qint64* into;
    };
    // Each counter becomes the next free id: a highest id of 41 gives 42. MAX over an empty table
    // still returns a row, holding NULL, which gives 1.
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

Queue::Queue(Database& db, Counters& counters, qint64 nowMs)
    : m_db(db),
      m_c(counters),
      m_now(nowMs),
      m_dialect(dialectText(db.dialect())),
      m_stmt(stmt::statementsOf(db.dialect()))
{
}

// The two statements must list the same columns in the same order, apart from the leading id.
// Where the store numbers the rows, next moves on only after the insert succeeded, so a failed one
// uses up no id; with next at 42 the row gets 42 and next becomes 43.
bool Queue::insert(QStringView withId, QStringView returningId, qint64& next, QList<QVariant> values, qint64& id)
{
    if (!m_dialect.idsFromDatabase) {
        values.prepend(next);
        QSqlQuery& q = m_db.query(withId);
        const bool ok = m_db.exec(q, values);
        q.finish();
        if (ok)
            id = next++;
        return ok;
    }
    // Here next is left untouched, and the id has to be fetched from the returned row.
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

// Appends oldest first and does not clear out, so the caller passes an empty list.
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

bool Queue::flush()
{
    // PostgreSQL: every box's row in one statement, since each round trip to
    // the server costs more than the row itself.
    if (batched()) {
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
        // The cleared hash leaves the loop below nothing to do, so a batched transaction does not
        // add its totals twice.
        m_totals.clear();
    }
    // One row per box for the whole transaction, however many outcomes it holds.
    for (auto it = m_totals.cbegin(); it != m_totals.cend(); ++it) {
        if (it.key().isEmpty())
            continue;
        // The sums are added to the stored ones: 10 sent and 3 more give 13. A null report time
        // keeps the stored one.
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
    if (m_notify && shared()) {
        QSqlQuery& q = m_db.query(stmt::NotifyQueued);
        if (!m_db.exec(q))
            return false;
        q.finish();
    }
    m_notify = false;
    return true;
}

// A write, so it succeeds only while the database accepts changes; whether a row matched is not
// looked at.
bool Queue::probe() { return m_db.exec(u"UPDATE store_probe SET at = ? WHERE id = 1", {m_now}); }

// Only numbers and commas go between the dialect's brackets, so nothing needs quoting.
QString Queue::idList(const QList<qint64>& ids) const
{
    QString out;
    out.reserve(ids.size() * 8 + 2);
    out += m_stmt.listOpen;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            out += u',';
        out += QString::number(ids[i]);
    }
    out += m_stmt.listClose;
    return out;
}

}  // namespace gw::sql
