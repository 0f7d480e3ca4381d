// Saving: the set command to the selected device, the wait for its
// acknowledgements, the record and the save command after it, and every way
// in which a save is refused or fails.

#include "UiTestSupport.h"
#include <net/SocketControl.h>
#include <testing/NcSimProcess.h>
#include <ui/EditionInfo.h>
#include <widgets/IpAddressEdit.h>
#include <widgets/StatusBar.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace Qt::Literals::StringLiterals;

namespace {

// The test's own devices answer only a datagram equal to this, CR LF included. Opening the window
// sends it once, so in a peer's received list the query is at index 0 and the first set command at
// index 1; the tests below count on these positions.
const QByteArray kQuery = "AT+TSQ\r\n";
// Both box texts are compared whole. A change of wording in the window has to be made here as
// well.
const QString kSaved = u"设置成功！"_s;
const QString kFailed = u"设置失败！请检查是否硬件还在网络中。"_s;

// The device answers from a loopback address; what it reports is the LAN
// that it serves, which the save rules take as it stands.
const QByteArray kReply = replyDatagram({
    {"+TSMAC", "02A0C6ABCDEF"}, {"+TSLIPADDR", "192.168.1.71"}, {"+TSLPORT", "1234"},
    {"+TSRIPADDR", "192.168.1.254"}, {"+TSRPORT", "8000"}, {"+TSSUBNET", "255.255.255.0"},
    {"+TSGW", "192.168.1.1"}, {"+TSBAUD", "115200"}, {"+TSSCA", ""}, {"+TSDNS", "192.168.1.1"},
    {"+TSPT", "0"}, {"+TSID", "NC000071"}, {"+TSCRCODE", "86"}, {"+TSCM", "0"}, {"+VER", "2.3"}});

// What the tests type into the panel before they save. A simulated device on
// the loopback reports a loopback address of its own, which no device may
// take: the panel gives it a LAN.
void editPanel(tidewell::frmMain& w)
{
    // Address and gateway lie in one /24, so this panel saves without a question about the
    // gateway.
    w.IpLocalIP->setText(u"192.168.1.71"_s);
    w.IpGateWay->setText(u"192.168.1.1"_s);
    // From here on the values differ from those in kReply (country code 86, remote port 8000, no
    // SMS centre, mode 0). A record that holds them can only have got them from the save.
    w.TxtCRCode->setText(u"44"_s);
    w.ComboRemotePort->setEditText(u"9001"_s);
    w.TxtSca->setText(u"+8613812345678"_s);
    w.ComboMode->setCurrentIndex(1);
#if !TIDEWELL_NETWORK_SIDE
    // Checked travels as +TSCM=1 and is stored as the text "1", which verifyEdited expects.
    w.CheckCDMAMode->setCheckState(Qt::Checked);
#endif
}

// The record holds what editPanel typed, and the device's other values.
void verifyEdited(const tidewell::CDeviceNC& record, const QString& mac)
{
    // A failed QCOMPARE normally leaves only this helper. The failure is recorded, but the calling
    // test goes on with its next line.
    QCOMPARE(record.CRCode(), u"44"_s);
    QCOMPARE(record.RemotePort(), u"9001"_s);
    QCOMPARE(record.Sca(), u"+8613812345678"_s);
    QCOMPARE(record.Pt(), qint16(1));
    // editPanel leaves the MAC alone, so the caller passes the one that the device reported:
    // 02A0C6000000 from the simulator, 02A0C6ABCDEF from kReply.
    QCOMPARE(record.MAC(), mac);
    QCOMPARE(record.LocalIPAddr(), u"192.168.1.71"_s);
    QCOMPARE(record.GateWay(), u"192.168.1.1"_s);
#if !TIDEWELL_NETWORK_SIDE
    QCOMPARE(record.CDMAMode(), u"1"_s);
#endif
}

// Takes the list by value, so the caller's list of all tokens stays complete for the next row. A
// token that is not in the list changes nothing.
QList<QByteArray> without(QList<QByteArray> tokens, const QByteArray& token)
{
    tokens.removeAll(token);
    return tokens;
}

// The network-side edition sends no +TSCM, so its set command ends with +TSCRCODE. Leaving out the
// very last token shows that the save waits for the whole set and not just for most of it.
const QByteArray kLastToken = tidewell::kNetworkSide ? "+TSCRCODE" : "+TSCM";

}  // namespace

// Saves to a simulated device, with each of its ways of acknowledging.
class TestSaveWithSimulator : public WindowFixture {
    Q_OBJECT
private slots:
    // Runs after each data row, also after a failed one. The window goes before the simulator that
    // it talks to.
    void cleanup()
    {
        closeWindow();
        sim.reset();
    }

