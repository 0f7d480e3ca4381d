// A part's place in its long message (UDH with an 8- or 16-bit reference, or
// the SAR TLVs) and the putting together of the parts.
#include <smpp/Parts.h>

#include <QTest>

using namespace gw::smpp;

// Columns of these types travel through QVariant, so they are declared as meta-types at global
// scope before a column uses them.
Q_DECLARE_METATYPE(gw::smpp::Tlvs)
Q_DECLARE_METATYPE(std::optional<gw::smpp::PartInfo>)

using Outcome = Assembly::Outcome;

// Qt Test runs each slot once per row of the _data slot with its name; keysApart has no table and
// runs once. The first two tests drive the free functions userDataOf and addPart, the last one the
// stateful PartBuffer.
class TestSmppParts : public QObject {
    Q_OBJECT

private slots:
    void userData_data();
    void userData();
    void reassembly_data();
    void reassembly();
    void keysApart();
};

void TestSmppParts::userData_data()
{
    QTest::addColumn<int>("esmClass");
    QTest::addColumn<QByteArray>("userData");
    QTest::addColumn<Tlvs>("tlvs");
    QTest::addColumn<quint32>("error");
    QTest::addColumn<std::optional<PartInfo>>("part");
    QTest::addColumn<QByteArray>("text");

    const std::optional<PartInfo> none;
    const Tlvs noTlvs;
    // The order is reference, total, sequence, and a later row relies on it: taking sar[0] and
    // sar[2] leaves out the total.
    const Tlvs sar{Tlv::integer(TagSarMsgRefNum, 0xBEEF, 2), Tlv::integer(TagSarTotalSegments, 3, 1),
                   Tlv::integer(TagSarSegmentSeqnum, 2, 1)};
    QTest::newRow("a message of its own") << 0 << QByteArray("hi") << noTlvs << 0u << none << QByteArray("hi");
    // 05 is the length of the UDH, 00 03 an element with three octets: reference a7, total 02,
    // sequence 01. What follows the UDH is the text.
    QTest::newRow("UDH, 8-bit reference")
        << 0x40 << QByteArray::fromHex("050003a70201") + "hi" << noTlvs << 0u
        << std::optional(PartInfo{0xA7, 2, 1}) << QByteArray("hi");
    // 0x43 is the UDH flag 0x40 plus low mode bits, so the flag must be tested as a bit and not by
    // equality. Element 08 has a two-octet reference, 12 34.
    QTest::newRow("UDH, 16-bit reference")
        << 0x43 << QByteArray::fromHex("06080412340303") + "x" << noTlvs << 0u
        << std::optional(PartInfo{0x1234, 3, 3}) << QByteArray("x");
    // The length 0b is 11: six octets of the port element, then five of the concatenation.
    // Elements have to be walked, as the wanted one need not come first.
    QTest::newRow("UDH, a port element before the concatenation")
        << 0x40 << QByteArray::fromHex("0b0504158a00000003070201") << noTlvs << 0u
        << std::optional(PartInfo{0x07, 2, 1}) << QByteArray();
    QTest::newRow("UDH without concatenation")
        << 0x40 << QByteArray::fromHex("0605041581000041") << noTlvs << 0u << none << QByteArray("A");
    // Element 00 needs three octets and has two here. It is skipped without an error, and the UDH
    // is still cut from the text.
    QTest::newRow("UDH, concatenation element of the wrong size is ignored")
        << 0x40 << QByteArray::fromHex("0400020102") + "z" << noTlvs << 0u << none << QByteArray("z");
    QTest::newRow("UDH length past the data")
        << 0x40 << QByteArray::fromHex("0500030102") << noTlvs << quint32(ESME_RINVMSGLEN) << none << QByteArray();
    // The UDH holds three octets, 00 03 01. The element claims three octets of data with one left,
    // and must not borrow from the "abc" behind the UDH.
    QTest::newRow("UDH element past the UDH")
        << 0x40 << QByteArray::fromHex("03000301") + "abc" << noTlvs << quint32(ESME_RINVMSGLEN) << none << QByteArray();
    QTest::newRow("UDH flag on empty data") << 0x40 << QByteArray() << noTlvs << quint32(ESME_RINVMSGLEN) << none
                                            << QByteArray();
    QTest::newRow("SAR TLVs") << 0 << QByteArray("part") << sar << 0u << std::optional(PartInfo{0xBEEF, 3, 2})
                              << QByteArray("part");
    QTest::newRow("SAR without its total")
        << 0 << QByteArray("part") << Tlvs{sar[0], sar[2]} << quint32(ESME_RMISSINGOPTPARAM) << none
        << QByteArray("part");
}

void TestSmppParts::userData()
{
    QFETCH(int, esmClass);
    QFETCH(QByteArray, userData);
    QFETCH(Tlvs, tlvs);
    QFETCH(quint32, error);
    QFETCH(std::optional<PartInfo>, part);
    QFETCH(QByteArray, text);

    const UserData u = userDataOf(quint8(esmClass), userData, tlvs);
    QCOMPARE(u.error, error);
    // A refused row ends here, so its part and text columns are not compared.
    if (error != ESME_ROK)
        return;
    QVERIFY(u.part == part);
    QCOMPARE(u.text, text);
}

