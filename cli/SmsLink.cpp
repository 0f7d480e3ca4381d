#include <cli/SmsLink.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace ncctl {

SmsLink::SmsLink(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    connect(&Winsock1, &platform::SocketControl::DataArrival, this, &SmsLink::Winsock1_DataArrival);
    connect(&Winsock1, &platform::SocketControl::CloseEvent, this, &SmsLink::Winsock1_Close);
    connect(&Winsock1, &platform::SocketControl::Error, this, &SmsLink::Winsock1_Error);
    connect(&Winsock1, &platform::SocketControl::ConnectEvent, this, [this] { m_connected = true; });
}

SmsLink::OpenFailure SmsLink::open(int timeoutMs, QString* reason)
{
    Winsock1.setProtocol(m_options.udp ? platform::SocketControl::Udp : platform::SocketControl::Tcp);
    Winsock1.setRemoteHost(m_options.address);
    Winsock1.setRemotePort(m_options.port);
    if (m_options.udp) {
        Winsock1.setLocalPort(m_options.localPort);
        if (const platform::SocketResult bound = Winsock1.Bind(); !bound) {
            *reason = QStringLiteral("%1: %2").arg(bound.number).arg(bound.description);
            return OpenFailure::Local;
        }
        return OpenFailure::None;
    }
    if (const platform::SocketResult started = Winsock1.Connect(); !started) {
        *reason = QStringLiteral("%1: %2").arg(started.number).arg(started.description);
        return OpenFailure::Remote;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    tick.setSingleShot(true);
    connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (!m_connected && !m_error && !deadline.hasExpired()) {
        tick.start(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (m_connected)
        return OpenFailure::None;
    *reason = m_error.value_or(QCoreApplication::translate("ncctl", "连接超时"));
    Winsock1.Close();
    return OpenFailure::Remote;
}

std::optional<SmsLink::SendFailure> SmsLink::send(const QByteArray& frame)
{
    if (const platform::SocketResult sent = Winsock1.SendData(frame); !sent)
        return SendFailure{QStringLiteral("%1: %2").arg(sent.number).arg(sent.description),
                           sent.number == platform::socketerror::NetworkUnreachable};
    return std::nullopt;
}

void SmsLink::Winsock1_DataArrival(qint32)
{
    const QByteArray frame = Winsock1.GetData();
    // Over UDP only the device's own datagrams are its frames.
    if (m_options.udp && Winsock1.RemoteHostIP() != m_options.address)
        return;
    if (onFrame)
        onFrame(frame);
}

void SmsLink::Winsock1_Close()
{
    if (onClosed)
        onClosed(QCoreApplication::translate("ncctl", "设备关闭了连接"));
}

void SmsLink::Winsock1_Error(qint16 number, const QString& description)
{
    const QString reason = QStringLiteral("%1: %2").arg(number).arg(description);
    if (!m_connected && !m_options.udp) {
        m_error = reason;
        return;
    }
    if (onClosed)
        onClosed(reason);
}

}  // namespace ncctl
