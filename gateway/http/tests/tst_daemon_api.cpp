// The API's contract against the daemon itself: ncsmsd started from its
// configuration file, with ncsim as its one reachable box, inside a network
// namespace of the test's own.
#include "ContractTable.h"
#include "HttpClient.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using gwtest::ask;
using gwtest::kAuth;
using gwtest::post;
using gwtest::request;

namespace {

constexpr quint16 kPort = 8590;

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
        .arg(kPort)
        .arg(dir)
        .toUtf8();
}

}  // namespace

class TestDaemonApi : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QProcess sim;
    QProcess daemon;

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
            const auto r = ask(kPort, request("GET", "/health/ready"));
            return r && r->status == 200;
        }, 10000));
    }
    void cleanupTestCase()
    {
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
        gwtest::checkContractReply(ask(kPort, bytes), status, error, field);
    }
    void idempotencyKey() { gwtest::idempotencyKeyCase(kPort); }
    void cancel() { gwtest::cancelCase(kPort); }
    void paging() { gwtest::pagingCase(kPort); }
    void keepAlive() { gwtest::keepAliveCase(kPort); }
    void pipelined() { gwtest::pipelinedCase(kPort); }
    void tooLargeRefusedBeforeItsBody() { gwtest::tooLargeRefusedBeforeItsBodyCase(kPort); }
    void refusedBehind_data() { gwtest::addRefusedBehindRows(); }
    void refusedBehind()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, answers);
        gwtest::refusedBehindCase(kPort, bytes, answers);
    }
    void head_data() { gwtest::addHeadRows(); }
    void head()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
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
};

QTEST_GUILESS_MAIN(TestDaemonApi)
#include "tst_daemon_api.moc"
