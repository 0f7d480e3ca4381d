// The device record and the registry of found devices, in the edition this
// binary is built for.

#include "RecordFields.h"
#include <model/CollectionNC.h>

#include <QTest>

#include <type_traits>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(tidewell::CollectionNC::IndexKey)

using namespace tidewell;
using namespace tidewell::testing;

namespace {

// A record whose every field holds a value of its own, so that a swapped or
// shared slot cannot go unnoticed.
CDeviceNC distinctRecord(const QString& tag)
{
    CDeviceNC record;
    int n = 1;
    for (const RecordField& row : kRecordFields) {
        row.set(record, row.field == Field::Pt ? QString::number(n) : tag + u'-' + QString::fromLatin1(row.name));
        ++n;
    }
    return record;
}

// Add() with the fields of a record, as the reply handler's AddItem passes them.
CollectionNC::Record addFields(CollectionNC& registry, const CDeviceNC& d, const QString& key)
{
    return registry.Add(d.MAC(), d.LocalIPAddr(), d.SubNetMask(), d.GateWay(), d.RemoteIPAddr(), d.DNS(),
                        d.LocalPort(), d.RemotePort(), d.BaudRate(), d.Sca(), d.Pt(), d.ID(), d.CRCode(),
#if !TIDEWELL_NETWORK_SIDE
                        d.CDMAMode(), d.Ver(),
#endif
                        key);
}

QStringList keysInOrder(const CollectionNC& registry)
{
    QStringList keys;
    for (const CollectionNC::Entry& entry : registry)
        keys << entry.key;
    return keys;
}

}  // namespace

// ---------------------------------------------------------------------------

class TestDeviceRecord : public QObject {
    Q_OBJECT
private slots:
    void newRecordIsEmpty();
    void eachWriteSetsOnlyItsField_data();
    void eachWriteSetsOnlyItsField();
    void fieldAccessByTableMatchesAccessors();
};

void TestDeviceRecord::newRecordIsEmpty()
{
    static_assert(kFieldCount == (kNetworkSide ? 13 : 15), "thirteen fields network-side, fifteen in full");
    const CDeviceNC record;
    for (const RecordField& row : kRecordFields)
        QCOMPARE(row.get(record), row.field == Field::Pt ? QStringLiteral("0") : QString());
    QCOMPARE(record.Pt(), qint16(0));
}

void TestDeviceRecord::eachWriteSetsOnlyItsField_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    for (int i = 0; i < kFieldCount; ++i) {
        const RecordField& row = kRecordFields[i];
        // Text goes in untouched, spaces, ";" and Latin-1 included.
        const QString value = row.field == Field::Pt ? QStringLiteral("-32768") : QStringLiteral(" v;\xe9 ");
        QTest::newRow(row.name) << i << value;
    }
}

void TestDeviceRecord::eachWriteSetsOnlyItsField()
{
    QFETCH(int, row);
    QFETCH(QString, value);
    CDeviceNC record;
    kRecordFields[row].set(record, value);
    NC_COMPARE_VALUES(valuesOf(record), (FieldValues{{QString::fromLatin1(kRecordFields[row].name), value}}));
}

void TestDeviceRecord::fieldAccessByTableMatchesAccessors()
{
    const CDeviceNC record = distinctRecord(QStringLiteral("r"));
    for (const RecordField& row : kRecordFields)
        QCOMPARE(record.text(row.field), row.get(record));

    CDeviceNC viaTable;
    for (const RecordField& row : kRecordFields)
        if (row.field != Field::Pt)
            viaTable.setText(row.field, record.text(row.field));
    viaTable.setText(Field::Pt, QStringLiteral("7"));  // Pt is a number: the text write leaves it alone
    QCOMPARE(viaTable.Pt(), qint16(0));
    viaTable.setPt(record.Pt());
    QVERIFY(viaTable == record);
}

// ---------------------------------------------------------------------------

class TestCollectionNC : public QObject {
    Q_OBJECT
private slots:
    void freshIsEmpty();
    void addSetsEveryFieldFromItsArgument();
    void emptyKeyIsReachedOnlyByPosition();
    void addItemStoresACopy();
    void addItemOfNullStoresNothing();
    void itemHandsOutTheStoredRecord();
    void replacingMovesTheEntryLast();
    void duplicateKeyIsRefused();
    void removeOfMissingEntryChangesNothing_data();
    void removeOfMissingEntryChangesNothing();
    void removeByPositionFreesTheKey();
    void positionsOutOfRangeGiveNull_data();
    void positionsOutOfRangeGiveNull();
    void removedRecordStaysValidForItsHolder();
    void removeAllEmpties();
    void isNotCopyable();
};

