#include <net/DottedIPv4.h>

#include <net/Decimal.h>

#include <QList>

namespace platform {

namespace {

// Read by hand rather than by a regular expression: every address entry
// checks its text at each change, the first of them while the window opens,
// and a compiled pattern costs the start-up more than these few comparisons.
// An octet as the device writes it: one to three digits, no leading zero.
constexpr DecimalRules kOctet{.max = 255, .maxDigits = 3, .leadingZeros = false};

std::optional<quint32> readPart(QStringView part)
{
    const std::optional<qint64> value = readDecimal(part, kOctet);
    if (!value)
        return std::nullopt;
    return static_cast<quint32>(*value);
}

}  // namespace

std::optional<quint32> parseDottedIPv4(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QStringView part : parts) {
        const std::optional<quint32> number = readPart(part);
        if (!number)
            return std::nullopt;
        address = (address << 8) | *number;
    }
    return address;
}

bool isDottedIPv4Typing(QStringView text)
{
    if (text.isEmpty())
        return true;
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() > 4 || !readPart(parts.front()))
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (!parts[i].isEmpty() && !readPart(parts[i]))
            return false;
    }
    return true;
}

}  // namespace platform
