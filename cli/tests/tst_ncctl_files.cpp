// The files of ncctl: the apply file as the reader takes it (CSV by its quoting
// and line ends, JSON with or without the mark that Windows editors write),
// and the CSV and JSON that discover writes, read back the way scripts and
// apply read them.

#include <cli/ApplyFile.h>
#include <cli/Fields.h>
#include <cli/Output.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A file's rows as one text: "number|name=value|..." a line, or "error" alone.
QString rowsText(const ncctl::ApplyFile& file)
{
    // An error stands for the whole file, so its rows are not shown. The message's wording is left
    // out too, and rows that expect an error state just that the file is refused.
    if (file.error)
        return u"error"_s;
    QStringList lines;
    for (const ncctl::ApplyRow& row : file.rows) {
        // The number is part of the text, so a row also checks which place in the file a message
        // to the user would point to.
        QStringList parts{QString::number(row.number)};
        for (const auto& [name, value] : row.cells)
            parts << name + u'=' + value;
        lines << parts.join(u'|');
    }
    return lines.join(u'\n');
}

// Builds a device with just the listed fields set; the others keep the record's initial values. Pt
// needs its own branch because the record holds it as a number, and text that is not a number
// would become 0 through toInt.
ncctl::Device device(const QString& address, bool full, const QList<std::pair<tidewell::Field, QString>>& values)
{
    ncctl::Device d;
    d.address = address;
    d.full = full;
    for (const auto& [field, value] : values) {
        if (field == tidewell::Field::Pt)
            d.record.setPt(static_cast<qint16>(value.toInt()));
        else
            d.record.setText(field, value);
    }
    return d;
}

// Values that the writers must protect: separators, quotes, line ends and
// white space at either end, as a box's SMS centre or ID may hold them.
const QStringList kAwkwardValues{
    u"plain"_s, u""_s, u"a,b"_s, u"say \"hi\""_s, u"\""_s, u" +86"_s, u"+86 "_s, u"\t8"_s,
    u"two\r\nlines"_s, u"lf\nonly"_s, u"back\\slash"_s, u"中文"_s, u"\u0001"_s,
};

}  // namespace

class TestNcctlFiles : public QObject {
    Q_OBJECT
private slots:
    void readFile_data();
    void readFile();
    void csvCell_data();
    void csvCell();
    void csvReadsBack();
    void jsonString_data();
    void jsonString();
    void jsonReadsBack();
};

