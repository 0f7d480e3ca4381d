// The dispatcher with its real store against simulated boxes (ncsim) over
// loopback: every row of the outcome table per edition and transport, a
// message that keeps failing while the others go out, a parked box whose
// messages go to another, a report that comes after sendTimeout, the link
// lost with a frame out, and incoming messages stored once each.

#include "GatewayHarness.h"
#include "PgCluster.h"

#include <boxes/BoxLink.h>

#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <tuple>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using gwtest::Gateway;
using gwtest::Responder;

Q_DECLARE_METATYPE(gw::Edition)
Q_DECLARE_METATYPE(gw::OnUnknown)
Q_DECLARE_METATYPE(gw::State)

namespace {

constexpr quint16 kLocalPort = 11000;

QStringList simArguments(const QString& addresses, const QString& report = u"none"_s)
{
    return {u"--addresses"_s, addresses, u"--port"_s, u"0"_s, u"--sms-port"_s, u"0"_s, u"--report"_s, report};
}

gw::DispatchOptions options(QList<gw::BoxConfig> boxes)
{
    gw::DispatchOptions o;
    o.boxes = std::move(boxes);
    o.retry.maxAttempts = 2;
    o.retry.backoff = 100ms;
    o.retry.busyDelay = 100ms;
    o.settle = 300ms;
    return o;
}

// A frame's characters as the box writes them, UTF-16LE, in hex for ncsim's raw.
QString hexOf(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xff));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return QString::fromLatin1(bytes.toHex());
}

// The kernel's stamps of the frames that reached a simulator started with
// --rx-times, in nanoseconds, in the order they came.
QList<qint64> frameTimesNs(const NcSimProcess& sim)
{
    static const QRegularExpression kAt(u"^sms-rx-at \\S+ udp ns=(\\d+)$"_s);
    QList<qint64> at;
    for (const QString& line : sim.lines()) {
        if (const auto m = kAt.match(line); m.hasMatch())
            at.append(m.captured(1).toLongLong());
    }
    return at;
}

}  // namespace

// The sum of one family's samples in a scrape whose labels hold every one of
// `labels` (each as written: key="value").
QByteArray label(const QByteArray& key, const QByteArray& value)
{
    return key + "=\"" + value + '"';
}

double sumOf(const QByteArray& text, const QByteArray& family, const QList<QByteArray>& labels = {})
{
    double sum = 0;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(family + '{') && !line.startsWith(family + ' '))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        const QByteArray series = line.first(space);
        if (std::all_of(labels.cbegin(), labels.cend(), [&](const QByteArray& l) { return series.contains(l); }))
            sum += line.sliced(space + 1).toDouble();
    }
    return sum;
}

class TestDispatch : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void keepsFailingWhileOthersGo();
    void minIntervalBetweenSends();
    void parkedBoxHandsOverItsMessages();
    void oneMessageFailingAgainDoesNotPark();
    void parkEndsAfterParkFor();
    void expiresWhileWaitingForItsRetry();
    void reconnectBackoff();
    void textTooLongForADatagram();
    void downBoxHandsOverItsMessages();
    void reportAfterTimeoutBelongsToNoMessage();
    void lateReportAfterLinkLost();
    void incomingStoredOnce();
    void strangersDropped();
    void framesDuringASend_data();
    void framesDuringASend();
    void tcpReadsHoldingSeveralFrames();
    void sharedLocalPortToldApart();
    void manyBoxesFreedAtOnce_data();
    void manyBoxesFreedAtOnce();
    void unpinnedGoesToFewestWaiting();
};

void TestDispatch::outcomes_data()
{
    QTest::addColumn<gw::Edition>("edition");
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QStringList>("answers");  // ncsim console commands, one per send
    QTest::addColumn<gw::OnUnknown>("onUnknown");
    QTest::addColumn<gw::State>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("sends");  // frames that reached the box

    const auto V1 = gw::Edition::V1;
    const auto V2 = gw::Edition::V2;
    const auto F = gw::OnUnknown::Fail;
    const auto R = gw::OnUnknown::Retry;
    const QStringList ok{u"report ok"_s};
    QTest::newRow("1 v2 udp") << V2 << true << ok << F << gw::State::Sent << QString() << 1 << 1;
    QTest::newRow("1 v2 tcp") << V2 << false << ok << F << gw::State::Sent << QString() << 1 << 1;
    QTest::newRow("1 v1 udp") << V1 << true << ok << F << gw::State::Sent << QString() << 1 << 1;
    QTest::newRow("20 v2 udp") << V2 << true << QStringList{u"report fail:0"_s} << R << gw::State::Failed << u"tooLong"_s << 1 << 1;
    QTest::newRow("20 v1 tcp") << V1 << false << QStringList{u"report fail:0"_s} << F << gw::State::Failed << u"tooLong"_s << 1 << 1;
    QTest::newRow("21 v2 udp") << V2 << true << QStringList{u"report fail:1"_s} << F << gw::State::Failed << u"modemFailed"_s << 2 << 2;
    QTest::newRow("21 v1 tcp") << V1 << false << QStringList{u"report fail:1"_s} << F << gw::State::Failed << u"modemFailed"_s << 2 << 2;
    QTest::newRow("21 then 1") << V2 << true << QStringList{u"report fail:1"_s, u"report ok"_s} << F << gw::State::Sent << QString() << 2 << 2;
    QTest::newRow("22 v2 udp") << V2 << true << QStringList{u"report fail:2"_s} << F << gw::State::Unknown << u"timeout"_s << 1 << 1;
    QTest::newRow("22 v2 tcp retry") << V2 << false << QStringList{u"report fail:2"_s} << R << gw::State::Unknown << u"timeout"_s << 2 << 2;
    QTest::newRow("22 v2 retry then 1") << V2 << true << QStringList{u"report fail:2"_s, u"report ok"_s} << R << gw::State::Sent << QString() << 2 << 2;
    QTest::newRow("22 v1 udp") << V1 << true << QStringList{u"report fail:2"_s} << F << gw::State::Failed << u"failed"_s << 2 << 2;
    QTest::newRow("23 23 1 v2 udp") << V2 << true << QStringList{u"report fail:3"_s, u"report fail:3"_s, u"report ok"_s} << F << gw::State::Sent << QString() << 1 << 3;
    QTest::newRow("23 v1 udp") << V1 << true << QStringList{u"report fail:3"_s} << F << gw::State::Failed << u"failed"_s << 2 << 2;
    QTest::newRow("29 v2 tcp") << V2 << false << QStringList{u"report fail:9"_s} << F << gw::State::Failed << u"failed"_s << 2 << 2;
    // "2" with no sub-code at all: the bytes 32 00.
    QTest::newRow("2 alone v2 udp") << V2 << true << QStringList{u"raw 3200"_s} << F << gw::State::Failed << u"failed"_s << 2 << 2;
    QTest::newRow("no report udp") << V2 << true << QStringList{} << F << gw::State::Unknown << u"noReport"_s << 1 << 1;
    QTest::newRow("no report tcp retry") << V1 << false << QStringList{} << R << gw::State::Unknown << u"noReport"_s << 2 << 2;
    QTest::newRow("link lost tcp") << V2 << false << QStringList{u"reset"_s} << F << gw::State::Unknown << u"linkLost"_s << 1 << 1;
    QTest::newRow("link lost tcp retry") << V1 << false << QStringList{u"reset"_s} << R << gw::State::Unknown << u"linkLost"_s << 2 << 2;
    // A frame of no known type and an incoming message do not end the send.
    QTest::newRow("noise, then 1") << V2 << true
                                   << QStringList{u"raw 3900 ; incoming 10086 t hi ; report ok"_s} << F
                                   << gw::State::Sent << QString() << 1 << 1;
    QTest::newRow("noise, then 1 v1") << V1 << true
                                      << QStringList{u"raw 4100 ; raw 3000 ; incoming 10086 t hi ; report ok"_s} << F
                                      << gw::State::Sent << QString() << 1 << 1;
    // Read as the demo client of each edition reads them: "1" with anything
    // behind it is a success; after "2" only the one sub-code character
    // counts; a last odd byte is no character.
    QTest::newRow("1x v1 udp") << V1 << true << QStringList{u"raw 31007800"_s} << F << gw::State::Sent << QString() << 1 << 1;
    QTest::newRow("1 and a number v2 tcp") << V2 << false << QStringList{u"raw 310032003300"_s} << F << gw::State::Sent
                                           << QString() << 1 << 1;
    QTest::newRow("21xx v1 udp") << V1 << true << QStringList{u"raw 3200310078007800"_s} << F << gw::State::Failed
                                 << u"modemFailed"_s << 2 << 2;
    QTest::newRow("20x v2 udp") << V2 << true << QStringList{u"raw 320030007800"_s} << R << gw::State::Failed
                                << u"tooLong"_s << 1 << 1;
    QTest::newRow("2 alone v1 udp") << V1 << true << QStringList{u"raw 3200"_s} << F << gw::State::Failed << u"failed"_s << 2 << 2;
    QTest::newRow("2x v1 udp") << V1 << true << QStringList{u"raw 32007800"_s} << F << gw::State::Failed << u"failed"_s << 2 << 2;
    QTest::newRow("24 v2 udp") << V2 << true << QStringList{u"raw 32003400"_s} << F << gw::State::Failed << u"failed"_s << 2 << 2;
    QTest::newRow("22 v1 tcp") << V1 << false << QStringList{u"report fail:2"_s} << R << gw::State::Failed << u"failed"_s << 2 << 2;
    QTest::newRow("23 v1 tcp") << V1 << false << QStringList{u"report fail:3"_s} << F << gw::State::Failed << u"failed"_s << 2 << 2;
    QTest::newRow("23x then 1 v2") << V2 << true << QStringList{u"raw 320033007800"_s, u"report ok"_s} << F
                                   << gw::State::Sent << QString() << 1 << 2;
    // 32 00 30: "2" and half a character, so no sub-code: not "too long".
    QTest::newRow("2 and an odd byte v2") << V2 << true << QStringList{u"raw 320030"_s} << F << gw::State::Failed
                                          << u"failed"_s << 2 << 2;
}

