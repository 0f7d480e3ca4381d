// Discovery in the main window: the start-up search, the replies that list the
// devices, the end of a search, the search of one address through its dialog,
// and the failures that the status bar reports.

#include "UiTestSupport.h"
#include <net/SocketControl.h>
#include <support/ShownText.h>
#include <testing/NcSimProcess.h>
#include <ui/EditionInfo.h>
#include <ui/FrmInput.h>
#include <widgets/IpAddressEdit.h>
#include <widgets/Lamp.h>
#include <widgets/StatusBar.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray kQuery = "AT+TSQ\r\n";

QString doneText(int count)
{
    return u"搜寻完毕！网络中共有"_s + QString::number(count) + u"台NC设备。"_s;
}

QByteArray macReply(const QByteArray& mac)
{
    return replyDatagram({{"+TSMAC", mac}, {"+TSLIPADDR", "127.0.0.1"}, {"+TSPT", "1"}, {"+TSID", "NC42"}});
}

// Waits for the modal dialog that the next call opens and hands it to act.
void whenModalOpens(QObject* context, std::function<void(QWidget*)> act, int triesLeft = 500)
{
    QTimer::singleShot(10, context, [context, act = std::move(act), triesLeft]() mutable {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            act(modal);
            return;
        }
        if (triesLeft > 0)
            whenModalOpens(context, std::move(act), triesLeft - 1);
    });
}

}  // namespace

// The start of a search and its end, and what the status bar says about both.
class TestSearchProgress : public WindowFixture {
    Q_OBJECT
private slots:
    void cleanup() { closeWindow(); }

    void startUpState()
    {
        DevicePeer listener;
        QVERIFY(listener.bind(u"127.0.0.1"_s));
        openWindow(u"127.0.0.1"_s, listener.port());

        QTRY_COMPARE(listener.received(), QList<QByteArray>{kQuery});
        QCOMPARE(window->windowTitle(), tidewell::edition().title);
        QCOMPARE(window->socket().State(), qint16(platform::SocketControl::Open));
        QVERIFY(window->socket().LocalPort() > 0);
        QCOMPARE(panel(1), u"本机"_s + window->socket().LocalIP());
        QCOMPARE(panel(2), u"UDP广播端口："_s + QString::number(listener.port()));
        QCOMPARE(window->StatusBar1->panelPictureIndex(), 2);
        QCOMPARE(panel(3), u"正在搜寻，请稍后..."_s);
        QVERIFY(!window->ComSearch->isEnabled());
        QVERIFY(!window->ComSet->isEnabled());
        QVERIFY(window->ComSearchOne->isEnabled());
        QVERIFY(window->searchRunning());
        QCOMPARE(window->ListViewIP->count(), 0);
        QCOMPARE(window->ListViewIP->viewMode(), QListView::ListMode);
        // The panel starts cleared.
        QCOMPARE(window->IpSubNet->text(), u"255.255.255.0"_s);
        QCOMPARE(window->ComBaud->currentText(), u"115200"_s);
        QCOMPARE(window->TxtSca->text(), kNetworkSide ? u"+8613800100500"_s : QString());
        QVERIFY(messages->texts().isEmpty());
    }

    // The one place where the real 2000 ms run out.
    void nobodyAnswers()
    {
        DevicePeer listener;
        QVERIFY(listener.bind(u"127.0.0.1"_s));
        openWindow(u"127.0.0.1"_s, listener.port());

        QTRY_COMPARE_WITH_TIMEOUT(panel(3), doneText(0), 10000);
        QVERIFY(!window->searchRunning());
        QVERIFY(window->ComSearch->isEnabled());
        QVERIFY(window->ComSet->isEnabled());
        QCOMPARE(window->ListViewIP->count(), 0);
        QVERIFY(messages->texts().isEmpty());
    }

