// ncsmsd itself, started as a service is, against simulated boxes (ncsim) on
// 127.0.0.x inside the test's network namespace, driven through its HTTP API:
// the configuration check, the token file's mode, the outcome of each report,
// a restart with a frame out, SIGTERM, and the crash test: thousands of
// messages while the daemon is killed with SIGKILL again and again.
//
// The crash test is seeded: it prints its seed, NC_RANDOM_SEED replays it.

#include "DaemonProcess.h"

#include <testing/NcSimProcess.h>

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using gwtest::Answer;
using gwtest::DaemonProcess;
using gwtest::waitFor;

namespace {

QByteArray boxToml(const QString& name, const QString& address, quint16 port, bool udp, int edition = 2,
                   const QByteArray& extra = {}, quint16 localPort = 1000)
{
    QByteArray t = "[[box]]\nname = \"" + name.toUtf8() + "\"\naddress = \"" + address.toUtf8()
        + "\"\nport = " + QByteArray::number(port) + "\ntransport = \"" + (udp ? "udp" : "tcp")
        + "\"\nlocalPort = " + QByteArray::number(localPort) + "\nedition = " + QByteArray::number(edition) + "\n" + extra;
    return t;
}

const QByteArray kFastRetry = "[retry]\nmaxAttempts = 2\nbackoff = \"100ms\"\nbusyDelay = \"100ms\"\n";

// Runs ncsmsd with arguments to its end: the exit code and standard error.
std::pair<int, QString> runOnce(const QStringList& arguments)
{
    QProcess p;
    p.start(DaemonProcess::program(), arguments);
    p.waitForFinished(10000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

quint32 seedOf()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("NC_RANDOM_SEED").toUInt(&ok);
    return ok ? seed : QRandomGenerator::global()->generate();
}

QStringList simArguments(const QString& addresses, const QString& report, quint16 smsPort = 1234)
{
    return {u"--addresses"_s, addresses,       u"--port"_s,   u"0"_s,
            u"--sms-port"_s,  QString::number(smsPort), u"--report"_s, report};
}

// The texts that reached the simulated boxes, one entry per send frame.
QStringList airTexts(const NcSimProcess& sim)
{
    static const QRegularExpression kRx(u"^sms-rx \\S+ (?:udp|tcp) number=\\S* text=(.*)$"_s);
    QStringList texts;
    for (const QString& line : sim.lines()) {
        const auto m = kRx.match(line);
        if (m.hasMatch())
            texts.append(m.captured(1));
    }
    return texts;
}

// The daemon's log lines about one message: every change of its state is
// one line ("message 7 queued ...", "message 7 box lobby: sent ...",
// "message 7: expired ..."), so a message has as many as history rows.
int logLinesAbout(const QString& log, qint64 id)
{
    const QRegularExpression rx(u"nc\\.gateway\\.\\w+: message %1[ :]"_s.arg(id));
    int n = 0;
    for (auto it = rx.globalMatch(log); it.hasNext(); it.next())
        ++n;
    return n;
}

}  // namespace

class TestDaemon : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checkConfig_data();
    void checkConfig();
    void refusesWorldReadableTokens();
    void storeIsTheDaemonsAlone();
    void runsWhereNoPageIsWrittenAndRun();
    void outcomes_data();
    void outcomes();
    void busyIsNotAnAttempt();
    void restartWithFrameOut_data();
    void restartWithFrameOut();
    void lateReportAfterRestart();
    void sigtermEndsCleanly();
    void expiresWhileWaiting();
    void keepsFailingWhileOthersGo();
    void parkedBoxHandsOverItsMessages();
    void reportAfterTimeoutBelongsToNoMessage();
    void crashTest();
    void incomingThroughApi();
    void backupDuringIntake();
    void backupRefuses_data();
    void backupRefuses();

private:
    // Each history row of the message has its one line in the log, no more.
    static void checkLoggedOnce(DaemonProcess& daemon, const QJsonObject& message)
    {
        const qint64 id = message.value(u"id"_s).toInteger();
        const qsizetype rows = message.value(u"history"_s).toArray().size();
        QVERIFY(rows >= 2);
        // The store's own changes are logged just after their commit.
        waitFor([&] { return logLinesAbout(daemon.log(), id) >= rows; }, 2000);
        QVERIFY2(logLinesAbout(daemon.log(), id) == rows,
                 qPrintable(u"message %1: %2 history rows, %3 log lines\n%4"_s.arg(id).arg(rows)
                                .arg(logLinesAbout(daemon.log(), id)).arg(daemon.log().right(3000))));
    }
    Answer post(DaemonProcess& daemon, const QString& text, const QString& onUnknown = u"fail"_s)
    {
        return daemon.request("POST", "/v1/messages",
                              QJsonObject{{u"to"_s, u"13900000000"_s}, {u"text"_s, text}, {u"onUnknown"_s, onUnknown}});
    }
    QJsonObject finalMessage(DaemonProcess& daemon, qint64 id, int timeoutMs = 20000)
    {
        QJsonObject m;
        waitFor([&] {
            m = daemon.request("GET", "/v1/messages/" + QByteArray::number(id)).json;
            const QString state = m.value(u"state"_s).toString();
            return state != u"queued" && state != u"sending" && !state.isEmpty();
        }, timeoutMs);
        return m;
    }
};

void TestDaemon::initTestCase()
{
    if (DaemonProcess::program().isEmpty() || NcSimProcess::program().isEmpty())
        QSKIP("NCSMSD and NCSIM name the programs under test");
    if (qEnvironmentVariable("NC_NETNS_HOST").isEmpty())
        QSKIP("runs the daemon only inside a network namespace of its own (scripts/netns-run)");
}

