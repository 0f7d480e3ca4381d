// The menus, the network settings dialog and the about box, on the real modal
// dialogs reached through the application's active modal widget.

#include "UiTestSupport.h"
#include <ui/Dialogs.h>
#include <ui/EditionInfo.h>
#include <ui/FrmInput.h>
#include <widgets/IpAddressEdit.h>
#include <widgets/StatusBar.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace tidewell;

namespace {

// Runs `act` on the dialog of type D once it is the active modal widget, then
// lets `open` (which shows the dialog modally) return.
template <typename D>
void withModal(const std::function<void()>& open, const std::function<void(D*)>& act)
{
    bool reached = false;
    // The dialog is modal, so open() does not return while it is shown. The timer fires inside
    // that nested event loop, which is how act reaches the dialog, so it has to be started before
    // open() is called.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            // Stopped before act runs: act may process events itself, and a further tick would
            // then call act a second time on the same dialog.
            poll.stop();
            reached = true;
            // Closing the dialog in act may destroy it. The QPointer then turns null, so the check
            // after act does not touch a dead object.
            const QPointer<D> guard(dialog);
            act(dialog);
            // A failed check inside act leaves the dialog open: close it, so
            // that the test fails instead of hanging in the dialog's loop.
            if (guard && guard->isVisible())
                guard->reject();
        }
    });
    poll.start();
    open();
    poll.stop();
    // Like each check macro in a helper or lambda, a failure here marks the test as failed but
    // returns from this function alone; the calling test carries on after withModal.
    QVERIFY2(reached, "the dialog never became the active modal widget");
}

}  // namespace

// Checks the texts of the menu bar and its items, and that leaving through ComExit hides the
// window and empties the device registry.
class TestMenus : public WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls cleanup after each test function, a failed one included, so the next test
    // opens its window afresh.
    void cleanup() { closeWindow(); }

    void menusAndItems()
    {
        openWindow(QStringLiteral("127.0.0.1"), 9);
        const QList<QAction*> top = window->menuBar()->actions();
        QCOMPARE(top.size(), 3);
        QCOMPARE(top[0]->text(), QStringLiteral("文件(&F)"));
        QCOMPARE(top[1]->text(), QStringLiteral("设置(&S)"));
        QCOMPARE(top[2]->text(), QStringLiteral("关于(&A)"));
        QVERIFY(!top[2]->menu());  // acts when clicked
        QCOMPARE(window->eixt->text(), QStringLiteral("退出(&E)"));
        QCOMPARE(window->NetConfig->text(), QStringLiteral("网络设置(&C)"));
        QCOMPARE(window->ComExit->text(), QStringLiteral("退出(&X)"));
        QCOMPARE(window->ComExit->toolTip(), QStringLiteral("退出程序，数据不会保存"));
    }

    void exitReleasesTheRegistry()
    {
        DevicePeer device;
        QVERIFY(device.bind(QStringLiteral("127.0.0.1")));
        // Set before the window opens, because opening it starts a search at once. Any datagram is
        // answered, on the port it came from, with a MAC alone, which is enough for a record.
        device.onDatagram = [&](const QNetworkDatagram& d) {
            device.sendTo(replyDatagram({{"+TSMAC", "001122334455"}}), d.senderPort());
        };
        openWindow(QStringLiteral("127.0.0.1"), device.port());
        // Waits for the record first; without it the count of 0 after the exit would prove
        // nothing.
        QTRY_COMPARE(DevicesNC().Count(), 1);
        window->ComExit->click();
        QVERIFY(!window->isVisible());
        QCOMPARE(DevicesNC().Count(), 0);
        // A record that the unloaded window no longer lists is gone with it.
        QVERIFY(!DevicesNC().Item(QStringLiteral("k127.0.0.1")));
    }
};

// Drives the port setting through the real dialog and reads the result from the socket's
// RemotePort, so both accepted and refused input are seen where they take effect.
class TestNetConfig : public WindowFixture {
    Q_OBJECT
private slots:
    void cleanup() { closeWindow(); }