    void searchCannotSend_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("octet above 255") << u"999.1.1.1"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("octet 256") << u"127.0.0.256"_s;
        QTest::newRow("three parts") << u"127.0.0"_s;
        QTest::newRow("a name") << u"nc-device"_s;
    }

    void searchCannotSend()
    {
        QFETCH(QString, address);
        auto peers = makePeers({u"127.0.0.21"_s});
        QCOMPARE(peers.size(), size_t(1));
        DevicePeer& device = *peers[0];
        device.onDatagram = [&device](const QNetworkDatagram& d) {
            if (d.data() == kQuery)
                device.sendTo(macReply("AABBCCDDEEFF"), static_cast<quint16>(d.senderPort()));
        };
        openWindow(device.address(), device.port());
        QTRY_COMPARE(listed(), QStringList{device.address()});
        window->Timer2_Timer();

        window->SearchNet(address);
        // A shortened form such as "127.0.0" is no address: the system's parser
        // would read it as 127.0.0.0, a host the user never typed.
        QCOMPARE(panel(2), u"网络连接失败！ "_s);
        QCOMPARE(window->StatusBar1->panelPictureIndex(), 1);
        QCOMPARE(panel(3), u"请检查网络是否通畅，参数是否设置正确"_s);
        QVERIFY(window->ComSet->isEnabled());
        QVERIFY(window->ComSearch->isEnabled());
        QCOMPARE(window->ListViewIP->count(), 0);
        QVERIFY(recordOf(device.address()));
        QVERIFY(messages->texts().isEmpty());

        // Nothing went out: the next datagram that the device sees is the next search's.
        window->SearchNet(device.address());
        QTRY_COMPARE(device.received(), (QList<QByteArray>{kQuery, kQuery}));
        QTRY_COMPARE(listed(), QStringList{device.address()});
    }

    void socketError_data()
    {
        QTest::addColumn<qint16>("number");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        QTest::newRow("reset") << qint16(10054) << u"Connection reset by peer"_s
                               << u"错误10054:Connection reset by peer"_s;
        QTest::newRow("16-bit wrap") << platform::socketerror::BadState << u"Wrong state"_s
                                     << u"错误-25530:Wrong state"_s;
        QTest::newRow("no description") << qint16(10000) << QString() << u"错误10000:"_s;
    }

    void socketError()
    {
        QFETCH(qint16, number);
        QFETCH(QString, description);
        QFETCH(QString, shown);
        DevicePeer listener;
        QVERIFY(listener.bind(u"127.0.0.1"_s));
        openWindow(u"127.0.0.1"_s, listener.port());
        const QString before2 = panel(2);

        window->Winsock1_Error(number, description);
        QCOMPARE(panel(3), shown);
        QCOMPARE(panel(2), before2);
        QVERIFY(window->searchRunning());
        QVERIFY(messages->texts().isEmpty());
    }

private:
    static constexpr bool kNetworkSide = tidewell::kNetworkSide;
};

// The datagrams that reach the window, and what the list and the registry
// make of them.
class TestReplies : public WindowFixture {
    Q_OBJECT
private slots:
    void cleanup() { closeWindow(); }

    void simulatedDevicesListed()
    {
        NcSimProcess sim;
        // The unreadable reply comes first, so the last listed device proves it was handled.
        QVERIFY2(sim.start({u"--devices"_s, u"3"_s, u"--port"_s, u"0"_s, u"--no-sms"_s, u"--malformed"_s,
                            u"127.0.0.2"_s}),
                 qPrintable(sim.errorOutput()));
        openWindow(u"127.0.0.1"_s, sim.udpPort());

        QTRY_COMPARE(listed(), (QStringList{u"127.0.0.3"_s, u"127.0.0.4"_s}));
        for (const QString& address : listed()) {
            QListWidgetItem* item = itemOf(address);
            QCOMPARE(item->data(Qt::UserRole).toString(), u"k"_s + address);
            QCOMPARE(item->icon().pixmap(16).toImage(),
                     platform::lampIcon(platform::Lamp::On).pixmap(16).toImage());
            QVERIFY(recordOf(address));
        }
        QVERIFY(!recordOf(u"127.0.0.2"_s));
        QCOMPARE(tidewell::DevicesNC().Count(), 2);

        const auto second = recordOf(u"127.0.0.3"_s);
        QCOMPARE(second->MAC(), u"02A0C6000001"_s);
        QCOMPARE(second->LocalIPAddr(), u"127.0.0.3"_s);
        QCOMPARE(second->Pt(), qint16(1));
        QCOMPARE(second->Sca(), u"+8613800100500"_s);
        QCOMPARE(second->ID(), u"NC000002"_s);
#if !TIDEWELL_NETWORK_SIDE
        QCOMPARE(second->Ver(), u"2.3"_s);
        QCOMPARE(second->CDMAMode(), u"0"_s);
#endif

        window->Timer2_Timer();
        QCOMPARE(panel(3), doneText(2));
        QVERIFY(window->ComSet->isEnabled());
        QVERIFY(window->ComSearch->isEnabled());
        QVERIFY(!window->searchRunning());
        QVERIFY(messages->texts().isEmpty());
    }