void TestDispatch::outcomes()
{
    QFETCH(gw::Edition, edition);
    QFETCH(bool, udp);
    QFETCH(QStringList, answers);
    QFETCH(gw::OnUnknown, onUnknown);
    QFETCH(gw::State, state);
    QFETCH(QString, reason);
    QFETCH(int, attempts);
    QFETCH(int, sends);

    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    responder.byText = [&](const QString&) -> QString {
        if (answers.isEmpty())
            return {};
        const QString script = answers.at(std::min<qsizetype>(responder.sends() - 1, answers.size() - 1));
        // Several commands for one send: all but the last at once.
        const QStringList parts = script.split(u" ; "_s);
        for (qsizetype i = 0; i + 1 < parts.size(); ++i)
            sim.send(parts.at(i));
        return parts.last();
    };

    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), udp, kLocalPort, edition);
    b.sendTimeout = 400ms;
    b.parkAfter = 100;
    Gateway gateway;
    QVERIFY(!gateway.start(options({b})));
    QVERIFY(gateway.allUp());

    const auto posted = gateway.post(u"13900000000"_s, u"你好"_s, {}, onUnknown);
    QVERIFY(posted);
    const auto m = gateway.final(posted->id);
    QVERIFY(m);
    QCOMPARE(m->state, state);
    QCOMPARE(m->reason, reason);
    QCOMPARE(m->attempts, attempts);
    QCOMPARE(m->assignedBox, u"lobby"_s);
    // Nothing more reaches the box once the message is final.
    QTest::qWait(300);
    QCOMPARE(responder.sends(), sends);
    QCOMPARE(responder.texts().first(), u"你好"_s);
    QVERIFY(m->history.size() >= 2);
    QCOMPARE(m->history.last().state, state);

    // Every frame that reached the box ended once in the metrics, the last
    // one in the message's final state; every report was timed.
    const QByteArray text = gateway.metricsText();
    const QByteArray box = label("box", "lobby");
    QCOMPARE(sumOf(text, "ncsmsd_send_outcomes_total", {box}), double(sends));
    QCOMPARE(sumOf(text, "ncsmsd_send_outcomes_total", {box, label("outcome", stateName(state).toUtf8())}), 1.0);
    const double reports = sumOf(text, "ncsmsd_send_outcomes_total", {label("report", "1")})
        + sumOf(text, "ncsmsd_send_outcomes_total", {label("report", "2")});
    QCOMPARE(sumOf(text, "ncsmsd_report_seconds_count"), reports);
    if (reason == u"noReport")
        QCOMPARE(sumOf(text, "ncsmsd_send_outcomes_total", {label("report", "none")}), double(sends));
    else if (reason == u"linkLost")
        QCOMPARE(sumOf(text, "ncsmsd_send_outcomes_total", {label("report", "linkLost")}), double(sends));
    else if (reason == u"tooLong")
        QCOMPARE(sumOf(text, "ncsmsd_send_outcomes_total", {label("report", "2"), label("code", "0")}), 1.0);
}