    // The third column holds the tokens that the window must have recorded when the save is over.
    // For a failed save that is still whatever arrived in time from the right address, not an
    // empty list.
    void outcome_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QList<QByteArray>>("confirmed");
        const QList<QByteArray> all = ackTokens();
        QTest::newRow("all tokens in one datagram") << QStringList{u"--ack"_s, u"one"_s} << true << all;
        QTest::newRow("one datagram per token") << QStringList{u"--ack"_s, u"split"_s} << true << all;
        QTest::newRow("last token missing") << QStringList{u"--ack"_s, u"missing:"_s + QString::fromLatin1(kLastToken)}
                                            << false << without(all, kLastToken);
        QTest::newRow("first token missing") << QStringList{u"--ack"_s, u"missing:+TSMAC"_s} << false
                                             << without(all, "+TSMAC");
        // In this row and the next the tokens are sent but must not count: once because the wait
        // is over, once because the sender is not the selected device.
        QTest::newRow("after the deadline") << QStringList{u"--ack"_s, u"late"_s} << false << QList<QByteArray>{};
        QTest::newRow("from another address") << QStringList{u"--ack"_s, u"other"_s} << false
                                              << QList<QByteArray>{};
    }

    void outcome()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, success);
        QFETCH(QList<QByteArray>, confirmed);
        const QString device = u"127.0.0.2"_s;
        sim = std::make_unique<NcSimProcess>();
        // The simulator is started with port 0, and the window is then opened with the port that
        // udpPort() returns. No fixed port number has to be free on the machine.
        QVERIFY2(sim->start(QStringList{u"--port"_s, u"0"_s, u"--no-sms"_s} + arguments),
                 qPrintable(sim->errorOutput()));
        openWindow(u"127.0.0.1"_s, sim->udpPort());
        QTRY_COMPARE(listed(), QStringList{device});
        // Ends the search by hand instead of waiting for its timer. While a search runs the set
        // button is disabled, and a click on it would do nothing.
        window->Timer2_Timer();
        clickDevice(device);
        // Taken before the panel is edited: a failed save must leave exactly this record, both
        // right after the failure and after the device has been read again.
        const tidewell::CDeviceNC before = stored(device);
        editPanel(*window);
        sim->skipLog();

        // The click returns only when the whole save is over, including the wait for
        // acknowledgements and the message box. The lines below can therefore check the final
        // state without waiting for the window.
        window->ComSet->click();
        QVERIFY(!window->saveWaiting());
        const auto set = sim->waitForLine(QRegularExpression(u"^set 127\\.0\\.0\\.2 "_s));
        QVERIFY(set);
        QVERIFY(set->contains(u"AT+TSMAC=02A0C6000000;"_s));
        QVERIFY(set->contains(u"+TSCRCODE=44;"_s));
#if TIDEWELL_NETWORK_SIDE
        QVERIFY(!set->contains(u"+TSCM"_s));
#else
        // The longer text also pins the order: the 4G mode follows the country code directly.
        QVERIFY(set->contains(u"+TSCRCODE=44;+TSCM=1;"_s));
#endif
        // The flags are not cleared when a save ends. With "missing:+TSMAC", for example, all the
        // other tokens are still confirmed here, and the one gap is enough to fail the save.
        QCOMPARE(confirmedTokens(window->ackFlags()), confirmed);
        QCOMPARE(messages->texts(), QStringList{success ? kSaved : kFailed});
        QCOMPARE(panel(3), success ? u"设置完成"_s : u"设置失败"_s);
        QVERIFY(window->ComSet->isEnabled());

        if (success) {
            // A confirmed save changes the record and sends the save command; a failed one does
            // neither, even if most fields were acknowledged.
            verifyEdited(stored(device), u"02A0C6000000"_s);
            QVERIFY(sim->waitForLine(QRegularExpression(u"^save 127\\.0\\.0\\.2$"_s)));
        } else {
            QCOMPARE(stored(device), before);
        }

        // The next search reads the device back: it keeps what a save made it
        // store, and nothing of a set command that no save command followed.
        window->SearchNet(device);
        QVERIFY(sim->waitForLine(QRegularExpression(u"^query 127\\.0\\.0\\.2 "_s)));
        QTRY_COMPARE(listed(), QStringList{device});
        // Counted only after the new query has been logged and answered, which gives an unexpected
        // save command time to show up in the log.
        QCOMPARE(sim->lines().filter(QRegularExpression(u"^save "_s)).size(), success ? 1 : 0);
        if (success)
            verifyEdited(stored(device), u"02A0C6000000"_s);
        else
            QCOMPARE(stored(device), before);
    }

private:
    // Created anew for each row, because the acknowledging mode is fixed by the arguments at its
    // start.
    std::unique_ptr<NcSimProcess> sim;
};

// A device and a stranger played by the test, on one port as real devices are.
class PeerSaveFixture : public WindowFixture {
    Q_OBJECT
protected:
    // Index 0 is the device that the window searches and selects, index 1 the stranger, who stays
    // silent until a test makes it send.
    std::vector<std::unique_ptr<DevicePeer>> peers;
    // While this is empty the device receives set commands without answering, so a save runs into
    // its deadline. It is looked up for each set command, so a test may assign it after
    // openWithDevice.
    std::function<void(const QByteArray&)> onSet;  // runs inside the save's wait

    DevicePeer& device() { return *peers.at(0); }
    DevicePeer& stranger() { return *peers.at(1); }
    // Read it at the moment of sending: a new search reopens the window's socket on another port,
    // and a number kept from before would then lead nowhere.
    quint16 windowPort() const { return static_cast<quint16>(window->socket().LocalPort()); }

    // Leaves the window ready to save: the device listed and selected, the search ended, the set
    // button enabled, and exactly one datagram, the query, received by the device.
    void openWithDevice(const QByteArray& reply = kReply)
    {
        peers = makePeers({u"127.0.0.71"_s, u"127.0.0.72"_s});
        QCOMPARE(peers.size(), size_t(2));
        DevicePeer* peer = peers.front().get();
        // The reply is captured by value. The parameter may be bound to a temporary, as in
        // TestCdmaMode, while the peer has to answer later searches too.
        peer->onDatagram = [this, peer, reply](const QNetworkDatagram& d) {
            if (d.data() == kQuery)
                peer->sendTo(reply, static_cast<quint16>(d.senderPort()));
            else if (isSetCommand(d.data()) && onSet)
                onSet(d.data());
        };
        openWindow(peer->address(), peer->port());
        QTRY_COMPARE(listed(), QStringList{peer->address()});
        // The search has to be ended first, since a running search keeps the set button disabled
        // and the check at the end would fail.
        window->Timer2_Timer();
        clickDevice(peer->address());
        QVERIFY(window->ComSet->isEnabled());
    }

