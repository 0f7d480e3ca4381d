#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace platform {
class IpAddressEdit;
}

namespace tidewell {

// The search-one dialog: the address of one device to query, handed to the
// owner's search when the user confirms it.
class FrmInput : public QDialog {
    Q_OBJECT
public:
    FrmInput(QWidget* owner, std::function<void(const QString&)> search);

    QLabel* LIP = nullptr;
    platform::IpAddressEdit* IpIP = nullptr;
    QPushButton* CmdOK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CmdOK_Click();
    std::function<void(const QString&)> m_search;
    bool m_loaded = false;
};

}  // namespace tidewell
