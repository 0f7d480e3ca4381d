// The configuration tool on a computer with two network cards (made by
// scripts/netns-two-cards): LAN A behind hA, whose default route goes through
// LAN A's router, and LAN B behind hB, with a box still at its factory address
// 192.168.1.24 that no route of the computer leads to. The simulator runs in
// each LAN.

#include <support/ShownText.h>
#include <testing/NcSimProcess.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <widgets/Shell.h>
#include <widgets/StatusBar.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QUdpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

using namespace tidewell;

namespace {

QRegularExpression line(const QString& pattern)
{
    return QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$"));
}

QString escaped(const QString& text)
{
    return QRegularExpression::escape(text);
}

// The host's neighbour table, as "ip neigh" shows it.
QString neighbours()
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("show")});
    ip.waitForFinished(5000);
    return QString::fromUtf8(ip.readAllStandardOutput());
}

bool ip(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool moveAddress(const QString& address, const QString& fromNamespace, const QString& fromLink,
                 const QString& toNamespace, const QString& toLink)
{
    const QString prefix = address + QStringLiteral("/24");
    return ip({u"-n"_s, fromNamespace, u"addr"_s, u"del"_s, prefix, u"dev"_s, fromLink})
           && ip({u"-n"_s, toNamespace, u"addr"_s, u"add"_s, prefix, u"dev"_s, toLink});
}

}  // namespace

class E2eTwoCards : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyDeviceBehindBothCardsIsListed();
    void savesThroughTheCardTheDeviceAnswered_data();
    void savesThroughTheCardTheDeviceAnswered();
    void addressThatTwoBoxesShareIsReported();
    void kernelDeliversAUnicastOnTheChosenCard();
    void onLinkSendPassesTheRouter();
    void savesABoxThatMovedToTheRoutersLan();

private:
    // The factory box leaves LAN B for LAN A, behind the card whose default
    // route goes through the router; back to B when the guard goes.
    bool moveFactoryBoxToLanA();
    void moveFactoryBoxBack();
    bool startSims(NcSimProcess& a, NcSimProcess& b, const QStringList& extraB = {});
    int listedAfterTheSearch(frmMain& window);

    QStringList m_lanA;
    QStringList m_lanB;  // the second LAN's devices, the foreign one last
    QString m_foreign;
    int m_cardA = 0;
    int m_cardB = 0;
    QStringList m_messages;
    platform::MessageHook m_previousHook;
};

void E2eTwoCards::initTestCase()
{
    m_lanA = qEnvironmentVariable("NC_LAN_A_DEVICES").split(u' ', Qt::SkipEmptyParts);
    m_lanB = qEnvironmentVariable("NC_LAN_B_DEVICES").split(u' ', Qt::SkipEmptyParts);
    m_foreign = qEnvironmentVariable("NC_FOREIGN_DEVICE");
    if (m_lanA.isEmpty() || m_lanB.isEmpty() || m_foreign.isEmpty())
        QSKIP("needs the two-card namespaces (scripts/netns-two-cards)");
    m_lanB << m_foreign;
    m_cardA = QNetworkInterface::interfaceIndexFromName(QStringLiteral("hA"));
    m_cardB = QNetworkInterface::interfaceIndexFromName(QStringLiteral("hB"));
    QVERIFY(m_cardA > 0 && m_cardB > 0);
    platform::setProgramTitle(edition().title);
}

void E2eTwoCards::init()
{
    m_messages.clear();
    m_previousHook = platform::setMessageHook(
        [this](QWidget*, const QString&, const QString& text) { m_messages << text; });
}

void E2eTwoCards::cleanup()
{
    platform::setMessageHook(m_previousHook);
    ReleaseDevicesNC();
}

bool E2eTwoCards::moveFactoryBoxToLanA()
{
    return moveAddress(m_foreign, qEnvironmentVariable("NC_NETNS_B"), u"dB"_s, qEnvironmentVariable("NC_NETNS_A"), u"dA"_s);
}

void E2eTwoCards::moveFactoryBoxBack()
{
    QVERIFY(moveAddress(m_foreign, qEnvironmentVariable("NC_NETNS_A"), u"dA"_s, qEnvironmentVariable("NC_NETNS_B"), u"dB"_s));
}

