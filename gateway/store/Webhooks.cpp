// The webhooks' events in the store: left in the transaction of the change
// that raises them, handed to the sender a few at a time, and settled by
// what each try came to.
#include <store/Queue.h>
#include <store/Rows.h>
#include <store/Statements.h>
#include <store/Writer.h>

#include <QCryptographicHash>
#include <QUrl>

#include <algorithm>
#include <array>

namespace gw::sql {

namespace {

// The insert of `rows` events on SQLite (1 to kWebhookEventsPerInsert),
// made once: the store keeps a prepared statement by its text's place.
QStringView addWebhookEventsNumbered(qsizetype rows)
{
    static const std::array<QString, stmt::kWebhookEventsPerInsert> texts = [] {
        std::array<QString, stmt::kWebhookEventsPerInsert> t;
        for (qsizetype n = 1; n <= stmt::kWebhookEventsPerInsert; ++n) {
            QString s = stmt::AddWebhookEventsNumberedHead.toString();
            for (qsizetype i = 0; i < n; ++i)
                s += i == 0 ? QStringView(u"(?, ?, ?, ?)") : QStringView(u", (?, ?, ?, ?)");
            s += u')';
            t[n - 1] = std::move(s);
        }
        return t;
    }();
    return texts[rows - 1];
}

// The key of a receiver's row: a digest of its whole URL, so that a
// password or a token in it never reaches the queue's file.
QString urlKey(const QString& url)
{
    const QByteArray whole = QUrl(url).toString(QUrl::FullyEncoded).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex());
}

WebhookEventRow readRow(const QSqlQuery& q)
{
    WebhookEventRow r;
    r.id = q.value(0).toLongLong();
    r.webhook = q.value(1).toString();
    r.type = webhookEventFromName(q.value(2).toString()).value_or(WebhookEvent::Sent);
    r.subjectId = q.value(3).toLongLong();
    r.at = utc(q.value(4));
    r.state = q.value(5).toString();
    r.attempts = q.value(6).toInt();
    r.lastError = q.value(7).toString();
    r.updatedAt = utc(q.value(8));
    return r;
}

}  // namespace

