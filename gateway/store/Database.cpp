#include <store/Database.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

Q_LOGGING_CATEGORY(lcStore, "nc.gateway.store", QtWarningMsg)

namespace gw::sql {

namespace {

// SQLite's primary result codes (the low byte of an extended code) that
// say the file or the disk is at fault.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteNotADb = 26;

QString connectionName()
{
    // Qt SQL's connection names are shared by the whole process, and adding a name already in use
    // replaces that connection. The atomic counter gives two threads opening at once different
    // names.
    static std::atomic<int> next{0};
    return QStringLiteral("nc.gateway.store.%1").arg(next.fetch_add(1));
}

}  // namespace

// Takes what follows the prefix as it stands: "sqlite::memory:" gives the path ":memory:",
// "sqlite:/a/b.db" gives "/a/b.db". Whether the file exists is left to open(). `why` is written
// only on failure and must not be null.
std::optional<Target> parseTarget(const QString& database, QString* why)
{
    const QString sqlite = QStringLiteral("sqlite:");
    if (database.startsWith(sqlite)) {
        Target t;
        t.dialect = Dialect::Sqlite;
        t.path = database.mid(sqlite.size());
        if (t.path.isEmpty()) {
            *why = QStringLiteral("the database \"%1\" names no file").arg(database);
            return std::nullopt;
        }
        return t;
    }
    *why = QStringLiteral("the database \"%1\" is not \"sqlite:FILE\"").arg(database);
    return std::nullopt;
}

Database::~Database() { close(); }

std::optional<QString> Database::open(const OpenOptions& options, bool mustExist)
{
    close();
    // Stored before anything can fail, so fileStillThere() and begin() go by the target last asked
    // for.
    m_options = options;
    const bool memory = options.target.path == u":memory:";
    if (mustExist && !memory && !QFileInfo::exists(options.target.path))
        return QStringLiteral("the database file %1 is gone").arg(options.target.path);

    m_connection = connectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(m_connection);
            return QStringLiteral("Qt SQL has no SQLite driver (QSQLITE)");
        }
        db.setDatabaseName(options.target.path);
        // In milliseconds: the default of 5'000 gives "QSQLITE_BUSY_TIMEOUT=5000". Connect options
        // take effect at open(), so they are set before it.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeout.count()));
        if (!db.open()) {
            const QString why = db.lastError().text();
            // Qt SQL warns when a connection is removed while a handle still refers to it, so the
            // handle is emptied first; the error text was copied before that.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return QStringLiteral("cannot open %1: %2").arg(options.target.path, why);
        }
    }
    m_open = true;

    // WAL: readers never wait for the writer, and a commit is one append.
    // NORMAL survives the daemon's death (the WAL is synced at checkpoints);
    // FULL syncs each commit and survives a power cut. The cache is bounded so
    // that a million queued messages stay on disk, not in the daemon.
    const QString sync = options.synchronousFull ? QStringLiteral("FULL") : QStringLiteral("NORMAL");
    QSqlQuery mode(QSqlDatabase::database(m_connection, false));
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !mode.next()) {
        const QString why = mode.lastError().text();
        close();
        return QStringLiteral("cannot read %1 as a database: %2").arg(options.target.path, why);
    }
    const QString journal = mode.value(0).toString();
    mode.finish();
    // A database in memory has no WAL and reports another mode, so it is let through.
    if (journal != u"wal" && !memory) {
        close();
        return QStringLiteral("%1 cannot be put in WAL mode (journal mode %2)").arg(options.target.path, journal);
    }
    // A negative cache_size counts KiB, so -8192 is 8 MiB; the journal limit is in bytes, 64 *
    // 1024 * 1024.
    for (const QString& pragma : {QStringLiteral("PRAGMA synchronous=%1").arg(sync),
                                  QStringLiteral("PRAGMA cache_size=-8192"),
                                  QStringLiteral("PRAGMA journal_size_limit=67108864"),
                                  QStringLiteral("PRAGMA temp_store=MEMORY")}) {
        if (!execOnce(pragma)) {
            const QString why = m_lastError.text();
            close();
            return QStringLiteral("cannot set up %1: %2").arg(options.target.path, why);
        }
    }

#ifdef Q_OS_UNIX
    m_device = m_inode = 0;
    struct stat st {};
    if (!memory && ::stat(QFile::encodeName(options.target.path).constData(), &st) == 0) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
#endif
    return std::nullopt;
}

void Database::close()
{
    if (m_connection.isEmpty())
        return;
    // Queries hold on to the connection's driver, so they go before the connection is removed.
    // References handed out by query() end here.
    m_statements.clear();
    m_unprepared = QSqlQuery();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_open = false;
}

