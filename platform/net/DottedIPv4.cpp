#include <net/DottedIPv4.h>

#include <QRegularExpression>

namespace platform {

QString ipv4OctetPattern()
{
    return QStringLiteral("(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
}

bool isDottedIPv4(QStringView text)
{
    static const QRegularExpression full(QStringLiteral("^%1\\.%1\\.%1\\.%1$").arg(ipv4OctetPattern()));
    return full.match(text).hasMatch();
}

}  // namespace platform
