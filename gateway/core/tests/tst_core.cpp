#include <core/Message.h>

#include <QTest>

class TestCore : public QObject {
    Q_OBJECT
private slots:
    void stateNamesRoundTrip()
    {
        for (gw::State s : {gw::State::Queued, gw::State::Sending, gw::State::Sent, gw::State::Failed,
                            gw::State::Unknown, gw::State::Expired, gw::State::Cancelled})
            QCOMPARE(gw::stateFromName(gw::stateName(s)), s);
        QVERIFY(!gw::stateFromName(u"Sent"));
    }
    void isoTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc");
        QTest::newRow("Z") << "2027-01-01T00:00:00Z" << "2027-01-01T00:00:00.000Z";
        QTest::newRow("offset") << "2027-01-01T08:00:00+08:00" << "2027-01-01T00:00:00.000Z";
        QTest::newRow("ms") << "2027-01-01T00:00:00.250Z" << "2027-01-01T00:00:00.250Z";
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
};

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
