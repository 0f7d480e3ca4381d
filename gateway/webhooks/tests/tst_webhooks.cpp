// The webhooks' sender with its real store against a receiver on loopback
// that fails the first tries: every event arrives under one id with a
// signature that verifies, the backoff doubles, an event that runs out of
// tries is failed and can be retried, a try that gets no answer counts as
// failed, and events kept in the store are delivered after a restart. Run on
// SQLite, and with NC_STORE_BACKEND=postgresql on a private PostgreSQL
// server, where two daemons never hold one event at once.

#include "HookReceiver.h"

#include <store/tests/PgCluster.h>
#include <store/tests/StoreClient.h>

#include <webhooks/WebhookSender.h>

#include <QJsonArray>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace gw;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using gw::test::StoreClient;
using gwtest::HookReceiver;
using gwtest::HookTry;

namespace {

const QByteArray kSecret = "hook-secret-8d1e"_ba;
const QString kBox = u"a"_s;

bool onPostgres()
{
    static const bool pg = qEnvironmentVariable("NC_STORE_BACKEND") == u"postgresql";
    return pg;
}

// A store in a place of its own, opened again as a restarted daemon would.
struct StoreFile {
    QTemporaryDir dir;
    QString pg;
    StoreFile()
    {
        if (onPostgres())
            pg = gw::test::PgCluster::shared().createDatabase().value_or(QString());
    }
    StoreOptions options(const QList<WebhookSubscription>& hooks, const QString& name = u"one"_s) const
    {
        StoreOptions o;
        o.database = onPostgres() ? pg : u"sqlite:"_s + dir.filePath(u"ncsmsd.db"_s);
        o.name = name;
        o.webhooks = hooks;
        return o;
    }
    std::unique_ptr<Store> open(const QList<WebhookSubscription>& hooks, const QString& name = u"one"_s) const
    {
        auto store = std::make_unique<Store>();
        if (const auto error = store->open(options(hooks, name))) {
            qWarning().noquote() << *error;
            return nullptr;
        }
        return store;
    }
};

// Quick tries: the base backoff is the test's, as the daemon's tests set it.
WebhookTimes quick(std::chrono::milliseconds backoff = 50ms, std::chrono::milliseconds giveUpAfter = 60s)
{
    WebhookTimes t;
    t.backoff = backoff;
    t.maxBackoff = backoff * 4;
    t.giveUpAfter = giveUpAfter;
    t.timeout = 2s;
    return t;
}

std::unique_ptr<WebhookSender> startSender(Store& store, const QList<WebhookTarget>& targets, const WebhookTimes& times)
{
    WebhookOptions o;
    o.targets = targets;
    o.times = times;
    o.lookEvery = 200ms;
    auto s = std::make_unique<WebhookSender>(o, store);
    s->start();
    return s;
}

// A message through a box to `state`: the change that raises its event.
qint64 finished(StoreClient& c, State state, const QString& text = u"x"_s)
{
    const qint64 id = c.enqueue(text).message.id;
    const auto claims = c.claim({kBox}).first;
    if (claims.size() != 1 || !c.record(id, kBox, state))
        return 0;
    return id;
}

qint64 incoming(StoreClient& c, const QString& text)
{
    Incoming in;
    in.box = kBox;
    in.from = u"13800000000"_s;
    in.time = u"26/12/31,10:00:00+32"_s;
    in.text = text;
    in.receivedAt = QDateTime::currentDateTimeUtc();
    return std::get<2>(c.storeIncoming(in, 0));
}

WebhookEventPage failedEvents(Store& s)
{
    return std::get<1>(gw::test::await<bool, WebhookEventPage>(
        [&](auto done) { s.failedWebhookEvents(0, 100, done); }));
}

Store::RetryResult retry(Store& s, qint64 id)
{
    return std::get<0>(gw::test::await<Store::RetryResult, WebhookEventRow>(
        [&](auto done) { s.retryWebhookEvent(id, done); }));
}

QList<WebhookDelivery> claimEvents(Store& s, const QString& url, int limit)
{
    return std::get<0>(gw::test::await<QList<WebhookDelivery>, QDateTime>(
        [&](auto done) { s.claimWebhookEvents(url, limit, done); }));
}

}  // namespace

