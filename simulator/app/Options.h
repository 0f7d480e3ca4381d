#pragma once

#include <core/DeviceProfile.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

class QCommandLineParser;

namespace ncsim {

// What the command line asks for. The defaults are not here: each lives once,
// in the option table, where the help text shows it too.
struct Options {
    QList<quint32> addresses;
    quint16 port = 0;
    QString settingsFile;
    DeviceBehaviour behaviour;
    QSet<quint32> malformed;
    bool malformedAll = false;
    QSet<quint32> silent;
    QSet<quint32> twins;
    std::optional<quint32> ackFrom;
    quint32 seed = 0;
    bool sms = true;
    quint16 smsPort = 0;
    QString airLog;
    bool receiveTimes = false;
    int incomingEveryMs = 0;
    int maxRuntimeS = 0;
    bool quitOnEof = false;
};

// Every option of the table, with its help text and default.
void declareOptions(QCommandLineParser& parser);

// The options of a processed parser, or the error text.
std::optional<QString> readOptions(const QCommandLineParser& parser, Options& options);

// A device address as every tool of ours writes it: four decimal numbers.
std::optional<quint32> parseDeviceAddress(QStringView text);

} // namespace ncsim
