/*
 * Declares the service that receives configuration datagrams, acts on a borrowed device table and
 * passes all its answers through one sending method.
 */
#pragma once

#include <app/Devices.h>
#include <app/PktInfoSocket.h>

#include <QObject>

#include <optional>
#include <random>

namespace ncsim {

// The devices' configuration port: queries, set commands and "AT&W".
class ConfigService : public QObject {
    Q_OBJECT
public:
    ConfigService(DeviceTable& devices, quint32 ackFrom, quint32 seed, QObject* parent = nullptr);

    std::optional<QString> bind(quint16 port);
    quint16 port() const { return m_socket->port(); }

private:
    void Socket_DatagramReceived(const QByteArray& data, quint32 destination, quint32 source, quint16 sourcePort);

    void answerQuery(Device& device, quint32 source, quint16 sourcePort);
    void takeSetCommand(Device& device, const SetCommand& command, const QByteArray& raw, quint32 source, quint16 sourcePort);
    void takeSave(Device& device, quint32 source, quint16 sourcePort);
    // Sends now, or after delayMs on a timer.
    void sendLater(int delayMs, quint32 from, quint32 to, quint16 toPort, const QList<QByteArray>& datagrams);

    // Not owned, so the table must outlive the service; set and save commands write into its
    // devices.
    DeviceTable& m_devices;
    PktInfoSocket* m_socket = nullptr;
    // Sender address for acknowledgements of devices whose ack kind is Other.
    quint32 m_ackFrom = 0;
    // Seeded by the caller, which makes the spread of reply delays repeatable.
    std::mt19937 m_random;
};

} // namespace ncsim