    // onSet often captures locals of the test by reference, and these are gone by now. It is
    // dropped after the window, which could still send, and before the next test sets up its own.
    void closeAll()
    {
        closeWindow();
        onSet = nullptr;
        peers.clear();
    }

    // On return the datagram has only been sent. The flags change when the event loop delivers it,
    // so a test outside a save's wait must follow this with a QTRY check.
    void acknowledge(DevicePeer& from, const QList<QByteArray>& tokens)
    {
        QVERIFY(from.sendTo(ackDatagram(tokens), windowPort()));
    }

    // After a successful save the order is query, set command, save command, hence at(1) for the
    // set command and last() for the save command.
    QList<QByteArray> sentToDevice() { return device().received(); }

    // Nothing went out since: the next datagram that the device sees is the query
    // of a new search.
    void verifyNothingSent(qsizetype receivedBefore)
    {
        // Pass 1 if the save was refused before sending, since the device has seen just the first
        // query, and 2 if a set command went out and failed. A stray datagram would arrive before
        // the new query, so either the count or the check of the last datagram fails.
        window->SearchNet(device().address());
        QTRY_COMPARE(device().received().size(), receivedBefore + 1);
        QCOMPARE(device().received().last(), kQuery);
    }
};

// Saves that are refused before anything is sent, or fail at once.
class TestSaveRefused : public PeerSaveFixture {
    Q_OBJECT
private slots:
    void init() { openWithDevice(); }
    void cleanup() { closeAll(); }

