/*
 * Pins the exact layout of the SMS frames, which are UTF-16 little-endian text with no separators.
 * A frame with a number starts with a type digit and a two-digit length for the number, an
 * incoming one adds a two-digit length and the time, and the remaining characters are the message.
 * Send frames are parsed, incoming frames and reports are composed, and the log escapes are
 * checked in both directions. Each test takes its input from a data table and keeps nothing for
 * the next.
 */
#include <core/Escapes.h>
#include <core/SmsFrames.h>

#include <QTest>

using namespace ncsim;

// The device's side of the SMS frames: reading send frames, writing the rest.
class TestSmsFrames : public QObject {
    Q_OBJECT
private slots:
    void parseSend_data();
    void parseSend();
    void incoming_data();
    void incoming();
    void report_data();
    void report();
    void escapes_data();
    void escapes();
};

void TestSmsFrames::parseSend_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");

    // Spelled out in bytes so that the byte order is checked without toUtf16Le: 3000 is the type
    // 0, 3100 3100 the length 11, and 604F is U+4F60.
    QTest::newRow("11-digit number, Chinese text")
        << QByteArray::fromHex("30003100310031003300390030003000300030003000300030003000604F7D59") << true
        << "13900000000" << QString::fromUtf8("你好");
    QTest::newRow("9-digit number") << toUtf16Le(u"009123456789hi") << true << "123456789" << "hi";
    QTest::newRow("empty number") << toUtf16Le(u"000text") << true << "" << "text";
    QTest::newRow("empty text") << toUtf16Le(u"0031381") << true << "138" << "1";
    // The length 02 covers AB alone. Line breaks after it belong to the text and do not end the
    // frame.
    QTest::newRow("text with CR LF") << toUtf16Le(u"002AB\r\nx") << true << "AB" << "\r\nx";
    QTest::newRow("odd last byte dropped") << toUtf16Le(u"002ABc") + 'X' << true << "AB" << "c";
    // The length says 11, but just the five characters 12345 follow.
    QTest::newRow("ends inside the number") << toUtf16Le(u"01112345") << false << "" << "";
    QTest::newRow("type alone") << toUtf16Le(u"0") << false << "" << "";
    QTest::newRow("length letters") << toUtf16Le(u"0ab123") << false << "" << "";
    // A lenient integer parser would read -1 here, so both length characters have to be digits.
    QTest::newRow("minus in length") << toUtf16Le(u"0-1x") << false << "" << "";
    QTest::newRow("not a send frame") << toUtf16Le(u"1") << false << "" << "";
    QTest::newRow("empty") << QByteArray() << false << "" << "";
}

void TestSmsFrames::parseSend()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, number);
    QFETCH(QString, text);
    const auto frame = parseSendFrame(bytes);
    QCOMPARE(frame.has_value(), valid);
    // For a refused frame there is nothing to compare; the number and text columns are then
    // unused.
    if (frame) {
        QCOMPARE(frame->number, number);
        QCOMPARE(frame->text, text);
    }
}

void TestSmsFrames::incoming_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("frame");

    QTest::newRow("no time") << "13900000000" << "" << "ok" << "01113900000000" "00" "ok";
    // Reads as 0, 05, 10086, then 08, 24/01/01. The content has no length of its own and runs to
    // the end, line break included.
    QTest::newRow("short fields") << "10086" << "24/01/01" << "hi\r\nthere" << "00510086" "0824/01/01" "hi\r\nthere";
    // The type digit and two zero lengths remain, five characters in all.
    QTest::newRow("empty everything") << "" << "" << "" << "00000";
    // Nine characters still take two digits; ten need no padding.
    QTest::newRow("nine-character number and time") << "123456789" << "24/01/01," << "x"
                                                    << "009123456789" "0924/01/01," "x";
    QTest::newRow("ten-character number and time") << "1234567890" << "24/01/01,1" << ""
                                                   << "0101234567890" "1024/01/01,1";
}

void TestSmsFrames::incoming()
{
    QFETCH(QString, number);
    QFETCH(QString, time);
    QFETCH(QString, content);
    QFETCH(QString, frame);
    QCOMPARE(composeIncomingFrame(number, time, content), toUtf16Le(frame));
}

void TestSmsFrames::report_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("bytes");
    // The size is passed because a plain C string would end at the first zero byte.
    QTest::newRow("ok") << "ok" << QByteArray("1\0", 2);
    // An octal escape takes at most three digits, so \000 ends before the 3 and the bytes are 2,
    // 0, 3, 0. With a shorter escape the 3 would become part of it.
    QTest::newRow("fail:3") << "fail:3" << QByteArray("2\0003\0", 4);
    QTest::newRow("none") << "none" << QByteArray();
}

void TestSmsFrames::report()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, bytes);
    const auto parsed = parseReportMode(mode);
    QVERIFY(parsed);
    QCOMPARE(composeReport(*parsed), bytes);
    // The failure code is exactly one character: neither none nor two will do.
    QVERIFY(!parseReportMode(u"fail:"));
    QVERIFY(!parseReportMode(u"fail:12"));
}

void TestSmsFrames::escapes_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("line break") << "a\r\nb" << "a\\r\\nb";
    QTest::newRow("backslash") << "a\\b" << "a\\\\b";
    QTest::newRow("control") << QString(QChar(1)) << "\\x01";
}

void TestSmsFrames::escapes()
{
    QFETCH(QString, plain);
    QFETCH(QString, escaped);
    QCOMPARE(escapeForLog(plain), escaped);
    QCOMPARE(unescapeArgument(escaped), std::optional(plain));
    // \s is read as a space. A backslash at the end and \x with a single digit make the whole
    // argument invalid instead of passing through unchanged.
    QCOMPARE(unescapeArgument(u"a\\sb"), std::optional(QStringLiteral("a b")));
    QVERIFY(!unescapeArgument(u"bad\\"));
    QVERIFY(!unescapeArgument(u"\\x4"));
}

QTEST_APPLESS_MAIN(TestSmsFrames)
#include "tst_ncsim_frames.moc"
