#pragma once

#include "CDeviceNC.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace tidewell {

// "AT+TSQ" CR LF: the query every device answers with one datagram of its
// settings.
inline constexpr char kQuery[] = "AT+TSQ\r\n";

// What a datagram from a device is, by the receiver's two tests in their order:
// without "OK" CR LF it is nothing the tool reads; with it and without "AT" it
// acknowledges a set command; with both it is a query reply.
enum class DatagramKind { Ignored, Acknowledgement, QueryReply };
DatagramKind classifyDatagram(QStringView text);

// One row of the reply parser's tag table, tried in table order.
struct ReplyTag {
    QStringView tag;
    Field field;
};
std::span<const ReplyTag> replyTags();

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
