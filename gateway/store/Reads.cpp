// The reads for the API, the status page and the webhooks' bodies: a
// message with its history, several by id, a page of the queue or the
// inbox, the boxes' counts. On SQLite they run on the reader's connection
// beside the writer (see submitRead). The queue's counts by state are
// Stats.cpp.
#include <store/Queue.h>
#include <store/Rows.h>
#include <store/Statements.h>
#include <store/Writer.h>

#include <algorithm>

namespace gw::sql {

// Reads messages, inbox pages and box counts back from the database and hands them to callbacks.
// Each Store method wraps a Queue read in a job: run fills a shared result on the Queue it is
// given, and finish posts that result to the callback through the worker. The Queue reads return
// false only for a failed statement; finding nothing is a success with an empty result. The page
// reads share one scheme, in which one row more than asked for shows whether another page follows.
bool Queue::messagesIn(const QList<qint64>& ids, QHash<qint64, Message>& out)
{
    out.clear();
    // No ids means an empty answer without a query.
    if (ids.isEmpty())
        return true;
    const QString list = idList(ids);
    QSqlQuery& q = m_db.query(m_stmt.messagesIn);
    if (!m_db.exec(q, {list}))
        return false;
    while (q.next()) {
        Message m = readMessage(q);
        out.insert(m.id, std::move(m));
    }
    q.finish();
    QSqlQuery& h = m_db.query(m_stmt.historiesIn);
    if (!m_db.exec(h, {list}))
        return false;
    while (h.next()) {
        // Histories are matched to messages by the id in column 0, and the entry itself starts at
        // column 1. Rows for a message that the first query did not return are skipped.
        const auto it = out.find(h.value(0).toLongLong());
        if (it != out.end())
            it->history.append(readHistoryEntry(h, 1));
    }
    h.finish();
    return true;
}

// There are three results: false for a failed statement, true with out empty when no such message
// exists, and true with the message and its history.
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
    // Set last, so a failure while reading the history leaves out empty rather than holding a
    // message without its history.
    out = std::move(m);
    return true;
}

// The parameter after is exclusive and takes the previous page's next. With limit 2 and ids 5, 6
// and 9, three rows are fetched, the page holds 5 and 6, and next is 6; the following call finds 9
// and leaves next unset.
bool Queue::messages(std::optional<State> state, qint64 after, int limit, Page& out)
{
    out = Page{};
    // A limit of 0 becomes 1 and one of 5000 becomes 1000, which also keeps limit + 1 from
    // overflowing.
    limit = std::clamp(limit, 1, 1000);
    QSqlQuery& q = state ? m_db.query(stmt::PageByState)
                         : m_db.query(u"SELECT " GW_MESSAGE_COLUMNS " FROM messages WHERE id > ? ORDER BY id LIMIT ?");
    // The values bound must match the statement picked above: the state comes first only in the
    // filtered one.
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
    QSqlQuery& q = m_db.query(u"SELECT id, box, from_number, box_time, %TEXT%, received_at FROM inbox"
                              " WHERE id > ? ORDER BY id LIMIT ?");
    if (!m_db.exec(q, {after, limit + 1}))
        return false;
    readPage(q, limit, out.messages, out.next, [](QSqlQuery& row) {
        // The fields are filled by position, so the order of the selected columns and that of
        // Incoming's members have to change together.
        return Incoming{row.value(0).toLongLong(), row.value(1).toString(), row.value(2).toString(),
                        row.value(3).toString(), row.value(4).toString(), utc(row.value(5))};
    });
    return true;
}

// Joins two sources by box name: the totals stored in box_stats and the waiting messages from the
// counters in memory. A box found in just one of them is listed too.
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
        // The empty key stands for messages assigned to nobody, which belong to no box's line.
        if (!it.key().isEmpty())
            byBox[it.key()].waiting = it.value();
    }
    for (auto it = byBox.begin(); it != byBox.end(); ++it) {
        // The name is set here for all entries, since either source may have created them.
        it->box = it.key();
        out.append(*it);
    }
    // A QHash has no fixed order, so without the sort the list could come out differently from one
    // call to the next.
    std::sort(out.begin(), out.end(), [](const BoxCounts& a, const BoxCounts& b) { return a.box < b.box; });
    return true;
}

}  // namespace gw::sql

namespace gw {

void Store::message(qint64 id, std::function<void(std::optional<Message>)> done)
{
    // run and finish are separate closures, so the result lives in a shared pointer that both hold
    // until the job is done.
    auto result = std::make_shared<std::optional<Message>>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, id](sql::Queue& q) { return q.message(id, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        // The result is moved into the posted closure, which owns it from then on. A failed read
        // and a message that does not exist both arrive as nullopt.
        w->post([done, r = ok ? std::move(*result) : std::nullopt] {
            if (done)
                done(r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::messages(std::optional<State> state, qint64 after, int limit, std::function<void(Page)> done)
{
    auto result = std::make_shared<Page>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, state, after, limit](sql::Queue& q) { return q.messages(state, after, limit, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        // A failed read arrives as an empty page without next, the same as a page past the last
        // message.
        w->post([done, r = ok ? std::move(*result) : Page{}] {
            if (done)
                done(r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::inbox(qint64 after, int limit, std::function<void(InboxPage)> done)
{
    auto result = std::make_shared<InboxPage>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, after, limit](sql::Queue& q) { return q.inbox(after, limit, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, r = ok ? std::move(*result) : InboxPage{}] {
            if (done)
                done(r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::boxCounts(std::function<void(QList<BoxCounts>)> done)
{
    auto result = std::make_shared<QList<BoxCounts>>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result](sql::Queue& q) { return q.boxCounts(*result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        // A failure gives an empty list, so a partly filled result does not reach the callback.
        w->post([done, r = ok ? std::move(*result) : QList<BoxCounts>{}] {
            if (done)
                done(r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

// Unlike the other reads, this one passes ok on, so the callback can tell a failure from figures
// that are all empty. The mark is moved into the job, which may run after the caller has returned.
void Store::stats(qint64 from, StatsMark mark, std::function<void(bool, QueueStats)> done)
{
    auto result = std::make_shared<QueueStats>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, from, mark = std::move(mark)](sql::Queue& q) { return q.stats(from, mark, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, ok, r = ok ? std::move(*result) : QueueStats{}] {
            if (done)
                done(ok, r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

}  // namespace gw
