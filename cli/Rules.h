#pragma once

#include <protocol/SetCommand.h>

#include <QString>
#include <QStringList>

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
RulesVerdict checkRules(const tidewell::SetValues& values, bool fullEdition, const QStringList& otherAddresses,
                        bool idChanged);

}  // namespace ncctl
