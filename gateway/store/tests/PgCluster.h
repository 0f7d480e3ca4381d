#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// A PostgreSQL server of the test's own: a cluster made by initdb in a
// temporary folder, listening on a Unix socket in a folder of its own (mode
// 0700) and on no TCP port, stopped and removed when the test ends. Each test
// takes a fresh database of it.
//
// initdb and postgres refuse to run as root; a test run as root runs them as
// the user `postgres` that Debian's package creates, with the folder handed
// to that user.
namespace gw::test {

class PgCluster {
public:
    // One cluster per test process, started on first use.
    static PgCluster& shared()
    {
        static PgCluster cluster;
        return cluster;
    }

    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;
    ~PgCluster() { stop(); }

    bool isUp() const { return m_up; }
    // Why the cluster could not be started (for QSKIP).
    const QString& whyNot() const { return m_whyNot; }
    QString socketDir() const { return m_dir ? m_dir->filePath(QStringLiteral("run")) : QString(); }
    static QString user() { return QStringLiteral("ncsmsd"); }

    // A new, empty database; its libpq keyword list. Nothing when the
    // server refused (the reason in whyNot()).
    std::optional<QString> createDatabase()
    {
        if (!m_up)
            return std::nullopt;
        const QString name = QStringLiteral("store_%1").arg(++m_databases);
        const QString connection = QStringLiteral("pgcluster.admin");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(socketDir());
            db.setDatabaseName(QStringLiteral("postgres"));
            db.setUserName(user());
            if (db.open()) {
                QSqlQuery q(db);
                // The name is made here, never taken from outside.
                ok = q.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
                if (!ok)
                    m_whyNot = q.lastError().text();
            } else {
                m_whyNot = db.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        if (!ok)
            return std::nullopt;
        return keywords(name);
    }

    QString keywords(const QString& database) const
    {
        return QStringLiteral("host=%1 dbname=%2 user=%3").arg(socketDir(), database, user());
    }

    // Stops the server at once, as a crash of its host would (the cluster
    // stays, and start() brings it back with what it committed).
    bool restart()
    {
        if (!m_up)
            return false;
        QString output;
        if (!run(pgBin(QStringLiteral("pg_ctl")),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
                  QStringLiteral("-w"), QStringLiteral("stop")},
                 &output))
            return false;
        m_up = false;
        return startServer();
    }

private:
    PgCluster() { m_up = start(); }

    QString dataDir() const { return m_dir->filePath(QStringLiteral("data")); }

    static QString binDir()
    {
        const QString given = qEnvironmentVariable("NC_PG_BIN");
        if (!given.isEmpty())
            return given;
        QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
        for (const QString& v : found) {
            if (QFile::exists(versions.filePath(v + QStringLiteral("/bin/initdb"))))
                return versions.filePath(v + QStringLiteral("/bin"));
        }
        return {};
    }
    QString pgBin(const QString& name) const { return m_bin + u'/' + name; }

    // Runs a program of the server's, as `postgres` when this process is root.
    bool run(const QString& program, const QStringList& args, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (m_runAs.isEmpty())
            p.start(program, args);
        else
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), m_runAs, QStringLiteral("--"), program} + args);
        const bool finished = p.waitForStarted(10'000) && p.waitForFinished(60'000);
        *output = QString::fromLocal8Bit(p.readAll()).trimmed();
        if (!finished)
            *output = QStringLiteral("%1 did not finish: %2").arg(program, p.errorString());
        return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    bool start()
    {
        m_bin = binDir();
        if (m_bin.isEmpty()) {
            m_whyNot = QStringLiteral("no PostgreSQL server is installed (/usr/lib/postgresql/*/bin/initdb;"
                                      " Debian's postgresql, or NC_PG_BIN)");
            return false;
        }
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            m_whyNot = QStringLiteral("Qt SQL has no PostgreSQL driver (Debian's libqt6sql6-psql)");
            return false;
        }
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ncpg-XXXXXX"));
        if (!m_dir->isValid()) {
            m_whyNot = QStringLiteral("no temporary folder for the cluster");
            return false;
        }
        if (!QDir(m_dir->path()).mkdir(QStringLiteral("run"))
            || !QFile::setPermissions(socketDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            m_whyNot = QStringLiteral("cannot make the socket folder");
            return false;
        }
#ifdef Q_OS_UNIX
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) {
                m_whyNot = QStringLiteral("running as root, which initdb refuses, and there is no user postgres"
                                          " to run the server as");
                return false;
            }
            for (const QString& path : {m_dir->path(), socketDir()}) {
                if (::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                    m_whyNot = QStringLiteral("cannot hand %1 to the user postgres").arg(path);
                    return false;
                }
            }
            m_runAs = QStringLiteral("postgres");
        }
#endif
        QString output;
        if (!run(pgBin(QStringLiteral("initdb")),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), user(), QStringLiteral("--auth=trust"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                  QStringLiteral("--no-sync")},
                 &output)) {
            m_whyNot = QStringLiteral("initdb failed: %1").arg(output.right(400));
            return false;
        }
        return startServer();
    }

    bool startServer()
    {
        // No TCP port at all; the socket in a folder only its owner (and
        // root) may enter. trust is the folder's owner's alone.
        QString output;
        const QString options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories=%1"
                                               " -c fsync=off -c full_page_writes=off -c max_connections=60")
                                    .arg(socketDir());
        if (!run(pgBin(QStringLiteral("pg_ctl")),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir->filePath(QStringLiteral("server.log")),
                  QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                  QStringLiteral("start")},
                 &output)) {
            QFile log(m_dir->filePath(QStringLiteral("server.log")));
            const QString tail = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()).right(400)
                                                               : QString();
            m_whyNot = QStringLiteral("the server did not start: %1 %2").arg(output.right(300), tail);
            return false;
        }
        m_up = true;
        return true;
    }

    void stop()
    {
        if (!m_dir || !QFile::exists(dataDir() + QStringLiteral("/postmaster.pid")))
            return;
        QString output;
        run(pgBin(QStringLiteral("pg_ctl")),
            {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
             QStringLiteral("stop")},
            &output);
        m_up = false;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    QString m_runAs;
    QString m_whyNot;
    bool m_up = false;
    int m_databases = 0;
};

}  // namespace gw::test
