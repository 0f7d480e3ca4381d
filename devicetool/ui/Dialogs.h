#pragma once

#include <QDialog>
#include <QIcon>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tidewell {

// The program's icon, drawn once: a small modem box with its lamp lit.
QIcon programIcon();

// Puts a dialog's outer frame at the centre of its owner's outer frame, even
// where that leaves part of it off the screen.
void centreOverOwner(QWidget* dialog, const QWidget* owner);

// The network settings dialog: the UDP port that every later datagram of the
// tool goes to, for the rest of the run.
class FrmConfig : public QDialog {
    Q_OBJECT
public:
    FrmConfig(QWidget* owner, std::function<void(qint32)> setPort);

    QGroupBox* Frame1 = nullptr;
    QCheckBox* Check1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

    std::function<void(qint32)> m_setPort;
    bool m_loaded = false;
};

// The about box: program title, rights notice with the current year, the
// maker's name and web address.
class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner);

    QLabel* picIcon = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblDisclaimer = nullptr;
    QLabel* LbCorp = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* cmdOK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void cmdOK_Click();
    void Label1_Click();
    bool m_loaded = false;
};

}  // namespace tidewell
