// ncsmsd reading its configuration again on SIGHUP, against simulated boxes
// (ncsim) on 127.0.0.x inside the test's network namespace: a file with a
// fault changes nothing, the tokens and the boxes change in place, and
// reloads throughout a long run lose and repeat no message.

#include "../webhooks/tests/HookReceiver.h"
#include "DaemonProcess.h"

#include <testing/NcSimProcess.h>

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using gwtest::Answer;
using gwtest::DaemonProcess;
using gwtest::HookReceiver;
using gwtest::waitFor;

namespace {

QByteArray boxToml(const QString& name, const QString& address, bool udp, const QByteArray& extra = {})
{
    return "[[box]]\nname = \"" + name.toUtf8() + "\"\naddress = \"" + address.toUtf8()
        + "\"\nport = 1234\ntransport = \"" + (udp ? "udp" : "tcp") + "\"\nlocalPort = 1000\nedition = 2\n" + extra;
}

QStringList simArguments(const QString& addresses, const QString& report)
{
    return {u"--addresses"_s, addresses, u"--port"_s, u"0"_s, u"--sms-port"_s, u"1234"_s, u"--report"_s, report};
}

// SIGHUP, and the reload's end in the log: applied or refused.
bool reload(DaemonProcess& daemon)
{
    static const QRegularExpression kEnd(u"reloaded: |reload refused"_s);
    const qsizetype before = daemon.log().count(kEnd);
    daemon.signal(SIGHUP);
    return waitFor([&] { return daemon.log().count(kEnd) > before; }, 10000);
}

qint64 post(DaemonProcess& daemon, const QString& text, const QString& box = {})
{
    QJsonObject body{{u"to"_s, u"13900000000"_s}, {u"text"_s, text}};
    if (!box.isEmpty())
        body.insert(u"box"_s, box);
    const Answer a = daemon.request("POST", "/v1/messages", body);
    return a.status == 202 ? a.json.value(u"id"_s).toInteger() : -a.status;
}

QJsonObject message(DaemonProcess& daemon, qint64 id)
{
    return daemon.request("GET", "/v1/messages/" + QByteArray::number(id)).json;
}

bool reaches(DaemonProcess& daemon, qint64 id, const QString& state, int timeoutMs = 10000)
{
    return waitFor([&] { return message(daemon, id).value(u"state"_s).toString() == state; }, timeoutMs);
}

QJsonObject boxNamed(DaemonProcess& daemon, const QString& name)
{
    for (const QJsonValue v : daemon.request("GET", "/v1/boxes").json.value(u"boxes"_s).toArray()) {
        if (v.toObject().value(u"name"_s).toString() == name)
            return v.toObject();
    }
    return {};
}

// A [[webhook]] table for the "sent" events, its secret in a file of its own.
QByteArray hookToml(DaemonProcess& daemon, const HookReceiver& hooks, const QByteArray& secret)
{
    const QString path = daemon.folder() + u"/hook-%1.secret"_s.arg(hooks.port());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(secret + "\n");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return "[[webhook]]\nurl = \"" + hooks.url().toUtf8() + "\"\nevents = [\"sent\"]\nsecretFile = \""
        + path.toUtf8() + "\"\n";
}

// The ids of the messages whose "sent" events the receiver was sent, each
// signed with `secret`.
QList<qint64> sentEvents(const HookReceiver& hooks, const QByteArray& secret)
{
    QList<qint64> ids;
    for (const gwtest::HookTry& t : hooks.tries()) {
        if (!HookReceiver::signatureHolds(t, secret))
            return {-1};
        ids.append(t.json().value(u"message"_s).toObject().value(u"id"_s).toInteger());
    }
    return ids;
}

int statusWithToken(DaemonProcess& daemon, const QByteArray& token)
{
    QNetworkRequest r = daemon.makeRequest("/v1/boxes");
    r.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = daemon.network().get(r);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

}  // namespace

class TestReload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(!DaemonProcess::program().isEmpty(), "NCSMSD names no program"); }
    void faultChangesNothing_data();
    void faultChangesNothing();
    void tokens();
    void restartOnlyKeysStay();
    void boxes();
    void webhooks();
    void reloadsThroughALongRun();
    void hangUpDuringTheStart();
};

