// What a search heard beyond the devices: the addresses that boxes share, the
// bounded message about them, and the count of replies per card.

#include <ui/SearchTally.h>

#include <QtTest>

using tidewell::SearchTally;
using tidewell::SharedAddress;

namespace {

// Gives a distinct twelve-digit MAC for each index: mac(0) is 02A0C6000000 and mac(10) is
// 02A0C600000A. arg() writes hex digits in lower case, hence the toUpper().
QString mac(int i)
{
    return QStringLiteral("02A0C6%1").arg(i, 6, 16, QLatin1Char('0')).toUpper();
}

QString address(int i)
{
    return QStringLiteral("10.0.0.%1").arg(i + 1);
}

}  // namespace

// Qt Test runs the private slots as tests. Each test builds its own SearchTally, so none depends
// on what another left behind.
class TestSearchTally : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its _data slot by name and runs the test once per row, so the two
    // must be renamed together.
    void messageIsBounded_data();
    void messageIsBounded();
    void forgedMacsAreCut_data();
    void forgedMacsAreCut();
    void sharedAddressesInTheOrderTheyFirstAnswered();
    void repliesCountedPerCard();
};

void TestSearchTally::messageIsBounded_data()
{
    // The names and types here must match the QFETCH calls in messageIsBounded().
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("macsEach");
    QTest::addColumn<int>("lines");        // lines of the message
    QTest::addColumn<QString>("firstMacs");  // the MAC part of the first line
    QTest::addColumn<QString>("lastLine");

    // Four MACs are the most a line writes out; the rest become a number, so 5000 MACs give these
    // four and 4996 more. Addresses are bounded the same way at eight lines: nine addresses give
    // eight lines plus a closing one for the remaining 1, and 3000 also give nine lines, the last
    // counting 2992.
    const QString four = mac(0) + u'、' + mac(1) + u'、' + mac(2) + u'、' + mac(3);
    QTest::newRow("one address, two MACs") << 1 << 2 << 1 << mac(0) + u'、' + mac(1) << QString();
    QTest::newRow("four MACs, all written") << 1 << 4 << 1 << four << QString();
    QTest::newRow("five MACs") << 1 << 5 << 1 << four + QStringLiteral("等1个") << QString();
    QTest::newRow("a flood of MACs") << 1 << 5000 << 1 << four + QStringLiteral("等4996个") << QString();
    QTest::newRow("eight addresses, all written") << 8 << 2 << 8 << mac(0) + u'、' + mac(1) << QString();
    QTest::newRow("nine addresses") << 9 << 2 << 9 << mac(0) + u'、' + mac(1) << QStringLiteral("等1个");
    QTest::newRow("a flood of addresses") << 3000 << 3 << 9 << mac(0) + u'、' + mac(1) + u'、' + mac(2)
                                          << QStringLiteral("等2992个");
}

void TestSearchTally::messageIsBounded()
{
    QFETCH(int, addresses);
    QFETCH(int, macsEach);
    QFETCH(int, lines);
    QFETCH(QString, firstMacs);
    QFETCH(QString, lastLine);

    SearchTally tally;
    // The card's 2 is the same number the replies below pass as their third argument.
    tally.start({platform::SearchCard{2, QStringLiteral("eth0"), QStringLiteral("10.0.0.254")}});
    // With the MACs in the outer loop, every address has answered once before any becomes shared.
    // The same MACs answer at all the addresses, so boxes must be counted per address.
    for (int m = 0; m < macsEach; ++m) {
        for (int a = 0; a < addresses; ++a) {
            tally.addReply(address(a), mac(m), 2);
            tally.addReply(address(a), mac(m), 2);  // each box twice: still one box
        }
    }
    const QList<SharedAddress> shared = tally.sharedAddresses();
    QCOMPARE(shared.size(), addresses);
    // The count covers every distinct MAC, even where the list of kept MACs is shorter: 5000 in
    // the flood row.
    QCOMPARE(shared.first().count, macsEach);
    QVERIFY(shared.first().macs.size() <= SearchTally::kMacsKept);

    const QStringList text = SearchTally::sharedAddressMessage(shared).split(u'\n');
    // The split also catches a stray newline at the end, which would add an empty line to the
    // count.
    QCOMPARE(text.size(), lines);
    QCOMPARE(text.first(), QStringLiteral("IP地址冲突：10.0.0.1 被%1台设备同时使用（MAC：%2）。请给其中一台设置新的IP地址。")
                               .arg(macsEach).arg(firstMacs));
    if (!lastLine.isEmpty())
        QCOMPARE(text.last(), lastLine);
    // The item's tooltip holds the same line as the message.
    QCOMPARE(SearchTally::sharedAddressLine(*tally.sharedAddress(address(0))), text.first());
}

// A reply's MAC is whatever the sender wrote: the line stays one line, and no
// MAC in it is longer than the longest value a device holds.
void TestSearchTally::forgedMacsAreCut_data()
{
    // Each shown value is 19 characters and an ellipsis, 20 in all. Control characters are
    // replaced one for one by visible symbols: ten digits, the two symbols for CR and LF, then
    // seven more digits make the 19.
    QTest::addColumn<QString>("forged");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup") << QStringLiteral("<h1>BIG</h1><font color=red>Please set gateway 1.2.3.4</font>")
                            << QStringLiteral("<h1>BIG</h1><font c…");
    QTest::newRow("sixty lines") << QStringLiteral("0011223344\r\n").repeated(60)
                                 << QStringLiteral("0011223344␍␊0011223…");
    QTest::newRow("64 KiB") << QString(65507, u'F') << QString(19, u'F') + u'…';
}

