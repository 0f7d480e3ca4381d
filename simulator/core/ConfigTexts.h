#pragma once

#include <core/DeviceFields.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace ncsim {

inline constexpr QByteArrayView kQuery{"AT+TSQ\r\n"};
inline constexpr QByteArrayView kSaveCommand{"AT&W\r\n"};
inline constexpr QByteArrayView kSetPrefix{"AT+TSMAC="};

struct SetField {
    QByteArray tag;    // without "=", e.g. "+TSMAC"; may be a tag the device does not know
    QByteArray value;
    friend bool operator==(const SetField&, const SetField&) = default;
};

struct SetCommand {
    QList<SetField> fields;
    bool hasTag(QByteArrayView tag) const;
};

// Reads a set command: "AT+TSMAC=" value ";" "+TSLIPADDR=" value ";" ... CR LF.
// A piece between ";" that does not start a new "+TAG=" belongs to the value
// before it: the tool sends a ";" typed into a box as it stands.
// Nothing when the text is not a set command or has no CR LF after its fields.
std::optional<SetCommand> parseSetCommand(QByteArrayView data);

// The pending settings become the device's settings: known tags only.
void applySetCommand(DeviceSettings& settings, const SetCommand& command);

struct ReplyOptions {
    QSet<Field> omit;       // fields left out of the reply
    bool malformed = false; // "+TSPT=" with an empty value, which the tool cannot read
};

// "AT" + "+TAG=value" joined by ";" + CR LF + "OK" CR LF.
QByteArray composeQueryReply(const DeviceSettings& settings, const ReplyOptions& options = {});

struct AckMode {
    enum class Kind { One, Split, Missing, None, Late, Echo, Other };
    Kind kind = Kind::One;
    QByteArray missingToken; // for Missing
    friend bool operator==(const AckMode&, const AckMode&) = default;
};

// "one", "split", "missing:+TSxxx", "none", "late", "echo", "other".
std::optional<AckMode> parseAckMode(QStringView text);
QString ackModeName(const AckMode& mode);

// The datagrams that acknowledge a set command. Every one but an echo holds
// "OK" CR LF and never "AT", so that the tool takes it for an acknowledgement;
// a tag that itself holds "AT" cannot be acknowledged and is left out.
QList<QByteArray> composeAcks(const SetCommand& command, QByteArrayView rawCommand, const AckMode& mode);

// What the tool requires of an acknowledgement.
bool isAcknowledgement(QByteArrayView datagram);

} // namespace ncsim
