#pragma once

#include <model/CDeviceNC.h>
#include <net/DottedIPv4.h>

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace tidewell {

// "AT+TSQ" CR LF: the query every device answers with one datagram of its
// settings.
inline constexpr char kQuery[] = "AT+TSQ\r\n";

// The UDP port every device takes the query, the set command and AT&W on.
inline constexpr qint32 kConfigPort = 5678;

// Where the query goes to reach every device: the limited broadcast, which
// each box on the link of a card hears.
inline constexpr QStringView kSearchEveryDevice = platform::kLimitedBroadcast;

// What a datagram from a device is, by the receiver's two tests in their order:
// without "OK" CR LF it is nothing the tool reads; with it and without "AT" it
// acknowledges a set command; with both it is a query reply.
enum class DatagramKind { Ignored, Acknowledgement, QueryReply };
DatagramKind classifyDatagram(QStringView text);

// One field of the device's configuration vocabulary. The reply names it by its
// tag; the set command carries it as the tag and "=", the first field behind
// the command prefix "AT"; an acknowledgement confirms it by holding the tag.
struct ReplyTag {
    QStringView tag;
    Field field;
    // The name the user knows the field by in messages (the panel's label
    // without its colon) and that name's translation context; none for a field
    // that no message names.
    const char* label = nullptr;
    const char* labelContext = "tidewell::SaveRules";
    // Whether the set command carries the field: the firmware version is only
    // ever reported.
    bool inSetCommand = true;
    // Only the full edition's firmware knows the field: a network-side device
    // neither reports it nor takes it in a set command.
    bool fullEditionOnly = false;
};

// The one table of the fields, in the order in which the reply parser tries the
// tags and the set command carries the fields. A tag that is not here is passed
// over by the parser.
inline constexpr ReplyTag kReplyTags[] = {
    {u"+TSMAC", Field::MAC, QT_TRANSLATE_NOOP("tidewell::SaveRules", "MAC地址")},
    {u"+TSLIPADDR", Field::LocalIPAddr, QT_TRANSLATE_NOOP("tidewell::SaveRules", "本地IP地址")},
    {u"+TSLPORT", Field::LocalPort, QT_TRANSLATE_NOOP("tidewell::SaveRules", "本地端口")},
    {u"+TSRIPADDR", Field::RemoteIPAddr, QT_TRANSLATE_NOOP("tidewell::SaveRules", "远程IP地址")},
    {u"+TSRPORT", Field::RemotePort, QT_TRANSLATE_NOOP("tidewell::SaveRules", "远程端口")},
    {u"+TSSUBNET", Field::SubNetMask, QT_TRANSLATE_NOOP("tidewell::SaveRules", "子网掩码")},
    {u"+TSGW", Field::GateWay, QT_TRANSLATE_NOOP("tidewell::SaveRules", "默认网关")},
    {u"+TSBAUD", Field::BaudRate, QT_TRANSLATE_NOOP("tidewell::SaveRules", "串口波特率")},
    {u"+TSSCA", Field::Sca, QT_TRANSLATE_NOOP("tidewell::SaveRules", "短信中心")},
    {u"+TSDNS", Field::DNS, QT_TRANSLATE_NOOP("tidewell::SaveRules", "DNS服务器")},
    {u"+TSPT", Field::Pt, QT_TRANSLATE_NOOP("tidewell::SaveRules", "通信模式")},
    {u"+TSID", Field::ID, QT_TRANSLATE_NOOP("tidewell::SaveRules", "硬件ID")},
    {u"+TSCRCODE", Field::CRCode, QT_TRANSLATE_NOOP("tidewell::SaveRules", "国家或地区代码")},
#if !TIDEWELL_NETWORK_SIDE
    // The full edition's own field is named in that edition's context, so the
    // other edition's catalogue does not carry it.
    {.tag = u"+TSCM",
     .field = Field::CDMAMode,
     .label = QT_TRANSLATE_NOOP("tidewell::EditionFull", "4G电信卡模式"),
     .labelContext = "tidewell::EditionFull",
     .fullEditionOnly = true},
    {.tag = u"+VER", .field = Field::Ver, .inSetCommand = false, .fullEditionOnly = true},
#endif
};
std::span<const ReplyTag> replyTags();

// The longest value a device holds in any field: its SMS centre number, an
// international number of at most 15 digits (E.164) with its prefix, "+" or
// "00", in 20 characters; the addresses take 15, the MAC 12. A message or a
// tooltip that shows what a device sent shows no more of one value than this.
inline constexpr qsizetype kLongestValue = 20;

// Why a reply could not be read. The device's reply is all or nothing: a
// failure yields no record at all.
enum class ParseError {
    None,
    NegativeLength,     // a known tag directly followed by ";" or the first CR
    BadNumber,          // "+TSPT" empty, not a whole number, or outside 16 bits
    TooManyFields,      // more than 99 ";" before the first CR
    PositionOverflow,   // a ";" or the first CR beyond position 32767
};
QString describe(ParseError error);

struct ParseResult {
    std::optional<CDeviceNC> record;
    ParseError error = ParseError::None;
    explicit operator bool() const { return record.has_value(); }
};

// Reads the settings on the first line of a reply ("AT", then tagged fields
// separated by ";" up to the first CR) into a new record.
ParseResult ParseDeviceReply(QStringView text);

}  // namespace tidewell
