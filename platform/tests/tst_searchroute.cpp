// The routes of the two searches (the window's, which knows where each box
// answered before, and the command line's, which starts with nothing) and the
// rule that sends a route's copies: a card that refuses leaves the others.

#include <net/SearchRoute.h>

#include <QtTest>

using namespace Qt::StringLiterals;

using platform::CardDescription;
using platform::DevicePath;
using platform::QueryCopy;
using platform::SocketResult;

// Checks which copies of a query each search plans for a target and a table of cards, then how
// sendSearch works through such a plan. The planning tests turn each route into short text lines,
// so a row states its expected route readably and in order. The sending test passes a function in
// place of a socket: it accepts or refuses by a prepared list, so no datagram leaves the machine.
Q_DECLARE_METATYPE(QList<CardDescription>)
Q_DECLARE_METATYPE(DevicePath)

namespace {

// Up, running, able to broadcast and holding one address, so such a card qualifies for a search.
// The rows therefore vary which cards are present, not their state.
CardDescription card(int index, const char* name, const char* address)
{
    return CardDescription{index, QString::fromLatin1(name), true, true, false, true, {QString::fromLatin1(address)}};
}

// Up and running like the others, but marked as loopback and without broadcast, so no expected
// route names it.
const CardDescription kLoopback{1, u"lo"_s, true, true, true, false, {u"127.0.0.1"_s}};
const CardDescription kEth0 = card(2, "eth0", "10.0.0.5");
const CardDescription kWlan0 = card(3, "wlan0", "192.168.0.7");

// "route" for the routing table's copy, else "<card> <address>", with
// " on-link" for a copy that goes onto the card's link.
QStringList described(const QList<QueryCopy>& route)
{
    QStringList lines;
    for (const QueryCopy& copy : route) {
        // Index 0 marks the copy left to the routing table; its name and address are not printed.
        QString line = copy.card.index == 0 ? u"route"_s : copy.card.name + u' ' + copy.card.address;
        // Tested apart from the index, so a routing table copy wrongly marked on-link would show
        // as "route on-link" and fail the row.
        if (copy.onLink)
            line += u" on-link"_s;
        lines << line;
    }
    return lines;
}

}  // namespace

class TestSearchRoute : public QObject {
    Q_OBJECT
private slots:
    void windowRoute_data();
    void windowRoute();
    void commandLineRoute_data();
    void commandLineRoute();
    void sendSearch_data();
    void sendSearch();
};

void TestSearchRoute::windowRoute_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QList<CardDescription>>("cards");
    QTest::addColumn<DevicePath>("known");
    QTest::addColumn<QStringList>("route");
    const QList<CardDescription> two{kLoopback, kEth0, kWlan0};
    QTest::newRow("broadcast out of every card") << u"255.255.255.255"_s << two << DevicePath{}
                                                 << QStringList{u"eth0 10.0.0.5"_s, u"wlan0 192.168.0.7"_s};
    // With no card to search, the broadcast still goes out once by the routing table instead of
    // yielding an empty route, which sendSearch reports as a failure.
    QTest::newRow("broadcast, no card") << u"255.255.255.255"_s << QList{kLoopback} << DevicePath{}
                                        << QStringList{u"route"_s};
    QTest::newRow("address never heard from") << u"192.168.1.24"_s << two << DevicePath{} << QStringList{u"route"_s};
    // The path holds a card index and whether the box is on that card's link. Index 3 is wlan0, so
    // the one copy goes onto its link and none goes by the routing table.
    QTest::newRow("box on a card's link") << u"192.168.1.24"_s << two << DevicePath{3, true}
                                          << QStringList{u"wlan0 192.168.0.7 on-link"_s};
    // Card 2 is present, but the path says the box is not on its link, so the card is not used and
    // the routing table decides.
    QTest::newRow("box reached by the routes") << u"172.16.4.9"_s << two << DevicePath{2, false}
                                               << QStringList{u"route"_s};
    // The remembered index 3 matches no card in this table, so the route falls back to the routing
    // table rather than naming a card that cannot send.
    QTest::newRow("its card is gone") << u"192.168.1.24"_s << QList{kLoopback, kEth0} << DevicePath{3, true}
                                      << QStringList{u"route"_s};
}

void TestSearchRoute::windowRoute()
{
    QFETCH(QString, target);
    QFETCH(QList<CardDescription>, cards);
    QFETCH(DevicePath, known);
    QFETCH(QStringList, route);
    QCOMPARE(described(platform::windowSearchRoute(target, cards, known)), route);
}