void TestDaemon::checkConfig_data()
{
    QTest::addColumn<QByteArray>("toml");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("where");  // the start of the line on standard error
    QTest::newRow("good") << boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) << 0 << QString();
    QTest::newRow("unknown key") << "[retry]\nmaxAttempt = 3\n" + boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) << 2
                                 << u":2: "_s;
    QTest::newRow("syntax") << boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) + "port = \n" << 2 << u":8: "_s;
    QTest::newRow("edition 3") << boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true, 3) << 2 << u":7: "_s;
    QTest::newRow("transport") << QByteArray("[[box]]\nname = \"a\"\naddress = \"127.0.0.2\"\ntransport = \"sctp\"\n")
                               << 2 << u":4: "_s;
    QTest::newRow("address with a leading zero")
        << QByteArray("[[box]]\nname = \"a\"\naddress = \"127.0.0.02\"\n") << 2 << u":3: "_s;
    QTest::newRow("bad duration") << "[retry]\nbackoff = \"10 s\"\n" + boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) << 2
                                  << u":2: "_s;
    QTest::newRow("no box") << QByteArray("[retry]\nmaxAttempts = 3\n") << 2 << u": no [[box]]"_s;
    QTest::newRow("retention") << "[retention]\nmessages = \"30d\"\ninbox = \"30d\"\nevents = \"7d\"\n"
                                      + boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true)
                               << 0 << QString();
    QTest::newRow("retention not a duration")
        << "[retention]\nmessages = \"30d\"\nevents = \"week\"\n" + boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) << 2
        << u":3: "_s;
    QTest::newRow("connection limits") << "[http]\nmaxConnections = 2000\nmaxConnectionsPerClient = 16\ntokenFile = \"%1/tokens\"\n"
                                              + boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true)
                                       << 0 << QString();
    QTest::newRow("no connections per client")
        << "[http]\nmaxConnectionsPerClient = 0\n" + boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) << 2 << u":2: "_s;
    QTest::newRow("two boxes one endpoint")
        << boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) + boxToml(u"b"_s, u"127.0.0.2"_s, 1234, true) << 2 << u":8: "_s;
    QTest::newRow("one address, two ports, one local port")
        << boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) + boxToml(u"b"_s, u"127.0.0.2"_s, 1235, true) << 0 << QString();
    QTest::newRow("two boxes one name")
        << boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) + boxToml(u"a"_s, u"127.0.0.3"_s, 1234, true) << 2 << u":8: "_s;
    // The files it names, read as the start reads them (%1: the scratch folder).
    const QByteArray box = boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true);
    QTest::newRow("token file readable by all") << box + "[http]\ntokenFile = \"%1/open-tokens\"\n" << 2
                                                << u": the token file: "_s;
    QTest::newRow("a folder as token file") << box + "[http]\ntokenFile = \"%1\"\n" << 2 << u": the token file: "_s;
    QTest::newRow("no token file") << box + "[http]\ntokenFile = \"%1/none\"\n" << 2 << u": the token file: "_s;
    QTest::newRow("no database folder") << box + "[store]\ndatabase = \"sqlite:%1/gone/ncsmsd.db\"\n" << 2
                                        << u": the database's folder "_s;
}

void TestDaemon::checkConfig()
{
    QFETCH(QByteArray, toml);
    QFETCH(int, exitCode);
    QFETCH(QString, where);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ncsmsd.toml"_s);
    // A token file and a database folder that the start would take, unless
    // the row names its own.
    for (const auto& [name, mode] : {std::pair{u"tokens"_s, 0600}, std::pair{u"open-tokens"_s, 0644}}) {
        QFile tokens(dir.filePath(name));
        QVERIFY(tokens.open(QIODevice::WriteOnly));
        tokens.write(gwtest::kToken + '\n');
        tokens.close();
        QCOMPARE(::chmod(QFile::encodeName(tokens.fileName()).constData(), static_cast<mode_t>(mode)), 0);
    }
    toml.replace("%1", QFile::encodeName(dir.path()));
    if (!toml.contains("[http]"))
        toml += "[http]\ntokenFile = \"" + QFile::encodeName(dir.filePath(u"tokens"_s)) + "\"\n";
    if (!toml.contains("[store]"))
        toml += "[store]\ndatabase = \"sqlite:" + QFile::encodeName(dir.filePath(u"ncsmsd.db"_s)) + "\"\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(toml);
    file.close();
    const auto [code, err] = runOnce({u"--check-config"_s, path});
    QCOMPARE(code, exitCode);
    if (exitCode == 0)
        QVERIFY2(err.isEmpty(), qPrintable(err));
    else
        QVERIFY2(err.startsWith(path + where), qPrintable(err));
}

void TestDaemon::refusesWorldReadableTokens()
{
    DaemonProcess daemon;
    daemon.configure(boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true));
    QCOMPARE(::chmod(QFile::encodeName(daemon.tokenPath()).constData(), 0644), 0);
    const auto [code, err] = runOnce({u"--config"_s, daemon.configPath()});
    QCOMPARE(code, 2);
    QVERIFY2(err.contains(u"readable by every user"_s), qPrintable(err));
    QVERIFY(!err.contains(QString::fromLatin1(gwtest::kToken)));
}