    void secondReplyReplacesFirst()
    {
        auto peers = makePeers({u"127.0.0.31"_s, u"127.0.0.32"_s});
        QCOMPARE(peers.size(), size_t(2));
        DevicePeer& first = *peers[0];
        DevicePeer& other = *peers[1];
        first.onDatagram = [&first](const QNetworkDatagram& d) {
            if (d.data() == kQuery)
                first.sendTo(macReply("111111111111"), static_cast<quint16>(d.senderPort()));
        };
        openWindow(first.address(), first.port());
        QTRY_COMPARE(listed(), QStringList{first.address()});
        const quint16 port = static_cast<quint16>(window->socket().LocalPort());

        other.sendTo(macReply("222222222222"), port);
        QTRY_COMPARE(listed(), (QStringList{first.address(), other.address()}));
        first.sendTo(replyDatagram({{"+TSMAC", "333333333333"}, {"+TSCRCODE", "44"}}), port);

        QTRY_COMPARE(listed(), (QStringList{other.address(), first.address()}));
        QCOMPARE(tidewell::DevicesNC().Count(), 2);
        const auto record = recordOf(first.address());
        QCOMPARE(record->MAC(), u"333333333333"_s);
        QCOMPARE(record->CRCode(), u"44"_s);
        // Replaced, not merged: the fields of the first reply are gone.
        QCOMPARE(record->ID(), QString());
        QCOMPARE(record->Pt(), qint16(0));
        QCOMPARE(itemOf(first.address())->data(Qt::UserRole).toString(), u"k"_s + first.address());
    }

    // Each answer moves its device to the end of the list, whatever the order
    // of the answers and however often the rows have shifted before.
    void answersAgainMoveToTheEnd_data()
    {
        QTest::addColumn<QList<int>>("again");  // the devices that answer again, in turn
        QTest::newRow("in the order of listing") << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("backwards") << QList<int>{5, 4, 3, 2, 1, 0};
        QTest::newRow("mixed, some twice") << QList<int>{2, 3, 2, 0, 5, 5, 1, 3};
        QTest::newRow("the first again and again") << QList<int>{0, 1, 0, 1, 0, 1, 0};
        // Thousands of moves among few devices: the list's rows are counted
        // afresh along the way.
        QList<int> many;
        for (int i = 0; i < 3000; ++i)
            many << (i * 7 + i / 5) % 6;
        QTest::newRow("thousands of answers") << many;
    }