    void layoutAndStartValue()
    {
        openWindow(QStringLiteral("127.0.0.1"), 9);
        // trigger() comes back once the dialog has closed, so everything about the open dialog is
        // checked inside the act lambda, which also has to close it.
        withModal<FrmConfig>([&] { window->NetConfig->trigger(); }, [](FrmConfig* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("NetConfig"));
            QCOMPARE(d->size(), QSize(228, 115));
            QCOMPARE(d->Text1->text(), QStringLiteral("5678"));
            QVERIFY(!d->Check1->isEnabled());
            QCOMPARE(d->Check1->checkState(), Qt::PartiallyChecked);
            QCOMPARE(d->Command1->text(), QStringLiteral("确定"));
            QCOMPARE(d->Command2->text(), QStringLiteral("取消"));
            QCOMPARE(d->Command3->text(), QStringLiteral("默认值"));
            d->Command2->click();
        });
    }

    // The chosen port carries the next search and the next save; each opening
    // of the dialog starts from 5678 again.
    void portIsUsedByTheNextSearchAndSave()
    {
        auto peers = makePeers({QStringLiteral("127.0.0.1")});
        QVERIFY(!peers.empty());
        DevicePeer& other = *peers[0];
        DevicePeer first;
        QVERIFY(first.bind(QStringLiteral("127.0.0.1")));
        auto answer = [](DevicePeer& device) {
            device.onDatagram = [&device](const QNetworkDatagram& d) {
                if (d.data() == "AT+TSQ\r\n")
                    device.sendTo(saveableReply(), d.senderPort());
            };
        };
        answer(first);
        answer(other);
        openWindow(QStringLiteral("127.0.0.1"), first.port());
        QTRY_COMPARE(window->ListViewIP->count(), 1);
        // Calling the slot directly ends the start-up search without waiting for its interval.
        window->Timer2_Timer();

        withModal<FrmConfig>([&] { window->NetConfig->trigger(); }, [&](FrmConfig* d) {
            d->Text1->setText(QString::number(other.port()));
            d->Command1->click();
        });
        // The cast is needed because QCOMPARE takes two values of the same type.
        QCOMPARE(window->socket().RemotePort(), qint32(other.port()));
        QVERIFY(messages->texts().isEmpty());

        withModal<FrmInput>([&] { window->ComSearchOne->click(); }, [](FrmInput* d) {
            d->IpIP->setText(QStringLiteral("127.0.0.1"));
            d->CmdOK->click();
        });
        QCOMPARE(panel(2), QStringLiteral("UDP广播端口：") + QString::number(other.port()));
        // A new search empties the list first, so a count of 1 means that the other peer has
        // answered, and its query can be counted on the next line.
        QTRY_COMPARE(window->ListViewIP->count(), 1);
        QCOMPARE(other.received().count(QByteArray("AT+TSQ\r\n")), 1);

        // The save goes to the chosen port too.
        QListWidgetItem* item = window->ListViewIP->item(0);
        window->ListViewIP->setCurrentItem(item);
        window->ListViewIP_ItemClick(item);
        window->Timer1_Timer();
        // Replaces the handler that answered searches: from here on the peer acknowledges set
        // commands and leaves other datagrams unanswered.
        other.onDatagram = [&](const QNetworkDatagram& d) {
            if (isSetCommand(d.data()))
                other.sendTo(ackDatagram(ackTokens()), d.senderPort());
        };
        window->ComSet_Click();
        // value(0) gives an empty string when no message was recorded, so the comparison fails
        // instead of reading past the end.
        QCOMPARE(messages->texts().value(0), QStringLiteral("设置成功！"));
        QTRY_VERIFY(std::any_of(other.received().cbegin(), other.received().cend(), isSaveCommand));

        // Opened again: 5678, and "确定" at once sets 5678.
        withModal<FrmConfig>([&] { window->NetConfig->trigger(); }, [](FrmConfig* d) {
            QCOMPARE(d->Text1->text(), QStringLiteral("5678"));
            d->Command1->click();
        });
        QCOMPARE(window->socket().RemotePort(), 5678);
    }

    void defaultThenCancelChangesNothing()
    {
        // 4321 differs from both the typed 7000 and the default 5678, so applying either by
        // mistake would show in the last check.
        openWindow(QStringLiteral("127.0.0.1"), 4321);
        withModal<FrmConfig>([&] { window->NetConfig->trigger(); }, [](FrmConfig* d) {
            d->Text1->setText(QStringLiteral("7000"));
            d->Command3->click();
            QCOMPARE(d->Text1->text(), QStringLiteral("5678"));
            QVERIFY(d->isVisible());
            d->Command2->click();
        });
        QCOMPARE(window->socket().RemotePort(), 4321);
    }

    void badPortIsRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("letters") << "abc";
        QTest::newRow("empty") << "";
        // The valid range is 1 to 65535, so 0 and 65536 are the nearest values outside it on
        // either side.
        QTest::newRow("zero") << "0";
        QTest::newRow("too high") << "65536";
        QTest::newRow("negative") << "-1";
        QTest::newRow("fraction") << "12.5";
    }

    void badPortIsRefused()
    {
        QFETCH(QString, text);
        openWindow(QStringLiteral("127.0.0.1"), 4321);
        withModal<FrmConfig>([&] { window->NetConfig->trigger(); }, [&](FrmConfig* d) {
            d->Text1->setText(text);
            d->Command1->click();
            QVERIFY(d->isVisible());  // stays open for a correction
            d->Command2->click();
        });
        // Comparing the whole list also proves that the message came once and that cancelling
        // added no other.
        QCOMPARE(messages->texts(), QStringList{QStringLiteral("远程端口必须是1到65535之间的整数！")});
        QCOMPARE(window->socket().RemotePort(), 4321);
    }
};

