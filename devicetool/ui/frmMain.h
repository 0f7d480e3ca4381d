#pragma once

#include <model/CollectionNC.h>
#include <net/NetworkCards.h>
#include <net/SearchRoute.h>
#include <net/SocketControl.h>
#include <protocol/config/Reply.h>
#include <protocol/config/SetCommand.h>
#include <ui/AppendOrder.h>
#include <ui/SearchTally.h>

#include <QHash>
#include <QMainWindow>
#include <QTimer>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;

namespace platform {
class IpAddressEdit;
class StatusBar3;
}  // namespace platform

namespace tidewell {

struct SaveContext;

// Which fields of the last set command the device has confirmed, one flag per
// field of the command, in the record's order. The panel's field table
// (PanelFields.h) ties each flag to its field.
struct AckFlags {
    bool AckMAC = false;
    bool AckLocalIPAddr = false;
    bool AckSubNetMask = false;
    bool AckGateWay = false;
    bool AckRemoteIPAddr = false;
    bool AckDNS = false;
    bool AckLocalPort = false;
    bool AckRemotePort = false;
    bool AckBaudRate = false;
    bool AckSca = false;
    bool AckPt = false;
    bool AckID = false;
    bool AckCRCode = false;
#if !TIDEWELL_NETWORK_SIDE
    bool AckCDMAMode = false;
#endif
    bool all() const;
    void clear() { *this = AckFlags{}; }
};

// The configuration tool's main window: the device list, the details panel of
// the selected device, the status bar, and the search and save that drive them.
//
// Its members are implemented in three files, and declared below in the same
// three groups:
//   frmMain.cpp       the window, its menus, the search and the replies
//   DetailsPanel.cpp  the details panel and the list's selection
//   Saving.cpp        saving: the set command, the acknowledgements, AT&W
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    // ---- frmMain.cpp: the window, the search and the replies

    // The start-up search goes to searchAddress:queryPort. Users get the limited
    // broadcast; tests point it at a simulated device on the loopback.
    explicit frmMain(const QString& searchAddress = kSearchEveryDevice.toString(), qint32 queryPort = kConfigPort,
                     QWidget* parent = nullptr);
    ~frmMain() override;

    // One search: of every device (the broadcast address) or of one address.
    void SearchNet(const QString& searchIP);

    platform::SocketControl& socket() { return Winsock1; }
    bool searchRunning() const { return Timer2.isActive(); }
    // What the running or last search heard, card by card.
    const SearchTally& searchTally() const { return m_tally; }
    // The card that the device at address last answered through. 0 for an
    // address never heard from.
    int cardOf(const QString& address) const;
    // How every unicast to the device at address goes out: onto the link of
    // the card it answered on when it answered a broadcast (or a query sent
    // onto that link), else by the routing table.
    platform::DevicePath pathOf(const QString& address) const;

    // The window's event handlers, one per event, callable as the events would
    // call them.
    void ComSearch_Click();
    void ComSearchOne_Click();
    void Timer2_Timer();
    void Winsock1_DataArrival(qint32 bytesTotal);
    void Winsock1_Error(qint16 number, const QString& description);
    void ComExit_Click();
    void eixt_Click();
    void NetConfig_Click();
    void about_Click();

    // ---- DetailsPanel.cpp: the details panel and the selection

    void ClearPara();
    bool DisplayNC(const QString& dkey);

    void ListViewIP_ItemClick(QListWidgetItem* item);
    void Lbaud_DblClick();

    // ---- Saving.cpp: saving

    // Takes one acknowledgement from sender: sets the flag of every field whose
    // token it holds. Only the device that a waiting save addressed can confirm.
    void CollectAck(const QString& text, const QString& sender);

    const AckFlags& ackFlags() const { return m_ack; }
    bool saveWaiting() const { return m_saveWaiting; }

    void ComSet_Click();
    void Timer1_Timer();

protected:
    // frmMain.cpp
    void closeEvent(QCloseEvent* event) override;
    // DetailsPanel.cpp: the label's double-click, and a press on the list for
    // the click that follows it
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- frmMain.cpp
    void buildWindow();
    void buildMenus();
    void placeControls();
    void Form_Load();
    void Form_Unload();
    void storeReply(const CDeviceNC& record, const QString& sender);
    platform::SocketResult sendQuery(const QList<platform::QueryCopy>& route);
    // The registry's key of the device at address.
    static QString keyOf(const QString& address);
    void reportSearch();
    QListWidgetItem* selectedItem() const;
    void removeListItems();

