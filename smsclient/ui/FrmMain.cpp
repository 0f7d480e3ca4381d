#include <ui/FrmMain.h>

#include <net/SocketControl.h>
#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>
#include <widgets/Lamp.h>
#include <widgets/Shell.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

using namespace Qt::Literals::StringLiterals;

namespace {

// A two-digit length field carries the number in the send frame.

// The window's own icon: a letter in front of the modem box's antenna.
QIcon windowIconImage()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
    painter.drawLine(24, 3, 24, 12);
    painter.setBrush(QColor(0x00, 0x80, 0x00));
    painter.drawEllipse(QPointF(24, 3), 2, 2);
    painter.setPen(QPen(QColor(0x00, 0x00, 0x80), 1.5));
    painter.setBrush(QColor(0xFF, 0xFF, 0xE0));
    painter.drawRect(QRectF(3, 11, 24, 17));
    QPainterPath flap;
    flap.moveTo(3, 11);
    flap.lineTo(15, 21);
    flap.lineTo(27, 11);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);
    painter.end();
    return QIcon(pixmap);
}

void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    widget->setPalette(palette);
}

QString socketErrorText(qint16 number, const QString& description)
{
    return QCoreApplication::translate("FrmMain", "错误%1:%2").arg(QString::number(number), description);
}

// The edition's title as lupdate finds it; the window takes the text from the
// edition descriptor, where it is kept as written.
#if defined(SMSCLIENT_EDITION_LARKSPUR)
constexpr char kEditionContext[] = "sms::EditionLarkspur";
[[maybe_unused]] constexpr const char* kTitleSource =
    QT_TRANSLATE_NOOP("sms::EditionLarkspur", "Larkspur例子程序(V2.0)");
#else
constexpr char kEditionContext[] = "sms::EditionCorvid";
[[maybe_unused]] constexpr const char* kTitleSource = QT_TRANSLATE_NOOP("sms::EditionCorvid", "Corvid例子程序(V1.0)");
#endif

// One of the edition descriptor's texts in the program's language.
QString editionText(QStringView text)
{
    return QCoreApplication::translate(kEditionContext, text.toUtf8().constData());
}

// The program's path as a shell reads it, quoted when it holds anything but
// the characters of an ordinary path.
QString shellWord(const QString& path)
{
    static const QRegularExpression plain(u"^[A-Za-z0-9_./+-]+$"_s);
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

}  // namespace

QString FrmMain::programTitle()
{
    return editionText(sms::edition().title);
}

