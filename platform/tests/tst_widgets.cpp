// The small window adapters: the IPv4 entry, the three-panel status bar, the
// lamps and the message seam.

#include <widgets/IpAddressEdit.h>
#include <widgets/Lamp.h>
#include <widgets/Shell.h>
#include <widgets/StatusBar.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QtTest>

using namespace Qt::StringLiterals;

// Exercises the widget helpers the way a user meets them: key presses into the entry, message
// boxes answered while they are open, images read pixel by pixel. showMessage and askQuestion
// block until their box closes, so a test first queues a zero timer whose handler runs inside the
// box's own event loop, inspects it and presses a button. The program title and the message hook
// are set for the whole program, so tests that compare the title set it themselves, and the hook
// is put back after use. The pure text helpers are checked against tables.
class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void dottedAddress_data();
    void dottedAddress();
    void entryTakesTypingThatCanBecomeAnAddress_data();
    void entryTakesTypingThatCanBecomeAnAddress();
    void entryShowsWhatCodeSets();
    void questionBoxDefaultsToNo_data();
    void questionBoxDefaultsToNo();
    void statusBarPanels();
    void lampsDiffer();
    void messagesGoThroughTheHook();
    void boxesShowTextAsWritten();
    void toolTipShowsTextAsWritten_data();
    void toolTipShowsTextAsWritten();
    void peerValueIsCut_data();
    void peerValueIsCut();
    void chineseFamilyAlone();
};

void TestWidgets::dottedAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("broadcast") << "255.255.255.255" << true;
    QTest::newRow("empty field") << "0.0.0.0" << true;
    QTest::newRow("octet too big") << "256.1.1.1" << false;
    QTest::newRow("three parts") << "1.2.3" << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("letters") << "a.b.c.d" << false;
    // Some parsers read a leading zero as octal, so a part like 01 is refused while a lone 0, as
    // in the next row, is fine.
    QTest::newRow("leading zero") << "10.01.1.1" << false;
    QTest::newRow("zero alone") << "10.0.1.0" << true;
    QTest::newRow("empty part") << "1..3.4" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    // Guards against a pattern ending in $, which in many regular expression engines also matches
    // just before a final line end.
    QTest::newRow("line end after it") << "1.2.3.4\n" << false;
    QTest::newRow("space before it") << " 1.2.3.4" << false;
    // Number conversion such as QString::toInt accepts a plus sign, so the digits have to be
    // checked as characters.
    QTest::newRow("sign") << "+1.2.3.4" << false;
    // U+0664 is an Arabic-Indic digit that QChar::isDigit accepts; only 0 to 9 may pass.
    QTest::newRow("other digits") << QString::fromUtf16(u"1.2.3.\u0664") << false;
    QTest::newRow("four digits") << "1000.2.3.4" << false;
}

void TestWidgets::dottedAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(platform::isDottedIPv4(text), valid);
}

void TestWidgets::entryTakesTypingThatCanBecomeAnAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // 30 is still a possible part, but 300 is over 255, so the last 0 is dropped, and so are the x
    // and the semicolon.
    QTest::newRow("number too big, letters, semicolon") << "192.168.1.300x;" << "192.168.1.30";
    // The fourth dot is refused and the 5 then joins the last part: 4 becomes 45.
    QTest::newRow("no fifth part") << "1.2.3.4.5" << "1.2.3.45";
    QTest::newRow("half an address stays for the save to refuse") << "10.77." << "10.77.";
    // After 0 the 1 is refused, but the dot and the 2 still fit, which leaves 0.2.
    QTest::newRow("no leading zero") << "01.2" << "0.2";
    QTest::newRow("no dot first") << ".1.2" << "1.2";
    // Looser than isDottedIPv4, which refuses an empty part: a part can be cleared and typed anew
    // between its dots.
    QTest::newRow("empty parts between dots stay") << "1..2" << "1..2";
}

void TestWidgets::entryTakesTypingThatCanBecomeAnAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    platform::IpAddressEdit edit;
    edit.show();
    // Each character is its own key press. A refused one leaves the text as it was, and the next
    // key carries on from there.
    QTest::keyClicks(&edit, typed);
    QCOMPARE(edit.text(), shown);
    edit.hide();
}

void TestWidgets::entryShowsWhatCodeSets()
{
    platform::IpAddressEdit edit;
    edit.setText(QStringLiteral("10.0.0.1"));
    QCOMPARE(edit.text(), QStringLiteral("10.0.0.1"));
    // A device's empty field stays empty rather than turning into an address.
    edit.setText(QString());
    QCOMPARE(edit.text(), QString());
    // Longer than any address: shown whole, never cut into another value.
    const QString reported = QStringLiteral("192.168.100.200/255.255.255.0");
    edit.setText(reported);
    QCOMPARE(edit.text(), reported);
}