    void answersAgainMoveToTheEnd()
    {
        QFETCH(QList<int>, again);
        QStringList addresses;
        for (int i = 0; i < 6; ++i)
            addresses << u"127.0.0.%1"_s.arg(41 + i);
        auto peers = makePeers(addresses);
        QCOMPARE(peers.size(), size_t(6));
        DevicePeer& first = *peers[0];
        first.onDatagram = [&first](const QNetworkDatagram& d) {
            if (d.data() == kQuery)
                first.sendTo(macReply("000000000041"), static_cast<quint16>(d.senderPort()));
        };
        openWindow(first.address(), first.port());
        QTRY_COMPARE(listed(), QStringList{first.address()});
        const quint16 port = static_cast<quint16>(window->socket().LocalPort());
        for (int i = 1; i < 6; ++i) {
            peers[static_cast<size_t>(i)]->sendTo(macReply("0000000000" + QByteArray::number(41 + i)), port);
            QTRY_COMPARE(listed(), addresses.mid(0, i + 1));
        }

        QStringList expected = addresses;
        for (qsizetype step = 0; step < again.size(); ++step) {
            const int device = again[step];
            peers[static_cast<size_t>(device)]->sendTo(macReply("0000000000" + QByteArray::number(41 + device)), port);
            expected.removeOne(addresses[device]);
            expected.append(addresses[device]);
            // One at a time where it is quick to wait, so the order of arrival is the order sent.
            if (again.size() < 100 || step + 1 == again.size())
                QTRY_COMPARE(listed(), expected);
        }
        QCOMPARE(window->ListViewIP->count(), 6);
        for (const QString& address : addresses) {
            QListWidgetItem* item = itemOf(address);
            QVERIFY(item);
            QCOMPARE(window->ListViewIP->row(item), int(expected.indexOf(address)));
        }
        QCOMPARE(tidewell::DevicesNC().Count(), 6);
    }

    void replyAfterTheTick()
    {
        auto peers = makePeers({u"127.0.0.33"_s});
        QCOMPARE(peers.size(), size_t(1));
        DevicePeer& late = *peers[0];
        openWindow(late.address(), late.port());
        QTRY_COMPARE(late.received().size(), 1);
        window->Timer2_Timer();
        QCOMPARE(panel(3), doneText(0));

        late.sendTo(macReply("444444444444"), static_cast<quint16>(window->socket().LocalPort()));
        QTRY_COMPARE(listed(), QStringList{late.address()});
        QVERIFY(recordOf(late.address()));
        QCOMPARE(panel(3), doneText(0));
    }

    void datagramChangesNothingStored_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        // Replies that cannot be read.
        QTest::newRow("empty mode") << QByteArray("AT+TSMAC=AABBCCDDEEFF;+TSPT=\r\nOK\r\n");
        QTest::newRow("mode beyond 16 bits") << QByteArray("AT+TSPT=40000\r\nOK\r\n");
        QTest::newRow("mode not a number") << QByteArray("AT+TSPT=one;+TSID=7\r\nOK\r\n");
        QTest::newRow("tag then semicolon") << QByteArray("AT+TSMAC;+TSID=X\r\nOK\r\n");
        QTest::newRow("tag then CR") << QByteArray("AT+TSID=1;+TSMAC\r\nOK\r\n");
        QTest::newRow("tag after the first CR") << QByteArray("AT+TSID=1\r+TSMAC=x;\r\nOK\r\n");
        QTest::newRow("100 semicolons") << QByteArray("AT") + QByteArray(100, ';') + "\r\nOK\r\n";
        // Datagrams without "OK" CR LF, which are nobody's business.
        QTest::newRow("OK then LF only") << QByteArray("AT+TSMAC=112233445566\r\nOK\n");
        QTest::newRow("OK then CR only") << QByteArray("AT+TSMAC=112233445566\r\nOK\r");
        QTest::newRow("ok in small letters") << QByteArray("AT+TSMAC=112233445566\r\nok\r\n");
        QTest::newRow("no OK") << QByteArray("AT+TSMAC=112233445566\r\n");
        QTest::newRow("tokens without OK CR LF") << ackDatagram(ackTokens()).replace("\r\n", "\n");
        QTest::newRow("the query itself") << kQuery;
    }

    // A reply that cannot be read, or a datagram that is no reply at all,
    // changes nothing stored: the device keeps the record of its last good
    // reply and its place in the list, a device with no good reply is not
    // listed, and no acknowledgement flag is set.
    void datagramChangesNothingStored()
    {
        QFETCH(QByteArray, datagram);
        auto peers = makePeers({u"127.0.0.41"_s, u"127.0.0.42"_s, u"127.0.0.43"_s});
        QCOMPARE(peers.size(), size_t(3));
        DevicePeer& known = *peers[0];
        DevicePeer& stranger = *peers[1];
        DevicePeer& barrier = *peers[2];
        known.onDatagram = [&known](const QNetworkDatagram& d) {
            if (d.data() == kQuery)
                known.sendTo(macReply("AABBCCDDEEFF"), static_cast<quint16>(d.senderPort()));
        };
        openWindow(known.address(), known.port());
        QTRY_COMPARE(listed(), QStringList{known.address()});
        const tidewell::CDeviceNC before = stored(known.address());
        const quint16 port = static_cast<quint16>(window->socket().LocalPort());

        known.sendTo(datagram, port);
        stranger.sendTo(datagram, port);
        // A good reply behind them: once it is listed, they have been handled.
        barrier.sendTo(macReply("BBBBBBBBBBBB"), port);

        QTRY_COMPARE(listed(), (QStringList{known.address(), barrier.address()}));
        QCOMPARE(stored(known.address()), before);
        QVERIFY(!recordOf(stranger.address()));
        QCOMPARE(tidewell::DevicesNC().Count(), 2);
        QCOMPARE(confirmedTokens(window->ackFlags()), QList<QByteArray>{});
        QCOMPARE(panel(3), u"正在搜寻，请稍后..."_s);
        QVERIFY(messages->texts().isEmpty());
    }
};