// A message the modem keeps refusing waits for its next attempt without
// holding up the messages behind it.
void TestDispatch::keepsFailingWhileOthersGo()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    responder.byText = [](const QString& text) {
        return text == u"bad" ? u"report fail:1"_s : u"report ok"_s;
    };
    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort);
    b.parkAfter = 100;
    gw::DispatchOptions o = options({b});
    o.retry.maxAttempts = 3;
    o.retry.backoff = 400ms;
    Gateway gateway;
    QVERIFY(!gateway.start(o));
    QVERIFY(gateway.allUp());

    const auto bad = gateway.post(u"10086"_s, u"bad"_s);
    QVERIFY(bad);
    QList<qint64> good;
    for (int i = 0; i < 5; ++i) {
        const auto m = gateway.post(u"10086"_s, u"good %1"_s.arg(i));
        QVERIFY(m);
        good.append(m->id);
    }
    for (const qint64 id : good) {
        const auto m = gateway.final(id, 5000);
        QVERIFY(m);
        QCOMPARE(m->state, gw::State::Sent);
    }
    // All five went out while the bad one waited for its second attempt.
    const auto waiting = gateway.message(bad->id);
    QVERIFY(waiting);
    QVERIFY2(!gw::isFinal(waiting->state), qPrintable(gw::stateName(waiting->state).toString()));
    const auto failed = gateway.final(bad->id);
    QVERIFY(failed);
    QCOMPARE(failed->state, gw::State::Failed);
    QCOMPARE(failed->reason, u"modemFailed"_s);
    QCOMPARE(failed->attempts, 3);
    QCOMPARE(responder.texts().count(u"bad"_s), 3);
    QCOMPARE(responder.texts().first(), u"bad"_s);
}

// minInterval: the least time between two sends to one box, however fast
// it reports, and never a moment less: the frames' times are the kernel's
// stamps of their arrival at the box over loopback, which is when they left.
void TestDispatch::minIntervalBetweenSends()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"ok"_s) << u"--rx-times"_s), qPrintable(sim.errorOutput()));
    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort);
    b.minInterval = 400ms;
    Gateway gateway;
    QVERIFY(!gateway.start(options({b})));
    QVERIFY(gateway.allUp());
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i)
        ids.append(gateway.post(u"10086"_s, u"m%1"_s.arg(i))->id);
    for (const qint64 id : ids)
        QCOMPARE(gateway.final(id, 5000)->state, gw::State::Sent);
    const QList<qint64> at = frameTimesNs(sim);
    QCOMPARE(at.size(), 3);
    for (qsizetype i = 1; i < at.size(); ++i) {
        const qint64 apart = at.at(i) - at.at(i - 1);
        QVERIFY2(apart >= 400'000'000, qPrintable(u"%1 ms apart"_s.arg(apart / 1e6, 0, 'f', 3)));
    }
}

// A box whose modem failed parkAfter messages in a row is parked; the
// messages it held go to the other box, those pinned to it wait.
void TestDispatch::parkedBoxHandsOverItsMessages()
{
    NcSimProcess failing;
    QVERIFY2(failing.start(simArguments(u"127.0.0.2"_s, u"fail:1"_s)), qPrintable(failing.errorOutput()));
    NcSimProcess working;
    QVERIFY2(working.start(simArguments(u"127.0.0.3"_s, u"ok"_s)), qPrintable(working.errorOutput()));
    Responder toFailing(failing, {});
    Responder toWorking(working, {});

    gw::BoxConfig a = gwtest::box(u"a"_s, u"127.0.0.2"_s, failing.smsPort(), true, kLocalPort);
    a.parkAfter = 2;
    a.parkFor = 60s;
    gw::BoxConfig b = gwtest::box(u"b"_s, u"127.0.0.3"_s, working.smsPort(), false, 0);
    // The working box is slow to be free again, so that the failing box takes
    // its own messages first.
    b.minInterval = 200ms;
    gw::DispatchOptions o = options({a, b});
    o.retry.maxAttempts = 5;
    o.retry.backoff = 50ms;
    Gateway gateway;
    QVERIFY(!gateway.start(o));
    QVERIFY(gateway.allUp());

    QList<qint64> ids;
    for (int i = 0; i < 6; ++i) {
        const auto m = gateway.post(u"10086"_s, u"m%1"_s.arg(i), {}, gw::OnUnknown::Fail, u"a"_s);
        QVERIFY(m);
        ids.append(m->id);
    }
    const auto pinned = gateway.post(u"10086"_s, u"pinned"_s, u"a"_s);
    QVERIFY(pinned);

    for (const qint64 id : ids) {
        const auto m = gateway.final(id);
        QVERIFY(m);
        QCOMPARE(m->state, gw::State::Sent);
        QCOMPARE(m->assignedBox, u"b"_s);
    }
    QCOMPARE(toFailing.sends(), 2);
    QCOMPARE(toWorking.sends(), 6);
    const QList<gw::BoxStatus> boxes = gateway.dispatcher().boxes();
    QCOMPARE(boxes.at(0).state, u"parked"_s);
    QCOMPARE(boxes.at(1).state, u"up"_s);
    // Parked boxes take no new unpinned message.
    QCOMPARE(gateway.dispatcher().chooseBox(), u"b"_s);
    const auto stillPinned = gateway.message(pinned->id);
    QVERIFY(stillPinned);
    QCOMPARE(stillPinned->state, gw::State::Queued);
}

// Parking counts messages in a row whose modem failed, not reports: one
// message that fails on each of its attempts leaves its box up, and the
// next message that fails after it is the second in a row.
void TestDispatch::oneMessageFailingAgainDoesNotPark()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"fail:1"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort);
    b.parkAfter = 2;
    b.parkFor = 60s;
    gw::DispatchOptions o = options({b});
    o.retry.maxAttempts = 3;
    o.retry.backoff = 50ms;
    Gateway gateway;
    QVERIFY(!gateway.start(o));
    QVERIFY(gateway.allUp());

    const auto first = gateway.post(u"10086"_s, u"first"_s);
    QVERIFY(first);
    const auto failed = gateway.final(first->id, 5000);
    QVERIFY(failed);
    QCOMPARE(failed->reason, u"modemFailed"_s);
    QCOMPARE(failed->attempts, 3);
    QCOMPARE(gateway.dispatcher().boxes().first().state, u"up"_s);

    const auto second = gateway.post(u"10086"_s, u"second"_s);
    QVERIFY(second);
    QVERIFY(gwtest::waitUntil([&] { return responder.sends() == 4; }, 5000));
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().boxes().first().state == u"parked"; }, 5000));
    // Parked, and no other box to take it: the second waits.
    QTest::qWait(300);
    QCOMPARE(responder.sends(), 4);
    QCOMPARE(gateway.message(second->id)->state, gw::State::Queued);
}