void TestWidgets::questionBoxDefaultsToNo_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("answer");
    QTest::newRow("是") << "yes" << true;
    QTest::newRow("否") << "no" << false;
    QTest::newRow("Return takes the default") << "return" << false;
    QTest::newRow("Esc") << "escape" << false;
}

void TestWidgets::questionBoxDefaultsToNo()
{
    QFETCH(QString, how);
    QFETCH(bool, answer);
    platform::setProgramTitle(QStringLiteral("Tidewell(V2.3)"));
    QString title;
    QStringList buttons;
    // Has to be queued before askQuestion, which does not return until the box is answered. By the
    // time the timer fires, the box is the active modal widget.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("否"));
        QCOMPARE(box->escapeButton()->text(), QStringLiteral("否"));
        if (how == u"return" || how == u"escape") {
            // The key goes to the box and not to a button, so it is the default or the escape
            // button that answers.
            QTest::keyClick(box, how == u"return" ? Qt::Key_Return : Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == (how == u"yes" ? QStringLiteral("是") : QStringLiteral("否")))
                button->click();
        }
    });
    QCOMPARE(platform::askQuestion(nullptr, QStringLiteral("仍要保存吗？")), answer);
    QCOMPARE(title, QStringLiteral("Tidewell(V2.3)"));
    // The order of the buttons depends on the platform's style, so they are compared sorted; by
    // code point 否 (U+5426) comes before 是 (U+662F).
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestWidgets::statusBarPanels()
{
    platform::StatusBar3 bar;
    bar.setPanelText(1, QStringLiteral("本机127.0.0.1"));
    bar.setPanelText(3, QStringLiteral("未准备好"));
    bar.setPanelLamp(2);
    QCOMPARE(bar.panelText(1), QStringLiteral("本机127.0.0.1"));
    QCOMPARE(bar.panelText(3), QStringLiteral("未准备好"));
    QCOMPARE(bar.panelPictureIndex(), 2);
    // Panels count from 1 to 3. Text for any other number is dropped, and reading it back gives an
    // empty string.
    bar.setPanelText(4, QStringLiteral("ignored"));
    QCOMPARE(bar.panelText(4), QString());
}

void TestWidgets::lampsDiffer()
{
    const QImage off = platform::lampImage(1).toImage();
    const QImage on = platform::lampImage(2).toImage();
    QCOMPARE(off.size(), QSize(16, 16));
    QVERIFY(off != on);
    QCOMPARE(qAlpha(off.pixel(0, 0)), 0);  // transparent corners
    // A point just below the middle of the 16 by 16 image must have its green at full strength;
    // red and blue are left open.
    QCOMPARE(on.pixelColor(8, 11).green(), 0xFF);
}

void TestWidgets::messagesGoThroughTheHook()
{
    platform::setProgramTitle(QStringLiteral("Tidewell(V2.3)"));
    QStringList seen;
    const platform::MessageHook previous = platform::setMessageHook(
        [&](QWidget*, const QString& title, const QString& text) { seen << title + u'|' + text; });
    // With the hook installed no box opens. Otherwise this call would block, as no timer is queued
    // to press a button.
    platform::showMessage(nullptr, QStringLiteral("Error!"));
    // The hook writes to a list local to this test, so it must not outlive it. It is taken out
    // before the comparison, because a failing QCOMPARE returns at once.
    platform::setMessageHook(previous);
    QCOMPARE(seen, QStringList{QStringLiteral("Tidewell(V2.3)|Error!")});
}

// A forged value in a message stays text: no heading, no colour, no link.
void TestWidgets::boxesShowTextAsWritten()
{
    const QString forged = u"<h1>BIG</h1><font color=red>Please set gateway 1.2.3.4</font>"_s;
    // Starts as a value the test does not accept, so a handler that never ran cannot pass for a
    // plain text box.
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        format = box->textFormat();
        // Qt gives the label inside a message box this object name. Its format is checked as well
        // as the box's, since the label is what draws the text.
        if (const auto* label = box->findChild<QLabel*>(u"qt_msgbox_label"_s))
            shown = label->textFormat() == Qt::PlainText ? label->text() : QString();
        box->button(QMessageBox::Ok)->click();
    });
    platform::showMessage(nullptr, forged);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(shown, forged);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestWidgets::toolTipShowsTextAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("markup") << u"<h1>BIG</h1><font color=red>Please set gateway 1.2.3.4</font>"_s;
    // Without escaping the ampersands, this would be shown as a < b & c.
    QTest::newRow("entities") << u"a &lt; b &amp; c"_s;
    QTest::newRow("plain") << u"IP地址冲突：10.0.0.1 被2台设备同时使用"_s;
    QTest::newRow("two lines") << u"<b>one</b>\ntwo"_s;
    // HTML folds a run of spaces into one, so the helper has to preserve them in some way when it
    // returns markup.
    QTest::newRow("runs of spaces") << u"a  b   <i>c</i>"_s;
    QTest::newRow("blank line") << u"one\n\nthree"_s;
    QTest::newRow("quotes") << u"\"a\" 'b' </p><p>c"_s;
}

