/*
 * Checks where gw::cutText divides a text into parts of at most maxText UTF-16 units, and when it
 * refuses to. Qt Test calls cut_data() to fill a table and then cut() for each row, which fetches
 * the columns by name, cuts the text and compares the parts. Expected parts are written out with
 * list() or built from their lengths by slices(). A column's name and type have to be the same in
 * both slots.
 */
#include <core/Parts.h>

#include <QTest>

// The cut of a long text into the messages a handset shows one after another.
class TestParts : public QObject {
    Q_OBJECT

    // The parts of `text` of the given lengths, one after the other, each
    // followed by its number when `numbered`.
    static QStringList slices(const QString& text, const QList<int>& lengths, bool numbered)
    {
        // The numbers come from gw::partNumber itself, so a row built here checks where the text
        // is cut, not how a number is spelt; "numbered, at spaces" spells it out. The lengths
        // count the text alone: 64 characters and " (1/4)" make a part of 70.
        QStringList parts;
        qsizetype at = 0;
        for (int i = 0; i < lengths.size(); ++i) {
            QString part = text.mid(at, lengths[i]);
            if (numbered)
                part += gw::partNumber(i + 1, int(lengths.size()));
            parts.append(part);
            at += lengths[i];
        }
        return parts;
    }

    static QStringList list(std::initializer_list<const char*> items)
    {
        QStringList out;
        for (const char* item : items)
            out.append(QString::fromUtf8(item));
        return out;
    }

private slots:
    void cut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxText");
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QStringList>("parts");

        const QStringList none;
        QTest::newRow("fits") << "hello" << 10 << false << false << list({"hello"});
        // A text that fits goes out whole and without a number even when numbering is asked for; "
        // (1/1)" would not fit here.
        QTest::newRow("fits exactly, not numbered") << "0123456789" << 10 << true << false
                                                    << list({"0123456789"});
        QTest::newRow("empty") << "" << 10 << true << false << list({""});
        QTest::newRow("maxText 0") << "a" << 0 << false << true << none;
        QTest::newRow("maxText 1, fits") << "a" << 1 << false << false << list({"a"});
        // Refused although either letter would fit by itself: one unit of room could never hold a
        // surrogate pair.
        QTest::newRow("maxText 1, no room for a character") << "ab" << 1 << false << true << none;
        QTest::newRow("no break: at the limit") << "abcdefghij" << 4 << false << false
                                                << list({"abcd", "efgh", "ij"});
        // With a limit of 10 the last fifth begins at index 8, where this space stands. In the
        // next row the space stands at index 4, so it is kept as text and the cut falls at 10.
        QTest::newRow("space in the last fifth, dropped")
            << "aaaaaaaa bbbbbbbb" << 10 << false << false << list({"aaaaaaaa", "bbbbbbbb"});
        QTest::newRow("space too early: at the limit")
            << "aaaa bbbbbbbbbbbb" << 10 << false << false << list({"aaaa bbbbb", "bbbbbbb"});
        QTest::newRow("space just past the limit")
            << "0123456789 abc" << 10 << false << false << list({"0123456789", "abc"});
        QTest::newRow("the last break of the part")
            << "aaaaaaa b cccc" << 10 << false << false << list({"aaaaaaa b", "cccc"});
        // Eleven characters are over the limit, but once the space is dropped nothing is left, and
        // no empty second part may follow.
        QTest::newRow("trailing space dropped at a cut")
            << "0123456789 " << 10 << false << false << list({"0123456789"});
        QTest::newRow("line break") << "aaaaaaaa\nbbbb" << 10 << false << false
                                    << list({"aaaaaaaa", "bbbb"});
        QTest::newRow("CR LF dropped whole") << "aaaaaaaa\r\nbbbb" << 10 << false << false
                                             << list({"aaaaaaaa", "bbbb"});
        QTest::newRow("CR LF across the limit") << "aaaaaaaaa\r\nbb" << 10 << false << false
                                                << list({"aaaaaaaaa", "bb"});
        // Too early to be a break, and a cut at the limit would split it.
        QTest::newRow("CR LF kept together") << "abc\r\nd" << 4 << false << false
                                             << list({"abc", "\r\nd"});
        QTest::newRow("surrogate pair kept together")
            << QString::fromUtf8("abc😀def") << 4 << false << false
            << list({"abc", "😀de", "f"});
        QTest::newRow("surrogate pairs only")
            << QString::fromUtf8("😀😁😂") << 3 << false << false
            << list({"😀", "😁", "😂"});
        QTest::newRow("ideographic space") << QString::fromUtf8("一二三四五六七八　九十") << 10 << false << false
                                           << list({"一二三四五六七八",
                                                          "九十"});
        const QString chinese = QString::fromUtf8("中文短信").repeated(50);
        QTest::newRow("200 Chinese characters, box of 70")
            << chinese << 70 << false << false << slices(chinese, {70, 70, 60}, false);
        // " (1/3)" leaves 64: three parts are not enough once numbered.
        QTest::newRow("numbering adds a part")
            << chinese << 70 << true << false << slices(chinese, {64, 64, 64, 8}, true);
        QTest::newRow("numbered, at spaces")
            << "aaaa bbbb cccc" << 10 << true << false
            << list({"aaaa (1/3)", "bbbb (2/3)", "cccc (3/3)"});
        const QString digits = QStringLiteral("0123456789").repeated(4);
        QTest::newRow("nine parts") << digits.left(36) << 10 << true << false
                                    << slices(digits, {4, 4, 4, 4, 4, 4, 4, 4, 4}, true);
        // A tenth part makes every number longer: " (1/14)" leaves 3, " (10/14)" 2.
        QTest::newRow("nine become fourteen")
            << digits.left(37) << 10 << true << false
            << slices(digits, {3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2}, true);
        QTest::newRow("numbered, room for two") << "abcdefghijkl" << 8 << true << false
                                                << slices(QStringLiteral("abcdefghijkl"), {2, 2, 2, 2, 2, 2}, true);
        QTest::newRow("numbered, no room for a character")
            << "abcdefghijkl" << 7 << true << true << none;
    }
    void cut()
    {
        QFETCH(QString, text);
        QFETCH(int, maxText);
        QFETCH(bool, numbered);
        QFETCH(bool, refused);
        QFETCH(QStringList, parts);

        const std::optional<QStringList> cut = gw::cutText(text, {maxText, numbered});
        // A failed QCOMPARE leaves the slot, so past this line a missing value means the row
        // expected a refusal, and the dereference below has a list to work on.
        QCOMPARE(!cut.has_value(), refused);
        if (!cut)
            return;
        QCOMPARE(*cut, parts);
        // Measures each part with its number included, so a row whose expected parts are
        // themselves too long fails as well.
        for (const QString& part : *cut)
            QVERIFY2(part.size() <= maxText, qPrintable(part));
    }
};

QTEST_APPLESS_MAIN(TestParts)
#include "tst_parts.moc"
