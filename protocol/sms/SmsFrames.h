#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <protocol/sms/Edition.h>

#include <optional>
#include <span>

// The frames that the demo client and an NC device exchange: UTF-16LE text,
// one code unit per character, with no byte-order mark, terminator or length
// header around a frame.
namespace sms {

// The device's SMS port, over TCP and UDP alike.
inline constexpr qint32 kSmsPort = 1234;
// Over UDP the device sends its frames to this port of the client.
inline constexpr qint32 kSmsLocalPort = 1000;

// The longest recipient's number a send frame carries: its length goes in two
// decimal digits. What a front end says when a number is longer, in the
// context kNumberTooLongContext of its catalogue.
inline constexpr qsizetype kMaxNumberLength = 99;
inline constexpr char kNumberTooLongContext[] = "sms::SendFrame";
inline constexpr char kNumberTooLong[] = QT_TRANSLATE_NOOP("sms::SendFrame", "对方号码不能超过99个字符！");

// The frame that asks the device to send `text` to `number`: "0", the number's
// length in at least two decimal digits, the number, the text. Nothing is
// checked here; the window refuses numbers that the two-digit length field
// cannot carry.
QByteArray buildSendFrame(QStringView number, QStringView text);

// One frame from the device, field by field, beside its log line.
struct ReceivedFrame {
    enum class Kind { Message, Sent, Failed, Unknown };
    Kind kind = Kind::Unknown;
    QString number;   // Message: the sender's number
    QString time;     // Message: as the device wrote it
    QString content;  // Message
    QString code;     // Failed: the sub-code character, empty when the frame has none
    QString line;     // the log line, ending in CR LF
};

// The same reading as parseReceivedFrame, with the failure sub-codes of the
// edition named by the caller.
std::optional<ReceivedFrame> readReceivedFrame(QByteArrayView bytes, std::span<const SubCodeText> failureSubCodes);

#if !defined(SMSCLIENT_EDITION_RUNTIME)
// The log line (ending in CR LF) for one frame from the device, or nothing
// when an incoming-message frame carries a length field that is not a whole
// number, which the device never sends intact.
std::optional<QString> parseReceivedFrame(QByteArrayView bytes);
#endif

// Byte pairs read as little-endian code units; a last odd byte is ignored.
QString decodeUtf16Le(QByteArrayView bytes);
QByteArray encodeUtf16Le(QStringView text);

}  // namespace sms