void TestCollectionNC::freshIsEmpty()
{
    const CollectionNC registry;
    QCOMPARE(registry.Count(), 0);
    QVERIFY(!registry.Item(QStringLiteral("k127.0.0.1")));
    QVERIFY(!registry.Item(QString()));
    QVERIFY(!registry.Item(1));
    QVERIFY(registry.begin() == registry.end());
}

void TestCollectionNC::addSetsEveryFieldFromItsArgument()
{
    CollectionNC registry;
    const CDeviceNC source = distinctRecord(QStringLiteral("a"));
    const CollectionNC::Record added = addFields(registry, source, QStringLiteral("k10.0.0.1"));
    QVERIFY(added);
    NC_COMPARE_VALUES(valuesOf(*added), valuesOf(source));
    QCOMPARE(registry.Count(), 1);
    QCOMPARE(registry.Item(QStringLiteral("k10.0.0.1")), added);
}

void TestCollectionNC::emptyKeyIsReachedOnlyByPosition()
{
    CollectionNC registry;
    const CollectionNC::Record first = addFields(registry, distinctRecord(QStringLiteral("1")), QString());
    const CollectionNC::Record second = addFields(registry, distinctRecord(QStringLiteral("2")), QString());
    QVERIFY(first && second);  // an empty key is no key, so it cannot collide
    QCOMPARE(registry.Count(), 2);
    QVERIFY(!registry.Item(QString()));
    QCOMPARE(registry.Item(1), first);
    QCOMPARE(registry.Item(2), second);
    QCOMPARE(keysInOrder(registry), (QStringList{QString(), QString()}));
}

void TestCollectionNC::addItemStoresACopy()
{
    CollectionNC registry;
    CDeviceNC mine = distinctRecord(QStringLiteral("m"));
    const FieldValues before = valuesOf(mine);
    QVERIFY(registry.AddItem(&mine, QStringLiteral("k1.1.1.1")));

    mine.setMAC(QStringLiteral("changed"));
    mine.setPt(99);
    const CollectionNC::Record stored = registry.Item(QStringLiteral("k1.1.1.1"));
    QVERIFY(stored);
    QVERIFY(stored.get() != &mine);
    NC_COMPARE_VALUES(valuesOf(*stored), before);

    stored->setSca(QStringLiteral("+86"));
    QCOMPARE(mine.Sca(), before.value(QStringLiteral("Sca")));
}

void TestCollectionNC::addItemOfNullStoresNothing()
{
    CollectionNC registry;
    QVERIFY(!registry.AddItem(nullptr, QStringLiteral("k1.1.1.1")));
    QCOMPARE(registry.Count(), 0);
    QVERIFY(!registry.Item(QStringLiteral("k1.1.1.1")));
    // The key was not taken by the failed call.
    const CDeviceNC record;
    QVERIFY(registry.AddItem(&record, QStringLiteral("k1.1.1.1")));
}

void TestCollectionNC::itemHandsOutTheStoredRecord()
{
    CollectionNC registry;
    const CDeviceNC record = distinctRecord(QStringLiteral("s"));
    QVERIFY(registry.AddItem(&record, QStringLiteral("kA")));
    QVERIFY(registry.AddItem(&record, QStringLiteral("kB")));

    const CollectionNC::Record viaKey = registry.Item(QStringLiteral("kB"));
    QVERIFY(viaKey);
    QCOMPARE(registry.Item(2), viaKey);
    viaKey->setLocalIPAddr(QStringLiteral("192.168.1.99"));
    viaKey->setPt(1);
    QCOMPARE(registry.Item(QStringLiteral("kB"))->LocalIPAddr(), QStringLiteral("192.168.1.99"));
    QCOMPARE(registry.Item(QStringLiteral("kB"))->Pt(), qint16(1));
    // The other entry, copied from the same record, is its own.
    NC_COMPARE_VALUES(valuesOf(*registry.Item(QStringLiteral("kA"))), valuesOf(record));
}

