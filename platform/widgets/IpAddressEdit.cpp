#include "IpAddressEdit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace platform {

namespace {
const QString kOctet = QStringLiteral("(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
}

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Intermediate input ("192.168.") is allowed while typing; anything that can
    // no longer become an address is refused key by key.
    const QRegularExpression partial(QStringLiteral("^(?:%1(?:\\.%1?){0,3})?$").arg(kOctet));
    setValidator(new QRegularExpressionValidator(partial, this));
    setMaxLength(15);
}

bool isDottedIPv4(QStringView text)
{
    static const QRegularExpression full(QStringLiteral("^%1\\.%1\\.%1\\.%1$").arg(kOctet));
    return full.match(text).hasMatch();
}

}  // namespace platform