FrmMain::FrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FrameNetSet(new QGroupBox(tr("网络设置"), this)),
      FrameMode(new QGroupBox(FrameNetSet)),
      OptTCP(new QRadioButton(tr("TCP"), FrameMode)),
      OptUDP(new QRadioButton(tr("UDP"), FrameMode)),
      Label4(new QLabel(tr("IP地址:"), FrameNetSet)),
      TxtIP(new QLineEdit(u"192.168.1.24"_s, FrameNetSet)),
      Label6(new QLabel(tr("远程端口:"), FrameNetSet)),
      TxtRemotePort(new QLineEdit(QString::number(sms::kSmsPort), FrameNetSet)),
      Label7(new QLabel(tr("本地端口:"), FrameNetSet)),
      TxtLocalPort(new QLineEdit(QString::number(sms::kSmsLocalPort), FrameNetSet)),
      PicState(new QLabel(FrameNetSet)),
      CmdStart(new QPushButton(tr("连接网络"), FrameNetSet)),
      FrameSend(new QGroupBox(tr("发送短信"), this)),
      Label1(new QLabel(tr("对方号码:"), FrameSend)),
      TxtSendNum(new QLineEdit(u"13900000000"_s, FrameSend)),
      Label2(new QLabel(tr("短信内容:"), FrameSend)),
      Label5(new QLabel(tr("字数"), FrameSend)),
      Label3(new QLabel(u"2"_s, FrameSend)),
      TxtSendInfo(new QPlainTextEdit(u"你好"_s, FrameSend)),
      CmdSend(new QPushButton(tr("发送"), FrameSend)),
      FrameRecv(new QGroupBox(tr("接收到的短信"), this)),
      TxtRecvInfo(new QPlainTextEdit(FrameRecv)),
      Winsock1(new platform::SocketControl(this))
{
    struct Placement {
        QObject* control;
        const char* name;
        QRect geometry;  // relative to the control's container
    };
    const Placement placements[] = {
        {FrameNetSet, "FrameNetSet", {16, 16, 201, 177}},
        {FrameMode, "FrameMode", {16, 16, 169, 41}},
        {OptTCP, "OptTCP", {16, 16, 73, 17}},
        {OptUDP, "OptUDP", {88, 16, 65, 17}},
        {Label4, "Label4", {16, 65, 41, 17}},
        {TxtIP, "TxtIP", {80, 64, 105, 19}},
        {Label6, "Label6", {16, 89, 65, 17}},
        {TxtRemotePort, "TxtRemotePort", {80, 88, 105, 19}},
        {Label7, "Label7", {16, 113, 65, 17}},
        {TxtLocalPort, "TxtLocalPort", {80, 112, 105, 19}},
        {PicState, "PicState", {40, 148, 17, 17}},
        {CmdStart, "CmdStart", {80, 144, 81, 25}},
        {FrameSend, "FrameSend", {16, 200, 201, 201}},
        {Label1, "Label1", {16, 24, 65, 17}},
        {TxtSendNum, "TxtSendNum", {88, 23, 97, 19}},
        {Label2, "Label2", {16, 48, 65, 17}},
        {Label5, "Label5", {120, 50, 33, 17}},
        {Label3, "Label3", {152, 48, 33, 17}},
        {TxtSendInfo, "TxtSendInfo", {16, 72, 169, 89}},
        {CmdSend, "CmdSend", {56, 168, 81, 25}},
        {FrameRecv, "FrameRecv", {232, 16, 265, 385}},
        {TxtRecvInfo, "TxtRecvInfo", {8, 24, 249, 353}},
        {Winsock1, "Winsock1", {}},
    };
    for (const Placement& placement : placements) {
        placement.control->setObjectName(QString::fromLatin1(placement.name));
        if (auto* widget = qobject_cast<QWidget*>(placement.control))
            widget->setGeometry(placement.geometry);
    }

    setWindowTitle(editionText(sms::edition().caption));
    setWindowIcon(windowIconImage());
    resize(511, 411);

    OptTCP->setChecked(true);

    // The text boxes take whatever the user types, however long.
    for (QLineEdit* edit : {TxtIP, TxtRemotePort, TxtLocalPort, TxtSendNum})
        edit->setMaxLength(std::numeric_limits<int>::max());

    Label3->setAlignment(Qt::AlignCenter);
    // The counter's single-line border is the sunken edge of a bordered label,
    // drawn in the window's shades: a plain box would take the red of the text.
    Label3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label3->setLineWidth(1);
    setTextColour(Label3, QPalette::WindowText, QColor(0xFF, 0x00, 0x00));

    PicState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PicState->setFocusPolicy(Qt::TabFocus);

    TxtSendInfo->setTabChangesFocus(true);
    TxtRecvInfo->setTabChangesFocus(true);
    TxtRecvInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TxtRecvInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextColour(TxtRecvInfo, QPalette::Text, QColor(0x00, 0x00, 0xFF));
    // The log grows with every frame; an undo history of the program's own
    // appends would grow with it and undo nothing that the user typed.
    TxtRecvInfo->setUndoRedoEnabled(false);

    QWidget* const focusOrder[] = {TxtSendNum, TxtSendInfo, TxtRecvInfo, TxtIP, TxtRemotePort, OptTCP,
                                   OptUDP, CmdStart, CmdSend, PicState, TxtLocalPort};
    for (std::size_t i = 1; i < std::size(focusOrder); ++i)
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    TxtSendNum->setFocus();

    // An option's Click runs when it becomes the selected one, by mouse or
    // keyboard; clicking the option that is already selected changes nothing.
    // The protocol choice is one tab stop, on the selected option.
    const auto selectProtocol = [this](QRadioButton* option, void (FrmMain::*click)()) {
        connect(option, &QRadioButton::toggled, this, [this, option, click](bool checked) {
            option->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
            if (checked)
                (this->*click)();
        });
    };
    selectProtocol(OptTCP, &FrmMain::OptTCP_Click);
    selectProtocol(OptUDP, &FrmMain::OptUDP_Click);
    OptUDP->setFocusPolicy(Qt::ClickFocus);
    connect(CmdStart, &QPushButton::clicked, this, &FrmMain::CmdStart_Click);
    connect(CmdSend, &QPushButton::clicked, this, &FrmMain::CmdSend_Click);
    connect(TxtSendInfo, &QPlainTextEdit::textChanged, this, &FrmMain::TxtSendInfo_Change);
    connect(Winsock1, &platform::SocketControl::ConnectEvent, this, &FrmMain::Winsock1_Connect);
    connect(Winsock1, &platform::SocketControl::Error, this, &FrmMain::Winsock1_Error);
    connect(Winsock1, &platform::SocketControl::CloseEvent, this, &FrmMain::Winsock1_Close);
    connect(Winsock1, &platform::SocketControl::DataArrival, this, &FrmMain::Winsock1_DataArrival);
    connect(Winsock1, &platform::SocketControl::ArrivalsDone, this, &FrmMain::flushLog);

    FrmMain_Load();
}

