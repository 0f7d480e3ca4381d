#pragma once

#include <cli/Fields.h>
#include <protocol/config/SetCommand.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What set and apply write: a device's values with the user's changes, checked
// by the window's rules, for the set command of the device's firmware.
namespace ncctl {

// How long a save waits for the acknowledgements by default, as the window's does.
inline constexpr int kAckMs = 3000;

// A change of one field, as the command line or a file names it.
struct Change {
    QString name;
    QString value;
};

// True when the changes name the hardware ID.
bool namesId(const QList<Change>& changes);

// Checks a name for writing; the reason when it cannot be written.
std::optional<QString> refuseName(const QString& name);

// The firmware of a device the search found.
tidewell::DeviceEdition editionOf(bool full);

// The device's values after the changes, or the refusal.
std::optional<QString> applyChanges(const Device& device, bool full, const QList<Change>& changes,
                                    tidewell::SetValues* values);

// The command-line names of the fields in `set` and in `within`, in field order.
QStringList fieldNames(const tidewell::AckSet& set, const tidewell::AckSet& within);

// The rules of the window's save. A refusal, or findings unless forced,
// refuse: the reason, with nothing printed. Findings that are forced through
// are printed as notes.
std::optional<QString> refuseByRules(const tidewell::SetValues& values, bool full, const QStringList& others,
                                     bool idChanged, bool force);

}  // namespace ncctl
