#include <app/LogLine.h>

#include <QDateTime>
#include <QTest>

#include <ctime>

// The kept second's local time must read exactly as Qt's own local time of
// each moment, across the night a zone's offset changes and before 1970.
class TestLogLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Central European time with its summer time, written out so that no
        // zone file is needed: 2026-03-29 01:00 UTC forward, 2026-10-25 01:00 UTC back.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }

    void stampsReadAsQtsLocalTime()
    {
        const qint64 spring = QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        const qint64 autumn = QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        // In the order a running daemon meets them, so that the kept second
        // is used and replaced.
        const QList<qint64> moments{
            spring - 1001, spring - 1000, spring - 1, spring, spring + 1, spring + 999, spring + 1000,
            autumn - 1, autumn, autumn + 1, autumn + 3'600'000,
            -1, 0, 999, 1000, 1'798'740'531'833,
        };
        gw::LogClock clock;
        for (const qint64 ms : moments) {
            const QString expected = QDateTime::fromMSecsSinceEpoch(ms).toString(u"yyyy-MM-ddTHH:mm:ss.zzz");
            QCOMPARE(QString::fromLatin1(clock.stamp(ms)), expected);
        }
        QCOMPARE(QString::fromLatin1(clock.stamp(spring - 1)), u"2026-03-29T01:59:59.999"_qs);
        QCOMPARE(QString::fromLatin1(clock.stamp(spring)), u"2026-03-29T03:00:00.000"_qs);
        QCOMPARE(QString::fromLatin1(clock.stamp(autumn)), u"2026-10-25T02:00:00.000"_qs);
    }
};

QTEST_GUILESS_MAIN(TestLogLine)
#include "tst_log_line.moc"