    // One token is confirmed beforehand to show that a refused click leaves the flags alone. Only
    // a save that really starts clears them, as beforeTheClick shows.
    void nothingSelected()
    {
        acknowledge(device(), {"+TSMAC"});
        QTRY_VERIFY(window->ackFlags().AckMAC);
        window->ListViewIP->clearSelection();

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{u"No object has been selected!"_s});
        QVERIFY(window->ComSet->isEnabled());
        QCOMPARE(confirmedTokens(window->ackFlags()), QList<QByteArray>{"+TSMAC"});
        verifyNothingSent(1);
    }

    // The rule counts characters and nothing else: exactly 12 pass, hexadecimal or not. Separators
    // count too, so the usual notation with colons has 17 and is refused.
    void macLength_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("11 characters") << u"0123456789A"_s << false;
        QTest::newRow("12 characters, any kind") << u"ab:cd ef-G1!"_s << true;
        QTest::newRow("13 characters") << u"0123456789ABC"_s << false;
        QTest::newRow("17 with separators") << u"00:11:22:33:44:55"_s << false;
    }

    void macLength()
    {
        QFETCH(QString, mac);
        QFETCH(bool, accepted);
        // Set for all rows, but the refused ones never reach it, because no set command goes out.
        onSet = [this](const QByteArray&) { acknowledge(device(), ackTokens()); };
        window->TxtMac->setText(mac);

        window->ComSet->click();
        QVERIFY(window->ComSet->isEnabled());
        if (accepted) {
            QCOMPARE(messages->texts(), QStringList{kSaved});
            // The MAC is sent and stored exactly as typed, without a change of case or the removal
            // of separators.
            QVERIFY(sentToDevice().at(1).startsWith("AT+TSMAC=" + mac.toLatin1() + ";+TSLIPADDR="));
            QCOMPARE(stored(device().address()).MAC(), mac);
            // The click has returned, but the peer may not have read the save command yet, so this
            // check has to wait for it.
            QTRY_VERIFY(isSaveCommand(sentToDevice().last()));
        } else {
            QCOMPARE(messages->texts(), QStringList{u"物理地址错误！请重新填写！"_s});
            QCOMPARE(stored(device().address()).MAC(), u"02A0C6ABCDEF"_s);
            verifyNothingSent(1);
        }
    }

    // Fields are separated by ';' and the command ends with CR LF, so such a character inside a
    // value would split it. "+86;138" would reach the device as the SMS centre +86 followed by a
    // piece "138".
    void unsafeValue_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("field");
        QTest::newRow("semicolon in the SMS centre") << u"TxtSca"_s << u"+86;138"_s << u"短信中心"_s;
        QTest::newRow("line feed in the country code") << u"TxtCRCode"_s << u"86\n1"_s << u"国家或地区代码"_s;
        QTest::newRow("CR in the remote port") << u"ComboRemotePort"_s << u"80\r"_s << u"远程端口"_s;
        // Exactly 12 characters, so it passes the length rule and is caught by the check for
        // separators instead.
        QTest::newRow("semicolon in a 12-character MAC") << u"TxtMac"_s << u"0011;2233445"_s << u"MAC地址"_s;
    }

    void unsafeValue()
    {
        QFETCH(QString, control);
        QFETCH(QString, value);
        QFETCH(QString, field);
        auto* widget = window->findChild<QWidget*>(control);
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            edit->setText(value);
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->setEditText(value);
        QVERIFY(widget);
        const tidewell::CDeviceNC before = stored(device().address());

        window->ComSet->click();
        QCOMPARE(messages->texts().size(), 1);
        // Only the start of the message is compared: it must name the offending field, so that the
        // user knows which control to correct.
        QVERIFY2(messages->texts().first().startsWith(field), qPrintable(messages->texts().first()));
        QVERIFY(window->ComSet->isEnabled());
        QVERIFY(!window->saveWaiting());
        QCOMPARE(stored(device().address()), before);
        verifyNothingSent(1);
    }

    // The rules' refusals reach the user exactly as the MAC's does: one box,
    // nothing sent, the button usable again, the record as it was.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("typed");  // key by key, or set by code
        QTest::addColumn<QString>("message");
        QTest::newRow("half an address typed") << u"IpLocalIP"_s << u"10.77."_s << true
                                               << u"本地IP地址格式错误！请重新填写！"_s;
        QTest::newRow("an empty gateway") << u"IpGateWay"_s << QString() << false
                                          << u"默认网关格式错误！请重新填写！"_s;
        // Five parts, set by code. The control does not shorten the text, so the save rules see
        // the whole value and refuse it instead of saving its first four parts.
        QTest::newRow("a long value set by code, kept whole") << u"IpRemoteIP"_s << u"192.168.100.200.1"_s << false
                                                              << u"远程IP地址格式错误！请重新填写！"_s;
        QTest::newRow("a mask with a hole") << u"IpSubNet"_s << u"255.0.255.0"_s << true
                                            << u"子网掩码错误！请重新填写！"_s;
        QTest::newRow("the subnet's broadcast address") << u"IpLocalIP"_s << u"192.168.1.255"_s << true
                                                        << u"本地IP地址错误！请重新填写！"_s;
        // The mode list is not editable, so the value is used as an index, and -1 means that no
        // entry is chosen.
        QTest::newRow("no mode chosen") << u"ComboMode"_s << u"-1"_s << false << u"请选择通信模式！"_s;
        QTest::newRow("an empty local port") << u"ComboLocalPort"_s << QString() << false
                                             << u"本地端口必须是1到65535之间的整数！"_s;
        // The message quotes just the characters that cannot be sent, here the two Chinese ones,
        // and not the "+86" before them.
        QTest::newRow("characters the device cannot take, named")
            << u"TxtSca"_s << u"+86短信"_s << false << u"短信中心不能含有设备无法接收的字符“短信”，请重新填写！"_s;
        QTest::newRow("an ID the device reported that cannot go back")
            << u"TxtID"_s << u"NC\n01"_s << false
            << u"设备报告的硬件ID含有分号(;)或换行符，不能原样写回设备，无法保存设置！"_s;
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, control);
        QFETCH(QString, value);
        QFETCH(bool, typed);
        QFETCH(QString, message);
        auto* widget = window->findChild<QWidget*>(control);
        QVERIFY(widget);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // Key presses go through the control's own handling of input, while setText goes round
            // it. Both ways must end in the same refusal.
            if (typed) {
                edit->clear();
                QTest::keyClicks(edit, value);
            } else {
                edit->setText(value);
            }
            // Makes sure that the control took the value unchanged. Otherwise the refusal below
            // might concern some other text.
            QCOMPARE(edit->text(), value);
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            if (combo->isEditable())
                combo->setEditText(value);
            else
                combo->setCurrentIndex(value.toInt());
        }
        const tidewell::CDeviceNC before = stored(device().address());

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{message});
        QCOMPARE(messages->titles(), QStringList{tidewell::edition().title});
        // A value that is plainly wrong is refused outright. The question whether to save anyway
        // is kept for values that are possible but risky.
        QVERIFY(questions->texts().isEmpty());
        QVERIFY(window->ComSet->isEnabled());
        QVERIFY(!window->saveWaiting());
        QCOMPARE(stored(device().address()), before);
        verifyNothingSent(1);
    }

    // A value that likely cuts the device off is written only when the user
    // says so; "否" sends nothing.
    void confirmation_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("finding");
        QTest::newRow("gateway outside, 否") << u"IpGateWay"_s << u"10.77.1.1"_s << false
                                            << u"默认网关10.77.1.1不在本设备的子网192.168.1.0/24内"_s;
        QTest::newRow("gateway outside, 是") << u"IpGateWay"_s << u"10.77.1.1"_s << true
                                            << u"默认网关10.77.1.1不在本设备的子网192.168.1.0/24内"_s;
        QTest::newRow("another listed device's address, 否")
            << u"IpLocalIP"_s << u"192.168.1.72"_s << false << u"本地IP地址192.168.1.72已被列表中的另一台设备使用"_s;
        QTest::newRow("another listed device's address, 是")
            << u"IpLocalIP"_s << u"192.168.1.72"_s << true << u"本地IP地址192.168.1.72已被列表中的另一台设备使用"_s;
    }

    void confirmation()
    {
        QFETCH(QString, control);
        QFETCH(QString, value);
        QFETCH(bool, yes);
        QFETCH(QString, finding);
        // A second device in the list, which reports 192.168.1.72.
        QVERIFY(stranger().sendTo(replyDatagram({{"+TSMAC", "02A0C6000072"}, {"+TSLIPADDR", "192.168.1.72"}}),
                                  windowPort()));
        QTRY_COMPARE(listed().size(), 2);
        // The second device's arrival must not move the selection, or the save would concern the
        // wrong device.
        QCOMPARE(window->ListViewIP->selectedItems().value(0), itemOf(device().address()));
        onSet = [this](const QByteArray&) { acknowledge(device(), ackTokens()); };
        window->findChild<QLineEdit*>(control)->setText(value);
        const tidewell::CDeviceNC before = stored(device().address());
        // The answer is set before the click, because the question opens and closes while the
        // click is still running.
        questions->answer(yes);
        // Starts as true so that the check below also fails if the question never opened and the
        // callback never ran.
        bool enabledWhileAsked = true;
        questions->whileOpen([&, this] {
            window->Timer2_Timer();  // a search that ends while the user decides
            // A search that ends normally enables the button. Here it must stay disabled, or the
            // user could start a second save while the first still waits for an answer.
            enabledWhileAsked = window->ComSet->isEnabled();
        });

        window->ComSet->click();
        QVERIFY(window->ComSet->isEnabled());
        // The text is a fixed heading, the finding and the closing question, each on its own line.
        // Each row triggers a single finding, so the whole text can be compared.
        QCOMPARE(questions->texts(),
                 QStringList{u"保存这些设置可能使设备无法正常工作：\n"_s + finding + u"\n仍要保存吗？"_s});
        QCOMPARE(questions->titles(), QStringList{tidewell::edition().title});
        QVERIFY(!enabledWhileAsked);
        if (yes) {
            QCOMPARE(messages->texts(), QStringList{kSaved});
            const tidewell::CDeviceNC saved = stored(device().address());
            QCOMPARE(control == u"IpGateWay"_s ? saved.GateWay() : saved.LocalIPAddr(), value);
            QTRY_VERIFY(isSaveCommand(sentToDevice().last()));
        } else {
            QVERIFY(messages->texts().isEmpty());
            QVERIFY(!window->saveWaiting());
            QCOMPARE(stored(device().address()), before);
            verifyNothingSent(1);
        }
    }

    // Every field acknowledged, but the save command cannot leave: the device
    // was not told to keep anything, so the save has failed.
    void saveCommandRefused()
    {
        const tidewell::CDeviceNC before = stored(device().address());
        editPanel(*window);
        onSet = [this](const QByteArray&) { acknowledge(device(), ackTokens()); };
        // Right after the window has read the last acknowledgement, the socket goes.
        connect(&window->socket(), &platform::SocketControl::DataArrival, window.get(), [this] {
            // This is connected after the window's own handler, and Qt calls handlers in the order
            // of their connection, so the flags are already up to date. Closing only once all are
            // set lets the wait succeed and makes the save command the first thing to fail.
            if (window->ackFlags().all())
                window->socket().Close();
        });

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kFailed});
        QCOMPARE(panel(3), u"设置失败"_s);
        QVERIFY(window->ComSet->isEnabled());
        QCOMPARE(stored(device().address()), before);
        QVERIFY(!std::any_of(sentToDevice().cbegin(), sentToDevice().cend(), isSaveCommand));
    }

    // The list item stays while its record, stored under "k" and the address, is removed. The
    // click then finds a selection but nothing to save.
    void noRecordForTheItem()
    {
        QVERIFY(tidewell::DevicesNC().Remove(u"k"_s + device().address()));
        // A wrong address is put in to show that the click itself writes the selected item's
        // address back.
        window->IPCur->setText(u"0.0.0.0"_s);

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{u"Error!"_s});
        QCOMPARE(window->IPCur->text(), device().address());
        // Unlike the other refusals, this one leaves the button disabled until a search ends.
        QVERIFY(!window->ComSet->isEnabled());
        QVERIFY(!window->saveWaiting());
        verifyNothingSent(1);
        // Usable again when a search ends.
        QVERIFY(!window->ComSet->isEnabled());
        window->Timer2_Timer();
        QVERIFY(window->ComSet->isEnabled());
    }

    void sendRefused()
    {
        const tidewell::CDeviceNC before = stored(device().address());
        editPanel(*window);
        // Without a socket the set command cannot leave, so the save fails like an unacknowledged
        // one: same box, same status text, record unchanged.
        window->socket().Close();

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kFailed});
        QCOMPARE(panel(3), u"设置失败"_s);
        QVERIFY(window->ComSet->isEnabled());
        QVERIFY(!window->saveWaiting());
        QCOMPARE(stored(device().address()), before);
        QCOMPARE(sentToDevice(), QList<QByteArray>{kQuery});
    }

    void cdmaTokenAlone()
    {
        // The 4G token is sent first and the MAC token second. Once the MAC flag is set the
        // earlier datagram has been handled, so a missing +TSCM flag is a result and not just a
        // late arrival.
        acknowledge(device(), {"+TSCM"});
        acknowledge(device(), {"+TSMAC"});
        QTRY_VERIFY(window->ackFlags().AckMAC);
#if TIDEWELL_NETWORK_SIDE
        QCOMPARE(confirmedTokens(window->ackFlags()), QList<QByteArray>{"+TSMAC"});
#else
        // The helper lists the tokens in the order of the command, not of arrival, so +TSMAC comes
        // first although it was sent last.
        QCOMPARE(confirmedTokens(window->ackFlags()), (QList<QByteArray>{"+TSMAC", "+TSCM"}));
#endif
    }
};

