// ncsmsd: the SMS gateway. A durable queue of messages sent through the boxes,
// one send in flight per box, the boxes' incoming messages stored, and an
// HTTP API for applications.
//
// Start: the configuration, the token file, the store (and the recovery of
// what a crash left in flight), the box links, the API, then READY=1 to
// systemd. SIGTERM or SIGINT: the API stops taking requests, no new send
// starts, the sends in flight end by their report or their sendTimeout, the
// last commits finish, exit 0. SIGHUP: the configuration read again (see
// Daemon::reload).

#include <app/Config.h>
#include <app/HeapTrim.h>
#include <app/LogLine.h>
#include <boxes/Dispatcher.h>
#include <metrics/Metrics.h>
#include <store/Database.h>
#include <store/Store.h>
#ifdef NCSMSD_HAVE_HTTP
#include <http/HttpApi.h>
#include <webhooks/WebhookSender.h>
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcApp, "nc.gateway.app", QtInfoMsg)

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitConfig = 2;
const QString kDefaultConfig = QStringLiteral("/etc/ncsmsd/ncsmsd.toml");

int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    // Nothing but a write is safe here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

bool installSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0
        && ::sigaction(SIGHUP, &action, nullptr) == 0;
}

// systemd takes a reload as begun from this message; 253 and later match it
// to the ExecReload by the time, 252 goes by RELOADING=1 alone.
void notifyReloading()
{
    struct timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    const unsigned long long usec =
        static_cast<unsigned long long>(t.tv_sec) * 1'000'000ull + static_cast<unsigned long long>(t.tv_nsec) / 1000ull;
    sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", usec);
}

[[maybe_unused]] bool sameWebhooks(const QList<gw::WebhookConfig>& a, const QList<QByteArray>& aSecrets,
                  const QList<gw::WebhookConfig>& b, const QList<QByteArray>& bSecrets)
{
    if (a.size() != b.size() || aSecrets != bSecrets)
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].url != b[i].url || a[i].events != b[i].events)
            return false;
    }
    return true;
}

// Each API connection holds a file descriptor, beside the store's files, the
// boxes' sockets and the webhooks'. The soft limit is often 1,024, under what
// [http] maxConnections asks with the rest: it is raised as far as the hard
// limit allows, and a limit that stays too low is said.
void raiseOpenFileLimit(qint64 connections, qint64 boxes)
{
    const rlim_t wanted = rlim_t(connections + boxes + 256);
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    const rlim_t raised = limit.rlim_max == RLIM_INFINITY ? wanted : qMin(wanted, limit.rlim_max);
    if (raised > limit.rlim_cur) {
        limit.rlim_cur = raised;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (raised < wanted)
        qCWarning(lcApp, "the open-file limit (%llu) is under the %llu that [http] maxConnections needs with the rest",
                  static_cast<unsigned long long>(raised), static_cast<unsigned long long>(wanted));
}

void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

QString configFault(const QString& path, const gw::ConfigError& error)
{
    if (error.line > 0)
        return QStringLiteral("%1:%2: %3").arg(path).arg(error.line).arg(error.message);
    return QStringLiteral("%1: %2").arg(path, error.message);
}

// The log goes to standard error; under systemd the journal adds the time.
void setLogFormat()
{
    if (qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        return;
    if (qEnvironmentVariableIsSet("JOURNAL_STREAM"))
        qSetMessagePattern(QStringLiteral("%{category}: %{message}"));
    else
        gw::installLogLines();  // "%{time yyyy-MM-ddTHH:mm:ss.zzz} %{category}: %{message}", made faster
}

// A store made before the daemon made its files its own alone (or copied
// in by hand) keeps its mode: the log says so, the daemon does not change
// what an administrator may have chosen.
void warnIfStoreIsOpen(const QString& database)
{
    const QString sqlite = QStringLiteral("sqlite:");
    if (!database.startsWith(sqlite))
        return;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString path = database.mid(sqlite.size()) + suffix;
        struct stat info{};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 0044) != 0)
            qCWarning(lcApp, "the store's file %s may be read by other users (mode %04o): chmod 600 it",
                      qUtf8Printable(path), static_cast<unsigned>(info.st_mode & 07777));
    }
}

