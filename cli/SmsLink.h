#pragma once

#include <net/SocketControl.h>
#include <protocol/sms/SmsFrames.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace ncctl {

// The SMS side of one device, as the demo client reaches it: a TCP connection
// to the device's port, or a UDP socket on a local port that sends to the
// device and takes what the device sends back. Each receive event is one frame.
class SmsLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString address;
        qint32 port = sms::kSmsPort;
        bool udp = false;
        qint32 localPort = sms::kSmsLocalPort;
    };
    enum class OpenFailure { None, Local, Remote };

    explicit SmsLink(Options options, QObject* parent = nullptr);

    // TCP: connects, waiting up to timeoutMs; UDP: binds the local port.
    OpenFailure open(int timeoutMs, QString* reason);
    struct SendFailure {
        QString reason;
        bool unreachable = false;  // no route leads to the device
    };
    std::optional<SendFailure> send(const QByteArray& frame);

    std::function<void(const QByteArray& frame)> onFrame;
    std::function<void(const QString& reason)> onClosed;  // the device closed the link or it failed

private:
    void Winsock1_DataArrival(qint32 bytesTotal);
    void Winsock1_Close();
    void Winsock1_Error(qint16 number, const QString& description);

    Options m_options;
    platform::SocketControl Winsock1;
    bool m_connected = false;
    std::optional<QString> m_error;
};

}  // namespace ncctl
