// ncsmsd's webhooks end to end, inside the test's network namespace: a
// simulated box (ncsim) sends and receives, a receiver in the test on
// loopback fails the first tries. Every event arrives under one id, signed;
// the URL's credentials and the secret never reach the log; the failed list
// and its retry through the API; events stored while the receiver was down
// are delivered after the daemon is killed and started again; promtool reads
// /metrics with the webhooks' series in it.

#include "DaemonProcess.h"
#include "../webhooks/tests/HookReceiver.h"

#include <testing/NcSimProcess.h>

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using gwtest::Answer;
using gwtest::DaemonProcess;
using gwtest::HookReceiver;
using gwtest::HookTry;

namespace {

const QByteArray kSecret = "Zq7-hook-secret"_ba;
constexpr quint16 kHookPort = 8601;

QByteArray boxToml()
{
    return "[retry]\nmaxAttempts = 1\nbackoff = \"100ms\"\n"
           "[[box]]\nname = \"lobby\"\naddress = \"127.0.0.2\"\nport = 1234\ntransport = \"udp\"\nedition = 2\n"
           "sendTimeout = \"5s\"\n";
}

// The webhook, its secret in a file of the daemon's folder (mode 0600).
QByteArray hookToml(DaemonProcess& daemon, const QString& url, const QByteArray& events)
{
    const QString path = daemon.folder() + u"/hook.secret"_s;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("# the receiver's key\n" + kSecret + "\n");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return "[[webhook]]\nurl = \"" + url.toUtf8() + "\"\nevents = " + events + "\nsecretFile = \"" + path.toUtf8()
        + "\"\n";
}

qint64 post(DaemonProcess& daemon, const QString& text)
{
    const Answer a = daemon.request("POST", "/v1/messages", QJsonObject{{u"to"_s, u"10086"_s}, {u"text"_s, text}});
    return a.status == 202 ? a.json.value(u"id"_s).toInteger() : 0;
}

QString stateOf(DaemonProcess& daemon, qint64 id)
{
    return daemon.request("GET", "/v1/messages/" + QByteArray::number(id)).json.value(u"state"_s).toString();
}

std::optional<double> sampleOf(const QByteArray& text, const QByteArray& series)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    }
    return std::nullopt;
}

QByteArray metricsText(DaemonProcess& daemon)
{
    QNetworkReply* reply = daemon.network().get(daemon.makeRequest("/metrics"));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray text = reply->readAll();
    reply->deleteLater();
    return text;
}

QStringList simArguments()
{
    return {u"--addresses"_s, u"127.0.0.2"_s, u"--port"_s, u"0"_s, u"--sms-port"_s, u"1234"_s, u"--report"_s, u"ok"_s};
}

}  // namespace

