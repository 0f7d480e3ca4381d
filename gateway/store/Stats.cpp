#include <store/Queue.h>

namespace gw::sql {

// Counted in the database rather than kept in memory: a count kept by this
// process would miss the changes another gateway makes to a shared queue.
// The GROUP BY walks the (state, id) index only, never the rows themselves.
bool Queue::stats(QueueStats& out)
{
    out = QueueStats{};
    QSqlQuery& q = m_db.query(u"SELECT state, COUNT(*) FROM messages GROUP BY state");
    if (!m_db.exec(q))
        return false;
    while (q.next()) {
        if (const auto state = stateFromName(q.value(0).toString()))
            out.byState.insert(*state, q.value(1).toLongLong());
    }
    q.finish();
    struct Last {
        QStringView sql;
        qint64* into;
    };
    for (const Last& last : {Last{u"SELECT MAX(id) FROM messages", &out.lastMessageId},
                             Last{u"SELECT MAX(id) FROM inbox", &out.lastInboxId}}) {
        QSqlQuery& m = m_db.query(last.sql);
        if (!m_db.exec(m) || !m.next())
            return false;
        *last.into = m.value(0).isNull() ? 0 : m.value(0).toLongLong();
        m.finish();
    }
    return true;
}

}  // namespace gw::sql
