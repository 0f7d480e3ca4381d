/*
 * Checks decideSend, which gives one send a report and says whether the modem took the message. A
 * busy modem or a too long text is refused first, then the fail, timeout and no-report shares are
 * drawn, and what remains gets the configured report. The draws come from a DrawSequence built
 * from a seed and a box number, so even the statistical test gives the same result on each run.
 * checkRates is tested apart from this, on the sum of the three shares.
 */
#include <core/SendOutcome.h>

#include <QTest>

using namespace ncsim;

// What a box's modem does with one send frame, and the draws behind the shares.
class TestSendOutcome : public QObject {
    Q_OBJECT
private slots:
    void outcome_data();
    void outcome();
    void sharesAreKept();
    void drawsRepeatPerBox();
    void ratesAddUpToOneAtMost_data();
    void ratesAddUpToOneAtMost();
};

namespace {
ReportMode fail(char subCode)
{
    return ReportMode{ReportMode::Kind::Fail, QLatin1Char(subCode)};
}
const ReportMode kOk{ReportMode::Kind::Ok, {}};
const ReportMode kNone{ReportMode::Kind::None, {}};
} // namespace

void TestSendOutcome::outcome_data()
{
    QTest::addColumn<int>("maxText");
    QTest::addColumn<double>("failRate");
    QTest::addColumn<double>("timeoutRate");
    QTest::addColumn<double>("noReportRate");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<ReportMode>("report");
    QTest::addColumn<bool>("taken");

    // A maxText of 0 means no limit, so 70 characters pass.
    QTest::newRow("plain send") << 0 << 0.0 << 0.0 << 0.0 << 70 << false << kOk << true;
    QTest::newRow("busy modem") << 0 << 0.0 << 0.0 << 0.0 << 5 << true << fail('3') << false;
    // The box refuses a message it cannot take before it draws anything.
    QTest::newRow("busy beats every share") << 0 << 1.0 << 0.0 << 0.0 << 5 << true << fail('3') << false;
    // Both reasons to refuse apply, as 5 is over the limit of 3; the code 3 shows that busy is
    // looked at first.
    QTest::newRow("busy beats a long text") << 3 << 0.0 << 0.0 << 0.0 << 5 << true << fail('3') << false;
    QTest::newRow("text one too long") << 70 << 0.0 << 0.0 << 0.0 << 71 << false << fail('0') << false;
    QTest::newRow("text at the limit") << 70 << 0.0 << 0.0 << 0.0 << 70 << false << kOk << true;
    // Had the draw come first, a rate of 1 would have given code 1 and a taken message.
    QTest::newRow("long text beats fail-rate") << 70 << 1.0 << 0.0 << 0.0 << 71 << false << fail('0') << false;
    // A drawn failure comes after the modem has accepted the message, so taken stays true here,
    // unlike in the refusals above.
    QTest::newRow("fail-rate 1") << 0 << 1.0 << 0.0 << 0.0 << 5 << false << fail('1') << true;
    QTest::newRow("timeout-rate 1") << 0 << 0.0 << 1.0 << 0.0 << 5 << false << fail('2') << true;
    QTest::newRow("no-report-rate 1") << 0 << 0.0 << 0.0 << 1.0 << 5 << false << kNone << true;
}

void TestSendOutcome::outcome()
{
    QFETCH(int, maxText);
    QFETCH(double, failRate);
    QFETCH(double, timeoutRate);
    QFETCH(double, noReportRate);
    QFETCH(int, textLength);
    QFETCH(bool, busy);
    QFETCH(ReportMode, report);
    QFETCH(bool, taken);

    SmsBehaviour b;
    b.maxText = maxText;
    b.failRate = failRate;
    b.timeoutRate = timeoutRate;
    b.noReportRate = noReportRate;
    // The rates in the table are 0 or 1, so the outcome does not hang on the seed chosen here.
    DrawSequence draws(1, 0);
    const SendOutcome o = decideSend(b, textLength, busy, draws);
    QCOMPARE(o.report, report);
    QCOMPARE(o.taken, taken);
    // A message counts as sent when it was taken and reported ok; a taken one with no report does
    // not.
    QCOMPARE(o.sent(), taken && report == kOk);
}

