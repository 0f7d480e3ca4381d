// The details panel: showing the selected device's record, clearing the
// panel, a list item without a record, the baud-rate unlock, and the place,
// caption and tooltip of every control in each edition.

#include "UiTestSupport.h"
#include <ui/EditionInfo.h>
#include <widgets/IpAddressEdit.h>
#include <widgets/StatusBar.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray kQuery = "AT+TSQ\r\n";
const QString kPlainCaption = u"当前设备信息"_s;
const QString kScaDefault = tidewell::kNetworkSide ? u"+8613800100500"_s : QString();

const QByteArray kEveryField = replyDatagram({
    {"+TSMAC", "001122AABBCC"}, {"+TSLIPADDR", "127.0.0.61"}, {"+TSLPORT", "4001"},
    {"+TSRIPADDR", "127.0.0.254"}, {"+TSRPORT", "5001"}, {"+TSSUBNET", "255.255.0.0"},
    {"+TSGW", "127.0.0.1"}, {"+TSBAUD", "57600"}, {"+TSSCA", "+8613900000000"},
    {"+TSDNS", "127.0.0.53"}, {"+TSPT", "1"}, {"+TSID", "NC123456"}, {"+TSCRCODE", "44"},
    {"+TSCM", "1"}, {"+VER", "2.3.7"}});

// The panel's values in the record's fill order, the mode as its entry text.
QStringList shownValues(const tidewell::frmMain& w)
{
    return {w.TxtMac->text(),       w.IpLocalIP->text(), w.ComboLocalPort->currentText(),
            w.IpRemoteIP->text(),   w.ComboRemotePort->currentText(), w.IpSubNet->text(),
            w.IpGateWay->text(),    w.ComBaud->currentText(), w.TxtSca->text(),
            w.IpDNS->text(),        w.ComboMode->currentText(), w.TxtID->text(),
            w.TxtCRCode->text()};
}

const QStringList kClearedValues = {QString(), u"0.0.0.0"_s, QString(), u"0.0.0.0"_s, QString(),
                                    u"255.255.255.0"_s, u"0.0.0.0"_s, u"115200"_s, kScaDefault,
                                    u"0.0.0.0"_s, u"UDP"_s, QString(), QString()};

}  // namespace

// A device that answers the start-up search with the reply the test gives it.
class PanelFixture : public WindowFixture {
    Q_OBJECT
protected:
    std::vector<std::unique_ptr<DevicePeer>> peers;

    DevicePeer& device() { return *peers.front(); }

    void openWithDevice(const QByteArray& reply)
    {
        peers = makePeers({u"127.0.0.61"_s});
        QCOMPARE(peers.size(), size_t(1));
        DevicePeer* peer = peers.front().get();
        peer->onDatagram = [peer, reply](const QNetworkDatagram& d) {
            if (d.data() == kQuery)
                peer->sendTo(reply, static_cast<quint16>(d.senderPort()));
        };
        openWindow(peer->address(), peer->port());
        QTRY_COMPARE(listed(), QStringList{peer->address()});
    }

    void closeAll()
    {
        closeWindow();
        peers.clear();
    }
};

class TestDisplay : public PanelFixture {
    Q_OBJECT
private slots:
    void cleanup() { closeAll(); }

    void showRecord_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("cdma");
        QTest::addColumn<QString>("caption");

        QTest::newRow("every field")
            << kEveryField
            << QStringList{u"001122AABBCC"_s, u"127.0.0.61"_s, u"4001"_s, u"127.0.0.254"_s, u"5001"_s,
                           u"255.255.0.0"_s, u"127.0.0.1"_s, u"57600"_s, u"+8613900000000"_s,
                           u"127.0.0.53"_s, u"TCP Server"_s, u"NC123456"_s, u"44"_s}
            << int(Qt::Checked)
            << (tidewell::kNetworkSide ? kPlainCaption : u"当前设备信息 - (固件版本V2.3.7)"_s);
        // No SMS centre, mode, mode box state or version; a rate the list lacks.
        QTest::newRow("no optional fields")
            << replyDatagram({{"+TSMAC", "0123456789AB"}, {"+TSLIPADDR", "127.0.0.61"}, {"+TSBAUD", "250000"}})
            << QStringList{u"0123456789AB"_s, u"127.0.0.61"_s, QString(), QString(), QString(), QString(),
                           QString(), u"250000"_s, QString(), QString(), u"UDP"_s, QString(), QString()}
            << int(Qt::Unchecked)
            << (tidewell::kNetworkSide ? kPlainCaption : u"当前设备信息 - (固件版本V)"_s);
    }

    void showRecord()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, values);
        QFETCH(int, cdma);
        QFETCH(QString, caption);
        openWithDevice(reply);
        QCOMPARE(window->TxtSca->text(), kScaDefault);

        clickDevice(device().address());
        QCOMPARE(shownValues(*window), values);