void TestCollectionNC::replacingMovesTheEntryLast()
{
    // The reply handler's replacement of a device that answers again.
    CollectionNC registry;
    for (const char* ip : {"k10.0.0.1", "k10.0.0.2", "k10.0.0.3"}) {
        const CDeviceNC record = distinctRecord(QString::fromLatin1(ip));
        QVERIFY(registry.AddItem(&record, QString::fromLatin1(ip)));
    }
    const CDeviceNC newer = distinctRecord(QStringLiteral("newer"));
    const QString key = QStringLiteral("k10.0.0.1");
    QVERIFY(registry.Item(key));
    QVERIFY(registry.Remove(key));
    QVERIFY(registry.AddItem(&newer, key));

    QCOMPARE(registry.Count(), 3);
    QCOMPARE(keysInOrder(registry), (QStringList{u"k10.0.0.2"_s, u"k10.0.0.3"_s, u"k10.0.0.1"_s}));
    QCOMPARE(registry.Item(3), registry.Item(key));
    NC_COMPARE_VALUES(valuesOf(*registry.Item(key)), valuesOf(newer));
    // The neighbours still resolve by key after the removal.
    QCOMPARE(registry.Item(QStringLiteral("k10.0.0.2")), registry.Item(1));
    QCOMPARE(registry.Item(QStringLiteral("k10.0.0.3")), registry.Item(2));
}

void TestCollectionNC::duplicateKeyIsRefused()
{
    CollectionNC registry;
    const CDeviceNC older = distinctRecord(QStringLiteral("old"));
    const CDeviceNC other = distinctRecord(QStringLiteral("other"));
    QVERIFY(registry.AddItem(&older, QStringLiteral("k1")));

    QVERIFY(!addFields(registry, other, QStringLiteral("k1")));
    QVERIFY(!registry.AddItem(&other, QStringLiteral("k1")));
    QCOMPARE(registry.Count(), 1);
    QCOMPARE(keysInOrder(registry), QStringList{u"k1"_s});
    NC_COMPARE_VALUES(valuesOf(*registry.Item(QStringLiteral("k1"))), valuesOf(older));
}

void TestCollectionNC::removeOfMissingEntryChangesNothing_data()
{
    QTest::addColumn<CollectionNC::IndexKey>("what");
    QTest::newRow("key not stored") << CollectionNC::IndexKey(QStringLiteral("k9.9.9.9"));
    QTest::newRow("empty key") << CollectionNC::IndexKey(QString());
    QTest::newRow("key differs in case") << CollectionNC::IndexKey(QStringLiteral("K1"));
    QTest::newRow("position 0") << CollectionNC::IndexKey(0);
    QTest::newRow("position Count+1") << CollectionNC::IndexKey(3);
    QTest::newRow("negative position") << CollectionNC::IndexKey(-1);
}

void TestCollectionNC::removeOfMissingEntryChangesNothing()
{
    QFETCH(CollectionNC::IndexKey, what);
    CollectionNC registry;
    const CDeviceNC a = distinctRecord(QStringLiteral("a"));
    const CDeviceNC b = distinctRecord(QStringLiteral("b"));
    QVERIFY(registry.AddItem(&a, QStringLiteral("k1")));
    QVERIFY(registry.AddItem(&b, QString()));

    QVERIFY(!registry.Remove(what));
    QCOMPARE(registry.Count(), 2);
    QCOMPARE(keysInOrder(registry), (QStringList{u"k1"_s, QString()}));
    NC_COMPARE_VALUES(valuesOf(*registry.Item(1)), valuesOf(a));
    NC_COMPARE_VALUES(valuesOf(*registry.Item(2)), valuesOf(b));
}

void TestCollectionNC::removeByPositionFreesTheKey()
{
    CollectionNC registry;
    const CDeviceNC a = distinctRecord(QStringLiteral("a"));
    const CDeviceNC b = distinctRecord(QStringLiteral("b"));
    QVERIFY(registry.AddItem(&a, QStringLiteral("k1")));
    QVERIFY(registry.AddItem(&b, QStringLiteral("k2")));

    QVERIFY(registry.Remove(1));
    QVERIFY(!registry.Item(QStringLiteral("k1")));
    QCOMPARE(registry.Item(1), registry.Item(QStringLiteral("k2")));
    QVERIFY(registry.AddItem(&a, QStringLiteral("k1")));
    QCOMPARE(keysInOrder(registry), (QStringList{u"k2"_s, u"k1"_s}));
}

