// The cards that a broadcast search goes out of, chosen from a table of card
// descriptions as the system gives them.

#include <net/NetworkCards.h>

#include <QNetworkInterface>
#include <QtTest>

using namespace Qt::StringLiterals;

using platform::CardDescription;
using platform::SearchCard;

// Checks the choice of search cards, the choice of the local address and the filter on address
// entries against hand-made tables, then checks the description of the machine's real cards. Each
// data function fills columns that the test of the same name fetches by name and type, so a column
// and its QFETCH must change together. The hand-made rows give the same result on any machine. The
// last two tests read the real interfaces, and the last one runs only when an environment variable
// is set.
Q_DECLARE_METATYPE(QList<CardDescription>)

namespace {

// Letters may come in any order, and a missing letter leaves its flag false: "ub" gives a card
// that is up and can broadcast but is not running.
CardDescription card(int index, const char* name, const char* flags, QStringList ipv4)
{
    // flags: u up, r running, l loopback, b can broadcast
    const QByteArray f(flags);
    // The fields are filled by position, four booleans in a row, so a swapped pair would still
    // compile and would quietly describe another card.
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
    void ipv4Addresses_data();
    void ipv4Addresses();
    void systemCardsDescribed();
    void namespaceCardsDescribed_data();
    void namespaceCardsDescribed();
};

// The first row is a card that passes. Most rows expecting an empty list take away one property of
// such a card, so a failure points to one condition: "down" differs from "one card" only by the
// missing u.
void TestNetworkCards::searchCards_data()
{
    QTest::addColumn<QList<CardDescription>>("cards");
    QTest::addColumn<QStringList>("chosen");  // "name address" of each card searched, in order

    QTest::newRow("one card") << QList{kLoopback, card(2, "eth0", "urb", {u"10.0.0.5"_s})} << QStringList{u"eth0 10.0.0.5"_s};
    QTest::newRow("two cards, in the system's order")
        << QList{card(3, "wlan0", "urb", {u"192.168.0.7"_s}), kLoopback, card(2, "eth0", "urb", {u"10.0.0.5"_s})}
        << QStringList{u"wlan0 192.168.0.7"_s, u"eth0 10.0.0.5"_s};
    QTest::newRow("down") << QList{card(2, "eth0", "rb", {u"10.0.0.5"_s})} << QStringList{};
    // Running is not required here, whereas localAddress passes over a card in this same state
    // when a running one follows.
    QTest::newRow("up without a cable") << QList{card(2, "eth0", "ub", {u"10.0.0.5"_s})} << QStringList{u"eth0 10.0.0.5"_s};
    QTest::newRow("no IPv4 address") << QList{card(2, "eth0", "urb", {})} << QStringList{};
    // The broadcast flag is set on purpose: only the loopback flag is left to keep this card out.
    QTest::newRow("loopback that claims broadcast") << QList{card(1, "lo", "urlb", {u"127.0.0.1"_s})} << QStringList{};
    QTest::newRow("point-to-point tunnel") << QList{card(4, "tun0", "ur", {u"10.8.0.2"_s})} << QStringList{};
    QTest::newRow("first of several addresses")
        << QList{card(2, "nc0", "urb", {u"10.77.0.1"_s, u"10.77.1.1"_s, u"10.77.1.2"_s})} << QStringList{u"nc0 10.77.0.1"_s};
    // Index 0 cannot name a card: SendData takes it to mean that the routing table chooses.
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
        // The index must lead back to the same card in the table. Comparing names and addresses
        // alone would miss a wrong index, and the index is what a send uses to pick its card.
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
    // eth0 comes first but lacks r, so the answer is the address of wlan0.
    QTest::newRow("first running card") << QList{kLoopback, card(2, "eth0", "ub", {u"10.0.0.5"_s}),
                                                 card(3, "wlan0", "urb", {u"192.168.0.7"_s})}
                                        << "192.168.0.7";
    // No b is needed here, although searchCards leaves out this same tunnel.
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

void TestNetworkCards::ipv4Addresses_data()
{
    QTest::addColumn<QStringList>("entries");  // the card's addresses as the system lists them
    QTest::addColumn<QStringList>("ipv4");
    QTest::newRow("IPv4 alone") << QStringList{u"10.0.0.5"_s} << QStringList{u"10.0.0.5"_s};
    QTest::newRow("link-local IPv6 before the IPv4")
        << QStringList{u"fe80::1ff:fe23:4567:890a"_s, u"10.0.0.5"_s} << QStringList{u"10.0.0.5"_s};
    QTest::newRow("loopback with ::1") << QStringList{u"127.0.0.1"_s, u"::1"_s} << QStringList{u"127.0.0.1"_s};
    QTest::newRow("IPv6 only") << QStringList{u"fe80::1"_s, u"2001:db8::7"_s} << QStringList{};
    // QHostAddress can convert a mapped address to IPv4, so a filter that asks whether the
    // conversion works would let this one through. The row requires going by the address's own
    // protocol.
    QTest::newRow("IPv4-mapped IPv6 is IPv6") << QStringList{u"::ffff:10.0.0.5"_s} << QStringList{};
    QTest::newRow("several of each, IPv4 in order")
        << QStringList{u"10.77.0.1"_s, u"fd00:77::1"_s, u"10.77.1.1"_s, u"fe80::2"_s}
        << QStringList{u"10.77.0.1"_s, u"10.77.1.1"_s};
    QTest::newRow("none") << QStringList{} << QStringList{};
}

void TestNetworkCards::ipv4Addresses()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, ipv4);
    QList<QNetworkAddressEntry> listed;
    for (const QString& address : std::as_const(entries)) {
        QNetworkAddressEntry entry;
        entry.setIp(QHostAddress(address));
        // A mistyped address in a row parses to a null QHostAddress. Stopping here names the bad
        // text instead of failing later in the comparison.
        QVERIFY2(!entry.ip().isNull(), qPrintable(address));
        listed.append(entry);
    }
    QCOMPARE(platform::ipv4Addresses(listed), ipv4);
}

