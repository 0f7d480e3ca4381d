/*
 * Plays the configuration side of every device in the table over one datagram socket. An arriving
 * datagram is matched as query, save or set command, then carried out for the addressed device or
 * for all of them. A set command is only remembered on the device; the save command moves it into
 * the settings, and later queries report those. The device's behaviour values can silence, delay,
 * repeat or alter the answers.
 */
#include <app/ConfigService.h>

#include <app/Log.h>
#include <core/Escapes.h>

#include <QTimer>

namespace ncsim {

ConfigService::ConfigService(DeviceTable& devices, quint32 ackFrom, quint32 seed, QObject* parent)
    : QObject(parent)
    , m_devices(devices)
    , m_socket(new PktInfoSocket(this))
    , m_ackFrom(ackFrom)
    , m_random(seed)
{
    connect(m_socket, &PktInfoSocket::datagramReceived, this, &ConfigService::Socket_DatagramReceived);
}

std::optional<QString> ConfigService::bind(quint16 port)
{
    return m_socket->bind(port);
}

void ConfigService::Socket_DatagramReceived(const QByteArray& data, quint32 destination, quint32 source, quint16 sourcePort)
{
    // A datagram to one device's address is that device's alone; one to any
    // other address (the broadcast, or a stand-in for it) reaches every device.
    const auto target = m_devices.indexOf(destination);
    auto forEachTarget = [&](auto&& action) {
        if (target) {
            action(m_devices.at(*target));
            return;
        }
        for (Device& d : m_devices.devices())
            action(d);
    };
    const QString from = QStringLiteral("%1:%2").arg(ipv4Text(source)).arg(sourcePort);

    if (data == kQuery) {
        logEvent(QStringLiteral("query %1 from %2").arg(ipv4Text(destination), from));
        forEachTarget([&](Device& d) { answerQuery(d, source, sourcePort); });
        return;
    }
    // Query and save must match the whole datagram, so one with extra bytes falls through to the
    // checks below.
    if (data == kSaveCommand) {
        forEachTarget([&](Device& d) { takeSave(d, source, sourcePort); });
        return;
    }
    if (data.startsWith(kSetPrefix)) {
        // Parsed once, before any device is touched: a malformed command changes nothing, gets no
        // answer and leaves a single log entry.
        const auto command = parseSetCommand(data);
        if (!command) {
            logEvent(QStringLiteral("set-invalid %1 from %2 %3")
                         .arg(ipv4Text(destination), from, escapeForLog(QString::fromLatin1(data))));
            return;
        }
        forEachTarget([&](Device& d) { takeSetCommand(d, *command, data, source, sourcePort); });
        return;
    }
    logEvent(QStringLiteral("unknown %1 from %2 %3")
                 .arg(ipv4Text(destination), from, escapeForLog(QString::fromLatin1(data))));
}

void ConfigService::answerQuery(Device& device, quint32 source, quint16 sourcePort)
{
    const DeviceBehaviour& b = device.behaviour;
    if (b.silent)
        return;
    const QByteArray reply = composeQueryReply(device.settings, ReplyOptions{b.omit, b.malformed});
    int delay = b.replyDelayMs;
    // Both bounds are included: a delay of 100 with a spread of 50 gives 100 to 150 ms. Without a
    // spread no random number is drawn.
    if (b.replySpreadMs > 0)
        delay += std::uniform_int_distribution<int>(0, b.replySpreadMs)(m_random);
    QList<QByteArray> datagrams{reply};
    if (b.duplicate)
        datagrams.append(reply);
    // The twin is a copy with another MAC, sent from the same address, and the device's own
    // settings stay as they are. Together with the duplicate this makes three datagrams.
    if (b.twinMac) {
        DeviceSettings twin = device.settings;
        twin.setValue(Field::MAC, *b.twinMac);
        datagrams.append(composeQueryReply(twin, ReplyOptions{b.omit, b.malformed}));
    }
    sendLater(delay, device.address, source, sourcePort, datagrams);
}

void ConfigService::takeSetCommand(Device& device, const SetCommand& command, const QByteArray& raw,
                                   quint32 source, quint16 sourcePort)
{
    logEvent(QStringLiteral("set %1 %2").arg(device.addressText, escapeForLog(QString::fromLatin1(raw))));
    // Stored before the silence check, so a silent device still takes the command and a later save
    // applies it. A second set command before the save replaces the first one entirely.
    device.pending = command;
    const DeviceBehaviour& b = device.behaviour;
    if (b.silent)
        return;
    const quint32 from = b.ack.kind == AckMode::Kind::Other ? m_ackFrom : device.address;
    sendLater(b.effectiveAckDelayMs(), from, source, sourcePort, composeAcks(command, raw, b.ack));
}

void ConfigService::takeSave(Device& device, quint32 source, quint16 sourcePort)
{
    // Clearing the pending command keeps a second save from applying it again. A save with nothing
    // pending is still logged and may be answered.
    if (device.pending) {
        applySetCommand(device.settings, *device.pending);
        device.pending.reset();
    }
    logEvent(QStringLiteral("save %1").arg(device.addressText));
    if (device.behaviour.saveAnswer && !device.behaviour.silent)
        sendLater(0, device.address, source, sourcePort, {QByteArray("OK\r\n")});
}

void ConfigService::sendLater(int delayMs, quint32 from, quint32 to, quint16 toPort, const QList<QByteArray>& datagrams)
{
    if (datagrams.isEmpty())
        return;
    // Without a delay the datagrams leave before this call returns.
    if (delayMs <= 0) {
        for (const QByteArray& d : datagrams)
            m_socket->send(from, to, toPort, d);
        return;
    }
    // The lambda holds copies, since the caller's list is gone when the timer fires. Having this
    // as the context object cancels the send if the service is destroyed first.
    QTimer::singleShot(delayMs, this, [this, from, to, toPort, datagrams] {
        for (const QByteArray& d : datagrams)
            m_socket->send(from, to, toPort, d);
    });
}

} // namespace ncsim