bool E2eTwoCards::startSims(NcSimProcess& a, NcSimProcess& b, const QStringList& extraB)
{
    a.setNetworkNamespace(qEnvironmentVariable("NC_NETNS_A"));
    b.setNetworkNamespace(qEnvironmentVariable("NC_NETNS_B"));
    const QStringList common{u"--port"_s, u"5678"_s, u"--no-sms"_s, u"--max-runtime"_s, u"120"_s};
    if (!a.start(QStringList{u"--addresses"_s, m_lanA.join(u',')} + common)) {
        qWarning().noquote() << a.errorOutput();
        return false;
    }
    if (!b.start(QStringList{u"--addresses"_s, m_lanB.join(u',')} + common + extraB)) {
        qWarning().noquote() << b.errorOutput();
        return false;
    }
    return true;
}

int E2eTwoCards::listedAfterTheSearch(frmMain& window)
{
    // The search ends on its own timer; every reply is in by then.
    if (!QTest::qWaitFor([&] { return !window.searchRunning(); }, 4000))
        return -1;
    return window.ListViewIP->count();
}

void E2eTwoCards::everyDeviceBehindBothCardsIsListed()
{
    NcSimProcess simA;
    NcSimProcess simB;
    QVERIFY(startSims(simA, simB));

    frmMain window;  // the user's start-up search: 255.255.255.255:5678
    window.show();
    const int devices = static_cast<int>(m_lanA.size() + m_lanB.size());
    QCOMPARE(listedAfterTheSearch(window), devices);
    QStringList listed;
    for (int i = 0; i < window.ListViewIP->count(); ++i)
        listed << window.ListViewIP->item(i)->text();
    listed.sort();
    QStringList expected = m_lanA + m_lanB;
    expected.sort();
    QCOMPARE(listed, expected);
    QCOMPARE(window.StatusBar1->panelText(3), QStringLiteral("搜寻完毕！网络中共有%1台NC设备。").arg(devices));
    QVERIFY(m_messages.isEmpty());

    // One query per LAN, each from the host's own address on that LAN's card.
    const QRegularExpression anyQuery(QStringLiteral("^query "));
    const QRegularExpression queryA = line(QStringLiteral("query 255\\.255\\.255\\.255 from 10\\.77\\.0\\.1:\\d+"));
    const QRegularExpression queryB = line(QStringLiteral("query 255\\.255\\.255\\.255 from 10\\.88\\.0\\.1:\\d+"));
    QCOMPARE(simA.lines().filter(anyQuery).size(), 1);
    QCOMPARE(simA.lines().filter(queryA).size(), 1);
    QCOMPARE(simB.lines().filter(anyQuery).size(), 1);
    QCOMPARE(simB.lines().filter(queryB).size(), 1);

    // Each device is remembered with the card it answered on.
    for (const QString& address : std::as_const(m_lanA))
        QCOMPARE(window.cardOf(address), m_cardA);
    for (const QString& address : std::as_const(m_lanB))
        QCOMPARE(window.cardOf(address), m_cardB);

    // The status bar says where the search looked.
    const QString where = window.StatusBar1->panelToolTip(3);
    QVERIFY2(where.contains(QStringLiteral("hA 10.77.0.1: %1台").arg(m_lanA.size())), qPrintable(where));
    QVERIFY2(where.contains(QStringLiteral("hB 10.88.0.1: %1台").arg(m_lanB.size())), qPrintable(where));

    // The next search again sends one query out of each card.
    window.ComSearch_Click();
    QCOMPARE(listedAfterTheSearch(window), devices);
    QCOMPARE(simA.lines().filter(anyQuery).size(), 2);
    QCOMPARE(simB.lines().filter(queryB).size(), 2);
    QCOMPARE(simB.lines().filter(anyQuery).size(), 2);
    window.close();
}

void E2eTwoCards::savesThroughTheCardTheDeviceAnswered_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::newRow("device behind the second card") << false;
    QTest::newRow("device at a foreign address") << true;
}

