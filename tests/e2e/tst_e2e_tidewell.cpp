// The configuration tool's window against simulated devices inside a network
// namespace: the real limited broadcast, real replies from three addresses, a
// save whose effect the next search shows, and the save of a box left at its
// factory address on a LAN whose default route goes through a router.

#include <testing/NcSimProcess.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkInterface>
#include <QPushButton>
#include <QtTest>

#include <widgets/StatusBar.h>

using namespace Qt::StringLiterals;

using namespace tidewell;

class E2eTidewell : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void findsEveryDeviceByBroadcast();
    void savedSettingsShowAtTheNextSearch();
    void savesABoxAtAForeignAddressBehindTheRouter();

private:
    QStringList m_devices;
    QStringList m_messages;
    platform::MessageHook m_previousHook;
};

void E2eTidewell::initTestCase()
{
    m_devices = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts);
    if (m_devices.size() < 3)
        QSKIP("needs a test namespace with three device addresses (scripts/netns-run --hosts 3)");
    platform::setProgramTitle(edition().title);
}

void E2eTidewell::init()
{
    m_messages.clear();
    m_previousHook = platform::setMessageHook(
        [this](QWidget*, const QString&, const QString& text) { m_messages << text; });
}

void E2eTidewell::cleanup()
{
    platform::setMessageHook(m_previousHook);
    ReleaseDevicesNC();
}

void E2eTidewell::findsEveryDeviceByBroadcast()
{
    NcSimProcess sim;
    QVERIFY2(sim.start({u"--addresses"_s, m_devices.join(u','), u"--port"_s, u"5678"_s, u"--no-sms"_s}), qPrintable(sim.errorOutput()));

    frmMain window;  // the user's start-up search: 255.255.255.255:5678
    window.show();
    QVERIFY(sim.waitForLine(QRegularExpression(u"^query 255\\.255\\.255\\.255 from "_s)));
    QTRY_COMPARE_WITH_TIMEOUT(window.ListViewIP->count(), 3, 2000);
    QStringList listed;
    for (int i = 0; i < window.ListViewIP->count(); ++i)
        listed << window.ListViewIP->item(i)->text();
    listed.sort();
    QStringList expected = m_devices.mid(0, 3);
    expected.sort();
    QCOMPARE(listed, expected);
    // The search ends on its own timer.
    QTRY_VERIFY_WITH_TIMEOUT(!window.searchRunning(), 3000);
    QCOMPARE(window.StatusBar1->panelText(3), QStringLiteral("搜寻完毕！网络中共有3台NC设备。"));
    QVERIFY(window.ComSearch->isEnabled());
    // One card: one query, as ever.
    QCOMPARE(sim.lines().filter(QRegularExpression(u"^query "_s)).size(), 1);
    QCOMPARE(window.StatusBar1->panelToolTip(3), QStringLiteral("nc0 10.77.0.1: 3台"));
    window.close();
}

void E2eTidewell::savedSettingsShowAtTheNextSearch()
{
    NcSimProcess sim;
    // The devices report the 4G mode and the firmware version in either
    // edition; the network-side edition passes both over and writes 13 fields.
    QVERIFY2(sim.start({u"--addresses"_s, m_devices.join(u','), u"--port"_s, u"5678"_s, u"--no-sms"_s}), qPrintable(sim.errorOutput()));

    frmMain window;
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.ListViewIP->count(), 3, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.searchRunning(), 3000);

    QListWidgetItem* item = window.ListViewIP->item(1);
    const QString address = item->text();
    window.ListViewIP->setCurrentItem(item);
    window.ListViewIP_ItemClick(item);
    QVERIFY(m_messages.isEmpty());
    window.TxtSca->setText(QStringLiteral("+8613912345678"));
    window.TxtCRCode->setText(QStringLiteral("852"));

    sim.skipLog();
    window.ComSet_Click();  // waits for the device's acknowledgements
    QCOMPARE(m_messages, QStringList{QStringLiteral("设置成功！")});
    const auto set = sim.waitForLine(QRegularExpression(u"^set "_s + QRegularExpression::escape(address) + u" "_s));
    QVERIFY(set);
    QCOMPARE(set->contains(QStringLiteral("+TSCM=")), !kNetworkSide);
    QVERIFY(sim.waitForLine(QRegularExpression(u"^save "_s + QRegularExpression::escape(address) + u"$"_s)));

    window.ComSearch_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.searchRunning(), 3000);
    QCOMPARE(window.ListViewIP->count(), 3);
    QListWidgetItem* again = window.ListViewIP->findItems(address, Qt::MatchExactly).value(0);
    QVERIFY(again);
    window.ListViewIP->setCurrentItem(again);
    window.ListViewIP_ItemClick(again);
    QCOMPARE(window.TxtSca->text(), QStringLiteral("+8613912345678"));
    QCOMPARE(window.TxtCRCode->text(), QStringLiteral("852"));
    window.close();
}