// --backup: a copy of the SQLite store beside the daemon that runs on it. A
// server's store is copied by the server's own tool.
int backupStore(const QString& database, const QString& file)
{
    QString why;
    const std::optional<gw::sql::Target> target = gw::sql::parseTarget(database, &why);
    if (!target) {
        printError(QStringLiteral("ncsmsd: [store] database: %1").arg(why));
        return kExitConfig;
    }
    if (target->dialect == gw::sql::Dialect::Postgres) {
        printError(QStringLiteral("ncsmsd: the store is PostgreSQL (%1): back it up with pg_dump, "
                                  "e.g. pg_dump --format=custom --file=%2 DBNAME")
                       .arg(target->description(), file));
        return kExitConfig;
    }
    if (!target->isSqliteFile()) {
        printError(QStringLiteral("ncsmsd: the store is in memory: there is nothing to back up"));
        return kExitConfig;
    }
    if (const auto error = gw::backupSqliteStore(target->path, file)) {
        printError(QStringLiteral("ncsmsd: %1").arg(*error));
        return kExitFailure;
    }
    return 0;
}

class Daemon {
public:
    Daemon(QString path, gw::Config config, QList<QByteArray> secrets, gw::WebhookTimes webhookTimes)
        : m_path(std::move(path)), m_config(std::move(config)), m_secrets(std::move(secrets)),
          m_webhookTimes(webhookTimes)
    {
    }

    // The exit status when the daemon cannot start.
    std::optional<int> start(const gw::StartFiles& files)
    {
        const QList<QByteArray>& tokens = files.tokens;
        gw::StoreOptions storeOptions;
        storeOptions.database = m_config.database;
        storeOptions.synchronousFull = m_config.synchronousFull;
        storeOptions.maxQueued = m_config.maxQueued;
        storeOptions.name = m_config.name;
        storeOptions.lease = m_config.lease;
        storeOptions.retention.messages = m_config.retention.messages;
        // An incoming message is kept at least as long as a repeat of it is
        // recognised, or the repeat would be stored again.
        storeOptions.retention.inbox = m_config.retention.inbox.count() > 0
                                           ? std::max(m_config.retention.inbox, m_config.dedupeWindow)
                                           : m_config.retention.inbox;
        storeOptions.retention.events = m_config.retention.events;
        for (const gw::WebhookConfig& w : m_config.webhooks)
            storeOptions.webhooks.append(gw::WebhookSubscription{w.url, w.events});
        warnIfStoreIsOpen(m_config.database);
        if (const auto error = m_store.open(storeOptions)) {
            qCCritical(lcApp, "the store cannot be opened: %s", qUtf8Printable(*error));
            return kExitFailure;
        }
        if (m_store.isShared())
            qCInfo(lcApp, "the queue may be shared with other daemons: this one is %s, its claims held for %lld ms "
                          "without renewal", qUtf8Printable(m_config.name), static_cast<long long>(m_config.lease.count()));
        // The boxes that had a frame out when this daemon stopped (on a
        // shared queue its own alone; the others' are theirs).
        QStringList inFlight;
        const qint64 recovered = m_store.recoverAfterRestart(&inFlight);
        // Left `sending`, a message would never be sent nor final.
        if (recovered < 0) {
            qCCritical(lcApp, "the messages left in flight by the last run cannot be recovered");
            return kExitFailure;
        }
        if (recovered > 0)
            qCWarning(lcApp, "%lld messages were in flight when the daemon stopped: unknown (restart), or queued "
                      "again where they asked for retry", static_cast<long long>(recovered));

        gw::DispatchOptions dispatch;
        dispatch.boxes = m_config.boxes;
        dispatch.retry = m_config.retry;
        dispatch.dedupeWindow = m_config.dedupeWindow;
        dispatch.metrics = &m_metrics;
        dispatch.lease = m_config.lease;
        m_dispatcher = std::make_unique<gw::Dispatcher>(dispatch, m_store);
        m_dispatcher->holdAfterRestart(inFlight);
        // Another daemon's intake, or this one's, told by the server.
        QObject::connect(&m_store, &gw::Store::messagesQueued, m_dispatcher.get(), [d = m_dispatcher.get()] { d->wake(); });

#ifdef NCSMSD_HAVE_HTTP
        gw::WebhookOptions webhooks;
        for (qsizetype i = 0; i < m_config.webhooks.size(); ++i)
            webhooks.targets.append(gw::WebhookTarget{m_config.webhooks[i].url, m_secrets.value(i)});
        webhooks.times = m_webhookTimes;
        webhooks.lease = m_config.lease;
        webhooks.metrics = &m_metrics;
        m_webhooks = std::make_unique<gw::WebhookSender>(webhooks, m_store);

        raiseOpenFileLimit(m_config.maxConnections, m_config.boxes.size());
        gw::HttpOptions http;
        http.address = m_config.listenAddress;
        http.port = m_config.listenPort;
        http.tokens = tokens;
        http.tlsCertificates = files.tlsCertificates;
        http.tlsKey = files.tlsKey;
        http.metrics = &m_metrics;
        http.openMetrics = m_config.openMetrics;
        http.maxConnections = m_config.maxConnections;
        http.maxConnectionsPerClient = m_config.maxConnectionsPerClient;
        http.name = m_config.name;
        http.webhookRetried = [sender = m_webhooks.get()] { sender->wake(); };
        http.connectionClosed = [trim = &m_heapTrim](qsizetype stillOpen) { trim->connectionClosed(stillOpen); };
        if (m_config.openMetrics)
            qCInfo(lcApp, "GET /metrics is open: it takes no token");
        m_http = std::make_unique<gw::HttpApi>(http, m_store, *m_dispatcher);
        if (const auto error = m_http->listen()) {
            qCCritical(lcApp, "the API cannot listen on %s:%u: %s", qUtf8Printable(m_config.listenAddress.toString()),
                       m_config.listenPort, qUtf8Printable(*error));
            return kExitFailure;
        }
        qCInfo(lcApp, "API on %s:%u%s", qUtf8Printable(m_config.listenAddress.toString()), m_http->port(),
               files.tlsKey.isNull() ? "" : " (TLS)");
        // Off this computer, plain HTTP carries every bearer token and every
        // message's number and text readable to anyone on the way.
        if (files.tlsKey.isNull() && !m_config.listenAddress.isLoopback())
            qCWarning(lcApp, "the API listens on %s without TLS: tokens and texts cross the network in the clear; "
                             "set [http] tlsCertFile and tlsKeyFile", qUtf8Printable(m_config.listenAddress.toString()));
#else
        Q_UNUSED(tokens);
        qCWarning(lcApp, "built without the HTTP API");
#endif
        m_dispatcher->start();
#ifdef NCSMSD_HAVE_HTTP
        m_webhooks->start();
        for (const gw::WebhookConfig& w : m_config.webhooks)
            qCInfo(lcApp, "webhook %s", qUtf8Printable(gw::shownWebhookUrl(w.url)));
#endif
        qCInfo(lcApp, "ready: %lld boxes", static_cast<long long>(m_config.boxes.size()));
        sd_notify(0, "READY=1");
        return std::nullopt;
    }

