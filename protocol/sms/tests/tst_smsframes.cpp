// Frames against the device's tables, built once per edition.
#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>

#include <QStringEncoder>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// An encoder independent of the one under test.
QByteArray utf16le(const QString& text)
{
    // Qt writes no byte order mark unless asked to, so the result is exactly two bytes per code
    // unit and can be compared with a bare frame.
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return encoder(text);
}

using namespace Qt::Literals::StringLiterals;

const QString kCrLf = QStringLiteral("\r\n");

#if defined(SMSCLIENT_EDITION_LARKSPUR)
// The macro picks the expected strings at compile time, so this test and the code under test must
// be built with the same setting or the edition's texts will not match.
const QString kExpectedTitle = QStringLiteral("Larkspur例子程序(V2.0)");
const QString kTimeoutText = QStringLiteral("短信发送无响应，已超时！");
const QString kBusyText = QStringLiteral("上一条短信正在发送中，请稍后再发！");
#else
const QString kExpectedTitle = QStringLiteral("Corvid例子程序(V1.0)");
// Here sub-codes 2 and 3 read the same as the general failure, so the rows for them expect the
// same line as a failure with no sub-code.
const QString kTimeoutText = QStringLiteral("短信发送失败！");
const QString kBusyText = QStringLiteral("短信发送失败！");
#endif

}  // namespace

using OptionalLine = std::optional<QString>;
// Lets the optional line be a test data column, which addColumn and QFETCH handle by meta type.
Q_DECLARE_METATYPE(OptionalLine)

class TestSendFrame : public QObject {
    Q_OBJECT
private slots:
    void exampleByteForByte()
    {
        // Two bytes per character, low byte first: "011" is the leading 0 and the number length
        // 11, then come the eleven digits, and 604F 7D59 are U+4F60 and U+597D. That makes 3 + 11
        // + 2 = 16 characters.
        const QByteArray expected = QByteArray::fromHex(
            "30003100310031003300390030003000300030003000300030003000604F7D59");
        // fromHex skips characters that are not hex digits, so a mistyped literal would only show
        // up as a wrong size.
        QCOMPARE(expected.size(), 32);
        QCOMPARE(sms::buildSendFrame(u"13900000000", u"你好"), expected);
    }

    void frames_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("frame");

        // The header is a 0 followed by the length padded to two digits. Nine characters give
        // "009" and ten give "010", so these two rows sit on either side of the padding.
        QTest::newRow("nine-digit number") << "123456789" << "hi" << "009123456789hi";
        QTest::newRow("ten-digit number") << "1234567890" << "hi" << "0101234567890hi";
        QTest::newRow("eleven-digit number") << "13900000000" << "x" << "01113900000000x";
        QTest::newRow("empty number") << "" << "text" << "000text";
        QTest::newRow("empty text") << "13900000000" << "" << "01113900000000";
        QTest::newRow("both empty") << "" << "" << "000";
        QTest::newRow("one-character number") << "5" << "a" << "0015a";
        QTest::newRow("line breaks kept") << "10086" << "ab\r\ncd" << "00510086ab\r\ncd";
        // Nothing is trimmed: the spaces count towards the length, so " 139 " is five characters
        // and gets the header "005".
        QTest::newRow("spaces kept") << " 139 " << " t " << "005 139  t ";
        QTest::newRow("99-character number") << QString(99, u'7') << "t" << u"099"_s + QString(99, u'7') + u"t"_s;
        // From 100 characters on, the length takes three digits and the header grows to four
        // characters, "0100". The number is neither cut nor refused.
        QTest::newRow("100-character number") << QString(100, u'8') << "t" << u"0100"_s + QString(100, u'8') + u"t"_s;
        // The emoji is one visible character but two UTF-16 code units, and both must come through
        // in order. The "0011" in front is the header "001" and the number "1".
        QTest::newRow("surrogate pair") << "1" << QString::fromUtf8("\xF0\x9F\x98\x80")
                                        << u"0011"_s + QString::fromUtf8("\xF0\x9F\x98\x80");
    }

    void frames()
    {
        QFETCH(QString, number);
        QFETCH(QString, text);
        QFETCH(QString, frame);
        const QByteArray bytes = sms::buildSendFrame(number, text);
        QCOMPARE(bytes, utf16le(frame));
        QCOMPARE(bytes.size(), 2 * frame.size());
    }
};

