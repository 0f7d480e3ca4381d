#pragma once

#include <QString>

#include <optional>

namespace ncsim {

// One log line per event: control characters become \r, \n, \t or \xHH and a
// backslash becomes \\, so a line break in a command never splits a log line.
QString escapeForLog(QStringView text);

// The inverse for arguments read from stdin, plus \s for a space (arguments
// are separated by spaces). Nothing for a broken escape.
std::optional<QString> unescapeArgument(QStringView text);

} // namespace ncsim