// Started from a shell whose umask lets every user read what it makes, the
// daemon still makes its store, and the store's WAL and shared memory, for
// itself alone: they hold every number and text.
void TestDaemon::storeIsTheDaemonsAlone()
{
    DaemonProcess daemon;
    daemon.configure(boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true));
    const mode_t shell = ::umask(022);
    const bool started = daemon.start();
    ::umask(shell);
    QVERIFY2(started, qPrintable(daemon.log()));
    for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s}) {
        const QByteArray path = QFile::encodeName(daemon.databasePath() + suffix);
        struct stat info{};
        QVERIFY2(::stat(path.constData(), &info) == 0, path.constData());
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
    // A store that others may read keeps its mode, and the log says so.
    QCOMPARE(::chmod(QFile::encodeName(daemon.databasePath()).constData(), 0644), 0);
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    QVERIFY2(daemon.log().contains(u"may be read by other users (mode 0644)"_s), qPrintable(daemon.log()));
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

// The service unit forbids memory that is both written and run
// (MemoryDenyWriteExecute=yes), which PCRE2's JIT asks for behind Qt's
// regular expressions, the API's routes among them. The kernel's own form
// of that rule (PR_SET_MDWE) on the daemon: it still answers and sends.
void TestDaemon::runsWhereNoPageIsWrittenAndRun()
{
    constexpr int kSetMdwe = 65;  // PR_SET_MDWE, PR_GET_MDWE and PR_MDWE_REFUSE_EXEC_GAIN of Linux 6.3
    constexpr int kGetMdwe = 66;
    constexpr unsigned long kRefuseExecGain = 1;
    if (::prctl(kGetMdwe, 0UL, 0UL, 0UL, 0UL) < 0)
        QSKIP("this kernel cannot refuse memory that is written and run (PR_SET_MDWE came with Linux 6.3)");
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"ok"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    daemon.setChildSetup([] {
        if (::prctl(kSetMdwe, kRefuseExecGain, 0UL, 0UL, 0UL) != 0)
            ::_exit(125);
    });
    daemon.configure(kFastRetry + boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, true));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer accepted = post(daemon, u"你好"_s);
    QCOMPARE(accepted.status, 202);
    const QJsonObject m = finalMessage(daemon, accepted.json.value(u"id"_s).toInteger());
    QCOMPARE(m.value(u"state"_s).toString(), u"sent"_s);
    QCOMPARE(daemon.request("GET", "/v1/messages?state=sent").status, 200);
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

void TestDaemon::outcomes_data()
{
    QTest::addColumn<QString>("report");  // ncsim --report
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("attempts");
    QTest::newRow("1 udp") << u"ok"_s << 2 << true << u"sent"_s << QString() << 1;
    QTest::newRow("1 tcp") << u"ok"_s << 1 << false << u"sent"_s << QString() << 1;
    QTest::newRow("20") << u"fail:0"_s << 2 << true << u"failed"_s << u"tooLong"_s << 1;
    QTest::newRow("21") << u"fail:1"_s << 2 << false << u"failed"_s << u"modemFailed"_s << 2;
    QTest::newRow("22 v2") << u"fail:2"_s << 2 << true << u"unknown"_s << u"timeout"_s << 1;
    QTest::newRow("22 v1") << u"fail:2"_s << 1 << true << u"failed"_s << u"failed"_s << 2;
    QTest::newRow("23 v1") << u"fail:3"_s << 1 << false << u"failed"_s << u"failed"_s << 2;
    QTest::newRow("29") << u"fail:9"_s << 2 << true << u"failed"_s << u"failed"_s << 2;
    QTest::newRow("no report") << u"none"_s << 2 << true << u"unknown"_s << u"noReport"_s << 1;
    // Answered by hand on the simulator's console, once per frame.
    QTest::newRow("2 alone") << u"console:raw 3200"_s << 2 << true << u"failed"_s << u"failed"_s << 2;
    QTest::newRow("22 v2 tcp") << u"console:report fail:2"_s << 2 << false << u"unknown"_s << u"timeout"_s << 1;
    QTest::newRow("link lost") << u"console:reset"_s << 2 << false << u"unknown"_s << u"linkLost"_s << 1;
}

void TestDaemon::outcomes()
{
    QFETCH(QString, report);
    QFETCH(int, edition);
    QFETCH(bool, udp);
    QFETCH(QString, state);
    QFETCH(QString, reason);
    QFETCH(int, attempts);
    const bool byHand = report.startsWith(u"console:"_s);
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, byHand ? u"none"_s : report)), qPrintable(sim.errorOutput()));
    QObject answering;
    if (byHand) {
        QObject::connect(&sim, &NcSimProcess::lineLogged, &answering, [&sim, report](const QString& line) {
            if (line.startsWith(u"sms-rx "_s))
                sim.send(report.sliced(8));
        });
    }
    DaemonProcess daemon;
    daemon.configure(kFastRetry + boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, udp, edition, "sendTimeout = \"500ms\"\n"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));

    const Answer accepted = post(daemon, u"你好"_s);
    QCOMPARE(accepted.status, 202);
    const qint64 id = accepted.json.value(u"id"_s).toInteger();
    QCOMPARE(accepted.location, "/v1/messages/" + QByteArray::number(id));
    const QJsonObject m = finalMessage(daemon, id);
    QCOMPARE(m.value(u"state"_s).toString(), state);
    QCOMPARE(m.value(u"reason"_s).toString(), reason);
    QCOMPARE(m.value(u"attempts"_s).toInt(), attempts);
    QCOMPARE(airTexts(sim).size(), attempts);
    checkLoggedOnce(daemon, m);
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