// A park lasts parkFor, never less, and then the box sends again: the
// message that waited for it goes out once the park is over.
void TestDispatch::parkEndsAfterParkFor()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s) << u"--rx-times"_s), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    responder.byText = [](const QString& text) {
        return text.startsWith(u"fails"_s) ? u"report fail:1"_s : u"report ok"_s;
    };
    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort);
    b.parkAfter = 2;
    b.parkFor = 700ms;
    gw::DispatchOptions o = options({b});
    o.retry.maxAttempts = 1;
    Gateway gateway;
    QVERIFY(!gateway.start(o));
    QVERIFY(gateway.allUp());

    for (const QString& text : {u"fails 1"_s, u"fails 2"_s}) {
        const auto m = gateway.post(u"10086"_s, text);
        QVERIFY(m);
        const auto failed = gateway.final(m->id, 5000);
        QVERIFY(failed);
        QCOMPARE(failed->reason, u"modemFailed"_s);
    }
    QCOMPARE(gateway.dispatcher().boxes().first().state, u"parked"_s);
    const auto waiting = gateway.post(u"10086"_s, u"after the park"_s, u"lobby"_s);
    QVERIFY(waiting);
    const auto sent = gateway.final(waiting->id, 5000);
    QVERIFY(sent);
    QCOMPARE(sent->state, gw::State::Sent);
    QCOMPARE(gateway.dispatcher().boxes().first().state, u"up"_s);
    QCOMPARE(responder.texts(), (QStringList{u"fails 1"_s, u"fails 2"_s, u"after the park"_s}));
    // The park began once the second failure was reported, after its frame.
    const QList<qint64> at = frameTimesNs(sim);
    QCOMPARE(at.size(), 3);
    QVERIFY2(at.at(2) - at.at(1) >= 700'000'000,
             qPrintable(u"sent again %1 ms after the frame that parked it"_s.arg((at.at(2) - at.at(1)) / 1e6, 0, 'f', 3)));
}

// A message queued again after a failure, whose expiresAt passes before its
// next attempt is due: expired, and never sent again.
void TestDispatch::expiresWhileWaitingForItsRetry()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"fail:1"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort);
    b.parkAfter = 100;
    gw::DispatchOptions o = options({b});
    o.retry.maxAttempts = 5;
    o.retry.backoff = 1500ms;
    o.expiryEvery = 200ms;
    Gateway gateway;
    QVERIFY(!gateway.start(o));
    QVERIFY(gateway.allUp());

    gw::NewMessage m;
    m.to = u"10086"_s;
    m.text = u"soon stale"_s;
    m.assignedBox = u"lobby"_s;
    m.expiresAt = QDateTime::currentDateTimeUtc().addMSecs(600);
    const auto result = gwtest::await<gw::EnqueueResult>(
        [&](std::function<void(gw::EnqueueResult)> done) { gateway.store().enqueue(m, std::move(done)); });
    QVERIFY(result && result->kind == gw::EnqueueResult::Kind::Created);
    gateway.dispatcher().queuedFor(u"lobby"_s);
    gateway.dispatcher().wake();

    const auto expired = gateway.final(result->message.id, 5000);
    QVERIFY(expired);
    QCOMPARE(expired->state, gw::State::Expired);
    QCOMPARE(expired->reason, u"expired"_s);
    QCOMPARE(expired->attempts, 1);
    // Past the time its retry was due: still the one send.
    QTest::qWait(1500);
    QCOMPARE(responder.sends(), 1);
    const auto after = gateway.message(result->message.id);
    QVERIFY(after);
    QStringList states;
    for (const gw::HistoryEntry& h : after->history)
        states << gw::stateName(h.state).toString();
    QCOMPARE(states, (QStringList{u"queued"_s, u"sending"_s, u"queued"_s, u"expired"_s}));
}

// A text whose frame is more than one UDP datagram carries can never reach
// a UDP box: failed (tooLong) at once, not tried again and again, and the box
// stays up for the next message.
void TestDispatch::textTooLongForADatagram()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"ok"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    Gateway gateway;
    QVERIFY(!gateway.start(options({gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort)})));
    QVERIFY(gateway.allUp());
    // 3 + 5 + 32,750 characters: 65,516 bytes.
    const auto huge = gateway.post(u"10086"_s, QString(32'750, u'a'));
    QVERIFY(huge);
    const auto next = gateway.post(u"10086"_s, u"next"_s);
    QVERIFY(next);
    const auto failed = gateway.final(huge->id, 5000);
    QVERIFY(failed);
    QCOMPARE(failed->state, gw::State::Failed);
    QCOMPARE(failed->reason, u"tooLong"_s);
    QCOMPARE(failed->attempts, 0);
    const auto sent = gateway.final(next->id, 3000);
    QVERIFY(sent);
    QCOMPARE(sent->state, gw::State::Sent);
    QCOMPARE(responder.texts(), QStringList{u"next"_s});
    QCOMPARE(gateway.dispatcher().boxes().first().state, u"up"_s);
    // The longest text that fits still goes: 3 + 5 + 32,745 characters, 65,506 bytes.
    const auto longest = gateway.post(u"10086"_s, QString(32'745, u'b'));
    QVERIFY(longest);
    QCOMPARE(gateway.final(longest->id, 5000)->state, gw::State::Sent);
}

// A TCP link tries again after 1 s, doubling to 60 s, and from 1 s again
// once it was up.
void TestDispatch::reconnectBackoff()
{
    gw::Reconnect r;
    QList<qint64> delays;
    for (int i = 0; i < 9; ++i)
        delays << r.next().count();
    QCOMPARE(delays, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    r.reset();
    QCOMPARE(r.next().count(), 1000);
}

// A box whose TCP link is lost is down: what it held goes to the other box,
// and it takes messages again once it is back.
void TestDispatch::downBoxHandsOverItsMessages()
{
    auto lost = std::make_unique<NcSimProcess>();
    QVERIFY2(lost->start(simArguments(u"127.0.0.2"_s, u"ok"_s)), qPrintable(lost->errorOutput()));
    const quint16 lostPort = lost->smsPort();
    NcSimProcess working;
    QVERIFY2(working.start(simArguments(u"127.0.0.3"_s, u"ok"_s)), qPrintable(working.errorOutput()));
    Responder toWorking(working, {});
    Gateway gateway;
    QVERIFY(!gateway.start(options({gwtest::box(u"a"_s, u"127.0.0.2"_s, lostPort, false, 0),
                                    gwtest::box(u"b"_s, u"127.0.0.3"_s, working.smsPort(), true, kLocalPort)})));
    QVERIFY(gateway.allUp());
    lost.reset();  // the box is gone: its connection closes
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().boxes().at(0).state == u"down"; }, 5000));
    QCOMPARE(gateway.dispatcher().chooseBox(), u"b"_s);

    QList<qint64> ids;
    for (int i = 0; i < 3; ++i) {
        const auto m = gateway.post(u"10086"_s, u"m%1"_s.arg(i), {}, gw::OnUnknown::Fail, u"a"_s);
        QVERIFY(m);
        ids.append(m->id);
    }
    for (const qint64 id : ids) {
        const auto m = gateway.final(id, 5000);
        QVERIFY(m);
        QCOMPARE(m->state, gw::State::Sent);
        QCOMPARE(m->assignedBox, u"b"_s);
    }
    QCOMPARE(toWorking.sends(), 3);

    // Back on the same port: the link reconnects by itself.
    NcSimProcess back;
    QVERIFY2(back.start({u"--addresses"_s, u"127.0.0.2"_s, u"--port"_s, u"0"_s, u"--sms-port"_s,
                         QString::number(lostPort), u"--report"_s, u"ok"_s}),
             qPrintable(back.errorOutput()));
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().boxes().at(0).state == u"up"; }, 10000));
    const auto pinned = gateway.post(u"10086"_s, u"to a"_s, u"a"_s);
    QVERIFY(pinned);
    QCOMPARE(gateway.final(pinned->id, 5000)->state, gw::State::Sent);
}