    // A signal that came while the start was still under way.
    bool stopRequested() const { return m_stopRequested; }
    bool reloadRequested() const { return m_reloadRequested; }

    // SIGHUP: the configuration and the files it names read again, checked
    // as the start checks them. A fault leaves all as it runs; otherwise the
    // tokens, the boxes, the webhooks, [retry] and [inbox] change in place,
    // and what only a start can change is said and keeps its running value.
    void reload()
    {
        if (!m_dispatcher) {
            m_reloadRequested = true;  // once the start is over
            return;
        }
        m_reloadRequested = false;
        if (m_stopping)
            return;
        notifyReloading();
        qCInfo(lcApp, "reloading %s", qUtf8Printable(m_path));
        applyReload();
        sd_notify(0, "READY=1");
    }

    void stop()
    {
        if (!m_dispatcher) {
            // A signal during the start: acted on once the start is over.
            m_stopRequested = true;
            return;
        }
        if (m_stopping)
            return;
        m_stopping = true;
        sd_notify(0, "STOPPING=1");
        qCInfo(lcApp, "stopping: no new work; waiting for the sends in flight");
        // Both parts are counted before either is told, since either may
        // be done at once.
        m_running = 1;
#ifdef NCSMSD_HAVE_HTTP
        m_http.reset();  // no request is taken from here on
        // The tries in flight end by their answer or their timeout; what
        // the boxes still report meanwhile waits in the store for the next
        // start's sender.
        m_running = 2;
        m_webhooks->stop([this] { stopped(); });
#endif
        m_dispatcher->stop([this] { stopped(); });
    }

private:
    void applyReload()
    {
        auto read = gw::readConfigFile(m_path);
        if (const auto* error = std::get_if<gw::ConfigError>(&read)) {
            qCWarning(lcApp, "reload refused, the running configuration stays: %s",
                      qUtf8Printable(configFault(m_path, *error)));
            return;
        }
        gw::Config next = std::get<gw::Config>(std::move(read));
        auto files = gw::readStartFiles(next);
        if (const auto* why = std::get_if<QString>(&files)) {
            qCWarning(lcApp, "reload refused, the running configuration stays: %s: %s", qUtf8Printable(m_path),
                      qUtf8Printable(*why));
            return;
        }
        gw::StartFiles& nextFiles = std::get<gw::StartFiles>(files);

        // What the running store, listener and queue were made with.
        const auto keep = [](const char* key, bool same) {
            if (!same)
                qCWarning(lcApp, "reload: %s needs a restart; the running value stays", key);
        };
        keep("[store] database", next.database == m_config.database);
        keep("[store] synchronous", next.synchronousFull == m_config.synchronousFull);
        keep("[store] maxQueued", next.maxQueued == m_config.maxQueued);
        keep("[store] lease", next.lease == m_config.lease);
        keep("[http] listen", next.listenAddress == m_config.listenAddress && next.listenPort == m_config.listenPort);
        keep("[http] name", next.name == m_config.name);
        keep("[http] openMetrics", next.openMetrics == m_config.openMetrics);
        keep("[http] maxConnections", next.maxConnections == m_config.maxConnections);
        keep("[http] maxConnectionsPerClient", next.maxConnectionsPerClient == m_config.maxConnectionsPerClient);
        keep("[retention]", next.retention.messages == m_config.retention.messages
                                && next.retention.inbox == m_config.retention.inbox
                                && next.retention.events == m_config.retention.events);
        // The listener took its certificate and key at the start.
        keep("[http] tlsCertFile and tlsKeyFile",
             next.tlsCertFile == m_config.tlsCertFile && next.tlsKeyFile == m_config.tlsKeyFile);

#ifdef NCSMSD_HAVE_HTTP
        m_http->setTokens(nextFiles.tokens);
        qCInfo(lcApp, "reload: %lld tokens from %s", static_cast<long long>(nextFiles.tokens.size()),
               qUtf8Printable(next.tokenFile));
#endif
        m_config.tokenFile = next.tokenFile;
        m_dispatcher->setPolicies(next.retry, next.dedupeWindow);
        m_config.retry = next.retry;
        m_config.dedupeWindow = next.dedupeWindow;
        m_dispatcher->reconfigure(next.boxes);
        m_config.boxes = next.boxes;
#ifdef NCSMSD_HAVE_HTTP
        if (!sameWebhooks(next.webhooks, nextFiles.secrets, m_config.webhooks, m_secrets)) {
            // The store first: the sender claims a new receiver's events by
            // the row that the store keeps for its URL.
            QList<gw::WebhookSubscription> subscriptions;
            QList<gw::WebhookTarget> targets;
            for (qsizetype i = 0; i < next.webhooks.size(); ++i) {
                subscriptions.append(gw::WebhookSubscription{next.webhooks[i].url, next.webhooks[i].events});
                targets.append(gw::WebhookTarget{next.webhooks[i].url, nextFiles.secrets.value(i)});
            }
            if (const auto error = m_store.setWebhooks(subscriptions)) {
                qCWarning(lcApp, "reload: the webhooks stay as they were: %s", qUtf8Printable(*error));
            } else {
                m_webhooks->setTargets(targets);
                m_config.webhooks = next.webhooks;
                m_secrets = nextFiles.secrets;
                qCInfo(lcApp, "reload: %lld webhooks", static_cast<long long>(next.webhooks.size()));
            }
        }
#endif
        qCInfo(lcApp, "reloaded: %lld boxes", static_cast<long long>(next.boxes.size()));
    }

