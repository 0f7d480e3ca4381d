#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <mutex>

// The daemon's log line outside the journal:
// "2026-12-31T18:07:06.450 nc.gateway.app: ready: 1 boxes", in local time.
//
// Qt's message pattern makes the local time afresh for every line, and
// glibc looks at /etc/localtime each time it is asked (TZ unset): a file
// system look-up per line, a fifth of the daemon's time while its boxes
// report. The local time of a whole second is kept here and made again
// when the second changes; a zone's offset changes only on a whole second,
// so every line reads as Qt's own would.
namespace gw {

class LogClock {
public:
    // "yyyy-MM-ddTHH:mm:ss.zzz" of the UTC milliseconds, in local time.
    QByteArray stamp(qint64 msSinceEpoch);

private:
    qint64 m_second = 0;
    bool m_known = false;
    QByteArray m_prefix;  // "yyyy-MM-ddTHH:mm:ss." of m_second
};

// Sends Qt's messages to standard error as lines of the form above, one
// write each, from any thread.
void installLogLines();

}  // namespace gw
