#pragma once

#include <app/SmsService.h>

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QSocketNotifier;

namespace ncsim {


// Commands from stdin, one a line, that make the devices send SMS frames.
class Console : public QObject {
    Q_OBJECT
public:
    // sms may be null when the SMS side is off.
    Console(SmsService* sms, bool quitOnEof, QObject* parent = nullptr);

private:
    void Stdin_Activated();
    void runLine(const QString& line);

    // Each for every device, or for the one that "device A" before the command names.
    void runIncoming(const QStringList& args, DeviceFilter only);
    void runReport(const QStringList& args, DeviceFilter only);
    void runRaw(const QStringList& args, DeviceFilter only);
    void runClose(const QStringList& args, DeviceFilter only);
    void runReset(const QStringList& args, DeviceFilter only);
    void runFlood(const QStringList& args, DeviceFilter only);
    void runQuit(const QStringList& args, DeviceFilter only);

    SmsService* m_sms = nullptr;
    bool m_quitOnEof = false;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
};

} // namespace ncsim