class TestAbout : public WindowFixture {
    Q_OBJECT
private slots:
    void cleanup() { closeWindow(); }

    void captionNoticeAndLink()
    {
        openWindow(QStringLiteral("127.0.0.1"), 9);
        QList<QUrl> opened;
        // The hook records the address in a local list instead of opening it.
        const platform::OpenHook previous = platform::setOpenHook([&](const QUrl& url) { opened << url; });
        withModal<frmAbout>([&] { window->about->trigger(); }, [&](frmAbout* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("关于") + edition().title);
            QCOMPARE(d->lblTitle->text(), edition().aboutTitle);
            const QString notice = d->lblDisclaimer->text();
            QVERIFY2(notice.endsWith(u'-' + QString::number(QDate::currentDate().year())), qPrintable(notice));
            QVERIFY(!d->LbCorp->text().isEmpty());
            QTest::mouseClick(d->Label1, Qt::LeftButton);
            QVERIFY(d->isVisible());  // the box stays open
            d->cmdOK->click();
        });
        // Put back before the checks below, since a failed check returns at once and would leave a
        // hook that refers to the destroyed list.
        platform::setOpenHook(previous);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().host(), QStringLiteral("www.example.com"));
    }

    void enterAndEscClose_data()
    {
        QTest::addColumn<int>("key");
        // Key_Return is the main Enter key; Qt calls the one on the keypad Key_Enter.
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }

    void enterAndEscClose()
    {
        QFETCH(int, key);
        openWindow(QStringLiteral("127.0.0.1"), 9);
        bool closed = false;
        withModal<frmAbout>([&] { window->about->trigger(); closed = true; }, [&](frmAbout* d) {
            QTest::keyClick(d, Qt::Key(key));
        });
        QVERIFY(closed);
    }

    // The rule that centres every dialog on the main window, also where that
    // leaves it partly off the screen.
    void dialogsCentreOnTheMainWindow()
    {
        openWindow(QStringLiteral("127.0.0.1"), 9);
        window->move(-300, -200);
        // The window system reports the moved frame a moment later.
        QTRY_VERIFY(window->frameGeometry().left() < 0 && window->frameGeometry() != window->geometry());
        withModal<FrmConfig>([&] { window->NetConfig->trigger(); }, [&](FrmConfig* d) {
            const QRect main = window->frameGeometry();
            const QRect self = d->frameGeometry();
            // Each width is halved on its own, rounding down. With left -300 and widths 800 and
            // 229 this gives -300 + 400 - 114 = -14, while halving the difference of the widths
            // would give -15.
            QCOMPARE(self.left(), main.left() + main.width() / 2 - self.width() / 2);
            QCOMPARE(self.top(), main.top() + main.height() / 2 - self.height() / 2);
            d->Command2->click();
        });
    }
};

int main(int argc, char** argv)
{
    // QApplication has to exist before any widget is created. The test objects live on the stack
    // until runTests returns, and its result becomes the exit code.
    QApplication app(argc, argv);
    TestMenus menus;
    TestNetConfig config;
    TestAbout about;
    return runTests(argc, argv, {&menus, &config, &about});
}

#include "tst_dialogs.moc"
