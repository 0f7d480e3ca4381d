#include <widgets/IpAddressEdit.h>

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace platform {

namespace {

// What typing may leave in an entry: at most four parts, each a number 0..255
// or (while the user edits it) empty, so a fifth part can never begin. One
// expression for every entry of the program: its copies share the compiled
// pattern.
const QRegularExpression& typingPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(?:%1(?:\\.%1?){0,3})?$").arg(ipv4OctetPattern()));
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

}  // namespace platform