// Who may confirm a save, and when.
class TestAcknowledgements : public PeerSaveFixture {
    Q_OBJECT
private slots:
    void init() { openWithDevice(); }
    void cleanup() { closeAll(); }

    // Every flag is already set before the click. The save must clear them when it starts, or it
    // would count these old acknowledgements as its own; the device stays silent, so it fails at
    // the deadline.
    void beforeTheClick()
    {
        acknowledge(device(), ackTokens());
        QTRY_COMPARE(confirmedTokens(window->ackFlags()), ackTokens());
        const tidewell::CDeviceNC before = stored(device().address());
        editPanel(*window);

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kFailed});
        QCOMPARE(confirmedTokens(window->ackFlags()), QList<QByteArray>{});
        QCOMPARE(stored(device().address()), before);
        // Just the query and the set command: without confirmation no save command may follow.
        QCOMPARE(sentToDevice().size(), 2);
        QVERIFY(isSetCommand(sentToDevice().at(1)));
        verifyNothingSent(2);
    }

    void sender_data()
    {
        QTest::addColumn<int>("fromDevice");   // the first tokens, from the device
        QTest::addColumn<int>("fromStranger"); // the last tokens, from another address
        QTest::addColumn<bool>("success");
        const int all = int(ackTokens().size());
        QTest::newRow("all from another address") << 0 << all << false;
        // Together the two senders cover every token, yet the save must fail, because the
        // stranger's share does not count.
        QTest::newRow("the last token from another address") << all - 1 << 1 << false;
        QTest::newRow("all from the device, and a stranger's too") << all << all << true;
    }

    void sender()
    {
        QFETCH(int, fromDevice);
        QFETCH(int, fromStranger);
        QFETCH(bool, success);
        onSet = [&, this](const QByteArray&) {
            const QList<QByteArray> tokens = ackTokens();
            // The stranger sends first, so its tokens are on their way before the device's
            // complete the set and end the wait.
            if (fromStranger > 0)
                acknowledge(stranger(), tokens.mid(tokens.size() - fromStranger));
            if (fromDevice > 0)
                acknowledge(device(), tokens.mid(0, fromDevice));
        };
        editPanel(*window);

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{success ? kSaved : kFailed});
        // The recorded tokens are exactly the device's share: none in the first row, all but the
        // last in the second, all in the third.
        QCOMPARE(confirmedTokens(window->ackFlags()), ackTokens().mid(0, fromDevice));
        if (success) {
            QTRY_VERIFY(isSaveCommand(sentToDevice().last()));
            QVERIFY(!stranger().received().contains("AT&W\r\n"));
        } else {
            verifyNothingSent(2);
        }
    }

    // The panel is changed after the set command has left and before it is confirmed. The record
    // must take 44 and 9001, which the device was sent, while the panel keeps the newer 99 and 1.
    void editedDuringTheWait()
    {
        onSet = [this](const QByteArray&) {
            window->TxtCRCode->setText(u"99"_s);
            window->ComboRemotePort->setEditText(u"1"_s);
            acknowledge(device(), ackTokens());
        };
        editPanel(*window);

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kSaved});
        // The record takes what the device was sent and confirmed.
        QVERIFY(sentToDevice().at(1).contains(";+TSRPORT=9001;"));
        QVERIFY(sentToDevice().at(1).contains(";+TSCRCODE=44;"));
        verifyEdited(stored(device().address()), u"02A0C6ABCDEF"_s);
        QCOMPARE(window->TxtCRCode->text(), u"99"_s);
        QCOMPARE(window->ComboRemotePort->currentText(), u"1"_s);
    }

    // The deadline is tested before the flags: an acknowledgement handled in
    // the same pass as the deadline's tick is too late.
    void tickThenAcknowledgement()
    {
        // Both handlers are called directly, one after the other, so the waiting save gets no
        // chance to look between the tick and the acknowledgement.
        onSet = [this](const QByteArray&) {
            window->Timer1_Timer();
            window->CollectAck(QString::fromLatin1(ackDatagram(ackTokens())), device().address());
        };
        editPanel(*window);
        const tidewell::CDeviceNC before = stored(device().address());

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kFailed});
        // All flags are set and the save has failed all the same, so it was the deadline that
        // decided.
        QCOMPARE(confirmedTokens(window->ackFlags()), ackTokens());
        QCOMPARE(stored(device().address()), before);
        verifyNothingSent(2);
    }

    // The deadline is 3000 ms, pinned from both sides.
    void deadline_data()
    {
        // Each row keeps 300 ms away from the limit, room for the delays of timers and event
        // handling without letting a clearly different deadline pass.
        QTest::addColumn<int>("delay");
        QTest::addColumn<bool>("success");
        QTest::newRow("all confirmed at 2.7 s") << 2700 << true;
        QTest::newRow("all confirmed at 3.3 s") << 3300 << false;
    }

    void deadline()
    {
        QFETCH(int, delay);
        QFETCH(bool, success);
        onSet = [&, this](const QByteArray&) {
            // A coarse Qt timer may be off by 5 percent, which is 135 ms of 2700, so a precise one
            // is used. With the window as context, an answer still pending when the window is
            // destroyed is dropped.
            QTimer::singleShot(delay, Qt::PreciseTimer, window.get(), [this] { acknowledge(device(), ackTokens()); });
        };
        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{success ? kSaved : kFailed});
        if (success)
            QTRY_VERIFY(isSaveCommand(sentToDevice().last()));
        else
            QVERIFY(!std::any_of(sentToDevice().cbegin(), sentToDevice().cend(), isSaveCommand));
    }

    // Each save has its own 3000 ms: a save right after a slow one is not cut
    // short by the deadline of the one before.
    void deadlineRestartsForEachSave()
    {
        // The first save is confirmed after 2000 ms, the second after 1500 ms. A deadline left
        // over from the first would strike about 1000 ms into the second, before its answer, and
        // the second box would report a failure.
        int saves = 0;
        onSet = [&, this](const QByteArray&) {
            ++saves;
            // Tied to the window, so that no answer outlives the test.
            QTimer::singleShot(saves == 1 ? 2000 : 1500, window.get(),
                               [this] { acknowledge(device(), ackTokens()); });
        };
        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kSaved});
        window->ComSet->click();
        QCOMPARE(messages->texts(), (QStringList{kSaved, kSaved}));
        QCOMPARE(saves, 2);
    }
};

