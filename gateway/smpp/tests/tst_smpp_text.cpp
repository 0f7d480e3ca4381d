// The text of each data_coding both ways, the GSM alphabet's escapes, the
// coding chosen for a deliver_sm, and the codings and bytes that are refused.
#include <smpp/Text.h>

#include <QTest>

using namespace gw::smpp;

// Two tables hold what decodeText and encodeText must refuse; bothWays covers what they accept,
// together with the choice made by codingFor.
class TestSmppText : public QObject {
    Q_OBJECT

private slots:
    void bothWays_data();
    void bothWays();
    void notText_data();
    void notText();
    void notEncodable_data();
    void notEncodable();
    void wholeGsmAlphabet();
};

void TestSmppText::bothWays_data()
{
    QTest::addColumn<int>("coding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The choice depends on the text alone and may differ from the row's coding: the IA5 and
    // Latin-1 texts also fit the GSM alphabet, so 0 is expected for them.
    QTest::addColumn<int>("chosen");  // codingFor(text)

    QTest::newRow("GSM letters") << 0 << QByteArray("Hello") << u"Hello"_qs << 0;
    // GSM values are not ASCII: 00 is @ and 02 is $. A zero octet is therefore text and must not
    // end it.
    QTest::newRow("GSM @ $ and newline") << 0 << QByteArray::fromHex("0002410a") << u"@$A\n"_qs << 0;
    QTest::newRow("GSM Greek and accents") << 0 << QByteArray::fromHex("10121f7f05") << u"ΔΦÉàé"_qs << 0;
    // 1b 65 is one character in two octets, and 35 is a plain 5.
    QTest::newRow("GSM euro sign") << 0 << QByteArray::fromHex("1b6535") << u"€5"_qs << 0;
    QTest::newRow("GSM brackets and braces") << 0 << QByteArray::fromHex("1b3c1b3e1b281b29") << u"[]{}"_qs << 0;
    QTest::newRow("GSM ^ \\ | ~ and form feed")
        << 0 << QByteArray::fromHex("1b141b2f1b401b3d1b0a") << u"^\\|~\f"_qs << 0;
    QTest::newRow("IA5") << 1 << QByteArray("a[b]~") << u"a[b]~"_qs << 0;
    // The space ends the \xe9 escape, which would otherwise take in hex digits that follow.
    QTest::newRow("Latin-1") << 3 << QByteArray("caf\xe9 \xfc") << u"café ü"_qs << 0;
    QTest::newRow("UCS-2 Chinese") << 8 << QByteArray::fromHex("4f60597d4e16754c") << u"你好世界"_qs << 8;
    // The pair d83d de00 passes as two 16-bit units in their order, four octets for one emoji.
    QTest::newRow("UCS-2 a surrogate pair kept") << 8 << QByteArray::fromHex("d83dde000041") << u"😀A"_qs << 8;
    // One character outside GSM is enough for UCS-2, even where IA5 could carry it.
    QTest::newRow("UCS-2 a backtick, outside GSM") << 8 << QByteArray::fromHex("0060") << u"`"_qs << 8;
    QTest::newRow("empty") << 0 << QByteArray() << QString() << 0;
}

void TestSmppText::bothWays()
{
    QFETCH(int, coding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(int, chosen);

    // Comparing with an optional keeps an empty text apart from a refusal, which matters for the
    // empty row.
    QCOMPARE(decodeText(quint8(coding), bytes), std::optional<QString>(text));
    const auto encoded = encodeText(quint8(coding), text);
    QVERIFY(encoded);
    QCOMPARE(encoded->toHex(), bytes.toHex());
    QCOMPARE(int(codingFor(text)), chosen);
}

void TestSmppText::notText_data()
{
    QTest::addColumn<int>("coding");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("GSM octet over 0x7f") << 0 << QByteArray::fromHex("4180");
    // 1b needs a second octet to name its character.
    QTest::newRow("GSM escape at the end") << 0 << QByteArray::fromHex("411b");
    QTest::newRow("IA5 octet over 0x7f") << 1 << QByteArray::fromHex("41e9");
    QTest::newRow("UCS-2 odd length") << 8 << QByteArray::fromHex("4f6059");
    QTest::newRow("coding 2 (binary)") << 2 << QByteArray("ab");
    QTest::newRow("coding 4 (8-bit data)") << 4 << QByteArray("ab");
    QTest::newRow("coding 0xf0") << 0xf0 << QByteArray("ab");
}

void TestSmppText::notText()
{
    QFETCH(int, coding);
    QFETCH(QByteArray, bytes);
    // The refusal is total: the good 41 before a bad octet is not returned as partial text.
    QCOMPARE(decodeText(quint8(coding), bytes), std::nullopt);
}

void TestSmppText::notEncodable_data()
{
    QTest::addColumn<int>("coding");
    QTest::addColumn<QString>("text");

    QTest::newRow("Chinese in GSM") << 0 << u"你"_qs;
    QTest::newRow("backtick in GSM") << 0 << u"`"_qs;
    // ESC has no character in the GSM alphabet; written as 1b it would change the meaning of the
    // next octet.
    QTest::newRow("an ESC character in GSM") << 0 << u"\x1b"_qs;
    QTest::newRow("é in IA5") << 1 << u"é"_qs;
    QTest::newRow("€ in Latin-1") << 3 << u"€"_qs;
    QTest::newRow("coding 2") << 2 << u"a"_qs;
}

void TestSmppText::notEncodable()
{
    QFETCH(int, coding);
    QFETCH(QString, text);
    QCOMPARE(encodeText(quint8(coding), text), std::nullopt);
}

void TestSmppText::wholeGsmAlphabet()
{
    // Every octet but the escape is a character of its own, and comes back as that octet.
    for (int b = 0; b < 128; ++b) {
        // Alone, 1b is an unfinished escape and is refused, as in notText_data.
        if (b == 0x1B)
            continue;
        const auto text = decodeText(0, QByteArray(1, char(b)));
        // The check must come before *text is used below; on failure it prints the octet in hex.
        QVERIFY2(text && text->size() == 1, qPrintable(QString::number(b, 16)));
        QCOMPARE(encodeText(0, *text), std::optional<QByteArray>(QByteArray(1, char(b))));
    }
    // An unknown escape shows its base character, as a handset would.
    QCOMPARE(decodeText(0, QByteArray::fromHex("1b41")), std::optional<QString>(u"A"_qs));
    // The second 1b is taken as the escaped octet and shown as a space, so the 41 after it is an
    // ordinary A.
    QCOMPARE(decodeText(0, QByteArray::fromHex("1b1b41")), std::optional<QString>(u" A"_qs));
}

// Text conversion needs no application object or event loop, so the main without one is enough.
QTEST_APPLESS_MAIN(TestSmppText)
#include "tst_smpp_text.moc"