// Boxes that answer from one address with different MACs, and what the status
// bar says about where the search looked.
class TestSharedAddresses : public WindowFixture {
    Q_OBJECT
private slots:
    void cleanup() { closeWindow(); }

    void reportedAfterTheSearch_data()
    {
        QTest::addColumn<QList<QByteArray>>("macs");  // the replies from one address, in order
        QTest::addColumn<QString>("shared");           // the MACs of the message line; empty: none
        QTest::addColumn<int>("boxes");
        QTest::newRow("two boxes") << QList<QByteArray>{"AAAAAAAAAAAA", "BBBBBBBBBBBB"}
                                   << u"AAAAAAAAAAAA、BBBBBBBBBBBB"_s << 2;
        QTest::newRow("one box twice") << QList<QByteArray>{"AAAAAAAAAAAA", "AAAAAAAAAAAA"} << QString() << 1;
        QTest::newRow("three boxes, one twice")
            << QList<QByteArray>{"AAAAAAAAAAAA", "BBBBBBBBBBBB", "AAAAAAAAAAAA", "cccccccccccc"}
            << u"AAAAAAAAAAAA、BBBBBBBBBBBB、cccccccccccc"_s << 3;
        // A forged reply's MAC is shown as written, cut to the longest value a
        // device holds, its line breaks as symbols.
        QTest::newRow("forged markup")
            << QList<QByteArray>{"AAAAAAAAAAAA", "<h1>BIG</h1><font color=red>Please set gateway 1.2.3.4</font>"}
            << u"AAAAAAAAAAAA、<h1>BIG</h1><font c…"_s << 2;
        QTest::newRow("sixty lines") << QList<QByteArray>{"AAAAAAAAAAAA", QByteArray("0011223344\n").repeated(60)}
                                     << u"AAAAAAAAAAAA、0011223344␊00112233…"_s << 2;
    }