void TestSearchTally::forgedMacsAreCut()
{
    QFETCH(QString, forged);
    QFETCH(QString, shown);
    SearchTally tally;
    // Shared addresses are found even with no cards given to start().
    tally.start({});
    tally.addReply(address(0), mac(0), 0);
    tally.addReply(address(0), forged, 0);
    const QString message = SearchTally::sharedAddressMessage(tally.sharedAddresses());
    QCOMPARE(message, QStringLiteral("IP地址冲突：10.0.0.1 被2台设备同时使用（MAC：%1、%2）。请给其中一台设置新的IP地址。")
                          .arg(mac(0), shown));
    QCOMPARE(SearchTally::sharedAddressLine(*tally.sharedAddress(address(0))), message);
}

void TestSearchTally::sharedAddressesInTheOrderTheyFirstAnswered()
{
    SearchTally tally;
    tally.start({});
    // One MAC per address so far, so nothing is shared yet.
    tally.addReply(QStringLiteral("10.0.0.1"), QStringLiteral("A"), 0);
    tally.addReply(QStringLiteral("10.0.0.2"), QStringLiteral("B"), 0);
    tally.addReply(QStringLiteral("10.0.0.3"), QStringLiteral("C"), 0);
    // 10.0.0.3 turns out shared before 10.0.0.1 does.
    tally.addReply(QStringLiteral("10.0.0.3"), QStringLiteral("D"), 0);
    // The %1 inside this MAC would be replaced if the line were built by a further arg() call
    // after the MAC was inserted.
    tally.addReply(QStringLiteral("10.0.0.1"), QStringLiteral("%1E"), 0);
    QList<QString> order;
    for (const SharedAddress& s : tally.sharedAddresses())
        order << s.address;
    QCOMPARE(order, (QList<QString>{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.3")}));
    // An address with a single MAC and one never heard give the same false result, so callers must
    // test it before dereferencing.
    QVERIFY(!tally.sharedAddress(QStringLiteral("10.0.0.2")));
    QVERIFY(!tally.sharedAddress(QStringLiteral("10.0.0.9")));
    // A MAC is written as the box sent it, whatever it holds.
    QVERIFY(SearchTally::sharedAddressLine(*tally.sharedAddress(QStringLiteral("10.0.0.1")))
                .contains(QStringLiteral("（MAC：A、%1E）")));

    // A new start() drops the addresses of the search before.
    tally.start({});
    QVERIFY(tally.sharedAddresses().isEmpty());
}

void TestSearchTally::repliesCountedPerCard()
{
    SearchTally tally;
    tally.start({platform::SearchCard{2, QStringLiteral("eth0"), QStringLiteral("10.0.0.5")},
                 platform::SearchCard{3, QStringLiteral("wlan0"), QStringLiteral("192.168.0.7")}});
    // Cards are listed in the order given to start(), including those that have heard nothing.
    QCOMPARE(tally.cardsSummary(), QStringLiteral("eth0 10.0.0.5: 0台；wlan0 192.168.0.7: 0台"));
    // The repeated reply from A adds nothing, so A, B and C make 3. D came through card 7, which
    // is not in the list, and changes neither count.
    tally.addReply(QStringLiteral("10.0.0.20"), QStringLiteral("A"), 2);
    tally.addReply(QStringLiteral("10.0.0.20"), QStringLiteral("A"), 2);
    tally.addReply(QStringLiteral("10.0.0.21"), QStringLiteral("B"), 2);
    tally.addReply(QStringLiteral("10.0.0.22"), QStringLiteral("C"), 2);
    tally.addReply(QStringLiteral("10.0.0.23"), QStringLiteral("D"), 7);  // a card not searched
    QCOMPARE(tally.cardsSummary(), QStringLiteral("eth0 10.0.0.5: 3台；wlan0 192.168.0.7: 0台"));
    // Datagrams that are not replies leave the card counts alone; their part of the summary was
    // absent while there were none.
    tally.addNonReply();
    tally.addNonReply();
    QCOMPARE(tally.cardsSummary(),
             QStringLiteral("eth0 10.0.0.5: 3台；wlan0 192.168.0.7: 0台；另收到2个不是应答的数据报"));

    // The routing table's choice takes what came through any card.
    tally.start({platform::SearchCard{}});
    // Card numbers 2 and 0 both land in the one default entry, giving 2. The earlier 3 and the two
    // non-replies are gone, since start() resets them too.
    tally.addReply(QStringLiteral("10.0.0.20"), QStringLiteral("A"), 2);
    tally.addReply(QStringLiteral("10.0.0.21"), QStringLiteral("B"), 0);
    QCOMPARE(tally.cardsSummary(), QStringLiteral("默认路由: 2台"));
}

// Runs the tests under QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestSearchTally)
#include "tst_searchtally.moc"
