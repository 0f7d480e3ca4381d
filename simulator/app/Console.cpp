/*
 * Turns lines typed on standard input into calls on the SMS service, without blocking the event
 * loop. A notifier wakes the reader, which empties the input into a buffer and cuts complete lines
 * from it. The first word of a line selects a handler from a table, and a leading "device
 * <address>" narrows the command to one device through a filter. The service pointer may be null;
 * this is checked before dispatch, so the handlers use it unchecked.
 */
#include <app/Console.h>

#include <app/Log.h>
#include <app/Options.h>
#include <app/SmsService.h>
#include <core/Escapes.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ncsim {

Console::Console(SmsService* sms, bool quitOnEof, QObject* parent)
    : QObject(parent)
    , m_sms(sms)
    , m_quitOnEof(quitOnEof)
{
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    // The read loop goes on until read() has nothing more, so the descriptor has to be
    // non-blocking or the event loop would hang there. The flag belongs to the open file
    // description and is seen by other processes that share this input.
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Console::Stdin_Activated);
}

void Console::Stdin_Activated()
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            m_buffer.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // At end of input the descriptor stays readable, so an enabled notifier would fire without
        // end. quit() only asks the event loop to stop; complete lines already in the buffer are
        // still run below.
        if (n == 0) {
            m_notifier->setEnabled(false);
            if (m_quitOnEof)
                QCoreApplication::quit();
        }
        break;
    }
    qsizetype eol = 0;
    while ((eol = m_buffer.indexOf('\n')) >= 0) {
        // Lines are cut as bytes and decoded afterwards, so a UTF-8 character split between two
        // reads is whole again by then. Trimming also removes the CR of a CR LF ending.
        const QString line = QString::fromUtf8(m_buffer.first(eol)).trimmed();
        m_buffer.remove(0, eol + 1);
        if (!line.isEmpty())
            runLine(line);
    }
}

void Console::runLine(const QString& line)
{
    using Handler = void (Console::*)(const QStringList&, DeviceFilter);
    struct Command {
        const char* name;
        Handler handler;
        // Also decides whether the command accepts the device prefix: "quit" needs no service and
        // is refused for one device.
        bool needsSms;
    };
    static constexpr Command kCommands[]{
        {"incoming", &Console::runIncoming, true}, {"report", &Console::runReport, true},
        {"raw", &Console::runRaw, true},           {"close", &Console::runClose, true},
        {"reset", &Console::runReset, true},       {"flood", &Console::runFlood, true},
        {"quit", &Console::runQuit, false},
    };
    // The line is trimmed and not empty, so there is at least one word. Runs of spaces are lost
    // here.
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    DeviceFilter only;
    const bool oneDevice = words.first() == QLatin1StringView("device");
    if (oneDevice) {
        // Three words are required so that a command name is left once the prefix is removed;
        // takeFirst() below relies on it.
        const auto address = words.size() >= 3 ? parseDeviceAddress(words.at(1)) : std::nullopt;
        if (!address) {
            logError(QStringLiteral("usage: device <address> <command...>"));
            return;
        }
        if (m_sms == nullptr) {
            logError(QStringLiteral("device: the SMS side is off"));
            return;
        }
        // An empty filter is what a command without the prefix passes on, so an unknown address
        // must end here and not go through as unfiltered.
        only = m_sms->deviceAt(*address);
        if (!only) {
            logError(QStringLiteral("device: no device at %1").arg(words.at(1)));
            return;
        }
        words.remove(0, 2);
    }
    const QString name = words.takeFirst();
    for (const Command& c : kCommands) {
        if (name != QLatin1StringView(c.name))
            continue;
        if (c.needsSms && m_sms == nullptr) {
            logError(QStringLiteral("%1: the SMS side is off").arg(name));
            return;
        }
        if (oneDevice && !c.needsSms) {
            logError(QStringLiteral("device: %1 is not for one device").arg(name));
            return;
        }
        (this->*c.handler)(words, only);
        return;
    }
    logError(QStringLiteral("unknown command: %1").arg(line));
}

void Console::runIncoming(const QStringList& args, DeviceFilter only)
{
    if (args.size() < 2) {
        logError(QStringLiteral("usage: incoming <number> <time> <content...>"));
        return;
    }
    const auto number = unescapeArgument(args.at(0));
    const auto time = unescapeArgument(args.at(1));
    // Everything from the third word on is joined with single spaces. With only number and time
    // given, the content is empty, which is allowed.
    const auto content = unescapeArgument(args.mid(2).join(QLatin1Char(' ')));
    // All three are decoded before anything is delivered, so one bad escape sends nothing.
    if (!number || !time || !content) {
        logError(QStringLiteral("incoming: bad escape"));
        return;
    }
    m_sms->deliverIncoming(*number, *time, *content, only);
}

void Console::runReport(const QStringList& args, DeviceFilter only)
{
    const auto mode = args.size() == 1 ? parseReportMode(args.at(0)) : std::nullopt;
    // The parser can also yield the kind None, which gives no report to deliver and is refused
    // like a bad word.
    if (!mode || mode->kind == ReportMode::Kind::None) {
        logError(QStringLiteral("usage: report ok|fail:X"));
        return;
    }
    m_sms->deliverReport(*mode, only);
}

void Console::runRaw(const QStringList& args, DeviceFilter only)
{
    // Joining the words allows "31 00" as well as "3100". The pattern has to come before fromHex,
    // which would skip bad characters silently; it demands whole pairs and at least one.
    const QString hex = args.join(QString());
    static const QRegularExpression kHex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    if (!kHex.match(hex).hasMatch()) {
        logError(QStringLiteral("usage: raw <hex bytes>"));
        return;
    }
    m_sms->deliverRaw(QByteArray::fromHex(hex.toLatin1()), only);
}

void Console::runClose(const QStringList&, DeviceFilter only)
{
    m_sms->closeConnections(only);
}

void Console::runReset(const QStringList&, DeviceFilter only)
{
    m_sms->resetConnections(only);
}

void Console::runFlood(const QStringList& args, DeviceFilter only)
{
    bool ok = false;
    const int count = args.isEmpty() ? 0 : args.at(0).toInt(&ok);
    struct Name { const char* name; Transport transport; };
    static constexpr Name kTransports[]{{"tcp", Transport::Tcp}, {"udp", Transport::Udp}, {"both", Transport::Both}};
    // A missing transport word means both, while an unknown one leaves this empty and leads to the
    // usage message: "flood 5" uses both, "flood 5 udp" only UDP, and "flood 5 x" is refused.
    std::optional<Transport> transport = args.size() < 2 ? std::optional(Transport::Both) : std::nullopt;
    for (const Name& n : kTransports) {
        if (args.size() == 2 && args.at(1) == QLatin1StringView(n.name))
            transport = n.transport;
    }
    // With no arguments ok is still false, so the placeholder count 0 is never used; a typed 0 is
    // accepted and passed on.
    if (!ok || count < 0 || !transport || args.size() > 2) {
        logError(QStringLiteral("usage: flood <count> [tcp|udp]"));
        return;
    }
    m_sms->startFlood(count, *transport, only);
}

void Console::runQuit(const QStringList&, DeviceFilter)
{
    QCoreApplication::quit();
}

} // namespace ncsim