// A report that comes after sendTimeout belongs to no message: the message
// stays unknown, the report is counted, and the next message waits for its
// own report.
void TestDispatch::reportAfterTimeoutBelongsToNoMessage()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort);
    b.sendTimeout = 300ms;
    gw::DispatchOptions o = options({b});
    o.settle = 1500ms;
    Gateway gateway;
    QVERIFY(!gateway.start(o));
    QVERIFY(gateway.allUp());

    const auto first = gateway.post(u"10086"_s, u"first"_s);
    QVERIFY(first);
    const auto unknown = gateway.final(first->id, 5000);
    QVERIFY(unknown);
    QCOMPARE(unknown->state, gw::State::Unknown);
    QCOMPARE(unknown->reason, u"noReport"_s);

    // The second message is queued while the box settles; the late report of
    // the first must not be taken for its own.
    const auto second = gateway.post(u"10086"_s, u"second"_s);
    QVERIFY(second);
    sim.send(u"report ok"_s);
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().counters().strayReports == 1; }, 5000));
    QCOMPARE(responder.sends(), 1);
    QVERIFY(gwtest::waitUntil([&] { return responder.sends() == 2; }, 5000));
    const auto pending = gateway.message(second->id);
    QVERIFY(pending);
    QCOMPARE(pending->state, gw::State::Sending);
    sim.send(u"report ok"_s);
    const auto sent = gateway.final(second->id, 5000);
    QVERIFY(sent);
    QCOMPARE(sent->state, gw::State::Sent);
    QCOMPARE(gateway.message(first->id)->state, gw::State::Unknown);
    QCOMPARE(gateway.dispatcher().counters().strayReports, 1);
    QCOMPARE(sumOf(gateway.metricsText(), "ncsmsd_dropped_frames_total", {label("why", "strayReport")}), 1.0);
}

// A TCP link lost with a frame out: once it is back, a report for the lost
// frame may still come; the box waits for it before its next send.
void TestDispatch::lateReportAfterLinkLost()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {u"reset"_s, QString()});
    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), false, 0);
    b.sendTimeout = 4s;
    Gateway gateway;
    QVERIFY(!gateway.start(options({b})));
    QVERIFY(gateway.allUp());
    const auto lost = gateway.post(u"10086"_s, u"lost"_s);
    QVERIFY(lost);
    const auto unknown = gateway.final(lost->id, 5000);
    QCOMPARE(unknown->reason, u"linkLost"_s);
    QVERIFY(gateway.allUp(5000));  // reconnected after its backoff
    const auto next = gateway.post(u"10086"_s, u"next"_s);
    QVERIFY(next);
    sim.send(u"report ok"_s);  // the lost frame's, on the new connection
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().counters().strayReports == 1; }, 3000));
    QCOMPARE(responder.sends(), 1);
    QCOMPARE(gateway.message(next->id)->state, gw::State::Queued);
    QVERIFY(gwtest::waitUntil([&] { return responder.sends() == 2; }, 6000));
    sim.send(u"report ok"_s);
    QCOMPARE(gateway.final(next->id, 3000)->state, gw::State::Sent);
}

// Incoming messages from four boxes over UDP (two local ports, each shared by
// two boxes), a few milliseconds apart: each stored once; the same frame again
// within the dedupe window is stored once too. (Datagrams never merge; what
// TCP delivers in one read is tcpReadsHoldingSeveralFrames'.)
void TestDispatch::incomingStoredOnce()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5"_s, u"ok"_s)),
             qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    Gateway gateway;
    QVERIFY(!gateway.start(options({gwtest::box(u"u1"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort),
                                    gwtest::box(u"u2"_s, u"127.0.0.3"_s, sim.smsPort(), true, kLocalPort),
                                    gwtest::box(u"u3"_s, u"127.0.0.4"_s, sim.smsPort(), true, kLocalPort + 1),
                                    gwtest::box(u"u4"_s, u"127.0.0.5"_s, sim.smsPort(), true, kLocalPort + 1)})));
    QVERIFY(gateway.allUp());
    // A UDP box learns where to send its incoming messages from the first frame it gets.
    for (const QString& name : {u"u1"_s, u"u2"_s, u"u3"_s, u"u4"_s}) {
        const auto m = gateway.post(u"10086"_s, u"hello"_s, name);
        QVERIFY(m);
        QCOMPARE(gateway.final(m->id)->state, gw::State::Sent);
    }

    const quint32 seed = [] {
        bool ok = false;
        const quint32 s = qEnvironmentVariable("NC_RANDOM_SEED").toUInt(&ok);
        return ok ? s : QRandomGenerator::global()->generate();
    }();
    qInfo("seed %u (replay with NC_RANDOM_SEED=%u)", seed, seed);
    QRandomGenerator random(seed);
    constexpr int kRounds = 250;  // four boxes each: 1000 messages
    for (int i = 0; i < kRounds; ++i) {
        // Every device of the simulator delivers each one.
        sim.send(u"incoming 1390000%1 26/12/31,12:00:00 message\\s%2"_s.arg(random.bounded(1000, 9999)).arg(i));
        QTest::qWait(static_cast<int>(random.bounded(1, 6)));
    }
    QVERIFY2(gwtest::waitUntil([&] { return gateway.dispatcher().counters().incomingStored == 4 * kRounds; }, 60000),
             qPrintable(u"%1 stored"_s.arg(gateway.dispatcher().counters().incomingStored)));
    // The same frame again: inside the dedupe window, stored once.
    sim.send(u"incoming 10086 26/12/31,12:00:00 again"_s);
    QTest::qWait(200);
    sim.send(u"incoming 10086 26/12/31,12:00:00 again"_s);
    QVERIFY2(gwtest::waitUntil([&] {
        const auto c = gateway.dispatcher().counters();
        return c.incomingStored == 4 * kRounds + 4 && c.incomingDuplicates == 4;
    }), qPrintable(u"%1 stored, %2 duplicates"_s.arg(gateway.dispatcher().counters().incomingStored)
                       .arg(gateway.dispatcher().counters().incomingDuplicates)));

    const QByteArray text = gateway.metricsText();
    QCOMPARE(sumOf(text, "ncsmsd_incoming_messages_total", {label("result", "stored")}), double(4 * kRounds + 4));
    QCOMPARE(sumOf(text, "ncsmsd_incoming_messages_total", {label("box", "u3"), label("result", "repeat")}), 1.0);

    const QList<gw::Incoming> inbox = gateway.inbox();
    QCOMPARE(inbox.size(), 4 * kRounds + 4);
    QSet<QString> seen;
    for (const gw::Incoming& in : inbox) {
        const QString key = in.box + u'|' + in.text;
        QVERIFY2(!seen.contains(key), qPrintable(key));
        seen.insert(key);
        QCOMPARE(in.time, u"26/12/31,12:00:00"_s);
        QVERIFY(in.receivedAt.isValid());
    }
    for (const QString& name : {u"u1"_s, u"u2"_s, u"u3"_s, u"u4"_s}) {
        for (int i = 0; i < kRounds; i += 49)
            QVERIFY2(seen.contains(name + u"|message "_s + QString::number(i)), qPrintable(name));
    }
}