void E2eTidewell::savesABoxAtAForeignAddressBehindTheRouter()
{
    // The usual office LAN: the card's default route goes through a router,
    // which passes nothing to 192.168.1.24; the box at that factory address is
    // on the card's own link.
    const QString foreign = qEnvironmentVariable("NC_FOREIGN_DEVICE");
    const QString lan = qEnvironmentVariable("NC_NETNS_LAN");
    if (foreign.isEmpty() || lan.isEmpty())
        QSKIP("needs the LAN with a router of scripts/netns-run");
    const int card = QNetworkInterface::interfaceIndexFromName(u"nc0"_s);
    QVERIFY(card > 0);
    NcSimProcess sim;
    sim.setNetworkNamespace(lan);
    QVERIFY2(sim.start({u"--addresses"_s, foreign, u"--port"_s, u"5678"_s, u"--no-sms"_s, u"--max-runtime"_s, u"120"_s}),
             qPrintable(sim.errorOutput()));
    const QString box = QRegularExpression::escape(foreign);

    // Its address alone, never heard from: the query keeps the routes, and
    // the router passes it nowhere.
    frmMain window(foreign);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!window.searchRunning(), 3000);
    QCOMPARE(window.ListViewIP->count(), 0);
    QVERIFY(sim.lines().filter(QRegularExpression(u"^query "_s)).isEmpty());

    // It answers the broadcast on the card's link: that is where its
    // datagrams go from now on.
    window.ComSearch_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.searchRunning(), 3000);
    QCOMPARE(window.ListViewIP->count(), 1);
    QListWidgetItem* item = window.ListViewIP->item(0);
    QCOMPARE(item->text(), foreign);
    QCOMPARE(window.pathOf(foreign), (platform::DevicePath{card, true}));
    window.ListViewIP->setCurrentItem(item);
    window.ListViewIP_ItemClick(item);
    QVERIFY(m_messages.isEmpty());
    window.TxtSca->setText(QStringLiteral("+8613912345678"));

    sim.skipLog();
    window.ComSet_Click();  // waits for the box's acknowledgements
    QCOMPARE(m_messages, QStringList{QStringLiteral("设置成功！")});
    QVERIFY(sim.waitForLine(QRegularExpression(u"^set "_s + box + u" .*\\+TSSCA=\\+8613912345678;"_s)));
    QVERIFY(sim.waitForLine(QRegularExpression(u"^save "_s + box + u"$"_s)));

    // A search of its address now goes onto the same link, from the host's
    // address on the card, and finds the values it keeps.
    sim.skipLog();
    window.SearchNet(foreign);
    QVERIFY(sim.waitForLine(QRegularExpression(u"^query "_s + box + u" from 10\\.77\\.0\\.1:\\d+$"_s)));
    QTRY_VERIFY_WITH_TIMEOUT(!window.searchRunning(), 3000);
    QCOMPARE(window.ListViewIP->count(), 1);
    QCOMPARE(window.StatusBar1->panelToolTip(3), QStringLiteral("nc0 10.77.0.1: 1台"));
    window.ListViewIP_ItemClick(window.ListViewIP->item(0));
    QCOMPARE(window.TxtSca->text(), QStringLiteral("+8613912345678"));
    window.close();
}

QTEST_MAIN(E2eTidewell)
#include "tst_e2e_tidewell.moc"
