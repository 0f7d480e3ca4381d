#include <protocol/config/Reply.h>

#include <net/Decimal.h>

#include <array>

namespace tidewell {

namespace {

// The device's table of field boundaries: 101 slots of 16-bit positions. Slot 0
// is the position before the first field; the ";" follow from slot 1 and the
// first CR comes last. Slots never written read as 0.
constexpr int kSlots = 101;
constexpr int kMaxPosition = 32767;

std::optional<qint16> readPt(QStringView value)
{
    // A decimal whole number with an optional sign, within 16 bits.
    static constexpr platform::DecimalRules kPt{.min = -32768, .max = 32767, .sign = true};
    const std::optional<qint64> number = platform::readDecimal(value, kPt);
    if (!number)
        return std::nullopt;
    return static_cast<qint16>(*number);
}

}  // namespace

std::span<const ReplyTag> replyTags()
{
    return kReplyTags;
}

DatagramKind classifyDatagram(QStringView text)
{
    if (!text.contains(u"OK\r\n"))
        return DatagramKind::Ignored;
    return text.contains(u"AT") ? DatagramKind::QueryReply : DatagramKind::Acknowledgement;
}

QString describe(ParseError error)
{
    switch (error) {
    case ParseError::None: return QStringLiteral("no error");
    case ParseError::NegativeLength: return QStringLiteral("a field ends before its value begins");
    case ParseError::BadNumber: return QStringLiteral("the communication mode is not a 16-bit whole number");
    case ParseError::TooManyFields: return QStringLiteral("more fields than the device's table holds");
    case ParseError::PositionOverflow: return QStringLiteral("a field separator beyond position 32767");
    }
    return {};
}

ParseResult ParseDeviceReply(QStringView text)
{
    std::array<int, kSlots> slot{};
    slot[0] = 2;
    int n = 1;

    // Positions count from 1, as the device's layout does.
    const qsizetype length = text.size();
    for (qsizetype i = 1; i <= length; ++i) {
        const QChar c = text[i - 1];
        const bool semicolon = c == u';';
        const bool cr = c == u'\r';
        if (!semicolon && !cr)
            continue;
        if (i > kMaxPosition)
            return {std::nullopt, ParseError::PositionOverflow};
        if (n >= kSlots)
            return {std::nullopt, ParseError::TooManyFields};
        slot[static_cast<size_t>(n)] = static_cast<int>(i);
        if (cr)
            break;
        ++n;
    }

    CDeviceNC record;
    for (int k = 0; k <= n; ++k) {
        if (k >= kSlots)
            return {std::nullopt, ParseError::TooManyFields};
        const int p = slot[static_cast<size_t>(k)];
        // The tag starts right after the separator at p (0-based index p).
        const QStringView rest = p < length ? text.mid(p) : QStringView();
        for (const ReplyTag& row : kReplyTags) {
            if (!rest.startsWith(row.tag))
                continue;
            if (k + 1 >= kSlots)
                return {std::nullopt, ParseError::TooManyFields};
            const int q = slot[static_cast<size_t>(k + 1)];
            const int L = static_cast<int>(row.tag.size());
            const int valueLength = q - p - L - 2;
            if (valueLength < 0)
                return {std::nullopt, ParseError::NegativeLength};
            // Value from position p + L + 2, i.e. index p + L + 1; a value that
            // would start past the end is empty, as the device's layout reads.
            const qsizetype start = p + L + 1;
            const QStringView value = start < length ? text.mid(start, qMin<qsizetype>(valueLength, length - start))
                                                     : QStringView();
            if (row.field == Field::Pt) {
                const std::optional<qint16> pt = readPt(value);
                if (!pt)
                    return {std::nullopt, ParseError::BadNumber};
                record.setPt(*pt);
            } else {
                record.setText(row.field, value.toString());
            }
            break;
        }
    }
    return {std::move(record), ParseError::None};
}

}  // namespace tidewell
