#include <store/Checkpointer.h>

#include <store/Database.h>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

namespace gw::sql {

namespace {

QString checkpointerName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("nc.gateway.checkpoint.%1").arg(next.fetch_add(1));
}

// Commits the writer makes while no pass succeeds (the file unreadable, say)
// before it checkpoints the log itself: a message's commit writes about six
// pages, so the log stays near the length at which it is restarted anyway.
constexpr int kCommitsUnchecked = int(Checkpointer::kRestartFrames / 8);

}  // namespace

Checkpointer::Checkpointer(QString path, bool synchronousFull)
    : m_path(QFileInfo(path).absoluteFilePath()), m_synchronousFull(synchronousFull)
{
    m_thread.reset(QThread::create([this] { loop(); }));
    m_thread->setObjectName(QStringLiteral("ncsmsd checkpoint"));
    m_thread->start(QThread::LowPriority);
}

Checkpointer::~Checkpointer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread->wait();
}

void Checkpointer::committed()
{
    m_dirty.store(true, std::memory_order_relaxed);
    if (m_uncheckedCommits.fetch_add(1, std::memory_order_relaxed) + 1 >= kCommitsUnchecked)
        m_restartWanted.store(true, std::memory_order_relaxed);
    if (++m_commits < kCommitsPerPass)
        return;
    m_commits = 0;
    {
        std::lock_guard lock(m_mutex);
        m_passWanted = true;
    }
    m_wake.notify_one();
}

void Checkpointer::restarted()
{
    m_uncheckedCommits.store(0, std::memory_order_relaxed);
    m_restartWanted.store(false, std::memory_order_relaxed);
}

void Checkpointer::loop()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, kIdlePass, [this] { return m_stopping || m_passWanted; });
            if (m_stopping)
                break;
            m_passWanted = false;
        }
        if (m_dirty.exchange(false, std::memory_order_relaxed))
            pass();
    }
    closeConnection();
}

bool Checkpointer::openConnection()
{
    if (!m_connection.isEmpty())
        return true;
    // Never a new empty file where the queue's has gone: the writer notices
    // that and must not find an empty database in its place.
    if (!QFileInfo::exists(m_path))
        return false;
    const QString name = checkpointerName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // mode=rw: opened for reading and writing, never created.
        db.setDatabaseName(QUrl::fromLocalFile(m_path).toString(QUrl::FullyEncoded)
                           + QStringLiteral("?mode=rw"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=1000"));
        bool ok = db.open();
        if (ok) {
            // A checkpoint syncs as its connection's setting says: the writer's.
            QSqlQuery q(db);
            ok = q.exec(m_synchronousFull ? QStringLiteral("PRAGMA synchronous=FULL")
                                          : QStringLiteral("PRAGMA synchronous=NORMAL"));
        }
        if (!ok) {
            qCDebug(lcStore).noquote() << "checkpoint: cannot open" << m_path << db.lastError().text();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            return false;
        }
    }
    m_connection = name;
    return true;
}

void Checkpointer::closeConnection()
{
    if (m_connection.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

bool Checkpointer::pass()
{
    if (!openConnection())
        return false;
    // PASSIVE: copies what it can without waiting for the writer or holding
    // it up; busy when the writer is checkpointing the rest itself.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) || !q.next()) {
        qCDebug(lcStore).noquote() << "checkpoint:" << q.lastError().text();
        q = QSqlQuery();
        closeConnection();  // opened afresh next time, the file perhaps replaced
        return false;
    }
    const bool busy = q.value(0).toInt() != 0;
    const qint64 frames = q.value(1).toLongLong();
    q.finish();
    if (busy)
        return false;
    m_uncheckedCommits.store(0, std::memory_order_relaxed);
    if (frames >= kRestartFrames)
        m_restartWanted.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace gw::sql
