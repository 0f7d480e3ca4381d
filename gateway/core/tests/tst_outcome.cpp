/*
 * Feeds ends of a send to outcomeOf and compares the state, reason, counting and wait that come
 * back, then checks backoffAfter by itself. Most rows run for both firmware editions; the reports
 * 22 and 23 have rows of their own because their meaning depends on the edition. The default
 * RetryPolicy applies except in singleAttempt, so a change to its defaults changes the numbers
 * expected here.
 */
#include <core/Outcome.h>

#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using gw::Edition;
using gw::OnUnknown;
using gw::SendEnd;
using gw::State;

// The table's columns carry these enums as metatypes, from addColumn to QFETCH.
Q_DECLARE_METATYPE(gw::SendEnd::Kind)
Q_DECLARE_METATYPE(gw::Edition)
Q_DECLARE_METATYPE(gw::OnUnknown)
Q_DECLARE_METATYPE(gw::State)

// Every row of the gateway's outcome table, per edition, at the first attempt
// and at the last one that maxAttempts allows.
class TestOutcome : public QObject {
    Q_OBJECT
private slots:
    void table_data()
    {
        QTest::addColumn<SendEnd::Kind>("kind");
        QTest::addColumn<QString>("report");  // "1", "2", "2X"; empty for the other kinds
        QTest::addColumn<Edition>("edition");
        QTest::addColumn<int>("attemptsBefore");
        QTest::addColumn<OnUnknown>("onUnknown");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<qint64>("retryAfterMs");  // policy: 5 attempts, 10 s doubling to 10 min, busy 2 s

        const auto R = SendEnd::Kind::Report;
        const auto F = OnUnknown::Fail;
        const auto T = OnUnknown::Retry;
        // Both editions must give the same outcome for these rows; the prefix keeps the row names
        // apart.
        for (const Edition e : {Edition::V1, Edition::V2}) {
            const char* ed = e == Edition::V1 ? "v1 " : "v2 ";
            auto row = [ed](const char* name) -> QTestData& { return QTest::newRow(qPrintable(QLatin1StringView(ed) + QLatin1StringView(name))); };
            row("1 sent") << R << u"1"_s << e << 0 << F << State::Sent << QString() << true << qint64(0);
            row("1 sent after failures") << R << u"1"_s << e << 4 << F << State::Sent << QString() << true << qint64(0);
            // Final at the first attempt, even with onUnknown set to Retry: that setting does not
            // touch a reported failure.
            row("20 too long, never retried") << R << u"20"_s << e << 0 << T << State::Failed << u"tooLong"_s << true << qint64(0);
            row("21 first") << R << u"21"_s << e << 0 << F << State::Queued << QString() << true << qint64(10'000);
            // Two attempts went before, so this is the third counted failure: 10 s × 2 × 2 = 40 s.
            row("21 third") << R << u"21"_s << e << 2 << F << State::Queued << QString() << true << qint64(40'000);
            // Four attempts before plus this one use up the five allowed. The same report earlier
            // would be queued again.
            row("21 last") << R << u"21"_s << e << 4 << F << State::Failed << u"modemFailed"_s << true << qint64(0);
            // A report with no second character leaves the sub-code empty and is handled as an
            // ordinary failure.
            row("2 alone") << R << u"2"_s << e << 0 << F << State::Queued << QString() << true << qint64(10'000);
            row("2 alone last") << R << u"2"_s << e << 4 << F << State::Failed << u"failed"_s << true << qint64(0);
            row("29") << R << u"29"_s << e << 1 << F << State::Queued << QString() << true << qint64(20'000);
            row("2x letter") << R << u"2x"_s << e << 4 << T << State::Failed << u"failed"_s << true << qint64(0);
            row("no report") << SendEnd::Kind::NoReport << QString() << e << 0 << F << State::Unknown << u"noReport"_s << true << qint64(0);
            row("no report, retry") << SendEnd::Kind::NoReport << QString() << e << 0 << T << State::Queued << QString() << true << qint64(10'000);
            // Retrying stops at the fifth attempt, but the state is then Unknown, not Failed: no
            // report ever said that the message was not sent.
            row("no report, retry, last") << SendEnd::Kind::NoReport << QString() << e << 4 << T << State::Unknown << u"noReport"_s << true << qint64(0);
            row("link lost") << SendEnd::Kind::LinkLost << QString() << e << 2 << F << State::Unknown << u"linkLost"_s << true << qint64(0);
            row("link lost, retry") << SendEnd::Kind::LinkLost << QString() << e << 1 << T << State::Queued << QString() << true << qint64(20'000);
            row("restart") << SendEnd::Kind::Restart << QString() << e << 0 << F << State::Unknown << u"restart"_s << true << qint64(0);
            row("restart, retry") << SendEnd::Kind::Restart << QString() << e << 0 << T << State::Queued << QString() << true << qint64(10'000);
        }
        // The second firmware's timeout and busy reports; the first firmware
        // sends the same characters without their meaning.
        QTest::newRow("v2 22 timeout") << R << u"22"_s << Edition::V2 << 0 << F << State::Unknown << u"timeout"_s << true << qint64(0);
        // For this edition a timeout is an unknown end, so onUnknown decides between Unknown and
        // another try.
        QTest::newRow("v2 22 timeout, retry") << R << u"22"_s << Edition::V2 << 0 << T << State::Queued << QString() << true << qint64(10'000);
        QTest::newRow("v2 23 busy") << R << u"23"_s << Edition::V2 << 0 << F << State::Queued << QString() << false << qint64(2'000);
        // Busy does not count as an attempt, so it is queued again even where a counted failure
        // would be final. Its wait is a fixed 2 s, not the doubling one.
        QTest::newRow("v2 23 busy at the last attempt") << R << u"23"_s << Edition::V2 << 4 << F << State::Queued << QString() << false << qint64(2'000);
        QTest::newRow("v1 22 plain failure") << R << u"22"_s << Edition::V1 << 0 << T << State::Queued << QString() << true << qint64(10'000);
        // Failed rather than Unknown, although onUnknown is Retry: on this edition 22 is an
        // ordinary failure, not a timeout.
        QTest::newRow("v1 22 last") << R << u"22"_s << Edition::V1 << 4 << T << State::Failed << u"failed"_s << true << qint64(0);
        QTest::newRow("v1 23 plain failure") << R << u"23"_s << Edition::V1 << 0 << F << State::Queued << QString() << true << qint64(10'000);
        QTest::newRow("v1 23 last") << R << u"23"_s << Edition::V1 << 4 << F << State::Failed << u"failed"_s << true << qint64(0);
    }

    void table()
    {
        QFETCH(SendEnd::Kind, kind);
        QFETCH(QString, report);
        QFETCH(Edition, edition);
        QFETCH(int, attemptsBefore);
        QFETCH(OnUnknown, onUnknown);
        QFETCH(State, state);
        QFETCH(QString, reason);
        QFETCH(bool, counted);
        QFETCH(qint64, retryAfterMs);

        SendEnd end;
        end.kind = kind;
        // Builds the end from the report's characters: "1" sets sent, "21" gives sub-code "1", and
        // "2" gives an empty one. For kinds without a report both stay unset.
        end.sent = report == u"1";
        if (report.startsWith(u'2'))
            end.subCode = report.mid(1);
        const gw::Outcome outcome = gw::outcomeOf(end, edition, attemptsBefore, onUnknown, gw::RetryPolicy{});
        QCOMPARE(outcome.state, state);
        QCOMPARE(outcome.reason, reason);
        QCOMPARE(outcome.counted, counted);
        // The wait has meaning only for a queued message; the 0 in the other rows is a filler and
        // is not compared.
        if (state == State::Queued)
            QCOMPARE(qint64(outcome.retryAfter.count()), retryAfterMs);
        // Each outcome must explain itself, but the wording is left free.
        QVERIFY(!outcome.detail.isEmpty());
    }

    void backoff_data()
    {
        QTest::addColumn<int>("counted");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("1") << 1 << qint64(10'000);
        QTest::newRow("2") << 2 << qint64(20'000);
        // Five doublings of 10 s give 320 s; a sixth would give 640 s, which the next row expects
        // cut to 600 s.
        QTest::newRow("6") << 6 << qint64(320'000);
        QTest::newRow("7 capped") << 7 << qint64(600'000);
        // Doubling 999 times would overflow 64 bits long before the end, so the cap has to take
        // hold during the doubling, not after it.
        QTest::newRow("1000 capped, no overflow") << 1000 << qint64(600'000);
    }

    void backoff()
    {
        QFETCH(int, counted);
        QFETCH(qint64, ms);
        QCOMPARE(qint64(gw::backoffAfter(counted, gw::RetryPolicy{}).count()), ms);
    }

    // A policy of one attempt: the first counted failure is final; a busy answer still is not.
    void singleAttempt()
    {
        gw::RetryPolicy policy;
        policy.maxAttempts = 1;
        SendEnd end;
        // Kind and sent keep their defaults, and the states expected below are those of a report
        // of failure. With one attempt allowed and none before, this failure is already the last.
        end.subCode = u"1"_s;
        QCOMPARE(gw::outcomeOf(end, Edition::V2, 0, OnUnknown::Fail, policy).state, State::Failed);
        // Edition V2 reads this sub-code as busy, which uses up no attempt, so the message stays
        // queued even under this policy.
        end.subCode = u"3"_s;
        QCOMPARE(gw::outcomeOf(end, Edition::V2, 0, OnUnknown::Fail, policy).state, State::Queued);
    }
};

QTEST_GUILESS_MAIN(TestOutcome)
#include "tst_outcome.moc"
