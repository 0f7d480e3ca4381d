#include <widgets/IpAddressEdit.h>

#include <QValidator>

namespace platform {

namespace {

// Takes what typing may leave in the entry (isDottedIPv4Typing) and refuses
// the rest key by key. Every prefix of an accepted text is accepted too, so
// nothing is ever only "intermediate".
class TypingValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        return isDottedIPv4Typing(input) ? Acceptable : Invalid;
    }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Intermediate input ("192.168.") is allowed while typing; anything that can
    // no longer become an address is refused key by key. No length limit: the
    // validator holds typing to 15 characters, and a longer text set by code is
    // kept whole rather than cut into another value.
    setValidator(new TypingValidator(this));
}

}  // namespace platform
