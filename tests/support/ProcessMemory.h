#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A process's resident memory as the kernel reports it in /proc/<pid>/status,
// in KiB; -1 where it cannot be read.
struct ProcessMemory {
    qint64 rssKiB = -1;  // resident now
    qint64 hwmKiB = -1;  // the highest resident size so far
};

// pid 0 is this process.
inline ProcessMemory processMemory(qint64 pid = 0)
{
    ProcessMemory memory;
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const auto value = [&line] { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong(); };
        if (line.startsWith("VmRSS:"))
            memory.rssKiB = value();
        else if (line.startsWith("VmHWM:"))
            memory.hwmKiB = value();
    }
    return memory;
}