// What the user may do while a save waits.
class TestDuringTheWait : public PeerSaveFixture {
    Q_OBJECT
private slots:
    void init() { openWithDevice(); }
    void cleanup() { closeAll(); }

    // The save command follows the set command to the device that was written,
    // though a search has pointed the socket elsewhere, and the search keeps
    // the button until it ends.
    void searchThenConfirmed()
    {
        // The search changes the window's port. acknowledge reads the port after that, so the
        // tokens reach the new socket and still count for the save that is waiting.
        onSet = [this](const QByteArray&) {
            window->SearchNet(stranger().address());
            acknowledge(device(), ackTokens());
        };
        editPanel(*window);

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kSaved});
        QCOMPARE(panel(3), u"设置完成"_s);
        QTRY_VERIFY(isSaveCommand(sentToDevice().last()));
        // The stranger is the search's new target and gets its query, but neither the set command
        // nor the save command.
        QCOMPARE(stranger().received(), QList<QByteArray>{kQuery});
        verifyEdited(stored(device().address()), u"02A0C6ABCDEF"_s);
        QVERIFY(window->searchRunning());
        QVERIFY(!window->ComSet->isEnabled());
        window->Timer2_Timer();
        QVERIFY(window->ComSet->isEnabled());
    }

    // A search reopens the socket on another port, so the device's answers to
    // the old one are lost and the save fails at its deadline.
    void searchThenDeadline()
    {
        // The device answers the new query but acknowledges nothing, so the save waits its full
        // time. The search ends within that wait, which is why the button is free afterwards.
        onSet = [this](const QByteArray&) { window->SearchNet(device().address()); };
        const tidewell::CDeviceNC before = stored(device().address());

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kFailed});
        QCOMPARE(panel(3), u"设置失败"_s);
        QVERIFY(!window->searchRunning());
        QVERIFY(window->ComSet->isEnabled());
        QCOMPARE(stored(device().address()), before);
    }

    // A search that ends while the save waits leaves the button to the save.
    void searchEndsDuringTheWait()
    {
        // True to begin with, so that the test also fails if the set command never reached the
        // device.
        bool enabledDuringTheWait = true;
        onSet = [&, this](const QByteArray&) {
            window->Timer2_Timer();
            enabledDuringTheWait = window->ComSet->isEnabled();
            acknowledge(device(), ackTokens());
        };
        window->ComSet->click();
        QVERIFY(!enabledDuringTheWait);
        QCOMPARE(messages->texts(), QStringList{kSaved});
        QVERIFY(window->ComSet->isEnabled());
    }

    void windowClosed()
    {
        onSet = [this](const QByteArray&) {
            // The port is read before closing, as a closed socket no longer has one to report.
            const quint16 port = windowPort();
            window->close();
            device().sendTo(ackDatagram(ackTokens()), port);
        };
        editPanel(*window);

        window->ComSet->click();
        // Closing the window ends the wait without a box and empties the device records. The
        // complete acknowledgement sent afterwards must not bring about a save command.
        QVERIFY(messages->texts().isEmpty());
        QVERIFY(!window->saveWaiting());
        QVERIFY(!window->isVisible());
        QCOMPARE(tidewell::DevicesNC().Count(), 0);
        for (const QByteArray& data : sentToDevice())
            QVERIFY(!isSaveCommand(data));
    }
};

