#include "IpAddressEdit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace platform {

namespace {

const QString kOctet = QStringLiteral("(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");

// What typing may leave in an entry: at most four parts, each a number 0..255
// or (while the user edits it) empty, so a fifth part can never begin. One
// expression for every entry of the program: its copies share the compiled
// pattern.
const QRegularExpression& typingPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(?:%1(?:\\.%1?){0,3})?$").arg(kOctet));
    return pattern;
}

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Intermediate input ("192.168.") is allowed while typing; anything that can
    // no longer become an address is refused key by key. No length limit: the
    // pattern holds typing to 15 characters, and a longer text set by code is
    // kept whole rather than cut into another value.
    setValidator(new QRegularExpressionValidator(typingPattern(), this));
}

bool isDottedIPv4(QStringView text)
{
    static const QRegularExpression full(QStringLiteral("^%1\\.%1\\.%1\\.%1$").arg(kOctet));
    return full.match(text).hasMatch();
}

}  // namespace platform
