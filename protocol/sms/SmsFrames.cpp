#include <protocol/sms/SmsFrames.h>

#include <net/Decimal.h>
#include <protocol/sms/Edition.h>

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace sms {

namespace {

constexpr QStringView kLineEnd = u"\r\n";
constexpr QStringView kSent = u"短信发送成功！";
constexpr QStringView kSendFailed = u"短信发送失败！";
constexpr QStringView kUnknown = u"Unknow Error!";
constexpr QStringView kTimeOpen = u"[时间";
constexpr QStringView kNumberOpen = u"][号码";
constexpr QStringView kNumberClose = u"]";

QString join(std::initializer_list<QStringView> parts)
{
    qsizetype size = 0;
    for (const QStringView part : parts)
        size += part.size();
    QString text;
    text.reserve(size);
    for (const QStringView part : parts)
        text.append(part);
    return text;
}

// The field of `length` characters at 1-based `position`. The device may cut a
// frame short: a field that runs past the end is cut there, one that would
// start behind the end is empty.
QStringView field(QStringView frame, qsizetype position, qsizetype length)
{
    const qsizetype start = position - 1;
    if (start >= frame.size())
        return {};
    return frame.sliced(start, std::min(length, frame.size() - start));
}

QStringView rest(QStringView frame, qsizetype position)
{
    const qsizetype start = position - 1;
    return start >= frame.size() ? QStringView() : frame.sliced(start);
}

// A length field: decimal digits only, at least one of them.
std::optional<qsizetype> readLength(QStringView digits)
{
    static constexpr platform::DecimalRules kLength{.max = std::numeric_limits<qsizetype>::max()};
    const std::optional<qint64> value = platform::readDecimal(digits, kLength);
    if (!value)
        return std::nullopt;
    return static_cast<qsizetype>(*value);
}

// What one frame says, as views into it.
struct Reading {
    ReceivedFrame::Kind kind = ReceivedFrame::Kind::Unknown;
    QStringView number;
    QStringView time;
    QStringView content;
    QStringView code;
    QStringView text;  // the log text of a report
};

Reading report(ReceivedFrame::Kind kind, QStringView text)
{
    Reading reading;
    reading.kind = kind;
    reading.text = text;
    return reading;
}

std::optional<Reading> readIncoming(QStringView frame, std::span<const SubCodeText>)
{
    const std::optional<qsizetype> numberLength = readLength(field(frame, 2, 2));
    if (!numberLength)
        return std::nullopt;
    const qsizetype n = *numberLength;
    const QStringView number = field(frame, 4, n);
    const std::optional<qsizetype> timeLength = readLength(field(frame, 4 + n, 2));
    if (!timeLength)
        return std::nullopt;
    const qsizetype t = *timeLength;
    Reading reading;
    reading.kind = ReceivedFrame::Kind::Message;
    reading.number = number;
    reading.time = field(frame, 6 + n, t);
    reading.content = rest(frame, 6 + n + t);
    return reading;
}

std::optional<Reading> readSent(QStringView, std::span<const SubCodeText>)
{
    return report(ReceivedFrame::Kind::Sent, kSent);
}

std::optional<Reading> readFailure(QStringView frame, std::span<const SubCodeText> codes)
{
    Reading reading = report(ReceivedFrame::Kind::Failed, kSendFailed);
    if (frame.size() >= 2) {
        const QChar code = frame[1];
        reading.code = frame.sliced(1, 1);
        const auto known = std::find_if(codes.begin(), codes.end(),
                                        [code](const SubCodeText& entry) { return entry.code == code; });
        if (known != codes.end())
            reading.text = known->text;
    }
    return reading;
}

struct FrameType {
    QChar type;
    std::optional<Reading> (*read)(QStringView frame, std::span<const SubCodeText> codes);
};

constexpr FrameType kFrameTypes[] = {
    {u'0', readIncoming},
    {u'1', readSent},
    {u'2', readFailure},
};

std::optional<Reading> read(QStringView frame, std::span<const SubCodeText> codes)
{
    if (!frame.isEmpty()) {
        const QChar type = frame[0];
        for (const FrameType& entry : kFrameTypes) {
            if (entry.type == type)
                return entry.read(frame, codes);
        }
    }
    return report(ReceivedFrame::Kind::Unknown, kUnknown);
}

QString logLine(const Reading& reading)
{
    if (reading.kind == ReceivedFrame::Kind::Message)
        return join({kTimeOpen, reading.time, kNumberOpen, reading.number, kNumberClose, reading.content, kLineEnd});
    return join({reading.text, kLineEnd});
}

}  // namespace

QString decodeUtf16Le(QByteArrayView bytes)
{
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < units; ++i) {
        const auto low = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]));
        const auto high = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i + 1]));
        out[i] = QChar(static_cast<char16_t>(low | (high << 8)));
    }
    return text;
}

QByteArray encodeUtf16Le(QStringView text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        out[2 * i] = static_cast<char>(unit & 0xFF);
        out[2 * i + 1] = static_cast<char>(unit >> 8);
    }
    return bytes;
}

QByteArray buildSendFrame(QStringView number, QStringView text)
{
    const qsizetype n = number.size();
    const QString header = (n < 10 ? QStringLiteral("00") : QStringLiteral("0")) + QString::number(n);
    return encodeUtf16Le(join({header, number, text}));
}

std::optional<ReceivedFrame> readReceivedFrame(QByteArrayView bytes, std::span<const SubCodeText> failureSubCodes)
{
    const QString frame = decodeUtf16Le(bytes);
    const std::optional<Reading> reading = read(frame, failureSubCodes);
    if (!reading)
        return std::nullopt;
    ReceivedFrame result;
    result.kind = reading->kind;
    result.number = reading->number.toString();
    result.time = reading->time.toString();
    result.content = reading->content.toString();
    result.code = reading->code.toString();
    result.line = logLine(*reading);
    return result;
}

#if !defined(SMSCLIENT_EDITION_RUNTIME)
std::optional<QString> parseReceivedFrame(QByteArrayView bytes)
{
    const QString frame = decodeUtf16Le(bytes);
    const std::optional<Reading> reading = read(frame, failureSubCodes());
    if (!reading)
        return std::nullopt;
    return logLine(*reading);
}
#endif

}  // namespace sms