void E2eTwoCards::savesThroughTheCardTheDeviceAnswered()
{
    QFETCH(bool, foreign);
    NcSimProcess simA;
    NcSimProcess simB;
    QVERIFY(startSims(simA, simB));

    frmMain window;
    window.show();
    QCOMPARE(listedAfterTheSearch(window), static_cast<int>(m_lanA.size() + m_lanB.size()));
    const QString address = foreign ? m_foreign : m_lanB.first();
    QListWidgetItem* item = window.ListViewIP->findItems(address, Qt::MatchExactly).value(0);
    QVERIFY(item);
    window.ListViewIP->setCurrentItem(item);
    window.ListViewIP_ItemClick(item);
    QVERIFY(m_messages.isEmpty());
    window.TxtSca->setText(QStringLiteral("+8613912345678"));

    simB.skipLog();
    window.ComSet_Click();  // waits for the device's acknowledgements
    QCOMPARE(m_messages, QStringList{QStringLiteral("设置成功！")});
    QVERIFY(simB.waitForLine(line(QStringLiteral("set ") + escaped(address) + QStringLiteral(" .*"))));
    QVERIFY(simB.waitForLine(line(QStringLiteral("save ") + escaped(address))));
    QVERIFY(simA.lines().filter(QRegularExpression(QStringLiteral("^(set|save) "))).isEmpty());

    // A search of that one address goes out of the same card, from the
    // host's address on it.
    simB.skipLog();
    window.SearchNet(address);
    QVERIFY(simB.waitForLine(line(QStringLiteral("query ") + escaped(address)
                                  + QStringLiteral(" from 10\\.88\\.0\\.1:\\d+"))));
    QCOMPARE(listedAfterTheSearch(window), 1);
    QCOMPARE(window.StatusBar1->panelToolTip(3), QStringLiteral("hB 10.88.0.1: 1台"));
    window.ListViewIP_ItemClick(window.ListViewIP->item(0));
    QCOMPARE(window.TxtSca->text(), QStringLiteral("+8613912345678"));
    window.close();
}

void E2eTwoCards::addressThatTwoBoxesShareIsReported()
{
    NcSimProcess simA;
    NcSimProcess simB;
    const QString shared = m_lanB.first();
    QVERIFY(startSims(simA, simB, {u"--twin"_s, shared}));

    frmMain window;
    window.show();
    // Still one item per address.
    QCOMPARE(listedAfterTheSearch(window), static_cast<int>(m_lanA.size() + m_lanB.size()));
    // The simulator's first device has MAC 02A0C6000000; its twin answers
    // right after it with 06A0C6000000.
    const QString expected = QStringLiteral("IP地址冲突：%1 被2台设备同时使用（MAC：02A0C6000000、06A0C6000000）。"
                                            "请给其中一台设置新的IP地址。").arg(shared);
    QCOMPARE(m_messages, QStringList{expected});
    QListWidgetItem* item = window.ListViewIP->findItems(shared, Qt::MatchExactly).value(0);
    QVERIFY(item);
    QCOMPARE(toolTipAsShown(item->toolTip()), expected);
    QCOMPARE(window.ListViewIP->findItems(m_foreign, Qt::MatchExactly).value(0)->toolTip(), QString());
    window.close();
}

void E2eTwoCards::kernelDeliversAUnicastOnTheChosenCard()
{
    // What the system does with a datagram to an address that no route leads
    // to: without a card it follows the default route to LAN A's router and
    // is lost; with hB's interface index the kernel takes the address to be on
    // hB's link, asks for it there (ARP) and delivers it from hB's address.
    NcSimProcess simA;
    NcSimProcess simB;
    QVERIFY(startSims(simA, simB));
    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::AnyIPv4, 0));
    const QByteArray query("AT+TSQ\r\n");

    QVERIFY(socket.writeDatagram(query, QHostAddress(m_foreign), 5678) > 0);
    QVERIFY(!simB.waitForLine(QRegularExpression(QStringLiteral("^query ")), 1500));
    QVERIFY(!socket.hasPendingDatagrams());
    const QString before = neighbours();
    qInfo().noquote() << "neighbours after the plain unicast:" << before;
    // It went to LAN A's router, which passes nothing on.
    const QString gateway = qEnvironmentVariable("NC_NETNS_GATEWAY_A");
    QVERIFY2(QRegularExpression(QStringLiteral("^") + escaped(gateway) + QStringLiteral(" dev hA lladdr "),
                                QRegularExpression::MultilineOption).match(before).hasMatch(), qPrintable(before));
    QVERIFY2(!QRegularExpression(QStringLiteral("^") + escaped(m_foreign) + QStringLiteral(" dev hA "),
                                 QRegularExpression::MultilineOption).match(before).hasMatch(), qPrintable(before));

    QNetworkDatagram out(query, QHostAddress(m_foreign), 5678);
    out.setInterfaceIndex(static_cast<uint>(m_cardB));
    QVERIFY(socket.writeDatagram(out) > 0);
    const auto seen = simB.waitForLine(QRegularExpression(QStringLiteral("^query ")), 3000);
    QVERIFY(seen);
    qInfo().noquote() << "LAN B saw:" << *seen;
    QVERIFY(QRegularExpression(line(QStringLiteral("query ") + escaped(m_foreign) + QStringLiteral(" from 10\\.88\\.0\\.1:%1")
                                        .arg(socket.localPort())))
                .match(*seen).hasMatch());
    QVERIFY(socket.waitForReadyRead(3000));
    const QNetworkDatagram reply = socket.receiveDatagram();
    QCOMPARE(reply.senderAddress().toString(), m_foreign);
    QCOMPARE(static_cast<int>(reply.interfaceIndex()), m_cardB);
    const QString after = neighbours();
    qInfo().noquote() << "neighbours after the unicast out of hB:" << after;
    QVERIFY2(QRegularExpression(QStringLiteral("^") + escaped(m_foreign) + QStringLiteral(" dev hB lladdr "),
                                QRegularExpression::MultilineOption).match(after).hasMatch(), qPrintable(after));
    QVERIFY(simA.lines().filter(QRegularExpression(QStringLiteral("^query "))).isEmpty());
}