bool registerWebhooks(Database& db, const QList<WebhookSubscription>& webhooks, WebhookTable& table)
{
    table = WebhookTable{};
    if (webhooks.isEmpty())
        return true;
    if (!db.begin())
        return false;
    for (const WebhookSubscription& w : webhooks) {
        // Two daemons starting together on one server may both add it: the
        // second finds the first's row.
        const QString key = urlKey(w.url);
        QSqlQuery& q = db.query(u"SELECT id FROM webhooks WHERE url_key = ?");
        if (!db.exec(u"INSERT INTO webhooks (url_key, url) VALUES (?, ?) ON CONFLICT (url_key) DO NOTHING",
                     {key, shownWebhookUrl(w.url)})
            || !db.exec(q, {key}) || !q.next()) {
            db.rollback();
            return false;
        }
        const qint64 id = q.value(0).toLongLong();
        q.finish();
        table.ids.insert(w.url, id);
        for (const WebhookEvent e : w.events) {
            QList<qint64>& list = table.subscribers[int(e)];
            if (!list.contains(id))
                list.append(id);
        }
    }
    if (!db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

bool Queue::addWebhookEvents(WebhookEvent event, qint64 subjectId)
{
    if (!m_webhooks)
        return true;
    for (const qint64 webhook : m_webhooks->subscribersOf(event)) {
        m_newEvents.append(NewEvent{webhook, event, subjectId});
        ++m_webhookEventsAdded;
    }
    return true;
}

bool Queue::writeWebhookEvents()
{
    if (m_newEvents.isEmpty())
        return true;
    // A busy minute raises an event for every outcome: one statement for the
    // transaction's events, instead of one for each, keeps a receiver's cost
    // to the boxes' sends small.
    const QList<NewEvent> events = std::exchange(m_newEvents, {});
    if (batched()) {
        QList<QVariant> webhooks, subjects;
        QStringList types;
        for (const NewEvent& e : events) {
            webhooks << e.webhook;
            types << webhookEventName(e.type).toString();
            subjects << e.subject;
        }
        return m_db.exec(stmt::AddWebhookEvents,
                         {m_now, m_now, m_now, m_now, numberArray(webhooks), textArray(types), numberArray(subjects)});
    }
    // SQLite has no arrays: the rows' values are bound, a few dozen rows a
    // statement, numbered from the next free id in the order raised.
    for (qsizetype from = 0; from < events.size(); from += stmt::kWebhookEventsPerInsert) {
        const qsizetype rows = std::min(stmt::kWebhookEventsPerInsert, events.size() - from);
        QList<QVariant> values{m_now, m_now, m_now, m_now};
        values.reserve(4 + 4 * rows);
        for (qsizetype i = from; i < from + rows; ++i) {
            const NewEvent& e = events[i];
            values << m_c.nextWebhookEventId + i << e.webhook << webhookEventName(e.type).toString() << e.subject;
        }
        if (!m_db.exec(m_db.query(addWebhookEventsNumbered(rows)), values))
            return false;
    }
    m_c.nextWebhookEventId += events.size();
    return true;
}

bool Queue::incoming(qint64 id, std::optional<Incoming>& out)
{
    out.reset();
    QSqlQuery& q = m_db.query(u"SELECT id, box, from_number, box_time, %TEXT%, received_at FROM inbox WHERE id = ?");
    if (!m_db.exec(q, {id}))
        return false;
    if (q.next())
        out = Incoming{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                       q.value(4).toString(), utc(q.value(5))};
    q.finish();
    return true;
}

bool Queue::releaseHeldWebhookEvents(bool own, qint64 limit, qint64& released)
{
    released = 0;
    QSqlQuery* q = nullptr;
    bool ok = false;
    if (own && !shared()) {
        // One daemon on a file: whatever is held was this one's.
        q = &m_db.query(stmt::WebhookHeldAll);
        ok = m_db.exec(*q);
    } else if (own) {
        q = &m_db.query(stmt::WebhookHeldOwn);
        ok = m_db.exec(*q, {m_holder});
    } else if (shared()) {
        q = &m_db.query(stmt::WebhookLeaseRanOut);
        ok = m_db.exec(*q, {m_now, limit});
    } else {
        return true;
    }
    if (!ok)
        return false;
    released = q->numRowsAffected();
    q->finish();
    return true;
}

bool Queue::takeWebhookEvents(qint64 webhookId, const QString& url, int limit, QList<WebhookDelivery>& out,
                              QDateTime& nextDue)
{
    out.clear();
    nextDue = QDateTime();
    // The retries whose time has come join the due events, in id order.
    if (!m_db.exec(stmt::WebhookDueNow, {webhookId, m_now}))
        return false;
    QSqlQuery& take = m_db.query(m_stmt.webhookTake);
    if (!m_db.exec(take, {m_holder, m_now + m_leaseMs, m_now, webhookId, std::clamp(limit, 1, 1000)}))
        return false;
    while (take.next()) {
        WebhookDelivery w;
        w.id = take.value(0).toLongLong();
        w.url = url;
        w.type = webhookEventFromName(take.value(1).toString()).value_or(WebhookEvent::Sent);
        w.subjectId = take.value(2).toLongLong();
        w.at = utc(take.value(3));
        w.attempts = take.value(4).toInt();
        w.since = utc(take.value(5));
        out.append(std::move(w));
    }
    take.finish();
    std::sort(out.begin(), out.end(), [](const WebhookDelivery& a, const WebhookDelivery& b) { return a.id < b.id; });
    QSqlQuery& next = m_db.query(stmt::WebhookNextDue);
    if (!m_db.exec(next, {webhookId}) || !next.next())
        return false;
    nextDue = utc(next.value(0));
    next.finish();
    return true;
}

bool Queue::fillWebhookDeliveries(QList<WebhookDelivery>& deliveries, bool& complete)
{
    complete = true;
    QList<qint64> messageIds;
    for (const WebhookDelivery& w : std::as_const(deliveries)) {
        if (w.type != WebhookEvent::Incoming)
            messageIds.append(w.subjectId);
    }
    QHash<qint64, Message> messages;
    if (!messagesIn(messageIds, messages))
        return false;
    for (WebhookDelivery& w : deliveries) {
        if (w.type == WebhookEvent::Incoming) {
            if (!incoming(w.subjectId, w.incoming))
                return false;
            complete = complete && w.incoming.has_value();
        } else if (const auto it = messages.constFind(w.subjectId); it != messages.cend()) {
            w.message = *it;
        } else {
            complete = false;
        }
    }
    return true;
}

bool Queue::claimWebhookEvents(qint64 webhookId, const QString& url, int limit, QList<WebhookDelivery>& out,
                               QDateTime& nextDue)
{
    bool complete = true;
    return takeWebhookEvents(webhookId, url, limit, out, nextDue) && fillWebhookDeliveries(out, complete);
}

bool Queue::recordWebhookOutcomes(const QList<WebhookOutcome>& outcomes)
{
    // Those delivered, the most of them by far, in one statement.
    QList<qint64> delivered;
    for (const WebhookOutcome& o : outcomes) {
        if (o.delivered)
            delivered.append(o.id);
    }
    QSet<qint64> applied;
    if (!delivered.isEmpty()) {
        QSqlQuery& q = m_db.query(m_stmt.webhooksDelivered);
        if (!m_db.exec(q, {m_now, idList(delivered), m_holder}))
            return false;
        while (q.next())
            applied.insert(q.value(0).toLongLong());
        q.finish();
    }
    for (const WebhookOutcome& o : outcomes) {
        if (o.delivered) {
            if (!applied.contains(o.id))
                dropWebhookOutcome(o.id);
            continue;
        }
        QSqlQuery* q = nullptr;
        bool ok = false;
        if (o.untried) {
            q = &m_db.query(stmt::WebhookGivenBack);
            ok = m_db.exec(*q, {m_now, o.id, m_holder});
        } else if (o.nextTry.isValid()) {
            const qint64 next = o.nextTry.toMSecsSinceEpoch();
            q = &m_db.query(stmt::WebhookAgain);
            ok = m_db.exec(*q, {next > m_now ? 1 : 0, next, o.error, m_now, o.id, m_holder});
        } else {
            q = &m_db.query(stmt::WebhookGaveUp);
            ok = m_db.exec(*q, {o.error, m_now, o.id, m_holder});
        }
        if (!ok)
            return false;
        const int changed = q->numRowsAffected();
        q->finish();
        if (changed == 0)
            dropWebhookOutcome(o.id);
    }
    return true;
}

void Queue::dropWebhookOutcome(qint64 id)
{
    // Its lease ran out meanwhile and another daemon has it, or it was
    // released at a restart: that one's outcome counts, not this.
    qCWarning(lcStore) << "store: an outcome for webhook event" << id << "which this daemon no longer holds"
                       << "(dropped)";
}

bool Queue::failedWebhookEvents(qint64 after, int limit, WebhookEventPage& out)
{
    out = WebhookEventPage{};
    limit = std::clamp(limit, 1, 1000);
    QSqlQuery& q = m_db.query(stmt::FailedWebhookEvents);
    if (!m_db.exec(q, {after, limit + 1}))
        return false;
    readPage(q, limit, out.events, out.next, readRow);
    return true;
}

bool Queue::webhookEventRow(qint64 id, std::optional<WebhookEventRow>& out)
{
    out.reset();
    QSqlQuery& q = m_db.query(stmt::WebhookEventById);
    if (!m_db.exec(q, {id}))
        return false;
    if (q.next())
        out = readRow(q);
    q.finish();
    return true;
}

bool Queue::retryWebhookEvent(qint64 id, Store::RetryResult& result, WebhookEventRow& row)
{
    result = Store::RetryResult::NotFound;
    QSqlQuery& q = m_db.query(m_stmt.failedWebhookEvent);
    if (!m_db.exec(q, {id}))
        return false;
    if (!q.next()) {
        q.finish();
        return true;
    }
    const qint64 webhook = q.value(0).toLongLong();
    q.finish();
    // Its receiver is gone from the configuration: nobody would try it.
    if (!m_webhooks || !m_webhooks->configured(webhook)) {
        result = Store::RetryResult::NotConfigured;
        std::optional<WebhookEventRow> r;
        if (!webhookEventRow(id, r))
            return false;
        row = r.value_or(WebhookEventRow{});
        return true;
    }
    // A run of tries of its own: the give-up time counts from now.
    if (!m_db.exec(u"UPDATE webhook_events SET state = 'pending', lane = 0, attempts = 0, due_at = ?, since = ?,"
                   " last_error = '', updated_at = ? WHERE id = ?",
                   {m_now, m_now, m_now, id}))
        return false;
    std::optional<WebhookEventRow> r;
    if (!webhookEventRow(id, r) || !r)
        return false;
    row = *r;
    result = Store::RetryResult::Retried;
    ++m_webhookEventsAdded;
    return true;
}

}  // namespace gw::sql

namespace gw {

namespace {

struct WebhookClaim {
    QList<WebhookDelivery> deliveries;
    QDateTime nextDue;
};
using WebhookClaimDone = std::function<void(QList<WebhookDelivery>, QDateTime)>;

void answerWebhookClaim(StoreWorker* w, const WebhookClaimDone& done, WebhookClaim claim)
{
    w->post([done, claim = std::move(claim)] {
        if (done)
            done(claim.deliveries, claim.nextDue);
    });
}

WebhookClaim webhookClaimFailed()
{
    return {{}, QDateTime::currentDateTimeUtc().addSecs(1)};
}

// The messages of events taken, read on the reader when `reader`, else on
// the writer after its commits. What the reader cannot read, or does not
// find (it may still have the file that the writer has just let go of), the
// writer reads; what neither can read is given back, due again, no try
// counted.
void fillWebhookClaim(StoreWorker* w, StoreWorker* reader, std::shared_ptr<WebhookClaim> claim,
                      WebhookClaimDone done)
{
    auto filled = std::make_shared<QList<WebhookDelivery>>();
    auto complete = std::make_shared<bool>(false);
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [claim, filled, complete](sql::Queue& q) {
        *filled = claim->deliveries;
        return q.fillWebhookDeliveries(*filled, *complete);
    };
    job.finish = [w, reader, claim, filled, complete, done = std::move(done)](bool ok) {
        if (ok && (*complete || !reader)) {
            answerWebhookClaim(w, done, WebhookClaim{std::move(*filled), claim->nextDue});
        } else if (reader) {
            fillWebhookClaim(w, nullptr, claim, done);
        } else {
            QList<WebhookOutcome> back;
            for (const WebhookDelivery& d : std::as_const(claim->deliveries))
                back.append(WebhookOutcome{d.id, false, {}, {}, true});
            submitWrite(
                w, [back](sql::Queue& q) { return q.recordWebhookOutcomes(back); }, {});
            answerWebhookClaim(w, done, webhookClaimFailed());
        }
    };
    (reader ? reader : w)->submit(std::move(job));
}

}  // namespace

void Store::claimWebhookEvents(QString url, int limit, WebhookClaimDone done)
{
    auto claim = std::make_shared<WebhookClaim>();
    StoreWorker* w = m_worker.get();
    StoreWorker* reader = m_reads.get();
    Job job;
    job.run = [claim, url = std::move(url), limit, w, reader](sql::Queue& q) {
        *claim = WebhookClaim{};
        const qint64 id = w->webhookId(url);
        // A receiver this store was not opened with has no events.
        if (id == 0)
            return true;
        // With a reader, the messages are read beside the writer once the
        // take has committed.
        return reader ? q.takeWebhookEvents(id, url, limit, claim->deliveries, claim->nextDue)
                      : q.claimWebhookEvents(id, url, limit, claim->deliveries, claim->nextDue);
    };
    job.finish = [claim, done = std::move(done), w, reader](bool ok) {
        if (!ok)
            answerWebhookClaim(w, done, webhookClaimFailed());
        else if (reader && !claim->deliveries.isEmpty())
            fillWebhookClaim(w, reader, claim, done);
        else
            answerWebhookClaim(w, done, std::move(*claim));
    };
    m_worker->submit(std::move(job));
}

void Store::recordWebhookOutcomes(QList<WebhookOutcome> outcomes, std::function<void(bool)> done)
{
    submitWrite(
        m_worker.get(),
        [outcomes = std::move(outcomes)](sql::Queue& q) { return q.recordWebhookOutcomes(outcomes); },
        std::move(done));
}

void Store::failedWebhookEvents(qint64 after, int limit, std::function<void(bool, WebhookEventPage)> done)
{
    auto result = std::make_shared<WebhookEventPage>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result, after, limit](sql::Queue& q) { return q.failedWebhookEvents(after, limit, *result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        w->post([done, ok, r = ok ? std::move(*result) : WebhookEventPage{}] {
            if (done)
                done(ok, r);
        });
    };
    submitRead(m_worker.get(), m_reads.get(), std::move(job));
}

void Store::retryWebhookEvent(qint64 id, std::function<void(RetryResult, WebhookEventRow)> done)
{
    struct Result {
        RetryResult kind = RetryResult::StoreFailed;
        WebhookEventRow row;
    };
    auto result = std::make_shared<Result>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [result, id](sql::Queue& q) {
        *result = Result{};
        return q.retryWebhookEvent(id, result->kind, result->row);
    };
    job.finish = [result, done = std::move(done), w](bool ok) {
        Result r = ok ? std::move(*result) : Result{};
        w->post([done, r = std::move(r)] {
            if (done)
                done(r.kind, r.row);
        });
    };
    m_worker->submit(std::move(job));
}

}  // namespace gw
