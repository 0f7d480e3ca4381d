// The cards that a broadcast search goes out of, chosen from a table of card
// descriptions as the system gives them.

#include <net/NetworkCards.h>

#include <QtTest>

using namespace Qt::StringLiterals;

using platform::CardDescription;
using platform::SearchCard;

Q_DECLARE_METATYPE(QList<CardDescription>)

namespace {

CardDescription card(int index, const char* name, const char* flags, QStringList ipv4)
{
    // flags: u up, r running, l loopback, b can broadcast
    const QByteArray f(flags);
    return CardDescription{index, QString::fromLatin1(name), f.contains('u'), f.contains('r'), f.contains('l'),
                           f.contains('b'), std::move(ipv4)};
}

const CardDescription kLoopback = card(1, "lo", "url", {u"127.0.0.1"_s});

}  // namespace

class TestNetworkCards : public QObject {
    Q_OBJECT
private slots:
    void searchCards_data();
    void searchCards();
    void localAddress_data();
    void localAddress();
    void systemCardsDescribed();
};

void TestNetworkCards::searchCards_data()
{
    QTest::addColumn<QList<CardDescription>>("cards");
    QTest::addColumn<QStringList>("chosen");  // "name address" of each card searched, in order

    QTest::newRow("one card") << QList{kLoopback, card(2, "eth0", "urb", {u"10.0.0.5"_s})} << QStringList{u"eth0 10.0.0.5"_s};
    QTest::newRow("two cards, in the system's order")
        << QList{card(3, "wlan0", "urb", {u"192.168.0.7"_s}), kLoopback, card(2, "eth0", "urb", {u"10.0.0.5"_s})}
        << QStringList{u"wlan0 192.168.0.7"_s, u"eth0 10.0.0.5"_s};
    QTest::newRow("down") << QList{card(2, "eth0", "rb", {u"10.0.0.5"_s})} << QStringList{};
    QTest::newRow("up without a cable") << QList{card(2, "eth0", "ub", {u"10.0.0.5"_s})} << QStringList{u"eth0 10.0.0.5"_s};
    QTest::newRow("no IPv4 address") << QList{card(2, "eth0", "urb", {})} << QStringList{};
    QTest::newRow("loopback that claims broadcast") << QList{card(1, "lo", "urlb", {u"127.0.0.1"_s})} << QStringList{};
    QTest::newRow("point-to-point tunnel") << QList{card(4, "tun0", "ur", {u"10.8.0.2"_s})} << QStringList{};
    QTest::newRow("first of several addresses")
        << QList{card(2, "nc0", "urb", {u"10.77.0.1"_s, u"10.77.1.1"_s, u"10.77.1.2"_s})} << QStringList{u"nc0 10.77.0.1"_s};
    QTest::newRow("no index") << QList{card(0, "odd", "urb", {u"10.0.0.9"_s})} << QStringList{};
    QTest::newRow("nothing but the loopback") << QList{kLoopback} << QStringList{};
    QTest::newRow("no cards") << QList<CardDescription>{} << QStringList{};
}

void TestNetworkCards::searchCards()
{
    QFETCH(QList<CardDescription>, cards);
    QFETCH(QStringList, chosen);
    QStringList got;
    for (const SearchCard& c : platform::searchCards(cards)) {
        got << c.name + QLatin1Char(' ') + c.address;
        const CardDescription* described = platform::cardByIndex(cards, c.index);
        QVERIFY(described);
        QCOMPARE(described->name, c.name);
    }
    QCOMPARE(got, chosen);
}

void TestNetworkCards::localAddress_data()
{
    QTest::addColumn<QList<CardDescription>>("cards");
    QTest::addColumn<QString>("address");
    QTest::newRow("first running card") << QList{kLoopback, card(2, "eth0", "ub", {u"10.0.0.5"_s}),
                                                 card(3, "wlan0", "urb", {u"192.168.0.7"_s})}
                                        << "192.168.0.7";
    QTest::newRow("a tunnel counts") << QList{card(4, "tun0", "ur", {u"10.8.0.2"_s})} << "10.8.0.2";
    QTest::newRow("only the loopback") << QList{kLoopback} << "127.0.0.1";
    QTest::newRow("nothing") << QList<CardDescription>{} << "127.0.0.1";
}

void TestNetworkCards::localAddress()
{
    QFETCH(QList<CardDescription>, cards);
    QFETCH(QString, address);
    QCOMPARE(platform::localIPv4(cards), address);
}

void TestNetworkCards::systemCardsDescribed()
{
    // Every machine has the loopback; it is described and never searched.
    const QList<CardDescription> cards = platform::describeCards();
    const auto lo = std::find_if(cards.begin(), cards.end(), [](const CardDescription& c) { return c.loopback; });
    QVERIFY(lo != cards.end());
    QVERIFY(lo->index > 0);
    QVERIFY(lo->ipv4.contains(QStringLiteral("127.0.0.1")));
    for (const SearchCard& c : platform::searchCards(cards))
        QVERIFY(c.index != lo->index);
}

QTEST_GUILESS_MAIN(TestNetworkCards)
#include "tst_networkcards.moc"