#if !TIDEWELL_NETWORK_SIDE
        QCOMPARE(int(window->CheckCDMAMode->checkState()), cdma);
#else
        Q_UNUSED(cdma);
#endif
        QCOMPARE(window->FrameDeviceInfo->title(), caption);
        QCOMPARE(window->IPCur->text(), device().address());
        QCOMPARE(panel(3), u"读取参数完成"_s);
        QVERIFY(messages->texts().isEmpty());
    }

    void newerReplyShown()
    {
        openWithDevice(kEveryField);
        clickDevice(device().address());
        device().sendTo(replyDatagram({{"+TSMAC", "FFEEDDCCBBAA"}, {"+TSPT", "0"}, {"+VER", "9"}}),
                        static_cast<quint16>(window->socket().LocalPort()));
        QTRY_COMPARE(stored(device().address()).MAC(), u"FFEEDDCCBBAA"_s);
        // Nothing refreshes the panel by itself.
        QCOMPARE(window->TxtMac->text(), u"001122AABBCC"_s);

        clickDevice(device().address());
        QCOMPARE(window->TxtMac->text(), u"FFEEDDCCBBAA"_s);
        QCOMPARE(window->ComboMode->currentText(), u"UDP"_s);
        QCOMPARE(window->TxtCRCode->text(), QString());
        QCOMPARE(window->FrameDeviceInfo->title(),
                 tidewell::kNetworkSide ? kPlainCaption : u"当前设备信息 - (固件版本V9)"_s);
    }

    void clearKeepsCountryModeAndAddress()
    {
        openWithDevice(kEveryField);
        clickDevice(device().address());
        const QString caption = window->FrameDeviceInfo->title();

        window->ClearPara();
        QStringList expected = kClearedValues;
        expected[12] = u"44"_s;  // TxtCRCode stays
        QCOMPARE(shownValues(*window), expected);
        QCOMPARE(window->ComBaud->currentIndex(), 11);
        QCOMPARE(window->ComboMode->currentIndex(), 0);
#if !TIDEWELL_NETWORK_SIDE
        QCOMPARE(window->CheckCDMAMode->checkState(), Qt::Checked);
#endif
        QCOMPARE(window->IPCur->text(), device().address());
        QCOMPARE(window->FrameDeviceInfo->title(), caption);
        QCOMPARE(panel(3), u"读取参数完成"_s);
    }

    void itemWithoutRecord()
    {
        openWithDevice(kEveryField);
        clickDevice(device().address());
        window->TxtMac->setText(u"typed by hand"_s);
        const QString status = panel(3);
        QVERIFY(tidewell::DevicesNC().Remove(u"k"_s + device().address()));

        clickDevice(device().address());
        QCOMPARE(messages->texts(),
                 (QStringList{u"Error!"_s, u"No devices has been selected, Please select one!"_s}));
        QCOMPARE(messages->titles(), QStringList(2, tidewell::edition().title));
        QCOMPARE(window->IPCur->text(), u"0.0.0.0"_s);
        QCOMPARE(window->TxtMac->text(), u"typed by hand"_s);
        QCOMPARE(panel(3), status);
    }

    void searchEndShowsSelection_data()
    {
        QTest::addColumn<bool>("recordKept");
        QTest::addColumn<QStringList>("shownMessages");
        QTest::newRow("with its record") << true << QStringList{};
        QTest::newRow("record gone") << false << QStringList{u"Error!"_s};
    }

    void searchEndShowsSelection()
    {
        QFETCH(bool, recordKept);
        QFETCH(QStringList, shownMessages);
        openWithDevice(kEveryField);
        QListWidgetItem* item = itemOf(device().address());
        window->ListViewIP->setCurrentItem(item);
        item->setSelected(true);
        // The selection has shown the device; cleared, only the search's end
        // can show it again.
        window->ClearPara();
        if (!recordKept)
            tidewell::DevicesNC().Remove(u"k"_s + device().address());

        window->Timer2_Timer();
        QCOMPARE(messages->texts(), shownMessages);
        QCOMPARE(window->IPCur->text(), recordKept ? device().address() : u"0.0.0.0"_s);
        QCOMPARE(panel(3), recordKept ? u"读取参数完成"_s : u"搜寻完毕！网络中共有1台NC设备。"_s);
        QCOMPARE(window->TxtMac->text(), recordKept ? u"001122AABBCC"_s : QString());
    }
};

