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
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return encoder(text);
}

using namespace Qt::Literals::StringLiterals;

const QString kCrLf = QStringLiteral("\r\n");

#if defined(SMSCLIENT_EDITION_LARKSPUR)
const QString kExpectedTitle = QStringLiteral("Larkspur例子程序(V2.0)");
const QString kTimeoutText = QStringLiteral("短信发送无响应，已超时！");
const QString kBusyText = QStringLiteral("上一条短信正在发送中，请稍后再发！");
#else
const QString kExpectedTitle = QStringLiteral("Corvid例子程序(V1.0)");
const QString kTimeoutText = QStringLiteral("短信发送失败！");
const QString kBusyText = QStringLiteral("短信发送失败！");
#endif

}  // namespace

using OptionalLine = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalLine)

class TestSendFrame : public QObject {
    Q_OBJECT
private slots:
    void exampleByteForByte()
    {
        const QByteArray expected = QByteArray::fromHex(
            "30003100310031003300390030003000300030003000300030003000604F7D59");
        QCOMPARE(expected.size(), 32);
        QCOMPARE(sms::buildSendFrame(u"13900000000", u"你好"), expected);
    }

    void frames_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("frame");

        QTest::newRow("nine-digit number") << "123456789" << "hi" << "009123456789hi";
        QTest::newRow("ten-digit number") << "1234567890" << "hi" << "0101234567890hi";
        QTest::newRow("eleven-digit number") << "13900000000" << "x" << "01113900000000x";
        QTest::newRow("empty number") << "" << "text" << "000text";
        QTest::newRow("empty text") << "13900000000" << "" << "01113900000000";
        QTest::newRow("both empty") << "" << "" << "000";
        QTest::newRow("one-character number") << "5" << "a" << "0015a";
        QTest::newRow("line breaks kept") << "10086" << "ab\r\ncd" << "00510086ab\r\ncd";
        QTest::newRow("spaces kept") << " 139 " << " t " << "005 139  t ";
        QTest::newRow("99-character number") << QString(99, u'7') << "t" << u"099"_s + QString(99, u'7') + u"t"_s;
        QTest::newRow("100-character number") << QString(100, u'8') << "t" << u"0100"_s + QString(100, u'8') + u"t"_s;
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
    void lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<OptionalLine>("line");

        const auto row = [](const char* name, const QString& frame, const OptionalLine& line) {
            QTest::newRow(name) << utf16le(frame) << line;
        };
        const auto line = [](const QString& text) { return OptionalLine(text + kCrLf); };
        const OptionalLine dropped;

        row("incoming, no time", u"01113900000000" "00" "ok"_s, line(u"[时间][号码13900000000]ok"_s));
        row("incoming with time", u"01113900000000" "14" "24/05/01,12:00" "你好"_s,
            line(u"[时间24/05/01,12:00][号码13900000000]你好"_s));
        row("incoming, content with line breaks", u"00210" "01" "t" "a\r\nb\r\n"_s, line(u"[时间t][号码10]a\r\nb\r\n"_s));
        row("incoming, empty number and content", u"000" "00"_s, line(u"[时间][号码]"_s));
        row("incoming, frame ends inside the time", u"002ab" "05" "xyz"_s, line(u"[时间xyz][号码ab]"_s));
        row("incoming, frame ends at the time length", u"002ab" "03"_s, line(u"[时间][号码ab]"_s));
        row("incoming, one digit of the time length", u"002ab" "3"_s , line(u"[时间][号码ab]"_s));
        row("incoming, content starting with digits", u"0011" "02" "ab" "0042"_s, line(u"[时间ab][号码1]0042"_s));
        row("type alone", u"0"_s, dropped);
        row("one digit of the number length", u"01"_s, dropped);
        row("frame ends inside the number", u"011139"_s, dropped);
        row("frame ends right after the number", u"0021" "2"_s, dropped);
        row("number length of letters", u"0ab1" "00" "x"_s, dropped);
        row("number length minus one", u"0-1x" "00" "x"_s, dropped);
        row("time length of letters", u"001x" "zz" "x"_s, dropped);
        row("time length minus", u"001x" "-1" "x"_s, dropped);
        row("success", u"1"_s, line(u"短信发送成功！"_s));
        row("success with trailing characters", u"1whatever 2\r\n"_s, line(u"短信发送成功！"_s));
        row("failure without sub-code", u"2"_s, line(u"短信发送失败！"_s));
        row("failure 0", u"20"_s, line(u"短信内容太长！"_s));
        row("failure 0 with trailing characters", u"20abc"_s, line(u"短信内容太长！"_s));
        row("failure 1", u"21"_s, line(u"模块报告短信发送失败！"_s));
        row("failure 2", u"22"_s, line(kTimeoutText));
        row("failure 3", u"23"_s, line(kBusyText));
        row("failure 4", u"24"_s, line(u"短信发送失败！"_s));
        row("failure letter", u"2a"_s, line(u"短信发送失败！"_s));
        row("empty frame", u""_s, line(u"Unknow Error!"_s));
        row("type 3", u"3"_s, line(u"Unknow Error!"_s));
        row("type 9 with text", u"9hello"_s, line(u"Unknow Error!"_s));
        row("type letter", u"a"_s, line(u"Unknow Error!"_s));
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

        QTest::newRow("single byte is an empty frame") << QByteArray::fromHex("31") << OptionalLine(u"Unknow Error!\r\n"_s);
        QTest::newRow("odd byte behind a report") << QByteArray::fromHex("310041") << OptionalLine(u"短信发送成功！\r\n"_s);
        QTest::newRow("odd byte behind a sub-code") << QByteArray::fromHex("32003200")
                                                    + QByteArray::fromHex("33")
                                                    << OptionalLine(kTimeoutText + kCrLf);
        QTest::newRow("odd byte cut from content") << utf16le(u"0011" "00" "ab"_s) + QByteArray::fromHex("63")
                                                   << OptionalLine(u"[时间][号码1]ab\r\n"_s);
        QTest::newRow("odd byte is not a sub-code") << QByteArray::fromHex("320031") << OptionalLine(u"短信发送失败！\r\n"_s);
        QTest::newRow("big-endian report is not a report") << QByteArray::fromHex("0031")
                                                           << OptionalLine(u"Unknow Error!\r\n"_s);
        QTest::newRow("high byte set on the type") << QByteArray::fromHex("3101") << OptionalLine(u"Unknow Error!\r\n"_s);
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

class TestEdition : public QObject {
    Q_OBJECT
private slots:
    void titleAndCaption()
    {
        QCOMPARE(sms::edition().title.toString(), kExpectedTitle);
        QCOMPARE(sms::edition().caption.toString(), kExpectedTitle);
    }
};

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
        TestEdition test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_smsframes.moc"