// "23": the box is still sending the previous message. The message waits
// busyDelay and goes again; the busy answer is not an attempt.
void TestDaemon::busyIsNotAnAttempt()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"none"_s)), qPrintable(sim.errorOutput()));
    int frames = 0;
    QObject answering;
    QObject::connect(&sim, &NcSimProcess::lineLogged, &answering, [&](const QString& line) {
        if (line.startsWith(u"sms-rx "_s))
            sim.send(++frames <= 2 ? u"report fail:3"_s : u"report ok"_s);
    });
    DaemonProcess daemon;
    daemon.configure(kFastRetry + boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, true));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer accepted = post(daemon, u"busy"_s);
    QCOMPARE(accepted.status, 202);
    const QJsonObject m = finalMessage(daemon, accepted.json.value(u"id"_s).toInteger());
    QCOMPARE(m.value(u"state"_s).toString(), u"sent"_s);
    QCOMPARE(m.value(u"attempts"_s).toInt(), 1);
    QCOMPARE(frames, 3);
    int busy = 0;
    for (const QJsonValue v : m.value(u"history"_s).toArray())
        busy += v.toObject().value(u"detail"_s).toString().contains(u"busy"_s) ? 1 : 0;
    QCOMPARE(busy, 2);
    checkLoggedOnce(daemon, m);
}

void TestDaemon::restartWithFrameOut_data()
{
    QTest::addColumn<QString>("onUnknown");
    QTest::newRow("fail") << u"fail"_s;
    QTest::newRow("retry") << u"retry"_s;
}

// Killed with the frame out: after the restart the message is unknown
// (restart), never sent a second time, unless it asked for retry.
void TestDaemon::restartWithFrameOut()
{
    QFETCH(QString, onUnknown);
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"none"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    // After the restart the box waits sendTimeout and the settle time before
    // its next send, in case the old frame is still answered.
    daemon.configure(kFastRetry + boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, false, 2, "sendTimeout = \"3s\"\n"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer accepted = post(daemon, u"once"_s, onUnknown);
    QCOMPARE(accepted.status, 202);
    const qint64 id = accepted.json.value(u"id"_s).toInteger();
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx "_s)));
    daemon.kill();

    QObject answering;
    if (onUnknown == u"retry") {
        QObject::connect(&sim, &NcSimProcess::lineLogged, &answering, [&sim](const QString& line) {
            if (line.startsWith(u"sms-rx "_s))
                sim.send(u"report ok"_s);
        });
    }
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const QJsonObject m = finalMessage(daemon, id);
    const QJsonArray history = m.value(u"history"_s).toArray();
    if (onUnknown == u"fail") {
        QCOMPARE(m.value(u"state"_s).toString(), u"unknown"_s);
        QCOMPARE(m.value(u"reason"_s).toString(), u"restart"_s);
        QTest::qWait(300);
        QCOMPARE(airTexts(sim).size(), 1);
    } else {
        QCOMPARE(m.value(u"state"_s).toString(), u"sent"_s);
        QCOMPARE(airTexts(sim).size(), 2);
    }
    QVERIFY(history.size() >= 3);
    // The restart's change is logged like any other, once.
    checkLoggedOnce(daemon, m);
    QVERIFY2(daemon.log().contains(onUnknown == u"fail" ? u": message %1 box lobby: unknown, reason restart"_s.arg(id)
                                                         : u": message %1 box lobby: queued again"_s.arg(id)),
             qPrintable(daemon.log()));
}

// The report of a frame sent before a crash may come after the restart: the
// box that had it out waits sendTimeout and the settle time, so that report
// is dropped instead of being taken for the next message's.
void TestDaemon::lateReportAfterRestart()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"none"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    daemon.configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, true, 2, "sendTimeout = \"2s\"\n"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer first = post(daemon, u"before the crash"_s);
    QCOMPARE(first.status, 202);
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx "_s)));
    daemon.kill();
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer next = post(daemon, u"after the restart"_s);
    QCOMPARE(next.status, 202);
    sim.send(u"report ok"_s);  // the old frame's report, late
    QVERIFY(waitFor([&] { return daemon.log().contains(u"belongs to no message"_s); }, 3000));
    const QByteArray nextPath = "/v1/messages/" + QByteArray::number(next.json.value(u"id"_s).toInteger());
    QCOMPARE(daemon.request("GET", nextPath).json.value(u"state"_s).toString(), u"queued"_s);
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx .*text=after the restart$"_s), 8000));
    sim.send(u"report ok"_s);
    QCOMPARE(finalMessage(daemon, next.json.value(u"id"_s).toInteger(), 5000).value(u"state"_s).toString(), u"sent"_s);
    const QJsonObject old = finalMessage(daemon, first.json.value(u"id"_s).toInteger(), 1000);
    QCOMPARE(old.value(u"state"_s).toString(), u"unknown"_s);
    QCOMPARE(old.value(u"reason"_s).toString(), u"restart"_s);
}

// SIGTERM with a frame out: the send ends by its report, the daemon exits 0
// and the outcome is there at the next start.
void TestDaemon::sigtermEndsCleanly()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"none"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    daemon.configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, true, 2, "sendTimeout = \"10s\"\n"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer accepted = post(daemon, u"in flight"_s);
    QCOMPARE(accepted.status, 202);
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx "_s)));
    daemon.sendTerm();
    QTest::qWait(300);
    sim.send(u"report ok"_s);
    QCOMPARE(daemon.waitForExit(), std::optional<int>(0));
    QVERIFY2(daemon.log().contains(u"stopping"_s), qPrintable(daemon.log()));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const QJsonObject m = finalMessage(daemon, accepted.json.value(u"id"_s).toInteger(), 3000);
    QVERIFY2(m.value(u"state"_s).toString() == u"sent", qPrintable(daemon.log()));
}

