// The boxes that the daemons sharing a PostgreSQL queue show each other:
// each daemon's rows written at its start and as its boxes change, and read
// for GET /v1/boxes and for a message pinned to another daemon's box.
#include <store/Queue.h>
#include <store/Rows.h>
#include <store/Statements.h>
#include <store/Writer.h>

#include <QHash>
#include <QSet>

namespace gw::sql {

// Writes rows describing boxes, stamped with the holder that wrote them, to a queue shared between
// daemons, and reads them back. The Store methods at the end wrap the Queue methods in jobs for
// the worker and hand the outcome to the caller's callback. registerBoxes replaces this daemon's
// whole set, while publishBoxes only writes the rows it is given; both go through writeBoxRows. On
// a queue that is not shared, both of them and the two look-ups succeed without a query.
bool Queue::registeredElsewhere(const QString& box, bool& registered)
{
    registered = false;
    if (!shared() || box.isEmpty())
        return true;
    QSqlQuery& q = m_db.query(stmt::BoxRegistered);
    if (!m_db.exec(q, {box}))
        return false;
    registered = q.next();
    q.finish();
    return true;
}

// A name that another daemon has too is no failure: it is only reported in `elsewhere`, as "b1
// (also d2's)", and the rows stay written. False means that a statement failed.
bool Queue::registerBoxes(const QList<DaemonBox>& boxes, QStringList& elsewhere)
{
    elsewhere.clear();
    if (!shared())
        return true;
    // A box taken out of this daemon's configuration goes with its row.
    if (!m_db.exec(stmt::ForgetOwnBoxes, {m_holder}))
        return false;
    // Must follow the delete, which goes by this holder and would take the new rows as well.
    if (!writeBoxRows(boxes))
        return false;
    QStringList names;
    for (const DaemonBox& b : boxes)
        names << b.box;
    QSqlQuery& q = m_db.query(stmt::BoxesOfOthers);
    if (!m_db.exec(q, {textArray(names), m_holder}))
        return false;
    QHash<QString, QString> others;
    // Should several daemons have the same box, the row read last wins, so only one of them is
    // named.
    while (q.next())
        others.insert(q.value(0).toString(), q.value(1).toString());
    q.finish();
    QSet<QString> told;
    // Walks the names, not the hash, to report in the caller's order; `told` keeps a name given
    // twice from being reported twice.
    for (const QString& box : std::as_const(names)) {
        const auto it = others.constFind(box);
        if (it != others.cend() && !told.contains(box)) {
            told.insert(box);
            // The two-argument arg() fills both places in one pass, so a "%2" inside a box name
            // stays as it is.
            elsewhere << QStringLiteral("%1 (also %2's)").arg(box, *it);
        }
    }
    return true;
}

// Ignores each box's own `daemon` and `updatedAt`: m_holder and m_now are bound instead.
bool Queue::writeBoxRows(const QList<DaemonBox>& boxes)
{
    // A name given twice: its last row, as when each was written in turn.
    QHash<QString, qsizetype> last;
    // For the names a, b, a this holds a=2 and b=1, so the loop below skips index 0 and sends b,
    // then a.
    for (qsizetype i = 0; i < boxes.size(); ++i)
        last.insert(boxes[i].box, i);
    // Parallel arrays: one index across all nine is one box, so each box kept must append to every
    // one of them.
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
    // From registerBoxes, an empty list leaves this daemon without rows, the delete having run;
    // from publishBoxes it changes nothing.
    if (names.isEmpty())
        return true;
    return m_db.exec(stmt::WriteBoxRows, {m_holder, m_now, textArray(names), textArray(addresses), numberArray(ports),
                                          textArray(transports), numberArray(editions), textArray(states),
                                          numberArray(up), numberArray(parked), numberArray(inFlight)});
}

// Deletes nothing, so a box absent from the list keeps its earlier row.
bool Queue::publishBoxes(const QList<DaemonBox>& boxes)
{
    if (!shared())
        return true;
    return writeBoxRows(boxes);
}

bool Queue::daemonBoxes(QList<DaemonBox>& out)
{
    out.clear();
    if (!shared())
        return true;
    QSqlQuery& q = m_db.query(stmt::DaemonBoxes);
    if (!m_db.exec(q))
        return false;
    while (q.next()) {
        // Read by position: the order must match the columns that stmt::DaemonBoxes selects.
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

}  // namespace gw::sql

namespace gw {

void Store::registerBoxes(QList<DaemonBox> boxes, std::function<void(bool, QStringList)> done)
{
    // Filled by run and read by finish, so both hold it; after a failure the caller gets an empty
    // list, not a partial one.
    auto elsewhere = std::make_shared<QStringList>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [elsewhere, boxes = std::move(boxes)](sql::Queue& q) { return q.registerBoxes(boxes, *elsewhere); };
    job.finish = [elsewhere, done = std::move(done), w](bool ok) {
        if (done)
            w->post([done, ok, e = ok ? *elsewhere : QStringList()] { done(ok, e); });
    };
    m_worker->submit(std::move(job));
}

void Store::publishBoxes(QList<DaemonBox> boxes, std::function<void(bool)> done)
{
    submitWrite(
        m_worker.get(), [boxes = std::move(boxes)](sql::Queue& q) { return q.publishBoxes(boxes); }, std::move(done));
}

void Store::daemonBoxes(std::function<void(bool, QList<DaemonBox>)> done)
{
    auto result = std::make_shared<QList<DaemonBox>>();
    StoreWorker* w = m_worker.get();
    Job job;
    job.kind = Job::Kind::Read;
    job.run = [result](sql::Queue& q) { return q.daemonBoxes(*result); };
    job.finish = [result, done = std::move(done), w](bool ok) {
        // An empty list with ok true can mean a queue that is not shared; after a failure it comes
        // with ok false.
        w->post([done, ok, r = ok ? std::move(*result) : QList<DaemonBox>{}] {
            if (done)
                done(ok, r);
        });
    };
    m_worker->submit(std::move(job));
}

}  // namespace gw