void TestNcctlFiles::readFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("rows");

    // Line ends: Windows, Unix, and blank lines between rows of either.
    QTest::newRow("CR LF") << QByteArray("mac,localPort\r\n02A0C6000000,9000\r\n") << u"2|mac=02A0C6000000|localPort=9000"_s;
    QTest::newRow("LF") << QByteArray("mac,localPort\n02A0C6000000,9000\n") << u"2|mac=02A0C6000000|localPort=9000"_s;
    QTest::newRow("CR LF without the last") << QByteArray("mac,localPort\r\n02A0C6000000,9000")
                                            << u"2|mac=02A0C6000000|localPort=9000"_s;
    // The CR after a closing quote belongs to the line end and must not be taken for text after
    // the quote. The quoted empty cell still gives a cell, with an empty value.
    QTest::newRow("CR LF after a quoted cell") << QByteArray("mac,sca\r\nX,\"+86\"\r\nY,\"\"\r\n")
                                               << u"2|mac=X|sca=+86\n3|mac=Y|sca="_s;
    QTest::newRow("blank CR LF lines") << QByteArray("mac\r\n\r\nX\r\n\r\n") << u"3|mac=X"_s;
    QTest::newRow("line break inside quotes") << QByteArray("mac,sca\r\nX,\"a\r\nb\"\r\nY,c\r\n")
                                              << u"2|mac=X|sca=a\r\nb\n4|mac=Y|sca=c"_s;
    // A space around a value is the file's layout, not the value; inside
    // quotes it is the value.
    QTest::newRow("spaces around cells") << QByteArray("mac , localPort\r\n02A0C6000000 , 9000\r\n")
                                         << u"2|mac=02A0C6000000|localPort=9000"_s;
    QTest::newRow("tabs around cells") << QByteArray("mac\t,\tlocalPort\r\n\t02A0C6000000\t,9000 \r\n")
                                       << u"2|mac=02A0C6000000|localPort=9000"_s;
    QTest::newRow("spaces inside quotes") << QByteArray("mac,sca\r\nX,\" +86 \"\r\n") << u"2|mac=X|sca= +86 "_s;
    QTest::newRow("spaces around quotes") << QByteArray("mac,sca\r\nX, \"a,b\" \r\n") << u"2|mac=X|sca=a,b"_s;
    QTest::newRow("doubled quote") << QByteArray("mac,sca\r\nX,\"a\"\"b\"\r\n") << u"2|mac=X|sca=a\"b"_s;
    // The two commas make three cells, the last one empty at the line end. Dropping it would leave
    // fewer cells than the header and turn the row into an error.
    QTest::newRow("empty cells") << QByteArray("mac,sca,id\r\nX,,\r\n") << u"2|mac=X|sca=|id="_s;
    // A header without rows is a valid file with nothing in it, unlike the empty file below, which
    // is an error.
    QTest::newRow("header only") << QByteArray("mac,sca\r\n") << QString();
    // Were the mark kept, the first column's name would be the mark followed by mac.
    QTest::newRow("byte-order mark, CSV") << QByteArray("\xEF\xBB\xBFmac\r\nX\r\n") << u"2|mac=X"_s;

    // Rows that do not fit their header, and quoting that does not close.
    QTest::newRow("fewer cells than the header") << QByteArray("mac,sca,id\r\nX,1\r\n") << u"error"_s;
    QTest::newRow("more cells than the header") << QByteArray("mac,sca\r\nX,1,2\r\n") << u"error"_s;
    QTest::newRow("quote not closed") << QByteArray("mac,sca\r\nX,\"a\r\n") << u"error"_s;
    // A quote opens quoting only at the start of a cell. After other text it is an error, not a
    // literal character.
    QTest::newRow("quote inside a cell") << QByteArray("mac,sca\r\nX,a\"b\"\r\n") << u"error"_s;
    QTest::newRow("empty file") << QByteArray() << u"error"_s;
    QTest::newRow("white space only") << QByteArray(" \r\n\r\n") << u"error"_s;

    // JSON, told by its first character after white space and the mark.
    QTest::newRow("JSON") << QByteArray(R"([{"mac":"X","localPort":9000,"sca":null}])") << u"1|localPort=9000|mac=X"_s;
    QTest::newRow("JSON after white space") << QByteArray(" \r\n\t[{\"mac\":\"X\"},{\"mac\":\"Y\"}]")
                                            << u"1|mac=X\n2|mac=Y"_s;
    QTest::newRow("byte-order mark, JSON") << QByteArray("\xEF\xBB\xBF[{\"mac\":\"X\",\"mode\":1}]") << u"1|mac=X|mode=1"_s;
    QTest::newRow("byte-order mark, JSON after a line break")
        << QByteArray("\xEF\xBB\xBF\r\n[{\"mac\":\"X\"}]") << u"1|mac=X"_s;
    // Whole numbers become text, as 9000 does above, but a fraction is refused instead of being
    // rounded or cut to a port that nobody wrote.
    QTest::newRow("JSON fraction") << QByteArray(R"([{"mac":"X","localPort":9000.5}])") << u"error"_s;
    QTest::newRow("JSON true") << QByteArray(R"([{"mac":"X","mode":true}])") << u"error"_s;
    QTest::newRow("JSON element not an object") << QByteArray(R"([{"mac":"X"},"Y"])") << u"error"_s;
    QTest::newRow("JSON object, not an array") << QByteArray(R"({"mac":"X"})") << u"error"_s;
    QTest::newRow("JSON broken") << QByteArray(R"([{"mac":"X"})") << u"error"_s;
}

void TestNcctlFiles::readFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, rows);
    QCOMPARE(rowsText(ncctl::readApplyFile(content)), rows);
}

void TestNcctlFiles::csvCell_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("cell");
    QTest::newRow("plain") << u"10.77.1.1"_s << u"10.77.1.1"_s;
    QTest::newRow("empty") << u""_s << u""_s;
    QTest::newRow("space inside") << u"a b"_s << u"a b"_s;
    QTest::newRow("comma") << u"a,b"_s << u"\"a,b\""_s;
    QTest::newRow("quote") << u"a\"b"_s << u"\"a\"\"b\""_s;
    // Four quotes: one opens the cell, the two in the middle stand for the value's single quote,
    // and one closes it.
    QTest::newRow("quote alone") << u"\""_s << u"\"\"\"\""_s;
    // White space at either end needs quotes because the reader trims an unquoted cell; without
    // them this value would come back as +86.
    QTest::newRow("leading space") << u" +86"_s << u"\" +86\""_s;
    QTest::newRow("trailing space") << u"+86 "_s << u"\"+86 \""_s;
    QTest::newRow("leading tab") << u"\t8"_s << u"\"\t8\""_s;
    QTest::newRow("CR") << u"a\rb"_s << u"\"a\rb\""_s;
    QTest::newRow("LF") << u"a\nb"_s << u"\"a\nb\""_s;
}

void TestNcctlFiles::csvCell()
{
    QFETCH(QString, value);
    QFETCH(QString, cell);
    QCOMPARE(ncctl::csvCell(value), cell);
}

