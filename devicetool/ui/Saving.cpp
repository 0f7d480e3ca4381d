// Saving: the set command to the selected device, the wait for its
// acknowledgements, and the save command that makes the device keep them.

#include "EditionInfo.h"
#include "IpAddressEdit.h"
#include "Shell.h"
#include "StatusBar.h"
#include "frmMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

namespace tidewell {

namespace {

// Each field of the set command: its flag and the name the user knows it by,
// untranslated (fieldLabel() gives it in the program's language).
struct FieldUi {
    Field field;
    bool AckFlags::*flag;
    const char* label;
};

constexpr FieldUi kFieldUi[] = {
    {Field::MAC, &AckFlags::AckMAC, QT_TRANSLATE_NOOP("tidewell::frmMain", "MAC地址")},
    {Field::LocalIPAddr, &AckFlags::AckLocalIPAddr, QT_TRANSLATE_NOOP("tidewell::frmMain", "本地IP地址")},
    {Field::LocalPort, &AckFlags::AckLocalPort, QT_TRANSLATE_NOOP("tidewell::frmMain", "本地端口")},
    {Field::RemoteIPAddr, &AckFlags::AckRemoteIPAddr, QT_TRANSLATE_NOOP("tidewell::frmMain", "远程IP地址")},
    {Field::RemotePort, &AckFlags::AckRemotePort, QT_TRANSLATE_NOOP("tidewell::frmMain", "远程端口")},
    {Field::SubNetMask, &AckFlags::AckSubNetMask, QT_TRANSLATE_NOOP("tidewell::frmMain", "子网掩码")},
    {Field::GateWay, &AckFlags::AckGateWay, QT_TRANSLATE_NOOP("tidewell::frmMain", "默认网关")},
    {Field::BaudRate, &AckFlags::AckBaudRate, QT_TRANSLATE_NOOP("tidewell::frmMain", "串口波特率")},
    {Field::Sca, &AckFlags::AckSca, QT_TRANSLATE_NOOP("tidewell::frmMain", "短信中心")},
    {Field::DNS, &AckFlags::AckDNS, QT_TRANSLATE_NOOP("tidewell::frmMain", "DNS服务器")},
    {Field::Pt, &AckFlags::AckPt, QT_TRANSLATE_NOOP("tidewell::frmMain", "通信模式")},
    {Field::ID, &AckFlags::AckID, QT_TRANSLATE_NOOP("tidewell::frmMain", "硬件ID")},
    {Field::CRCode, &AckFlags::AckCRCode, QT_TRANSLATE_NOOP("tidewell::frmMain", "国家或地区代码")},
#if !TIDEWELL_NETWORK_SIDE
    {Field::CDMAMode, &AckFlags::AckCDMAMode, QT_TRANSLATE_NOOP("tidewell::EditionFull", "4G电信卡模式")},
#endif
};

const FieldUi& uiOf(Field field)
{
    for (const FieldUi& row : kFieldUi) {
        if (row.field == field)
            return row;
    }
    return kFieldUi[0];
}

QString fieldLabel(const FieldUi& row)
{
#if !TIDEWELL_NETWORK_SIDE
    if (row.field == Field::CDMAMode)
        return QCoreApplication::translate("tidewell::EditionFull", row.label);
#endif
    return QCoreApplication::translate("tidewell::frmMain", row.label);
}

}  // namespace

bool AckFlags::all() const
{
    for (const FieldUi& row : kFieldUi) {
        if (!(this->*row.flag))
            return false;
    }
    return true;
}

SetValues frmMain::readSetValues() const
{
    auto panelValue = [this](Field field) -> QString {
        switch (field) {
        case Field::MAC: return TxtMac->text();
        case Field::LocalIPAddr: return IpLocalIP->text();
        case Field::LocalPort: return ComboLocalPort->currentText();
        case Field::RemoteIPAddr: return IpRemoteIP->text();
        case Field::RemotePort: return ComboRemotePort->currentText();
        case Field::SubNetMask: return IpSubNet->text();
        case Field::GateWay: return IpGateWay->text();
        case Field::BaudRate: return ComBaud->currentText();
        case Field::Sca: return TxtSca->text();
        case Field::DNS: return IpDNS->text();
        case Field::Pt: return QString::number(ComboMode->currentIndex());
        case Field::ID: return TxtID->text();
        case Field::CRCode: return TxtCRCode->text();
#if !TIDEWELL_NETWORK_SIDE
        case Field::CDMAMode: {
            // The box's own value: 0 clear, 1 ticked, 2 grey.
            const Qt::CheckState state = CheckCDMAMode->checkState();
            return QString::number(state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0);
        }
        case Field::Ver:
#endif
        case Field::Count_: break;
        }
        return {};
    };
    SetValues values;
    const auto fields = setFields();
    for (size_t i = 0; i < fields.size(); ++i)
        values[i] = panelValue(fields[i].field);
    return values;
}

void frmMain::CollectAck(const QString& text, const QString& sender)
{
    // Only the device that the waiting save addressed can confirm its fields;
    // an acknowledgement from anyone else confirms nothing.
    if (m_saveWaiting && sender != m_saveTarget)
        return;
    const AckSet found = FindAckTokens(text);
    const auto fields = setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (found[i])
            m_ack.*(uiOf(fields[i].field).flag) = true;
    }
}

