#include <app/Log.h>

#include <QHostAddress>

#include <cstdio>

namespace ncsim {

void logEvent(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void logError(const QString& line)
{
    const QByteArray bytes = "ncsim: " + line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString ipv4Text(quint32 address)
{
    return QHostAddress(address).toString();
}

} // namespace ncsim
