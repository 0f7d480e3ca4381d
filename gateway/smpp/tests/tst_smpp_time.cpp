// SMPP's absolute and relative times to UTC, and the delivery receipt's text.
#include <smpp/Receipt.h>
#include <smpp/Time.h>

#include <QTest>
#include <QTimeZone>

using namespace gw::smpp;

namespace {

// Checks parseTime, formatTime, receiptText and receiptMessageState against literal strings,
// instants and numbers. Qt Test runs parse_data and receipt_data first, then calls parse or
// receipt once for each row they add, where QFETCH picks the columns up by name; format holds its
// cases inline. Expected instants are built with utc(), while several inputs are given at +08:00,
// so a result left in local time fails.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

}  // namespace

// Qt Test pairs the slots by name: X_data feeds X, so the two must be renamed together.
class TestSmppTime : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void format();
    void receipt_data();
    void receipt();
};

void TestSmppTime::parse_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDateTime>("expected");

    const int None = int(SmppTime::Kind::None), Abs = int(SmppTime::Kind::Absolute);
    const int Rel = int(SmppTime::Kind::Relative), Bad = int(SmppTime::Kind::Invalid);
    // now: 2027-01-05 06:00:00 UTC
    QTest::newRow("empty") << QByteArray() << None << QDateTime();
    QTest::newRow("UTC") << QByteArray("270105120000000+") << Abs << utc(2027, 1, 5, 12, 0, 0);
    QTest::newRow("tenths of a second") << QByteArray("270105120000700+") << Abs << utc(2027, 1, 5, 12, 0, 0, 700);
    // The two digits before the sign count quarter hours: 32 / 4 = 8 hours ahead, so 12:00 becomes
    // 04:00 UTC.
    QTest::newRow("Beijing, 32 quarter hours ahead") << QByteArray("270105120000032+") << Abs << utc(2027, 1, 5, 4, 0, 0);
    // Behind UTC the offset is added: 20 quarters are 5 hours, and 22:00 + 5 h is 03:00 on the
    // 6th.
    QTest::newRow("behind UTC, across midnight") << QByteArray("270105220000020-") << Abs << utc(2027, 1, 6, 3, 0, 0);
    QTest::newRow("leap day") << QByteArray("280229000000000+") << Abs << utc(2028, 2, 29, 0, 0, 0);
    QTest::newRow("relative: one day") << QByteArray("000001000000000R") << Rel << utc(2027, 1, 6, 6, 0, 0);
    QTest::newRow("relative: 1 month 2 h 30 min 15 s")
        << QByteArray("000100023015000R") << Rel << utc(2027, 2, 5, 8, 30, 15);
    // Days may exceed a month's length: 26 to the end of January, then 28, 31 and 5 make 90.
    // Minute 60, further down, is refused rather than carried.
    QTest::newRow("relative: 90 days") << QByteArray("000090000000000R") << Rel << utc(2027, 4, 5, 6, 0, 0);
    QTest::newRow("relative: nothing") << QByteArray("000000000000000R") << Rel << utc(2027, 1, 5, 6, 0, 0);
    QTest::newRow("15 characters") << QByteArray("27010512000000+") << Bad << QDateTime();
    QTest::newRow("a letter in the date") << QByteArray("27O105120000000+") << Bad << QDateTime();
    QTest::newRow("month 13") << QByteArray("271305120000000+") << Bad << QDateTime();
    QTest::newRow("30 February") << QByteArray("270230120000000+") << Bad << QDateTime();
    QTest::newRow("hour 24") << QByteArray("270105240000000+") << Bad << QDateTime();
    QTest::newRow("offset of 49 quarters") << QByteArray("270105120000049+") << Bad << QDateTime();
    QTest::newRow("no sign") << QByteArray("2701051200000000") << Bad << QDateTime();
    QTest::newRow("relative: minute 60") << QByteArray("000000006000000R") << Bad << QDateTime();
    QTest::newRow("lower-case r") << QByteArray("000001000000000r") << Bad << QDateTime();
}

