#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QSocketNotifier;

namespace ncsim {

class SmsService;

// Commands from stdin, one a line, that make the devices send SMS frames.
class Console : public QObject {
    Q_OBJECT
public:
    // sms may be null when the SMS side is off.
    Console(SmsService* sms, bool quitOnEof, QObject* parent = nullptr);

private:
    void Stdin_Activated();
    void runLine(const QString& line);

    void runIncoming(const QStringList& args);
    void runReport(const QStringList& args);
    void runRaw(const QStringList& args);
    void runClose(const QStringList& args);
    void runReset(const QStringList& args);
    void runFlood(const QStringList& args);
    void runQuit(const QStringList& args);

    SmsService* m_sms = nullptr;
    bool m_quitOnEof = false;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
};

} // namespace ncsim