void frmMain::Timer1_Timer()
{
    Timer1.stop();
}

void frmMain::enableComSetUnlessSearching()
{
    // A search that started while the save waited still runs; its end enables
    // the button.
    ComSet->setEnabled(!Timer2.isActive());
}

void frmMain::ComSet_Click()
{
    if (m_saveWaiting)
        return;
    QListWidgetItem* item = selectedItem();
    if (!item) {
        platform::showMessage(this, tr("No object has been selected!"));
        return;
    }
    ComSet->setEnabled(false);
    m_ack.clear();

    if (TxtMac->text().size() != 12) {
        platform::showMessage(this, tr("物理地址错误！请重新填写！"));
        enableComSetUnlessSearching();
        return;
    }

    const SetValues values = readSetValues();
    // Refused before anything goes out: a ";", CR or LF would add or cut fields
    // of the command or start another one, and a character beyond one byte
    // would reach the device as "?".
    struct Refusal {
        std::optional<int> (*find)(const SetValues&);
        const char* reason;
    };
    static constexpr Refusal kRefusals[] = {
        {FindUnsafeValue, QT_TR_NOOP("的内容不能含有分号(;)或换行符，请重新填写！")},
        {FindUnsendableValue, QT_TR_NOOP("的内容只能使用英文字母、数字和符号，请重新填写！")},
    };
    for (const Refusal& refusal : kRefusals) {
        if (const std::optional<int> field = refusal.find(values)) {
            const FieldUi& row = uiOf(setFields()[static_cast<size_t>(*field)].field);
            platform::showMessage(this, fieldLabel(row) + tr(refusal.reason));
            enableComSetUnlessSearching();
            return;
        }
    }
    const QString command = ComposeSetCommand(values);

    // Each save gets its full 3000 ms, even right after an earlier one.
    Timer1.start();
    const QString address = item->text();
    const QString key = item->data(Qt::UserRole).toString();
    IPCur->setText(address);
    const std::shared_ptr<CDeviceNC> record = DevicesNC().Item(key);
    if (!record) {
        platform::showMessage(this, tr("Error!"));
        return;
    }
    const QString target = IPCur->text();
    Winsock1.setRemoteHost(target);
    Winsock1.setRemotePort(m_queryPort);

    m_saveTarget = target;
    m_saveWaiting = true;
    // Out of the card that the device answered on: a box still at a foreign
    // factory address is reachable on that card's link only.
    if (!Winsock1.SendText(command, cardOf(target))) {
        finishSave(false, values, key, record, target);
        return;
    }

    // Wait for the device, blocking until each next event instead of spinning.
    // The deadline is tested before the flags: a last acknowledgement that comes
    // with the deadline's tick is too late.
    const QPointer<frmMain> self(this);
    bool success = false;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!self)
            return;
        if (m_unloaded) {
            // The window closed while the device was being written: nothing is
            // left to report to, and the device is not told to store anything.
            m_saveWaiting = false;
            return;
        }
        if (!Timer1.isActive())
            break;
        if (m_ack.all()) {
            success = true;
            break;
        }
    }
    finishSave(success, values, key, record, target);
}

void frmMain::finishSave(bool success, const SetValues& sent, const QString& key,
                         const std::shared_ptr<CDeviceNC>& held, const QString& target)
{
    m_saveWaiting = false;
    m_saveTarget.clear();

    if (success) {
        // The record takes exactly what the device acknowledged. A reply that
        // came in meanwhile may have replaced the stored record: update that one.
        std::shared_ptr<CDeviceNC> record = DevicesNC().Item(key);
        if (!record)
            record = held;
        const auto fields = setFields();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].field == Field::Pt)
                record->setPt(static_cast<qint16>(sent[i].toInt()));
            else
                record->setText(fields[i].field, sent[i]);
        }
        // The save command goes to the device that was written, even if a search
        // has pointed the socket elsewhere meanwhile.
        Winsock1.setRemoteHost(target);
        Winsock1.setRemotePort(m_queryPort);
        success = static_cast<bool>(Winsock1.SendText(ComposeSaveCommand(), cardOf(target)));
    }

    if (!success) {
        StatusBar1->setPanelText(3, tr("设置失败"));
        platform::showMessage(this, tr("设置失败！请检查是否硬件还在网络中。"));
        if (!m_unloaded)
            enableComSetUnlessSearching();
        return;
    }
    platform::showMessage(this, tr("设置成功！"));
    if (m_unloaded)
        return;
    StatusBar1->setPanelText(3, tr("设置完成"));
    enableComSetUnlessSearching();
}

}  // namespace tidewell
