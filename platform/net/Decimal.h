#pragma once

#include <QStringView>
#include <QtGlobal>

#include <limits>
#include <optional>

namespace platform {

// How one kind of decimal field is written: the programs read octets, ports,
// frame lengths and the communication mode each by the rules of the peer that
// writes them. Digits are ASCII "0" to "9" only, whatever the rules.
struct DecimalRules {
    qint64 min = 0;
    qint64 max = std::numeric_limits<qint64>::max();
    qsizetype maxDigits = 0;    // 0: any number of digits
    bool leadingZeros = true;   // false: "0" alone, or no "0" first
    bool sign = false;          // a "+" or "-" may come first
    bool spacesAround = false;  // white space around the number is passed over
};

// The number that text holds by those rules, or nothing: no digit, another
// character, too many digits, or a number outside min..max.
std::optional<qint64> readDecimal(QStringView text, const DecimalRules& rules);

}  // namespace platform
