// The API's contract against the daemon itself: ncsmsd started from its
// configuration file, with ncsim as its one reachable box, inside a network
// namespace of the test's own.
//
// With PRISM (Stoplight's prism) and NC_OPENAPI (the API's OpenAPI document)
// in the environment, every request goes through "prism proxy --errors" in
// front of the daemon instead, and every request and answer is held to the
// document: an answer that breaks it comes back as Prism's 500 with
// sl-violations, which fails its case. A request the daemon refuses may
// also be refused by Prism for breaking the document; one the daemon takes
// may not. Framing that Node's HTTP server in front handles its own way is
// left to the run without Prism. Exits 77 (skipped) when PRISM names no
// program and nothing failed.
#include "ApiDocumentPaths.h"
#include "ContractTable.h"
#include "HttpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;
using gwtest::ask;
using gwtest::kAuth;
using gwtest::post;
using gwtest::request;

namespace {

constexpr quint16 kDaemonPort = 8590;
constexpr quint16 kPrismPort = 4010;
// Where the cases send their requests: the daemon, or Prism in front of it.
quint16 kPort = kDaemonPort;

// Rows about the bytes of HTTP itself, which reach the daemon as they were
// sent only without a proxy in front.
const QSet<QString> kFramingRows{u"chunked body"_s, u"broken Host"_s,    u"Host with a path"_s, u"absolute target"_s,
                                 u"encoded path"_s, u"NUL in path"_s,    u"head"_s,             u"unknown method"_s,
                                 u"bad request line"_s, u"huge header"_s};
// Rows that Prism itself reads otherwise than HTTP and the daemon do: it
// takes the scheme "Bearer" in capitals only, answers a body that is not
// JSON with its own 400, and hands on bytes that are not UTF-8 re-encoded.
const QSet<QString> kPrismReadsOtherwise{u"post, scheme in lower case"_s, u"not json"_s, u"bad utf-8"_s};

// The transport of a connection through Prism is Node's, not the daemon's.
constexpr char kConnectionIsNodes[] = "the connection's behaviour: Node's server in front of the daemon has its own";

QString programFrom(const char* variable)
{
    const QString path = qEnvironmentVariable(variable);
    return path.isEmpty() || path.endsWith(u"-NOTFOUND"_s) ? QString() : path;
}

// Prism's own answer to a request that breaks the document (its problem
// types but VIOLATIONS, which is an answer that breaks it).
bool refusedByPrism(const gwtest::Reply& reply)
{
    if (!reply.header("content-type").startsWith("application/problem+json"))
        return false;
    const QString type = reply.json().value(u"type").toString();
    return type.startsWith(u"https://stoplight.io/prism/errors#") && !type.endsWith(u"#VIOLATIONS");
}

// "lobby" and "hall" are TCP boxes whose ports nothing listens on: their
// links stay down and what is pinned to them stays queued. "sim" is ncsim.
QByteArray configText(const QString& dir)
{
    return QStringLiteral(R"([http]
listen = "127.0.0.1:%1"
tokenFile = "%2/tokens"
[store]
database = "sqlite:%2/gateway.db"
[[box]]
name = "lobby"
address = "127.0.0.1"
port = 9
transport = "tcp"
[[box]]
name = "hall"
address = "127.0.0.1"
port = 11
transport = "tcp"
edition = 1
[[box]]
name = "sim"
address = "127.0.0.2"
port = 1234
transport = "udp"
localPort = 41000
sendTimeout = "5s"
)")
        .arg(kDaemonPort)
        .arg(dir)
        .toUtf8();
}

}  // namespace

class TestDaemonApi : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QProcess sim;
    QProcess daemon;
    QProcess prism;
    bool throughPrism = false;

public:
    bool prismMissing = false;

private:
    void startPrism()
    {
        const QString program = programFrom("PRISM");
        const QString document = qEnvironmentVariable("NC_OPENAPI");
        QVERIFY2(QFile::exists(document), "NC_OPENAPI names the API's OpenAPI document");
        prism.setProcessChannelMode(QProcess::MergedChannels);
        prism.setStandardOutputFile(dir.filePath(u"prism.log"_s));
        prism.start(program, {u"proxy"_s, u"--errors"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                              QString::number(kPrismPort), document, u"http://127.0.0.1:%1"_s.arg(kDaemonPort)});
        QVERIFY(prism.waitForStarted());
        QVERIFY2(QTest::qWaitFor([this] {
            const auto r = ask(kPrismPort, request("GET", "/health/live"));
            return prism.state() != QProcess::Running || (r && r->status == 200);
        }, 60000), qPrintable(prismLog()));
        QVERIFY2(prism.state() == QProcess::Running, qPrintable(prismLog()));
        kPort = kPrismPort;
        throughPrism = true;
    }

    QString prismLog() const
    {
        QFile log(dir.filePath(u"prism.log"_s));
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(log.readAll());
    }

