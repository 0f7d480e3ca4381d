#pragma once

#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace platform {
class SocketControl;
struct SocketResult;
}

// The demo client's only window: the link to one NC device (TCP connection or
// UDP endpoint), the message to send, and the log of what the device reports.
// Creating the window opens no link; only CmdStart does.
class FrmMain : public QWidget {
    Q_OBJECT
public:
    explicit FrmMain(QWidget* parent = nullptr);
    ~FrmMain() override;

    // The controls, each also reachable by its name as objectName.
    QGroupBox* const FrameNetSet;
    QGroupBox* const FrameMode;
    QRadioButton* const OptTCP;
    QRadioButton* const OptUDP;
    QLabel* const Label4;
    QLineEdit* const TxtIP;
    QLabel* const Label6;
    QLineEdit* const TxtRemotePort;
    QLabel* const Label7;
    QLineEdit* const TxtLocalPort;
    QLabel* const PicState;
    QPushButton* const CmdStart;
    QGroupBox* const FrameSend;
    QLabel* const Label1;
    QLineEdit* const TxtSendNum;
    QLabel* const Label2;
    QLabel* const Label5;
    QLabel* const Label3;
    QPlainTextEdit* const TxtSendInfo;
    QPushButton* const CmdSend;
    QGroupBox* const FrameRecv;
    QPlainTextEdit* const TxtRecvInfo;
    platform::SocketControl* const Winsock1;

    // The program title in the program's language, for the window's message boxes.
    static QString programTitle();

    // The message text as the device is to send it: line breaks as CR LF.
    QString messageText() const;

private:
    void FrmMain_Load();
    void OptTCP_Click();
    void OptUDP_Click();
    void CmdStart_Click();
    void Winsock1_Connect();
    void Winsock1_Error(qint16 number, const QString& description);
    void Winsock1_Close();
    void CmdSend_Click();
    void TxtSendInfo_Change();
    void Winsock1_DataArrival(qint32 bytesTotal);

    // A link counts as up unless the socket is closed or the peer has closed it.
    bool linkUp() const;
    void showLamp(int image);
    // Puts the lines collected since the last call into the log at once and
    // brings its end into view.
    void flushLog();

    QString m_pendingLog;  // lines of the current receive pass, not yet shown
    void reportSocketFailure(const platform::SocketResult& result);
    // A bind that the system refused for want of the privilege to use the port.
    void reportPortPrivilege(const platform::SocketResult& result);
};