FrmMain::~FrmMain()
{
    // Close before the controls go, so that no socket event reaches a window
    // that is half destroyed.
    Winsock1->disconnect(this);
    Winsock1->Close();
}

QString FrmMain::messageText() const
{
    QString text = TxtSendInfo->toPlainText();
    text.replace(u'\n', u"\r\n"_s);
    return text;
}

bool FrmMain::linkUp() const
{
    const qint16 state = Winsock1->State();
    return state != platform::SocketControl::Closed && state != platform::SocketControl::Closing;
}

void FrmMain::showLamp(int image)
{
    PicState->setPixmap(platform::lampImage(image));
}

void FrmMain::reportSocketFailure(const platform::SocketResult& result)
{
    platform::showMessage(this, socketErrorText(result.number, result.description));
}

void FrmMain::reportPortPrivilege(const platform::SocketResult& result)
{
    // On Linux a port below 1024 needs the privilege to bind it, and the
    // client's default port 1000 is one: say how to get it or how to do
    // without it, since the device sends to whatever port it is set to.
    const qint32 port = Winsock1->LocalPort();
    if (port <= 0 || port >= 1024) {
        reportSocketFailure(result);
        return;
    }
    const QString program = shellWord(QCoreApplication::applicationFilePath());
    platform::showMessage(this, socketErrorText(result.number, result.description) + u'\n'
                                    + tr("本地端口%1低于1024，普通用户需要绑定低端口的权限才能开启。\n"
                                         "以root身份运行以下命令，授予本程序该权限：\n"
                                         "setcap cap_net_bind_service=+ep %2\n"
                                         "或者改用1024及以上的本地端口，并把设备的远程端口设为同一端口。")
                                          .arg(QString::number(port), program));
}

void FrmMain::FrmMain_Load()
{
    showLamp(1);
}

void FrmMain::OptTCP_Click()
{
    CmdStart->setText(tr("连接网络"));
    if (Winsock1->Protocol() != platform::SocketControl::Tcp)
        Winsock1->setProtocol(platform::SocketControl::Tcp);
}

void FrmMain::OptUDP_Click()
{
    CmdStart->setText(tr("开启UDP"));
    if (Winsock1->Protocol() != platform::SocketControl::Udp)
        Winsock1->setProtocol(platform::SocketControl::Udp);
}

void FrmMain::CmdStart_Click()
{
    // A port text that does not read leaves the socket's port as it was.
    const auto setPort = [](const QLineEdit* edit, auto setter) {
        if (const std::optional<qint32> port = platform::parsePort(edit->text()))
            setter(*port);
    };

    if (OptTCP->isChecked()) {
        if (linkUp()) {
            Winsock1->Close();
            showLamp(1);
            CmdStart->setText(tr("连接网络"));
            OptTCP->setEnabled(true);
            OptUDP->setEnabled(true);
        } else {
            Winsock1->Close();
            Winsock1->setRemoteHost(TxtIP->text());
            setPort(TxtRemotePort, [this](qint32 port) { Winsock1->setRemotePort(port); });
            // A connection that fails is reported by the Error event.
            Winsock1->Connect();
            CmdStart->setText(tr("断开网络"));
            OptUDP->setEnabled(false);
        }
    }
    if (OptUDP->isChecked()) {
        if (linkUp()) {
            Winsock1->Close();
            showLamp(1);
            CmdStart->setText(tr("开启UDP"));
            OptTCP->setEnabled(true);
            OptUDP->setEnabled(true);
        } else {
            Winsock1->Close();
            Winsock1->setRemoteHost(TxtIP->text());
            setPort(TxtRemotePort, [this](qint32 port) { Winsock1->setRemotePort(port); });
            setPort(TxtLocalPort, [this](qint32 port) { Winsock1->setLocalPort(port); });
            // A port in use must not look like an open endpoint: say why and
            // stay closed, so that the user can pick another port.
            if (const platform::SocketResult bound = Winsock1->Bind(); !bound) {
                if (bound.number == platform::socketerror::Access)
                    reportPortPrivilege(bound);
                else
                    reportSocketFailure(bound);
                return;
            }
            CmdStart->setText(tr("关闭UDP"));
            OptTCP->setEnabled(false);
            showLamp(2);
        }
    }
}

