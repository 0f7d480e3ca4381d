// Two ncsmsd daemons on one PostgreSQL queue, as two sites of one company:
// each in a network namespace of its own with two simulated boxes (ncsim) on
// its own 127.0.0.x, the test's private PostgreSQL cluster reached by both
// through its Unix socket (the namespaces share the filesystem). East runs in
// the test's namespace, west in one the test makes, joined to it by a veth
// pair so that the test reaches west's API.
//
// Every message posted to either daemon is sent once (the simulators' air
// logs), the unpinned ones by both in fair shares, a pinned one by the daemon
// that has its box; then west is killed with SIGKILL while it sends, and east
// carries on: it settles west's sends once their leases run out, and every
// message that was accepted ends final, none sent twice unless it asked for
// retry.
//
// A box slower to report than the lease keeps its send: the daemon that
// sends renews the lease while the frame is out, and the other does not
// take the send for a dead daemon's.
//
// The kill test is seeded: it prints its seed, NC_RANDOM_SEED replays it.

#include "DaemonProcess.h"
#include "PgCluster.h"

#include <testing/NcSimProcess.h>

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using gwtest::Answer;
using gwtest::DaemonProcess;

namespace {

// West's end of the veth pair, and east's (the test's namespace).
const QString kWestHost = u"10.99.0.2"_s;
const QString kEastEnd = u"10.99.0.1"_s;

// Each look asks the daemon over HTTP: taken less often.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return gwtest::waitFor(done, timeoutMs, 50);
}

quint32 seedOf()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("NC_RANDOM_SEED").toUInt(&ok);
    return ok ? seed : QRandomGenerator::global()->generate();
}

bool ip(const QStringList& arguments, QString* error = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(u"ip"_s, arguments);
    const bool ok = p.waitForFinished(10'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error)
        *error = u"ip %1: %2"_s.arg(arguments.join(u' '), QString::fromLocal8Bit(p.readAll()).trimmed());
    return ok;
}

QByteArray boxToml(const QString& name, const QString& address, const QByteArray& sendTimeout)
{
    return "[[box]]\nname = \"" + name.toUtf8() + "\"\naddress = \"" + address.toUtf8()
        + "\"\nport = 1234\ntransport = \"udp\"\nlocalPort = 1000\nsendTimeout = \"" + sendTimeout + "\"\n";
}

// Texts on the air of one simulator: how often each, and at which address.
struct Air {
    QHash<QString, int> copies;
    QHash<QString, QString> at;
};

Air readAir(const QString& path)
{
    Air air;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return air;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString text = o.value(u"text"_s).toString();
        ++air.copies[text];
        air.at.insert(text, o.value(u"box"_s).toString());
    }
    return air;
}

// Every message of the shared queue, read through one daemon's API.
QHash<qint64, QJsonObject> allMessages(DaemonProcess& daemon)
{
    QHash<qint64, QJsonObject> stored;
    qint64 after = 0;
    for (;;) {
        const Answer page = daemon.request("GET", "/v1/messages?limit=1000&after=" + QByteArray::number(after));
        if (page.status != 200)
            return {};
        for (const QJsonValue v : page.json.value(u"messages"_s).toArray()) {
            const QJsonObject m = v.toObject();
            stored.insert(m.value(u"id"_s).toInteger(), m);
        }
        const QJsonValue next = page.json.value(u"next"_s);
        if (next.isNull() || next.isUndefined())
            return stored;
        after = next.toInteger();
    }
}

int countIn(DaemonProcess& daemon, const char* state)
{
    const Answer a = daemon.request("GET", QByteArray("/v1/messages?limit=1&state=") + state);
    return a.status == 200 ? int(a.json.value(u"messages"_s).toArray().size()) : -1;
}

struct Posted {
    QString text;
    bool retry = false;
    QString box;     // pinned to it; empty: none
    int daemon = 0;  // posted to: 0 east, 1 west
};

}  // namespace

class TestShared : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void everyMessageOnce();
    void oneDaemonKilled();
    void slowSendKeepsItsLease();
    void reloadRenamesABox();

