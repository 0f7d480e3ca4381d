#include <app/Config.h>

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray kExample = R"([http]
listen = "127.0.0.1:8590"
tokenFile = "/etc/ncsmsd/tokens"
[store]
database = "sqlite:/var/lib/ncsmsd/ncsmsd.db"
synchronous = "normal"
maxQueued = 1000000
[retry]
maxAttempts = 5
backoff = "10s"
busyDelay = "2s"
[inbox]
dedupeWindow = "10m"
[[box]]
name = "lobby"
address = "127.0.0.2"
port = 1234
transport = "udp"
localPort = 1000
edition = 2
sendTimeout = "30s"
minInterval = "0s"
)"_ba;

const QByteArray kBox = "[[box]]\nname = \"a\"\naddress = \"127.0.0.2\"\n"_ba;

// A receiver of the webhooks, from line 4 after kBox: a key given as empty
// text is left out.
const QByteArray kHookUrl = "\"http://127.0.0.1:9000/hook\""_ba;
const QByteArray kHookEvents = "[\"sent\"]"_ba;

QByteArray hook(const QByteArray& url = kHookUrl, const QByteArray& events = kHookEvents,
                const QByteArray& rest = "secretFile = \"/etc/ncsmsd/hook.secret\"\n")
{
    QByteArray t = "[[webhook]]\n";
    if (!url.isEmpty())
        t += "url = " + url + "\n";
    if (!events.isEmpty())
        t += "events = " + events + "\n";
    return t + rest;
}

}  // namespace