// The 4G mode as the device reports it is shown and written back unchanged,
// the grey third state included.
class TestCdmaMode : public PeerSaveFixture {
    Q_OBJECT
private slots:
    // There is no init here: each row opens the window with its own reply.
    void cleanup() { closeAll(); }

    void writtenBackUnchanged_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("state");
        QTest::newRow("0 clear") << QByteArray("0") << int(Qt::Unchecked);
        QTest::newRow("1 ticked") << QByteArray("1") << int(Qt::Checked);
        QTest::newRow("2 grey") << QByteArray("2") << int(Qt::PartiallyChecked);
    }

    void writtenBackUnchanged()
    {
#if TIDEWELL_NETWORK_SIDE
        QSKIP("the network-side edition knows no 4G mode");
#else
        QFETCH(QByteArray, mode);
        QFETCH(int, state);
        // Works on a copy of kReply. For the grey row "+TSCM=0" becomes "+TSCM=2", and the check
        // of the box below shows whether the replacement took effect.
        openWithDevice(QByteArray(kReply).replace("+TSCM=0", "+TSCM=" + mode));
        QCOMPARE(int(window->CheckCDMAMode->checkState()), state);
        QByteArray command;
        onSet = [&, this](const QByteArray& data) {
            command = data;
            acknowledge(device(), ackTokens());
        };
        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kSaved});
        // The 4G mode is the last field, so the end of the command shows its value: ";+TSCM=2;"
        // and CR LF for the grey state, which must not turn into 0 or 1.
        QVERIFY2(command.endsWith(";+TSCM=" + mode + ";\r\n"), command.constData());
        QCOMPARE(stored(device().address()).CDMAMode(), QString::fromLatin1(mode));
#endif
    }
};

// The panel shows the selected device however the selection moves, so a save
// always writes a device's own panel to it.
class TestSelection : public WindowFixture {
    Q_OBJECT
private slots:
    // Sets up two listed devices with no selection. Each acknowledges every set command at once,
    // so a save in these tests succeeds without further preparation.
    void init()
    {
        peers = makePeers({u"127.0.0.81"_s, u"127.0.0.82"_s});
        QCOMPARE(peers.size(), size_t(2));
        for (const auto& peer : peers) {
            DevicePeer* p = peer.get();
            p->onDatagram = [this, p](const QNetworkDatagram& d) {
                if (d.data() == kQuery)
                    p->sendTo(replyOf(*p), static_cast<quint16>(d.senderPort()));
                else if (isSetCommand(d.data()))
                    p->sendTo(ackDatagram(ackTokens()), static_cast<quint16>(d.senderPort()));
            };
        }
        openWindow(peers[0]->address(), peers[0]->port());
        QTRY_COMPARE(listed().size(), 1);
        // The window asked only the first peer. The second sends its reply unasked and is listed
        // as well.
        QVERIFY(peers[1]->sendTo(replyOf(*peers[1]), windowPort()));
        QTRY_COMPARE(listed().size(), 2);
        window->Timer2_Timer();
    }

    void cleanup()
    {
        closeWindow();
        peers.clear();
    }