// A message whose expiresAt passes while the only box is busy with another
// becomes expired, without a box being free to look for work.
void TestDaemon::expiresWhileWaiting()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"none"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    daemon.configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, true, 2, "sendTimeout = \"20s\"\n"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer blocking = post(daemon, u"blocking"_s);
    QCOMPARE(blocking.status, 202);
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx "_s)));
    const QString soon = QDateTime::currentDateTimeUtc().addMSecs(1000).toString(Qt::ISODateWithMs);
    const Answer expiring = daemon.request(
        "POST", "/v1/messages",
        QJsonObject{{u"to"_s, u"10086"_s}, {u"text"_s, u"late"_s}, {u"expiresAt"_s, soon}});
    QCOMPARE(expiring.status, 202);
    // A third, cancelled while it waits behind the busy box: 200 and cancelled.
    const Answer doomed = post(daemon, u"cancel me"_s);
    QCOMPARE(doomed.status, 202);
    const QByteArray doomedPath = "/v1/messages/" + QByteArray::number(doomed.json.value(u"id"_s).toInteger());
    const Answer cancelled = daemon.request("DELETE", doomedPath);
    QCOMPARE(cancelled.status, 200);
    QCOMPARE(cancelled.json.value(u"state"_s).toString(), u"cancelled"_s);
    QCOMPARE(cancelled.json.value(u"reason"_s).toString(), u"cancelled"_s);
    checkLoggedOnce(daemon, cancelled.json);
    const QJsonObject m = finalMessage(daemon, expiring.json.value(u"id"_s).toInteger(), 10000);
    QCOMPARE(m.value(u"state"_s).toString(), u"expired"_s);
    QCOMPARE(m.value(u"reason"_s).toString(), u"expired"_s);
    checkLoggedOnce(daemon, m);
    // Final now: cancelling it is a conflict, and changes nothing.
    const QByteArray expiredPath = "/v1/messages/" + QByteArray::number(expiring.json.value(u"id"_s).toInteger());
    QCOMPARE(daemon.request("DELETE", expiredPath).status, 409);
    QCOMPARE(daemon.request("GET", expiredPath).json.value(u"state"_s).toString(), u"expired"_s);
    // The one in flight cannot be cancelled either.
    QCOMPARE(daemon.request("DELETE", "/v1/messages/" + QByteArray::number(blocking.json.value(u"id"_s).toInteger()))
                 .status,
             409);
    QCOMPARE(daemon.request("GET", "/v1/messages/" + QByteArray::number(blocking.json.value(u"id"_s).toInteger()))
                 .json.value(u"state"_s).toString(),
             u"sending"_s);
    QCOMPARE(airTexts(sim), QStringList{u"blocking"_s});
}

// A message the modem keeps refusing waits for its next attempt without
// holding up the messages behind it.
void TestDaemon::keepsFailingWhileOthersGo()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"none"_s)), qPrintable(sim.errorOutput()));
    QObject answering;
    QObject::connect(&sim, &NcSimProcess::lineLogged, &answering, [&sim](const QString& line) {
        if (line.startsWith(u"sms-rx "_s))
            sim.send(line.endsWith(u"text=bad"_s) ? u"report fail:1"_s : u"report ok"_s);
    });
    DaemonProcess daemon;
    daemon.configure("[retry]\nmaxAttempts = 3\nbackoff = \"500ms\"\n"
                     + boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, true, 2, "parkAfter = 100\n"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer bad = post(daemon, u"bad"_s);
    QCOMPARE(bad.status, 202);
    QList<qint64> good;
    for (int i = 0; i < 5; ++i) {
        const Answer a = post(daemon, u"good %1"_s.arg(i));
        QCOMPARE(a.status, 202);
        good.append(a.json.value(u"id"_s).toInteger());
    }
    for (const qint64 id : good)
        QCOMPARE(finalMessage(daemon, id, 5000).value(u"state"_s).toString(), u"sent"_s);
    const QByteArray badPath = "/v1/messages/" + QByteArray::number(bad.json.value(u"id"_s).toInteger());
    QCOMPARE(daemon.request("GET", badPath).json.value(u"state"_s).toString(), u"queued"_s);
    const QJsonObject failed = finalMessage(daemon, bad.json.value(u"id"_s).toInteger());
    QCOMPARE(failed.value(u"state"_s).toString(), u"failed"_s);
    QCOMPARE(failed.value(u"reason"_s).toString(), u"modemFailed"_s);
    QCOMPARE(failed.value(u"attempts"_s).toInt(), 3);
    QCOMPARE(airTexts(sim).count(u"bad"_s), 3);
}

