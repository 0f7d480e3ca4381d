/*
 * Checks that the names of states and webhook events survive a round trip, that a time without a
 * zone is refused, and that webhook tries follow the default WebhookTimes. The retry table uses
 * small made-up clocks in milliseconds, since nextWebhookTryMs takes now as an argument.
 */
#include <core/Message.h>
#include <core/Webhook.h>

#include <QTest>

class TestCore : public QObject {
    Q_OBJECT
private slots:
    void stateNamesRoundTrip()
    {
        // Listed by hand: a new state is covered only once it is added here.
        for (gw::State s : {gw::State::Queued, gw::State::Sending, gw::State::Sent, gw::State::Failed,
                            gw::State::Unknown, gw::State::Expired, gw::State::Cancelled})
            QCOMPARE(gw::stateFromName(gw::stateName(s)), s);
        // Names match by exact case.
        QVERIFY(!gw::stateFromName(u"Sent"));
    }
    void isoTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc");
        QTest::newRow("Z") << "2027-01-01T00:00:00Z" << "2027-01-01T00:00:00.000Z";
        QTest::newRow("offset") << "2027-01-01T08:00:00+08:00" << "2027-01-01T00:00:00.000Z";
        QTest::newRow("ms") << "2027-01-01T00:00:00.250Z" << "2027-01-01T00:00:00.250Z";
        // Without Z or an offset the moment is ambiguous, so the text is refused rather than read
        // as local time.
        QTest::newRow("no zone") << "2027-01-01T00:00:00" << "";
        QTest::newRow("date only") << "2027-01-01" << "";
        QTest::newRow("garbage") << "tomorrow+08:00" << "";
    }
    void isoTimes()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const auto t = gw::parseIsoTime(text);
        QCOMPARE(t ? gw::isoTime(*t) : QString(), utc);
    }

    // A webhook's tries: 5 s doubling to 1 h, and none past 24 h after the
    // event, the last one on the give-up time itself.
    void webhookTries_data()
    {
        QTest::addColumn<int>("failed");
        QTest::addColumn<qint64>("sinceMs");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<qint64>("nextMs");  // -1: failed, no further try
        constexpr qint64 h = 3'600'000;
        QTest::newRow("first") << 1 << qint64(0) << qint64(1000) << qint64(6000);
        QTest::newRow("second") << 2 << qint64(0) << qint64(10'000) << qint64(20'000);
        // Nine doublings: 5 s × 512 = 2,560 s, still below the one-hour cap.
        QTest::newRow("tenth") << 10 << qint64(0) << 5 * h << 5 * h + 2'560'000;
        QTest::newRow("eleventh, at the hour") << 11 << qint64(0) << 5 * h << 6 * h;
        QTest::newRow("fortieth, no overflow") << 40 << qint64(0) << 5 * h << 6 * h;
        // The capped wait of one hour would end 1 ms past the 24 hours, so the try moves back to
        // that limit.
        QTest::newRow("cut to the give-up time") << 20 << qint64(0) << 23 * h + 1 << 24 * h;
        QTest::newRow("at the give-up time") << 21 << qint64(0) << 24 * h << qint64(-1);
        // The 24 hours count from sinceMs, here the moment of the retry, although the clock
        // already stands at 30 h.
        QTest::newRow("retried by hand: from then") << 1 << 30 * h << 30 * h << 30 * h + 5000;
    }
    void webhookTries()
    {
        QFETCH(int, failed);
        QFETCH(qint64, sinceMs);
        QFETCH(qint64, nowMs);
        QFETCH(qint64, nextMs);
        const auto next = gw::nextWebhookTryMs(failed, sinceMs, nowMs, gw::WebhookTimes{});
        QCOMPARE(next.value_or(-1), nextMs);
    }

    void webhookEventNames()
    {
        // Not every state raises an event, so a state's name such as "expired" must not pass as
        // one.
        for (gw::WebhookEvent e : gw::allWebhookEvents())
            QCOMPARE(gw::webhookEventFromName(gw::webhookEventName(e)), e);
        QVERIFY(!gw::webhookEventFromName(u"expired"));
        QCOMPARE(gw::webhookEventOf(gw::State::Unknown), gw::WebhookEvent::Unknown);
        QVERIFY(!gw::webhookEventOf(gw::State::Cancelled));
    }
};

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
