// The interface's language: the English catalogue once it is installed, the
// Chinese texts without it, and English captions that fit the fixed places.

#include "UiTestSupport.h"
#include <support/TextFit.h>
#include <translations/Translations.h>
#include <ui/Dialogs.h>
#include <ui/EditionInfo.h>
#include <ui/FrmInput.h>
#include <widgets/StatusBar.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

using namespace tidewell;

namespace {

// What a user of each language reads in the main window and the dialogs.
struct Texts {
    QString caption;
    QString searchAll;
    QString exit;
    QString fileMenu;
    QString notReady;
    QString inputLabel;
    QString configCancel;
    QString aboutCaption;
};

Texts chinese()
{
    return {edition().title, edition().searchAllCaption, QStringLiteral("退出(&X)"), QStringLiteral("文件(&F)"),
            QStringLiteral("未准备好"), QStringLiteral("请输入您要查询的设备的IP地址:"), QStringLiteral("取消"),
            QStringLiteral("关于") + edition().title};
}

Texts english()
{
    const QString caption = kNetworkSide ? QStringLiteral("Tidewell(network side,V2.1)") : QStringLiteral("Tidewell(V2.3)");
    return {caption, QStringLiteral("&Search all"), QStringLiteral("E&xit"), QStringLiteral("&File"),
            QStringLiteral("Not ready"), QStringLiteral("IP address of the device:"), QStringLiteral("Cancel"),
            QStringLiteral("About ") + caption};
}

}  // namespace

class TestLanguage : public WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The programs' own font: the windows are laid out for 12-pixel text.
        QFont font = QApplication::font();
        font.setPixelSize(12);
        QApplication::setFont(font);
    }

    void cleanup()
    {
        closeWindow();
        nc::installTranslators(QLocale::c());
    }

    // Which locale wants English is the catalogues' rule, tested where it
    // lives (translations/tests); here: the windows show English once it is
    // installed, and Chinese without it.
    void windowsSpeakTheInstalledLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("English installed") << "en_US" << true;
        QTest::newRow("nothing installed") << "C" << false;
    }

    void windowsSpeakTheInstalledLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        QCOMPARE(nc::installTranslators(QLocale(locale)), english);
        checkWindows(english ? ::english() : chinese());
    }

    // Every caption of every window fits its control in English; the windows
    // are saved as pictures when NC_SCREENSHOT_DIR is set.
    void englishFits()
    {
        QVERIFY(nc::installTranslators(QLocale(QStringLiteral("en_US"))));
        openWindow(QStringLiteral("127.0.0.1"), 9);
        window->StatusBar1->setPanelText(
            3, QCoreApplication::translate("tidewell::frmMain", "搜寻完毕！网络中共有%1台NC设备。").arg(3));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString program = edition().program;
        saveScreenshot(window.get(), program + QStringLiteral("-frmMain"));
        QStringList clipped = clippedTexts(window.get());

        FrmInput input(window.get(), {});
        FrmConfig config(window.get(), {});
        frmAbout about(window.get());
        for (QDialog* dialog : std::initializer_list<QDialog*>{&input, &config, &about}) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            saveScreenshot(dialog, program + u'-' + dialog->objectName());
            clipped += clippedTexts(dialog);
            dialog->close();
        }
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));
    }

private:
    void checkWindows(const Texts& expected)
    {
        openWindow(QStringLiteral("127.0.0.1"), 9);
        QCOMPARE(window->windowTitle(), expected.caption);
        QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("ComSearch"))->text(), expected.searchAll);
        QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("ComExit"))->text(), expected.exit);
        QCOMPARE(window->findChild<QMenu*>(QStringLiteral("file"))->title(), expected.fileMenu);
        // The title that main() gives the message boxes.
        QCOMPARE(translated(edition().title), expected.caption);

        FrmInput input(window.get(), {});
        QCOMPARE(input.findChild<QLabel*>(QStringLiteral("LIP"))->text(), expected.inputLabel);
        FrmConfig config(window.get(), {});
        QCOMPARE(config.findChild<QPushButton*>(QStringLiteral("Command2"))->text(), expected.configCancel);
        frmAbout about(window.get());
        about.show();
        QCOMPARE(about.windowTitle(), expected.aboutCaption);
        about.close();
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestLanguage test;
    return runTests(argc, argv, {&test});
}

#include "tst_language.moc"
