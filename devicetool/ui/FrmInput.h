#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

namespace platform {
class IpAddressEdit;
}

namespace tidewell {

class frmMain;

// The search-one dialog: the address of one device to query.
class FrmInput : public QDialog {
    Q_OBJECT
public:
    explicit FrmInput(frmMain* owner);

    QLabel* LIP = nullptr;
    platform::IpAddressEdit* IpIP = nullptr;
    QPushButton* CmdOK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CmdOK_Click();
    QPointer<frmMain> m_owner;
    bool m_loaded = false;
};

}  // namespace tidewell
