#pragma once

// What the window's tests share: a recorder for message boxes, devices that a
// test plays by hand on loopback addresses, the texts such devices send, and a
// fixture that opens the main window aimed at loopback and checks that nothing
// is left open behind it.

#include <model/CollectionNC.h>
#include <support/MessageRecorder.h>
#include <ui/frmMain.h>
#include <widgets/Shell.h>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QListWidgetItem;

// One device played by the test: a UDP socket on one loopback address that
// records what reaches it and hands every datagram to onDatagram.
class DevicePeer : public QObject {
    Q_OBJECT
public:
    explicit DevicePeer(QObject* parent = nullptr);

    bool bind(const QString& address, quint16 port = 0);
    QString address() const { return m_socket.localAddress().toString(); }
    quint16 port() const { return m_socket.localPort(); }

    // What reached the device, oldest first.
    QList<QByteArray> received() const;
    // Sends one datagram from this device to 127.0.0.1:port, where the window listens.
    bool sendTo(const QByteArray& data, quint16 port);

    std::function<void(const QNetworkDatagram&)> onDatagram;

private:
    void Socket_ReadyRead();
    QUdpSocket m_socket;
    QList<QByteArray> m_received;
};

// Devices on the given loopback addresses, all on one port as real devices
// are; empty when no common free port was found.
std::vector<std::unique_ptr<DevicePeer>> makePeers(const QStringList& addresses);

// A query reply: "AT", the tagged fields separated by ";", CR LF, "OK" CR LF.
using ReplyFields = QList<std::pair<QByteArray, QByteArray>>;
QByteArray replyDatagram(const ReplyFields& fields);
// A reply whose every value the save rules take as it stands: a device at
// 192.168.1.20/24 with its gateway, remote host and DNS on its own LAN.
QByteArray saveableReply(const QByteArray& mac = "001122334455");

// The acknowledgement tokens of this edition's set command, in command order.
QList<QByteArray> ackTokens();
// One acknowledgement that confirms the given tokens.
QByteArray ackDatagram(const QList<QByteArray>& tokens);

// The tokens whose flags are set, in command order.
QList<QByteArray> confirmedTokens(const tidewell::AckFlags& flags);

// True for a datagram that the window sent as a set command or a save command.
bool isSetCommand(const QByteArray& data);
bool isSaveCommand(const QByteArray& data);

QList<QWidget*> visibleTopLevels();

// Opens the main window aimed at loopback (never the broadcast) and closes it.
class WindowFixture : public QObject {
    Q_OBJECT
protected:
    std::unique_ptr<MessageRecorder> messages;
    std::unique_ptr<QuestionRecorder> questions;  // answers "否" unless a test says otherwise
    std::unique_ptr<tidewell::frmMain> window;

    // The start-up search goes to address:port.
    void openWindow(const QString& address, quint16 port);
    // Closes (the registry goes with the window) and checks that no window is left.
    void closeWindow();

    QString panel(int index) const;
    QStringList listed() const;
    QListWidgetItem* itemOf(const QString& address) const;
    // Selects the device's item and clicks it, as the user does.
    void clickDevice(const QString& address);
    static tidewell::CollectionNC::Record recordOf(const QString& address);
    // A copy of the device's record; without one, a record that no device sends
    // (its MAC says so), so that a missing record fails a comparison cleanly.
    static tidewell::CDeviceNC stored(const QString& address);
};

// Runs each test object in turn; the exit code of all of them.
int runTests(int argc, char** argv, const std::vector<QObject*>& tests);