void TestSearchRoute::commandLineRoute_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QList<CardDescription>>("cards");
    QTest::addColumn<QStringList>("route");
    QTest::newRow("broadcast out of every card") << u"255.255.255.255"_s << QList{kLoopback, kEth0, kWlan0}
                                                 << QStringList{u"eth0 10.0.0.5"_s, u"wlan0 192.168.0.7"_s};
    QTest::newRow("broadcast, no card") << u"255.255.255.255"_s << QList<CardDescription>{} << QStringList{u"route"_s};
    // The usual computer: one card, whose default route goes through a router
    // that never passes the query to a box left at its factory address.
    QTest::newRow("one address, one card") << u"192.168.1.24"_s << QList{kLoopback, kEth0}
                                           << QStringList{u"route"_s, u"eth0 10.0.0.5 on-link"_s};
    // The routing table's copy comes first, then one on-link copy for each searchable card in
    // table order, with the loopback between them passed over.
    QTest::newRow("one address, two cards") << u"192.168.1.24"_s << QList{kEth0, kLoopback, kWlan0}
                                            << QStringList{u"route"_s, u"eth0 10.0.0.5 on-link"_s,
                                                           u"wlan0 192.168.0.7 on-link"_s};
    QTest::newRow("one address, no card") << u"10.0.0.9"_s << QList{kLoopback} << QStringList{u"route"_s};
    // eth0 could be searched, yet it gets no copy: a 127.x.x.x address belongs to the machine
    // itself and is not found on a card's link.
    QTest::newRow("a loopback address") << u"127.0.0.5"_s << QList{kLoopback, kEth0} << QStringList{u"route"_s};
}

void TestSearchRoute::commandLineRoute()
{
    QFETCH(QString, target);
    QFETCH(QList<CardDescription>, cards);
    QFETCH(QStringList, route);
    QCOMPARE(described(platform::commandLineSearchRoute(target, cards)), route);
}

void TestSearchRoute::sendSearch_data()
{
    QTest::addColumn<QList<bool>>("sends");  // whether each copy goes out, in the route's order
    QTest::addColumn<bool>("searched");
    // It is -1 where no particular refusal is expected: the search succeeded, or there was no copy
    // to refuse.
    QTest::addColumn<int>("reason");  // the copy whose refusal the failure names
    QTest::newRow("one copy sent") << QList{true} << true << -1;
    QTest::newRow("one copy refused") << QList{false} << false << 0;
    QTest::newRow("the last card refuses") << QList{true, true, false} << true << -1;
    QTest::newRow("the first card refuses") << QList{false, true} << true << -1;
    // With three refusals the result carries the last one, copy 2, not the first.
    QTest::newRow("every card refuses") << QList{false, false, false} << false << 2;
    // An empty route counts as a failure, and the test still demands a description, though it does
    // not fix the wording.
    QTest::newRow("nothing to send") << QList<bool>{} << false << -1;
}

void TestSearchRoute::sendSearch()
{
    QFETCH(QList<bool>, sends);
    QFETCH(bool, searched);
    QFETCH(int, reason);
    QList<QueryCopy> route;
    // Indexes start at 1 because 0 would mean the routing table's copy; the function below
    // subtracts 1 to find its entry in sends. For {false, true} the cards have indexes 1 and 2 and
    // are recorded as 0 and 1.
    for (qsizetype i = 0; i < sends.size(); ++i)
        route << QueryCopy{platform::SearchCard{static_cast<int>(i + 1), u"card%1"_s.arg(i), u"10.0.%1.1"_s.arg(i)}, i > 0};
    QList<int> tried;
    const SocketResult result = platform::sendSearch(route, [&](const QueryCopy& copy) {
        const int i = copy.card.index - 1;
        // Recorded before the answer is given, so refused copies count as tried too.
        tried << i;
        return sends[i] ? SocketResult::success()
                        : SocketResult::failure(platform::socketerror::NetworkUnreachable, u"refused %1"_s.arg(i));
    });
    // Every copy is tried once, in order, whatever the earlier ones did.
    QList<int> all;
    for (int i = 0; i < sends.size(); ++i)
        all << i;
    // Catches a loop that stops at the first success as well as one that stops at the first
    // refusal: for {false, true} both 0 and 1 must appear.
    QCOMPARE(tried, all);
    // The conversion of SocketResult to bool is explicit, so QCOMPARE needs the cast to compare
    // two values of one type.
    QCOMPARE(static_cast<bool>(result), searched);
    if (!searched) {
        QVERIFY(!result.description.isEmpty());
        if (reason >= 0)
            QCOMPARE(result.description, u"refused %1"_s.arg(reason));
    }
}

QTEST_GUILESS_MAIN(TestSearchRoute)
#include "tst_searchroute.moc"
