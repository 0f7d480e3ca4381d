#pragma once

#include <QStringView>

#include <optional>

namespace platform {

// The limited broadcast: every host on the link of the card it goes out of
// hears it, and no router passes it on.
inline constexpr QStringView kLimitedBroadcast = u"255.255.255.255";

// "a.b.c.d" with four decimal numbers 0..255, each written as the device
// writes it: ASCII digits, no leading zero, nothing before or after. The
// address as a number (a in the top byte), or nothing.
std::optional<quint32> parseDottedIPv4(QStringView text);

// True for such a text.
inline bool isDottedIPv4(QStringView text) { return parseDottedIPv4(text).has_value(); }

// True for what typing may leave in an address entry: empty, or at most four
// parts joined by dots, the first a number 0..255 and every other one such a
// number or (while the user edits it) empty. Every prefix of an address is
// such a text, so typing can always go on to a whole address, and a fifth
// part can never begin.
bool isDottedIPv4Typing(QStringView text);

}  // namespace platform