// A box whose modem failed parkAfter messages in a row is parked; what it
// held goes to the other box, and /v1/boxes says so.
void TestDaemon::parkedBoxHandsOverItsMessages()
{
    NcSimProcess failing;
    QVERIFY2(failing.start(simArguments(u"127.0.0.2"_s, u"fail:1"_s)), qPrintable(failing.errorOutput()));
    NcSimProcess working;
    // A simulator listens on its port on every address: the second takes another.
    QVERIFY2(working.start(simArguments(u"127.0.0.3"_s, u"ok"_s, 1235)), qPrintable(working.errorOutput()));
    DaemonProcess daemon;
    daemon.configure("[retry]\nbackoff = \"50ms\"\n"
                     + boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true, 2, "parkAfter = 2\nparkFor = \"1m\"\n")
                     + boxToml(u"b"_s, u"127.0.0.3"_s, 1235, false, 2, "minInterval = \"300ms\"\n"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    QVERIFY(waitFor([&] {
        const QJsonArray boxes = daemon.request("GET", "/v1/boxes").json.value(u"boxes"_s).toArray();
        return boxes.size() == 2 && boxes.at(1).toObject().value(u"state"_s).toString() == u"up";
    }, 5000));
    QList<qint64> ids;
    for (int i = 0; i < 6; ++i) {
        const Answer a = post(daemon, u"m%1"_s.arg(i));
        QCOMPARE(a.status, 202);
        ids.append(a.json.value(u"id"_s).toInteger());
    }
    for (const qint64 id : ids) {
        const QJsonObject m = finalMessage(daemon, id);
        QCOMPARE(m.value(u"state"_s).toString(), u"sent"_s);
    }
    QCOMPARE(airTexts(failing).size(), 2);
    QCOMPARE(airTexts(working).size(), 6);
    const QJsonArray boxes = daemon.request("GET", "/v1/boxes").json.value(u"boxes"_s).toArray();
    QCOMPARE(boxes.at(0).toObject().value(u"state"_s).toString(), u"parked"_s);
    QCOMPARE(boxes.at(1).toObject().value(u"state"_s).toString(), u"up"_s);
}

// A report after sendTimeout belongs to no message: the message stays
// unknown, and the next one is sent only after the settle time, on its own
// report.
void TestDaemon::reportAfterTimeoutBelongsToNoMessage()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"none"_s)), qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    daemon.configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234, true, 2, "sendTimeout = \"300ms\"\n"));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    const Answer first = post(daemon, u"first"_s);
    QCOMPARE(first.status, 202);
    const QJsonObject unknown = finalMessage(daemon, first.json.value(u"id"_s).toInteger(), 5000);
    QCOMPARE(unknown.value(u"reason"_s).toString(), u"noReport"_s);
    const Answer second = post(daemon, u"second"_s);
    QCOMPARE(second.status, 202);
    sim.send(u"report ok"_s);  // the first message's, late
    QVERIFY(waitFor([&] { return daemon.log().contains(u"belongs to no message"_s); }, 5000));
    QCOMPARE(airTexts(sim), QStringList{u"first"_s});
    QVERIFY(sim.waitForLine(QRegularExpression(u"^sms-rx .*text=second$"_s), 5000));
    const QByteArray secondPath = "/v1/messages/" + QByteArray::number(second.json.value(u"id"_s).toInteger());
    QCOMPARE(daemon.request("GET", secondPath).json.value(u"state"_s).toString(), u"sending"_s);
    sim.send(u"report ok"_s);
    QCOMPARE(finalMessage(daemon, second.json.value(u"id"_s).toInteger(), 5000).value(u"state"_s).toString(),
             u"sent"_s);
    const QByteArray firstPath = "/v1/messages/" + QByteArray::number(first.json.value(u"id"_s).toInteger());
    QCOMPARE(daemon.request("GET", firstPath).json.value(u"state"_s).toString(), u"unknown"_s);
}