class TestBaudUnlock : public PanelFixture {
    Q_OBJECT
private slots:
    void cleanup() { closeAll(); }

    void doubleClickOnLabel()
    {
        openWithDevice(kEveryField);
        QVERIFY(!window->ComBaud->isEnabled());
#if TIDEWELL_NETWORK_SIDE
        QVERIFY(window->Lbaud->isVisible());
        QVERIFY(window->ComBaud->isVisible());
        QTest::mouseDClick(window->Lbaud, Qt::LeftButton);
        QVERIFY(window->ComBaud->isEnabled());
        // It stays unlocked whatever the panel shows next.
        window->ClearPara();
        clickDevice(device().address());
        QVERIFY(window->ComBaud->isEnabled());
        QCOMPARE(window->ComBaud->currentText(), u"57600"_s);
#else
        // Hidden in this edition: there is nothing to double-click.
        QVERIFY(!window->Lbaud->isVisible());
        QVERIFY(!window->ComBaud->isVisible());
#endif
    }
};

class TestLayout : public PanelFixture {
    Q_OBJECT
private slots:
    void init()
    {
        DevicePeer* listener = peers.emplace_back(std::make_unique<DevicePeer>()).get();
        QVERIFY(listener->bind(u"127.0.0.1"_s));
        openWindow(u"127.0.0.1"_s, listener->port());
    }
    void cleanup() { closeAll(); }