// What discover --csv writes, apply reads back value for value.
void TestNcctlFiles::csvReadsBack()
{
    QList<ncctl::Device> devices;
    // Each awkward value is written twice, as sca going forwards and as id going backwards: the
    // first device has plain and the control character, the last one the reverse. So each value is
    // tried in two different columns. Even indexes are full devices and odd ones network-side.
    for (qsizetype i = 0; i < kAwkwardValues.size(); ++i) {
        devices << device(u"10.77.1.%1"_s.arg(i + 1), i % 2 == 0,
                          {{tidewell::Field::MAC, u"02A0C600000%1"_s.arg(i)},
                           {tidewell::Field::Sca, kAwkwardValues[i]},
                           {tidewell::Field::ID, kAwkwardValues[kAwkwardValues.size() - 1 - i]},
                           {tidewell::Field::Pt, u"1"_s}});
    }
    const ncctl::ApplyFile file = ncctl::readApplyFile(ncctl::devicesCsv(devices).toUtf8());
    QVERIFY2(!file.error, qPrintable(file.error.value_or(QString())));
    // The row count must match before the loop indexes file.rows by the device's number. A line
    // break that escaped its quotes would show up here or as an error above.
    QCOMPARE(file.rows.size(), devices.size());
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // Looking cells up by name leaves the order of the columns free.
        QHash<QString, QString> cells;
        for (const auto& [name, value] : file.rows[i].cells)
            cells.insert(name, value);
        QCOMPARE(cells.value(u"address"_s), devices[i].address);
        QCOMPARE(cells.value(u"sca"_s), devices[i].record.Sca());
        QCOMPARE(cells.value(u"id"_s), devices[i].record.ID());
        QCOMPARE(cells.value(u"mode"_s), u"1"_s);
        // CSV has one header for all rows, so a network-side device also has 16 cells, whereas in
        // JSON it has fewer members. A repeated column name would collapse in the hash and lower
        // the count.
        QCOMPARE(cells.size(), 16);
    }
}

void TestNcctlFiles::jsonString_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("json");
    QTest::newRow("plain") << u"abc"_s << u"\"abc\""_s;
    QTest::newRow("empty") << u""_s << u"\"\""_s;
    QTest::newRow("quote") << u"a\"b"_s << u"\"a\\\"b\""_s;
    QTest::newRow("backslash") << u"a\\b"_s << u"\"a\\\\b\""_s;
    QTest::newRow("line ends and tab") << u"\r\n\t"_s << u"\"\\r\\n\\t\""_s;
    // Control characters without a short escape are written as four hex digits, in lower case.
    QTest::newRow("other control") << u"\u0001\u001F"_s << u"\"\\u0001\\u001f\""_s;
    QTest::newRow("Chinese as it is") << u"中文"_s << u"\"中文\""_s;
}

void TestNcctlFiles::jsonString()
{
    QFETCH(QString, value);
    QFETCH(QString, json);
    QCOMPARE(ncctl::jsonString(value), json);
}

// discover --json: every value a string as the device sent it, mode a number,
// the 4G mode and the version only where the device has them; and apply takes
// the same text back.
void TestNcctlFiles::jsonReadsBack()
{
    QList<ncctl::Device> devices;
    for (qsizetype i = 0; i < kAwkwardValues.size(); ++i) {
        // The 4G mode and the version are set on the network-side devices too, so their absence
        // from the JSON must come from the device's edition and not from an empty value.
        devices << device(u"10.77.1.%1"_s.arg(i + 1), i % 2 == 0,
                          {{tidewell::Field::MAC, u"02A0C600000%1"_s.arg(i)},
                           {tidewell::Field::Sca, kAwkwardValues[i]},
                           {tidewell::Field::Pt, QString::number(i % 2)},
                           {tidewell::Field::CDMAMode, u"1"_s},
                           {tidewell::Field::Ver, u"2.3"_s}});
    }
    const QByteArray text = ncctl::devicesJson(devices).toUtf8();
    QJsonParseError error;
    // Qt's own parser reads the text first, which shows that it is valid JSON for other readers
    // and not just for apply. After a parse error the array would be empty, and the next check
    // reports the reason.
    const QJsonArray array = QJsonDocument::fromJson(text, &error).array();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(array.size(), devices.size());
    const ncctl::ApplyFile file = ncctl::readApplyFile(text);
    QVERIFY(!file.error);
    QCOMPARE(file.rows.size(), devices.size());
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const QJsonObject object = array[i].toObject();
        QCOMPARE(object.value(u"address"_s).toString(), devices[i].address);
        QCOMPARE(object.value(u"sca"_s).toString(), kAwkwardValues[i]);
        // toInteger gives its default of 0 for a string, so a quoted mode would pass the next line
        // for even devices; the type is checked first.
        QVERIFY(object.value(u"mode"_s).isDouble());
        QCOMPARE(object.value(u"mode"_s).toInteger(), i % 2);
        QCOMPARE(object.contains(u"cdmaMode"_s), devices[i].full);
        QCOMPARE(object.contains(u"version"_s), devices[i].full);
        // The difference of two is cdmaMode and version, which a network-side device leaves out.
        QCOMPARE(object.size(), devices[i].full ? 16 : 14);
        bool sawSca = false;
        for (const auto& [name, value] : file.rows[i].cells) {
            if (name == u"sca") {
                QCOMPARE(value, kAwkwardValues[i]);
                sawSca = true;
            }
        }
        // Without this flag the loop would pass when a row has no sca cell at all. It matters for
        // the second device, whose sca is empty: an empty string must come back as a cell, unlike
        // a null.
        QVERIFY(sawSca);
    }
}

QTEST_GUILESS_MAIN(TestNcctlFiles)
#include "tst_ncctl_files.moc"