private:
    // Both daemons on a fresh database, each with its two boxes on its own
    // simulator; `lease` their claims' lease, `sendTimeMs` the time a box's
    // modem takes a message, `sendTimeout` how long the daemons wait for it.
    // By default a modem of 2 ms (the daemons, not the boxes, set the pace)
    // and a short sendTimeout: a box that had a frame out waits that long.
    bool startSites(const QByteArray& lease, const QString& sendTimeMs = u"2"_s, const QByteArray& sendTimeout = "2s");
    void stopSites();
    // Posts messages `first` to `first + n` to both daemons, or to the one
    // left; the accepted by id.
    void post(int first, int n, const std::function<Posted(int)>& make, QHash<qint64, Posted>& accepted);

    QString m_westNs;
    bool m_madeNs = false;
    QTemporaryDir m_air;
    std::unique_ptr<NcSimProcess> m_sim[2];
    std::unique_ptr<DaemonProcess> m_daemon[2];
    bool m_down[2] = {false, false};
    int m_run = 0;
};

void TestShared::initTestCase()
{
    if (DaemonProcess::program().isEmpty() || NcSimProcess::program().isEmpty())
        QSKIP("NCSMSD and NCSIM name the programs under test");
    if (!gw::test::PgCluster::shared().isUp())
        QSKIP(qPrintable(u"no PostgreSQL server for the test: "_s + gw::test::PgCluster::shared().whyNot()));
    // West's namespace, joined to this one by a veth pair: the test's
    // namespace is itself a private one (netns-run), so nothing leaves it.
    m_westNs = u"ncgw-west-%1"_s.arg(::getpid());
    QString error;
    QVERIFY2(ip({u"netns"_s, u"add"_s, m_westNs}, &error), qPrintable(error));
    m_madeNs = true;
    const QString eastDev = u"gw%1e"_s.arg(::getpid() % 100000);
    for (const QStringList& step : QList<QStringList>{
             {u"link"_s, u"add"_s, eastDev, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, u"west0"_s, u"netns"_s, m_westNs},
             {u"addr"_s, u"add"_s, kEastEnd + u"/24"_s, u"dev"_s, eastDev},
             {u"link"_s, u"set"_s, eastDev, u"up"_s},
             {u"link"_s, u"set"_s, u"lo"_s, u"up"_s},
             {u"-n"_s, m_westNs, u"addr"_s, u"add"_s, kWestHost + u"/24"_s, u"dev"_s, u"west0"_s},
             {u"-n"_s, m_westNs, u"link"_s, u"set"_s, u"west0"_s, u"up"_s},
             {u"-n"_s, m_westNs, u"link"_s, u"set"_s, u"lo"_s, u"up"_s}})
        QVERIFY2(ip(step, &error), qPrintable(error));
}

void TestShared::cleanupTestCase()
{
    stopSites();
    if (m_madeNs)
        ip({u"netns"_s, u"del"_s, m_westNs});  // its end of the veth pair goes with it, and so does ours
}

void TestShared::init()
{
    stopSites();
}