// 5,000 messages through 4 boxes while the daemon is killed with SIGKILL at
// 20 random moments and started again: every accepted message ends final,
// none is lost, and none reaches the air twice unless it allowed a retry.
void TestDaemon::crashTest()
{
    const quint32 seed = seedOf();
    qInfo("seed %u (replay with NC_RANDOM_SEED=%u)", seed, seed);
    QRandomGenerator random(seed);
    constexpr int kMessages = 5000;
    constexpr int kKills = 20;
    // Posted faster than the four boxes send (about 500 a second against 400),
    // so that the boxes are busy and the kills fall on intake and on sends alike.
    constexpr int kConcurrent = 4;

    // Boxes whose modem takes 8 ms a message, and that write down every
    // message that reached the air.
    QTemporaryDir air;
    const QString airLog = air.filePath(u"air.jsonl"_s);
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5"_s, u"ok"_s)
                       + QStringList{u"--send-time"_s, u"8"_s, u"--air-log"_s, airLog}),
             qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    // A short sendTimeout: a box that had a frame out at the kill waits that
    // long (and the settle time) after the restart.
    const QByteArray timeout = "sendTimeout = \"1s\"\n";
    daemon.configure("[retry]\nbackoff = \"100ms\"\n" + boxToml(u"u1"_s, u"127.0.0.2"_s, 1234, true, 2, timeout)
                     + boxToml(u"u2"_s, u"127.0.0.3"_s, 1234, true, 2, timeout)
                     + boxToml(u"t1"_s, u"127.0.0.4"_s, 1234, false, 2, timeout)
                     + boxToml(u"t2"_s, u"127.0.0.5"_s, 1234, false, 1, timeout));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));

    struct Accepted {
        QString text;
        bool retry = false;
    };
    QHash<qint64, Accepted> accepted;
    int next = 0;
    int inFlight = 0;
    int kills = 0;
    bool restarting = false;
    std::function<void()> postOne = [&] {
        if (accepted.size() + inFlight >= kMessages || inFlight >= kConcurrent || restarting)
            return;
        const QString text = u"crash %1"_s.arg(next++);
        const bool retry = random.bounded(10) == 0;
        ++inFlight;
        QNetworkReply* reply = daemon.send(
            "POST", "/v1/messages",
            QJsonObject{{u"to"_s, u"13900000000"_s}, {u"text"_s, text}, {u"onUnknown"_s, retry ? u"retry"_s : u"fail"_s}});
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, text, retry] {
            --inFlight;
            const Answer a = DaemonProcess::answerOf(reply);
            reply->deleteLater();
            if (a.status == 202)
                accepted.insert(a.json.value(u"id"_s).toInteger(), Accepted{text, retry});
            // No answer: the daemon was killed meanwhile; the message may or
            // may not be stored, and the test does not count on it.
            QTimer::singleShot(static_cast<int>(random.bounded(0, 4)), postOne);
        });
    };

    QTimer killer;
    killer.setSingleShot(true);
    QObject::connect(&killer, &QTimer::timeout, [&] {
        restarting = true;
        daemon.kill();
        ++kills;
        const bool started = daemon.start();
        restarting = false;
        if (!started) {
            qWarning("%s", qUtf8Printable(daemon.log().right(2000)));
            return;
        }
        for (int i = 0; i < kConcurrent; ++i)
            postOne();
        if (kills < kKills)
            killer.start(static_cast<int>(random.bounded(100, 2000)));
    });
    killer.start(static_cast<int>(random.bounded(100, 2000)));
    for (int i = 0; i < kConcurrent; ++i)
        postOne();

    QVERIFY2(waitFor([&] { return kills == kKills && !restarting && accepted.size() == kMessages; }, 180000),
             qPrintable(u"%1 kills, %2 accepted"_s.arg(kills).arg(accepted.size())));

    // Everything accepted reaches a final state.
    auto countIn = [&](const char* state) {
        return daemon.request("GET", QByteArray("/v1/messages?limit=1&state=") + state)
            .json.value(u"messages"_s).toArray().size();
    };
    QVERIFY2(waitFor([&] { return countIn("queued") == 0 && countIn("sending") == 0; }, 120000),
             qPrintable(daemon.log().right(3000)));

    QHash<qint64, QJsonObject> stored;
    qint64 after = 0;
    for (;;) {
        const Answer page = daemon.request("GET", "/v1/messages?limit=1000&after=" + QByteArray::number(after));
        QCOMPARE(page.status, 200);
        for (const QJsonValue v : page.json.value(u"messages"_s).toArray()) {
            const QJsonObject m = v.toObject();
            stored.insert(m.value(u"id"_s).toInteger(), m);
        }
        if (page.json.value(u"next"_s).isNull() || page.json.value(u"next"_s).isUndefined())
            break;
        after = page.json.value(u"next"_s).toInteger();
    }

    QHash<QString, int> onAir;
    QFile airFile(airLog);
    QVERIFY(airFile.open(QIODevice::ReadOnly));
    for (const QByteArray& line : airFile.readAll().split('\n')) {
        if (!line.isEmpty())
            ++onAir[QJsonDocument::fromJson(line).object().value(u"text"_s).toString()];
    }
    QHash<QString, int> states;
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it) {
        QVERIFY2(stored.contains(it.key()), qPrintable(u"message %1 (%2) is missing"_s.arg(it.key()).arg(it->text)));
        const QJsonObject m = stored.value(it.key());
        const QString state = m.value(u"state"_s).toString();
        ++states[state + u' ' + m.value(u"reason"_s).toString()];
        QVERIFY2(state == u"sent" || state == u"unknown" || state == u"failed",
                 qPrintable(u"message %1: %2"_s.arg(it.key()).arg(state)));
        const int copies = onAir.value(it->text);
        if (!it->retry)
            QVERIFY2(copies <= 1, qPrintable(u"%1 reached the air %2 times"_s.arg(it->text).arg(copies)));
        if (state == u"sent")
            QVERIFY2(copies >= 1, qPrintable(u"%1 is sent but never reached the air"_s.arg(it->text)));
    }
    // Nothing but what was posted reached the air, each at most once unless it allowed retries.
    for (auto it = onAir.cbegin(); it != onAir.cend(); ++it)
        QVERIFY2(it.key().startsWith(u"crash "_s), qPrintable(it.key()));
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        qInfo("%s: %d", qUtf8Printable(it.key()), it.value());
    if (qEnvironmentVariableIsSet("NC_GATEWAY_KEEP_LOG")) {
        QFile keep(qEnvironmentVariable("NC_GATEWAY_KEEP_LOG"));
        keep.open(QIODevice::WriteOnly);
        keep.write(daemon.log().toUtf8());
    }
    qInfo("%lld restarts found messages in flight; %lld posts had no answer", 
          static_cast<long long>(daemon.log().count(u"were in flight"_s)), static_cast<long long>(next - accepted.size()));
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

// 1,000 incoming messages, a few milliseconds apart, from four boxes: each in
// the inbox once.
void TestDaemon::incomingThroughApi()
{
    const quint32 seed = seedOf();
    qInfo("seed %u (replay with NC_RANDOM_SEED=%u)", seed, seed);
    QRandomGenerator random(seed);
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5"_s, u"ok"_s)),
             qPrintable(sim.errorOutput()));
    DaemonProcess daemon;
    // Over UDP, where frames never merge (see tst_dispatch), on two local ports.
    daemon.configure(boxToml(u"u1"_s, u"127.0.0.2"_s, 1234, true) + boxToml(u"u2"_s, u"127.0.0.3"_s, 1234, true)
                     + boxToml(u"u3"_s, u"127.0.0.4"_s, 1234, true, 2, {}, 1001)
                     + boxToml(u"u4"_s, u"127.0.0.5"_s, 1234, true, 2, {}, 1001));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    // A UDP box sends its incoming messages to whoever last sent it a frame.
    for (const QString& box : {u"u1"_s, u"u2"_s, u"u3"_s, u"u4"_s}) {
        const Answer a = daemon.request("POST", "/v1/messages",
                                        QJsonObject{{u"to"_s, u"10086"_s}, {u"text"_s, u"hello"_s}, {u"box"_s, box}});
        QCOMPARE(a.status, 202);
        QCOMPARE(finalMessage(daemon, a.json.value(u"id"_s).toInteger()).value(u"state"_s).toString(), u"sent"_s);
    }

    constexpr int kRounds = 250;
    for (int i = 0; i < kRounds; ++i) {
        sim.send(u"incoming 13900000000 26/12/31,12:00:00 in\\s%1"_s.arg(i));
        QTest::qWait(static_cast<int>(random.bounded(1, 6)));
    }
    QSet<QString> seen;
    qsizetype total = 0;
    QVERIFY(waitFor([&] {
        seen.clear();
        total = 0;
        qint64 after = 0;
        for (;;) {
            const Answer page = daemon.request("GET", "/v1/inbox?limit=1000&after=" + QByteArray::number(after));
            for (const QJsonValue v : page.json.value(u"messages"_s).toArray()) {
                const QJsonObject m = v.toObject();
                seen.insert(m.value(u"box"_s).toString() + u'|' + m.value(u"text"_s).toString());
                ++total;
            }
            if (page.status != 200 || !page.json.value(u"next"_s).isDouble())
                break;
            after = page.json.value(u"next"_s).toInteger();
        }
        return total >= 4 * kRounds;
    }, 60000));
    QCOMPARE(total, 4 * kRounds);
    QCOMPARE(seen.size(), 4 * kRounds);
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
}