void TestSmppTime::parse()
{
    QFETCH(QByteArray, field);
    QFETCH(int, kind);
    QFETCH(QDateTime, expected);

    const SmppTime t = parseTime(field, QDateTime(QDate(2027, 1, 5), QTime(14, 0), QTimeZone(8 * 3600)));
    QCOMPARE(int(t.kind), kind);
    // Rows of kind None or Invalid expect a null QDateTime; for them only the kind is checked.
    if (expected.isValid()) {
        QCOMPARE(t.utc, expected);
        // QDateTime's equality compares instants, so the right time in another zone would pass the
        // line above.
        QCOMPARE(t.utc.timeSpec(), Qt::UTC);
    }
}

void TestSmppTime::format()
{
    // 250 ms are cut to 2 tenths, not rounded up to 3, and the time is written in UTC with offset
    // 00.
    QCOMPARE(formatTime(QDateTime(QDate(2027, 1, 5), QTime(14, 3, 9, 250), QTimeZone(8 * 3600))),
             QByteArray("270105060309200+"));
    // An absolute time does not depend on now, hence the null one.
    const QDateTime back = parseTime(formatTime(utc(2031, 12, 31, 23, 59, 58)), {}).utc;
    QCOMPARE(back, utc(2031, 12, 31, 23, 59, 58));
}

void TestSmppTime::receipt_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("messageState");

    const QString when = u"submit date:2701051200 done date:2701051201"_qs;
    // The text is cut to 20 characters, and the comma is the 20th.
    QTest::newRow("sent") << int(ReceiptState::Sent) << 0 << u"Your code is 123456, valid 5 min"_qs
                          << u"id:4f2a sub:001 dlvrd:001 "_qs + when + u" stat:DELIVRD err:000 text:Your code is 123456,"_qs
                          << 2;
    QTest::newRow("failed") << int(ReceiptState::Failed) << 7 << u"你好"_qs
                            << u"id:4f2a sub:001 dlvrd:000 "_qs + when + u" stat:UNDELIV err:007 text:你好"_qs << 5;
    // 18 characters precede the emoji, so two fit. Each takes two UTF-16 units: a cut at 20 QChars
    // would keep only one. The %1 and %2 must come out as typed, which chained arg() calls could
    // break.
    QTest::newRow("a character outside the BMP is one of the 20, whole")
        << int(ReceiptState::Sent) << 0 << u"%1 and %2 were ok 😀😀😀"_qs
        << u"id:4f2a sub:001 dlvrd:001 "_qs + when + u" stat:DELIVRD err:000 text:%1 and %2 were ok 😀😀"_qs << 2;
    QTest::newRow("expired") << int(ReceiptState::Expired) << 0 << QString()
                             << u"id:4f2a sub:001 dlvrd:000 "_qs + when + u" stat:EXPIRED err:000 text:"_qs << 3;
    QTest::newRow("cancelled") << int(ReceiptState::Cancelled) << 0 << u"x"_qs
                               << u"id:4f2a sub:001 dlvrd:000 "_qs + when + u" stat:DELETED err:000 text:x"_qs << 4;
    // The error has three digits: 7 is padded to 007 above, and 1234 is capped at 999.
    QTest::newRow("unknown") << int(ReceiptState::Unknown) << 1234 << u"x"_qs
                             << u"id:4f2a sub:001 dlvrd:000 "_qs + when + u" stat:UNKNOWN err:999 text:x"_qs << 7;
}

void TestSmppTime::receipt()
{
    QFETCH(int, state);
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, messageState);

    // Seconds are dropped, not rounded: 20:00:59 at +08:00 gives 1200, and 12:01:30 UTC gives
    // 1201.
    const Receipt r{"4f2a", QDateTime(QDate(2027, 1, 5), QTime(20, 0, 59), QTimeZone(8 * 3600)),
                    utc(2027, 1, 5, 12, 1, 30), ReceiptState(state), error, text};
    QCOMPARE(receiptText(r), expected);
    QCOMPARE(int(receiptMessageState(r.state)), messageState);
}

QTEST_APPLESS_MAIN(TestSmppTime)
#include "tst_smpp_time.moc"