private slots:
    void initTestCase()
    {
        const QString ncsmsd = qEnvironmentVariable("NCSMSD");
        const QString ncsim = qEnvironmentVariable("NCSIM");
        if (ncsmsd.isEmpty() || ncsim.isEmpty())
            QSKIP("NCSMSD and NCSIM name the programs");
        QFile tokens(dir.filePath(u"tokens"_s));
        QVERIFY(tokens.open(QIODevice::WriteOnly));
        tokens.write("# the test's tokens\ntoken-one\nsecond-token\n");
        tokens.close();
        QVERIFY(tokens.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QFile config(dir.filePath(u"ncsmsd.toml"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(configText(dir.path()));
        config.close();

        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(ncsim, {u"--devices"_s, u"1"_s, u"--first-address"_s, u"127.0.0.2"_s, u"--max-runtime"_s, u"300"_s});
        QVERIFY(sim.waitForStarted());
        daemon.start(ncsmsd, {u"--config"_s, config.fileName()});
        QVERIFY(daemon.waitForStarted());
        QVERIFY(QTest::qWaitFor([] {
            const auto r = ask(kDaemonPort, request("GET", "/health/ready"));
            return r && r->status == 200;
        }, 10000));
        if (qEnvironmentVariableIsSet("PRISM")) {
            if (programFrom("PRISM").isEmpty()) {
                prismMissing = true;
                QSKIP("prism is not installed (npm @stoplight/prism-cli, which scripts/setup-deps installs)");
            }
            startPrism();
        }
    }

    void cleanupTestCase()
    {
        if (prism.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(prism.processId()), SIGTERM);
            if (!prism.waitForFinished(10000)) {
                prism.kill();
                prism.waitForFinished();
            }
        }
        if (daemon.state() == QProcess::Running) {
            daemon.terminate();
            QVERIFY(daemon.waitForFinished(20000));
            QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
            QCOMPARE(daemon.exitCode(), 0);
            // What the daemon logged holds no token.
            const QByteArray log = daemon.readAllStandardError() + daemon.readAllStandardOutput();
            QVERIFY(!log.contains("token-one"));
            QVERIFY(!log.contains("second-token"));
        }
        if (sim.state() == QProcess::Running) {
            sim.kill();
            sim.waitForFinished();
        }
    }

    void contract_data() { gwtest::addContractRows(); }
    void contract()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, field);
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        if (throughPrism && kFramingRows.contains(row))
            QSKIP("HTTP framing: Node's server in front of the daemon reads these bytes its own way");
        if (throughPrism && kPrismReadsOtherwise.contains(row))
            QSKIP("Prism reads this request otherwise than the daemon and HTTP do");
        const auto reply = ask(kPort, bytes);
        if (throughPrism) {
            QVERIFY(reply);
            QVERIFY2(reply->header("sl-violations").isEmpty(), reply->header("sl-violations").constData());
            // Refused by the document and by the daemon alike.
            if (status >= 400 && refusedByPrism(*reply))
                return;
        }
        gwtest::checkContractReply(reply, status, error, field);
    }

    // The routes the contract leaves out, each with an answer it is known
    // for: the status, and the type of what comes back.
    void routes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        const QByteArray json = "application/json";
        QTest::newRow("stats") << request("GET", "/v1/stats", kAuth) << 200 << json;
        QTest::newRow("stats without token") << request("GET", "/v1/stats") << 401 << json;
        QTest::newRow("failed events") << request("GET", "/v1/webhooks/failed?limit=10", kAuth) << 200 << json;
        QTest::newRow("failed events, bad limit") << request("GET", "/v1/webhooks/failed?limit=x", kAuth) << 400 << json;
        QTest::newRow("retry none") << request("POST", "/v1/webhooks/failed/424242/retry", kAuth) << 404 << json;
        QTest::newRow("inbox, unknown parameter") << request("GET", "/v1/inbox?box=sim", kAuth) << 400 << json;
        QTest::newRow("metrics") << request("GET", "/metrics", kAuth) << 200 << "text/plain"_ba;
        QTest::newRow("document without token") << request("GET", "/v1/openapi.yaml") << 200 << "application/yaml"_ba;
        QTest::newRow("document with token") << request("GET", "/v1/openapi.yaml", kAuth) << 200 << "application/yaml"_ba;
        QTest::newRow("status page") << request("GET", "/") << 200 << "text/html"_ba;
        QTest::newRow("status page's style") << request("GET", "/static/status.css") << 200 << "text/css"_ba;
        QTest::newRow("status page's script") << request("GET", "/static/status.js") << 200 << "text/javascript"_ba;
        QTest::newRow("status page's lamp") << request("GET", "/static/lamp.svg") << 200 << "image/svg+xml"_ba;
        QTest::newRow("no such file") << request("GET", "/static/nothing.css") << 404 << json;
    }
    void routes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        const auto reply = ask(kPort, bytes);
        QVERIFY(reply);
        QVERIFY2(reply->header("sl-violations").isEmpty(), reply->header("sl-violations").constData());
        if (throughPrism && status >= 400 && refusedByPrism(*reply))
            return;
        QCOMPARE(reply->status, status);
        QVERIFY2(reply->header("content-type").startsWith(type), reply->header("content-type").constData());
    }
    void idempotencyKey() { gwtest::idempotencyKeyCase(kPort); }
    void cancel() { gwtest::cancelCase(kPort); }
    void paging() { gwtest::pagingCase(kPort); }
    void keepAlive()
    {
        if (throughPrism)
            QSKIP(kConnectionIsNodes);
        gwtest::keepAliveCase(kPort);
    }
    void pipelined()
    {
        if (throughPrism)
            QSKIP(kConnectionIsNodes);
        gwtest::pipelinedCase(kPort);
    }
    void tooLargeRefusedBeforeItsBody()
    {
        if (throughPrism)
            QSKIP(kConnectionIsNodes);
        gwtest::tooLargeRefusedBeforeItsBodyCase(kPort);
    }
    void refusedBehind_data() { gwtest::addRefusedBehindRows(); }
    void refusedBehind()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, answers);
        if (throughPrism)
            QSKIP(kConnectionIsNodes);
        gwtest::refusedBehindCase(kPort, bytes, answers);
    }
    void head_data() { gwtest::addHeadRows(); }
    void head()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        if (throughPrism)
            QSKIP(kConnectionIsNodes);
        gwtest::headCase(kPort, target, headers);
    }

    // curl, a client we did not write: its HEAD (-I) gets the GET's status
    // and length, and its POST stripped of Content-Length gets 411.
    void curl_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("status");
        const QString url = u"http://127.0.0.1:%1"_s.arg(kPort);
        const QString auth = u"Authorization: Bearer token-one"_s;
        QTest::newRow("head live") << QStringList{u"-I"_s, url + u"/health/live"_s} << QByteArray("200");
        QTest::newRow("head boxes") << QStringList{u"-I"_s, u"-H"_s, auth, url + u"/v1/boxes"_s} << QByteArray("200");
        QTest::newRow("head without token") << QStringList{u"-I"_s, url + u"/v1/boxes"_s} << QByteArray("401");
        QTest::newRow("post without length")
            << QStringList{u"-H"_s, auth, u"-H"_s, u"Content-Type: application/json"_s, u"-H"_s, u"Content-Length:"_s,
                           u"--data-binary"_s, uR"({"to":"1","text":"x"})"_s, url + u"/v1/messages"_s}
            << QByteArray("411");
    }
    void curl()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, status);
        if (throughPrism)
            QSKIP(kConnectionIsNodes);
        QProcess curl;
        curl.start(u"curl"_s, QStringList{u"-sS"_s, u"--max-time"_s, u"10"_s, u"-D"_s, u"-"_s, u"-o"_s, u"/dev/null"_s}
                                 + arguments);
        QVERIFY(curl.waitForFinished(20000));
        const QByteArray out = curl.readAllStandardOutput();
        QVERIFY2(curl.exitCode() == 0, curl.readAllStandardError().constData());
        QVERIFY2(out.startsWith("HTTP/1.1 " + status + ' '), out.constData());
        if (arguments.first() == u"-I") {
            // The length of the GET's body, which is not sent.
            const QByteArray target = arguments.last().sliced(arguments.last().indexOf(u'/', 7)).toLatin1();
            const QByteArray headers = arguments.contains(u"-H"_s) ? kAuth : QByteArray();
            const auto get = ask(kPort, request("GET", target, headers));
            QVERIFY(get);
            QVERIFY2(out.contains("Content-Length: " + QByteArray::number(get->body.size()) + "\r\n"), out.constData());
        }
    }

    // Through the box to the air and back: the README's two curls.
    void sentThroughTheBox()
    {
        const auto created = ask(kPort, post(R"({"to":"13900000000","text":"你好","box":"sim"})"));
        QVERIFY(created);
        QCOMPARE(created->status, 202);
        const QByteArray location = created->header("location");
        QJsonObject m;
        QVERIFY(QTest::qWaitFor([&] {
            const auto r = ask(kPort, request("GET", location, kAuth));
            if (r)
                m = r->json();
            return m.value(u"state").toString() == u"sent";
        }, 10000));
        QCOMPARE(m.value(u"attempts").toInt(), 1);
        QCOMPARE(m.value(u"assignedBox").toString(), u"sim"_s);
        QStringList states;
        for (const QJsonValue& h : m.value(u"history").toArray())
            states << h.toObject().value(u"state").toString();
        QCOMPARE(states.first(), u"queued"_s);
        QCOMPARE(states.last(), u"sent"_s);
        QVERIFY(states.contains(u"sending"_s));
        // Sent is final: it cannot be cancelled, and stays sent.
        const auto cancel = ask(kPort, request("DELETE", location, kAuth));
        QVERIFY(cancel);
        QCOMPARE(cancel->status, 409);
        QCOMPARE(cancel->json().value(u"error").toString(), u"conflict"_s);
        const auto after = ask(kPort, request("GET", location, kAuth));
        QVERIFY(after);
        QCOMPARE(after->json().value(u"state").toString(), u"sent"_s);

        const auto boxes = ask(kPort, request("GET", "/v1/boxes", kAuth));
        QVERIFY(boxes);
        for (const QJsonValue& v : boxes->json().value(u"boxes").toArray()) {
            const QJsonObject b = v.toObject();
            if (b.value(u"name").toString() == u"sim") {
                QVERIFY(b.value(u"sent").toInt() >= 1);
                QVERIFY(b.value(u"lastReportAt").toString().endsWith(u'Z'));
            } else {
                QCOMPARE(b.value(u"state").toString(), u"down"_s);
            }
        }
    }

    // Last: every operation of the document was asked of the daemon through
    // Prism by some case above, so that a route described later is tested too.
    void everyDescribedOperationAsked()
    {
        if (!throughPrism)
            QSKIP("counts what went through Prism");
        QFile document(qEnvironmentVariable("NC_OPENAPI"));
        QVERIFY(document.open(QIODevice::ReadOnly));
        const auto operations = gwtest::documentOperations(document.readAll());
        QVERIFY(!operations.isEmpty());
        // Prism's log line for each request it handed to the daemon.
        static const QRegularExpression forwarded(uR"re(Forwarding "(\w+)" request to http://[^/\s]+(/[^?\s]*?)(\?\S*?)?\.\.\.)re"_s);
        QList<std::pair<QByteArray, QString>> asked;
        auto it = forwarded.globalMatch(prismLog());
        while (it.hasNext()) {
            const auto m = it.next();
            asked.append({m.captured(1).toUpper().toLatin1(), m.captured(2)});
        }
        QStringList missing;
        for (const auto& op : operations) {
            const bool seen = std::any_of(asked.cbegin(), asked.cend(), [&op](const auto& a) {
                return a.first == op.method && gwtest::matchesTemplate(a.second, op.path);
            });
            if (!seen)
                missing << QString::fromLatin1(op.method) + u' ' + op.path;
        }
        QVERIFY2(missing.isEmpty(), qPrintable(u"never asked through Prism: "_s + missing.join(u", "_s)));
        QVERIFY2(!prismLog().contains(u"#VIOLATIONS"_s), qPrintable(prismLog().right(4000)));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestDaemonApi test;
    const int failed = QTest::qExec(&test, argc, argv);
    return failed == 0 && test.prismMissing ? 77 : failed;
}
#include "tst_daemon_api.moc"
