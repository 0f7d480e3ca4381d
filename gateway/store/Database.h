#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <utility>
#include <unordered_map>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

// The store thread's one connection: opening it with the pragmas the queue
// relies on, prepared statements kept for the life of the connection, and the
// errors told apart into those that pass (another writer holds the lock) and
// those after which the connection is opened afresh.
namespace gw::sql {

enum class Dialect { Sqlite, Postgres };

// What differs between the two databases, in one place: the statements
// that are the same text on both live beside the queue, these do not (and
// the queue's statements that differ are stmt::DialectStatements, chosen by
// the same dialect).
struct DialectText {
    QStringView idColumn;       // a table's primary key
    QStringView begin;          // a read-then-write transaction
    QStringView migrationLock;  // first in each migration's transaction (empty: begin locks)
    bool idsFromDatabase;       // the database numbers new rows (INSERT ... RETURNING id)
    // Each statement is a round trip to a server, which costs more than the
    // rows it writes: a request that writes many rows (a group's outcomes,
    // its intake, the claims of several boxes, the sweep, the boxes'
    // totals, the events) writes them in one statement, with arrays for
    // parameters and the rows written in WITH.
    bool batched;
    // Several daemons may share the queue: each holds its sends by a lease,
    // shows the others its boxes, tells them of new messages, and counts
    // the queue afresh; rows are numbered as they are inserted, not as they
    // commit.
    bool shared;
    // A column of a user's text (a message's, an incoming message's) as a
    // statement reads it back, for the statements' %TEXT%: Qt's PostgreSQL
    // driver decodes each value with QString::fromUtf8, which drops a first
    // U+FEFF as a byte-order mark, so a text that begins with one is read
    // with one more in front.
    QStringView exactText;
};
const DialectText& dialectText(Dialect dialect);

// A statement as the dialect runs it: %ID% its tables' primary key, %TEXT%
// the user's text column read back exactly.
QString forDialect(QStringView statement, Dialect dialect);

struct Target {
    Dialect dialect = Dialect::Sqlite;
    QString path;  // SQLite: the file, or ":memory:"
    // PostgreSQL: libpq's keywords and their values, as given.
    QList<std::pair<QString, QString>> parameters;
    // For logs and errors: the target without its password.
    QString description() const;
    // A file of SQLite's (not PostgreSQL, not ":memory:").
    bool isSqliteFile() const { return dialect == Dialect::Sqlite && path != u":memory:"; }
};

// "sqlite:/path/file.db" or "sqlite::memory:"; for PostgreSQL a URI
// ("postgresql://user@/db?host=/run/postgresql") or libpq's keyword list
// ("host=/run/postgresql dbname=ncsmsd"). The reason when the text names
// nothing this build can open; the reason never repeats a password.
std::optional<Target> parseTarget(const QString& database, QString* why);

struct OpenOptions {
    Target target;
    bool synchronousFull = false;
    std::chrono::milliseconds busyTimeout{5'000};
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the connection in the calling thread (the store thread) and sets
    // its pragmas. `mustExist`: a file that has gone is not silently created
    // again empty (a reopen after the file was removed under the daemon).
    std::optional<QString> open(const OpenOptions& options, bool mustExist);
    void close();
    bool isOpen() const { return m_open; }
    Dialect dialect() const { return m_options.target.dialect; }
    // The connection's driver, for what Qt SQL has no statement for (the
    // server's notifications); null while closed.
    QSqlDriver* driver() const;

    // The statement for `sql`, prepared once: `sql` must be a literal (its
    // address is the key).
    QSqlQuery& query(QStringView sql);
    // Binds `values` by position and runs the statement; false on an error,
    // which is logged and kept in lastError().
    bool exec(QSqlQuery& q, std::initializer_list<QVariant> values = {});
    bool exec(QSqlQuery& q, const QList<QVariant>& values);
    bool exec(QStringView sql, std::initializer_list<QVariant> values = {});
    // Runs a statement not worth keeping (migrations, pragmas).
    bool execOnce(const QString& sql);

    // BEGIN IMMEDIATE on SQLite: the write lock is taken before the first read,
    // so a read-then-write cannot be overtaken by another writer.
    bool begin();
    bool commit();
    void rollback();

    // Whether the file opened is still the one at its path: SQLite goes on
    // writing to a database file that was removed, and what it commits there
    // is lost when the connection closes. Always true for a server.
    bool fileStillThere() const;

    const QSqlError& lastError() const { return m_lastError; }
    // The last error is a fault of the file or the disk (full, unreadable,
    // removed), or of the link to the server (lost, the server shutting
    // down, out of space), after which the connection is opened afresh; not
    // a lock held by another writer or a refused statement.
    bool lastErrorIsFileFault() const;
    // The last error is the lock of another writer held past the busy timeout.
    bool lastErrorIsLock() const;

    // A warning under nc.gateway.store; the same text again within ten
    // seconds is not repeated, so that a full disk under load does not write
    // one line per request.
    void warn(const QString& text);

private:
    bool fail(const QSqlError& error, QStringView what);
    std::optional<QString> openSqlite(const OpenOptions& options, bool mustExist);
    std::optional<QString> openPostgres(const OpenOptions& options);

    OpenOptions m_options;
    QString m_connection;
    bool m_open = false;
    QSqlError m_lastError;
    std::unordered_map<const void*, QSqlQuery> m_statements;
    QSqlQuery m_unprepared;
#ifdef Q_OS_UNIX
    quint64 m_device = 0;
    quint64 m_inode = 0;
#endif
};

// A NULL, for the columns that may be empty. Every other text binds as text,
// a null QString as '' (Qt SQL would make it NULL).
template <typename T>
QVariant null() { return QVariant(); }

}  // namespace gw::sql
