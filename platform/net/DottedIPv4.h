#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// One decimal number 0..255 as it stands in a dotted IPv4 text, for the entry
// widget that limits typing to what can still become an address.
QString ipv4OctetPattern();

// True for "a.b.c.d" with four decimal numbers 0..255.
bool isDottedIPv4(QStringView text);

}  // namespace platform
