// A copy of an SQLite store taken while a daemon runs on it: VACUUM INTO on a
// connection of its own reads one snapshot of the database (WAL lets it read
// beside the writer, who is not held up) and writes it compacted into a new
// file, which opens as a store like the original.
#include <store/Store.h>

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace gw {

namespace {

QString backupConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("nc.gateway.backup.%1").arg(next.fetch_add(1));
}

// The copy holds every message and number the store holds: its owner alone
// may read it, whatever the umask. Created here, so an existing file (or a
// link planted in its place) is refused rather than overwritten.
std::optional<QString> createEmpty(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot create %1: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
    return std::nullopt;
}

bool syncFile(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<QString> backupSqliteStore(const QString& databasePath, const QString& file)
{
    const QString source = QFileInfo(databasePath).absoluteFilePath();
    if (!QFileInfo(source).isFile())
        return QStringLiteral("the store %1 does not exist").arg(source);
    if (QFileInfo(file).absoluteFilePath() == source)
        return QStringLiteral("the copy cannot be the store itself");
    if (auto error = createEmpty(file))
        return error;

    std::optional<QString> error;
    const QString name = backupConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // mode=ro: the copy never writes the store, and never creates one
        // where the daemon's file is missing.
        db.setDatabaseName(QUrl::fromLocalFile(source).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            error = QStringLiteral("cannot open the store %1: %2").arg(source, db.lastError().text());
        } else {
            QSqlQuery q(db);
            // The file name is bound, never written into the statement.
            if (!q.prepare(QStringLiteral("VACUUM INTO ?")))
                error = QStringLiteral("cannot copy the store: %1").arg(q.lastError().text());
            else {
                q.addBindValue(QFileInfo(file).absoluteFilePath());
                if (!q.exec())
                    error = QStringLiteral("cannot copy the store: %1").arg(q.lastError().text());
            }
            q = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!error && !syncFile(file))
        error = QStringLiteral("cannot write %1 to the disk: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
    if (error)
        QFile::remove(file);
    return error;
}

}  // namespace gw