bool TestShared::startSites(const QByteArray& lease, const QString& sendTimeMs, const QByteArray& sendTimeout)
{
    ++m_run;
    const std::optional<QString> database = gw::test::PgCluster::shared().createDatabase();
    if (!database) {
        qWarning("no database: %s", qUtf8Printable(gw::test::PgCluster::shared().whyNot()));
        return false;
    }
    const char* names[2] = {"east", "west"};
    const QString boxes[2][2] = {{u"e1"_s, u"e2"_s}, {u"w1"_s, u"w2"_s}};
    for (int d = 0; d < 2; ++d) {
        m_sim[d] = std::make_unique<NcSimProcess>();
        if (d == 1)
            m_sim[d]->setNetworkNamespace(m_westNs);
        const QString air = m_air.filePath(u"air-%1-%2.jsonl"_s.arg(QLatin1String(names[d])).arg(m_run));
        if (!m_sim[d]->start({u"--addresses"_s, u"127.0.0.2,127.0.0.3"_s, u"--port"_s, u"0"_s, u"--sms-port"_s,
                              u"1234"_s, u"--report"_s, u"ok"_s, u"--send-time"_s, sendTimeMs, u"--air-log"_s, air})) {
            qWarning("ncsim %s: %s", names[d], qUtf8Printable(m_sim[d]->errorOutput()));
            return false;
        }
        m_daemon[d] = std::make_unique<DaemonProcess>();
        if (d == 1)
            m_daemon[d]->setNetworkNamespace(m_westNs, kWestHost);
        m_daemon[d]->setStore("database = \"" + database->toUtf8() + "\"\nlease = \"" + lease + "\"\n");
        m_daemon[d]->configure("[retry]\nbackoff = \"100ms\"\nbusyDelay = \"100ms\"\n"
                                   + boxToml(boxes[d][0], u"127.0.0.2"_s, sendTimeout)
                                   + boxToml(boxes[d][1], u"127.0.0.3"_s, sendTimeout),
                               8590, "name = \"" + QByteArray(names[d]) + "\"\n");
        m_down[d] = false;
    }
    for (int d = 0; d < 2; ++d) {
        if (!m_daemon[d]->start(20'000)) {
            qWarning("ncsmsd %s did not start:\n%s", names[d], qUtf8Printable(m_daemon[d]->log().right(3000)));
            return false;
        }
    }
    // Each sees the other's boxes up before the messages come.
    return waitFor(
        [&] {
            for (int d = 0; d < 2; ++d) {
                int up = 0;
                for (const QJsonValue v : m_daemon[d]->request("GET", "/v1/boxes").json.value(u"boxes"_s).toArray())
                    up += v.toObject().value(u"state"_s) == u"up"_s ? 1 : 0;
                if (up != 4)
                    return false;
            }
            return true;
        },
        20'000);
}

void TestShared::stopSites()
{
    for (int d = 0; d < 2; ++d) {
        if (m_daemon[d])
            m_daemon[d]->kill();
        m_daemon[d].reset();
        if (m_sim[d])
            m_sim[d]->stop();
        m_sim[d].reset();
    }
}

void TestShared::post(int first, int n, const std::function<Posted(int)>& make, QHash<qint64, Posted>& accepted)
{
    // Each daemon that is up takes the next message as soon as it has
    // answered one, `kConcurrent` at a time: the faster takes more.
    constexpr int kConcurrent = 8;
    int next = first;
    int inFlight = 0;
    std::function<void(int)> postOne = [&](int d) {
        if (next >= first + n || m_down[d])
            return;
        Posted p = make(next++);
        p.daemon = d;
        QJsonObject body{{u"to"_s, u"13900000000"_s}, {u"text"_s, p.text},
                         {u"onUnknown"_s, p.retry ? u"retry"_s : u"fail"_s}};
        if (!p.box.isEmpty())
            body.insert(u"box"_s, p.box);
        ++inFlight;
        QNetworkReply* reply = m_daemon[d]->send("POST", "/v1/messages", body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, p, d] {
            --inFlight;
            const Answer a = DaemonProcess::answerOf(reply);
            reply->deleteLater();
            // No answer: the daemon was killed meanwhile; the message may or
            // may not be stored, and the test does not count on it.
            if (a.status == 202)
                accepted.insert(a.json.value(u"id"_s).toInteger(), p);
            postOne(d);
        });
    };
    for (int i = 0; i < kConcurrent; ++i) {
        for (int d = 0; d < 2; ++d)
            postOne(d);
    }
    QVERIFY2(waitFor([&] { return inFlight == 0 && next >= first + n; }, 120'000),
             qPrintable(u"%1 posted, %2 accepted"_s.arg(next - first).arg(accepted.size())));
}

void TestShared::everyMessageOnce()
{
    QVERIFY(startSites("10s"));
    // GET /v1/boxes of either daemon: all four boxes, each with its daemon.
    for (int d = 0; d < 2; ++d) {
        QStringList seen;
        for (const QJsonValue v : m_daemon[d]->request("GET", "/v1/boxes").json.value(u"boxes"_s).toArray()) {
            const QJsonObject b = v.toObject();
            seen << b.value(u"daemon"_s).toString() + u'/' + b.value(u"name"_s).toString() + u' '
                    + b.value(u"address"_s).toString();
        }
        seen.sort();
        QCOMPARE(seen, (QStringList{u"east/e1 127.0.0.2"_s, u"east/e2 127.0.0.3"_s, u"west/w1 127.0.0.2"_s,
                                    u"west/w2 127.0.0.3"_s}));
    }
    // A box no daemon has is refused by either; one of the other daemon's is taken.
    QCOMPARE(m_daemon[0]->request("POST", "/v1/messages",
                                  QJsonObject{{u"to"_s, u"139"_s}, {u"text"_s, u"x"_s}, {u"box"_s, u"nowhere"_s}})
                 .status,
             400);

    // Posted to east and west alike; every 25th pinned, in turn to each of
    // the four boxes, whichever daemon takes it in.
    constexpr int kMessages = 10'000;
    const QString boxes[4] = {u"e1"_s, u"e2"_s, u"w1"_s, u"w2"_s};
    QHash<qint64, Posted> accepted;
    post(0, kMessages,
         [&](int i) {
             Posted p;
             p.text = u"m %1"_s.arg(i);
             if (i % 25 == 0)
                 p.box = boxes[(i / 25) % 4];
             return p;
         },
         accepted);
    QCOMPARE(accepted.size(), kMessages);
    QVERIFY2(waitFor([&] { return countIn(*m_daemon[0], "queued") == 0 && countIn(*m_daemon[0], "sending") == 0; },
                     120'000),
             qPrintable(m_daemon[0]->log().right(2000) + m_daemon[1]->log().right(2000)));

    const QHash<qint64, QJsonObject> stored = allMessages(*m_daemon[1]);
    QCOMPARE(stored.size(), kMessages);
    const Air air[2] = {readAir(m_air.filePath(u"air-east-%1.jsonl"_s.arg(m_run))),
                        readAir(m_air.filePath(u"air-west-%1.jsonl"_s.arg(m_run)))};
    int unpinned[2] = {0, 0};
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it) {
        const QJsonObject m = stored.value(it.key());
        QVERIFY2(m.value(u"state"_s) == u"sent"_s, qPrintable(u"message %1: %2"_s.arg(it.key()).arg(
                                                       m.value(u"state"_s).toString())));
        const int east = air[0].copies.value(it->text), west = air[1].copies.value(it->text);
        QVERIFY2(east + west == 1, qPrintable(u"%1 reached the air %2 times at east, %3 at west"_s.arg(it->text)
                                                  .arg(east).arg(west)));
        const int by = east ? 0 : 1;
        if (it->box.isEmpty()) {
            ++unpinned[by];
            continue;
        }
        // Pinned: sent by the daemon that has the box, through that box.
        QCOMPARE(by, it->box.startsWith(u'e') ? 0 : 1);
        QCOMPARE(air[by].at.value(it->text), it->box.endsWith(u'1') ? u"127.0.0.2"_s : u"127.0.0.3"_s);
        QCOMPARE(m.value(u"assignedBox"_s).toString(), it->box);
    }
    // Nothing else reached the air.
    QCOMPARE(air[0].copies.size() + air[1].copies.size(), kMessages);
    qInfo("unpinned sent by east %d, by west %d", unpinned[0], unpinned[1]);
    // Equal boxes, equal intake: a fair share is near half each.
    const int all = unpinned[0] + unpinned[1];
    QVERIFY2(unpinned[0] >= all * 3 / 10 && unpinned[1] >= all * 3 / 10,
             qPrintable(u"east %1, west %2"_s.arg(unpinned[0]).arg(unpinned[1])));
    for (int d = 0; d < 2; ++d)
        QCOMPARE(m_daemon[d]->terminate(), std::optional<int>(0));
}

void TestShared::oneDaemonKilled()
{
    const quint32 seed = seedOf();
    qInfo("seed %u (replay with NC_RANDOM_SEED=%u)", seed, seed);
    QRandomGenerator random(seed);
    // A short lease, so that east settles west's sends soon after the kill.
    QVERIFY(startSites("2s"));
    constexpr int kMessages = 3000;
    // West dies once it has sent a random part of what it will be given.
    const int killAfter = static_cast<int>(random.bounded(150, 700));
    const QString westAir = m_air.filePath(u"air-west-%1.jsonl"_s.arg(m_run));
    const auto westOnAir = [&] {
        QFile f(westAir);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    };
    QHash<qint64, Posted> accepted;
    const auto make = [&](int i) {
        Posted p;
        p.text = u"k %1"_s.arg(i);
        p.retry = random.bounded(10) == 0;
        return p;
    };
    QTimer killer;
    int killedAt = -1;  // the messages accepted when west was killed
    // West's boxes stop answering a moment before it dies: each of them
    // then has a frame out (or none left to send), so that west holds a
    // send at its death rather than maybe being between two. They answer
    // again once west is dead, to nobody.
    const pid_t westSim = pid_t(m_sim[1]->processId());
    QVERIFY(westSim > 0);
    QElapsedTimer paused;
    connect(&killer, &QTimer::timeout, this, [&] {
        if (killedAt >= 0 || westOnAir() < killAfter)
            return;
        if (!paused.isValid()) {
            ::kill(westSim, SIGSTOP);
            paused.start();
            return;
        }
        if (paused.elapsed() < 200)
            return;
        m_down[1] = true;
        m_daemon[1]->kill();
        killedAt = int(accepted.size());
        ::kill(westSim, SIGCONT);
        qInfo("west killed with %d messages on its air, %d accepted", westOnAir(), killedAt);
    });
    killer.start(20);
    post(0, kMessages, make, accepted);
    // West may still be sending its part when the posting ends.
    QVERIFY2(waitFor([&] { return killedAt >= 0; }, 60'000), "west was never killed: it sent too little");
    killer.stop();
    // Taken in by west before its death, or by east; east ends them all.
    QVERIFY2(waitFor([&] { return countIn(*m_daemon[0], "queued") == 0 && countIn(*m_daemon[0], "sending") == 0; },
                     120'000),
             qPrintable(m_daemon[0]->log().right(3000)));

    const QHash<qint64, QJsonObject> stored = allMessages(*m_daemon[0]);
    const Air air[2] = {readAir(m_air.filePath(u"air-east-%1.jsonl"_s.arg(m_run))), readAir(westAir)};
    QHash<QString, int> states;
    int settledByLease = 0;
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it) {
        QVERIFY2(stored.contains(it.key()), qPrintable(u"message %1 (%2) is missing"_s.arg(it.key()).arg(it->text)));
        const QJsonObject m = stored.value(it.key());
        const QString state = m.value(u"state"_s).toString();
        const QString reason = m.value(u"reason"_s).toString();
        ++states[state + u' ' + reason];
        QVERIFY2(state == u"sent" || state == u"unknown" || state == u"failed",
                 qPrintable(u"message %1: %2"_s.arg(it.key()).arg(state)));
        const int copies = air[0].copies.value(it->text) + air[1].copies.value(it->text);
        if (!it->retry)
            QVERIFY2(copies <= 1, qPrintable(u"%1 reached the air %2 times"_s.arg(it->text).arg(copies)));
        if (state == u"sent")
            QVERIFY2(copies >= 1, qPrintable(u"%1 is sent but never reached the air"_s.arg(it->text)));
        // Held by west when it died: made unknown by east, or (retry) queued
        // again, which only the message's history tells.
        bool byLease = reason == u"leaseExpired"_s;
        if (!byLease && it->retry) {
            const Answer one = m_daemon[0]->request("GET", "/v1/messages/" + QByteArray::number(it.key()));
            for (const QJsonValue h : one.json.value(u"history"_s).toArray())
                byLease = byLease || h.toObject().value(u"detail"_s).toString().contains(u"lease of west"_s);
        }
        if (byLease) {
            ++settledByLease;
            // Held by west when it died: unknown, or sent again by east when it asked for retry.
            QVERIFY2(reason == u"leaseExpired"_s || (it->retry && state == u"sent"),
                     qPrintable(u"message %1: %2 %3"_s.arg(it.key()).arg(state, reason)));
        } else {
            // Never held by a dead daemon: sent.
            QVERIFY2(state == u"sent", qPrintable(u"message %1: %2 %3"_s.arg(it.key()).arg(state, reason)));
        }
    }
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        qInfo("%s: %d", qUtf8Printable(it.key()), it.value());
    // West's boxes had their frames out at its death.
    QVERIFY2(settledByLease >= 1, qPrintable(m_daemon[0]->log().right(3000)));
    // One log line of east's for each message it settled.
    const QString log = m_daemon[0]->log();
    QCOMPARE(int(log.count(u"ran out with the frame out"_s)), settledByLease);
    QCOMPARE(m_daemon[0]->terminate(), std::optional<int>(0));
}

void TestShared::slowSendKeepsItsLease()
{
    // Each report comes 3 s after its frame, three leases later.
    QVERIFY(startSites("1s", u"3000"_s, "6s"));
    // One message for a box of each daemon, taken in by the other one, which
    // watches the leases while the send is out.
    const QString pinned[2] = {u"e1"_s, u"w1"_s};
    qint64 ids[2] = {0, 0};
    for (int d = 0; d < 2; ++d) {
        const Answer a = m_daemon[1 - d]->request(
            "POST", "/v1/messages", QJsonObject{{u"to"_s, u"139"_s}, {u"text"_s, u"slow %1"_s.arg(d)}, {u"box"_s, pinned[d]}});
        QCOMPARE(a.status, 202);
        ids[d] = a.json.value(u"id"_s).toInteger();
    }
    for (int d = 0; d < 2; ++d) {
        QJsonObject m;
        QVERIFY2(waitFor([&] {
                     m = m_daemon[d]->request("GET", "/v1/messages/" + QByteArray::number(ids[d])).json;
                     const QString state = m.value(u"state"_s).toString();
                     return !state.isEmpty() && state != u"queued" && state != u"sending";
                 }, 30'000),
                 qPrintable(m_daemon[d]->log().right(2000)));
        QCOMPARE(m.value(u"state"_s).toString(), u"sent"_s);
        QCOMPARE(m.value(u"attempts"_s).toInt(), 1);
        QStringList details;
        for (const QJsonValue h : m.value(u"history"_s).toArray())
            details << h.toObject().value(u"detail"_s).toString();
        QVERIFY2(!details.join(u'\n').contains(u"lease"_s), qPrintable(details.join(u'\n')));
    }
    for (int d = 0; d < 2; ++d)
        QVERIFY2(!m_daemon[d]->log().contains(u"ran out with the frame out"_s), qPrintable(m_daemon[d]->log().right(3000)));
    const Air air[2] = {readAir(m_air.filePath(u"air-east-%1.jsonl"_s.arg(m_run))),
                        readAir(m_air.filePath(u"air-west-%1.jsonl"_s.arg(m_run)))};
    QCOMPARE(air[0].copies, (QHash<QString, int>{{u"slow 0"_s, 1}}));
    QCOMPARE(air[1].copies, (QHash<QString, int>{{u"slow 1"_s, 1}}));
    for (int d = 0; d < 2; ++d)
        QCOMPARE(m_daemon[d]->terminate(), std::optional<int>(0));
}

// A box that one daemon's reload renames: the other daemon sees the new
// name and no longer the old, refuses a message pinned to the old one, and
// takes one for the new one, which the first daemon sends.
void TestShared::reloadRenamesABox()
{
    QVERIFY(startSites("5s"));
    DaemonProcess& east = *m_daemon[0];
    DaemonProcess& west = *m_daemon[1];
    east.configure("[retry]\nbackoff = \"100ms\"\nbusyDelay = \"100ms\"\n" + boxToml(u"e1"_s, u"127.0.0.2"_s, "2s")
                       + boxToml(u"e3"_s, u"127.0.0.3"_s, "2s"),
                   8590, "name = \"east\"\n");
    east.signal(SIGHUP);
    const auto westSees = [&](const QString& box) {
        for (const QJsonValue v : west.request("GET", "/v1/boxes").json.value(u"boxes"_s).toArray()) {
            if (v.toObject().value(u"name"_s).toString() == box)
                return v.toObject().value(u"state"_s).toString();
        }
        return QString();
    };
    QVERIFY2(waitFor([&] { return westSees(u"e3"_s) == u"up" && westSees(u"e2"_s).isEmpty(); }, 20'000),
             qPrintable(east.log().right(2000)));
    const Answer old = west.request("POST", "/v1/messages",
                                    QJsonObject{{u"to"_s, u"139"_s}, {u"text"_s, u"old"_s}, {u"box"_s, u"e2"_s}});
    QCOMPARE(old.status / 100, 4);
    const Answer renamed = west.request("POST", "/v1/messages",
                                        QJsonObject{{u"to"_s, u"139"_s}, {u"text"_s, u"renamed"_s}, {u"box"_s, u"e3"_s}});
    QCOMPARE(renamed.status, 202);
    const QByteArray path = "/v1/messages/" + QByteArray::number(renamed.json.value(u"id"_s).toInteger());
    QVERIFY(waitFor([&] { return east.request("GET", path).json.value(u"state"_s).toString() == u"sent"; }, 20'000));
    QCOMPARE(readAir(m_air.filePath(u"air-east-%1.jsonl"_s.arg(m_run))).copies,
             (QHash<QString, int>{{u"renamed"_s, 1}}));
    for (int d = 0; d < 2; ++d)
        QCOMPARE(m_daemon[d]->terminate(), std::optional<int>(0));
}

QTEST_GUILESS_MAIN(TestShared)
#include "tst_shared.moc"