QSqlQuery& Database::query(QStringView sql)
{
    // Only the address is compared: the same text at two addresses is prepared twice, and a buffer
    // reused for other text would find the old statement.
    auto it = m_statements.find(sql.data());
    if (it != m_statements.end())
        return it->second;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(sql.toString())) {
        // Not kept: a statement that failed to prepare (the file locked while
        // the schema was read) is prepared again next time.
        fail(q.lastError(), sql);
        // The caller still gets a query to refer to; it is replaced by the next statement that
        // fails to prepare.
        m_unprepared = std::move(q);
        return m_unprepared;
    }
    // References into an unordered_map survive later insertions, so a caller may hold this one
    // while other statements are added.
    return m_statements.emplace(sql.data(), std::move(q)).first->second;
}

bool Database::exec(QSqlQuery& q, std::initializer_list<QVariant> values)
{
    // Positions start at 0 and follow the order of the placeholders. The type is tested before the
    // cast, and a QVariant without a type, as null() makes, takes the other branch and binds as
    // NULL.
    int i = 0;
    for (const QVariant& v : values) {
        if (v.typeId() == QMetaType::QString && static_cast<const QString*>(v.constData())->isNull())
            q.bindValue(i++, QStringLiteral(""));
        else
            q.bindValue(i++, v);
    }
    if (!q.exec())
        return fail(q.lastError(), q.lastQuery());
    return true;
}

bool Database::exec(QStringView sql, std::initializer_list<QVariant> values)
{
    QSqlQuery& q = query(sql);
    const bool ok = exec(q, values);
    // Resets the statement but keeps it prepared. Rows are gone after this, so a caller that reads
    // rows uses query() and the other exec().
    q.finish();
    return ok;
}

bool Database::execOnce(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(sql))
        return fail(q.lastError(), sql);
    return true;
}

bool Database::begin()
{
    return execOnce(m_options.target.dialect == Dialect::Sqlite ? QStringLiteral("BEGIN IMMEDIATE")
                                                                : QStringLiteral("BEGIN"));
}

bool Database::commit()
{
    // Statements still holding a row keep a read open; finish them first.
    for (auto& [key, q] : m_statements)
        q.finish();
    return execOnce(QStringLiteral("COMMIT"));
}

void Database::rollback()
{
    for (auto& [key, q] : m_statements)
        q.finish();
    // Bypasses execOnce() so that m_lastError keeps the error that led here: the group commit
    // rolls back first and then asks what kind of fault it was.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("ROLLBACK"));  // fails harmlessly when SQLite rolled back on its own
}

bool Database::fileStillThere() const
{
    if (m_options.target.path == u":memory:")
        return true;
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(m_options.target.path).constData(), &st) != 0)
        return false;
    // Another file moved to the same path has a different inode and counts as gone. An inode of 0
    // means open() recorded none, and then it is enough that the path exists.
    return m_inode == 0 || (st.st_dev == m_device && st.st_ino == m_inode);
#else
    return QFileInfo::exists(m_options.target.path);
#endif
}

bool Database::lastErrorIsFileFault() const
{
    bool ok = false;
    // The low byte drops the extended part: 1034 & 0xff is 10, an I/O error.
    const int code = m_lastError.nativeErrorCode().toInt(&ok) & 0xff;
    // An error without a numeric code cannot be told apart, so it counts as a fault and leads to a
    // fresh connection.
    if (!ok)
        return true;
    for (int fault : {kSqliteReadOnly, kSqliteIoErr, kSqliteCorrupt, kSqliteFull, kSqliteCantOpen, kSqliteNotADb}) {
        if (code == fault)
            return true;
    }
    return false;
}

bool Database::lastErrorIsLock() const
{
    bool ok = false;
    const int code = m_lastError.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == kSqliteBusy || code == kSqliteLocked);
}

bool Database::fail(const QSqlError& error, QStringView what)
{
    // Kept even when warn() holds back the line. Returning false lets callers write `return
    // fail(...)`.
    m_lastError = error;
    warn(QStringLiteral("store: %1 in %2").arg(error.text(), what.left(80).toString()));
    return false;
}

void Database::warn(const QString& text)
{
    // Per store thread, across the connections it opens one after another.
    thread_local QString lastWarning;
    thread_local QElapsedTimer sinceWarning;
    // Only the last text is compared, so two alternating warnings are both written. The clock
    // starts when a line is written, so a steady fault still gives one about every ten seconds.
    if (text == lastWarning && sinceWarning.isValid() && sinceWarning.elapsed() < 10'000)
        return;
    lastWarning = text;
    sinceWarning.start();
    qCWarning(lcStore).noquote() << text;
}

}  // namespace gw::sql