void TestSendOutcome::sharesAreKept()
{
    SmsBehaviour b;
    // Code 9 differs from the drawn codes 1 and 2, so the remainder can be counted separately. Its
    // share is 1 - 0.2 - 0.3 - 0.1 = 0.4.
    b.report = fail('9'); // what is left after the shares
    b.failRate = 0.2;
    b.timeoutRate = 0.3;
    b.noReportRate = 0.1;
    DrawSequence draws(7, 3);
    constexpr int kSends = 20000;
    QHash<QString, int> counts;
    for (int i = 0; i < kSends; ++i) {
        const SendOutcome o = decideSend(b, 1, false, draws);
        // The report's bytes in hex serve as the key: code 1 is the text 21 in UTF-16, hence
        // 32003100, and no report gives an empty key.
        ++counts[QString::fromLatin1(composeReport(o.report).toHex())];
    }
    // Fixed seed, so these counts are the same every run; the bounds say the
    // shares are the ones asked for.
    const auto share = [&](const char* hex) { return double(counts.value(QString::fromLatin1(hex))) / kSends; };
    // A tolerance of 0.02 is 400 of the 20000 sends, so a share of 0.2 must land between 3600 and
    // 4400.
    QVERIFY(qAbs(share("32003100") - 0.2) < 0.02);
    QVERIFY(qAbs(share("32003200") - 0.3) < 0.02);
    QVERIFY(qAbs(share("") - 0.1) < 0.02);
    QVERIFY(qAbs(share("32003900") - 0.4) < 0.02);
}

void TestSendOutcome::drawsRepeatPerBox()
{
    // Builds a new sequence on each call, so equal arguments must give equal values from the
    // start.
    auto sequence = [](quint32 seed, quint32 box) {
        DrawSequence d(seed, box);
        QList<double> values;
        for (int i = 0; i < 8; ++i)
            values.append(d.next());
        return values;
    };
    QCOMPARE(sequence(1, 5), sequence(1, 5));
    QVERIFY(sequence(1, 5) != sequence(1, 6));
    QVERIFY(sequence(1, 5) != sequence(2, 5));
    // Zero for both numbers must work too. A draw has to stay below 1.0, or a rate of 1 could miss
    // a send.
    for (const double v : sequence(0, 0))
        QVERIFY(v >= 0.0 && v < 1.0);
}

void TestSendOutcome::ratesAddUpToOneAtMost_data()
{
    QTest::addColumn<double>("failRate");
    QTest::addColumn<double>("timeoutRate");
    QTest::addColumn<double>("noReportRate");
    QTest::addColumn<bool>("valid");
    QTest::newRow("none") << 0.0 << 0.0 << 0.0 << true;
    // These decimals have no exact binary form, so their sum can be off by a rounding step and
    // must still pass.
    QTest::newRow("decimals adding up to 1") << 0.7 << 0.2 << 0.1 << true;
    QTest::newRow("above 1") << 0.6 << 0.5 << 0.0 << false;
}

void TestSendOutcome::ratesAddUpToOneAtMost()
{
    QFETCH(double, failRate);
    QFETCH(double, timeoutRate);
    QFETCH(double, noReportRate);
    QFETCH(bool, valid);
    SmsBehaviour b;
    b.failRate = failRate;
    b.timeoutRate = timeoutRate;
    b.noReportRate = noReportRate;
    // checkRates returns a value when something is wrong, hence the negation.
    QCOMPARE(!checkRates(b).has_value(), valid);
}

QTEST_APPLESS_MAIN(TestSendOutcome)
#include "tst_ncsim_outcome.moc"