class TestReceivedFrame : public QObject {
    Q_OBJECT
private slots:
    // An incoming frame is 0, two digits of number length, the number, two digits of time length,
    // the time, then the content up to the end. A failure report is 2 and an optional sub-code, a
    // success report just 1. The adjacent literals in the rows mark these field borders.
    void lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<OptionalLine>("line");

        const auto row = [](const char* name, const QString& frame, const OptionalLine& line) {
            QTest::newRow(name) << utf16le(frame) << line;
        };
        const auto line = [](const QString& text) { return OptionalLine(text + kCrLf); };
        // An empty optional, meaning that the parser gives no line at all. This differs from the
        // "Unknow Error!" line, which is expected for an empty frame or an unknown type.
        const OptionalLine dropped;

        row("incoming, no time", u"01113900000000" "00" "ok"_s, line(u"[时间][号码13900000000]ok"_s));
        row("incoming with time", u"01113900000000" "14" "24/05/01,12:00" "你好"_s,
            line(u"[时间24/05/01,12:00][号码13900000000]你好"_s));
        // Line breaks in the content stay, and the closing one is still added, so this line ends
        // in two of them.
        row("incoming, content with line breaks", u"00210" "01" "t" "a\r\nb\r\n"_s, line(u"[时间t][号码10]a\r\nb\r\n"_s));
        row("incoming, empty number and content", u"000" "00"_s, line(u"[时间][号码]"_s));
        // A time length beyond the end is not an error: 05 is announced, three characters are
        // left, so the time is "xyz" and the content is empty.
        row("incoming, frame ends inside the time", u"002ab" "05" "xyz"_s, line(u"[时间xyz][号码ab]"_s));
        row("incoming, frame ends at the time length", u"002ab" "03"_s, line(u"[时间][号码ab]"_s));
        // A lone digit where the time length belongs still gives a line, with an empty time, and
        // the digit itself is not shown.
        row("incoming, one digit of the time length", u"002ab" "3"_s , line(u"[时间][号码ab]"_s));
        // The content begins right after the counted time, so its own digits "0042" must not be
        // read as another length field.
        row("incoming, content starting with digits", u"0011" "02" "ab" "0042"_s, line(u"[时间ab][号码1]0042"_s));
        // Up to the end of the number a short frame is dropped instead of being shown in part. The
        // last of these rows has length 02 and number "12" with nothing behind them; one more
        // character, as in "one digit of the time length", is enough for a line.
        row("type alone", u"0"_s, dropped);
        row("one digit of the number length", u"01"_s, dropped);
        row("frame ends inside the number", u"011139"_s, dropped);
        row("frame ends right after the number", u"0021" "2"_s, dropped);
        row("number length of letters", u"0ab1" "00" "x"_s, dropped);
        // A length field is two plain digits. A general number conversion would accept "-1" and
        // give a negative length, so both length fields have a row for the sign.
        row("number length minus one", u"0-1x" "00" "x"_s, dropped);
        row("time length of letters", u"001x" "zz" "x"_s, dropped);
        row("time length minus", u"001x" "-1" "x"_s, dropped);
        row("success", u"1"_s, line(u"短信发送成功！"_s));
        // Only the first character of a success report counts; whatever follows is ignored and
        // does not reach the line.
        row("success with trailing characters", u"1whatever 2\r\n"_s, line(u"短信发送成功！"_s));
        row("failure without sub-code", u"2"_s, line(u"短信发送失败！"_s));
        row("failure 0", u"20"_s, line(u"短信内容太长！"_s));
        // The sub-code is the single character behind the 2, so "abc" plays no part.
        row("failure 0 with trailing characters", u"20abc"_s, line(u"短信内容太长！"_s));
        row("failure 1", u"21"_s, line(u"模块报告短信发送失败！"_s));
        row("failure 2", u"22"_s, line(kTimeoutText));
        row("failure 3", u"23"_s, line(kBusyText));
        // A sub-code outside the table, digit or letter, falls back to the text of a failure
        // without one.
        row("failure 4", u"24"_s, line(u"短信发送失败！"_s));
        row("failure letter", u"2a"_s, line(u"短信发送失败！"_s));
        row("empty frame", u""_s, line(u"Unknow Error!"_s));
        row("type 3", u"3"_s, line(u"Unknow Error!"_s));
        row("type 9 with text", u"9hello"_s, line(u"Unknow Error!"_s));
        row("type letter", u"a"_s, line(u"Unknow Error!"_s));
        // U+FF10 is a digit to Unicode and to QChar::isDigit, but the type must be the ASCII
        // character.
        row("type full-width zero", u"０11"_s, line(u"Unknow Error!"_s));
    }

    void lines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(OptionalLine, line);
        QCOMPARE(sms::parseReceivedFrame(bytes), line);
    }

    // Byte pairs are little-endian code units; a last odd byte is not a character.
    void byteLevel_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<OptionalLine>("line");

        // One byte holds no whole code unit, so it decodes to an empty frame, although 31 alone
        // looks like the report "1".
        QTest::newRow("single byte is an empty frame") << QByteArray::fromHex("31") << OptionalLine(u"Unknow Error!\r\n"_s);
        QTest::newRow("odd byte behind a report") << QByteArray::fromHex("310041") << OptionalLine(u"短信发送成功！\r\n"_s);
        QTest::newRow("odd byte behind a sub-code") << QByteArray::fromHex("32003200")
                                                    + QByteArray::fromHex("33")
                                                    << OptionalLine(kTimeoutText + kCrLf);
        QTest::newRow("odd byte cut from content") << utf16le(u"0011" "00" "ab"_s) + QByteArray::fromHex("63")
                                                   << OptionalLine(u"[时间][号码1]ab\r\n"_s);
        // 3200 is the type 2, and the single 31 behind it is half a character. Taking it for
        // sub-code 1 would give another text.
        QTest::newRow("odd byte is not a sub-code") << QByteArray::fromHex("320031") << OptionalLine(u"短信发送失败！\r\n"_s);
        // Read low byte first, 00 31 is U+3100 and not the digit 1.
        QTest::newRow("big-endian report is not a report") << QByteArray::fromHex("0031")
                                                           << OptionalLine(u"Unknow Error!\r\n"_s);
        // 31 01 is U+0131. A parser that looked only at the low byte would report a success here.
        QTest::newRow("high byte set on the type") << QByteArray::fromHex("3101") << OptionalLine(u"Unknow Error!\r\n"_s);
        // Lengths count characters, not bytes: the 02 covers the four bytes 745e745e, and "x" is
        // left as the content.
        QTest::newRow("incoming with a CJK time") << utf16le(u"0011" "02"_s) + QByteArray::fromHex("745e745e") + utf16le(u"x"_s)
                                                 << OptionalLine(u"[时间年年][号码1]x\r\n"_s);
    }

    void byteLevel()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(OptionalLine, line);
        QCOMPARE(sms::parseReceivedFrame(bytes), line);
    }

    // What a sent frame becomes when a device echoes it back: an incoming message
    // frame without a time length field, so the number carries the text.
    void roundTripThroughDecoder()
    {
        const QString text = QStringLiteral("多行\r\n文本");
        QCOMPARE(sms::decodeUtf16Le(sms::buildSendFrame(u"139", text)), u"003139"_s + text);
    }
};

