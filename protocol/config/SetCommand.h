#pragma once

#include <model/CDeviceNC.h>
#include <protocol/config/Reply.h>

#include <QString>
#include <QStringView>

#include <array>
#include <bitset>
#include <optional>
#include <span>

namespace tidewell {

// One field of the set command, in the order in which the command carries them:
// the rows of the field table (kReplyTags) that the command carries.
struct SetField {
    QStringView tag;    // as sent, ending in "="; the first carries the "AT" prefix
    QStringView token;  // what an acknowledgement holds to confirm the field
    Field field;        // the record field that takes the value after a save
    bool fullEditionOnly = false;  // a network-side device's command leaves it out
};
std::span<const SetField> setFields();

// Fourteen fields in the full edition, thirteen in the network-side edition.
inline constexpr int kSetFieldCount = [] {
    int count = 0;
    for (const ReplyTag& row : kReplyTags)
        count += row.inSetCommand ? 1 : 0;
    return count;
}();

// The command's values in field order, as texts.
using SetValues = std::array<QString, kSetFieldCount>;
// Which fields have been confirmed, by field order.
using AckSet = std::bitset<kSetFieldCount>;

// "AT+TSMAC=<mac>;+TSLIPADDR=<ip>;...;" CR LF, every field of this edition.
// Values go as they stand.
QString ComposeSetCommand(const SetValues& values);

// The firmware that a set command is written for. A network-side device takes
// the command without the full edition's own fields (the 4G mode) and
// acknowledges only the fields it takes. In the network-side build both are
// the same: it knows no other fields.
enum class DeviceEdition { Full, NetworkSide };

// The fields that the edition's command carries, by field order: the fields
// whose acknowledgement a save of such a device waits for.
AckSet carriedFields(DeviceEdition edition);

// The command as that edition's firmware takes it: the fields it carries, in
// field order, each as ComposeSetCommand writes it.
QString ComposeSetCommand(const SetValues& values, DeviceEdition edition);

// "AT&W" CR LF: stores the active configuration in the device.
QString ComposeSaveCommand();

// True for a datagram with "OK" CR LF and without "AT".
bool IsAcknowledgement(QStringView text);

// The fields whose tokens occur anywhere in an acknowledgement.
AckSet FindAckTokens(QStringView text);

// A value that holds ";", CR or LF would add or cut fields of the command, or
// start another command. The first such field, by field order, or nothing.
std::optional<int> FindUnsafeValue(const SetValues& values);

// Commands go out one byte per character: a character beyond Latin-1 would
// reach the device as "?". The first field holding one, or nothing.
std::optional<int> FindUnsendableValue(const SetValues& values);

}  // namespace tidewell
