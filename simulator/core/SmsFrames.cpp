/*
 * Builds and reads the SMS frames as text and converts them to and from UTF-16LE at the edges. All
 * lengths therefore count UTF-16 code units, not bytes, and a character outside the basic plane
 * counts as two.
 */
#include <core/SmsFrames.h>

namespace ncsim {

namespace {

// 7 gives "07", 11 gives "11" and 120 gives "120".
QString lengthField(qsizetype n)
{
    return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
}

// Accepts ASCII digits only, unlike QChar::isDigit, which also takes the decimal digits of other
// scripts.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

QByteArray toUtf16Le(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

QString fromUtf16Le(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes.at(i));
        const auto hi = static_cast<unsigned char>(bytes.at(i + 1));
        text.append(QChar(static_cast<char16_t>(lo | (hi << 8))));
    }
    return text;
}

std::optional<SendFrame> parseSendFrame(QByteArrayView bytes)
{
    const QString frame = fromUtf16Le(bytes);
    if (frame.size() < 3 || frame.at(0) != QLatin1Char('0') || !isDigit(frame.at(1)) || !isDigit(frame.at(2)))
        return std::nullopt;
    const qsizetype n = frame.mid(1, 2).toInt();
    // "00512345hi" has n = 5, so it needs at least 8 characters; the number is "12345" and the
    // text "hi". The text may be empty.
    if (frame.size() < 3 + n)
        return std::nullopt;
    return SendFrame{frame.mid(3, n), frame.mid(3 + n)};
}

QByteArray composeIncomingFrame(QStringView number, QStringView time, QStringView content)
{
    QString frame = QStringLiteral("0");
    frame += lengthField(number.size());
    frame += number;
    frame += lengthField(time.size());
    frame += time;
    frame += content;
    return toUtf16Le(frame);
}

std::optional<ReportMode> parseReportMode(QStringView text)
{
    if (text == QLatin1StringView("ok"))
        return ReportMode{ReportMode::Kind::Ok, {}};
    if (text == QLatin1StringView("none"))
        return ReportMode{ReportMode::Kind::None, {}};
    const QLatin1StringView fail("fail:");
    // The exact size refuses both "fail:" and "fail:12", and makes the at() below valid.
    if (text.startsWith(fail) && text.size() == fail.size() + 1)
        return ReportMode{ReportMode::Kind::Fail, text.at(fail.size())};
    return std::nullopt;
}

// A failure with sub-code "1" becomes "21", four bytes on the wire. An empty result means that
// there is nothing to send.
QByteArray composeReport(const ReportMode& mode)
{
    switch (mode.kind) {
    case ReportMode::Kind::Ok: return toUtf16Le(u"1");
    case ReportMode::Kind::Fail: return toUtf16Le(QString(QLatin1Char('2')) + mode.subCode);
    case ReportMode::Kind::None: return {};
    }
    return {};
}

} // namespace ncsim
