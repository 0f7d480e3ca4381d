#pragma once

#include "SetCommand.h"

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

// `values` in set-command order (the full edition's fourteen; a network-side
// device's save ignores the last). `otherAddresses`: the addresses of the
// other devices that the search found.
RulesVerdict checkRules(const tidewell::SetValues& values, bool fullEdition, const QStringList& otherAddresses);

}  // namespace ncctl
