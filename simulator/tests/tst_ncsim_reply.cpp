/*
 * Composes query replies in memory and takes them apart again, with no simulator running. fieldsOf
 * splits the first line into tags and values, and layout() compares these with the settings the
 * reply was made from, allowing for omitted fields and the blank value of a malformed reply. The
 * second test generates thousands of settings and checks that their MACs and IDs do not repeat.
 */
#include <core/ConfigTexts.h>
#include <core/DeviceProfile.h>

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace ncsim;

// The query reply a device sends: its layout, left-out tags and broken values.
class TestQueryReply : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void generatedSettingsAreUnique();
};

namespace {
// Tag and value of each field of the first line, in order.
QList<QPair<QByteArray, QByteArray>> fieldsOf(const QByteArray& reply)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    // Skips the AT and stops before the first carriage return: in AT+TSMAC=1 the return is at
    // index 10, so 8 characters are taken. The reply must contain one, which layout() checks
    // before it calls this.
    const QByteArray line = reply.mid(2, reply.indexOf('\r') - 2);
    for (const QByteArray& f : line.split(';')) {
        // Cuts at the first =, so a value may contain more of them.
        const qsizetype eq = f.indexOf('=');
        fields.append({f.left(eq), f.mid(eq + 1)});
    }
    return fields;
}
} // namespace

void TestQueryReply::layout_data()
{
    QTest::addColumn<QString>("omit");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<int>("fieldCount");

    QTest::newRow("all fields") << "" << false << 15;
    QTest::newRow("without +VER and +TSCM") << "+VER,+TSCM" << false << 13;
    QTest::newRow("malformed") << "" << true << 15;
    // Malformed wins over omit: the tag has to be there for its empty value to be seen.
    QTest::newRow("malformed keeps +TSPT even when omitted") << "+TSPT" << true << 15;
}

void TestQueryReply::layout()
{
    QFETCH(QString, omit);
    QFETCH(bool, malformed);
    QFETCH(int, fieldCount);

    const DeviceSettings s = generatedSettings(1, QStringLiteral("127.0.0.3"));
    // An empty text means nothing is omitted and is not parsed. The other rows must hold known
    // tags, as the result is dereferenced unchecked.
    const auto omitted = omit.isEmpty() ? QSet<Field>{} : *parseFieldList(omit);
    const QByteArray reply = composeQueryReply(s, ReplyOptions{omitted, malformed});

    QVERIFY(reply.startsWith("AT+TSMAC="));
    QVERIFY(reply.endsWith("\r\nOK\r\n"));
    // One return ends the fields and one ends OK, so there is no further line.
    QCOMPARE(reply.count('\r'), 2);
    const auto fields = fieldsOf(reply);
    QCOMPARE(fields.size(), fieldCount);
    // Starts below zero so that a first field numbered 0 passes. As each must be strictly greater
    // than the last, a repeated tag fails too.
    qsizetype order = -1;
    for (const auto& [tag, value] : fields) {
        const auto field = fieldByTag(tag);
        QVERIFY2(field, tag.constData());
        // Table order, as the device writes them.
        QVERIFY(static_cast<int>(*field) > order);
        order = static_cast<int>(*field);
        QVERIFY(!omitted.contains(*field) || (malformed && *field == Field::Pt));
        if (*field == Field::Pt && malformed)
            QCOMPARE(value, QByteArray());
        else
            QCOMPARE(value, s.value(*field));
    }
}

void TestQueryReply::generatedSettingsAreUnique()
{
    QSet<QByteArray> macs;
    QSet<QByteArray> ids;
    static const QRegularExpression kMac(QStringLiteral("^[0-9A-F]{12}$"));
    for (int i = 0; i < 5000; ++i) {
        const QString address = QStringLiteral("127.0.%1.%2").arg(i / 250).arg(2 + i % 250);
        const DeviceSettings s = generatedSettings(i, address);
        QVERIFY(kMac.match(QString::fromLatin1(s.value(Field::MAC))).hasMatch());
        QCOMPARE(s.value(Field::LocalIPAddr), address.toLatin1());
        macs.insert(s.value(Field::MAC));
        ids.insert(s.value(Field::ID));
    }
    // A set drops duplicates, so a full count means that none occurred.
    QCOMPARE(macs.size(), 5000);
    QCOMPARE(ids.size(), 5000);
}

QTEST_APPLESS_MAIN(TestQueryReply)
#include "tst_ncsim_reply.moc"
