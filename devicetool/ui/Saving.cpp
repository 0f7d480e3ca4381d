// Saving: the set command to the selected device, the wait for its
// acknowledgements, and the save command that makes the device keep them.

#include <protocol/config/SaveRules.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <ui/PanelFields.h>
#include <widgets/IpAddressEdit.h>
#include <widgets/Shell.h>
#include <widgets/StatusBar.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

namespace tidewell {

bool AckFlags::all() const
{
    for (const PanelField& row : panelFields()) {
        if (row.flag && !(this->*row.flag))
            return false;
    }
    return true;
}

SetValues frmMain::readSetValues() const
{
    SetValues values;
    const auto fields = setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (const PanelField* row = panelField(fields[i].field))
            values[i] = readField(*this, *row);
    }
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
        const PanelField* row = panelField(fields[i].field);
        if (found[i] && row && row->flag)
            m_ack.*(row->flag) = true;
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

SaveContext frmMain::saveContext(const QListWidgetItem* selected) const
{
    SaveContext context;
    // Another device's address: the one it answered from, and the one that it
    // reports as its own.
    for (int row = 0; row < ListViewIP->count(); ++row) {
        const QListWidgetItem* other = ListViewIP->item(row);
        if (other == selected)
            continue;
        context.otherAddresses.append(other->text());
        if (const auto record = DevicesNC().Item(other->data(Qt::UserRole).toString());
            record && record->LocalIPAddr() != other->text())
            context.otherAddresses.append(record->LocalIPAddr());
    }
    context.idEditable = !TxtID->isHidden();
    return context;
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
    const QString address = item->text();
    const QString key = item->data(Qt::UserRole).toString();

    // The MAC length first, then every value that no device can take: refused
    // before anything goes out.
    const SetValues values = readSetValues();
    const SaveVerdict verdict = CheckSave(values, saveContext(item));
    if (verdict.refusal) {
        platform::showMessage(this, *verdict.refusal);
        enableComSetUnlessSearching();
        return;
    }
    if (verdict.needsConfirmation()) {
        // The save counts as running while the user decides: the button stays
        // disabled whatever ends meanwhile.
        m_saveWaiting = true;
        m_saveTarget = address;
        const QPointer<frmMain> self(this);
        const bool confirmed = platform::askQuestion(this, SaveQuestion(verdict.findings));
        if (!self)
            return;
        m_saveWaiting = false;
        m_saveTarget.clear();
        if (m_unloaded)
            return;
        if (!confirmed) {
            enableComSetUnlessSearching();
            return;
        }
        // Nothing has been sent yet: whatever came in while the box was open
        // answers no command of this save.
        m_ack.clear();
    }
    const QString command = ComposeSetCommand(values);

    // Each save gets its full 3000 ms, even right after an earlier one.
    Timer1.start();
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
    // Onto the link of the card that the device answered a broadcast on: a box
    // still at a foreign factory address is reachable there only, whatever
    // the routes say. A box found by its address alone keeps the routes.
    if (!platform::sendAlong(Winsock1, command, pathOf(target))) {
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
        // The save command goes to the device that was written, even if a search
        // has pointed the socket elsewhere meanwhile. Unless the device is told
        // to store them, the new values are not the device's: the record keeps
        // its own.
        Winsock1.setRemoteHost(target);
        Winsock1.setRemotePort(m_queryPort);
        success = static_cast<bool>(platform::sendAlong(Winsock1, ComposeSaveCommand(), pathOf(target)));
    }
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