// A datagram on the shared port from an address that is no configured box is
// dropped and counted; the box's own frames still arrive.
void TestDispatch::strangersDropped()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s, u"ok"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    Gateway gateway;
    QVERIFY(!gateway.start(options({gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort)})));
    QVERIFY(gateway.allUp());
    const auto m = gateway.post(u"10086"_s, u"hello"_s);
    QVERIFY(m);
    QCOMPARE(gateway.final(m->id)->state, gw::State::Sent);

    // A success report from 127.0.0.1, which is no box.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(u"127.0.0.1"_s), 0));
    QVERIFY(stranger.writeDatagram(QByteArray("1\0", 2), QHostAddress(u"127.0.0.1"_s), kLocalPort) == 2);
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().counters().fromStrangers == 1; }, 5000));
    QCOMPARE(gateway.dispatcher().counters().strayReports, 0);
    const QByteArray text = gateway.metricsText();
    QCOMPARE(sumOf(text, "ncsmsd_dropped_frames_total", {label("why", "fromStranger")}), 1.0);
    QCOMPARE(sumOf(text, "ncsmsd_dropped_frames_total", {label("why", "strayReport")}), 0.0);
}

// Frames that arrive while a send waits for its report, read as the demo
// client reads them: an incoming message is stored (or, with a length field
// that is no whole number, dropped and not stored), a frame of no known type
// is dropped; neither ends the send, whose report comes after them.
void TestDispatch::framesDuringASend_data()
{
    QTest::addColumn<gw::Edition>("edition");
    QTest::addColumn<QString>("hex");      // the frame's bytes
    QTest::addColumn<QString>("dropped");  // "invalid", "unknown", or empty: stored
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("text");

    const auto V1 = gw::Edition::V1;
    const auto V2 = gw::Edition::V2;
    const QString none;
    QTest::newRow("0 alone") << V2 << hexOf(u"0"_s) << u"invalid"_s << none << none << none;
    QTest::newRow("0 alone v1") << V1 << hexOf(u"0"_s) << u"invalid"_s << none << none << none;
    QTest::newRow("number length letters") << V2 << hexOf(u"0ab1390000000000ok"_s) << u"invalid"_s << none << none << none;
    QTest::newRow("number length minus") << V2 << hexOf(u"0-11390000000000ok"_s) << u"invalid"_s << none << none << none;
    QTest::newRow("ends inside the number") << V2 << hexOf(u"011139000"_s) << u"invalid"_s << none << none << none;
    QTest::newRow("ends behind the number") << V1 << hexOf(u"00510086"_s) << u"invalid"_s << none << none << none;
    QTest::newRow("time length a letter") << V2 << hexOf(u"005100860xabc"_s) << u"invalid"_s << none << none << none;
    QTest::newRow("no time") << V2 << hexOf(u"01113900000000" "00" "ok"_s) << none << u"13900000000"_s << none << u"ok"_s;
    QTest::newRow("no time v1") << V1 << hexOf(u"01113900000000" "00" "ok"_s) << none << u"13900000000"_s << none << u"ok"_s;
    QTest::newRow("time cut short") << V2 << hexOf(u"00510086" "05" "abc"_s) << none << u"10086"_s << u"abc"_s << none;
    QTest::newRow("time and content") << V1 << hexOf(u"00510086" "17" "26/12/31,12:00:00" "你好"_s) << none << u"10086"_s
                                      << u"26/12/31,12:00:00"_s << u"你好"_s;
    QTest::newRow("content with line breaks") << V2 << hexOf(u"00510086" "01" "t" "a\r\nb"_s) << none << u"10086"_s
                                              << u"t"_s << u"a\r\nb"_s;
    // What looks like a report inside an incoming message is its content.
    QTest::newRow("content 1") << V2 << hexOf(u"00510086" "00" "1"_s) << none << u"10086"_s << none << u"1"_s;
    QTest::newRow("empty number") << V2 << hexOf(u"000" "00" "x"_s) << none << none << none << u"x"_s;
    QTest::newRow("type 9") << V2 << hexOf(u"9"_s) << u"unknown"_s << none << none << none;
    QTest::newRow("type A v1") << V1 << hexOf(u"A1"_s) << u"unknown"_s << none << none << none;
    QTest::newRow("type 3") << V1 << hexOf(u"31"_s) << u"unknown"_s << none << none << none;
    // One byte is no character: an empty frame.
    QTest::newRow("one byte") << V2 << u"31"_s << u"unknown"_s << none << none << none;
}

void TestDispatch::framesDuringASend()
{
    QFETCH(gw::Edition, edition);
    QFETCH(QString, hex);
    QFETCH(QString, dropped);
    QFETCH(QString, from);
    QFETCH(QString, time);
    QFETCH(QString, text);

    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    gw::BoxConfig b = gwtest::box(u"lobby"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort, edition);
    b.sendTimeout = 10s;
    Gateway gateway;
    QVERIFY(!gateway.start(options({b})));
    QVERIFY(gateway.allUp());
    const auto posted = gateway.post(u"13900000000"_s, u"你好"_s);
    QVERIFY(posted);
    QVERIFY(gwtest::waitUntil([&] { return responder.sends() == 1; }, 5000));

    sim.send(u"raw "_s + hex);
    const auto handled = [&] {
        const gw::DispatchCounters c = gateway.dispatcher().counters();
        return c.invalidFrames + c.unknownFrames + c.incomingStored + c.incomingDuplicates;
    };
    QVERIFY(gwtest::waitUntil([&] { return handled() == 1; }, 5000));
    const gw::DispatchCounters c = gateway.dispatcher().counters();
    QCOMPARE(c.invalidFrames, qint64(dropped == u"invalid" ? 1 : 0));
    QCOMPARE(c.unknownFrames, qint64(dropped == u"unknown" ? 1 : 0));
    QCOMPARE(c.incomingStored, qint64(dropped.isEmpty() ? 1 : 0));
    QCOMPARE(c.strayReports, qint64(0));
    const QList<gw::Incoming> inbox = gateway.inbox();
    if (dropped.isEmpty()) {
        QCOMPARE(inbox.size(), 1);
        QCOMPARE(inbox.first().box, u"lobby"_s);
        QCOMPARE(inbox.first().from, from);
        QCOMPARE(inbox.first().time, time);
        QCOMPARE(inbox.first().text, text);
    } else {
        QVERIFY(inbox.isEmpty());
    }

    // The send goes on: still sending, and its own report ends it.
    QCOMPARE(gateway.message(posted->id)->state, gw::State::Sending);
    sim.send(u"report ok"_s);
    const auto m = gateway.final(posted->id, 5000);
    QVERIFY(m);
    QCOMPARE(m->state, gw::State::Sent);
    QCOMPARE(m->attempts, 1);
    QCOMPARE(responder.sends(), 1);
}