    void reportedAfterTheSearch()
    {
        QFETCH(QList<QByteArray>, macs);
        QFETCH(QString, shared);
        QFETCH(int, boxes);
        auto peers = makePeers({u"127.0.0.51"_s, u"127.0.0.52"_s});
        QCOMPARE(peers.size(), size_t(2));
        DevicePeer& boxesPeer = *peers[0];
        DevicePeer& other = *peers[1];
        boxesPeer.onDatagram = [&](const QNetworkDatagram& d) {
            if (d.data() != kQuery)
                return;
            for (const QByteArray& mac : macs) {
                boxesPeer.sendTo(macReply(mac), static_cast<quint16>(d.senderPort()));
                // An unreadable reply between them is no box.
                boxesPeer.sendTo("AT+TSMAC=DDDDDDDDDDDD;+TSPT=\r\nOK\r\n", static_cast<quint16>(d.senderPort()));
            }
        };
        openWindow(boxesPeer.address(), boxesPeer.port());
        const quint16 port = static_cast<quint16>(window->socket().LocalPort());
        QTRY_COMPARE(boxesPeer.received().size(), 1);
        // Once the other device is listed, every reply before it has been handled.
        other.sendTo(macReply("EEEEEEEEEEEE"), port);
        QTRY_COMPARE(listed(), (QStringList{boxesPeer.address(), other.address()}));
        QCOMPARE(recordOf(boxesPeer.address())->MAC(), QString::fromLatin1(macs.last()));
        QVERIFY(messages->texts().isEmpty());  // not before the search ends

        window->Timer2_Timer();
        const QString line = u"IP地址冲突："_s + boxesPeer.address() + u" 被"_s + QString::number(boxes)
                             + u"台设备同时使用（MAC："_s + shared + u"）。请给其中一台设置新的IP地址。"_s;
        QCOMPARE(messages->texts(), shared.isEmpty() ? QStringList{} : QStringList{line});
        if (!shared.isEmpty())
            QCOMPARE(messages->titles(), QStringList{platform::programTitle()});
        QCOMPARE(toolTipAsShown(itemOf(boxesPeer.address())->toolTip()), shared.isEmpty() ? QString() : line);
        QCOMPARE(itemOf(other.address())->toolTip(), QString());

        // Each box is remembered with the card it answered on, here the
        // loopback's; found by its address alone, it keeps the routes.
        QCOMPARE(window->cardOf(boxesPeer.address()), QNetworkInterface::interfaceIndexFromName(u"lo"_s));
        QCOMPARE(window->pathOf(boxesPeer.address()).onLink, false);
        QCOMPARE(window->cardOf(u"127.0.0.99"_s), 0);
        // The start-up search of an address never heard from went by the
        // routing table; the unreadable replies were no replies.
        QCOMPARE(window->StatusBar1->panelToolTip(3),
                 u"默认路由: 2台；另收到"_s + QString::number(macs.size()) + u"个不是应答的数据报"_s);

        // A new search starts afresh: one box answering is no conflict.
        messages->clear();
        boxesPeer.onDatagram = [&](const QNetworkDatagram& d) {
            if (d.data() == kQuery)
                boxesPeer.sendTo(macReply("FFFFFFFFFFFF"), static_cast<quint16>(d.senderPort()));
        };
        window->SearchNet(boxesPeer.address());
        QTRY_COMPARE(listed(), QStringList{boxesPeer.address()});
        window->Timer2_Timer();
        QVERIFY(messages->texts().isEmpty());
        QCOMPARE(itemOf(boxesPeer.address())->toolTip(), QString());
        QCOMPARE(window->StatusBar1->panelToolTip(3), u"默认路由: 1台"_s);
    }

