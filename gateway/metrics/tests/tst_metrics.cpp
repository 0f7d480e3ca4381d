// The text of GET /metrics: the series each event adds, the levels of a
// scrape, and Debian's promtool reading the whole of it.

#include <metrics/Metrics.h>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Events = std::function<void(gw::Metrics&)>;

// Levels shared by the tests. Every state is entered at 0 first, so that those without messages
// still get a series; two are then given counts.
gw::ScrapeLevels someLevels()
{
    gw::ScrapeLevels l;
    l.storeRead = true;
    for (gw::State s : {gw::State::Queued, gw::State::Sending, gw::State::Sent, gw::State::Failed, gw::State::Unknown,
                        gw::State::Expired, gw::State::Cancelled})
        l.states.insert(s, 0);
    l.states[gw::State::Sent] = 7;
    l.states[gw::State::Queued] = 2;
    l.oldestQueuedAge = 12.5;
    // The flags are up, parked, inFlight, in BoxGauge's order. The two boxes have opposite values
    // in each, so a gauge that ignored its box would fail a row.
    l.boxes = {{u"lobby"_s, true, false, true}, {u"hall"_s, false, true, false}};
    return l;
}

// The value of the one sample named exactly so (name{labels}), or nothing.
std::optional<double> sample(const QByteArray& text, const QString& series)
{
    for (const QByteArray& line : text.split('\n')) {
        const QString l = QString::fromUtf8(line);
        // The added space makes the name match whole: "ncsmsd_box_up" does not find
        // "ncsmsd_box_up{...}". Labels have to be given in alphabetical order, as
        // prometheus::Labels is a sorted map and is written out in that order.
        if (l.startsWith(series + u' '))
            return l.sliced(series.size() + 1).toDouble();
    }
    return std::nullopt;
}

}  // namespace

// Registers the std::function with Qt's meta-type system, through which QtTest carries the columns
// of a table. It stands outside the namespace because the macro specialises a global template.
Q_DECLARE_METATYPE(Events)

