/*
 * Checks the parsing of quiet hours, the moments at which hour, day and month windows turn, and
 * the verdict that combines them with a plan's caps. Each _data method fills a table and the
 * method of the same name runs once per row. Times go in and come out as UTC text, so the results
 * do not depend on the zone of the machine. An empty expected string means that there is no value:
 * refused, not quiet or not blocked.
 */
#include <core/Caps.h>

#include <QTest>

// A SIM plan's allowances per window and its quiet hours, on the clock of the
// plan's zone, at a fixed now.
class TestCaps : public QObject {
    Q_OBJECT

    static QDateTime at(const QString& iso) { return QDateTime::fromString(iso, Qt::ISODate); }
    // An invalid time becomes an empty string, which lets a row expect "no time"; a valid one is
    // turned to UTC whatever zone it was returned in.
    static QString iso(const QDateTime& t) { return t.isValid() ? t.toUTC().toString(Qt::ISODate) : QString(); }
    // Dereferences the result unchecked, so the text must be one the parser accepts; refused forms
    // belong in parseQuietHours_data.
    static gw::QuietHours quiet(const QString& text) { return *gw::parseQuietHours(text).hours; }

private slots:
    void parseQuietHours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("from");  // empty: refused
        QTest::addColumn<QString>("to");
        QTest::newRow("over midnight") << "22:00-07:00" << "22:00" << "07:00";
        // The hour may have one digit; the expected text is padded because the test formats the
        // parsed time with HH:mm.
        QTest::newRow("daytime, one-digit hour") << "7:30-9:05" << "07:30" << "09:05";
        QTest::newRow("spaces") << " 22:00 - 07:00 " << "22:00" << "07:00";
        QTest::newRow("last minute") << "00:00-23:59" << "00:00" << "23:59";
        QTest::newRow("hour 25") << "25:00-07:00" << "" << "";
        // Midnight as an end has to be written 00:00, since 24:00 is refused.
        QTest::newRow("hour 24") << "22:00-24:00" << "" << "";
        QTest::newRow("minute 60") << "22:00-07:60" << "" << "";
        // Equal ends are refused rather than read as an empty span or a whole day.
        QTest::newRow("equal ends") << "22:00-22:00" << "" << "";
        QTest::newRow("no minutes") << "22-07" << "" << "";
        QTest::newRow("one end") << "22:00-" << "" << "";
        QTest::newRow("three ends") << "22:00-07:00-08:00" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("garbage") << "nights" << "" << "";
        QTest::newRow("signed") << "+22:00-07:00" << "" << "";
    }
    void parseQuietHours()
    {
        QFETCH(QString, text);
        QFETCH(QString, from);
        QFETCH(QString, to);
        const gw::QuietHoursParse parsed = gw::parseQuietHours(text);
        QCOMPARE(parsed.hours.has_value(), !from.isEmpty());
        // Exactly one of the two is set: a refusal carries an error text, a success carries none.
        QCOMPARE(parsed.error.isEmpty(), parsed.hours.has_value());
        if (parsed.hours) {
            QCOMPARE(parsed.hours->from.toString(u"HH:mm"), from);
            QCOMPARE(parsed.hours->to.toString(u"HH:mm"), to);
        }
    }

    // Berlin changes its clocks on 2027-03-28 at 01:00 UTC (02:00 CET becomes
    // 03:00 CEST) and on 2027-10-31 at 01:00 UTC (03:00 CEST becomes 02:00
    // CET); Shanghai keeps UTC+8.
    void windowTurns_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("window");  // hour, day, month, or quiet hours
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("turns");   // empty: not quiet now

        const QString berlin = QStringLiteral("Europe/Berlin");
        const QString shanghai = QStringLiteral("Asia/Shanghai");
        QTest::newRow("Berlin hour") << berlin << "hour" << "2027-01-05T10:20:00Z" << "2027-01-05T11:00:00Z";
        // A window that starts exactly now ends an hour later; the turn is strictly after now,
        // never now itself.
        QTest::newRow("Berlin hour, on the hour") << berlin << "hour" << "2027-01-05T10:00:00Z"
                                                  << "2027-01-05T11:00:00Z";
        // 00:30 UTC is 01:30 CET. The next full hour on the local clock is 03:00 CEST, which is
        // 01:00 UTC, only half an hour away.
        QTest::newRow("Berlin hour, 02:00 skipped") << berlin << "hour" << "2027-03-28T00:30:00Z"
                                                    << "2027-03-28T01:00:00Z";
        QTest::newRow("Berlin hour after spring") << berlin << "hour" << "2027-03-28T01:30:00Z"
                                                  << "2027-03-28T02:00:00Z";
        // 00:30 UTC is 02:30 CEST, in the first of two hours that both read 02:xx. It ends at
        // 01:00 UTC, when the clock goes back, so the two count as separate windows.
        QTest::newRow("Berlin hour, 03:00 back to 02:00") << berlin << "hour" << "2027-10-31T00:30:00Z"
                                                          << "2027-10-31T01:00:00Z";
        QTest::newRow("Berlin hour, second 02:00") << berlin << "hour" << "2027-10-31T01:10:00Z"
                                                   << "2027-10-31T02:00:00Z";
        QTest::newRow("Berlin day before spring") << berlin << "day" << "2027-03-27T12:00:00Z"
                                                  << "2027-03-27T23:00:00Z";
        // Local midnights lie at 23:00 UTC on the 27th and 22:00 UTC on the 28th. Adding 24 hours
        // to the day's start would land on 01:00 local time.
        QTest::newRow("Berlin day of 23 hours") << berlin << "day" << "2027-03-28T12:00:00Z"
                                                << "2027-03-28T22:00:00Z";
        QTest::newRow("Berlin day before autumn") << berlin << "day" << "2027-10-30T12:00:00Z"
                                                  << "2027-10-30T22:00:00Z";
        QTest::newRow("Berlin day of 25 hours") << berlin << "day" << "2027-10-31T12:00:00Z"
                                                << "2027-10-31T23:00:00Z";
        // The turn takes the offset in force on 1 April (UTC+2), not the one in force now (UTC+1),
        // hence 22:00 rather than 23:00 UTC.
        QTest::newRow("Berlin month into summer time") << berlin << "month" << "2027-03-15T12:00:00Z"
                                                       << "2027-03-31T22:00:00Z";
        QTest::newRow("Berlin month into winter time") << berlin << "month" << "2027-10-15T00:00:00Z"
                                                       << "2027-10-31T23:00:00Z";
        // 23:30 UTC is already 00:30 on 1 January in Berlin, so the month that ends is January,
        // not December.
        QTest::newRow("Berlin new year, still 2027 in UTC") << berlin << "month" << "2027-12-31T23:30:00Z"
                                                            << "2028-01-31T23:00:00Z";
        QTest::newRow("Shanghai hour") << shanghai << "hour" << "2027-03-28T00:30:00Z" << "2027-03-28T01:00:00Z";
        QTest::newRow("Shanghai day") << shanghai << "day" << "2027-03-27T12:00:00Z" << "2027-03-27T16:00:00Z";
        // 17:00 UTC is 01:00 on the 28th in Shanghai; the next local midnight begins the 29th, at
        // 16:00 UTC on the 28th.
        QTest::newRow("Shanghai day, a day ahead of UTC") << shanghai << "day" << "2027-03-27T17:00:00Z"
                                                          << "2027-03-28T16:00:00Z";
        QTest::newRow("Shanghai month") << shanghai << "month" << "2027-01-31T16:30:00Z"
                                        << "2027-02-28T16:00:00Z";
        QTest::newRow("Shanghai February of a leap year") << shanghai << "month" << "2028-02-10T00:00:00Z"
                                                          << "2028-02-29T16:00:00Z";

        // From here on the window is a quiet span, with its start included and its end not: 21:00
        // UTC (22:00 local) is quiet, 06:00 UTC (07:00 local) no longer is.
        QTest::newRow("Berlin night") << berlin << "22:00-07:00" << "2027-01-05T21:30:00Z"
                                      << "2027-01-06T06:00:00Z";
        QTest::newRow("Berlin, a minute before the night") << berlin << "22:00-07:00" << "2027-01-05T20:59:00Z"
                                                           << "";
        QTest::newRow("Berlin, first quiet minute") << berlin << "22:00-07:00" << "2027-01-05T21:00:00Z"
                                                    << "2027-01-06T06:00:00Z";
        QTest::newRow("Berlin, after midnight") << berlin << "22:00-07:00" << "2027-01-06T05:00:00Z"
                                                << "2027-01-06T06:00:00Z";
        QTest::newRow("Berlin, quiet hours over") << berlin << "22:00-07:00" << "2027-01-06T06:00:00Z" << "";
        // The end is 07:00 on the wall clock, by then CEST, so 05:00 UTC: this night lasts eight
        // hours instead of nine.
        QTest::newRow("Berlin night into summer time") << berlin << "22:00-07:00" << "2027-03-27T22:00:00Z"
                                                       << "2027-03-28T05:00:00Z";
        // Here the night lasts ten hours, from 22:00 CEST (20:00 UTC) to 07:00 CET (06:00 UTC).
        QTest::newRow("Berlin night into winter time") << berlin << "22:00-07:00" << "2027-10-30T21:00:00Z"
                                                       << "2027-10-31T06:00:00Z";
        // 02:30 does not exist on this day. The quiet hours end where the clock jumps from 02:00
        // to 03:00, at 01:00 UTC.
        QTest::newRow("Berlin, the end is skipped") << berlin << "01:00-02:30" << "2027-03-28T00:15:00Z"
                                                    << "2027-03-28T01:00:00Z";
        QTest::newRow("Shanghai midday") << shanghai << "12:00-13:00" << "2027-01-05T04:30:00Z"
                                         << "2027-01-05T05:00:00Z";
        QTest::newRow("Shanghai, midday over") << shanghai << "12:00-13:00" << "2027-01-05T05:00:00Z" << "";
        QTest::newRow("Shanghai night") << shanghai << "22:00-07:00" << "2027-01-05T15:00:00Z"
                                        << "2027-01-05T23:00:00Z";
    }
    void windowTurns()
    {
        QFETCH(QString, zone);
        QFETCH(QString, window);
        QFETCH(QString, now);
        QFETCH(QString, turns);
        const QTimeZone tz(zone.toUtf8());
        // Fails here if the system's time zone data lacks the zone, before any turn is compared.
        QVERIFY(tz.isValid());
        QDateTime t;
        if (window == u"hour")
            t = gw::nextHourStart(at(now), tz);
        else if (window == u"day")
            t = gw::nextDayStart(at(now), tz);
        else if (window == u"month")
            t = gw::nextMonthStart(at(now), tz);
        else {
            // Any other window text is a quiet span. isQuiet and quietEnd are held to the same
            // column, so they must agree: no end exactly when it is not quiet.
            QCOMPARE(gw::isQuiet(quiet(window), at(now), tz), !turns.isEmpty());
            t = gw::quietEnd(quiet(window), at(now), tz).value_or(QDateTime());
        }
        QCOMPARE(iso(t), turns);
    }

    // A plan of 10 an hour, 50 a day, 500 a month and 100 recipients a month,
    // quiet 22:00-07:00 in Berlin.
    void verdict_data()
    {
        QTest::addColumn<QList<int>>("counts");  // hour, day, month, recipients
        QTest::addColumn<bool>("newRecipient");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("blockedBy");
        QTest::addColumn<QString>("until");

        // One below each message cap still leaves room for this message. The recipients stand at
        // their cap of 100, which does not matter as the recipient is not new.
        QTest::newRow("under every cap") << QList<int>{9, 49, 499, 100} << false << "2027-01-05T10:20:00Z" << ""
                                         << "";
        // A cap is spent once the count reaches it. 10:20 UTC is 11:20 in Berlin, so the hour
        // turns at 12:00 local time, well outside the night.
        QTest::newRow("hour spent") << QList<int>{10, 20, 20, 5} << true << "2027-01-05T10:20:00Z" << "hour"
                                    << "2027-01-05T11:00:00Z";
        // The day turns at midnight, inside the night: the box waits for 07:00.
        QTest::newRow("day spent") << QList<int>{3, 50, 60, 5} << true << "2027-01-05T10:20:00Z" << "day"
                                   << "2027-01-06T06:00:00Z";
        // Both caps are reported, and the later turn decides: the day's at midnight, moved on to
        // 07:00.
        QTest::newRow("hour and day spent") << QList<int>{10, 50, 60, 5} << true << "2027-01-05T10:20:00Z"
                                            << "hour,day" << "2027-01-06T06:00:00Z";
        QTest::newRow("month spent") << QList<int>{0, 0, 500, 5} << true << "2027-01-05T10:20:00Z" << "month"
                                     << "2027-02-01T06:00:00Z";
        // With the same counts as the next row, only a recipient not yet written to this month is
        // held back.
        QTest::newRow("recipients spent, a new one") << QList<int>{0, 0, 10, 100} << true
                                                     << "2027-01-05T10:20:00Z" << "recipients"
                                                     << "2027-02-01T06:00:00Z";
        QTest::newRow("recipients spent, one of them") << QList<int>{0, 0, 10, 100} << false
                                                       << "2027-01-05T10:20:00Z" << "" << "";
        QTest::newRow("quiet") << QList<int>{0, 0, 0, 0} << true << "2027-01-05T21:30:00Z" << "quiet"
                               << "2027-01-06T06:00:00Z";
        // Quiet hours are listed beside a spent cap, and after it.
        QTest::newRow("quiet, hour spent") << QList<int>{10, 10, 10, 1} << true << "2027-01-05T21:30:00Z"
                                           << "hour,quiet" << "2027-01-06T06:00:00Z";
        // 20:30 UTC is 21:30 in Berlin, not yet quiet, so only the hour blocks. It turns at 22:00,
        // just as the night begins, which puts the wait off until 07:00.
        QTest::newRow("hour spent, ends in the night") << QList<int>{10, 10, 10, 1} << true
                                                       << "2027-01-05T20:30:00Z" << "hour"
                                                       << "2027-01-06T06:00:00Z";
    }
    void verdict()
    {
        QFETCH(QList<int>, counts);
        QFETCH(bool, newRecipient);
        QFETCH(QString, now);
        QFETCH(QString, blockedBy);
        QFETCH(QString, until);

        gw::CapPlan plan;
        plan.perHour = 10;
        plan.perDay = 50;
        plan.perMonth = 500;
        plan.recipientsPerMonth = 100;
        plan.quietHours = quiet(QStringLiteral("22:00-07:00"));
        plan.zone = QTimeZone("Europe/Berlin");
        const gw::CapVerdict v =
            gw::capVerdict(plan, {counts[0], counts[1], counts[2], counts[3], newRecipient}, at(now));

        // Indexed by the value of CapWindow, so the names must stand in the order of that enum.
        static const char* const names[] = {"hour", "day", "month", "recipients", "quiet"};
        QStringList blocked;
        for (gw::CapWindow w : v.blockedBy)
            blocked.append(QString::fromLatin1(names[int(w)]));
        // Joined in the order returned, so the order of blockedBy is checked too.
        QCOMPARE(blocked.join(u','), blockedBy);
        QCOMPARE(v.maySend, blockedBy.isEmpty());
        QCOMPARE(iso(v.until), until);
    }

    // No cap set: the counts do not matter; a cap of 0 stops the box.
    void unsetAndZeroCaps()
    {
        const QDateTime now = at(QStringLiteral("2027-01-05T10:20:00Z"));
        // A default plan sets no cap and no quiet hours, so even large counts let the box send.
        QVERIFY(gw::capVerdict({}, {1000, 1000, 1000, 1000, true}, now).maySend);
        gw::CapPlan zero;
        zero.perDay = 0;
        const gw::CapVerdict v = gw::capVerdict(zero, {}, now);
        QVERIFY(!v.maySend);
        // The plan names no zone, and its day is expected to turn at midnight UTC; without quiet
        // hours nothing moves that time on.
        QCOMPARE(iso(v.until), QStringLiteral("2027-01-06T00:00:00Z"));
    }
};

QTEST_APPLESS_MAIN(TestCaps)
#include "tst_caps.moc"
