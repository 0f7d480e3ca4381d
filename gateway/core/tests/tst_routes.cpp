/*
 * Checks which boxes gw::chooseBoxes offers for a number, and in what order. Each row of
 * choose_data() gives the number, the state of the boxes, the boxes the account may use and the
 * box used last; choose() puts these to one fixed set of three routes and compares the result as
 * text. The routes stand in choose(), so a change to them changes what the rows expect.
 */
#include <core/Routes.h>

#include <QTest>

// The boxes a number may leave through, as boxes go down, are parked or spend
// their plan's allowance.
class TestRoutes : public QObject {
    Q_OBJECT

    // "A=up B=down C=parked D=capped"
    static QList<gw::BoxStatus> states(const QString& text)
    {
        // A box left out of the text is one that is not configured. A misspelt state gets no
        // complaint: value() then returns the enumerator whose value is 0.
        static const QHash<QString, gw::BoxState> names{{QStringLiteral("up"), gw::BoxState::Up},
                                                        {QStringLiteral("down"), gw::BoxState::Down},
                                                        {QStringLiteral("parked"), gw::BoxState::Parked},
                                                        {QStringLiteral("capped"), gw::BoxState::Capped}};
        QList<gw::BoxStatus> out;
        for (const QString& item : text.split(u' ', Qt::SkipEmptyParts)) {
            const QStringList kv = item.split(u'=');
            out.append({kv[0], names.value(kv[1])});
        }
        return out;
    }

    static QStringList list(const char* text)
    {
        return QString::fromUtf8(text).split(u',', Qt::SkipEmptyParts);
    }

private slots:
    void choose_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("allowed");  // "*": every box
        QTest::addColumn<QString>("lastBox");
        QTest::addColumn<bool>("sticky");
        QTest::addColumn<bool>("refuseUnrouted");
        // An empty text expects a choice with no boxes and noRoute unset: the message has to wait
        // for a box. That is a different result from "noRoute".
        QTest::addColumn<QString>("expected");  // "noRoute", or the boxes

        const QString allUp = QStringLiteral("A=up B=up C=up D=up");
        // The number also begins with "1", the prefix of the last route, but the route for 138
        // comes first and wins. Its fallback C is not offered while A or B is up.
        QTest::newRow("route, all up") << "13800001111" << allUp << "*" << "" << false << false << "A,B";
        QTest::newRow("second prefix of a route") << "+8613800001111" << allUp << "*" << "" << false << false
                                                  << "A,B";
        QTest::newRow("first box down") << "13800001111" << "A=down B=up C=up D=up" << "*" << "" << false
                                        << false << "B";
        QTest::newRow("route down: fallback") << "13800001111" << "A=down B=down C=up D=up" << "*" << ""
                                              << false << false << "C";
        QTest::newRow("parked and capped: fallback")
            << "13800001111" << "A=parked B=capped C=up D=up" << "*" << "" << false << false << "C";
        // D is up, yet it is in neither list of this route, so the choice is to wait and not to
        // use D.
        QTest::newRow("route and fallback down: wait")
            << "13800001111" << "A=down B=parked C=down D=up" << "*" << "" << false << false << "";
        QTest::newRow("first route that matches") << "1590000" << allUp << "*" << "" << false << false << "D";
        QTest::newRow("an unconfigured box is skipped")
            << "+85290000000" << "A=up B=up C=up" << "*" << "" << false << false << "B";
        QTest::newRow("unrouted: every box") << "+4930123" << allUp << "*" << "" << false << false
                                             << "A,B,C,D";
        QTest::newRow("unrouted: the ones up") << "+4930123" << "A=up B=parked C=down D=up" << "*" << ""
                                               << false << false << "A,D";
        QTest::newRow("unrouted refused") << "+4930123" << allUp << "*" << "" << false << true << "noRoute";
        QTest::newRow("a route still applies when unrouted are refused")
            << "13800001111" << allUp << "*" << "" << false << true << "A,B";
        QTest::newRow("account's boxes only") << "13800001111" << allUp << "B,C" << "" << false << false << "B";
        QTest::newRow("account's box down: its fallback")
            << "13800001111" << "A=up B=down C=up D=up" << "B,C" << "" << false << false << "C";
        QTest::newRow("account's boxes down: wait, not another box")
            << "13800001111" << "A=up B=down C=down D=up" << "B,C" << "" << false << false << "";
        // D is up but not on the route for 138, so waiting would not help and the answer is
        // noRoute. In the row above B and C are on the route and merely down, so that one waits.
        QTest::newRow("account has no box of the route")
            << "13800001111" << allUp << "D" << "" << false << false << "noRoute";
        QTest::newRow("account has no box at all") << "+4930123" << allUp << "" << "" << false << false
                                                   << "noRoute";
        QTest::newRow("sticky: last box first") << "13800001111" << allUp << "*" << "B" << true << false
                                                << "B,A";
        QTest::newRow("not sticky") << "13800001111" << allUp << "*" << "B" << false << false << "A,B";
        QTest::newRow("sticky box down") << "13800001111" << "A=up B=down C=up D=up" << "*" << "B" << true
                                         << false << "A";
        QTest::newRow("sticky box capped") << "13800001111" << "A=up B=capped C=up D=up" << "*" << "B" << true
                                           << false << "A";
        // C is only a fallback, but as the last box used it is offered first, and the route's own
        // boxes follow. A stands in both lists of the route and still appears once.
        QTest::newRow("sticky fallback box") << "13800001111" << allUp << "*" << "C" << true << false
                                             << "C,A,B";
        // Stickiness changes the order of the boxes a route allows; it does not add one from
        // outside.
        QTest::newRow("sticky box outside the route") << "13800001111" << allUp << "*" << "D" << true
                                                      << false << "A,B";
        QTest::newRow("sticky box the account may not use")
            << "13800001111" << allUp << "A,C" << "B" << true << false << "A";
        QTest::newRow("sticky, unrouted") << "+4930123" << allUp << "*" << "C" << true << false << "C,A,B,D";
    }
    void choose()
    {
        QFETCH(QString, to);
        QFETCH(QString, states);
        QFETCH(QString, allowed);
        QFETCH(QString, lastBox);
        QFETCH(bool, sticky);
        QFETCH(bool, refuseUnrouted);
        QFETCH(QString, expected);

        gw::RoutingRules rules;
        // Each route has its prefixes, its boxes and its fallback boxes. The order counts: with
        // the route for "1" in front, 13800001111 would go to D. X appears in no row's states,
        // which makes it the unconfigured box.
        rules.routes = {
            {list("138,+86138"), list("A,B"), list("C,A")},
            {list("+852"), list("X,B"), {}},
            {list("1"), list("D"), {}},
        };
        rules.unrouted = refuseUnrouted ? gw::Unrouted::Refuse : gw::Unrouted::AnyBox;
        rules.sticky = sticky;
        // The class name is needed because the fetched variable states hides the function of that
        // name. With allowed left at nullopt the account may use any box; an empty text sets an
        // empty list instead, an account without boxes.
        gw::RouteQuery query{to, TestRoutes::states(states), std::nullopt, lastBox};
        if (allowed != u"*")
            query.allowed = allowed.split(u',', Qt::SkipEmptyParts);

        const gw::RouteChoice choice = gw::chooseBoxes(rules, query);
        QCOMPARE(choice.noRoute ? QStringLiteral("noRoute") : choice.boxes.join(u','), expected);
    }
};

QTEST_APPLESS_MAIN(TestRoutes)
#include "tst_routes.moc"
