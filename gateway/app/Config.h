#pragma once

#include <boxes/BoxConfig.h>
#include <core/Outcome.h>
#include <core/Webhook.h>
#include <protocol/sms/SmsFrames.h>

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <chrono>
#include <optional>
#include <variant>

// The daemon's configuration, as read from its TOML file.
namespace gw {

// A receiver of the gateway's events: each is POSTed to `url`, signed with
// the secret read from `secretFile`.
struct WebhookConfig {
    QString url;                 // http:// or https://, with a host
    QList<WebhookEvent> events;  // at least one, each once
    QString secretFile;
};

// How long what is settled stays in the store; zero keeps it for good.
struct RetentionPolicy {
    std::chrono::milliseconds messages{0};
    std::chrono::milliseconds inbox{0};
    std::chrono::milliseconds events{0};
};

struct Config {
    static QString defaultName();

    // [http]
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 8590;
    QString tokenFile = QStringLiteral("/etc/ncsmsd/tokens");
    bool openMetrics = false;  // GET /metrics without a token
    // TLS for the API: the certificate (its chain after it) and its private
    // key, PEM; both or neither. With them `listen` serves TLS only. The
    // lines that set them, for the start's reasons (0: not set).
    QString tlsCertFile;
    QString tlsKeyFile;
    int tlsCertFileLine = 0;
    int tlsKeyFileLine = 0;
    // Connections open at once, of all clients and of one client address;
    // past either a newcomer closes the connection idle longest.
    int maxConnections = 1024;
    int maxConnectionsPerClient = 64;
    // This daemon's name among the daemons that share one queue: on the
    // messages it claims and on its boxes in GET /v1/boxes. The host name
    // by default.
    QString name = defaultName();
    // [store]
    QString database = QStringLiteral("sqlite:/var/lib/ncsmsd/ncsmsd.db");
    bool synchronousFull = false;  // "normal" | "full"
    qint64 maxQueued = 1'000'000;
    // PostgreSQL: how long a claim holds without renewal, after which
    // another daemon settles the send of a daemon that died. Renewed every
    // third of it, so a daemon that stalls for a few seconds keeps its sends.
    std::chrono::milliseconds lease{30'000};
    // [retry]
    RetryPolicy retry;
    // [inbox]
    std::chrono::milliseconds dedupeWindow{600'000};
    // [retention]: how long settled messages, incoming messages and
    // delivered or failed webhook events are kept; 0 keeps them all.
    RetentionPolicy retention;
    // [[box]]
    QList<BoxConfig> boxes;
    // [[webhook]]
    QList<WebhookConfig> webhooks;
};

struct ConfigError {
    int line = 0;      // 1-based; 0 when the file as a whole is at fault
    QString message;   // what is wrong, in English
};

// Parses the text of a configuration file. Durations are "500ms", "10s",
// "5m", "1h"; unknown keys and tables are errors, so that a typo is not
// silently ignored.
std::variant<Config, ConfigError> parseConfig(const QByteArray& toml);
std::variant<Config, ConfigError> readConfigFile(const QString& path);

// The bearer tokens: one a line, blank lines and lines starting with # skipped.
// Refused when the file is readable by others than its owner and group
// (mode & 0004) or cannot be read.
std::variant<QList<QByteArray>, QString> readTokenFile(const QString& path);

// A webhook's secret: the file's one line that is neither blank nor a
// comment, refused as the token file is (readable by others, unreadable),
// and when it holds none or more than one. The reason never shows it.
std::variant<QByteArray, QString> readSecretFile(const QString& path);

// What the start reads beside the configuration, checked the same way for
// --check-config: the tokens, each webhook's secret (in the order of the
// webhooks), the TLS certificate and key (the key refused as the token file
// is, and the reason naming the line that set the file), and for SQLite the folder its file goes in. The reason, which
// names the file at fault and never shows a secret, when the start could
// not go on.
struct StartFiles {
    QList<QByteArray> tokens;
    QList<QByteArray> secrets;
    // With TLS: the certificate first, then the chain it came with.
    QList<QSslCertificate> tlsCertificates;
    QSslKey tlsKey;
};
std::variant<StartFiles, QString> readStartFiles(const Config& config);

// The webhooks' retry times from NCSMSD_TEST_WEBHOOK_TIMES, which the
// project's tests set so that a try does not wait 5 s, nor an event a day
// before it fails: "backoff=50ms,maxBackoff=200ms,giveUpAfter=2s,timeout=1s",
// any of the four. Not for a service. The reason when the text does not do.
std::optional<QString> readWebhookTestTimes(const QString& text, WebhookTimes& times);

}  // namespace gw