void TestCollectionNC::positionsOutOfRangeGiveNull_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("found");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("Count") << 2 << true;
    QTest::newRow("Count+1") << 3 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestCollectionNC::positionsOutOfRangeGiveNull()
{
    QFETCH(int, position);
    QFETCH(bool, found);
    CollectionNC registry;
    const CDeviceNC record;
    QVERIFY(registry.AddItem(&record, QStringLiteral("k1")));
    QVERIFY(registry.AddItem(&record, QStringLiteral("k2")));
    QCOMPARE(bool(registry.Item(position)), found);
}

void TestCollectionNC::removedRecordStaysValidForItsHolder()
{
    // A save in progress holds the record while a new reply replaces it.
    CollectionNC registry;
    const CDeviceNC record = distinctRecord(QStringLiteral("held"));
    QVERIFY(registry.AddItem(&record, QStringLiteral("k1")));
    const CollectionNC::Record held = registry.Item(QStringLiteral("k1"));
    QVERIFY(registry.Remove(QStringLiteral("k1")));
    QCOMPARE(registry.Count(), 0);
    NC_COMPARE_VALUES(valuesOf(*held), valuesOf(record));
}

void TestCollectionNC::removeAllEmpties()
{
    CollectionNC registry;
    const CDeviceNC record;
    QVERIFY(registry.AddItem(&record, QStringLiteral("k1")));
    QVERIFY(registry.AddItem(&record, QString()));
    registry.RemoveAll();
    QCOMPARE(registry.Count(), 0);
    QVERIFY(!registry.Item(QStringLiteral("k1")));
    QVERIFY(registry.AddItem(&record, QStringLiteral("k1")));
}

void TestCollectionNC::isNotCopyable()
{
    // The key index points into the collection's own entries; a copy would
    // share those positions with the original.
    static_assert(!std::is_copy_constructible_v<CollectionNC>);
    static_assert(!std::is_copy_assignable_v<CollectionNC>);

    CollectionNC original;
    const CDeviceNC record = distinctRecord(QStringLiteral("moved"));
    QVERIFY(original.AddItem(&record, QStringLiteral("k1")));
    QVERIFY(original.AddItem(&record, QStringLiteral("k2")));
    CollectionNC moved = std::move(original);
    QVERIFY(moved.Remove(QStringLiteral("k1")));
    QCOMPARE(keysInOrder(moved), QStringList{u"k2"_s});
    QCOMPARE(moved.Item(QStringLiteral("k2")), moved.Item(1));
}

// ---------------------------------------------------------------------------

class TestDevicesNC : public QObject {
    Q_OBJECT
private slots:
    void init() { ReleaseDevicesNC(); }
    void cleanup() { ReleaseDevicesNC(); }
    void createdEmptyOnFirstUseAndKept();
    void releaseLeavesHeldRecordsAndStartsFresh();
    void releaseWithoutUseIsHarmless();
};

void TestDevicesNC::createdEmptyOnFirstUseAndKept()
{
    CollectionNC& first = DevicesNC();
    QCOMPARE(first.Count(), 0);
    const CDeviceNC record = distinctRecord(QStringLiteral("d"));
    QVERIFY(first.AddItem(&record, QStringLiteral("k127.0.0.1")));
    QCOMPARE(&DevicesNC(), &first);
    QCOMPARE(DevicesNC().Count(), 1);
}

void TestDevicesNC::releaseLeavesHeldRecordsAndStartsFresh()
{
    const CDeviceNC record = distinctRecord(QStringLiteral("d"));
    QVERIFY(DevicesNC().AddItem(&record, QStringLiteral("k127.0.0.1")));
    const CollectionNC::Record held = DevicesNC().Item(QStringLiteral("k127.0.0.1"));
    QVERIFY(held);

    ReleaseDevicesNC();
    NC_COMPARE_VALUES(valuesOf(*held), valuesOf(record));
    QCOMPARE(DevicesNC().Count(), 0);
    QVERIFY(!DevicesNC().Item(QStringLiteral("k127.0.0.1")));
    QVERIFY(DevicesNC().AddItem(&record, QStringLiteral("k127.0.0.1")));
}

void TestDevicesNC::releaseWithoutUseIsHarmless()
{
    ReleaseDevicesNC();
    ReleaseDevicesNC();
    QCOMPARE(DevicesNC().Count(), 0);
}

// ---------------------------------------------------------------------------

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    {
        TestDeviceRecord t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestCollectionNC t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestDevicesNC t;
        failed += QTest::qExec(&t, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}

#include "tst_model.moc"