void TestNetworkCards::systemCardsDescribed()
{
    // Every machine has the loopback; it is described and never searched.
    const QList<CardDescription> cards = platform::describeCards();
    // Found by its flag, not its name, so the test does not depend on what the system calls it.
    const auto lo = std::find_if(cards.begin(), cards.end(), [](const CardDescription& c) { return c.loopback; });
    QVERIFY(lo != cards.end());
    QVERIFY(lo->index > 0);
    QVERIFY(lo->ipv4.contains(QStringLiteral("127.0.0.1")));
    // On a machine with nothing but the loopback the list is empty and the loop passes without a
    // check.
    for (const SearchCard& c : platform::searchCards(cards))
        QVERIFY(c.index != lo->index);
}

// Run by CTest inside a namespace of its own whose cards carry IPv6 addresses
// (cards_with_ipv6.sh): the system's own list, IPv6 entries and all.
void TestNetworkCards::namespaceCardsDescribed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("ipv4");
    QTest::addColumn<bool>("searched");
    QTest::newRow("loopback beside ::1") << u"lo"_s << QStringList{u"127.0.0.1"_s} << false;
    QTest::newRow("IPv4 beside IPv6") << u"nc0"_s << QStringList{u"10.77.0.1"_s} << true;
    QTest::newRow("IPv6 only") << u"v6only"_s << QStringList{} << false;
}

void TestNetworkCards::namespaceCardsDescribed()
{
    // An unset variable and an empty one both skip, so an ordinary run does not fail for lack of
    // the cards named in the rows.
    if (qEnvironmentVariable("NC_IPV6_CARDS").isEmpty())
        QSKIP("run by CTest in a namespace whose cards have IPv6 addresses (cards_with_ipv6.sh)");
    QFETCH(QString, name);
    QFETCH(QStringList, ipv4);
    QFETCH(bool, searched);
    // The system does list the card's IPv6 addresses: the description leaves them out.
    const QNetworkInterface system = QNetworkInterface::interfaceFromName(name);
    QVERIFY2(system.isValid(), qPrintable(name));
    const QList<QNetworkAddressEntry> entries = system.addressEntries();
    // Makes sure the card really has an IPv6 entry; without one, the comparison of addresses below
    // would pass even if nothing were filtered.
    QVERIFY(std::any_of(entries.begin(), entries.end(), [](const QNetworkAddressEntry& e) {
        return e.ip().protocol() == QAbstractSocket::IPv6Protocol;
    }));

    const QList<CardDescription> cards = platform::describeCards();
    // The lookup goes by the system's index, which ties the description to the very interface
    // whose entries were just examined.
    const CardDescription* card = platform::cardByIndex(cards, system.index());
    QVERIFY(card);
    QCOMPARE(card->name, name);
    QCOMPARE(card->ipv4, ipv4);
    const QList<SearchCard> chosen = platform::searchCards(cards);
    const bool found = std::any_of(chosen.begin(), chosen.end(), [&](const SearchCard& c) {
        // For the row without IPv4 the list is empty, and value(0) then yields an empty string
        // where at(0) would be out of range.
        return c.name == name && c.address == ipv4.value(0);
    });
    QCOMPARE(found, searched);
}

QTEST_GUILESS_MAIN(TestNetworkCards)
#include "tst_networkcards.moc"
