#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/stat.h>

// The namespace that scripts/netns-run makes holds only the loopback and nc0,
// whose other end nc1 is in the run's own router namespace; anywhere else a
// broadcast could leave the machine.
inline bool insideOwnNetworkNamespace()
{
    struct stat self {};
    struct stat init {};
    if (stat("/proc/self/ns/net", &self) == 0 && stat("/proc/1/ns/net", &init) == 0 && self.st_ino == init.st_ino
        && self.st_dev == init.st_dev)
        return false;
    QFile devices(QStringLiteral("/proc/net/dev"));
    if (!devices.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = devices.readAll().split('\n');
    int interfaces = 0;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        if (name != "lo" && name != "nc0" && name != "nc1")
            return false;
        ++interfaces;
    }
    return interfaces > 0;
}
