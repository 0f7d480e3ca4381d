#include "IpAddressEdit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace platform {

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Intermediate input ("192.168.") is allowed while typing; anything that can
    // no longer become an address is refused key by key.
    const QRegularExpression partial(QStringLiteral("^(?:%1(?:\\.%1?){0,3})?$").arg(ipv4OctetPattern()));
    setValidator(new QRegularExpressionValidator(partial, this));
    setMaxLength(15);
}

}  // namespace platform