// A box over TCP, played by the test itself: a report and an incoming message
// in one segment, then seven incoming messages back to back, each stored and
// the report ending its send; then two messages with no time, which cannot be
// told apart: stored as they came, counted and logged.
void TestDispatch::tcpReadsHoldingSeveralFrames()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    gw::BoxConfig b = gwtest::box(u"desk"_s, u"127.0.0.1"_s, server.serverPort(), false, 0);
    b.sendTimeout = 10s;
    Gateway gateway;
    QVERIFY(!gateway.start(options({b})));
    QVERIFY(server.waitForNewConnection(10000));
    QTcpSocket* box = server.nextPendingConnection();
    QVERIFY(box);
    QVERIFY(gateway.allUp());
    const auto incoming = [](const QString& number, const QString& time, const QString& content) {
        return u"0%1%2%3%4%5"_s.arg(number.size(), 2, 10, QLatin1Char('0')).arg(number)
            .arg(time.size(), 2, 10, QLatin1Char('0')).arg(time, content);
    };
    const auto write = [box](const QString& frames) {
        // One write of the whole: one segment on loopback.
        QCOMPARE(box->write(QByteArray::fromHex(hexOf(frames).toLatin1())), qint64(frames.size() * 2));
        QVERIFY(box->flush() || box->bytesToWrite() == 0);
    };
    const auto texts = [&gateway] {
        QStringList t;
        for (const gw::Incoming& in : gateway.inbox())
            t.append(in.from + u' ' + in.time + u' ' + in.text);
        return t;
    };

    const auto posted = gateway.post(u"13900000000"_s, u"你好"_s);
    QVERIFY(posted);
    // The send frame, as the link wrote it.
    QVERIFY(gwtest::waitUntil([box] { return box->bytesAvailable() > 0; }, 5000));
    QCOMPARE(box->readAll(), QByteArray::fromHex(hexOf(u"01113900000000你好"_s).toLatin1()));
    write(u"1"_s + incoming(u"13800000001"_s, u"27/01/05,04:39:21+32"_s, u"after the report"_s));
    const auto sent = gateway.final(posted->id, 5000);
    QVERIFY(sent);
    QCOMPARE(sent->state, gw::State::Sent);
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().counters().incomingStored == 1; }, 5000));
    QCOMPARE(texts(), QStringList{u"13800000001 27/01/05,04:39:21+32 after the report"_s});

    QString seven;
    QStringList expected = texts();
    for (int i = 0; i < 7; ++i) {
        const QString time = u"27/01/05,04:4%1:00+32"_s.arg(i);
        seven += incoming(u"+8613900000%1"_s.arg(i, 3, 10, QLatin1Char('0')), time, u"message %1\r\nends"_s.arg(i));
        expected.append(u"+8613900000%1 %2 message %3\r\nends"_s.arg(i, 3, 10, QLatin1Char('0')).arg(time).arg(i));
    }
    write(seven);
    QVERIFY2(gwtest::waitUntil([&] { return gateway.dispatcher().counters().incomingStored == 8; }, 5000),
             qPrintable(texts().join(u" | ")));
    QCOMPARE(texts(), expected);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^box desk: frames may be joined"_s));
    const QString untimed = incoming(u"10086"_s, QString(), u"no time"_s);
    write(untimed + untimed);
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().counters().incomingStored == 9; }, 5000));
    expected.append(u"10086  no time"_s + untimed);
    QCOMPARE(texts(), expected);
    QCOMPARE(sumOf(gateway.metricsText(), "ncsmsd_frames_may_be_joined_total"), 1.0);
    const gw::DispatchCounters c = gateway.dispatcher().counters();
    QCOMPARE(c.strayReports + c.unknownFrames + c.invalidFrames, qint64(0));
}

// More boxes freed at once than one claim takes (they claim in parts): each
// box takes one of the messages waiting, every message goes out once, and
// none is left behind.
void TestDispatch::manyBoxesFreedAtOnce_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<int>("boxCount");
    QTest::newRow("sqlite") << false << int(gw::kBoxesClaimedTogetherInFile + 12);
    QTest::newRow("postgresql") << true << int(2 * gw::kBoxesClaimedTogether + 8);
}

void TestDispatch::manyBoxesFreedAtOnce()
{
    QFETCH(bool, postgres);
    QFETCH(int, boxCount);
    QString database;
    if (postgres) {
        if (!gw::test::PgCluster::shared().isUp())
            QSKIP(qPrintable(u"no PostgreSQL server for the test: "_s + gw::test::PgCluster::shared().whyNot()));
        const std::optional<QString> made = gw::test::PgCluster::shared().createDatabase();
        QVERIFY2(made, qPrintable(gw::test::PgCluster::shared().whyNot()));
        database = *made;
    }
    const int kBoxes = boxCount;
    QStringList addresses;
    for (int i = 0; i < kBoxes; ++i)
        addresses << u"127.0.3.%1"_s.arg(i + 1);
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(addresses.join(u','))), qPrintable(sim.errorOutput()));
    QHash<QString, int> framesByBox;
    QStringList texts;
    QObject counting;
    connect(&sim, &NcSimProcess::lineLogged, &counting, [&](const QString& line) {
        static const QRegularExpression kRx(u"^sms-rx (\\S+) udp number=\\S* text=(.*)$"_s);
        if (const auto m = kRx.match(line); m.hasMatch()) {
            ++framesByBox[m.captured(1)];
            texts << m.captured(2);
        }
    });
    QList<gw::BoxConfig> boxes;
    for (int i = 0; i < kBoxes; ++i) {
        gw::BoxConfig box = gwtest::box(u"b%1"_s.arg(i), addresses.at(i), sim.smsPort(), true, kLocalPort);
        box.sendTimeout = 10s;
        boxes.append(box);
    }
    Gateway gateway;
    QVERIFY(!gateway.start(options(boxes), database));
    QVERIFY(gateway.allUp());
    QList<qint64> ids;
    for (int i = 0; i < 2 * kBoxes; ++i) {
        const auto m = gateway.post(u"10086"_s, u"m%1"_s.arg(i));
        QVERIFY(m);
        ids.append(m->id);
    }
    // Every box holds one frame unanswered, the second half waits.
    QVERIFY(gwtest::waitUntil([&] { return texts.size() == kBoxes; }, 5000));
    sim.send(u"report ok"_s);  // every box at once
    QVERIFY(gwtest::waitUntil([&] { return texts.size() == 2 * kBoxes; }, 5000));
    sim.send(u"report ok"_s);
    for (const qint64 id : std::as_const(ids)) {
        const auto m = gateway.final(id, 5000);
        QVERIFY(m);
        QCOMPARE(m->state, gw::State::Sent);
    }
    QCOMPARE(QSet<QString>(texts.cbegin(), texts.cend()).size(), 2 * kBoxes);
    for (const QString& address : std::as_const(addresses))
        QCOMPARE(framesByBox.value(address), 2);
}

