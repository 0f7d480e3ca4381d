#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

#include <signal.h>
#include <sys/stat.h>

// ncsmsd as a child process with a configuration of the test's own, and a
// small JSON client of its API.
namespace gwtest {

// Whether `done` comes true within `timeoutMs`, looked at every `pollMs`
// with the event loop running between looks.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs, int pollMs = 20)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(pollMs);
    }
    return true;
}

inline const QByteArray kToken = QByteArrayLiteral("test-token-5b0c9f");

struct Answer {
    int status = 0;        // 0: no answer (refused, reset, timed out)
    QJsonObject json;
    QByteArray location;
};

class DaemonProcess {
public:
    DaemonProcess()
    {
        m_network.setProxy(QNetworkProxy::NoProxy);
        // A fresh connection per request, so that a killed daemon's dead
        // connection is not reused.
        m_network.setTransferTimeout(10000);
    }
    ~DaemonProcess() { kill(); }

    static QString program() { return qEnvironmentVariable("NCSMSD"); }
    QString folder() const { return m_dir.path(); }
    QString configPath() const { return m_dir.filePath(QStringLiteral("ncsmsd.toml")); }
    QString tokenPath() const { return m_dir.filePath(QStringLiteral("tokens")); }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("ncsmsd.db")); }

    // Later starts run the daemon inside this network namespace ("ip netns
    // exec"), its API on `host` there; by default here, on 127.0.0.1.
    void setNetworkNamespace(const QString& name, const QString& host)
    {
        m_namespace = name;
        m_host = host;
    }
    // The API is asked over TLS, trusting these certificates alone.
    void useTls(const QList<QSslCertificate>& trusted) { m_tlsTrusted = trusted; }
    // The [store] keys of later configurations; by default an SQLite file in
    // the scratch folder.
    void setStore(const QByteArray& keys) { m_store = keys; }
    // Run in the daemon's process before it execs, on later starts.
    void setChildSetup(std::function<void()> setup) { m_childSetup = std::move(setup); }

    // Writes the configuration: [http] (with `httpExtra`, its further keys)
    // and [store] pointing into the scratch folder, then `rest` (retry,
    // inbox, boxes).
    void configure(const QByteArray& rest, quint16 httpPort = 8590, const QByteArray& httpExtra = {})
    {
        m_port = httpPort;
        QFile tokens(tokenPath());
        tokens.open(QIODevice::WriteOnly);
        tokens.write(kToken + '\n');
        tokens.close();
        ::chmod(QFile::encodeName(tokenPath()).constData(), 0600);
        QFile config(configPath());
        config.open(QIODevice::WriteOnly);
        const QByteArray store =
            !m_store.isEmpty() ? m_store : "database = \"sqlite:" + databasePath().toUtf8() + "\"\n";
        config.write("[http]\nlisten = \"" + m_host.toUtf8() + ':' + QByteArray::number(httpPort)
                     + "\"\ntokenFile = \"" + tokenPath().toUtf8() + "\"\n" + httpExtra + "[store]\n" + store + rest);
        config.close();
    }

    // Starts the daemon and waits until its API answers.
    bool start(int timeoutMs = 10000)
    {
        kill();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("ncsmsd.log")), QIODevice::Append);
        if (m_childSetup)
            m_process->setChildProcessModifier(m_childSetup);
        if (m_namespace.isEmpty())
            m_process->start(program(), {QStringLiteral("--config"), configPath()});
        else  // ip execs the daemon, so the process is the daemon itself
            m_process->start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), m_namespace, program(),
                                                    QStringLiteral("--config"), configPath()});
        if (!m_process->waitForStarted(timeoutMs))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (m_process->state() == QProcess::NotRunning)
                return false;
            if (request("GET", "/health/live").status == 200)
                return true;
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return false;
    }

    void kill()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process->processId()), SIGKILL);
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    // SIGTERM; the exit code, or nothing when it did not end in time.
    std::optional<int> terminate(int timeoutMs = 20000)
    {
        if (!m_process)
            return std::nullopt;
        sendTerm();
        return waitForExit(timeoutMs);
    }

    // A signal to the daemon itself (SIGHUP: read the configuration again).
    void signal(int number)
    {
        // Never 0: that would signal the test's whole process group.
        if (m_process && m_process->processId() > 0)
            ::kill(static_cast<pid_t>(m_process->processId()), number);
    }
    // Whether the daemon has a handler for the signal (SigCgt in /proc).
    bool catches(int number) const
    {
        if (!m_process || m_process->processId() <= 0)
            return false;
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process->processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1;
        }
        return false;
    }
    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }

    void sendTerm()
    {
        if (m_process)
            ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
    }

    // The exit code once the daemon has ended, the event loop running meanwhile.
    std::optional<int> waitForExit(int timeoutMs = 20000)
    {
        if (!m_process)
            return std::nullopt;
        QElapsedTimer clock;
        clock.start();
        while (m_process->state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (!m_process->waitForFinished(0) && m_process->state() != QProcess::NotRunning)
            return std::nullopt;
        const int code = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
        m_process.reset();
        return code;
    }

    QString log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("ncsmsd.log")));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

    QNetworkRequest makeRequest(const QByteArray& path) const
    {
        const QString scheme = m_tlsTrusted.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
        QNetworkRequest r(QUrl(QStringLiteral("%1://%2:%3").arg(scheme, m_host).arg(m_port) + QString::fromUtf8(path)));
        if (!m_tlsTrusted.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(m_tlsTrusted);
            r.setSslConfiguration(tls);
        }
        r.setRawHeader("Authorization", "Bearer " + kToken);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return r;
    }

    static Answer answerOf(QNetworkReply* reply)
    {
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.json = QJsonDocument::fromJson(reply->readAll()).object();
        a.location = reply->rawHeader("Location");
        return a;
    }

    QNetworkReply* send(const QByteArray& method, const QByteArray& path, const QJsonObject& body = {})
    {
        const QByteArray bytes = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        return m_network.sendCustomRequest(makeRequest(path), method, bytes);
    }

    Answer request(const QByteArray& method, const QByteArray& path, const QJsonObject& body = {})
    {
        QNetworkReply* reply = send(method, path, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const Answer a = answerOf(reply);
        reply->deleteLater();
        return a;
    }

    QNetworkAccessManager& network() { return m_network; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QNetworkAccessManager m_network;
    quint16 m_port = 8590;
    QString m_namespace;
    QString m_host = QStringLiteral("127.0.0.1");
    QByteArray m_store;
    QList<QSslCertificate> m_tlsTrusted;
    std::function<void()> m_childSetup;
};

}  // namespace gwtest
