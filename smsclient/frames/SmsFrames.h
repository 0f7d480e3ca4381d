#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The frames that the demo client and an NC device exchange: UTF-16LE text,
// one code unit per character, with no byte-order mark, terminator or length
// header around a frame.
namespace sms {

// The frame that asks the device to send `text` to `number`: "0", the number's
// length in at least two decimal digits, the number, the text. Nothing is
// checked here; the window refuses numbers that the two-digit length field
// cannot carry.
QByteArray buildSendFrame(QStringView number, QStringView text);

// The log line (ending in CR LF) for one frame from the device, or nothing
// when an incoming-message frame carries a length field that is not a whole
// number, which the device never sends intact.
std::optional<QString> parseReceivedFrame(QByteArrayView bytes);

// Byte pairs read as little-endian code units; a last odd byte is ignored.
QString decodeUtf16Le(QByteArrayView bytes);
QByteArray encodeUtf16Le(QStringView text);

}  // namespace sms