    // ---- DetailsPanel.cpp
    void buildDetailsPanel(QWidget* frame);
    void followSelection();
    void ListViewIP_Clicked(QListWidgetItem* item);

    // ---- Saving.cpp
    SetValues readSetValues() const;
    SaveContext saveContext(const QListWidgetItem* selected) const;
    void finishSave(bool success, const SetValues& sent, const QString& key,
                    const std::shared_ptr<CDeviceNC>& held, const QString& target);
    void enableComSetUnlessSearching();

public:
    // Controls, by the names that the windows use for them.
    QWidget* Client = nullptr;
    QGroupBox* Frame4 = nullptr;
    QListWidget* ListViewIP = nullptr;
    QPushButton* ComSearch = nullptr;
    QPushButton* ComSearchOne = nullptr;
    QGroupBox* FrameDeviceInfo = nullptr;
    QLabel* Label1 = nullptr;
    platform::IpAddressEdit* IPCur = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* LHardware = nullptr;
    QLineEdit* TxtID = nullptr;
    QLabel* Lbaud = nullptr;
    QComboBox* ComBaud = nullptr;
    QGroupBox* Frame2 = nullptr;
    QGroupBox* Frame3 = nullptr;
#if TIDEWELL_NETWORK_SIDE
    QGroupBox* Frame6 = nullptr;
#else
    QCheckBox* CheckCDMAMode = nullptr;
#endif
    QLabel* Label5 = nullptr;
    QLineEdit* TxtCRCode = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* TxtSca = nullptr;
    QLabel* LMac = nullptr;
    QLineEdit* TxtMac = nullptr;
    QLabel* LlocalPort = nullptr;
    QComboBox* ComboLocalPort = nullptr;
    QLabel* LdistantPort = nullptr;
    QComboBox* ComboRemotePort = nullptr;
    QGroupBox* Frame5 = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* ComboMode = nullptr;
    QLabel* Llocal = nullptr;
    platform::IpAddressEdit* IpLocalIP = nullptr;
    QLabel* Ldistant = nullptr;
    platform::IpAddressEdit* IpRemoteIP = nullptr;
    QLabel* Lson = nullptr;
    platform::IpAddressEdit* IpSubNet = nullptr;
    QLabel* Ldefault = nullptr;
    platform::IpAddressEdit* IpGateWay = nullptr;
    QLabel* LdnsServer = nullptr;
    platform::IpAddressEdit* IpDNS = nullptr;
    QPushButton* ComSet = nullptr;
    QPushButton* ComExit = nullptr;
    platform::StatusBar3* StatusBar1 = nullptr;
    QMenu* file = nullptr;
    QMenu* setting = nullptr;
    QAction* eixt = nullptr;
    QAction* NetConfig = nullptr;
    QAction* about = nullptr;

private:
    // The state, by the part that keeps it.

    // ---- frmMain.cpp: the socket, the search and the list
    platform::SocketControl Winsock1;
    QTimer Timer2;  // the search's 2000 ms
    QString m_startAddress;
    QHash<QString, QListWidgetItem*> m_items;  // list items by key
    // By registry key: the card that the device's last reply came in on, and
    // whether it answered on that card's link. Kept as long as the records
    // are, so that a save reaches a device at an address that no route leads
    // to, or whose route goes through a router.
    QHash<QString, platform::DevicePath> m_pathOf;
    // The running or last search's queries went onto the links of their cards
    // (the limited broadcast, or one address sent onto its card's link): who
    // answers them is on the link of the card the reply came in on.
    bool m_searchOnLink = false;
    SearchTally m_tally;
    AppendOrder m_rows;                        // their rows, by the ticket each item holds
    static constexpr int kRowTicketRole = Qt::UserRole + 1;
    // Where queries and commands go: the start-up port or the one chosen in the
    // network settings dialog. The socket's remote port follows the sender of
    // every datagram read, and a stray datagram must not redirect the tool.
    qint32 m_queryPort = kConfigPort;
    bool m_unloaded = false;

    // ---- DetailsPanel.cpp: the panel and the selection
    // The key of the device the panel shows, empty when it shows none.
    QString m_shownKey;
    // The selection showed a device since the last mouse press on the list, so
    // the click that follows the press shows nothing more.
    bool m_shownByThisPress = false;
    // Set while the list changes under the user's selection without the user
    // choosing anything (a reply moving its item, the list being emptied).
    bool m_keepPanel = false;

    // ---- Saving.cpp: the save under way
    QTimer Timer1;  // the save's 3000 ms deadline
    AckFlags m_ack;
    bool m_saveWaiting = false;
    QString m_saveTarget;  // the address that the waiting save's command went to
};

}  // namespace tidewell