void FrmMain::Winsock1_Connect()
{
    showLamp(2);
    CmdStart->setText(tr("断开网络"));
}

void FrmMain::Winsock1_Error(qint16 number, const QString& description)
{
    platform::showMessage(this, socketErrorText(number, description));
}

void FrmMain::Winsock1_Close()
{
    // The device has closed the connection: show the link as closed, so that
    // the next press connects again and a send is refused with a clear reason.
    Winsock1->Close();
    showLamp(1);
    CmdStart->setText(tr("连接网络"));
    OptTCP->setEnabled(true);
    OptUDP->setEnabled(true);
}

void FrmMain::CmdSend_Click()
{
    // Without a link nothing else about the message matters yet.
    const bool udpSelected = OptUDP->isChecked();
    const qint32 protocol = Winsock1->Protocol();
    const qint16 state = Winsock1->State();
    const bool allowed = (protocol == platform::SocketControl::Udp && udpSelected)
                         || state == platform::SocketControl::Connected;
    if (!allowed) {
        platform::showMessage(this, tr("网络连接已经断开，请重新连接！"));
        return;
    }
    const QString number = TxtSendNum->text();
    if (number.size() > sms::kMaxNumberLength) {
        platform::showMessage(this, QCoreApplication::translate(sms::kNumberTooLongContext, sms::kNumberTooLong));
        return;
    }
    const QByteArray frame = sms::buildSendFrame(number, messageText());
    // Under UDP the endpoint may not be open yet; the user must learn that the
    // message did not leave.
    if (const platform::SocketResult sent = Winsock1->SendData(frame); !sent)
        reportSocketFailure(sent);
}

void FrmMain::TxtSendInfo_Change()
{
    Label3->setText(QString::number(messageText().size()));
}

void FrmMain::Winsock1_DataArrival(qint32 /*bytesTotal*/)
{
    const QByteArray bytes = Winsock1->GetData();
    // The next press of CmdStart addresses whoever sent last, valid frame or not.
    TxtIP->setText(Winsock1->RemoteHostIP());
    TxtRemotePort->setText(QString::number(Winsock1->RemotePort()));
    const std::optional<QString> line = sms::parseReceivedFrame(bytes);
    if (!line)
        return;
    // A device can deliver thousands of frames in one pass of the socket over
    // what is waiting; the lines of the pass are collected and go into the log
    // together when the pass is over (the socket's ArrivalsDone, which follows
    // every pass that delivered anything), so that the log is laid out and its
    // view follows once per pass instead of once per line.
    m_pendingLog += *line;
}

void FrmMain::flushLog()
{
    if (m_pendingLog.isEmpty())
        return;
    const QString lines = std::exchange(m_pendingLog, QString());
    // Insert at the end instead of rebuilding the text: the log only grows,
    // and rebuilding it would cost more with every frame.
    QTextCursor end(TxtRecvInfo->document());
    end.movePosition(QTextCursor::End);
    // A caret already at the end (the usual case) is carried along by the
    // insert; only a caret that the user has put elsewhere is moved.
    const QTextCursor caret = TxtRecvInfo->textCursor();
    const bool caretAtEnd = !caret.hasSelection() && caret.position() == end.position();
    end.insertText(lines);
    if (!caretAtEnd)
        TxtRecvInfo->setTextCursor(end);
    // The user sees only where the log ends up: the view follows the caret
    // once for the whole pass.
    TxtRecvInfo->ensureCursorVisible();
}
