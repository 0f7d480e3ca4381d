/*
 * Checks which messages count as a stop or start word, against one fixed pair of lists. The whole
 * message has to equal a listed word once outer white space, letter case and character width are
 * evened out; a word inside a longer text does not count.
 */
#include <core/OptOut.h>

#include <QTest>

// The words a handset's owner answers with to hear no more, or again.
class TestOptOut : public QObject {
    Q_OBJECT
private slots:
    void word_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");  // stop, start, none

        QTest::newRow("as listed") << "STOP" << "stop";
        QTest::newRow("lower case") << "stop" << "stop";
        QTest::newRow("mixed case, spaces and a line break") << "  Stop \r\n" << "stop";
        QTest::newRow("full-width letters") << QString::fromUtf8("ＳＴＯＰ") << "stop";
        QTest::newRow("full-width space around Chinese") << QString::fromUtf8("　退订　") << "stop";
        QTest::newRow("Chinese") << QString::fromUtf8("退订") << "stop";
        // The text's last capital sigma lower-cases to σ while the listed word ends in ς, so
        // lower-casing alone would not match them.
        QTest::newRow("Greek capitals against a word with final sigma") << QString::fromUtf8("ΤΈΛΟΣ") << "stop";
        QTest::newRow("listed in lower case") << "UNSUBSCRIBE" << "stop";
        QTest::newRow("start") << "start" << "start";
        QTest::newRow("Chinese start") << QString::fromUtf8("订阅") << "start";
        // Listed for both; stop wins, so a doubtful answer ends the messages.
        QTest::newRow("in both lists: stop") << "Halt" << "stop";
        QTest::newRow("a word within a sentence") << "please stop" << "none";
        QTest::newRow("longer word") << "STOPP" << "none";
        QTest::newRow("two words joined") << QString::fromUtf8("退订订阅") << "none";
        QTest::newRow("inner space") << "S TOP" << "none";
        QTest::newRow("empty") << "" << "none";
        // The start list below holds a blank entry, which must not make a blank message a start
        // word.
        QTest::newRow("blank") << " \n " << "none";
    }
    void word()
    {
        QFETCH(QString, text);
        QFETCH(QString, word);
        const gw::OptOutWords words{
            {QStringLiteral("STOP"), QStringLiteral("unsubscribe"), QString::fromUtf8("退订"),
             QString::fromUtf8("τέλος"), QStringLiteral("halt")},
            {QStringLiteral("START"), QString::fromUtf8("订阅"), QStringLiteral("HALT"), QStringLiteral(" ")},
        };
        // Indexed by the enum's value: none, stop, start.
        static const char* const names[] = {"none", "stop", "start"};
        QCOMPARE(QString::fromLatin1(names[int(gw::optOutWordOf(text, words))]), word);
    }
};

QTEST_APPLESS_MAIN(TestOptOut)
#include "tst_optout.moc"
