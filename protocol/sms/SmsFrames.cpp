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

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The two-digit length field at `at`, when both characters are digits.
std::optional<qsizetype> twoDigits(QStringView text, qsizetype at)
{
    if (at + 2 > text.size() || !isAsciiDigit(text[at]) || !isAsciiDigit(text[at + 1]))
        return std::nullopt;
    return (text[at].unicode() - u'0') * 10 + (text[at + 1].unicode() - u'0');
}

// An incoming frame's header from `at`: where its number, its time and its
// content begin, when all of the header is there.
struct Header {
    qsizetype number = 0;  // index of the number
    qsizetype numberLength = 0;
    qsizetype time = 0;
    qsizetype timeLength = 0;
    qsizetype content = 0;
};

std::optional<Header> headerAt(QStringView text, qsizetype at)
{
    if (at >= text.size() || text[at] != u'0')
        return std::nullopt;
    const std::optional<qsizetype> n = twoDigits(text, at + 1);
    if (!n)
        return std::nullopt;
    const std::optional<qsizetype> t = twoDigits(text, at + 3 + *n);
    if (!t || at + 5 + *n + *t > text.size())
        return std::nullopt;
    return Header{at + 3, *n, at + 5 + *n, *t, at + 5 + *n + *t};
}

bool isPhoneNumber(QStringView number)
{
    if (number.startsWith(u'+'))
        number = number.sliced(1);
    return !number.isEmpty() && std::all_of(number.begin(), number.end(), isAsciiDigit);
}

bool sameForm(QStringView time, QStringView model)
{
    if (time.size() != model.size())
        return false;
    for (qsizetype i = 0; i < time.size(); ++i) {
        const bool digit = isAsciiDigit(model[i]);
        if (digit ? !isAsciiDigit(time[i]) : time[i] != model[i])
            return false;
    }
    return true;
}

// Where the incoming frame that starts at `at` ends: at the first place of
// its content that starts another frame of its header's form, else at the
// end of the text. A place that reads as a header with a sender but another
// number or time (or where the first frame's empty time says nothing) makes
// the read suspect, unless it only runs into the frame found after it: the
// digits of that frame's header read as one more loosely.
qsizetype incomingEnd(QStringView text, qsizetype at, bool& mayBeJoined)
{
    const std::optional<Header> first = headerAt(text, at);
    if (!first)
        return text.size();  // the parser's to refuse
    const QStringView time = text.sliced(first->time, first->timeLength);
    qsizetype looseEnd = text.size() + 1;  // the end of the first suspect header
    for (qsizetype p = first->content; p < text.size(); ++p) {
        const std::optional<Header> next = headerAt(text, p);
        if (!next || next->numberLength == 0)
            continue;
        if (!time.isEmpty() && isPhoneNumber(text.sliced(next->number, next->numberLength))
            && sameForm(text.sliced(next->time, next->timeLength), time)) {
            mayBeJoined = mayBeJoined || looseEnd <= p;
            return p;
        }
        looseEnd = std::min(looseEnd, next->content);
    }
    mayBeJoined = mayBeJoined || looseEnd <= text.size();
    return text.size();
}

}  // namespace

FrameSplit splitReceivedFrames(QByteArrayView bytes)
{
    const QString text = decodeUtf16Le(bytes);
    FrameSplit split;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = text.size();
        if (text[at] == u'1')
            end = at + 1;
        else if (text[at] == u'2')
            end = std::min(at + 2, text.size());
        else if (text[at] == u'0')
            end = incomingEnd(text, at, split.mayBeJoined);
        const qsizetype byteEnd = end == text.size() ? bytes.size() : 2 * end;
        split.frames.append(bytes.sliced(2 * at, byteEnd - 2 * at).toByteArray());
        at = end;
    }
    if (split.frames.isEmpty() && !bytes.isEmpty())
        split.frames.append(bytes.toByteArray());  // one odd byte: read as an empty frame
    return split;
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