// What one TCP read may hold, as the gateway splits it.
class TestFrameSplit : public QObject {
    Q_OBJECT
    // An incoming-message frame with its two-digit length fields.
    static QString incoming(const QString& number, const QString& time, const QString& content)
    {
        // Width 2 is only a minimum, so number and time must stay below 100 characters for the
        // fields to hold. Time and content go in with one call, so a percent sign in the time is
        // not taken for the content's place marker.
        return u"0%1%2%3%4%5"_s.arg(number.size(), 2, 10, QLatin1Char('0')).arg(number)
            .arg(time.size(), 2, 10, QLatin1Char('0')).arg(time, content);
    }
    static QList<QByteArray> encoded(const QStringList& frames)
    {
        QList<QByteArray> out;
        for (const QString& f : frames)
            out.append(utf16le(f));
        return out;
    }

private slots:
    void split_data()
    {
        // The last column is the expected warning flag: set when the read is left in one piece
        // although it may contain a further message.
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<bool>("mayBeJoined");
        const QString t1 = u"2027-01-05 04:39:21"_s;
        const QString t2 = u"2027-01-05 04:39:58"_s;
        const QString a = incoming(u"13900000000"_s, t1, u"你好\r\nsee you at 8"_s);
        const QString b = incoming(u"13800000001"_s, t2, u"ok"_s);
        // The parts are glued together without any separator, as one read would hold them, and
        // must come back as the listed frames.
        const auto row = [](const char* name, const QStringList& parts, const QStringList& frames, bool joined) {
            QTest::newRow(name) << utf16le(parts.join(QString())) << encoded(frames) << joined;
        };
        row("a report alone", {u"1"_s}, {u"1"_s}, false);
        row("a failure alone", {u"23"_s}, {u"23"_s}, false);
        row("a failure without its sub-code", {u"2"_s}, {u"2"_s}, false);
        row("a report, then a message", {u"1"_s, a}, {u"1"_s, a}, false);
        // "23" is followed directly by the 0 that opens the message, so the splitter has to take
        // exactly one sub-code character.
        row("a failure, then a message", {u"23"_s, a}, {u"23"_s, a}, false);
        row("two reports", {u"1"_s, u"20"_s}, {u"1"_s, u"20"_s}, false);
        row("a message alone", {a}, {a}, false);
        row("two messages", {a, b}, {a, b}, false);
        QStringList seven;
        for (int i = 0; i < 7; ++i)
            seven.append(incoming(u"1390000000%1"_s.arg(i), u"2027-01-05 04:4%1:00"_s.arg(i), u"message %1"_s.arg(i)));
        row("seven messages", seven, seven, false);
        const QString empty = incoming(u"13900000000"_s, t1, QString());
        // With no content the next frame starts straight after the time, so a split must be
        // possible at the very first content position.
        row("a message with no content, then another", {empty, b}, {empty, b}, false);
        const QString plus = incoming(u"+8613800000001"_s, t2, u"ok"_s);
        row("a number with a plus", {a, plus}, {a, plus}, false);
        // From "011" on, the content resembles a header: length 11, then "3900000000" and a space
        // as the number, then "at" where a time length belongs. The row expects neither a cut nor
        // the flag.
        const QString digits = incoming(u"13900000000"_s, t1, u"code 0113900000000 at 0800"_s);
        row("digits in the content", {digits}, {digits}, false);
        const QString otherForm = incoming(u"13800000001"_s, u"27/01/05,04:39:58+32"_s, u"ok"_s);
        // This time is not in the form of the first message's time. The second message is then not
        // cut off, and the flag says so.
        row("a time of another form", {a, otherForm}, {a + otherForm}, true);
        const QString noNumber = incoming(u"bank"_s, t2, u"ok"_s);
        row("a number of letters", {a, noNumber}, {a + noNumber}, true);
        const QString untimed = incoming(u"13900000000"_s, QString(), u"ok"_s);
        // Both time lengths are 00, so there is no timestamp to recognise a second message by; the
        // read stays whole and is flagged.
        row("no time to compare", {untimed, untimed}, {untimed + untimed}, true);
        // An unknown type gives no length to cut at, so everything behind it stays in the same
        // frame, without the flag.
        row("a frame of no known type keeps the rest", {u"9"_s, a}, {u"9"_s + a}, false);
        row("a header cut short", {u"0111390"_s}, {u"0111390"_s}, false);

        // The stray byte is kept, not discarded, so that the frames put together still equal the
        // read.
        QByteArray odd = utf16le(u"1"_s + a) + 'x';
        QTest::newRow("a last odd byte stays with the last frame")
            << odd << QList<QByteArray>{utf16le(u"1"_s), utf16le(a) + 'x'} << false;
    }

    void split()
    {
        QFETCH(QByteArray, read);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(bool, mayBeJoined);
        const sms::FrameSplit split = sms::splitReceivedFrames(read);
        QCOMPARE(split.frames, frames);
        QCOMPARE(split.mayBeJoined, mayBeJoined);
    }
};

class TestEdition : public QObject {
    Q_OBJECT
private slots:
    void titleAndCaption()
    {
        // Title and caption are separate fields that must hold the same string.
        QCOMPARE(sms::edition().title.toString(), kExpectedTitle);
        QCOMPARE(sms::edition().caption.toString(), kExpectedTitle);
    }
};

// QTEST_MAIN runs a single class, so the four are run by hand. Results are combined with OR: a
// failure in one class does not stop the next, and the exit status is nonzero if any class failed.
// Each object is gone before the next is made.
int main(int argc, char** argv)
{
    int status = 0;
    {
        TestSendFrame test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestReceivedFrame test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestFrameSplit test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestEdition test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_smsframes.moc"