QTEST_GUILESS_MAIN(TestDaemon)
// A copy taken while messages come in holds every message answered 202
// before it began, and a daemon starts on it as on its own store.
void TestDaemon::backupDuringIntake()
{
    DaemonProcess daemon;
    // Nothing answers at the box: a send in flight at the end times out soon.
    const QByteArray box = boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true) + "sendTimeout = \"1s\"\n";
    daemon.configure(box);
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    QHash<qint64, QString> before;
    for (int i = 0; i < 200; ++i) {
        const QString text = u"before %1"_s.arg(i);
        const Answer a = post(daemon, text);
        QCOMPARE(a.status, 202);
        before.insert(a.json.value(u"id"_s).toInteger(), text);
    }
    const QString copy = daemon.folder() + u"/copy.db"_s;
    QProcess backup;
    backup.start(DaemonProcess::program(), {u"--backup"_s, copy, u"--config"_s, daemon.configPath()});
    QVERIFY(backup.waitForStarted());
    // Intake goes on beside the copy: a few requests in flight until it ends.
    int inFlight = 0;
    int during = 0;
    std::function<void()> more = [&] {
        QNetworkReply* reply = daemon.send("POST", "/v1/messages",
                                           QJsonObject{{u"to"_s, u"13900000000"_s}, {u"text"_s, u"during"_s}});
        ++inFlight;
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            during += DaemonProcess::answerOf(reply).status == 202;
            reply->deleteLater();
            --inFlight;
            if (backup.state() != QProcess::NotRunning)
                more();
        });
    };
    for (int i = 0; i < 8; ++i)
        more();
    QVERIFY(waitFor([&] { return backup.state() == QProcess::NotRunning; }, 60'000));
    QVERIFY(waitFor([&] { return inFlight == 0; }, 20'000));
    const QString err = QString::fromUtf8(backup.readAllStandardError());
    QVERIFY2(backup.exitStatus() == QProcess::NormalExit && backup.exitCode() == 0, qPrintable(err));
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(copy).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QVERIFY(during > 0);
    QCOMPARE(daemon.terminate(), std::optional<int>(0));

    DaemonProcess restored;
    restored.setStore("database = \"sqlite:" + QFile::encodeName(copy) + "\"\n");
    restored.configure(box, 8591);
    QVERIFY2(restored.start(), qPrintable(restored.log()));
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const Answer a = restored.request("GET", "/v1/messages/" + QByteArray::number(it.key()));
        QCOMPARE(a.status, 200);
        QCOMPARE(a.json.value(u"text"_s).toString(), it.value());
    }
    QCOMPARE(restored.terminate(), std::optional<int>(0));
}

void TestDaemon::backupRefuses_data()
{
    QTest::addColumn<QByteArray>("store");  // %1: the scratch folder
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("an existing file") << QByteArray("database = \"sqlite:%1/ncsmsd.db\"\n") << true << 1
                                      << u"cannot create"_s;
    QTest::newRow("no store yet") << QByteArray("database = \"sqlite:%1/ncsmsd.db\"\n") << false << 1
                                  << u"does not exist"_s;
    QTest::newRow("postgresql") << QByteArray("database = \"postgresql://ncsmsd@/ncsmsd?host=%1\"\n") << false << 2
                                << u"pg_dump"_s;
}

void TestDaemon::backupRefuses()
{
    QFETCH(QByteArray, store);
    QFETCH(bool, fileThere);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    DaemonProcess daemon;
    daemon.setStore(store.replace("%1", QFile::encodeName(daemon.folder())));
    daemon.configure(boxToml(u"a"_s, u"127.0.0.2"_s, 1234, true));
    if (fileThere) {
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        QCOMPARE(daemon.terminate(), std::optional<int>(0));
    }
    const QString copy = daemon.folder() + u"/copy.db"_s;
    QFile existing(copy);
    if (fileThere) {
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();
    }
    const auto [code, err] = runOnce({u"--backup"_s, copy, u"--config"_s, daemon.configPath()});
    QCOMPARE(code, exitCode);
    QVERIFY2(err.contains(says), qPrintable(err));
    // What was there is left as it was; nothing is left where nothing was.
    QCOMPARE(QFileInfo::exists(copy), fileThere);
    if (fileThere) {
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("mine"));
    }
}

#include "tst_daemon.moc"