class TestMetrics : public QObject {
    Q_OBJECT
private slots:
    // Each row holds the events to record, the one series to look up afterwards and its expected
    // value. The types have to match the columns exactly, hence the Events(...) around each lambda
    // and 2.0 rather than 2.
    void events_data()
    {
        QTest::addColumn<Events>("events");
        QTest::addColumn<QString>("series");
        QTest::addColumn<double>("value");
        // The second call takes the counter remembered by the first; a total of 2 shows that both
        // reached one series.
        QTest::newRow("sent") << Events([](gw::Metrics& m) {
            m.sendEnded(u"lobby"_s, u"1", u"", gw::State::Sent);
            m.sendEnded(u"lobby"_s, u"1", u"", gw::State::Sent);
        }) << uR"(ncsmsd_send_outcomes_total{box="lobby",code="",outcome="sent",report="1"})"_s << 2.0;
        QTest::newRow("too long") << Events([](gw::Metrics& m) {
            m.sendEnded(u"hall"_s, u"2", u"0", gw::State::Failed);
        }) << uR"(ncsmsd_send_outcomes_total{box="hall",code="0",outcome="failed",report="2"})"_s << 1.0;
        // The calls differ only in the state, so 1 rather than 2 shows that the state is part of
        // what tells series apart.
        QTest::newRow("modem failed, again later") << Events([](gw::Metrics& m) {
            m.sendEnded(u"hall"_s, u"2", u"1", gw::State::Queued);
            m.sendEnded(u"hall"_s, u"2", u"1", gw::State::Failed);
        }) << uR"(ncsmsd_send_outcomes_total{box="hall",code="1",outcome="queued",report="2"})"_s << 1.0;
        QTest::newRow("no report") << Events([](gw::Metrics& m) {
            m.sendEnded(u"hall"_s, u"none", u"", gw::State::Unknown);
        }) << uR"(ncsmsd_send_outcomes_total{box="hall",code="",outcome="unknown",report="none"})"_s << 1.0;
        QTest::newRow("report times: count") << Events([](gw::Metrics& m) {
            m.reportAfter(30ms);
            m.reportAfter(3s);
        }) << u"ncsmsd_report_seconds_count"_s << 2.0;
        // 30 ms and 3 s add up as 0.03 + 3 = 3.03, which also checks the conversion to seconds.
        QTest::newRow("report times: sum") << Events([](gw::Metrics& m) {
            m.reportAfter(30ms);
            m.reportAfter(3s);
        }) << u"ncsmsd_report_seconds_sum"_s << 3.03;
        // Only 0.03 is within 0.05; the 3 s report is first counted at le="5".
        QTest::newRow("report times: a bucket") << Events([](gw::Metrics& m) {
            m.reportAfter(30ms);
            m.reportAfter(3s);
        }) << uR"(ncsmsd_report_seconds_bucket{le="0.05"})"_s << 1.0;
        // 300 s is beyond the last bound, 60, and must still be counted.
        QTest::newRow("report times: +Inf") << Events([](gw::Metrics& m) {
            m.reportAfter(300s);
        }) << uR"(ncsmsd_report_seconds_bucket{le="+Inf"})"_s << 1.0;
        // One message of each kind: the repeat must not raise the count of those stored.
        QTest::newRow("incoming stored") << Events([](gw::Metrics& m) {
            m.incoming(u"lobby"_s, false);
            m.incoming(u"lobby"_s, true);
        }) << uR"(ncsmsd_incoming_messages_total{box="lobby",result="stored"})"_s << 1.0;
        QTest::newRow("incoming repeat") << Events([](gw::Metrics& m) {
            m.incoming(u"lobby"_s, true);
            m.incoming(u"lobby"_s, true);
        }) << uR"(ncsmsd_incoming_messages_total{box="lobby",result="repeat"})"_s << 2.0;
        // Nothing is recorded, so the series can only come from Impl's constructor.
        QTest::newRow("dropped, none yet") << Events([](gw::Metrics&) {})
                                           << uR"(ncsmsd_dropped_frames_total{why="fromStranger"})"_s << 0.0;
        QTest::newRow("dropped stray report") << Events([](gw::Metrics& m) {
            m.droppedFrame(gw::DroppedFrame::StrayReport);
        }) << uR"(ncsmsd_dropped_frames_total{why="strayReport"})"_s << 1.0;
        // Three requests make two series, as the status is a label: two with 404 and one with 200.
        QTest::newRow("request") << Events([](gw::Metrics& m) {
            m.httpRequest(u"/v1/messages/{id}", "GET", 404);
            m.httpRequest(u"/v1/messages/{id}", "GET", 404);
            m.httpRequest(u"/v1/messages/{id}", "GET", 200);
        }) << uR"(ncsmsd_http_requests_total{method="GET",route="/v1/messages/{id}",status="404"})"_s << 2.0;
        // A method a client made up is one series, not one per invention.
        QTest::newRow("made-up methods") << Events([](gw::Metrics& m) {
            m.httpRequest(u"/v1/boxes", "BREW", 405);
            m.httpRequest(u"/v1/boxes", "FROB", 405);
        }) << uR"(ncsmsd_http_requests_total{method="other",route="/v1/boxes",status="405"})"_s << 2.0;
        // From here on the rows record no events; their values come from someLevels().
        QTest::newRow("messages by state") << Events([](gw::Metrics&) {})
                                           << uR"(ncsmsd_messages{state="sent"})"_s << 7.0;
        QTest::newRow("a state with none") << Events([](gw::Metrics&) {})
                                           << uR"(ncsmsd_messages{state="cancelled"})"_s << 0.0;
        QTest::newRow("oldest queued") << Events([](gw::Metrics&) {}) << u"ncsmsd_oldest_queued_age_seconds"_s << 12.5;
        QTest::newRow("box up") << Events([](gw::Metrics&) {}) << uR"(ncsmsd_box_up{box="lobby"})"_s << 1.0;
        QTest::newRow("box down") << Events([](gw::Metrics&) {}) << uR"(ncsmsd_box_up{box="hall"})"_s << 0.0;
        QTest::newRow("box parked") << Events([](gw::Metrics&) {}) << uR"(ncsmsd_box_parked{box="hall"})"_s << 1.0;
        QTest::newRow("box in flight") << Events([](gw::Metrics&) {})
                                       << uR"(ncsmsd_box_in_flight{box="lobby"})"_s << 1.0;
        QTest::newRow("store read") << Events([](gw::Metrics&) {}) << u"ncsmsd_store_up"_s << 1.0;
    }
    void events()
    {
        QFETCH(Events, events);
        QFETCH(QString, series);
        QFETCH(double, value);
        // A new object for each row, so no row sees another's counts.
        gw::Metrics metrics;
        events(metrics);
        const QByteArray text = metrics.exposition(someLevels());
        const auto seen = sample(text, series);
        // A failed check returns from the test, so the value is read below only when there is one.
        QVERIFY2(seen, qPrintable(series + u" is not in:\n"_s + QString::fromUtf8(text)));
        // Compared with a tolerance, since a sum such as 3.03 has no exact binary form.
        QVERIFY2(qAbs(*seen - value) < 1e-9, qPrintable(u"%1 is %2, not %3"_s.arg(series).arg(*seen).arg(value)));
    }