void TestReload::faultChangesNothing_data()
{
    QTest::addColumn<QByteArray>("rest");        // after [http] and [store]
    QTest::addColumn<bool>("openTokens");        // the token file readable by all
    QTest::addColumn<QString>("logged");         // the fault as the log names it
    // [http] and [store] take lines 1 to 5.
    QTest::newRow("syntax") << QByteArray("[[box]]\nname = \n") << false << u"ncsmsd.toml:7:"_s;
    QTest::newRow("unknown key") << QByteArray("[retry]\nbackof = \"1s\"\n") << false << u"ncsmsd.toml:7:"_s;
    QTest::newRow("bad box") << boxToml(u"a"_s, u"127.0.0.300"_s, true) << false << u"ncsmsd.toml:8:"_s;
    QTest::newRow("token file open to all") << boxToml(u"a"_s, u"127.0.0.3"_s, true) << true << u"tokens"_s;
}

void TestReload::faultChangesNothing()
{
    QFETCH(QByteArray, rest);
    QFETCH(bool, openTokens);
    QFETCH(QString, logged);
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2,127.0.0.3"_s, u"ok"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    daemon.configure(boxToml(u"a"_s, u"127.0.0.2"_s, true));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    QVERIFY(reaches(daemon, post(daemon, u"before"_s), u"sent"_s));

    daemon.configure(rest);
    if (openTokens)
        ::chmod(QFile::encodeName(daemon.tokenPath()).constData(), 0644);
    QVERIFY(reload(daemon));
    const QString log = daemon.log();
    QVERIFY2(log.contains(u"reload refused"_s) && log.section(u"reload refused"_s, -1).section(u'\n', 0, 0).contains(logged),
             qPrintable(log.right(1500)));
    QVERIFY(daemon.isRunning());
    // The box, the token and the retry policy as they were.
    const qint64 after = post(daemon, u"after"_s, u"a"_s);
    QVERIFY2(after > 0, qPrintable(daemon.log().right(1500)));
    QVERIFY(reaches(daemon, after, u"sent"_s));
    QCOMPARE(message(daemon, after).value(u"box"_s).toString(), u"a"_s);
    QCOMPARE(boxNamed(daemon, u"a"_s).value(u"address"_s).toString(), u"127.0.0.2"_s);
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

void TestReload::tokens()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"ok"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    daemon.configure(boxToml(u"a"_s, u"127.0.0.2"_s, true));
    QFile file(daemon.tokenPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old-token-1\nkept-token-2\n");
    file.close();
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    QCOMPARE(statusWithToken(daemon, "old-token-1"), 200);
    QCOMPARE(statusWithToken(daemon, "new-token-3"), 401);

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("# the first one retired\nkept-token-2\nnew-token-3\n");
    file.close();
    QVERIFY(reload(daemon));
    QCOMPARE(statusWithToken(daemon, "old-token-1"), 401);
    QCOMPARE(statusWithToken(daemon, "kept-token-2"), 200);
    QCOMPARE(statusWithToken(daemon, "new-token-3"), 200);
    QVERIFY(!daemon.log().contains(u"new-token-3"_s));
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

// What only a start can change is said and keeps its running value, while
// the rest of the same reload takes effect.
void TestReload::restartOnlyKeysStay()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2,127.0.0.3"_s, u"ok"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    daemon.configure(boxToml(u"a"_s, u"127.0.0.2"_s, true));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const qint64 before = post(daemon, u"before"_s);
    QVERIFY(reaches(daemon, before, u"sent"_s));

    daemon.setStore("database = \"sqlite:" + daemon.folder().toUtf8() + "/other.db\"\n");
    daemon.configure(boxToml(u"b"_s, u"127.0.0.3"_s, true), 8591, "name = \"elsewhere\"\n");
    QVERIFY(reload(daemon));
    const QString log = daemon.log();
    for (const QString& key : {u"[store] database"_s, u"[http] listen"_s, u"[http] name"_s})
        QVERIFY2(log.contains(key + u" needs a restart; the running value stays"_s), qPrintable(log.right(1500)));
    // Still on its port and its store, under its name; the new box in use.
    daemon.configure(boxToml(u"b"_s, u"127.0.0.3"_s, true));
    QCOMPARE(message(daemon, before).value(u"state"_s).toString(), u"sent"_s);
    const QString name = boxNamed(daemon, u"b"_s).value(u"daemon"_s).toString();
    QVERIFY2(!name.isEmpty() && name != u"elsewhere", qPrintable(name));
    const qint64 after = post(daemon, u"after"_s);
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx 127.0.0.3 udp .*text=after$"_s), 10000));
    QVERIFY(reaches(daemon, after, u"sent"_s));
    QVERIFY(!QFile::exists(daemon.folder() + u"/other.db"_s));
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

// Reports by hand: a frame stays out until the test answers it.
void TestReload::boxes()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2,127.0.0.3,127.0.0.4"_s, u"none"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    const QByteArray timeout = "sendTimeout = \"20s\"\n";
    daemon.configure(boxToml(u"a"_s, u"127.0.0.2"_s, true, timeout));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    QVERIFY(waitFor([&] { return boxNamed(daemon, u"a"_s).value(u"state"_s).toString() == u"up"; }, 10000));
    const qint64 out = post(daemon, u"out"_s);  // in flight on a
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx 127.0.0.2 udp .*text=out$"_s), 5000));
    const qint64 pinned = post(daemon, u"pinned"_s, u"a"_s);
    const qint64 assigned = post(daemon, u"assigned"_s);  // waits for a, the only box
    QVERIFY(pinned > 0 && assigned > 0);
    QCOMPARE(message(daemon, assigned).value(u"assignedBox"_s).toString(), u"a"_s);

    // a removed, b added.
    daemon.configure(boxToml(u"b"_s, u"127.0.0.3"_s, true, timeout));
    QVERIFY(reload(daemon));
    QCOMPARE(boxNamed(daemon, u"a"_s).value(u"state"_s).toString(), u"removed"_s);
    QCOMPARE(boxNamed(daemon, u"a"_s).value(u"inFlight"_s).toInt(), 1);
    QCOMPARE(message(daemon, out).value(u"state"_s).toString(), u"sending"_s);
    QCOMPARE(post(daemon, u"refused"_s, u"a"_s) < 0, true);  // no box of that name now
    sim.send(u"device 127.0.0.2 report ok"_s);
    QVERIFY(reaches(daemon, out, u"sent"_s));
    // What waited for a unpinned goes to b; what is pinned waits.
    QVERIFY2(sim.waitForLine(QRegularExpression(u"^sms-rx 127.0.0.3 udp .*text=assigned$"_s), 10000),
             qPrintable(daemon.log().right(2000)));
    sim.send(u"device 127.0.0.3 report ok"_s);
    QVERIFY(reaches(daemon, assigned, u"sent"_s));
    QCOMPARE(message(daemon, pinned).value(u"state"_s).toString(), u"queued"_s);
    const QJsonObject removed = boxNamed(daemon, u"a"_s);
    QCOMPARE(removed.value(u"state"_s).toString(), u"removed"_s);
    QCOMPARE(removed.value(u"waiting"_s).toInt(), 1);
    QVERIFY(removed.value(u"address"_s).isNull());

    // b changed (address and transport) with a frame out: it goes once the
    // report is in, and the next message leaves on the new link.
    const qint64 first = post(daemon, u"first"_s);
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx 127.0.0.3 udp .*text=first$"_s), 5000));
    const qint64 second = post(daemon, u"second"_s);
    daemon.configure(boxToml(u"b"_s, u"127.0.0.4"_s, false, timeout));
    QVERIFY(reload(daemon));
    QCOMPARE(message(daemon, first).value(u"state"_s).toString(), u"sending"_s);
    QCOMPARE(boxNamed(daemon, u"b"_s).value(u"address"_s).toString(), u"127.0.0.3"_s);
    sim.send(u"device 127.0.0.3 report ok"_s);
    QVERIFY(reaches(daemon, first, u"sent"_s));
    QVERIFY2(sim.waitForLine(QRegularExpression(u"^sms-rx 127.0.0.4 tcp .*text=second$"_s), 10000),
             qPrintable(daemon.log().right(2000)));
    sim.send(u"device 127.0.0.4 report ok"_s);
    QVERIFY(reaches(daemon, second, u"sent"_s));
    QCOMPARE(boxNamed(daemon, u"b"_s).value(u"transport"_s).toString(), u"tcp"_s);

    // Nothing reached the air twice, nor the pinned message at all.
    QStringList texts;
    for (const QString& line : sim.lines()) {
        if (line.startsWith(u"sms-rx "_s))
            texts.append(line.section(u"text="_s, 1));
    }
    QCOMPARE(texts, (QStringList{u"out"_s, u"assigned"_s, u"first"_s, u"second"_s}));
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

// A receiver removed is told of nothing more, one added is told of what
// happens from then on, and one kept or back with a new secret signs with it.
void TestReload::webhooks()
{
    HookReceiver first;
    HookReceiver second;
    QVERIFY(first.listen() && second.listen());
    first.setPolicy([](qint64, int) { return 200; });
    second.setPolicy([](qint64, int) { return 200; });
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"ok"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    const QByteArray box = boxToml(u"a"_s, u"127.0.0.2"_s, true);
    daemon.configure(box + hookToml(daemon, first, "first-secret"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const qint64 m1 = post(daemon, u"m1"_s);
    QTRY_COMPARE_WITH_TIMEOUT(sentEvents(first, "first-secret"), QList<qint64>{m1}, 20000);

    daemon.configure(box + hookToml(daemon, second, "second-secret"));
    QVERIFY(reload(daemon));
    const qint64 m2 = post(daemon, u"m2"_s);
    QTRY_COMPARE_WITH_TIMEOUT(sentEvents(second, "second-secret"), QList<qint64>{m2}, 20000);
    QCOMPARE(sentEvents(first, "first-secret"), QList<qint64>{m1});

    // The first back, the second kept with a new secret.
    daemon.configure(box + hookToml(daemon, first, "third-secret") + hookToml(daemon, second, "fourth-secret"));
    QVERIFY(reload(daemon));
    const qint64 m3 = post(daemon, u"m3"_s);
    QTRY_COMPARE_WITH_TIMEOUT(first.tries().size(), 2, 20000);
    QVERIFY(HookReceiver::signatureHolds(first.tries().at(1), "third-secret"));
    QCOMPARE(first.tries().at(1).json().value(u"message"_s).toObject().value(u"id"_s).toInteger(), m3);
    QTRY_COMPARE_WITH_TIMEOUT(second.tries().size(), 2, 20000);
    QVERIFY(HookReceiver::signatureHolds(second.tries().at(1), "fourth-secret"));
    QCOMPARE(second.tries().at(1).json().value(u"message"_s).toObject().value(u"id"_s).toInteger(), m3);
    for (const QString& secret : {u"first-secret"_s, u"second-secret"_s, u"third-secret"_s, u"fourth-secret"_s})
        QVERIFY(!daemon.log().contains(secret));
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

// 10,000 messages through boxes that answer at once, with a reload every
// 200 ms that takes a box out and back, moves one between UDP and TCP, and
// changes a pause: every message reaches the air exactly once and is sent.
void TestReload::reloadsThroughALongRun()
{
    constexpr int kMessages = 10'000;
    constexpr int kConcurrent = 16;
    QTemporaryDir air;
    const QString airLog = air.filePath(u"air.jsonl"_s);
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5"_s, u"ok"_s)
                       + QStringList{u"--air-log"_s, airLog}),
             qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    const QByteArray timeout = "sendTimeout = \"5s\"\n";
    const auto config = [&](int step) {
        QByteArray t = boxToml(u"u1"_s, u"127.0.0.2"_s, true, timeout)
            + boxToml(u"t1"_s, u"127.0.0.3"_s, false, timeout)
            + boxToml(u"m"_s, u"127.0.0.4"_s, step % 2 == 0, timeout)
            + boxToml(u"u2"_s, u"127.0.0.5"_s, true,
                      timeout + "minInterval = \"" + QByteArray::number(step % 3) + "ms\"\n");
        if (step % 4 < 2)
            t += boxToml(u"x"_s, u"127.0.0.5"_s, false, timeout);
        return "[retry]\nbackoff = \"100ms\"\n" + t;
    };
    daemon.configure(config(0));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));

    QSet<qint64> accepted;
    int next = 0;
    int inFlight = 0;
    std::function<void()> postOne = [&] {
        if (next >= kMessages || inFlight >= kConcurrent)
            return;
        const QString text = u"run %1"_s.arg(next++);
        ++inFlight;
        QNetworkReply* reply = daemon.send("POST", "/v1/messages", {{u"to"_s, u"13900000000"_s}, {u"text"_s, text}});
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            --inFlight;
            const Answer a = DaemonProcess::answerOf(reply);
            reply->deleteLater();
            if (a.status == 202)
                accepted.insert(a.json.value(u"id"_s).toInteger());
            else
                qWarning("post answered %d", a.status);
            postOne();
        });
    };
    int reloads = 0;
    QTimer reloader;
    reloader.setInterval(200);
    QObject::connect(&reloader, &QTimer::timeout, [&] {
        daemon.configure(config(++reloads));
        daemon.signal(SIGHUP);
    });
    reloader.start();
    for (int i = 0; i < kConcurrent; ++i)
        postOne();
    QVERIFY2(waitFor([&] { return next == kMessages && inFlight == 0; }, 90000),
             qPrintable(u"%1 posted"_s.arg(next)));
    reloader.stop();
    QCOMPARE(accepted.size(), kMessages);
    auto countIn = [&](const char* state) {
        return daemon.request("GET", QByteArray("/v1/messages?limit=1&state=") + state)
            .json.value(u"messages"_s).toArray().size();
    };
    QVERIFY2(waitFor([&] { return countIn("queued") == 0 && countIn("sending") == 0; }, 60000),
             qPrintable(daemon.log().right(3000)));
    QCOMPARE(countIn("unknown"), 0);
    QCOMPARE(countIn("failed"), 0);

    QHash<QString, int> onAir;
    QFile airFile(airLog);
    QVERIFY(airFile.open(QIODevice::ReadOnly));
    for (const QByteArray& line : airFile.readAll().split('\n')) {
        if (!line.isEmpty())
            ++onAir[QJsonDocument::fromJson(line).object().value(u"text"_s).toString()];
    }
    QCOMPARE(onAir.size(), kMessages);
    for (auto it = onAir.cbegin(); it != onAir.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(u"%1 reached the air %2 times"_s.arg(it.key()).arg(it.value())));
    qInfo("%d reloads, %lld applied", reloads, static_cast<long long>(daemon.log().count(u"reloaded: "_s)));
    QVERIFY(daemon.log().count(u"reloaded: "_s) > 10);
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

// SIGHUPs while the start is still under way neither kill the daemon nor
// are lost: one reload follows once the daemon is ready.
void TestReload::hangUpDuringTheStart()
{
    DaemonProcess daemon;
    daemon.configure(boxToml(u"a"_s, u"127.0.0.2"_s, true));
    // From the moment the daemon catches SIGHUP (before that, the program
    // is still being loaded and nothing of it runs).
    int sent = 0;
    QTimer hangUp;
    hangUp.setInterval(1);
    QObject::connect(&hangUp, &QTimer::timeout, [&] {
        if (daemon.catches(SIGHUP)) {
            daemon.signal(SIGHUP);
            ++sent;
        }
    });
    hangUp.start();
    const bool started = daemon.start();
    hangUp.stop();
    QVERIFY2(started, qPrintable(daemon.log()));
    QVERIFY(sent > 0);
    QVERIFY(waitFor([&] { return daemon.log().contains(u"reloaded: "_s); }, 10000));
    QVERIFY(daemon.log().indexOf(u"ready: "_s) < daemon.log().indexOf(u"reloading "_s));
    QVERIFY(reload(daemon));
    QVERIFY(daemon.isRunning());
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

QTEST_GUILESS_MAIN(TestReload)
#include "tst_reload.moc"