    // The real box, not the recorder: the forged MAC is text in it.
    void forgedMacInTheRealBox()
    {
        const QByteArray forged = "<h1>BIG</h1><font color=red>Please set gateway 1.2.3.4</font>";
        auto peers = makePeers({u"127.0.0.53"_s});
        QCOMPARE(peers.size(), size_t(1));
        DevicePeer& boxesPeer = *peers[0];
        boxesPeer.onDatagram = [&](const QNetworkDatagram& d) {
            if (d.data() != kQuery)
                return;
            boxesPeer.sendTo(macReply("AAAAAAAAAAAA"), static_cast<quint16>(d.senderPort()));
            boxesPeer.sendTo(macReply(forged), static_cast<quint16>(d.senderPort()));
        };
        openWindow(boxesPeer.address(), boxesPeer.port());
        QTRY_COMPARE(recordOf(boxesPeer.address()) ? recordOf(boxesPeer.address())->MAC() : QString(),
                     QString::fromLatin1(forged));

        const platform::MessageHook recorder = platform::setMessageHook({});
        Qt::TextFormat format = Qt::AutoText;
        QString text;
        whenModalOpens(this, [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            format = box->textFormat();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        window->Timer2_Timer();
        platform::setMessageHook(recorder);
        QCOMPARE(format, Qt::PlainText);
        const QString line = u"IP地址冲突："_s + boxesPeer.address()
                             + u" 被2台设备同时使用（MAC：AAAAAAAAAAAA、<h1>BIG</h1><font c…）。请给其中一台设置新的IP地址。"_s;
        QCOMPARE(text, line);
        QCOMPARE(toolTipAsShown(itemOf(boxesPeer.address())->toolTip()), line);
    }
};

// The search of one address, typed into the real dialog.
class TestSearchOne : public WindowFixture {
    Q_OBJECT
private slots:
    void init()
    {
        sim = std::make_unique<NcSimProcess>();
        QVERIFY2(sim->start({u"--devices"_s, u"3"_s, u"--port"_s, u"0"_s, u"--no-sms"_s, u"--silent"_s,
                             u"127.0.0.4"_s}),
                 qPrintable(sim->errorOutput()));
        openWindow(u"127.0.0.1"_s, sim->udpPort());
        QTRY_COMPARE(listed(), (QStringList{u"127.0.0.2"_s, u"127.0.0.3"_s}));
        window->Timer2_Timer();
        sim->skipLog();
    }

    void cleanup()
    {
        closeWindow();
        sim.reset();
    }

    void typedAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one device answers") << u"127.0.0.3"_s << true << QStringList{u"127.0.0.3"_s};
        QTest::newRow("a silent device") << u"127.0.0.4"_s << true << QStringList{};
        QTest::newRow("dialog closed by its close box")
            << u"127.0.0.3"_s << false << QStringList{u"127.0.0.2"_s, u"127.0.0.3"_s};
    }

    void typedAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, confirm);
        QFETCH(QStringList, expected);
        const tidewell::CDeviceNC firstFound = stored(u"127.0.0.2"_s);

        QString caption;
        whenModalOpens(this, [&](QWidget* modal) {
            caption = modal->windowTitle();
            auto* dialog = qobject_cast<tidewell::FrmInput*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            dialog->IpIP->setText(address);
            if (confirm)
                QTest::mouseClick(dialog->CmdOK, Qt::LeftButton);
            else
                dialog->close();
        });
        window->ComSearchOne->click();
        QCOMPARE(caption, u"Pleast Input IP Address"_s);
        QVERIFY(!QApplication::activeModalWidget());

        if (confirm) {
            QVERIFY(sim->waitForLine(QRegularExpression(u"^query "_s + QRegularExpression::escape(address)
                                                        + u" from 127\\.0\\.0\\.1:"_s)));
            QCOMPARE(panel(2), u"UDP广播端口："_s + QString::number(sim->udpPort()));
            QCOMPARE(window->StatusBar1->panelPictureIndex(), 2);
            QTRY_COMPARE_WITH_TIMEOUT(panel(3), doneText(int(expected.size())), 10000);
        } else {
            QCOMPARE(panel(3), doneText(2));
            QVERIFY(!window->searchRunning());
        }
        QCOMPARE(listed(), expected);
        // The registry keeps every device found since start-up.
        QCOMPARE(tidewell::DevicesNC().Count(), 2);
        QVERIFY(recordOf(u"127.0.0.3"_s));
        QCOMPARE(stored(u"127.0.0.2"_s), firstFound);
        QVERIFY(messages->texts().isEmpty());
        if (!confirm)
            QVERIFY(sim->lines().filter(QRegularExpression(u"^query "_s)).size() == 1);
    }

private:
    std::unique_ptr<NcSimProcess> sim;
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestSearchProgress progress;
    TestReplies replies;
    TestSearchOne searchOne;
    TestSharedAddresses shared;
    return runTests(argc, argv, {&progress, &replies, &shared, &searchOne});
}

#include "tst_discovery.moc"