void E2eTwoCards::onLinkSendPassesTheRouter()
{
    // The box at its factory address behind hA, whose default route goes
    // through the router: the card's index alone keeps that route, and the
    // router drops the datagram; onto hA's link it reaches the box, from the
    // host's address on hA, and the answer comes back to the same socket.
    QVERIFY(moveFactoryBoxToLanA());
    const auto back = qScopeGuard([this] { moveFactoryBoxBack(); });
    NcSimProcess box;
    box.setNetworkNamespace(qEnvironmentVariable("NC_NETNS_A"));
    QVERIFY2(box.start({u"--addresses"_s, m_foreign, u"--port"_s, u"5678"_s, u"--no-sms"_s, u"--max-runtime"_s, u"60"_s}),
             qPrintable(box.errorOutput()));
    platform::SocketControl control;
    QVERIFY(control.setProtocol(platform::SocketControl::Udp));
    QVERIFY(control.Bind());
    QStringList senders;
    connect(&control, &platform::SocketControl::DataArrival, this, [&](qint32) {
        control.GetData();
        senders << control.RemoteHostIP();
    });
    control.setRemoteHost(m_foreign);
    QVERIFY(control.setRemotePort(5678));

    QVERIFY(control.SendText(QStringLiteral("AT+TSQ\r\n"), m_cardA));
    QVERIFY(!box.waitForLine(QRegularExpression(u"^query "_s), 1500));
    QVERIFY(senders.isEmpty());

    QVERIFY(control.SendTextOnLink(QStringLiteral("AT+TSQ\r\n"), m_cardA));
    QVERIFY(box.waitForLine(line(u"query "_s + escaped(m_foreign) + u" from 10\\.77\\.0\\.1:%1"_s.arg(control.LocalPort()))));
    QTRY_COMPARE_WITH_TIMEOUT(senders, QStringList{m_foreign}, 3000);
}

void E2eTwoCards::savesABoxThatMovedToTheRoutersLan()
{
    // The box answers behind hB, then is carried to LAN A, behind the card
    // with the router: the save goes where it answered last, onto hA's link.
    NcSimProcess simA;
    NcSimProcess simB;
    QVERIFY(startSims(simA, simB));
    frmMain window;
    window.show();
    QCOMPARE(listedAfterTheSearch(window), static_cast<int>(m_lanA.size() + m_lanB.size()));
    QCOMPARE(window.pathOf(m_foreign), (platform::DevicePath{m_cardB, true}));

    simB.stop();
    QVERIFY(moveFactoryBoxToLanA());
    const auto back = qScopeGuard([this] { moveFactoryBoxBack(); });
    NcSimProcess box;
    box.setNetworkNamespace(qEnvironmentVariable("NC_NETNS_A"));
    QVERIFY2(box.start({u"--addresses"_s, m_foreign, u"--port"_s, u"5678"_s, u"--no-sms"_s, u"--max-runtime"_s, u"60"_s}),
             qPrintable(box.errorOutput()));
    window.ComSearch_Click();
    QCOMPARE(listedAfterTheSearch(window), static_cast<int>(m_lanA.size() + 1));
    QCOMPARE(window.pathOf(m_foreign), (platform::DevicePath{m_cardA, true}));

    QListWidgetItem* item = window.ListViewIP->findItems(m_foreign, Qt::MatchExactly).value(0);
    QVERIFY(item);
    window.ListViewIP->setCurrentItem(item);
    window.ListViewIP_ItemClick(item);
    QVERIFY(m_messages.isEmpty());
    window.TxtSca->setText(QStringLiteral("+8613912345678"));
    box.skipLog();
    window.ComSet_Click();
    QCOMPARE(m_messages, QStringList{QStringLiteral("设置成功！")});
    QVERIFY(box.waitForLine(line(u"set "_s + escaped(m_foreign) + u" .*"_s)));
    QVERIFY(box.waitForLine(line(u"save "_s + escaped(m_foreign))));
    window.close();
}

QTEST_MAIN(E2eTwoCards)
#include "tst_e2e_two_cards.moc"
