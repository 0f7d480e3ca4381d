#include <ui/AppendOrder.h>

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <vector>

using tidewell::AppendOrder;

// The rows that AppendOrder gives against a list kept the plain way: entries
// join at the end, leave from anywhere, and the row of each is where the
// plain list has it.
class TestAppendOrder : public QObject {
    Q_OBJECT
private slots:
    void rowsFollowTheList_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("leaves");  // of three steps, how many leave rather than join; 0: every step moves one to the end
        for (quint32 seed : {1u, 2u, 3u})
            QTest::addRow("mixed, seed %u", seed) << seed << 4000 << 1;
        QTest::newRow("mostly leaving") << 7u << 4000 << 2;
        QTest::newRow("moves to the end") << 11u << 6000 << 0;
    }

    void rowsFollowTheList()
    {
        QFETCH(quint32, seed);
        QFETCH(int, steps);
        QFETCH(int, leaves);
        QRandomGenerator random(seed);
        AppendOrder order;
        std::vector<qint64> list;  // tickets in row order
        const auto check = [&] {
            for (std::size_t row = 0; row < list.size(); ++row)
                QCOMPARE(order.row(list[row]), static_cast<int>(row));
        };
        for (int step = 0; step < steps; ++step) {
            const bool empty = list.empty();
            const quint32 what = random.bounded(3u);
            if (!empty && leaves == 0) {
                // An entry leaves and joins again at the end, as a device's
                // item does when it answers again.
                const auto at = list.begin() + random.bounded(static_cast<quint32>(list.size()));
                QCOMPARE(order.row(*at), static_cast<int>(at - list.begin()));
                order.remove(*at);
                list.erase(at);
                list.push_back(order.append());
            } else if (!empty && what < static_cast<quint32>(leaves)) {
                const auto at = list.begin() + random.bounded(static_cast<quint32>(list.size()));
                const qint64 ticket = *at;
                order.remove(ticket);
                list.erase(at);
                QCOMPARE(order.row(ticket), -1);
                order.remove(ticket);  // a second time changes nothing
            } else {
                list.push_back(order.append());
            }
            if (step % 97 == 0)
                check();
        }
        check();
    }

    void renumberedWhenSparse()
    {
        AppendOrder order;
        std::vector<qint64> list{order.append(), order.append()};
        while (!order.sparse()) {
            order.remove(list.front());
            list.erase(list.begin());
            list.push_back(order.append());
        }
        QVERIFY(order.row(list[0]) == 0 && order.row(list[1]) == 1);
        order.clear();
        for (qint64& ticket : list)
            ticket = order.append();
        QVERIFY(!order.sparse());
        QCOMPARE(order.row(list[1]), 1);
        QCOMPARE(order.row(99), -1);
        QCOMPARE(order.row(-1), -1);
    }
};

QTEST_GUILESS_MAIN(TestAppendOrder)
#include "tst_append_order.moc"
