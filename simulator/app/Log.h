#pragma once

#include <QString>

namespace ncsim {

// One event per stdout line, flushed at once: tests read the log while we run.
void logEvent(const QString& line);
void logError(const QString& line);
QString ipv4Text(quint32 address);

} // namespace ncsim