class TestWebhooks : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        if (onPostgres() && !gw::test::PgCluster::shared().isUp())
            QSKIP(qPrintable(u"no PostgreSQL server for the test: "_s + gw::test::PgCluster::shared().whyNot()));
    }

    // Each try of each event fails twice (a dropped connection, then a 503)
    // before a 200: every event still arrives, each of its tries under its
    // one id with the same body, signed; a receiver told only of failures
    // hears of nothing else.
    void everyEventArrivesUnderOneId()
    {
        HookReceiver all;
        HookReceiver failures;
        QVERIFY(all.listen());
        QVERIFY(failures.listen());
        const auto flaky = [](qint64, int nth) { return nth == 1 ? HookReceiver::kDrop : nth == 2 ? 503 : 200; };
        all.setPolicy(flaky);
        failures.setPolicy(flaky);
        StoreFile f;
        auto store = f.open({{all.url(), allWebhookEvents()}, {failures.url(), {WebhookEvent::Failed}}});
        QVERIFY(store);
        auto s = startSender(*store, {{all.url(), kSecret}, {failures.url(), "other-secret"_ba}}, quick());
        StoreClient c(*store);

        const qint64 sent = finished(c, State::Sent, u"first"_s);
        const qint64 failed = finished(c, State::Failed, u"second"_s);
        const qint64 unknown = finished(c, State::Unknown, u"third"_s);
        const qint64 in = incoming(c, u"你好"_s);
        QVERIFY(sent && failed && unknown && in);
        // A late report of a message no longer sending is dropped, and its
        // transaction raises no event.
        QVERIFY(c.record(sent, kBox, State::Failed));
        // Cancelled and expired messages are the caller's doing: no event.
        QCOMPARE(c.cancel(c.enqueue(u"never"_s).message.id).first, Store::CancelResult::Cancelled);

        QTRY_COMPARE_WITH_TIMEOUT(all.delivered().size(), 4, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(failures.delivered().size(), 1, 30000);

        QHash<QString, qint64> subjects;  // type -> message or incoming id
        for (const qint64 id : all.delivered()) {
            const QList<HookTry> tries = all.triesOf(id);
            QCOMPARE(tries.size(), 3);
            for (const HookTry& t : tries) {
                QVERIFY2(HookReceiver::signatureHolds(t, kSecret), t.signature.constData());
                QCOMPARE(t.body, tries.front().body);
                QCOMPARE(t.path, "/hook"_ba);
            }
            const QJsonObject body = tries.front().json();
            const QString type = body.value(u"type"_s).toString();
            QVERIFY(!subjects.contains(type));
            subjects.insert(type, body.value(u"message"_s).toObject().value(u"id"_s).toInteger());
            QVERIFY(parseIsoTime(body.value(u"at"_s).toString()));
            const QJsonObject message = body.value(u"message"_s).toObject();
            if (type == u"incoming") {
                QCOMPARE(message.value(u"text"_s).toString(), u"你好"_s);
                QCOMPARE(message.value(u"from"_s).toString(), u"13800000000"_s);
            } else {
                // The message as GET /v1/messages/{id} shows it, history and all.
                QCOMPARE(message.value(u"state"_s).toString(), type);
                QCOMPARE(message.value(u"history"_s).toArray().last().toObject().value(u"state"_s).toString(), type);
            }
        }
        QCOMPARE(subjects, (QHash<QString, qint64>{{u"sent"_s, sent}, {u"failed"_s, failed},
                                                    {u"unknown"_s, unknown}, {u"incoming"_s, in}}));

        const HookTry onlyFailed = failures.triesOf(failures.delivered().front()).front();
        QCOMPARE(onlyFailed.json().value(u"type"_s).toString(), u"failed"_s);
        QCOMPARE(onlyFailed.json().value(u"message"_s).toObject().value(u"id"_s).toInteger(), failed);
        QVERIFY(HookReceiver::signatureHolds(onlyFailed, "other-secret"_ba));
        QVERIFY(!HookReceiver::signatureHolds(onlyFailed, kSecret));

        // Settled: nothing more is sent, nothing is failed.
        const qsizetype tries = all.tries().size();
        const qsizetype failureTries = failures.tries().size();
        QTest::qWait(500);
        QCOMPARE(all.tries().size(), tries);
        QCOMPARE(failures.tries().size(), failureTries);
        QCOMPARE(failures.delivered().size(), 1);
        QVERIFY(failedEvents(*store).events.isEmpty());
    }

    // A receiver that always refuses: the waits between tries double from
    // the base up to the most, the event is failed once its time is up, and
    // then tried no more; retried by hand, it goes again under its id.
    void backoffThenFailedThenRetried()
    {
        HookReceiver r;
        QVERIFY(r.listen());
        bool refuse = true;
        r.setPolicy([&refuse](qint64, int) { return refuse ? 500 : 204; });
        StoreFile f;
        auto store = f.open({{r.url(), {WebhookEvent::Sent}}});
        QVERIFY(store);
        // 200, 400, 800, 800 ms ... until 3 s after the event.
        auto s = startSender(*store, {{r.url(), kSecret}}, quick(200ms, 3s));
        StoreClient c(*store);
        QVERIFY(finished(c, State::Sent));

        QTRY_COMPARE_WITH_TIMEOUT(failedEvents(*store).events.size(), 1, 30000);
        const WebhookEventRow row = failedEvents(*store).events.front();
        const QList<HookTry> tries = r.triesOf(row.id);
        QCOMPARE(row.attempts, int(tries.size()));
        QCOMPARE(row.lastError, u"HTTP 500"_s);
        QCOMPARE(row.state, u"failed"_s);
        QCOMPARE(row.webhook, r.url());
        QVERIFY2(tries.size() >= 4, qPrintable(QString::number(tries.size())));
        // Lower bounds only, less a timer's slack: a slow machine stretches them.
        const QList<qint64> least{180, 360, 720, 720};
        for (qsizetype i = 1; i < tries.size() && i <= least.size(); ++i) {
            const qint64 gap = tries[i].atMs - tries[i - 1].atMs;
            QVERIFY2(gap >= least[i - 1], qPrintable(u"wait %1 was %2 ms"_s.arg(i).arg(gap)));
        }
        // No try after the give-up time (the last on it, not a backoff past it).
        QVERIFY(tries.last().atMs - tries.first().atMs < 3000 + 200);
        QTest::qWait(1200);
        QCOMPARE(r.triesOf(row.id).size(), tries.size());

        refuse = false;
        QCOMPARE(retry(*store, row.id), Store::RetryResult::Retried);
        s->wake();
        QTRY_COMPARE_WITH_TIMEOUT(r.delivered(), QList<qint64>{row.id}, 30000);
        QVERIFY(failedEvents(*store).events.isEmpty());
        // Only a failed event is retried: a delivered one, or none, is not found.
        QCOMPARE(retry(*store, row.id), Store::RetryResult::NotFound);
        QCOMPARE(retry(*store, row.id + 1000), Store::RetryResult::NotFound);
    }

    // A failed event of a receiver since taken out of the configuration
    // stays listed, but a retry is refused: nobody would try it.
    void retryOfARemovedWebhook()
    {
        const QString url = u"http://gw:pw@127.0.0.1:9/gone?key=k"_s;
        StoreFile f;
        qint64 id = 0;
        {
            auto store = f.open({{url, {WebhookEvent::Sent}}});
            QVERIFY(store);
            StoreClient c(*store);
            QVERIFY(finished(c, State::Sent));
            const QList<WebhookDelivery> held = claimEvents(*store, url, 10);
            QCOMPARE(held.size(), 1);
            id = held.front().id;
            WebhookOutcome gaveUp;
            gaveUp.id = id;
            gaveUp.error = u"HTTP 410"_s;
            QVERIFY(std::get<0>(gw::test::await<bool>([&](auto done) { store->recordWebhookOutcomes({gaveUp}, done); })));
        }
        auto store = f.open({});
        QVERIFY(store);
        const WebhookEventPage page = failedEvents(*store);
        QCOMPARE(page.events.size(), 1);
        QCOMPARE(page.events.front().id, id);
        QCOMPARE(page.events.front().webhook, u"http://127.0.0.1:9/gone"_s);
        QCOMPARE(retry(*store, id), Store::RetryResult::NotConfigured);
        QCOMPARE(failedEvents(*store).events.size(), 1);
    }

    // A receiver that takes the body and answers nothing has failed that
    // try once the timeout is up; the next try is the same event.
    void silenceIsAFailedTry()
    {
        HookReceiver r;
        QVERIFY(r.listen());
        r.setPolicy([](qint64, int nth) { return nth == 1 ? HookReceiver::kHang : 200; });
        StoreFile f;
        auto store = f.open({{r.url(), {WebhookEvent::Sent}}});
        QVERIFY(store);
        WebhookTimes times = quick();
        times.timeout = 500ms;
        auto s = startSender(*store, {{r.url(), kSecret}}, times);
        StoreClient c(*store);
        QVERIFY(finished(c, State::Sent));
        QTRY_COMPARE_WITH_TIMEOUT(r.delivered().size(), 1, 30000);
        const QList<HookTry> tries = r.triesOf(r.delivered().front());
        QCOMPARE(tries.size(), 2);
        QVERIFY(tries[1].atMs - tries[0].atMs >= 450);
    }

    // A receiver that answers nothing holds at most the bound of tries at
    // once; the rest of the backlog waits, not in the air. Once the sender
    // stops, the events it claimed but never posted are due again at once,
    // with no try counted, rather than held until a lease runs out.
    void boundedInFlight()
    {
        HookReceiver r;
        QVERIFY(r.listen());
        r.setPolicy([](qint64, int) { return HookReceiver::kHang; });
        StoreFile f;
        auto store = f.open({{r.url(), {WebhookEvent::Incoming}}});
        QVERIFY(store);
        StoreClient c(*store);
        for (int i = 0; i < 20; ++i)
            QVERIFY(incoming(c, u"m%1"_s.arg(i)));
        // The backlog is there when the sender starts: its first claim is full.
        WebhookTimes times = quick();
        times.timeout = 3s;
        auto s = startSender(*store, {{r.url(), kSecret}}, times);
        QTRY_COMPARE_WITH_TIMEOUT(r.tries().size(), WebhookOptions{}.maxInFlight, 30000);
        QTest::qWait(500);
        QCOMPARE(r.tries().size(), WebhookOptions{}.maxInFlight);

        bool stopped = false;
        s->stop([&stopped] { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 30000);
        QSet<qint64> tried;
        for (const HookTry& t : r.tries())
            tried.insert(t.id);
        int untried = 0;
        for (const WebhookDelivery& d : claimEvents(*store, r.url(), 100)) {
            if (!tried.contains(d.id)) {
                QCOMPARE(d.attempts, 0);
                ++untried;
            }
        }
        QCOMPARE(untried, 20 - WebhookOptions{}.maxInFlight);
    }

    // The events are in the store, not the sender: those left while the
    // receiver was down, and one held in flight when the daemon stopped,
    // arrive after a restart, under the ids they had.
    void eventsSurviveARestart()
    {
        HookReceiver r;
        QVERIFY(r.listen());
        r.setPolicy([](qint64, int) { return 503; });
        StoreFile f;
        const QList<WebhookSubscription> hooks{{r.url(), {WebhookEvent::Sent, WebhookEvent::Incoming}}};
        QList<qint64> tried;
        {
            auto store = f.open(hooks);
            QVERIFY(store);
            auto s = startSender(*store, {{r.url(), kSecret}}, quick(100ms));
            StoreClient c(*store);
            QVERIFY(finished(c, State::Sent));
            QVERIFY(incoming(c, u"in"_s));
            QTRY_VERIFY_WITH_TIMEOUT(r.tries().size() >= 2, 30000);
            bool stopped = false;
            s->stop([&stopped] { stopped = true; });
            QTRY_VERIFY_WITH_TIMEOUT(stopped, 30000);
            for (const HookTry& t : r.tries())
                tried.append(t.id);
            // Left after the sender stopped, and one claimed but never
            // answered: the daemon died with it in flight.
            QVERIFY(finished(c, State::Sent));
            QCOMPARE(claimEvents(*store, r.url(), 1).size(), 1);
        }
        r.setPolicy([](qint64, int) { return 200; });
        auto store = f.open(hooks);
        QVERIFY(store);
        QVERIFY(store->recoverAfterRestart() >= 0);
        auto s = startSender(*store, {{r.url(), kSecret}}, quick(100ms));
        QTRY_COMPARE_WITH_TIMEOUT(r.delivered().size(), 3, 30000);
        for (const qint64 id : tried)
            QVERIFY(r.delivered().contains(id));
        for (const HookTry& t : r.tries())
            QVERIFY(HookReceiver::signatureHolds(t, kSecret));
    }

    // The messages of the events claimed are read beside the writer on
    // SQLite: an event whose message is no longer in the store is handed
    // over all the same, under its id and without it, the others with theirs.
    void claimWithAMessageGone()
    {
        if (onPostgres())
            QSKIP("SQLite's own: the file edited beside the daemon");
        StoreFile f;
        const QString url = u"http://127.0.0.1:9/hook"_s;  // never posted to: no sender here
        auto store = f.open({{url, {WebhookEvent::Sent}}});
        QVERIFY(store);
        StoreClient c(*store);
        const qint64 kept = finished(c, State::Sent, u"kept"_s);
        const qint64 gone = finished(c, State::Sent, u"gone"_s);
        QVERIFY(kept && gone);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"edit"_s);
            db.setDatabaseName(f.dir.filePath(u"ncsmsd.db"_s));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(u"DELETE FROM history WHERE message_id = %1"_s.arg(gone)));
            QVERIFY(q.exec(u"DELETE FROM messages WHERE id = %1"_s.arg(gone)));
        }
        QSqlDatabase::removeDatabase(u"edit"_s);
        const QList<WebhookDelivery> d = claimEvents(*store, url, 10);
        QCOMPARE(d.size(), 2);
        QCOMPARE(d[0].subjectId, kept);
        QVERIFY(d[0].message);
        QCOMPARE(d[0].message->text, u"kept"_s);
        QCOMPARE(d[1].subjectId, gone);
        QVERIFY(!d[1].message);
    }

    // PostgreSQL: while a sender holds events (in flight to a receiver that
    // does not answer, or claimed and waiting for a try), their lease is
    // renewed, and another daemon looking for a dead one's leases takes
    // none of them.
    void heldEventsKeepTheirLease()
    {
        if (!onPostgres())
            QSKIP("PostgreSQL's alone: one SQLite file has one daemon");
        HookReceiver r;
        QVERIFY(r.listen());
        r.setPolicy([](qint64, int) { return HookReceiver::kHang; });
        const QList<WebhookSubscription> hooks{{r.url(), {WebhookEvent::Incoming}}};
        StoreFile f;
        StoreOptions oa = f.options(hooks, u"a"_s);
        oa.lease = 300ms;
        Store a;
        Store b;
        QVERIFY(!a.open(oa));
        QVERIFY(!b.open(f.options(hooks, u"b"_s)));
        StoreClient ca(a);
        for (int i = 0; i < 12; ++i)
            QVERIFY(incoming(ca, u"m%1"_s.arg(i)));
        WebhookOptions o;
        o.targets = {{r.url(), kSecret}};
        o.times = quick();
        o.times.timeout = 10s;
        o.lease = oa.lease;
        WebhookSender s(o, a);
        s.start();
        QTRY_COMPARE_WITH_TIMEOUT(r.tries().size(), o.maxInFlight, 30000);
        // Several leases long: each renewed in time.
        QTest::qWait(1200);
        const qint64 settled = std::get<0>(gw::test::await<qint64>([&](auto done) { b.settleExpiredLeases(done); }));
        QVERIFY(settled >= 0);
        QCOMPARE(claimEvents(b, r.url(), 100).size(), 0);
        bool stopped = false;
        s.stop([&stopped] { stopped = true; });
        QTest::qWait(50);
    }

    // PostgreSQL, two daemons on one queue with the same receiver: each due
    // event is claimed by one of them, never both; the events a dead
    // daemon held go to the other once its lease has run out.
    void twoDaemonsNeverHoldOneEvent()
    {
        if (!onPostgres())
            QSKIP("PostgreSQL's alone: one SQLite file has one daemon");
        const QString url = u"http://127.0.0.1:9/hook"_s;
        const QList<WebhookSubscription> hooks{{url, {WebhookEvent::Incoming}}};
        StoreFile f;
        StoreOptions oa = f.options(hooks, u"a"_s);
        StoreOptions ob = f.options(hooks, u"b"_s);
        oa.lease = 300ms;
        Store a;
        Store b;
        QVERIFY(!a.open(oa));
        QVERIFY(!b.open(ob));
        StoreClient ca(a);
        for (int i = 0; i < 40; ++i)
            QVERIFY(incoming(ca, u"m%1"_s.arg(i)));

        QList<WebhookDelivery> byA;
        QList<WebhookDelivery> byB;
        int answers = 0;
        a.claimWebhookEvents(url, 30, [&](QList<WebhookDelivery> d, QDateTime) { byA = d; ++answers; });
        b.claimWebhookEvents(url, 30, [&](QList<WebhookDelivery> d, QDateTime) { byB = d; ++answers; });
        QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 20000);
        QSet<qint64> seen;
        for (const auto& d : byA + byB)
            seen.insert(d.id);
        QCOMPARE(seen.size(), byA.size() + byB.size());
        QCOMPARE(seen.size(), 40);

        // a dies holding its share: b takes it once a's lease has run out.
        const qsizetype heldByA = byA.size();
        QTest::qWait(400);
        const qint64 settled = std::get<0>(gw::test::await<qint64>([&](auto done) { b.settleExpiredLeases(done); }));
        QVERIFY(settled >= 0);
        const QList<WebhookDelivery> again = claimEvents(b, url, 100);
        QCOMPARE(again.size(), heldByA);
        for (const auto& d : again)
            QVERIFY(std::any_of(byA.cbegin(), byA.cend(), [&](const WebhookDelivery& x) { return x.id == d.id; }));
    }
};

QTEST_GUILESS_MAIN(TestWebhooks)
#include "tst_webhooks.moc"
