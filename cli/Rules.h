#pragma once

#include <protocol/config/SetCommand.h>

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace ncctl {

// The window's rules for a save, as the command line applies them: a refusal
// stops the save before anything is sent; findings ask, and the command line
// refuses unless forced.
struct RulesVerdict {
    std::optional<QString> refusal;
    QStringList findings;
};

// The one set of rules that the window's save applies too (CheckSave).
// `values` in set-command order (the full edition's fourteen; a network-side
// device's save ignores the last). `otherAddresses`: the addresses of the
// other devices that the search found. `idChanged`: the user named the
// hardware ID.
// A value named on the command line or in a file that the window's controls
// never give the field: the 4G mode is a check box ("0" clear, "1" ticked, "2"
// grey) and the baud rate one of the list's rates. A value that came from the
// device goes back as it came, so only what the user names is checked here.
// The refusal names the field.
std::optional<QString> refuseValue(QStringView name, const QString& value);

RulesVerdict checkRules(const tidewell::SetValues& values, bool fullEdition, const QStringList& otherAddresses,
                        bool idChanged);

}  // namespace ncctl