    // A store that could not be read leaves its series out rather than show
    // a count that is not true; the boxes and the counters are still there.
    void storeUnreadable()
    {
        gw::Metrics metrics;
        metrics.sendEnded(u"lobby"_s, u"1", u"", gw::State::Sent);
        gw::ScrapeLevels l = someLevels();
        // oldestQueuedAge keeps its 12.5 on purpose of the check below: the age must be left out
        // because of the flag, not for want of a value.
        l.storeRead = false;
        l.states.clear();
        const QByteArray text = metrics.exposition(l);
        // The series must be there and read 0; a missing one would give an empty optional, which
        // is not equal.
        QCOMPARE(sample(text, u"ncsmsd_store_up"_s), std::optional<double>(0));
        QVERIFY(!text.contains("ncsmsd_messages{"));
        // No brace here, as this series has no labels; the bare name also rules out its HELP and
        // TYPE lines.
        QVERIFY(!text.contains("ncsmsd_oldest_queued_age_seconds"));
        QVERIFY(text.contains("ncsmsd_box_up{box=\"lobby\"} 1"));
        QVERIFY(text.contains("ncsmsd_send_outcomes_total{"));
    }

    // A box's name is the operator's text: quotes and backslashes in it are
    // escaped, not ending the label early.
    void labelsAreEscaped()
    {
        gw::Metrics metrics;
        gw::ScrapeLevels l = someLevels();
        l.boxes = {{u"2nd \"floor\" \\ 东"_s, true, false, false}};
        const QByteArray text = metrics.exposition(l);
        // In the raw string each backslash is literal: the name's quotes are expected as \" and
        // its single backslash as two. The match ends before the last character, which is not
        // ASCII.
        QVERIFY2(text.contains(R"(ncsmsd_box_up{box="2nd \"floor\" \\ )"), text.constData());
    }

    // Has promtool parse and lint a whole exposition, which the look-ups of single series above
    // cannot do.
    void promtoolReadsIt()
    {
        const QString promtool = qEnvironmentVariable("PROMTOOL");
        // CMake's find_program leaves a value ending in -NOTFOUND when it finds nothing, so that
        // counts as not installed, like an unset variable.
        if (promtool.isEmpty() || promtool.endsWith(u"-NOTFOUND"))
            QSKIP("promtool (Debian's prometheus package) is not installed");
        // Families with labels set only by events have no samples before the first one, so a few
        // kinds are recorded to give promtool lines to read.
        gw::Metrics metrics;
        metrics.sendEnded(u"lobby"_s, u"1", u"", gw::State::Sent);
        metrics.sendEnded(u"hall"_s, u"2", u"1", gw::State::Queued);
        metrics.reportAfter(250ms);
        metrics.incoming(u"lobby"_s, false);
        metrics.httpRequest(u"/v1/messages", "POST", 202);
        QProcess p;
        p.start(promtool, {u"check"_s, u"metrics"_s});
        QVERIFY(p.waitForStarted());
        p.write(metrics.exposition(someLevels()));
        // promtool reads its standard input to the end; without this it would go on waiting and
        // the test would run into the 30 s limit.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        const QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(said));
        // Any output fails the test, even with exit code 0, so a mere remark about a name or a
        // help text is caught too.
        QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below supplies the
// meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
