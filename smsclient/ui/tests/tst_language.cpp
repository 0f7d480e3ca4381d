// The demo client's language: the English catalogue once it is installed and
// the Chinese texts without it; the receive log's lines, which scripts read,
// stay as the device tools write them; and English captions that fit the
// fixed places.

#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>
#include <support/TextFit.h>
#include <translations/Translations.h>
#include <ui/FrmMain.h>

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Texts {
    QString caption;
    QString start;
    QString send;
    QString received;
};

Texts chinese()
{
    return {sms::edition().caption.toString(), u"连接网络"_s, u"发送"_s, u"接收到的短信"_s};
}

Texts english()
{
#if defined(SMSCLIENT_EDITION_LARKSPUR)
    const QString caption = u"Larkspur example program (V2.0)"_s;
#else
    const QString caption = u"Corvid example program (V1.0)"_s;
#endif
    return {caption, u"Connect"_s, u"Send"_s, u"Received messages"_s};
}

}  // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QFont font = QApplication::font();
        font.setPixelSize(12);
        QApplication::setFont(font);
    }

    void cleanup() { nc::installTranslators(QLocale::c()); }

    // Which locale wants English is the catalogues' rule, tested where it
    // lives (translations/tests); here: the window shows English once it is
    // installed, and Chinese without it.
    void windowSpeaksTheInstalledLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("English installed") << "en_US" << true;
        QTest::newRow("nothing installed") << "C" << false;
    }

    void windowSpeaksTheInstalledLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        QCOMPARE(nc::installTranslators(QLocale(locale)), english);
        checkWindow(english ? ::english() : chinese());
    }

    // The log lines are the device's reports as scripts read them, in every
    // language of the window.
    void logLinesStayAsWritten()
    {
        QVERIFY(nc::installTranslators(QLocale(u"en_US"_s)));
        const QByteArray frame = sms::encodeUtf16Le(u"1");
        QCOMPARE(sms::parseReceivedFrame(frame), std::optional<QString>(u"短信发送成功！\r\n"_s));
    }

    void englishFits()
    {
        QVERIFY(nc::installTranslators(QLocale(u"en_US"_s)));
        FrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        saveScreenshot(&window, QFileInfo(QCoreApplication::applicationFilePath()).fileName().section(u'_', -1)
                                    + u"-FrmMain"_s);
        QStringList clipped = clippedTexts(&window);
        // Both captions of the start button, in TCP and in UDP mode.
        window.findChild<QRadioButton*>(u"OptUDP"_s)->click();
        clipped += clippedTexts(&window);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));
    }

private:
    void checkWindow(const Texts& expected)
    {
        FrmMain window;
        QCOMPARE(window.windowTitle(), expected.caption);
        QCOMPARE(FrmMain::programTitle(), expected.caption);
        QCOMPARE(window.CmdStart->text(), expected.start);
        QCOMPARE(window.CmdSend->text(), expected.send);
        QCOMPARE(window.FrameRecv->title(), expected.received);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_language.moc"
