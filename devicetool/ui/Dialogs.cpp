#include <ui/Dialogs.h>

#include <net/SocketControl.h>
#include <protocol/config/Reply.h>
#include <ui/Controls.h>
#include <ui/EditionInfo.h>
#include <widgets/Lamp.h>
#include <widgets/Shell.h>

#include <QCheckBox>
#include <QDate>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace tidewell {

QIcon programIcon()
{
    static const QIcon icon = [] {
        QIcon result;
        for (const int size : {16, 32, 48}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            const qreal s = size / 32.0;
            painter.setPen(QPen(QColor(0x20, 0x30, 0x50), 1.5 * s));
            painter.setBrush(QColor(0x3a, 0x6e, 0xa5));
            painter.drawRoundedRect(QRectF(3 * s, 10 * s, 26 * s, 16 * s), 3 * s, 3 * s);
            painter.drawLine(QPointF(22 * s, 10 * s), QPointF(26 * s, 2 * s));  // the antenna
            painter.drawPixmap(QRectF(6 * s, 14 * s, 8 * s, 8 * s), platform::lampImage(platform::Lamp::On, 16),
                               QRectF(0, 0, 16, 16));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xe0, 0xe8, 0xf0));
            painter.drawRect(QRectF(17 * s, 16 * s, 9 * s, 4 * s));
            painter.end();
            result.addPixmap(pixmap);
        }
        return result;
    }();
    return icon;
}

void centreOverOwner(QWidget* dialog, const QWidget* owner)
{
    if (!owner)
        return;
    // Outer frames of both windows. A dialog that is being shown does not know
    // its frame yet (the window manager adds it later): take the main window's
    // frame, which the same window manager drew, as its measure.
    const QRect main = owner->frameGeometry();
    QRect self = dialog->frameGeometry();
    if (self == dialog->geometry()) {
        const QRect inner = owner->geometry();
        self = dialog->geometry().marginsAdded(QMargins(inner.left() - main.left(), inner.top() - main.top(),
                                                        main.right() - inner.right(), main.bottom() - inner.bottom()));
    }
    dialog->move(main.left() + main.width() / 2 - self.width() / 2, main.top() + main.height() / 2 - self.height() / 2);
}

namespace {

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

void fillWith(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

constexpr Qt::WindowFlags kFixedDialog =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
    | Qt::MSWindowsFixedSizeDialogHint;

}  // namespace

FrmConfig::FrmConfig(QWidget* owner, std::function<void(qint32)> setPort)
    : QDialog(owner, kFixedDialog), m_setPort(std::move(setPort))
{
    setObjectName(QStringLiteral("FrmConfig"));
    setWindowTitle(tr("NetConfig"));
    setWindowIcon(programIcon());
    setFixedSize(228, 115);
    Frame1 = named(new QGroupBox(tr("网络设置"), this), "Frame1", {8, 8, 145, 97});
    Check1 = named(new QCheckBox(tr("通过UDP广播发送"), Frame1), "Check1", {8, 24, 121, 25});
    Check1->setTristate(true);
    Check1->setCheckState(Qt::PartiallyChecked);
    Check1->setEnabled(false);
    Label1 = named(new QLabel(tr("远程端口："), Frame1), "Label1", {8, 60, 65, 17});
    Text1 = named(new QLineEdit(QString::number(kConfigPort), Frame1), "Text1", {72, 59, 57, 19});
    Command1 = named(new QPushButton(tr("确定"), this), "Command1", {160, 16, 57, 25});
    Command2 = named(new QPushButton(tr("取消"), this), "Command2", {160, 48, 57, 25});
    Command3 = named(new QPushButton(tr("默认值"), this), "Command3", {160, 80, 57, 25});
    Command1->setAutoDefault(false);
    Command2->setAutoDefault(false);
    Command3->setAutoDefault(false);

    connect(Command1, &QPushButton::clicked, this, &FrmConfig::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &FrmConfig::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &FrmConfig::Command3_Click);
}

void FrmConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        centreOverOwner(this, parentWidget());
    }
}

void FrmConfig::Command1_Click()
{
    // Only a port a datagram can go to is taken; anything else is refused and
    // the port in use stays as it was.
    const std::optional<qint32> port = platform::parsePort(Text1->text());
    if (!port || *port < 1) {
        platform::showMessage(this, tr("远程端口必须是1到65535之间的整数！"));
        Text1->setFocus();
        Text1->selectAll();
        return;
    }
    if (m_setPort)
        m_setPort(*port);
    accept();
}

void FrmConfig::Command2_Click()
{
    reject();
}

void FrmConfig::Command3_Click()
{
    Text1->setText(QString::number(kConfigPort));
}

frmAbout::frmAbout(QWidget* owner)
    : QDialog(owner, kFixedDialog)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(tr("关于Tidewell"));
    setWindowIcon(programIcon());
    setFixedSize(384, 196);

    picIcon = named(new QLabel(this), "picIcon", {16, 16, 32, 32});
    picIcon->setPixmap(programIcon().pixmap(32, 32));
    lblTitle = named(new QLabel(translated(edition().aboutTitle), this), "lblTitle", {72, 16, 296, 24});
    QFont titleFont = lblTitle->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(16);
    lblTitle->setFont(titleFont);
    setTextColour(lblTitle, QColor(0x00, 0x00, 0x00));
    lblDisclaimer = named(new QLabel(tr(kRightsNotice), this), "lblDisclaimer", {72, 52, 296, 17});
    setTextColour(lblDisclaimer, QColor(0x00, 0x00, 0x00));
    LbCorp = named(new QLabel(QString::fromLatin1(kCompanyName), this), "LbCorp", {72, 76, 296, 17});
    Label1 = named(new QLabel(QString::fromLatin1(kWebAddress), this), "Label1", {72, 100, 296, 17});
    setTextColour(Label1, QColor(0x00, 0x00, 0xFF));
    // The pointer shows an upward arrow over the web address.
    Label1->setCursor(Qt::UpArrowCursor);
    Label1->installEventFilter(this);

    // The separator: a grey line with a white one under it.
    auto* grey = named(new QFrame(this), "Line1_1", {8, 136, 368, 1});
    fillWith(grey, QColor(128, 128, 128));
    auto* white = named(new QFrame(this), "Line1_0", {8, 137, 368, 2});
    fillWith(white, QColor(255, 255, 255));

    cmdOK = named(new QPushButton(tr("OK"), this), "cmdOK", {288, 152, 84, 28});
    // Enter and Esc both close the box: OK is the default button, and a
    // dialog's Esc rejects it.
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
}

void frmAbout::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
}

void frmAbout::Form_Load()
{
    setWindowTitle(tr("关于%1").arg(translated(edition().title)));
    centreOverOwner(this, parentWidget());
    lblDisclaimer->setText(lblDisclaimer->text() + QString::number(QDate::currentDate().year()));
}

void frmAbout::cmdOK_Click()
{
    accept();
}

void frmAbout::Label1_Click()
{
    platform::openInShell(QUrl(Label1->text()));
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label1 && event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            Label1_Click();
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tidewell