void TestSmppParts::reassembly_data()
{
    // Parts as "seq/total:text", added in that order to one key; then the outcome of each.
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QList<int>>("outcomes");
    QTest::addColumn<QString>("text");  // the complete text, if any
    QTest::addColumn<int>("heldAfter");

    const int W = int(Outcome::Waiting), C = int(Outcome::Complete), D = int(Outcome::Duplicate);
    const int R = int(Outcome::OutOfRange), M = int(Outcome::Mismatch);
    QTest::newRow("in order") << QStringList{u"1/3:你好"_qs, u"2/3:，世"_qs, u"3/3:界"_qs} << QList<int>{W, W, C} << u"你好，世界"_qs << 0;
    QTest::newRow("out of order") << QStringList{u"3/3:c"_qs, u"1/3:a"_qs, u"2/3:b"_qs} << QList<int>{W, W, C} << u"abc"_qs << 0;
    QTest::newRow("a duplicate keeps the first")
        << QStringList{u"2/2:b"_qs, u"2/2:B"_qs, u"1/2:a"_qs} << QList<int>{W, D, C} << u"ab"_qs << 0;
    // Nothing completes, so the expected text stays empty and both parts are still held.
    QTest::newRow("one missing") << QStringList{u"1/3:a"_qs, u"3/3:c"_qs} << QList<int>{W, W} << QString() << 2;
    QTest::newRow("seq 0, seq past total, total 0")
        << QStringList{u"0/2:x"_qs, u"3/2:x"_qs, u"1/0:x"_qs, u"1/1:only"_qs} << QList<int>{R, R, R, C} << u"only"_qs << 0;
    // 2/3 disagrees with the total of the held 1/2. It is refused without disturbing what is held,
    // so 2/2 can still complete the message.
    QTest::newRow("a different total")
        << QStringList{u"1/2:a"_qs, u"2/3:b"_qs, u"2/2:b"_qs} << QList<int>{W, M, C} << u"ab"_qs << 0;
    // Completion leaves nothing held, so the same part counts as the first of a new message and
    // not as a duplicate.
    QTest::newRow("a duplicate after completion starts anew")
        << QStringList{u"1/1:a"_qs, u"1/1:a"_qs} << QList<int>{C, C} << u"a"_qs << 0;
}

void TestSmppParts::reassembly()
{
    QFETCH(QStringList, parts);
    QFETCH(QList<int>, outcomes);
    QFETCH(QString, text);
    QFETCH(int, heldAfter);

    std::vector<Part> held;
    QString complete;
    for (int i = 0; i < parts.size(); ++i) {
        const QString head = parts[i].section(u':', 0, 0);
        // Part takes the total first, while the row writes the sequence first: "2/3:b" becomes
        // total 3, sequence 2, text "b".
        const Part part{quint8(head.section(u'/', 1).toInt()), quint8(head.section(u'/', 0, 0).toInt()),
                        parts[i].section(u':', 1)};
        const Assembly a = addPart(held, part);
        QCOMPARE(int(a.outcome), outcomes[i]);
        if (a.outcome == Outcome::Complete)
            complete = a.text;
        else
            QVERIFY(a.text.isEmpty());
        // addPart hands back the new set of held parts. Without carrying it over, each part would
        // meet whatever was held before, and duplicates and mismatches would go unseen.
        held = a.held;
    }
    QCOMPARE(complete, text);
    QCOMPARE(int(held.size()), heldAfter);
}

void TestSmppParts::keysApart()
{
    // One reference from two accounts, or to two recipients, is two messages.
    PartBuffer buffer;
    const PartKey alice{u"alice"_qs, "10086", "8613800138000", 7};
    // Each copy differs from alice's key in one field, so a key comparison that left out account
    // or destination would merge two messages here.
    PartKey bob = alice;
    bob.account = u"bob"_qs;
    PartKey other = alice;
    other.destination = "8613900139000";
    QCOMPARE(int(buffer.add(alice, {2, 1, u"A1"_qs}).outcome), int(Outcome::Waiting));
    QCOMPARE(int(buffer.add(bob, {2, 2, u"B2"_qs}).outcome), int(Outcome::Waiting));
    QCOMPARE(int(buffer.add(other, {2, 1, u"O1"_qs}).outcome), int(Outcome::Waiting));
    QCOMPARE(buffer.pendingMessages(), std::size_t(3));
    // Completing alice's message removes that entry alone: the count drops from 3 to 2, and no
    // text of bob's gets in.
    const Assembly a = buffer.add(alice, {2, 2, u"A2"_qs});
    QCOMPARE(int(a.outcome), int(Outcome::Complete));
    QCOMPARE(a.text, u"A1A2"_qs);
    QCOMPARE(buffer.pendingMessages(), std::size_t(2));
    // Bob's second part came first, yet the text is joined by sequence number. Only the message to
    // the other destination remains.
    QCOMPARE(buffer.add(bob, {2, 1, u"B1"_qs}).text, u"B1B2"_qs);
    QCOMPARE(buffer.pendingMessages(), std::size_t(1));
}

QTEST_APPLESS_MAIN(TestSmppParts)
#include "tst_smpp_parts.moc"
