#include <ui/FrmInput.h>

#include <ui/Controls.h>
#include <ui/Dialogs.h>
#include <widgets/IpAddressEdit.h>

#include <QLabel>
#include <QPushButton>

#include <utility>

namespace tidewell {

FrmInput::FrmInput(QWidget* owner, std::function<void(const QString&)> search)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                         | Qt::MSWindowsFixedSizeDialogHint),
      m_search(std::move(search))
{
    setObjectName(QStringLiteral("FrmInput"));
    setWindowTitle(tr("Pleast Input IP Address"));
    setFixedSize(325, 90);
    LIP = named(new QLabel(tr("请输入您要查询的设备的IP地址:"), this), "LIP", {8, 16, 185, 17});
    IpIP = named(new platform::IpAddressEdit(this), "IpIP", {200, 14, 105, 20});
    IpIP->setToolTip(tr("需要网关时请正确填写"));
    CmdOK = named(new QPushButton(tr("确定"), this), "CmdOK", {128, 56, 65, 25});
    CmdOK->setDefault(true);
    connect(CmdOK, &QPushButton::clicked, this, &FrmInput::CmdOK_Click);
}

void FrmInput::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        centreOverOwner(this, parentWidget());
    }
}

void FrmInput::CmdOK_Click()
{
    const QString address = IpIP->text();
    // The search may outlive nothing but the main window: the dialog closes
    // first, so a search that runs its own events never finds it half gone.
    accept();
    if (m_search)
        m_search(address);
}

}  // namespace tidewell
