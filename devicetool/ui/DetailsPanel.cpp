// The details panel: the settings of the device selected in the list, in
// editable controls that the save reads back.

#include <protocol/config/SaveRules.h>
#include <ui/Controls.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <ui/PanelFields.h>
#include <widgets/IpAddressEdit.h>
#include <widgets/Shell.h>
#include <widgets/StatusBar.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>

namespace tidewell {

namespace {

QLabel* label(const QString& text, const char* name, QWidget* parent)
{
    return named(new QLabel(text, parent), name);
}

QGroupBox* captionlessFrame(const char* name, QWidget* parent)
{
    return named(new QGroupBox(parent), name);
}

QComboBox* editableCombo(const char* name, QWidget* parent)
{
    auto* combo = named(new QComboBox(parent), name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

}  // namespace

void frmMain::buildDetailsPanel(QWidget* frame)
{
    const EditionInfo& info = edition();
    // Controls are created under the details frame; the layout table moves each
    // into its own frame and puts it in place.
    Label1 = label(tr("目前选中的设备的IP地址为"), "Label1", frame);
    IPCur = named(new platform::IpAddressEdit(frame), "IPCur");
    Label3 = label(tr("此设备的各参数如下："), "Label3", frame);
    LHardware = label(tr("硬件ID:"), "LHardware", frame);
    LHardware->hide();
    TxtID = named(new QLineEdit(frame), "TxtID");
    TxtID->hide();

    Frame2 = captionlessFrame("Frame2", frame);
    Frame3 = captionlessFrame("Frame3", frame);
#if TIDEWELL_NETWORK_SIDE
    Frame6 = captionlessFrame("Frame6", frame);
#endif
    Lbaud = label(tr("串口波特率:"), "Lbaud", frame);
    ComBaud = editableCombo("ComBaud", frame);
    for (const QStringView rate : BaudRates())
        ComBaud->addItem(rate.toString());
    ComBaud->setEditText(QStringLiteral("ComBaud"));
    ComBaud->setEnabled(false);
    Lbaud->setVisible(info.showsBaudRate);
    ComBaud->setVisible(info.showsBaudRate);
    Lbaud->installEventFilter(this);

#if !TIDEWELL_NETWORK_SIDE
    // Texts of the full edition only, in its own translation context; the box
    // is captioned with the field's name from the field table.
    CheckCDMAMode = named(new QCheckBox(FieldLabel(Field::CDMAMode), frame), "CheckCDMAMode");
    CheckCDMAMode->setToolTip(
        QCoreApplication::translate("tidewell::EditionFull", "当使用中国电信的手机卡时，请勾选此项"));
    QPalette red = CheckCDMAMode->palette();
    red.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0x00));
    CheckCDMAMode->setPalette(red);
#endif
    Label5 = label(tr("国家或地区代码:"), "Label5", frame);
    TxtCRCode = named(new QLineEdit(frame), "TxtCRCode");
    TxtCRCode->setToolTip(tr("中国大陆代号86"));
    Label2 = label(tr("短信中心:"), "Label2", frame);
    TxtSca = named(new QLineEdit(frame), "TxtSca");
    TxtSca->setToolTip(translated(info.scaTooltip));

    LMac = label(tr("MAC地址:"), "LMac", frame);
    TxtMac = named(new QLineEdit(frame), "TxtMac");
    if (!info.macTooltip.isEmpty())
        TxtMac->setToolTip(translated(info.macTooltip));
    LlocalPort = label(tr("本地端口:"), "LlocalPort", frame);
    ComboLocalPort = editableCombo("ComboLocalPort", frame);
    LdistantPort = label(tr("远程端口:"), "LdistantPort", frame);
    ComboRemotePort = editableCombo("ComboRemotePort", frame);

    Frame5 = captionlessFrame("Frame5", frame);
    Label4 = label(tr("通信模式:"), "Label4", frame);
    ComboMode = named(new QComboBox(frame), "ComboMode");
    ComboMode->addItems({tr("UDP"), tr("TCP Server")});
    Llocal = label(tr("本地IP地址:"), "Llocal", frame);
    IpLocalIP = named(new platform::IpAddressEdit(frame), "IpLocalIP");
    Ldistant = label(tr("远程IP地址:"), "Ldistant", frame);
    IpRemoteIP = named(new platform::IpAddressEdit(frame), "IpRemoteIP");
    Lson = label(tr("子网掩码:"), "Lson", frame);
    IpSubNet = named(new platform::IpAddressEdit(frame), "IpSubNet");
    Ldefault = label(tr("默认网关:"), "Ldefault", frame);
    IpGateWay = named(new platform::IpAddressEdit(frame), "IpGateWay");
    LdnsServer = label(tr("DNS服务器:"), "LdnsServer", frame);
    IpDNS = named(new platform::IpAddressEdit(frame), "IpDNS");
}

void frmMain::ClearPara()
{
    m_shownKey.clear();
    TxtID->clear();
    TxtMac->clear();
    ComBaud->setCurrentIndex(11);
    TxtSca->setText(edition().scaDefault);
    ComboLocalPort->setEditText(QString());
    ComboRemotePort->setEditText(QString());
    ComboMode->setCurrentIndex(0);
    IpLocalIP->setText(QStringLiteral("0.0.0.0"));
    IpRemoteIP->setText(QStringLiteral("0.0.0.0"));
    IpSubNet->setText(QStringLiteral("255.255.255.0"));
    IpGateWay->setText(QStringLiteral("0.0.0.0"));
    IpDNS->setText(QStringLiteral("0.0.0.0"));
}

bool frmMain::DisplayNC(const QString& dkey)
{
    const std::shared_ptr<CDeviceNC> record = DevicesNC().Item(dkey);
    if (!record) {
        platform::showMessage(this, tr("Error!"));
        return false;
    }
    for (const PanelField& row : panelFields())
        showField(*this, row, *record);
    StatusBar1->setPanelText(3, tr("读取参数完成"));
    return true;
}

void frmMain::ListViewIP_ItemClick(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString key = item->data(Qt::UserRole).toString();
    m_shownKey = key;
    if (DisplayNC(key)) {
        const QListWidgetItem* selected = selectedItem();
        IPCur->setText(selected ? selected->text() : item->text());
    } else {
        IPCur->setText(QStringLiteral("0.0.0.0"));
        platform::showMessage(this, tr("No devices has been selected, Please select one!"));
    }
}

void frmMain::followSelection()
{
    if (m_keepPanel || m_unloaded)
        return;
    // The save writes the panel to the selected device: whatever moved the
    // selection (a click, the keyboard, a list cleared by a search), the panel
    // shows the selected device, or nothing when none is selected.
    QListWidgetItem* item = selectedItem();
    const QString key = item ? item->data(Qt::UserRole).toString() : QString();
    if (item ? key == m_shownKey : m_shownKey.isEmpty())
        return;
    m_shownByThisPress = true;
    if (item) {
        ListViewIP_ItemClick(item);
    } else {
        ClearPara();
    }
}

void frmMain::ListViewIP_Clicked(QListWidgetItem* item)
{
    // A click that selected the item has shown it already; a click on the item
    // that was selected before shows it again.
    if (m_shownByThisPress) {
        m_shownByThisPress = false;
        return;
    }
    ListViewIP_ItemClick(item);
}

void frmMain::Lbaud_DblClick()
{
    ComBaud->setEnabled(true);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Lbaud && event->type() == QEvent::MouseButtonDblClick)
        Lbaud_DblClick();
    if (watched == ListViewIP->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        m_shownByThisPress = false;
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace tidewell