    void stopped()
    {
        if (--m_running > 0)
            return;
        qCInfo(lcApp, "stopped");
        QCoreApplication::exit(0);
    }

    QString m_path;  // the configuration file, read again on SIGHUP
    gw::Config m_config;
    QList<QByteArray> m_secrets;  // the webhooks' secrets, in their order
    gw::WebhookTimes m_webhookTimes;
    int m_running = 0;            // parts still stopping
    gw::HeapTrim m_heapTrim;  // outlives the API, which tells it of each connection gone
    gw::Metrics m_metrics;  // outlives the dispatcher and the API, which count into it
    gw::Store m_store;  // outlives the dispatcher and the API, which call it
    std::unique_ptr<gw::Dispatcher> m_dispatcher;
#ifdef NCSMSD_HAVE_HTTP
    std::unique_ptr<gw::WebhookSender> m_webhooks;  // before the API, which wakes it
    std::unique_ptr<gw::HttpApi> m_http;
#endif
    bool m_stopping = false;
    bool m_stopRequested = false;
    bool m_reloadRequested = false;
};

}  // namespace

int main(int argc, char* argv[])
{
    // Qt's own event loop rather than GLib's: the daemon has no GUI to share
    // a loop with, and GLib's is woken through its wake-up descriptor each time
    // a socket starts or stops waiting to write, twice an answer.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Every file the daemon makes is its own alone: the store holds every
    // number and text that went through it, its WAL and shared memory too
    // (SQLite gives them the store's mode). Under systemd the unit says so
    // as well; started by hand, a shell's 022 would let every user read them.
    ::umask(077);
    // First of all: a SIGHUP or SIGTERM sent while the start reads its files
    // or opens the store waits in the pipe instead of killing the daemon.
    if (!installSignals()) {
        printError(QStringLiteral("ncsmsd: cannot catch SIGTERM, SIGINT and SIGHUP"));
        return kExitFailure;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ncsmsd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NC_VERSION));
    setLogFormat();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("SMS gateway for the NC devices: a durable queue, one send in "
                                                    "flight per box, and an HTTP API."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("The configuration file (default %1).").arg(kDefaultConfig),
                                          QStringLiteral("FILE"), kDefaultConfig);
    const QCommandLineOption checkOption(QStringLiteral("check-config"),
                                         QStringLiteral("Check the configuration file and exit: 0 when it is good, "
                                                        "2 with FILE:LINE: what is wrong."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption backupOption(QStringLiteral("backup"),
                                          QStringLiteral("Copy the SQLite store of the configuration into FILE, which "
                                                         "must not exist, while the daemon runs, and exit."),
                                          QStringLiteral("FILE"));
    parser.addOptions({configOption, checkOption, backupOption});
    if (!parser.parse(QCoreApplication::arguments())) {
        printError(parser.errorText());
        return kExitConfig;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("ncsmsd takes no arguments besides its options: %1")
                       .arg(parser.positionalArguments().join(u' ')));
        return kExitConfig;
    }

    if (parser.isSet(checkOption)) {
        const QString path = parser.value(checkOption);
        const auto read = gw::readConfigFile(path);
        if (const auto* error = std::get_if<gw::ConfigError>(&read)) {
            printError(configFault(path, *error));
            return kExitConfig;
        }
        // The files the configuration names, as the start reads them: a
        // check that passes what the start refuses is no check.
        const auto files = gw::readStartFiles(std::get<gw::Config>(read));
        if (const auto* why = std::get_if<QString>(&files)) {
            printError(QStringLiteral("%1: %2").arg(path, *why));
            return kExitConfig;
        }
        return 0;
    }

    const QString path = parser.value(configOption);
    auto read = gw::readConfigFile(path);
    if (const auto* error = std::get_if<gw::ConfigError>(&read)) {
        printError(configFault(path, *error));
        return kExitConfig;
    }
    gw::Config config = std::get<gw::Config>(std::move(read));
    if (parser.isSet(backupOption))
        return backupStore(config.database, parser.value(backupOption));
    // The tokens and each webhook's secret, read once; never shown.
    auto files = gw::readStartFiles(config);
    if (const auto* why = std::get_if<QString>(&files)) {
        printError(QStringLiteral("ncsmsd: %1").arg(*why));
        return kExitConfig;
    }
    gw::StartFiles& startFiles = std::get<gw::StartFiles>(files);
    gw::WebhookTimes webhookTimes;
    if (qEnvironmentVariableIsSet("NCSMSD_TEST_WEBHOOK_TIMES")) {
        if (const auto error = gw::readWebhookTestTimes(qEnvironmentVariable("NCSMSD_TEST_WEBHOOK_TIMES"), webhookTimes)) {
            printError(QStringLiteral("ncsmsd: NCSMSD_TEST_WEBHOOK_TIMES: %1").arg(*error));
            return kExitConfig;
        }
        qCWarning(lcApp, "NCSMSD_TEST_WEBHOOK_TIMES is set: the webhooks' retry times are a test's");
    }

    Daemon daemon(path, std::move(config), std::move(startFiles.secrets), webhookTimes);
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&daemon] {
        char byte = 0;
        bool reload = false;
        bool stop = false;
        while (::read(g_signalPipe[0], &byte, 1) > 0)
            (byte == SIGHUP ? reload : stop) = true;
        if (stop)
            daemon.stop();
        else if (reload)
            daemon.reload();
    });
    if (const auto failed = daemon.start(startFiles))
        return *failed;
    if (daemon.stopRequested())
        daemon.stop();
    else if (daemon.reloadRequested())
        daemon.reload();
    return QCoreApplication::exec();
}
