#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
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

// The frames that one receive event of a TCP link may hold when the link
// does not read each event as one frame, as the gateway must not: the box
// writes its frames with no length or delimiter, and TCP may deliver two in
// one read. A report ("1", or "2" with its sub-code) ends where its sub-code
// does, and what follows is the next frame. An incoming message's content
// runs to the end of the read unless it holds, from some character on,
// exactly another incoming frame's header: a "0", a number of digits (a "+"
// before them at most) with its length, and a time of the very form of the
// first frame's time (its length, its digits where the first has digits, its
// other characters the same). The first such place ends the message; a
// place that reads as a header only loosely (other lengths, another form of
// time) does not, but says that frames may be joined there. An empty time
// gives no form to compare: such messages are never split.
struct FrameSplit {
    QList<QByteArray> frames;  // in order; a last odd byte stays with the last
    bool mayBeJoined = false;
};
FrameSplit splitReceivedFrames(QByteArrayView bytes);

// Byte pairs read as little-endian code units; a last odd byte is ignored.
QString decodeUtf16Le(QByteArrayView bytes);
QByteArray encodeUtf16Le(QStringView text);

}  // namespace sms