// Boxes on one local UDP port, told apart by the sender's address and port:
// two at one address on different ports, two at one port on different
// addresses. Each has a send in flight when all the reports come; each
// message gets its own box's report, and the incoming messages their box.
void TestDispatch::sharedLocalPortToldApart()
{
    NcSimProcess twoAddresses;  // 127.0.0.2 and 127.0.0.3, one port
    QVERIFY2(twoAddresses.start(simArguments(u"127.0.0.2,127.0.0.3"_s)), qPrintable(twoAddresses.errorOutput()));
    NcSimProcess otherPort;  // 127.0.0.2 again, on a port of its own
    QVERIFY2(otherPort.start(simArguments(u"127.0.0.2"_s)), qPrintable(otherPort.errorOutput()));
    QVERIFY(twoAddresses.smsPort() != otherPort.smsPort());
    int frames = 0;
    QObject counting;
    for (NcSimProcess* sim : {&twoAddresses, &otherPort}) {
        connect(sim, &NcSimProcess::lineLogged, &counting, [&frames](const QString& line) {
            if (line.startsWith(u"sms-rx "_s))
                ++frames;
        });
    }
    QList<gw::BoxConfig> boxes;
    for (auto [name, address, port] : {std::tuple{u"a"_s, u"127.0.0.2"_s, twoAddresses.smsPort()},
                                       std::tuple{u"b"_s, u"127.0.0.3"_s, twoAddresses.smsPort()},
                                       std::tuple{u"c"_s, u"127.0.0.2"_s, otherPort.smsPort()}}) {
        gw::BoxConfig box = gwtest::box(name, address, port, true, kLocalPort);
        box.sendTimeout = 10s;
        boxes.append(box);
    }
    gw::DispatchOptions o = options(boxes);
    o.retry.maxAttempts = 1;
    Gateway gateway;
    QVERIFY(!gateway.start(o));
    QVERIFY(gateway.allUp());
    QHash<QString, qint64> ids;
    for (const QString& name : {u"a"_s, u"b"_s, u"c"_s}) {
        const auto m = gateway.post(u"10086"_s, u"to "_s + name, name);
        QVERIFY(m);
        ids.insert(name, m->id);
    }
    QVERIFY(gwtest::waitUntil([&] { return frames == 3; }, 5000));
    for (const gw::BoxStatus& s : gateway.dispatcher().boxes())
        QCOMPARE(s.inFlight, 1);

    twoAddresses.send(u"device 127.0.0.2 report fail:0"_s);
    twoAddresses.send(u"device 127.0.0.3 report ok"_s);
    otherPort.send(u"report fail:1"_s);
    const auto a = gateway.final(ids.value(u"a"_s), 5000);
    const auto b = gateway.final(ids.value(u"b"_s), 5000);
    const auto c = gateway.final(ids.value(u"c"_s), 5000);
    QVERIFY(a && b && c);
    QCOMPARE(a->state, gw::State::Failed);
    QCOMPARE(a->reason, u"tooLong"_s);
    QCOMPARE(b->state, gw::State::Sent);
    QCOMPARE(c->state, gw::State::Failed);
    QCOMPARE(c->reason, u"modemFailed"_s);

    twoAddresses.send(u"device 127.0.0.2 incoming 10010 t from\\sa"_s);
    twoAddresses.send(u"device 127.0.0.3 incoming 10010 t from\\sb"_s);
    otherPort.send(u"incoming 10010 t from\\sc"_s);
    QVERIFY(gwtest::waitUntil([&] { return gateway.dispatcher().counters().incomingStored == 3; }, 5000));
    QHash<QString, QString> byBox;
    for (const gw::Incoming& in : gateway.inbox())
        byBox.insert(in.box, in.text);
    QCOMPARE(byBox.value(u"a"_s), u"from a"_s);
    QCOMPARE(byBox.value(u"b"_s), u"from b"_s);
    QCOMPARE(byBox.value(u"c"_s), u"from c"_s);
    const gw::DispatchCounters counters = gateway.dispatcher().counters();
    QCOMPARE(counters.fromStrangers, qint64(0));
    QCOMPARE(counters.strayReports, qint64(0));
}

// A message that names no box goes to the box with the fewest messages
// waiting among those that are up; a box that is down is never chosen.
void TestDispatch::unpinnedGoesToFewestWaiting()
{
    NcSimProcess sim;
    QVERIFY2(sim.start(simArguments(u"127.0.0.2,127.0.0.3"_s)), qPrintable(sim.errorOutput()));
    Responder responder(sim, {});
    QList<gw::BoxConfig> boxes;
    // "down" first, with nothing waiting: a TCP box whose port nobody holds.
    boxes.append(gwtest::box(u"down"_s, u"127.0.0.4"_s, 9, false, 0));
    boxes.append(gwtest::box(u"a"_s, u"127.0.0.2"_s, sim.smsPort(), true, kLocalPort));
    boxes.append(gwtest::box(u"b"_s, u"127.0.0.3"_s, sim.smsPort(), true, kLocalPort));
    for (gw::BoxConfig& box : boxes)
        box.sendTimeout = 6s;
    Gateway gateway;
    QVERIFY(!gateway.start(options(boxes)));
    QVERIFY(gwtest::waitUntil([&] {
        const QList<gw::BoxStatus> s = gateway.dispatcher().boxes();
        return s.at(1).state == u"up" && s.at(2).state == u"up";
    }));
    QCOMPARE(gateway.dispatcher().boxes().at(0).state, u"down"_s);

    // One in flight on each, then two waiting at a and one at b.
    QVERIFY(gateway.post(u"10086"_s, u"a1"_s, u"a"_s));
    QVERIFY(gateway.post(u"10086"_s, u"b1"_s, u"b"_s));
    QVERIFY(gwtest::waitUntil([&] { return responder.sends() == 2; }, 5000));
    QVERIFY(gateway.post(u"10086"_s, u"a2"_s, u"a"_s));
    QVERIFY(gateway.post(u"10086"_s, u"a3"_s, u"a"_s));
    QVERIFY(gateway.post(u"10086"_s, u"b2"_s, u"b"_s));
    // Long enough for the counts to be read again from the store.
    QTest::qWait(2500);

    QStringList chosen;
    for (int i = 0; i < 3; ++i) {
        const auto m = gateway.post(u"10086"_s, u"any %1"_s.arg(i));
        QVERIFY(m);
        chosen << m->assignedBox;
    }
    // b (1 waiting against 2), then a tie goes to the first, then b again.
    QCOMPARE(chosen, (QStringList{u"b"_s, u"a"_s, u"b"_s}));
    QCOMPARE(responder.sends(), 2);
}

QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