    void keyboardMovesThePanel()
    {
        QListWidgetItem* first = window->ListViewIP->item(0);
        QListWidgetItem* second = window->ListViewIP->item(1);
        mouseClick(first);
        QCOMPARE(window->TxtMac->text(), macOf(first->text()));

        window->ListViewIP->setFocus();
        QTest::keyClick(window->ListViewIP, Qt::Key_Down);
        QCOMPARE(window->ListViewIP->selectedItems(), QList<QListWidgetItem*>{second});
        QCOMPARE(window->TxtMac->text(), macOf(second->text()));
        QCOMPARE(window->IPCur->text(), second->text());

        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kSaved});
        // The peer is looked up through the item's text, so the test does not depend on which
        // device stands first in the list.
        DevicePeer& written = peerAt(second->text());
        QTRY_VERIFY(isSaveCommand(written.received().last()));
        // The save command is last, so the set command is the one before it. It must carry the
        // second device's MAC, not that of the device shown earlier.
        QVERIFY(written.received().at(written.received().size() - 2).startsWith("AT+TSMAC=" + macOf(second->text()).toLatin1() + ";"));
        for (const QByteArray& data : peerAt(first->text()).received())
            QVERIFY(!isSetCommand(data));
    }

    void nothingSelectedShowsNothing()
    {
        mouseClick(window->ListViewIP->item(0));
        window->ListViewIP->clearSelection();
        QCOMPARE(window->TxtMac->text(), QString());
        QCOMPARE(window->IpLocalIP->text(), u"0.0.0.0"_s);
        // A search that empties the list leaves nothing selected and nothing shown.
        mouseClick(window->ListViewIP->item(1));
        window->SearchNet(peers[0]->address());
        // Checked before the device can answer: starting the search is enough to empty the panel.
        // The second check shows that the newly listed device is not selected by itself.
        QCOMPARE(window->TxtMac->text(), QString());
        QTRY_COMPARE(listed().size(), 1);
        QCOMPARE(window->TxtMac->text(), QString());
    }

    // A click that selects an item shows it once; a click on the selected item
    // shows it again.
    void clickShowsOnce()
    {
        QListWidgetItem* first = window->ListViewIP->item(0);
        // Without its record, each attempt to show the item puts up the same two boxes, so
        // counting boxes counts how often it was shown: two after the first click, four after the
        // second.
        QVERIFY(tidewell::DevicesNC().Remove(first->data(Qt::UserRole).toString()));
        mouseClick(first);
        const QStringList once = {u"Error!"_s, u"No devices has been selected, Please select one!"_s};
        QCOMPARE(messages->texts(), once);
        mouseClick(first);
        QCOMPARE(messages->texts(), once + once);
    }

    // A newer reply moves the device's item; it stays selected, and the panel
    // keeps what it shows and what the user typed.
    void newerReplyKeepsTheSelection()
    {
        QListWidgetItem* first = window->ListViewIP->item(0);
        const QString address = first->text();
        mouseClick(first);
        window->TxtCRCode->setText(u"852"_s);
        QVERIFY(peerAt(address).sendTo(replyOf(peerAt(address)), windowPort()));
        // The newer reply puts the device at the end of the list. From here on its item is looked
        // up by address, since the earlier pointer may no longer be the listed one.
        QTRY_COMPARE(listed().last(), address);
        QCOMPARE(window->ListViewIP->selectedItems(), QList<QListWidgetItem*>{itemOf(address)});
        QCOMPARE(window->TxtCRCode->text(), u"852"_s);
        window->ComSet->click();
        QCOMPARE(messages->texts(), QStringList{kSaved});
        // The country code typed before the reply arrived was neither overwritten nor lost: it is
        // what the save stored.
        QCOMPARE(stored(address).CRCode(), u"852"_s);
    }

    // The list's current item outlives a cleared selection. A reply from that
    // device moves its item, which moves the current item on: nothing may end
    // up selected that the user did not pick, or a save would write it.
    void replyOfTheCurrentItemSelectsNothing()
    {
        QListWidgetItem* first = window->ListViewIP->item(0);
        const QString address = first->text();
        mouseClick(first);
        window->ListViewIP->clearSelection();
        // The precondition of the test: clearing the selection leaves the current item in place,
        // and the move then acts on that item.
        QCOMPARE(window->ListViewIP->currentItem(), first);
        QVERIFY(peerAt(address).sendTo(replyOf(peerAt(address)), windowPort()));
        QTRY_COMPARE(listed().last(), address);
        QCOMPARE(window->ListViewIP->selectedItems(), QList<QListWidgetItem*>{});
        QCOMPARE(window->TxtMac->text(), QString());
        QCOMPARE(window->IpLocalIP->text(), u"0.0.0.0"_s);
    }

private:
    std::vector<std::unique_ptr<DevicePeer>> peers;

    quint16 windowPort() const { return static_cast<quint16>(window->socket().LocalPort()); }
    static QString macOf(const QString& address) { return u"02A0C60000"_s + address.section(u'.', 3); }
    static QByteArray replyOf(const DevicePeer& peer)
    {
        const QByteArray last = peer.address().section(u'.', 3).toLatin1();
        return QByteArray(kReply).replace("02A0C6ABCDEF", macOf(peer.address()).toLatin1())
            .replace("192.168.1.71", "192.168.1." + last);
    }
    // Any address other than the first peer's gives the second, so pass only the address of a
    // listed device.
    DevicePeer& peerAt(const QString& address)
    {
        return *peers.at(peers[0]->address() == address ? 0 : 1);
    }
    void mouseClick(QListWidgetItem* item)
    {
        QListWidget* list = window->ListViewIP;
        // visualItemRect is in the coordinates of the viewport, so the click goes there and not to
        // the list widget itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
};

int main(int argc, char** argv)
{
    // The application object comes before the test objects and outlives them, as the widgets that
    // they open need it.
    QApplication app(argc, argv);
    TestSaveWithSimulator simulator;
    TestSaveRefused refused;
    TestAcknowledgements acknowledgements;
    TestDuringTheWait during;
    TestCdmaMode cdma;
    TestSelection selection;
    return runTests(argc, argv, {&simulator, &refused, &acknowledgements, &during, &cdma, &selection});
}

#include "tst_saving.moc"
