#include <ui/frmMain.h>

#include <protocol/config/Reply.h>
#include <ui/Dialogs.h>
#include <ui/EditionInfo.h>
#include <ui/FrmInput.h>
#include <widgets/CaptionColor.h>
#include <widgets/IpAddressEdit.h>
#include <widgets/Lamp.h>
#include <widgets/Shell.h>
#include <widgets/StatusBar.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScopedValueRollback>

namespace tidewell {

frmMain::frmMain(const QString& searchAddress, qint32 queryPort, QWidget* parent)
    : QMainWindow(parent), m_startAddress(searchAddress)
{
    setObjectName(QStringLiteral("frmMain"));
    Winsock1.setParent(this);
    Winsock1.setObjectName(QStringLiteral("Winsock1"));
    Winsock1.setProtocol(platform::SocketControl::Udp);
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(3000);
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(2000);
    // The deadlines are part of the protocol: no coarse timer slack on them.
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer2.setTimerType(Qt::PreciseTimer);

    buildWindow();
    buildMenus();

    connect(ComSearch, &QPushButton::clicked, this, &frmMain::ComSearch_Click);
    connect(ComSearchOne, &QPushButton::clicked, this, &frmMain::ComSearchOne_Click);
    connect(ComSet, &QPushButton::clicked, this, &frmMain::ComSet_Click);
    connect(ComExit, &QPushButton::clicked, this, &frmMain::ComExit_Click);
    connect(ListViewIP, &QListWidget::itemClicked, this, &frmMain::ListViewIP_Clicked);
    connect(ListViewIP, &QListWidget::itemSelectionChanged, this, &frmMain::followSelection);
    connect(ListViewIP, &QListWidget::currentItemChanged, this, &frmMain::followSelection);
    ListViewIP->viewport()->installEventFilter(this);
    connect(&Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    connect(&Timer2, &QTimer::timeout, this, &frmMain::Timer2_Timer);
    connect(&Winsock1, &platform::SocketControl::DataArrival, this, &frmMain::Winsock1_DataArrival);
    connect(&Winsock1, &platform::SocketControl::Error, this, &frmMain::Winsock1_Error);
    connect(eixt, &QAction::triggered, this, &frmMain::eixt_Click);
    connect(NetConfig, &QAction::triggered, this, &frmMain::NetConfig_Click);
    connect(about, &QAction::triggered, this, &frmMain::about_Click);

    if (queryPort > 0 && queryPort <= 65535)
        m_queryPort = queryPort;
    Form_Load();
}

frmMain::~frmMain()
{
    // A window destroyed without being closed still releases what it held.
    Form_Unload();
}

void frmMain::buildWindow()
{
    const EditionInfo& info = edition();
    setWindowTitle(translated(info.title));
    setWindowIcon(programIcon());
    // A sizable border without a maximise box; the controls keep their places.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    constexpr int kStatusHeight = 19;
    Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("Client"));
    Client->setMinimumSize(info.clientSize.width(), info.clientSize.height() - kStatusHeight);
    setCentralWidget(Client);

    Frame4 = new QGroupBox(tr("设备IP地址列表:"), Client);
    ListViewIP = new QListWidget(Frame4);
    ListViewIP->setViewMode(QListView::ListMode);
    ListViewIP->setUniformItemSizes(true);
    ListViewIP->setToolTip(tr("设备IP地址列表。要查看某设备的信息，请选中它"));
    ComSearch = new QPushButton(translated(info.searchAllCaption), Frame4);
    ComSearch->setToolTip(tr("搜寻本地网络中有哪些NC设备，并在设备IP地址列表中显示"));
    ComSearchOne = new QPushButton(translated(info.searchOneCaption), Frame4);
    ComSearchOne->setToolTip(tr("搜寻某个特定IP地址的设备"));

    FrameDeviceInfo = new QGroupBox(tr("当前设备信息"), Client);
    buildDetailsPanel(FrameDeviceInfo);

    ComSet = new QPushButton(tr("保存设置(&W)"), FrameDeviceInfo);
    ComSet->setToolTip(tr("保存当前所做的修改"));
    ComSet->setEnabled(false);
    ComExit = new QPushButton(tr("退出(&X)"), FrameDeviceInfo);
    ComExit->setToolTip(tr("退出程序，数据不会保存"));

    StatusBar1 = new platform::StatusBar3(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(kStatusHeight);
    StatusBar1->setPanelText(2, tr("网络未连接 "));
    StatusBar1->setPanelLamp(1);
    StatusBar1->setPanelText(3, tr("未准备好"));
    setStatusBar(StatusBar1);

    platform::setCaptionColor(Frame4, QColor(0x00, 0x00, 0xFF));
    platform::setCaptionColor(FrameDeviceInfo, QColor(0x00, 0x00, 0xFF));

    // Object names first, so that the layout table can find every control.
    const std::pair<QObject*, const char*> names[] = {
        {Frame4, "Frame4"}, {ListViewIP, "ListViewIP"}, {ComSearch, "ComSearch"},
        {ComSearchOne, "ComSearchOne"}, {FrameDeviceInfo, "FrameDeviceInfo"}, {ComSet, "ComSet"},
        {ComExit, "ComExit"},
    };
    for (const auto& [object, name] : names)
        object->setObjectName(QLatin1StringView(name));

    placeControls();
    resize(info.clientSize.width(), info.clientSize.height() + menuBar()->sizeHint().height());
}

void frmMain::placeControls()
{
    for (const Placement& place : controlLayout()) {
        QWidget* parentWidget = *place.parent ? Client->findChild<QWidget*>(QLatin1StringView(place.parent)) : Client;
        auto* widget = Client->findChild<QWidget*>(QLatin1StringView(place.name));
        Q_ASSERT_X(widget && parentWidget, "placeControls", place.name);
        if (!widget || !parentWidget)
            continue;
        if (widget->parentWidget() != parentWidget)
            widget->setParent(parentWidget);
        widget->setGeometry(place.rect);
    }
    // Keyboard focus in the window's own order; hidden and disabled controls are
    // passed over by the focus chain itself.
    QWidget* previous = nullptr;
    for (const char* name : focusOrder()) {
        auto* widget = Client->findChild<QWidget*>(QLatin1StringView(name));
        if (!widget)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void frmMain::buildMenus()
{
    file = menuBar()->addMenu(tr("文件(&F)"));
    file->setObjectName(QStringLiteral("file"));
    eixt = file->addAction(tr("退出(&E)"));
    eixt->setObjectName(QStringLiteral("eixt"));
    setting = menuBar()->addMenu(tr("设置(&S)"));
    setting->setObjectName(QStringLiteral("setting"));
    NetConfig = setting->addAction(tr("网络设置(&C)"));
    NetConfig->setObjectName(QStringLiteral("NetConfig"));
    // A top-level entry that acts when clicked, with no items under it.
    about = menuBar()->addAction(tr("关于(&A)"));
    about->setObjectName(QStringLiteral("about"));
}

void frmMain::Form_Load()
{
    ClearPara();
    Winsock1.setRemoteHost(kSearchEveryDevice.toString());
    Winsock1.setRemotePort(m_queryPort);  // kConfigPort unless the window was opened on another
    ListViewIP->setViewMode(QListView::ListMode);
    SearchNet(m_startAddress);
}

void frmMain::SearchNet(const QString& searchIP)
{
    if (Winsock1.State() != platform::SocketControl::Closed) {
        Winsock1.Close();
        StatusBar1->setPanelLamp(1);
        StatusBar1->setPanelText(2, tr("已撤销UDP "));
    }
    ComSearch->setEnabled(false);
    ComSet->setEnabled(false);
    removeListItems();
    Winsock1.setRemoteHost(searchIP);
    Winsock1.setRemotePort(m_queryPort);

    // The cards are asked for once, before the query goes out: asking takes
    // long on a machine with many addresses, and replies would wait meanwhile.
    const QList<platform::CardDescription> cards = platform::describeCards();
    const QList<platform::QueryCopy> route = platform::windowSearchRoute(searchIP, cards, pathOf(searchIP));
    m_searchOnLink = searchIP == platform::kLimitedBroadcast || route.constFirst().onLink;
    m_tally.start(platform::routeCards(route));
    StatusBar1->setPanelToolTip(3, QString());

    platform::SocketResult result = Winsock1.Bind();
    if (result)
        result = sendQuery(route);
    if (!result) {
        StatusBar1->setPanelLamp(1);
        StatusBar1->setPanelText(2, tr("网络连接失败！ "));
        StatusBar1->setPanelText(3, tr("请检查网络是否通畅，参数是否设置正确"));
        // A save that still waits keeps its button until it ends.
        ComSet->setEnabled(!m_saveWaiting);
        ComSearch->setEnabled(true);
        return;
    }
    Timer2.stop();
    Timer2.start();
    StatusBar1->setPanelText(1, tr("本机%1").arg(platform::localIPv4(cards)));
    StatusBar1->setPanelLamp(2);
    StatusBar1->setPanelText(2, tr("UDP广播端口：%1").arg(Winsock1.RemotePort()));
    StatusBar1->setPanelText(3, tr("正在搜寻，请稍后..."));
    StatusBar1->repaint();
}

platform::SocketResult frmMain::sendQuery(const QList<platform::QueryCopy>& route)
{
    const QString query = QString::fromLatin1(kQuery);
    return platform::sendSearch(route,
                                [&](const platform::QueryCopy& copy) { return platform::sendCopy(Winsock1, query, copy); });
}

QString frmMain::keyOf(const QString& address)
{
    return QStringLiteral("k") + address;
}

int frmMain::cardOf(const QString& address) const
{
    return pathOf(address).interfaceIndex;
}

platform::DevicePath frmMain::pathOf(const QString& address) const
{
    return m_pathOf.value(keyOf(address));
}

void frmMain::removeListItems()
{
    {
        const QScopedValueRollback keepPanel(m_keepPanel, true);
        m_items.clear();
        m_rows.clear();
        ListViewIP->clear();
    }
    followSelection();
}

void frmMain::ComSearch_Click()
{
    removeListItems();
    ClearPara();
    SearchNet(kSearchEveryDevice.toString());
}

void frmMain::ComSearchOne_Click()
{
    FrmInput dialog(this, [this](const QString& address) { SearchNet(address); });
    dialog.exec();
}

void frmMain::Timer2_Timer()
{
    Timer2.stop();
    StatusBar1->setPanelText(3, tr("搜寻完毕！网络中共有%1台NC设备。").arg(ListViewIP->count()));
    ComSet->setEnabled(!m_saveWaiting);
    ComSearch->setEnabled(true);
    if (QListWidgetItem* item = selectedItem()) {
        const QString key = item->data(Qt::UserRole).toString();
        const QString address = item->text();
        IPCur->setText(DisplayNC(key) ? address : QStringLiteral("0.0.0.0"));
    }
    reportSearch();
}

void frmMain::reportSearch()
{
    StatusBar1->setPanelToolTip(3, m_tally.cardsSummary());
    // Two boxes on one address replace each other in the list; a save would
    // reach whichever answered last.
    const QList<SharedAddress> shared = m_tally.sharedAddresses();
    if (!shared.isEmpty())
        platform::showMessage(this, SearchTally::sharedAddressMessage(shared));
}

QListWidgetItem* frmMain::selectedItem() const
{
    const QList<QListWidgetItem*> selected = ListViewIP->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void frmMain::Winsock1_DataArrival(qint32)
{
    const QString text = Winsock1.GetText();
    const QString sender = Winsock1.RemoteHostIP();
    const int card = Winsock1.RemoteInterfaceIndex();
    switch (classifyDatagram(text)) {
    case DatagramKind::Ignored:
        m_tally.addNonReply();
        return;
    case DatagramKind::Acknowledgement:
        CollectAck(text, sender);
        return;
    case DatagramKind::QueryReply:
        break;
    }
    // A reply that cannot be read changes nothing: the device keeps the record
    // of its last good reply, and is listed only with a record to show.
    const ParseResult parsed = ParseDeviceReply(text);
    if (!parsed) {
        m_tally.addNonReply();
        return;
    }
    m_tally.addReply(sender, parsed.record->MAC(), card);
    // The latest reply says where the box is now: it may have moved to another
    // card's network since it last answered.
    m_pathOf.insert(keyOf(sender), platform::DevicePath{card, m_searchOnLink && card > 0});
    storeReply(*parsed.record, sender);
}

void frmMain::storeReply(const CDeviceNC& record, const QString& sender)
{
    const QString key = keyOf(sender);
    CollectionNC& registry = DevicesNC();
    if (registry.Item(key))
        registry.Remove(key);
    registry.AddItem(&record, key);

    // The device's item moves to the end of the list. A selected device stays
    // selected, and its panel keeps what it shows and what the user typed. The
    // item's row comes from the order of joining: the list's own lookup
    // searches once rows have shifted.
    const QScopedValueRollback keepPanel(m_keepPanel, true);
    // Taking out the list's current item moves the current item on, and with
    // one selection that selects its neighbour: the selection is put back as
    // it was, so a reply never picks the device that a save writes.
    QListWidgetItem* const selectedBefore = selectedItem();
    bool wasSelected = false;
    if (QListWidgetItem* old = m_items.take(key)) {
        wasSelected = old == selectedBefore;
        const qint64 ticket = old->data(kRowTicketRole).toLongLong();
        int row = m_rows.row(ticket);
        if (ListViewIP->item(row) != old)
            row = ListViewIP->row(old);
        m_rows.remove(ticket);
        std::unique_ptr<QListWidgetItem>(ListViewIP->takeItem(row));
    }
    auto* item = new QListWidgetItem(platform::lampIcon(platform::Lamp::On), sender);
    item->setData(Qt::UserRole, key);
    if (const std::optional<SharedAddress> shared = m_tally.sharedAddress(sender))
        item->setToolTip(platform::plainToolTip(SearchTally::sharedAddressLine(*shared)));
    if (m_rows.sparse()) {
        m_rows.clear();
        for (int row = 0; row < ListViewIP->count(); ++row)
            ListViewIP->item(row)->setData(kRowTicketRole, m_rows.append());
    }
    item->setData(kRowTicketRole, m_rows.append());
    ListViewIP->addItem(item);
    m_items.insert(key, item);
    QListWidgetItem* const keep = wasSelected ? item : selectedBefore;
    if (!keep)
        ListViewIP->clearSelection();
    else if (selectedItem() != keep)
        ListViewIP->setCurrentItem(keep);
}

void frmMain::Winsock1_Error(qint16 number, const QString& description)
{
    StatusBar1->setPanelText(3, tr("错误%1:%2").arg(QString::number(number), description));
}

void frmMain::ComExit_Click()
{
    close();
}

void frmMain::eixt_Click()
{
    close();
    QCoreApplication::quit();
}

void frmMain::NetConfig_Click()
{
    FrmConfig dialog(this, [this](qint32 port) {
        m_queryPort = port;
        Winsock1.setRemotePort(port);
    });
    dialog.exec();
}

void frmMain::about_Click()
{
    frmAbout dialog(this);
    dialog.exec();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    QMainWindow::closeEvent(event);
}

void frmMain::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    Timer1.stop();
    Timer2.stop();
    Winsock1.Close();
    removeListItems();
    m_pathOf.clear();
    ReleaseDevicesNC();
}

}  // namespace tidewell
