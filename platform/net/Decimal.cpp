#include <net/Decimal.h>

namespace platform {

std::optional<qint64> readDecimal(QStringView text, const DecimalRules& rules)
{
    QStringView digits = rules.spacesAround ? text.trimmed() : text;
    bool negative = false;
    if (rules.sign && !digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    if (rules.maxDigits > 0 && digits.size() > rules.maxDigits)
        return std::nullopt;
    if (!rules.leadingZeros && digits.size() > 1 && digits.front() == u'0')
        return std::nullopt;

    // The largest magnitude the sign allows: reading stops as soon as the
    // digits pass it, so a page of digits neither overflows nor takes long.
    quint64 limit = 0;
    if (!negative)
        limit = rules.max < 0 ? 0 : static_cast<quint64>(rules.max);
    else if (rules.min < 0)
        limit = static_cast<quint64>(-(rules.min + 1)) + 1;
    quint64 magnitude = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        if (digit > limit || magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    qint64 value = static_cast<qint64>(magnitude);
    if (negative && magnitude > 0)
        value = -static_cast<qint64>(magnitude - 1) - 1;  // the most negative number too
    if (value < rules.min || value > rules.max)
        return std::nullopt;
    return value;
}

}  // namespace platform