class TestWebhooksDaemon : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (DaemonProcess::program().isEmpty() || NcSimProcess::program().isEmpty())
            QSKIP("NCSMSD and NCSIM name the programs under test");
        if (qEnvironmentVariable("NC_NETNS_HOST").isEmpty())
            QSKIP("runs the daemon only inside a network namespace of its own (scripts/netns-run)");
    }

    // Each event's first try meets a dropped connection, its second a 503:
    // all arrive, three tries each under one id and one body, signed with
    // the secret; the URL's user, password and query and the secret are
    // nowhere in the log; promtool reads the webhooks' series.
    void everyEventArrivesSigned()
    {
        qputenv("NCSMSD_TEST_WEBHOOK_TIMES", "backoff=100ms,maxBackoff=400ms,timeout=2s");
        HookReceiver hooks;
        QVERIFY(hooks.listen());
        hooks.setPolicy([](qint64, int nth) { return nth == 1 ? HookReceiver::kDrop : nth == 2 ? 503 : 200; });
        NcSimProcess sim;
        QVERIFY2(sim.start(simArguments()), qPrintable(sim.errorOutput()));
        DaemonProcess daemon;
        const QString url = u"http://gw:pw-Zq7@127.0.0.1:%1/hook?key=Zq7-query"_s.arg(hooks.port());
        daemon.configure(boxToml() + hookToml(daemon, url, "[\"sent\", \"incoming\"]"));
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));

        QList<qint64> ids;
        for (int i = 0; i < 3; ++i)
            ids.append(post(daemon, u"m%1"_s.arg(i)));
        QVERIFY(!ids.contains(0));
        for (const qint64 id : ids)
            QTRY_COMPARE_WITH_TIMEOUT(stateOf(daemon, id), u"sent"_s, 20000);
        // A UDP box sends what comes in to whoever last sent it a frame.
        sim.send(u"incoming 13900000000 26/12/31,12:00:00 hello"_s);

        QTRY_COMPARE_WITH_TIMEOUT(hooks.delivered().size(), 4, 60000);
        QList<qint64> messages;
        for (const qint64 event : hooks.delivered()) {
            const QList<HookTry> tries = hooks.triesOf(event);
            QCOMPARE(tries.size(), 3);
            for (const HookTry& t : tries) {
                QVERIFY(HookReceiver::signatureHolds(t, kSecret));
                QCOMPARE(t.body, tries.front().body);
                QCOMPARE(t.path, "/hook?key=Zq7-query"_ba);
            }
            const QJsonObject body = tries.front().json();
            if (body.value(u"type"_s).toString() == u"incoming")
                QCOMPARE(body.value(u"message"_s).toObject().value(u"text"_s).toString(), u"hello"_s);
            else
                messages.append(body.value(u"message"_s).toObject().value(u"id"_s).toInteger());
        }
        std::sort(messages.begin(), messages.end());
        QCOMPARE(messages, ids);

        const QByteArray text = metricsText(daemon);
        const QByteArray shown = "webhook=\"http://127.0.0.1:" + QByteArray::number(hooks.port()) + "/hook\"";
        QCOMPARE(sampleOf(text, "ncsmsd_webhook_deliveries_total{result=\"delivered\"," + shown + "}"),
                 std::optional<double>(4));
        // A connection dropped once it was kept alive is sent on anew by
        // Qt's network layer itself: the sender may see it as one try.
        const double refused =
            sampleOf(text, "ncsmsd_webhook_deliveries_total{result=\"refused\"," + shown + "}").value_or(-1);
        const double unreachable =
            sampleOf(text, "ncsmsd_webhook_deliveries_total{result=\"unreachable\"," + shown + "}").value_or(-1);
        QCOMPARE(refused, 4.0);
        QVERIFY(unreachable >= 0 && unreachable <= 4);
        QCOMPARE(sampleOf(text, "ncsmsd_webhook_failures_total{" + shown + "}"), std::optional<double>(0));
        QVERIFY2(!text.contains("Zq7"), text.constData());
        const QString promtool = qEnvironmentVariable("PROMTOOL");
        if (!promtool.isEmpty()) {
            QProcess check;
            check.start(promtool, {u"check"_s, u"metrics"_s});
            check.write(text);
            check.closeWriteChannel();
            QVERIFY(check.waitForFinished(30000));
            QVERIFY2(check.exitCode() == 0, (check.readAllStandardOutput() + check.readAllStandardError()).constData());
        }

        QCOMPARE(daemon.terminate(), std::optional<int>(0));
        const QString log = daemon.log();
        QVERIFY2(log.contains(u"127.0.0.1:%1/hook"_s.arg(hooks.port())), qPrintable(log));
        QVERIFY2(!log.contains(u"Zq7"_s), qPrintable(log));
        qunsetenv("NCSMSD_TEST_WEBHOOK_TIMES");
    }

    // A receiver that always refuses: once the event's time is up it is
    // listed as failed; a retry through the API (the token checked, an
    // unknown id not found) sends it again under its id.
    void failedListAndRetry()
    {
        qputenv("NCSMSD_TEST_WEBHOOK_TIMES", "backoff=100ms,maxBackoff=200ms,giveUpAfter=1s,timeout=2s");
        HookReceiver hooks;
        QVERIFY(hooks.listen());
        bool refuse = true;
        hooks.setPolicy([&refuse](qint64, int) { return refuse ? 500 : 200; });
        NcSimProcess sim;
        QVERIFY2(sim.start(simArguments()), qPrintable(sim.errorOutput()));
        DaemonProcess daemon;
        daemon.configure(boxToml() + hookToml(daemon, hooks.url(), "[\"sent\"]"));
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        const qint64 message = post(daemon, u"x"_s);
        QVERIFY(message);

        QJsonArray failed;
        QTRY_VERIFY_WITH_TIMEOUT(
            (failed = daemon.request("GET", "/v1/webhooks/failed").json.value(u"events"_s).toArray()).size() == 1,
            30000);
        const QJsonObject event = failed.first().toObject();
        const qint64 id = event.value(u"id"_s).toInteger();
        QCOMPARE(event.value(u"messageId"_s).toInteger(), message);
        QCOMPARE(event.value(u"type"_s).toString(), u"sent"_s);
        QCOMPARE(event.value(u"state"_s).toString(), u"failed"_s);
        QCOMPARE(event.value(u"lastError"_s).toString(), u"HTTP 500"_s);
        QCOMPARE(event.value(u"attempts"_s).toInt(), int(hooks.triesOf(id).size()));
        QCOMPARE(event.value(u"webhook"_s).toString(), hooks.url());

        // The token is checked as on every route.
        QNetworkRequest bare(QUrl(u"http://127.0.0.1:8590/v1/webhooks/failed"_s));
        QNetworkReply* reply = daemon.network().get(bare);
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        reply->deleteLater();
        const Answer unknown = daemon.request("POST", "/v1/webhooks/failed/" + QByteArray::number(id + 100) + "/retry");
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.json.value(u"error"_s).toString(), u"notFound"_s);
        QCOMPARE(daemon.request("GET", "/v1/webhooks/failed/" + QByteArray::number(id) + "/retry").status, 405);

        refuse = false;
        const Answer retried = daemon.request("POST", "/v1/webhooks/failed/" + QByteArray::number(id) + "/retry");
        QCOMPARE(retried.status, 202);
        QCOMPARE(retried.json.value(u"id"_s).toInteger(), id);
        QCOMPARE(retried.json.value(u"state"_s).toString(), u"pending"_s);
        QTRY_COMPARE_WITH_TIMEOUT(hooks.delivered(), QList<qint64>{id}, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            daemon.request("GET", "/v1/webhooks/failed").json.value(u"events"_s).toArray().isEmpty(), 10000);
        // Delivered now: not failed, so not to be retried.
        QCOMPARE(daemon.request("POST", "/v1/webhooks/failed/" + QByteArray::number(id) + "/retry").status, 404);
        const QByteArray text = metricsText(daemon);
        QCOMPARE(sampleOf(text, "ncsmsd_webhook_failures_total{webhook=\"" + hooks.url().toUtf8() + "\"}"),
                 std::optional<double>(1));
        QCOMPARE(daemon.terminate(), std::optional<int>(0));
        qunsetenv("NCSMSD_TEST_WEBHOOK_TIMES");
    }

    // A secret that every user may read signs nothing: the daemon does not
    // start, and says why without showing the secret or the URL's password.
    void refusesWorldReadableSecret()
    {
        DaemonProcess daemon;
        daemon.configure(boxToml() + hookToml(daemon, u"http://gw:pw-Zq7@127.0.0.1:9/hook"_s, "[\"sent\"]"));
        QCOMPARE(::chmod(QFile::encodeName(daemon.folder() + u"/hook.secret"_s).constData(), 0644), 0);
        QProcess p;
        p.start(DaemonProcess::program(), {u"--config"_s, daemon.configPath()});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(u"readable by every user"_s) && err.contains(u"http://127.0.0.1:9/hook"_s), qPrintable(err));
        QVERIFY2(!err.contains(u"Zq7"_s), qPrintable(err));
    }

    // The receiver is down while messages are sent, and the daemon is
    // killed: its next run delivers each event, under the id it had.
    void deliveredAfterAKill()
    {
        qputenv("NCSMSD_TEST_WEBHOOK_TIMES", "backoff=100ms,maxBackoff=200ms,timeout=2s");
        NcSimProcess sim;
        QVERIFY2(sim.start(simArguments()), qPrintable(sim.errorOutput()));
        DaemonProcess daemon;
        daemon.configure(boxToml()
                         + hookToml(daemon, u"http://127.0.0.1:%1/hook"_s.arg(kHookPort), "[\"sent\"]"));
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        QList<qint64> ids;
        for (int i = 0; i < 3; ++i)
            ids.append(post(daemon, u"m%1"_s.arg(i)));
        for (const qint64 id : ids)
            QTRY_COMPARE_WITH_TIMEOUT(stateOf(daemon, id), u"sent"_s, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(daemon.log().count(u"ConnectionRefusedError"_s) >= 3, 20000);
        daemon.kill();

        HookReceiver hooks;
        QVERIFY(hooks.listen(kHookPort));
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        QTRY_COMPARE_WITH_TIMEOUT(hooks.delivered().size(), 3, 30000);
        QList<qint64> messages;
        for (const qint64 event : hooks.delivered()) {
            const HookTry t = hooks.triesOf(event).front();
            QVERIFY(HookReceiver::signatureHolds(t, kSecret));
            messages.append(t.json().value(u"message"_s).toObject().value(u"id"_s).toInteger());
        }
        std::sort(messages.begin(), messages.end());
        QCOMPARE(messages, ids);
        QCOMPARE(daemon.terminate(), std::optional<int>(0));
        qunsetenv("NCSMSD_TEST_WEBHOOK_TIMES");
    }
};

QTEST_GUILESS_MAIN(TestWebhooksDaemon)
#include "tst_webhooks_daemon.moc"