    void mainWindow_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QString>("caption");
#if TIDEWELL_NETWORK_SIDE
        QTest::newRow("network side") << QSize(602, 379) << u"Tidewell(网络端,V2.1)"_s;
#else
        QTest::newRow("full") << QSize(606, 381) << u"Tidewell(V2.3)"_s;
#endif
    }

    void mainWindow()
    {
        QFETCH(QSize, client);
        QFETCH(QString, caption);
        QCOMPARE(window->windowTitle(), caption);
        auto* w = window.get();
        QCOMPARE(w->centralWidget()->width(), client.width());
        QCOMPARE(w->centralWidget()->height() + w->StatusBar1->height(), client.height());
        QCOMPARE(w->StatusBar1->width(), client.width());
        QCOMPARE(w->StatusBar1->height(), 19);
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("visible");

        struct Row {
            const char* name;
            const char* parent;
            QString text;
            QString toolTip;
            QRect rect;
            bool visible = true;
        };
        const QString listTip = u"设备IP地址列表。要查看某设备的信息，请选中它"_s;
        const QString searchTip = u"搜寻本地网络中有哪些NC设备，并在设备IP地址列表中显示"_s;
        const QString searchOneTip = u"搜寻某个特定IP地址的设备"_s;
        const QString crTip = u"中国大陆代号86"_s;
        const Row rows[] = {
#if TIDEWELL_NETWORK_SIDE
            {"Frame4", "", u"设备IP地址列表:"_s, {}, {8, 8, 169, 345}},
            {"ListViewIP", "Frame4", {}, listTip, {8, 24, 153, 265}},
            {"ComSearch", "Frame4", u"搜寻全部(&S)"_s, searchTip, {8, 304, 81, 25}},
            {"ComSearchOne", "Frame4", u"搜寻(&D)..."_s, searchOneTip, {104, 304, 57, 25}},
            {"Frame2", "FrameDeviceInfo", {}, {}, {24, 80, 169, 65}},
            {"LMac", "Frame2", u"MAC地址:"_s, {}, {8, 20, 65, 17}},
            {"TxtMac", "Frame2", {}, {}, {64, 16, 97, 20}},
            {"Lbaud", "Frame2", u"串口波特率:"_s, {}, {8, 42, 65, 17}},
            {"ComBaud", "Frame2", {}, {}, {88, 40, 73, 21}},
            {"Frame3", "FrameDeviceInfo", {}, {}, {24, 144, 169, 73}},
            {"Label5", "Frame3", u"国家或地区代码:"_s, {}, {8, 16, 89, 17}},
            {"TxtCRCode", "Frame3", {}, crTip, {104, 16, 57, 20}},
            {"Label2", "Frame3", u"短信中心:"_s, {}, {8, 48, 57, 17}},
            {"TxtSca", "Frame3", {}, u"注意要用+8613800100500这种格式"_s, {64, 46, 97, 20}},
            {"Frame6", "FrameDeviceInfo", {}, {}, {24, 216, 169, 73}},
            {"LlocalPort", "Frame6", u"本地端口:"_s, {}, {8, 18, 65, 17}},
            {"ComboLocalPort", "Frame6", {}, {}, {88, 16, 73, 21}},
            {"LdistantPort", "Frame6", u"远程端口:"_s, {}, {8, 40, 65, 17}},
            {"ComboRemotePort", "Frame6", {}, {}, {88, 40, 73, 21}},
#else
            {"Frame4", "", u"设备IP地址列表:"_s, {}, {8, 8, 161, 345}},
            {"ListViewIP", "Frame4", {}, listTip, {16, 24, 129, 241}},
            {"ComSearch", "Frame4", u"搜寻所有(&S)"_s, searchTip, {16, 272, 129, 25}},
            {"ComSearchOne", "Frame4", u"搜寻指定IP(&D)..."_s, searchOneTip, {16, 304, 129, 25}},
            {"Lbaud", "FrameDeviceInfo", u"串口波特率:"_s, {}, {224, 64, 65, 17}, false},
            {"ComBaud", "FrameDeviceInfo", {}, {}, {296, 56, 73, 21}, false},
            {"Frame3", "FrameDeviceInfo", {}, {}, {16, 80, 169, 113}},
            {"CheckCDMAMode", "Frame3", u"4G电信卡模式"_s, u"当使用中国电信的手机卡时，请勾选此项"_s, {8, 16, 129, 17}},
            {"Label5", "Frame3", u"国家或地区代码:"_s, {}, {8, 48, 89, 17}},
            {"TxtCRCode", "Frame3", {}, crTip, {104, 48, 57, 20}},
            {"Label2", "Frame3", u"短信中心:"_s, {}, {8, 80, 57, 17}},
            {"TxtSca", "Frame3", {}, u"留空为使用卡默认，如填写注意要用+86138xxxxxxxx这种格式"_s, {64, 78, 97, 20}},
            {"Frame2", "FrameDeviceInfo", {}, {}, {16, 192, 169, 97}},
            {"LMac", "Frame2", u"MAC地址:"_s, {}, {8, 20, 65, 17}},
            {"TxtMac", "Frame2", {}, u"单个设备使用时，请勿修改"_s, {64, 16, 97, 20}},
            {"LlocalPort", "Frame2", u"本地端口:"_s, {}, {8, 42, 65, 17}},
            {"ComboLocalPort", "Frame2", {}, {}, {88, 40, 73, 21}},
            {"LdistantPort", "Frame2", u"远程端口:"_s, {}, {8, 64, 65, 17}},
            {"ComboRemotePort", "Frame2", {}, {}, {88, 64, 73, 21}},
#endif
            {"FrameDeviceInfo", "", u"当前设备信息"_s, {}, {184, 8, 409, 345}},
            {"Label1", "FrameDeviceInfo", u"目前选中的设备的IP地址为"_s, {}, {16, 24, 153, 17}},
            {"IPCur", "FrameDeviceInfo", {}, {}, {168, 24, 105, 17}},
            {"Label3", "FrameDeviceInfo", u"此设备的各参数如下："_s, {}, {16, 56, 153, 17}},
            {"LHardware", "FrameDeviceInfo", u"硬件ID:"_s, {}, {232, 48, 49, 17}, false},
            {"TxtID", "FrameDeviceInfo", {}, {}, {288, 48, 97, 20}, false},
            {"Frame5", "FrameDeviceInfo", {}, {}, {200, 80, 193, 209}},
            {"Label4", "Frame5", u"通信模式:"_s, {}, {8, 16, 57, 17}},
            {"ComboMode", "Frame5", {}, {}, {80, 14, 105, 21}},
            {"Llocal", "Frame5", u"本地IP地址:"_s, {}, {8, 52, 73, 12}},
            {"IpLocalIP", "Frame5", {}, {}, {80, 48, 105, 20}},
            {"Ldistant", "Frame5", u"远程IP地址:"_s, {}, {8, 84, 81, 17}},
            {"IpRemoteIP", "Frame5", {}, {}, {80, 80, 105, 20}},
            {"Lson", "Frame5", u"子网掩码:"_s, {}, {8, 116, 73, 17}},
            {"IpSubNet", "Frame5", {}, {}, {80, 112, 105, 20}},
            {"Ldefault", "Frame5", u"默认网关:"_s, {}, {8, 148, 73, 17}},
            {"IpGateWay", "Frame5", {}, {}, {80, 144, 105, 20}},
            {"LdnsServer", "Frame5", u"DNS服务器:"_s, {}, {8, 180, 73, 17}},
            {"IpDNS", "Frame5", {}, {}, {80, 176, 105, 20}},
            {"ComSet", "FrameDeviceInfo", u"保存设置(&W)"_s, u"保存当前所做的修改"_s, {104, 304, 81, 25}},
            {"ComExit", "FrameDeviceInfo", u"退出(&X)"_s, u"退出程序，数据不会保存"_s, {216, 304, 81, 25}},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromLatin1(row.parent) << row.text
                                    << row.toolTip << row.rect << row.visible;
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        QFETCH(QRect, rect);
        QFETCH(bool, visible);
        auto* w = window.get();

        auto* control = w->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget(), parent.isEmpty() ? w->centralWidget() : w->findChild<QWidget*>(parent));
        QCOMPARE(control->geometry(), rect);
        QCOMPARE(control->isVisible(), visible);
        QCOMPARE(control->toolTip(), toolTip);

        QString shown;
        if (auto* label = qobject_cast<QLabel*>(control))
            shown = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            shown = button->text();
        else if (auto* frame = qobject_cast<QGroupBox*>(control))
            shown = frame->title();
        QCOMPARE(shown, text);
    }

    void lists()
    {
        auto* w = window.get();
        QStringList rates;
        for (int i = 0; i < w->ComBaud->count(); ++i)
            rates.append(w->ComBaud->itemText(i));
        QCOMPARE(rates, (QStringList{u"110"_s, u"300"_s, u"600"_s, u"1200"_s, u"2400"_s, u"4800"_s, u"9600"_s,
                                     u"14400"_s, u"19200"_s, u"38400"_s, u"57600"_s, u"115200"_s}));
        QVERIFY(w->ComBaud->isEditable());
        QVERIFY(!w->ComBaud->isEnabled());
        QCOMPARE(w->ComboMode->count(), 2);
        QCOMPARE(w->ComboMode->itemText(0), u"UDP"_s);
        QCOMPARE(w->ComboMode->itemText(1), u"TCP Server"_s);
        QVERIFY(!w->ComboMode->isEditable());
        for (QComboBox* port : {w->ComboLocalPort, w->ComboRemotePort}) {
            QVERIFY(port->isEditable());
            QCOMPARE(port->count(), 0);
        }
#if TIDEWELL_NETWORK_SIDE
        QVERIFY(!w->findChild<QCheckBox*>(u"CheckCDMAMode"_s));
#endif
    }

    void focusOrder()
    {
        const QStringList expected = {
            u"ComSet"_s, u"ComSearch"_s, u"ComExit"_s, u"ListViewIP"_s, u"IPCur"_s, u"TxtSca"_s,
            u"ComboRemotePort"_s, u"ComboLocalPort"_s, u"IpGateWay"_s, u"IpSubNet"_s, u"IpRemoteIP"_s,
            u"IpLocalIP"_s, u"ComboMode"_s,
#if TIDEWELL_NETWORK_SIDE
            u"TxtMac"_s, u"ComSearchOne"_s, u"ComBaud"_s, u"TxtCRCode"_s, u"IpDNS"_s,
#else
            u"ComSearchOne"_s, u"TxtID"_s, u"TxtCRCode"_s, u"IpDNS"_s, u"ComBaud"_s, u"CheckCDMAMode"_s,
            u"TxtMac"_s,
#endif
        };
        auto* w = window.get();
        QStringList chain;
        QWidget* start = w->ComSet;
        QWidget* next = start;
        do {
            if (expected.contains(next->objectName()) && !chain.contains(next->objectName()))
                chain.append(next->objectName());
            next = next->nextInFocusChain();
        } while (next && next != start);
        QCOMPARE(chain, expected);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestDisplay display;
    TestBaudUnlock baud;
    TestLayout layout;
    return runTests(argc, argv, {&display, &baud, &layout});
}

#include "tst_details.moc"