void TestWidgets::toolTipShowsTextAsWritten()
{
    QFETCH(QString, text);
    const QString tip = platform::plainToolTip(text);
    QString shown = tip;
    // Qt uses the same test to decide whether a tool tip is drawn as rich text. A tip that fails
    // it is shown as it stands and needs no rendering.
    if (Qt::mightBeRichText(tip)) {
        QTextDocument document;
        document.setHtml(tip);
        // toPlainText turns non-breaking spaces into ordinary ones, so a tip that uses them to
        // keep runs of spaces still compares equal.
        shown = document.toPlainText();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            QCOMPARE(block.blockFormat().headingLevel(), 0);
    }
    QCOMPARE(shown, text);
    // An empty text has to stay empty and not become empty markup, because Qt shows no tool tip
    // for an empty string.
    QCOMPARE(platform::plainToolTip(QString()), QString());
}

void TestWidgets::peerValueIsCut_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("longest");
    QTest::addColumn<QString>("shown");
    QTest::newRow("fits") << u"001122334455"_s << 20 << u"001122334455"_s;
    QTest::newRow("exactly the longest") << u"12345678901234567890"_s << 20 << u"12345678901234567890"_s;
    // The ellipsis counts towards the limit: of 21 characters 19 are kept, which makes 20 with it.
    QTest::newRow("one more") << u"123456789012345678901"_s << 20 << u"1234567890123456789…"_s;
    QTest::newRow("very long") << QString(100000, u'A') << 20 << QString(19, u'A') + u'…';
    // Each line end becomes one visible sign, so six groups of three and one A make 19 characters,
    // and the ellipsis is the twentieth.
    QTest::newRow("sixty lines") << u"AB\n"_s.repeated(60) << 20 << u"AB␊"_s.repeated(6) + u"A…"_s;
    QTest::newRow("CR, tab, NUL, DEL") << u"a\r\t\0\x7f"_s << 20 << u"a␍␉␀␡"_s;
    // C1 controls have no picture of their own in Unicode, so they become the replacement
    // character.
    QTest::newRow("C1 control") << QString(QChar(0x85)) << 20 << QString(QChar::ReplacementCharacter);
    // A limit of 6 leaves room for 5 code units, but the fifth is the first half of the emoji's
    // surrogate pair. The cut moves back to 4 units and the result is shorter than the limit.
    QTest::newRow("pair not split") << u"abcd😀xyz"_s << 6 << u"abcd…"_s;
    QTest::newRow("empty") << QString() << 20 << QString();
}

void TestWidgets::peerValueIsCut()
{
    QFETCH(QString, value);
    QFETCH(int, longest);
    QFETCH(QString, shown);
    QCOMPARE(platform::shownValue(value, longest), shown);
}

// The programs' font: one family that holds the Chinese glyphs itself, where
// one is installed, at the size the program asked for; otherwise unchanged.
void TestWidgets::chineseFamilyAlone()
{
    QFont base = QApplication::font();
    base.setPixelSize(12);
    const QFont font = platform::withChineseFamily(base);
    QCOMPARE(font.pixelSize(), 12);
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    // An unchanged family list is right only where the family checked here is not installed.
    // Checking that before the skip keeps a failed lookup from passing as a missing font.
    if (font.families() == base.families()) {
        QVERIFY(!chinese.contains(u"WenQuanYi Micro Hei"_qs, Qt::CaseInsensitive));
        QSKIP("no font with Chinese glyphs that the programs know is installed");
    }
    QCOMPARE(font.families().size(), 1);
    QVERIFY(chinese.contains(font.families().first(), Qt::CaseInsensitive));
    // A raw font is one physical font without fallback. A QFont would quietly borrow missing
    // glyphs from other families and hide the gap.
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    for (const QChar c : u"设备IP地址：0"_qs)
        QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
}

// Unlike the socket tests, these need a full QApplication, since widgets, pixmaps and fonts cannot
// be used without one.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