class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void example()
    {
        const auto parsed = gw::parseConfig(kExample);
        QVERIFY(std::holds_alternative<gw::Config>(parsed));
        const gw::Config& c = std::get<gw::Config>(parsed);
        QCOMPARE(c.listenAddress, QHostAddress(u"127.0.0.1"_s));
        QCOMPARE(c.listenPort, quint16(8590));
        QCOMPARE(c.retry.maxAttempts, 5);
        QCOMPARE(c.retry.backoff, 10s);
        QCOMPARE(c.retry.busyDelay, 2s);
        QCOMPARE(c.dedupeWindow, 10min);
        QCOMPARE(c.boxes.size(), 1);
        const gw::BoxConfig& b = c.boxes.front();
        QCOMPARE(b.name, u"lobby"_s);
        QVERIFY(b.udp);
        QCOMPARE(b.localPort, quint16(1000));
        QCOMPARE(b.edition, gw::Edition::V2);
        QCOMPARE(b.sendTimeout, 30s);
        QCOMPARE(b.parkAfter, 5);
        QCOMPARE(b.parkFor, 5min);
    }

    void values_data()
    {
        QTest::addColumn<QByteArray>("toml");
        QTest::addColumn<QString>("what");
        QTest::newRow("ms") << kBox + "sendTimeout = \"500ms\"\n" << u"sendTimeout 500"_s;
        QTest::newRow("hours") << kBox + "parkFor = \"1h\"\n" << u"parkFor 3600000"_s;
        QTest::newRow("tcp, first edition") << kBox + "transport = \"tcp\"\nedition = 1\n" << u"tcp v1"_s;
        QTest::newRow("park") << kBox + "parkAfter = 2\nparkFor = \"0s\"\n" << u"park 2 0"_s;
        QTest::newRow("full, other listen") << "[store]\nsynchronous = \"full\"\n[http]\nlisten = \"[::1]:80\"\n"_ba + kBox
                                            << u"full ::1 80"_s;
        QTest::newRow("dedupe off") << "[inbox]\ndedupeWindow = \"0s\"\n"_ba + kBox << u"dedupe 0"_s;
        QTest::newRow("metrics closed") << kBox << u"openMetrics false"_s;
        QTest::newRow("metrics open") << "[http]\nopenMetrics = true\n"_ba + kBox << u"openMetrics true"_s;
        QTest::newRow("connections by default") << kBox << u"connections 1024 64"_s;
        QTest::newRow("connections given") << "[http]\nmaxConnections = 4000\nmaxConnectionsPerClient = 8\n"_ba + kBox
                                           << u"connections 4000 8"_s;
        QTest::newRow("database, postgresql uri")
            << "[store]\ndatabase = \"postgresql://ncsmsd@/queue?host=/run/postgresql\"\n"_ba + kBox
            << u"database postgresql://ncsmsd@/queue?host=/run/postgresql"_s;
        QTest::newRow("database, libpq keywords")
            << "[store]\ndatabase = \"host=/run/postgresql dbname=queue\"\n"_ba + kBox
            << u"database host=/run/postgresql dbname=queue"_s;
        // The host name unless named; the lease half a minute unless given.
        QTest::newRow("name, lease by default") << kBox << u"name "_s + QSysInfo::machineHostName() + u" lease 30000"_s;
        QTest::newRow("name, lease given") << "[http]\nname = \"east\"\n[store]\nlease = \"2s\"\n"_ba + kBox
                                           << u"name east lease 2000"_s;
        QTest::newRow("retention by default") << kBox << u"retention 0 0 0"_s;
        QTest::newRow("retention given")
            << "[retention]\nmessages = \"30d\"\ninbox = \"12h\"\nevents = \"7d\"\n"_ba + kBox
            << u"retention 2592000000 43200000 604800000"_s;
        QTest::newRow("retention of years") << "[retention]\nmessages = \"3650d\"\n"_ba + kBox
                                            << u"retention 315360000000 0 0"_s;
        QTest::newRow("no webhook") << kBox << u"webhooks"_s;
        QTest::newRow("webhook") << kBox + hook("\"https://gw:pw@hooks.example:8443/sms?key=k\"",
                                                 "[\"incoming\", \"sent\", \"failed\", \"unknown\"]")
                                 << u"webhooks https://gw:pw@hooks.example:8443/sms?key=k incoming,sent,failed,unknown "
                                    "/etc/ncsmsd/hook.secret"_s;
        QTest::newRow("two webhooks")
            << kBox + hook() + hook("\"http://127.0.0.1:9000/other\"", "[\"failed\"]", "secretFile = \"/s2\"\n")
            << u"webhooks http://127.0.0.1:9000/hook sent /etc/ncsmsd/hook.secret; "
               "http://127.0.0.1:9000/other failed /s2"_s;
    }

    void values()
    {
        QFETCH(QByteArray, toml);
        QFETCH(QString, what);
        const auto parsed = gw::parseConfig(toml);
        if (const auto* error = std::get_if<gw::ConfigError>(&parsed))
            QFAIL(qPrintable(u"line %1: %2"_s.arg(error->line).arg(error->message)));
        const gw::Config& c = std::get<gw::Config>(parsed);
        const gw::BoxConfig& b = c.boxes.front();
        QString seen;
        if (what.startsWith(u"sendTimeout"))
            seen = u"sendTimeout %1"_s.arg(b.sendTimeout.count());
        else if (what.startsWith(u"parkFor"))
            seen = u"parkFor %1"_s.arg(b.parkFor.count());
        else if (what.startsWith(u"tcp"))
            seen = u"%1 %2"_s.arg(b.udp ? u"udp"_s : u"tcp"_s, b.edition == gw::Edition::V1 ? u"v1"_s : u"v2"_s);
        else if (what.startsWith(u"park"))
            seen = u"park %1 %2"_s.arg(b.parkAfter).arg(b.parkFor.count());
        else if (what.startsWith(u"full"))
            seen = u"%1 %2 %3"_s.arg(c.synchronousFull ? u"full"_s : u"normal"_s, c.listenAddress.toString())
                       .arg(c.listenPort);
        else if (what.startsWith(u"database"))
            seen = u"database "_s + c.database;
        else if (what.startsWith(u"dedupe"))
            seen = u"dedupe %1"_s.arg(c.dedupeWindow.count());
        else if (what.startsWith(u"connections"))
            seen = u"connections %1 %2"_s.arg(c.maxConnections).arg(c.maxConnectionsPerClient);
        else if (what.startsWith(u"openMetrics"))
            seen = c.openMetrics ? u"openMetrics true"_s : u"openMetrics false"_s;
        else if (what.startsWith(u"name"))
            seen = u"name %1 lease %2"_s.arg(c.name).arg(c.lease.count());
        else if (what.startsWith(u"retention"))
            seen = u"retention %1 %2 %3"_s.arg(c.retention.messages.count())
                       .arg(c.retention.inbox.count())
                       .arg(c.retention.events.count());
        else if (what.startsWith(u"webhooks")) {
            QStringList hooks;
            for (const gw::WebhookConfig& w : c.webhooks) {
                QStringList events;
                for (gw::WebhookEvent e : w.events)
                    events << gw::webhookEventName(e).toString();
                hooks << u"%1 %2 %3"_s.arg(w.url, events.join(u','), w.secretFile);
            }
            seen = (u"webhooks "_s + hooks.join(u"; "_s)).trimmed();
        }
        QCOMPARE(seen, what);
    }

    // Every refusal names the line at fault, so that --check-config can say "FILE:LINE: ...".
    void errors_data()
    {
        QTest::addColumn<QByteArray>("toml");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("contains");
        QTest::newRow("syntax") << "[http]\nlisten = \n"_ba + kBox << 2 << QString();
        QTest::newRow("unknown key") << "[retry]\nmaxAttempt = 5\n"_ba + kBox << 2 << u"maxAttempt"_s;
        QTest::newRow("unknown table") << "[htttp]\nlisten = \"127.0.0.1:1\"\n"_ba + kBox << 1 << u"htttp"_s;
        QTest::newRow("unknown box key") << kBox + "adress = \"127.0.0.3\"\n" << 4 << u"adress"_s;
        QTest::newRow("bad duration") << "[retry]\nbackoff = \"10 seconds\"\n"_ba + kBox << 2 << u"10 seconds"_s;
        QTest::newRow("duration as number") << "[retry]\nbackoff = 10\n"_ba + kBox << 2 << u"duration"_s;
        QTest::newRow("duration too long") << kBox + "sendTimeout = \"99999999h\"\n" << 4 << u"596h"_s;
        QTest::newRow("retention not a duration") << "[store]\n[retention]\nevents = \"a week\"\n"_ba + kBox << 3
                                                  << u"a week"_s;
        QTest::newRow("retention as number") << "[retention]\nmessages = 30\n"_ba + kBox << 2 << u"30d"_s;
        QTest::newRow("retention too short") << "[retention]\ninbox = \"10s\"\n"_ba + kBox << 2 << u"at least 1m"_s;
        QTest::newRow("retention too long") << "[retention]\nmessages = \"99999d\"\n"_ba + kBox << 2 << u"36500d"_s;
        QTest::newRow("retention unknown key") << "[retention]\nhistory = \"30d\"\n"_ba + kBox << 2 << u"history"_s;
        QTest::newRow("zero send timeout") << kBox + "sendTimeout = \"0s\"\n" << 4 << u"at least"_s;
        QTest::newRow("zero attempts") << "[retry]\nmaxAttempts = 0\n"_ba + kBox << 2 << u"from 1"_s;
        QTest::newRow("bad address") << "[[box]]\nname = \"a\"\naddress = \"192.168.1\"\n"_ba << 3 << u"192.168.1"_s;
        QTest::newRow("broadcast address") << "[[box]]\nname = \"a\"\naddress = \"255.255.255.255\"\n"_ba << 3 << u"one box"_s;
        QTest::newRow("multicast address") << "[[box]]\nname = \"a\"\naddress = \"239.1.2.3\"\n"_ba << 3 << u"one box"_s;
        QTest::newRow("any address") << "[[box]]\nname = \"a\"\naddress = \"0.0.0.0\"\n"_ba << 3 << u"one box"_s;
        QTest::newRow("port 0") << kBox + "port = 0\n" << 4 << u"65535"_s;
        QTest::newRow("port too big") << kBox + "localPort = 70000\n" << 4 << u"65535"_s;
        QTest::newRow("edition 3") << kBox + "edition = 3\n" << 4 << u"from 1 to 2"_s;
        QTest::newRow("transport") << kBox + "transport = \"sctp\"\n" << 4 << u"udp"_s;
        QTest::newRow("two boxes one name") << kBox + QByteArray(kBox).replace("127.0.0.2", "127.0.0.3") << 4 << u"second box named"_s;
        QTest::newRow("two boxes one endpoint")
            << kBox + "[[box]]\nname = \"b\"\naddress = \"127.0.0.2\"\n" << 4 << u"another box"_s;
        QTest::newRow("no name") << "[[box]]\naddress = \"127.0.0.2\"\n"_ba << 1 << u"no name"_s;
        QTest::newRow("no address") << "[[box]]\nname = \"a\"\n"_ba << 1 << u"no address"_s;
        QTest::newRow("empty name") << "[[box]]\nname = \"\"\naddress = \"127.0.0.2\"\n"_ba << 2 << u"empty"_s;
        QTest::newRow("no box") << "[http]\nlisten = \"127.0.0.1:8590\"\n"_ba << 0 << u"no [[box]]"_s;
        QTest::newRow("box as a table") << "[box]\nname = \"a\"\n"_ba << 1 << u"[[box]]"_s;
        QTest::newRow("listen without port") << "[http]\nlisten = \"127.0.0.1\"\n"_ba + kBox << 2 << u"127.0.0.1"_s;
        QTest::newRow("listen by name") << "[http]\nlisten = \"localhost:80\"\n"_ba + kBox << 2 << u"localhost"_s;
        QTest::newRow("synchronous") << "[store]\nsynchronous = \"off\"\n"_ba + kBox << 2 << u"full"_s;
        QTest::newRow("database") << "[store]\ndatabase = \"/var/db\"\n"_ba + kBox << 2 << u"sqlite:"_s;
        QTest::newRow("database, another kind") << "[store]\ndatabase = \"mysql://x/q\"\n"_ba + kBox << 2
                                                << u"postgresql://"_s;
        // Not repeated: it may hold a password.
        QTest::newRow("database with a password")
            << "[store]\ndatabase = \"mysql://gw:Zq7secret@x/q\"\n"_ba + kBox << 2 << u"the text given"_s;
        QTest::newRow("http as a value") << "http = 1\n"_ba + kBox << 1 << u"table"_s;
        QTest::newRow("empty daemon name") << "[http]\nname = \"\"\n"_ba + kBox << 2 << u"empty"_s;
        QTest::newRow("lease too short") << "[store]\nlease = \"500ms\"\n"_ba + kBox << 2 << u"at least 1000ms"_s;
        QTest::newRow("no connections") << "[http]\nmaxConnections = 0\n"_ba + kBox << 2 << u"from 1"_s;
        QTest::newRow("connections per client as text")
            << "[http]\nlisten = \"127.0.0.1:1\"\nmaxConnectionsPerClient = \"64\"\n"_ba + kBox << 3 << u"whole number"_s;
        QTest::newRow("openMetrics as text") << "[http]\nopenMetrics = \"yes\"\n"_ba + kBox << 2 << u"true or false"_s;
        QTest::newRow("webhook, ftp") << kBox + hook("\"ftp://127.0.0.1/hook\"") << 5 << u"http:// or https://"_s;
        QTest::newRow("webhook, relative") << kBox + hook("\"/hook\"") << 5 << u"http:// or https://"_s;
        QTest::newRow("webhook, no host") << kBox + hook("\"http:///hook\"") << 5 << u"with a host"_s;
        QTest::newRow("webhook, url as number") << kBox + hook("8080") << 5 << u"text in quotes"_s;
        // Shown without its user, password and query: any may be a credential.
        QTest::newRow("webhook, bad url with a password")
            << kBox + hook("\"ftp://gw:Zq7secret@hooks.example/x?key=Zq7secret\"") << 5 << u"ftp://hooks.example/x"_s;
        QTest::newRow("webhook, unknown event") << kBox + hook(kHookUrl, "[\"sent\", \"expired\"]") << 6 << u"expired"_s;
        QTest::newRow("webhook, event twice") << kBox + hook(kHookUrl, "[\"sent\", \"sent\"]") << 6 << u"twice"_s;
        QTest::newRow("webhook, no events listed") << kBox + hook(kHookUrl, "[]") << 6 << u"some of"_s;
        QTest::newRow("webhook, events as text") << kBox + hook(kHookUrl, "\"sent\"") << 6 << u"some of"_s;
        QTest::newRow("webhook, no url") << kBox + hook("") << 4 << u"no url"_s;
        QTest::newRow("webhook, no events") << kBox + hook(kHookUrl, "") << 4 << u"no events"_s;
        QTest::newRow("webhook, no secretFile") << kBox + hook(kHookUrl, kHookEvents, "") << 4 << u"no secretFile"_s;
        QTest::newRow("webhook, empty secretFile") << kBox + hook(kHookUrl, kHookEvents, "secretFile = \"\"\n") << 7 << u"empty"_s;
        // The secret itself has no place in a file that many may read.
        QTest::newRow("webhook, secret inline") << kBox + hook(kHookUrl, kHookEvents, "secret = \"Zq7secret\"\n") << 7 << u"secret"_s;
        QTest::newRow("webhook, unknown key") << kBox + hook() + "timeout = \"5s\"\n" << 8 << u"timeout"_s;
        QTest::newRow("webhook as a table") << kBox + "[webhook]\nurl = \"http://127.0.0.1/\"\n"_ba << 4
                                            << u"[[webhook]]"_s;
        QTest::newRow("two webhooks, one url") << kBox + hook() + hook() << 8 << u"second webhook"_s;
    }

    void errors()
    {
        QFETCH(QByteArray, toml);
        QFETCH(int, line);
        QFETCH(QString, contains);
        const auto parsed = gw::parseConfig(toml);
        QVERIFY(std::holds_alternative<gw::ConfigError>(parsed));
        const gw::ConfigError& e = std::get<gw::ConfigError>(parsed);
        QVERIFY2(e.message.contains(contains), qPrintable(e.message));
        QCOMPARE(e.line, line);
        QVERIFY2(!e.message.contains(u"Zq7secret"_s), qPrintable(e.message));
    }

    void tokenFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<QByteArray>>("tokens");  // empty: refused
        QTest::newRow("owner only") << "abc\n\n# a comment\n  def  \r\n"_ba << 0600 << QList<QByteArray>{"abc", "def"};
        QTest::newRow("group may read") << "abc"_ba << 0640 << QList<QByteArray>{"abc"};
        QTest::newRow("world-readable") << "abc\n"_ba << 0644 << QList<QByteArray>{};
        QTest::newRow("no token") << "# none yet\n\n"_ba << 0600 << QList<QByteArray>{};
    }

    void tokenFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QList<QByteArray>, tokens);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"tokens"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
        const auto read = gw::readTokenFile(path);
        if (tokens.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(read));
            // The reason never shows a token.
            QVERIFY(!std::get<QString>(read).contains(u"abc"_s));
        } else {
            QVERIFY(std::holds_alternative<QList<QByteArray>>(read));
            QCOMPARE(std::get<QList<QByteArray>>(read), tokens);
        }
    }

    // A webhook's secret: one line, refused as a token file is, never shown.
    void secretFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("secret");  // empty: refused
        QTest::newRow("owner only") << "# the receiver's key\n  Zq7secret \r\n\n"_ba << 0600 << "Zq7secret"_ba;
        QTest::newRow("group may read") << "Zq7secret"_ba << 0640 << "Zq7secret"_ba;
        QTest::newRow("world-readable") << "Zq7secret\n"_ba << 0644 << QByteArray();
        QTest::newRow("none") << "# none yet\n"_ba << 0600 << QByteArray();
        QTest::newRow("two lines") << "Zq7secret\nZq7other\n"_ba << 0600 << QByteArray();
    }

    void secretFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QByteArray, secret);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"hook.secret"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
        const auto read = gw::readSecretFile(path);
        if (secret.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(read));
            QVERIFY2(!std::get<QString>(read).contains(u"Zq7"_s), qPrintable(std::get<QString>(read)));
        } else {
            QVERIFY(std::holds_alternative<QByteArray>(read));
            QCOMPARE(std::get<QByteArray>(read), secret);
        }
    }

    void webhookTestTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("times");  // empty: refused
        QTest::newRow("all four") << u"backoff=50ms,maxBackoff=200ms,giveUpAfter=2s,timeout=1s"_s
                                  << u"50 200 2000 1000"_s;
        QTest::newRow("one") << u"backoff=100ms"_s << u"100 3600000 86400000 10000"_s;
        QTest::newRow("unknown name") << u"backof=100ms"_s << QString();
        QTest::newRow("zero") << u"backoff=0s"_s << QString();
        QTest::newRow("no value") << u"backoff"_s << QString();
    }

    void webhookTestTimes()
    {
        QFETCH(QString, text);
        QFETCH(QString, times);
        gw::WebhookTimes t;
        const auto error = gw::readWebhookTestTimes(text, t);
        if (times.isEmpty()) {
            QVERIFY(error);
            return;
        }
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(u"%1 %2 %3 %4"_s.arg(t.backoff.count()).arg(t.maxBackoff.count()).arg(t.giveUpAfter.count())
                     .arg(t.timeout.count()),
                 times);
    }

    void missingFiles()
    {
        QVERIFY(std::holds_alternative<QString>(gw::readTokenFile(u"/nonexistent/tokens"_s)));
        const auto read = gw::readConfigFile(u"/nonexistent/ncsmsd.toml"_s);
        QVERIFY(std::holds_alternative<gw::ConfigError>(read));
        QCOMPARE(std::get<gw::ConfigError>(read).line, 0);
    }

    // The files the start reads, as both the start and --check-config see
    // them. A mode of -1: the file is not there; -2: a folder stands there.
    void startFiles_data()
    {
        QTest::addColumn<int>("tokenMode");
        QTest::addColumn<QByteArray>("tokens");
        QTest::addColumn<int>("secretMode");  // 0: no webhook
        QTest::addColumn<QString>("database");  // %1: the scratch folder
        QTest::addColumn<QString>("refusal");   // a part of the reason; empty: passes
        const QString db = u"sqlite:%1/ncsmsd.db"_s;
        QTest::newRow("good") << 0600 << "Tk4token\n"_ba << 0600 << db << QString();
        QTest::newRow("group may read") << 0640 << "Tk4token\n"_ba << 0640 << db << QString();
        QTest::newRow("PostgreSQL: no folder") << 0600 << "Tk4token\n"_ba << 0 << u"host=/nonexistent dbname=x"_s << QString();
        QTest::newRow("SQLite in memory") << 0600 << "Tk4token\n"_ba << 0 << u"sqlite::memory:"_s << QString();
        QTest::newRow("no token file") << -1 << QByteArray() << 0 << db << u"the token file: "_s;
        QTest::newRow("token file empty") << 0600 << "# none yet\n"_ba << 0 << db << u"holds no token"_s;
        QTest::newRow("tokens readable by all") << 0644 << "Tk4token\n"_ba << 0 << db << u"readable by every user"_s;
        QTest::newRow("a folder as token file") << -2 << QByteArray() << 0 << db << u"is a folder, not a file"_s;
        QTest::newRow("no secret file") << 0600 << "Tk4token\n"_ba << -1 << db << u"the secret of webhook"_s;
        QTest::newRow("secret readable by all") << 0600 << "Tk4token\n"_ba << 0644 << db << u"readable by every user"_s;
        QTest::newRow("a folder as secret") << 0600 << "Tk4token\n"_ba << -2 << db << u"is a folder, not a file"_s;
        QTest::newRow("no database folder") << 0600 << "Tk4token\n"_ba << 0 << u"sqlite:%1/gone/ncsmsd.db"_s
                                            << u"the database's folder"_s;
        QTest::newRow("a file as database folder") << 0600 << "Tk4token\n"_ba << 0 << u"sqlite:%1/tokens/ncsmsd.db"_s
                                                   << u"is no folder"_s;
    }

    void startFiles()
    {
        QFETCH(int, tokenMode);
        QFETCH(QByteArray, tokens);
        QFETCH(int, secretMode);
        QFETCH(QString, database);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const auto place = [&](const QString& name, int mode, const QByteArray& content) {
            const QString path = dir.filePath(name);
            if (mode == -2)
                QVERIFY(QDir(dir.path()).mkdir(name));
            if (mode < 0)
                return;
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
        };
        place(u"tokens"_s, tokenMode, tokens);
        QByteArray toml = "[http]\ntokenFile = \"" + dir.filePath(u"tokens"_s).toUtf8() + "\"\n[store]\ndatabase = \""
            + database.arg(dir.path()).toUtf8() + "\"\n" + kBox;
        if (secretMode != 0) {
            place(u"hook.secret"_s, secretMode, "Zq7secret\n"_ba);
            toml += hook(kHookUrl, kHookEvents, "secretFile = \"" + dir.filePath(u"hook.secret"_s).toUtf8() + "\"\n");
        }
        const auto parsed = gw::parseConfig(toml);
        QVERIFY(std::holds_alternative<gw::Config>(parsed));
        const auto files = gw::readStartFiles(std::get<gw::Config>(parsed));
        if (refusal.isEmpty()) {
            if (const auto* why = std::get_if<QString>(&files))
                QFAIL(qPrintable(*why));
            QCOMPARE(std::get<gw::StartFiles>(files).tokens, QList<QByteArray>{"Tk4token"});
            QCOMPARE(std::get<gw::StartFiles>(files).secrets,
                     secretMode != 0 ? QList<QByteArray>{"Zq7secret"} : QList<QByteArray>{});
            return;
        }
        QVERIFY(std::holds_alternative<QString>(files));
        const QString why = std::get<QString>(files);
        QVERIFY2(why.contains(refusal), qPrintable(why));
        QVERIFY2(!why.contains(u"Tk4token"_s) && !why.contains(u"Zq7secret"_s), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
