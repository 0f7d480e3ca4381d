// The texts exchanged with a device: telling replies from acknowledgements,
// reading a reply, composing the set and save commands, reading the tokens of
// an acknowledgement. Every table carries the expectation of both editions;
// the binary checks the one it is built for.

#include "RecordFields.h"
#include <protocol/config/Reply.h>
#include <protocol/config/SaveRules.h>
#include <protocol/config/SetCommand.h>

#include <QTest>

using namespace Qt::StringLiterals;

using namespace tidewell;
using namespace tidewell::testing;

namespace {

// Datagrams arrive as bytes, one byte per character.
QString wire(const QByteArray& bytes)
{
    // Latin-1 maps byte n to character n, so bytes such as 0xE9 and 0xFF reach the parser
    // unchanged and expected values can be written as escapes.
    return QString::fromLatin1(bytes);
}

// Works on its own copy of the map, so the caller's full set stays usable for the other edition's
// expectation.
FieldValues without(FieldValues values, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        values.remove(QString::fromLatin1(name));
    return values;
}

// The field names of a token set, through the set command's own table.
QStringList fieldNames(const AckSet& found)
{
    // Sorted, so the result no longer depends on the order of the command's fields. Expected lists
    // have to be sorted the same way, which tokens_data does through sorted().
    QStringList names;
    for (int i = 0; i < kSetFieldCount; ++i)
        if (found[static_cast<size_t>(i)])
            names << QString::fromLatin1(recordField(setFields()[static_cast<size_t>(i)].field)->name);
    names.sort();
    return names;
}

// Gives expected names the order that fieldNames produces; without it a row would fail merely for
// listing its fields differently.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// One device's settings as a reply carries them, in the parser's table order.
struct TaggedValue {
    // The tag stands without a separator, because replyWithAllFields adds the "=". The field is
    // the name that recordField gives for the tag's record field.
    const char* tag;
    const char* field;
    const char* value;
};
// The order matters: tagTableOfThisEdition compares it with the parser's table and keeps the first
// 13 rows for the network-side build. "+TSCM" and "+VER", which that build lacks, must therefore
// stay last.
constexpr TaggedValue kReplyFields[] = {
    {"+TSMAC", "MAC", "0123456789AB"},
    {"+TSLIPADDR", "LocalIPAddr", "192.168.1.24"},
    {"+TSLPORT", "LocalPort", "1234"},
    {"+TSRIPADDR", "RemoteIPAddr", "192.168.1.100"},
    {"+TSRPORT", "RemotePort", "5678"},
    {"+TSSUBNET", "SubNetMask", "255.255.255.0"},
    {"+TSGW", "GateWay", "192.168.1.1"},
    {"+TSBAUD", "BaudRate", "115200"},
    {"+TSSCA", "Sca", "+8613800100500"},
    {"+TSDNS", "DNS", "8.8.8.8"},
    {"+TSPT", "Pt", "1"},
    {"+TSID", "ID", "ID42"},
    {"+TSCRCODE", "CRCode", "86"},
    {"+TSCM", "CDMAMode", "1"},
    {"+VER", "Ver", "V2.3.1"},
};

// Joins the fields with ";" but puts none after the last, so the last value ends at the CR.
// Reversed, the text begins "AT+VER=V2.3.1;+TSCM=1" and ends with the MAC, which shows that the
// parser does not rely on field order.
QByteArray replyWithAllFields(bool reversed)
{
    QByteArrayList fields;
    for (const TaggedValue& f : kReplyFields)
        fields << QByteArray(f.tag) + '=' + f.value;
    if (reversed)
        std::reverse(fields.begin(), fields.end());
    return "AT" + fields.join(';') + "\r\nOK\r\n";
}

// Keyed by record field, so one map serves as the expectation for both the forward and the
// reversed reply.
FieldValues allReplyValues()
{
    FieldValues values;
    for (const TaggedValue& f : kReplyFields)
        values.insert(QString::fromLatin1(f.field), QString::fromLatin1(f.value));
    return values;
}

}  // namespace

// What ParseDeviceReply should give: a record with these values, or an error.
struct Outcome {
    // With an error other than None, parse() checks that there is no record and does not look at
    // the fields below.
    ParseError error = ParseError::None;
    // Holds just the fields that end up with something in them. An empty text or a mode of 0 is
    // left out: "AT+TSMAC=" and "AT+TSPT=0" both expect an empty map.
    FieldValues fields;
};
// The macro specialises a Qt template and so has to stand at global scope, which is why Outcome
// lies outside the unnamed namespaces around it.
Q_DECLARE_METATYPE(Outcome)

namespace {
Outcome record(FieldValues fields)
{
    return {ParseError::None, std::move(fields)};
}
Outcome fails(ParseError error)
{
    return {error, {}};
}
}  // namespace

// ---------------------------------------------------------------------------

class TestDatagramKind : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: classify_data fills the table, then classify runs once for
    // each row. Renaming one without the other breaks the pair.
    void classify_data();
    void classify();
};

Q_DECLARE_METATYPE(tidewell::DatagramKind)

void TestDatagramKind::classify_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<DatagramKind>("kind");
    const auto reply = DatagramKind::QueryReply;
    const auto ack = DatagramKind::Acknowledgement;
    const auto ignored = DatagramKind::Ignored;
    QTest::newRow("reply") << QByteArray("AT+TSMAC=0123456789AB\r\nOK\r\n") << reply;
    // Neither text has a fixed place: "AT" counts after the "OK" and, in the next row, even inside
    // the value "CAT".
    QTest::newRow("AT after OK") << QByteArray("OK\r\nAT") << reply;
    QTest::newRow("AT inside a value") << QByteArray("+TSID=CAT\r\nOK\r\n") << reply;
    // An echoed command holds every token the command sent. Because it also holds "AT" it counts
    // as a reply, so an echo cannot pass for a confirmation.
    QTest::newRow("echo of a set command") << QByteArray("AT+TSMAC=0123456789AB;\r\nOK\r\n") << reply;
    QTest::newRow("OK CR LF alone") << QByteArray("OK\r\n") << ack;
    QTest::newRow("tokens and OK") << QByteArray("+TSMAC OK\r\n+TSGW OK\r\n") << ack;
    QTest::newRow("lower-case at") << QByteArray("+TSMAC at OK\r\n") << ack;
    QTest::newRow("A and T apart") << QByteArray("A T OK\r\n") << ack;
    // From here to the empty datagram the exact four characters "OK" CR LF are missing in one way
    // or another. Such a text is ignored, even when it holds "AT" and a well-formed field as this
    // one does.
    QTest::newRow("OK LF without CR") << QByteArray("AT+TSMAC=0123456789AB\r\nOK\n") << ignored;
    QTest::newRow("OK CR without LF") << QByteArray("+TSMAC OK\r") << ignored;
    QTest::newRow("OK LF CR") << QByteArray("+TSMAC OK\n\r") << ignored;
    QTest::newRow("lower-case ok") << QByteArray("AT+TSMAC=0\r\nok\r\n") << ignored;
    QTest::newRow("mixed-case Ok") << QByteArray("+TSMAC Ok\r\n") << ignored;
    QTest::newRow("O K") << QByteArray("O K\r\n") << ignored;
    QTest::newRow("empty") << QByteArray() << ignored;
    // The length is given because the literal holds a NUL: built from the pointer alone, the array
    // would end after "O". The five bytes are O, NUL, K, CR and LF, so there is no "OK" in them.
    QTest::newRow("NUL inside") << QByteArray("O\0K\r\n", 5) << ignored;
    // Here the NUL stands in front and the four characters stay together, so a NUL must not end
    // the search early.
    QTest::newRow("NUL before OK") << QByteArray("\0OK\r\n", 5) << ack;
}

void TestDatagramKind::classify()
{
    QFETCH(QByteArray, datagram);
    QFETCH(DatagramKind, kind);
    const QString text = wire(datagram);
    QCOMPARE(static_cast<int>(classifyDatagram(text)), static_cast<int>(kind));
    // Run on each row as well, so the two functions cannot drift apart: a reply and an ignored
    // datagram must both give false.
    QCOMPARE(IsAcknowledgement(text), kind == DatagramKind::Acknowledgement);
}

// ---------------------------------------------------------------------------

class TestParseDeviceReply : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void tagTableOfThisEdition();
};

void TestParseDeviceReply::parse_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Outcome>("expected");

    // Each row: name, datagram, full edition, network-side edition.
    const auto row = [](const char* name, const QByteArray& datagram, const Outcome& full, const Outcome& net) {
        // Both expectations are written down in each row, but the build picks one. The other
        // edition's column is checked only when the binary is built for that edition.
        QTest::newRow(name) << datagram << (kNetworkSide ? net : full);
    };
    const auto both = [&](const char* name, const QByteArray& datagram, const Outcome& outcome) {
        row(name, datagram, outcome, outcome);
    };
    using E = ParseError;
    const FieldValues all = allReplyValues();
    // The network-side parser passes over "+TSCM" and "+VER", so the same datagram must leave
    // these two fields unset there.
    const FieldValues allNet = without(all, {"CDMAMode", "Ver"});

    both("MAC example", "AT+TSMAC:0123456789AB\r\nOK\r\n", record({{u"MAC"_s, u"0123456789AB"_s}}));
    // Finding no field is a success with an empty record, not an error. The empty text in the next
    // row shows that the parser does not ask for "OK" either; telling datagrams apart is left to
    // classifyDatagram.
    both("first line only AT", "AT\r\nOK\r\n", record({}));
    both("empty text", "", record({}));
    both("no known tag", "AT+FOO=1;+BAR=2\r\nOK\r\n", record({}));
    row("every field, table order", replyWithAllFields(false), record(all), record(allNet));
    row("every field, reverse order", replyWithAllFields(true), record(all), record(allNet));
    both("first two characters are not examined", "XY+TSMAC=AB\r\nOK\r\n", record({{u"MAC"_s, u"AB"_s}}));
    // Two characters are skipped unseen, here "+T", so the first field reads "SMAC=AB" and matches
    // no tag. A reply that lost its "AT" thus loses its first field without an error.
    both("the first field starts at position 3", "+TSMAC=AB\r\nOK\r\n", record({}));
    both("values are not trimmed", "AT+TSGW= 1.2.3.4 ;+TSID=\t\r\nOK\r\n",
         record({{u"GateWay"_s, u" 1.2.3.4 "_s}, {u"ID"_s, u"\t"_s}}));
    both("Latin-1 value", "AT+TSID=\xe9\xff\x80\r\nOK\r\n", record({{u"ID"_s, QString::fromLatin1("\xe9\xff\x80")}}));
    // A tag counts only at the start of a field. Searching the whole line for "+TSMAC" would
    // wrongly set the MAC from the text of the ID.
    both("a tag inside a value is a value", "AT+TSID=+TSMAC=1\r\nOK\r\n", record({{u"ID"_s, u"+TSMAC=1"_s}}));
    both("unknown tag skipped", "AT+TSFOO=1;+TSMAC=AB\r\nOK\r\n", record({{u"MAC"_s, u"AB"_s}}));
    both("lower-case tag skipped", "AT+tsmac=AB;+TSGW=g\r\nOK\r\n", record({{u"GateWay"_s, u"g"_s}}));
    both("empty fields between separators", "AT;;+TSMAC=AB;;\r\nOK\r\n", record({{u"MAC"_s, u"AB"_s}}));

    // The second, empty "+TSSCA" replaces the "+86" of the first, so the field ends up empty and
    // is missing from the expectation. An empty value is stored, not skipped.
    both("empty +TSSCA is an empty value", "AT+TSSCA=+86;+TSSCA=;+TSID=7\r\nOK\r\n", record({{u"ID"_s, u"7"_s}}));
    // The mode is the one number among the fields, and an empty text is no number. The MAC already
    // read before it is lost with the whole record.
    both("empty +TSPT fails", "AT+TSMAC=AB;+TSPT=\r\nOK\r\n", fails(E::BadNumber));
    both("a tag twice keeps the later", "AT+TSID=1;+TSMAC=AB;+TSID=2\r\nOK\r\n",
         record({{u"ID"_s, u"2"_s}, {u"MAC"_s, u"AB"_s}}));
    both("\";\" before CR adds nothing", "AT+TSMAC=AB;+TSGW=g;\r\nOK\r\n", record({{u"MAC"_s, u"AB"_s}, {u"GateWay"_s, u"g"_s}}));

    // The character after a tag is never examined.
    for (const char sep : {'=', ':', ' ', 'X', '+', 'A', '\n', '\t', '\0', '\xff'}) {
        // The cast to uchar keeps the name readable: a plain char of 0xFF may be negative and
        // would not print as "ff".
        const QByteArray name = "separator 0x" + QByteArray::number(static_cast<uchar>(sep), 16);
        // The separator goes in as an array of one byte, since a NUL in a string literal would cut
        // the text. The mode is tested too: with "+" as separator "+TSPT+1" must give 1, and with
        // "X" the text "X1" must not reach the number conversion.
        both(name.constData(), "AT+TSGW" + QByteArray(1, sep) + "1.2.3.4;+TSPT" + QByteArray(1, sep) + "1\r\nOK\r\n",
             record({{u"GateWay"_s, u"1.2.3.4"_s}, {u"Pt"_s, u"1"_s}}));
    }

    both("text after the first CR sets nothing",
         "AT+TSMAC=AB\r\n+TSGW=g;+TSID=1\r\nOK;+TSSCA=1\r\n", record({{u"MAC"_s, u"AB"_s}}));
    // A tag is still recognised directly behind the first CR, where it has no room for a value. In
    // the row above, an LF follows that CR, so the text there does not begin with a tag.
    both("known tag right after the first CR fails", "AT+TSMAC=AB\r+TSGW=g\r\nOK\r\n",
         fails(E::NegativeLength));
    // The value starts one character after the tag. "+TSMAC" is 6 characters long and its value
    // would start after 7, which leaves a length of -1. With "+TSMAC=" the field has 7 characters
    // and the length is 0, an empty value.
    both("tag directly followed by \";\"", "AT+TSMAC;+TSGW=g\r\nOK\r\n", fails(E::NegativeLength));
    both("tag directly followed by CR", "AT+TSGW=g;+TSMAC\r\nOK\r\n", fails(E::NegativeLength));
    both("tag and separator only is an empty value", "AT+TSMAC=\r\nOK\r\n", record({}));
    // Two fields were read correctly before the bad mode, yet no partial record comes back. A
    // caller never has to wonder which fields of a failed reply count.
    both("a failure late in the line returns nothing", "AT+TSMAC=AB;+TSGW=g;+TSPT=x\r\nOK\r\n",
         fails(E::BadNumber));

    // The communication mode is a 16-bit signed number.
    const struct {
        // The rows sit on both sides of the range -32768 to 32767. Two would look valid if the
        // number were cut instead of checked: 65535 becomes -1 in 16 bits, and 4294967297, which
        // is 2^32 + 1, becomes 1 in 32 bits.
        const char* value;
        Outcome outcome;
    } modes[] = {
        {"0", record({})},
        {"1", record({{u"Pt"_s, u"1"_s}})},
        {"-1", record({{u"Pt"_s, u"-1"_s}})},
        {"007", record({{u"Pt"_s, u"7"_s}})},
        {"32767", record({{u"Pt"_s, u"32767"_s}})},
        {"-32768", record({{u"Pt"_s, u"-32768"_s}})},
        {"32768", fails(E::BadNumber)},
        {"-32769", fails(E::BadNumber)},
        {"65535", fails(E::BadNumber)},
        {"4294967297", fails(E::BadNumber)},
        {"abc", fails(E::BadNumber)},
        {"1x", fails(E::BadNumber)},
        {"-", fails(E::BadNumber)},
    };
    // The row is named after its field text, for example "+TSPT=32768", so a failing value can be
    // seen from the name.
    for (const auto& m : modes)
        both(qPrintable(QStringLiteral("+TSPT=") + QString::fromLatin1(m.value)),
             "AT+TSPT=" + QByteArray(m.value) + "\r\nOK\r\n", m.outcome);

    // The table of separators holds 101 entries.
    both("99 \";\" with a field after the last", "AT" + QByteArray(99, ';') + "+TSID=9\r\nOK\r\n",
         record({{u"ID"_s, u"9"_s}}));
    // Here the last ";" is directly followed by CR and still fits. Together with the next row this
    // fixes the limit: 99 are read, 100 are refused.
    both("99 \";\" the last before CR", "AT+TSMAC=AB" + QByteArray(99, ';') + "\r\nOK\r\n", record({{u"MAC"_s, u"AB"_s}}));
    both("100 \";\" before CR", "AT+TSMAC=AB" + QByteArray(100, ';') + "\r\nOK\r\n", fails(E::TooManyFields));
    // Without a CR the limit is the same, so the end of the text gives no extra room.
    both("100 \";\" and no CR", "AT+TSMAC=AB" + QByteArray(100, ';'), fails(E::TooManyFields));
    // Separators behind the first CR are not counted; the same 100 that fail above do no harm
    // here.
    both("100 \";\" after the first CR", "AT+TSMAC=AB\r\n" + QByteArray(100, ';') + "OK\r\n", record({{u"MAC"_s, u"AB"_s}}));

    // Positions are 16-bit: "AT+TSID=" is 8 characters, so a value of 32758
    // puts the next ";" or CR at position 32767.
    const QByteArray big(32758, 'x');
    // Positions count from 1: the value fills 9 to 32766, so the ";" stands at 32767, the highest
    // 16-bit signed number. The one extra "x" in the next row moves it to 32768, where it must
    // fail rather than wrap to a negative position.
    both("\";\" at position 32767", "AT+TSID=" + big + ";", record({{u"ID"_s, QString::fromLatin1(big)}}));
    both("\";\" at position 32768", "AT+TSID=" + big + "x;", fails(E::PositionOverflow));
    // The CR obeys the same limit as ";", so both ends of a field need the check.
    both("CR at position 32767", "AT+TSID=" + big + "\r\nOK\r\n", record({{u"ID"_s, QString::fromLatin1(big)}}));
    both("CR at position 32768", "AT+TSID=" + big + "x\r\nOK\r\n", fails(E::PositionOverflow));
    // The ";" far behind the first CR lies beyond 40000, yet gives no overflow, because the search
    // for separators stops at that CR.
    both("\";\" beyond 32767 after the first CR", "AT+TSID=1\r\n" + QByteArray(40000, 'y') + ";+TSGW=g\r\nOK\r\n",
         record({{u"ID"_s, u"1"_s}}));

    // The network-side parser has no "+TSCM" and no "+VER": such fields are
    // passed over like any unknown tag, even where the full parser fails.
    row("+TSCM and +VER", "AT+TSMAC=AB;+TSCM=1;+VER=V2.3\r\nOK\r\n",
        record({{u"MAC"_s, u"AB"_s}, {u"CDMAMode"_s, u"1"_s}, {u"Ver"_s, u"V2.3"_s}}), record({{u"MAC"_s, u"AB"_s}}));
    // The full parser knows the tag and fails on its missing separator, which costs the MAC as
    // well. For the network-side parser it is one more unknown field, and the MAC after it is
    // still read.
    row("+TSCM directly followed by \";\"", "AT+TSCM;+TSMAC=AB\r\nOK\r\n", fails(E::NegativeLength),
        record({{u"MAC"_s, u"AB"_s}}));
    row("+VER directly followed by CR", "AT+TSMAC=AB;+VER\r\nOK\r\n", fails(E::NegativeLength),
        record({{u"MAC"_s, u"AB"_s}}));
    row("+TSCM right after the first CR", "AT+TSMAC=AB\r+TSCM=1\r\nOK\r\n", fails(E::NegativeLength),
        record({{u"MAC"_s, u"AB"_s}}));
    row("+VER right after the first CR", "AT+TSMAC=AB\r+VER=1\r\nOK\r\n", fails(E::NegativeLength),
        record({{u"MAC"_s, u"AB"_s}}));
}

void TestParseDeviceReply::parse()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Outcome, expected);
    const QString text = wire(datagram);
    const QString before = text;

    const ParseResult result = ParseDeviceReply(text);
    QCOMPARE(describe(result.error), describe(expected.error));
    // A record is present exactly when there is no error, and the conversion to bool must say the
    // same. Callers may test either one.
    QCOMPARE(result.record.has_value(), expected.error == ParseError::None);
    QCOMPARE(bool(result), result.record.has_value());
    // After an error there is no record to read, so the comparison of values has to be skipped.
    if (result.record)
        NC_COMPARE_VALUES(valuesOf(*result.record), expected.fields);
    // Parsing must leave the caller's text as it was.
    QCOMPARE(text, before);
}

void TestParseDeviceReply::tagTableOfThisEdition()
{
    // The order in which the parser tries its tags, and the field of each.
    QStringList expected;
    for (const TaggedValue& f : kReplyFields)
        expected << QString::fromLatin1(f.tag) + u'>' + QString::fromLatin1(f.field);
    // Drops the last two of the fifteen rows, "+TSCM" and "+VER".
    if (kNetworkSide)
        expected = expected.mid(0, 13);

    QStringList actual;
    for (const ReplyTag& t : replyTags())
        actual << t.tag.toString() + u'>' + QString::fromLatin1(recordField(t.field)->name);
    // Each entry joins tag and field, such as "+TSGW>GateWay", so a tag bound to the wrong field
    // fails here even when both lists hold the same names.
    QCOMPARE(actual, expected);
}

// ---------------------------------------------------------------------------

class TestSetCommand : public QObject {
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void carriedFieldsByEdition();
    void commandShape();
    void readsBackAsAReply();
    void saveCommand();
};

namespace {

// Takes fourteen texts in either build. QStringList::value gives an empty text for a position the
// list lacks, so an empty list means all fields empty; in the network-side build the count is 13
// and the fourteenth text is not used.
SetValues setValues(const QStringList& fourteen)
{
    SetValues values;
    for (int i = 0; i < kSetFieldCount; ++i)
        values[static_cast<size_t>(i)] = fourteen.value(i);
    return values;
}

const QStringList kTypicalValues = {u"0123456789AB"_s, u"192.168.1.24"_s, u"1234"_s, u"192.168.1.100"_s, u"5678"_s,
                                    u"255.255.255.0"_s, u"192.168.1.1"_s, u"115200"_s, u"+8613800100500"_s, u"8.8.8.8"_s,
                                    u"1"_s, u"ID42"_s, u"86"_s, u"0"_s};

// The record field that takes each command field's value after a save.
const QStringList kSetFieldRecordNames = {u"MAC"_s, u"LocalIPAddr"_s, u"LocalPort"_s, u"RemoteIPAddr"_s, u"RemotePort"_s,
                                          u"SubNetMask"_s, u"GateWay"_s, u"BaudRate"_s, u"Sca"_s, u"DNS"_s,
                                          u"Pt"_s, u"ID"_s, u"CRCode"_s, u"CDMAMode"_s};

}  // namespace

void TestSetCommand::compose_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("networkSideCommand");

    // Each row: name, the fourteen values, full edition, network-side edition.
    // The full build writes either firmware's command; the network-side build
    // knows only its own.
    const auto row = [](const char* name, const QStringList& values, const QByteArray& full, const QByteArray& net) {
        // The second command column holds the network-side text in both builds, because the full
        // build can write that command too. The first holds what the build's own edition sends.
        QTest::newRow(name) << values << (kNetworkSide ? net : full) << net;
    };

    row("typical", kTypicalValues,
        "AT+TSMAC=0123456789AB;+TSLIPADDR=192.168.1.24;+TSLPORT=1234;+TSRIPADDR=192.168.1.100;+TSRPORT=5678;"
        "+TSSUBNET=255.255.255.0;+TSGW=192.168.1.1;+TSBAUD=115200;+TSSCA=+8613800100500;+TSDNS=8.8.8.8;"
        "+TSPT=1;+TSID=ID42;+TSCRCODE=86;+TSCM=0;\r\n",
        "AT+TSMAC=0123456789AB;+TSLIPADDR=192.168.1.24;+TSLPORT=1234;+TSRIPADDR=192.168.1.100;+TSRPORT=5678;"
        "+TSSUBNET=255.255.255.0;+TSGW=192.168.1.1;+TSBAUD=115200;+TSSCA=+8613800100500;+TSDNS=8.8.8.8;"
        "+TSPT=1;+TSID=ID42;+TSCRCODE=86;\r\n");

    QStringList noSca = kTypicalValues;
    // Positions 8, 10 and 13 are the SMS centre, the mode and the 4G mode. An empty value keeps
    // its tag, giving "+TSSCA=;", and position 13 shows up in the full command alone.
    noSca[8] = QString();
    noSca[10] = QStringLiteral("0");
    noSca[13] = QStringLiteral("1");
    row("empty SMS centre, UDP, telecom-card mode on", noSca,
        "AT+TSMAC=0123456789AB;+TSLIPADDR=192.168.1.24;+TSLPORT=1234;+TSRIPADDR=192.168.1.100;+TSRPORT=5678;"
        "+TSSUBNET=255.255.255.0;+TSGW=192.168.1.1;+TSBAUD=115200;+TSSCA=;+TSDNS=8.8.8.8;"
        "+TSPT=0;+TSID=ID42;+TSCRCODE=86;+TSCM=1;\r\n",
        "AT+TSMAC=0123456789AB;+TSLIPADDR=192.168.1.24;+TSLPORT=1234;+TSRIPADDR=192.168.1.100;+TSRPORT=5678;"
        "+TSSUBNET=255.255.255.0;+TSGW=192.168.1.1;+TSBAUD=115200;+TSSCA=;+TSDNS=8.8.8.8;"
        "+TSPT=0;+TSID=ID42;+TSCRCODE=86;\r\n");

    // The empty list is padded by setValues. Every tag must still be sent, in the usual order.
    row("all empty", QStringList(),
        "AT+TSMAC=;+TSLIPADDR=;+TSLPORT=;+TSRIPADDR=;+TSRPORT=;+TSSUBNET=;+TSGW=;+TSBAUD=;+TSSCA=;+TSDNS=;"
        "+TSPT=;+TSID=;+TSCRCODE=;+TSCM=;\r\n",
        "AT+TSMAC=;+TSLIPADDR=;+TSLPORT=;+TSRIPADDR=;+TSRPORT=;+TSSUBNET=;+TSGW=;+TSBAUD=;+TSSCA=;+TSDNS=;"
        "+TSPT=;+TSID=;+TSCRCODE=;\r\n");

    QStringList asTyped = kTypicalValues;
    // Composing neither escapes nor refuses anything: "AB;CD" goes out as it stands, and a reader
    // of the command would take "CD" for a field of its own. Finding such values is the task of
    // FindUnsafeValue.
    asTyped[0] = QStringLiteral("AB;CD");
    asTyped[12] = QString::fromLatin1(" 8\xe9 ");
    row("values go as typed", asTyped,
        "AT+TSMAC=AB;CD;+TSLIPADDR=192.168.1.24;+TSLPORT=1234;+TSRIPADDR=192.168.1.100;+TSRPORT=5678;"
        "+TSSUBNET=255.255.255.0;+TSGW=192.168.1.1;+TSBAUD=115200;+TSSCA=+8613800100500;+TSDNS=8.8.8.8;"
        "+TSPT=1;+TSID=ID42;+TSCRCODE= 8\xe9 ;+TSCM=0;\r\n",
        "AT+TSMAC=AB;CD;+TSLIPADDR=192.168.1.24;+TSLPORT=1234;+TSRIPADDR=192.168.1.100;+TSRPORT=5678;"
        "+TSSUBNET=255.255.255.0;+TSGW=192.168.1.1;+TSBAUD=115200;+TSSCA=+8613800100500;+TSDNS=8.8.8.8;"
        "+TSPT=1;+TSID=ID42;+TSCRCODE= 8\xe9 ;\r\n");
}

void TestSetCommand::compose()
{
    QFETCH(QStringList, values);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, networkSideCommand);
    // Compared as bytes, since that is how the command is sent. The call without an edition must
    // give the same text as the one for Full.
    QCOMPARE(ComposeSetCommand(setValues(values)).toLatin1(), command);
    QCOMPARE(ComposeSetCommand(setValues(values), DeviceEdition::Full).toLatin1(), command);
    QCOMPARE(ComposeSetCommand(setValues(values), DeviceEdition::NetworkSide).toLatin1(), networkSideCommand);
}

void TestSetCommand::carriedFieldsByEdition()
{
    // What a save waits for: every field of the command it sent, and for a
    // network-side device none of the full edition's own.
    QStringList full;
    QStringList networkSide;
    const AckSet fullSet = carriedFields(DeviceEdition::Full);
    const AckSet netSet = carriedFields(DeviceEdition::NetworkSide);
    for (int i = 0; i < kSetFieldCount; ++i) {
        const QString name = QString::fromLatin1(recordField(setFields()[static_cast<size_t>(i)].field)->name);
        if (fullSet.test(static_cast<size_t>(i)))
            full << name;
        if (netSet.test(static_cast<size_t>(i)))
            networkSide << name;
    }
    // The full list is as long as the build's table, 14 or 13 names. The network-side list below
    // is 13 long in either build, because even the full build must not wait for "+TSCM" from such
    // a device.
    QCOMPARE(full, kSetFieldRecordNames.mid(0, kSetFieldCount));
    QCOMPARE(networkSide, kSetFieldRecordNames.mid(0, 13));
}

void TestSetCommand::commandShape()
{
    const QString command = ComposeSetCommand(setValues(kTypicalValues));
    QVERIFY(command.startsWith(u"AT+TSMAC="));
    QVERIFY(command.endsWith(u";\r\n"));
    // A single CR at the end is what lets the reply parser take the entire command as its first
    // line in readsBackAsAReply.
    QCOMPARE(command.count(u'\r'), 1);
    QCOMPARE(command.count(u'\n'), 1);
    // One ";" closes each field, the last included. The count works because no typical value holds
    // a ";" itself.
    QCOMPARE(command.count(u';'), kSetFieldCount);
    QCOMPARE(command.contains(u"+TSCM="), !kNetworkSide);
    // "+VER" is a tag of the reply that the command does not carry: the version is read from the
    // device but not written.
    QVERIFY(!command.contains(u"+VER"));
}

void TestSetCommand::readsBackAsAReply()
{
    // The set command shares the reply's tags: read by the reply parser it
    // gives the record that a successful save leaves behind.
    QStringList values;
    // Each text is different, from "v0" to "v13", so two swapped fields would show. Position 10 is
    // the mode, which the parser accepts only as a number.
    for (int i = 0; i < 14; ++i)
        values << (i == 10 ? QStringLiteral("1") : QStringLiteral("v%1").arg(i));
    const QString command = ComposeSetCommand(setValues(values));

    FieldValues expected;
    for (int i = 0; i < kSetFieldCount; ++i)
        expected.insert(kSetFieldRecordNames[i], values[i]);
    const ParseResult parsed = ParseDeviceReply(command + QStringLiteral("OK\r\n"));
    QVERIFY(parsed);
    // The maps must be equal as wholes, so a field set by mistake, such as the version, fails the
    // test as much as a missing one.
    NC_COMPARE_VALUES(valuesOf(*parsed.record), expected);

    QStringList saveFields;
    for (const SetField& f : setFields())
        saveFields << QString::fromLatin1(recordField(f.field)->name);
    // Checks the table's own order apart from the values. Index i of SetValues has to mean the
    // same record field for the composer, the save and these tests.
    QCOMPARE(saveFields, kSetFieldRecordNames.mid(0, kSetFieldCount));
}

void TestSetCommand::saveCommand()
{
    QCOMPARE(ComposeSaveCommand().toLatin1(), QByteArray("AT&W\r\n"));
    QCOMPARE(QByteArray(kQuery), QByteArray("AT+TSQ\r\n"));
}

// ---------------------------------------------------------------------------

class TestAckTokens : public QObject {
    Q_OBJECT
private slots:
    void tokens_data();
    void tokens();
};

void TestAckTokens::tokens_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("acknowledgement");
    QTest::addColumn<QStringList>("fields");

    // Each row: name, datagram, whether it is an acknowledgement, the fields
    // whose tokens it holds in the full and in the network-side edition.
    const auto row = [](const char* name, const QByteArray& datagram, bool ack, const QStringList& full,
                        const QStringList& net) {
        // The field names are sorted here because fieldNames sorts what was found.
        QTest::newRow(name) << datagram << ack << sorted(kNetworkSide ? net : full);
    };
    const auto both = [&](const char* name, const QByteArray& datagram, bool ack, const QStringList& fields) {
        row(name, datagram, ack, fields, fields);
    };

    // In command order with "+TSCM" last; the row of all tokens depends on this when it cuts the
    // list to 13.
    const struct {
        const char* token;
        const char* field;
    } tokens[] = {
        {"+TSMAC", "MAC"},           {"+TSLIPADDR", "LocalIPAddr"}, {"+TSLPORT", "LocalPort"},
        {"+TSRIPADDR", "RemoteIPAddr"}, {"+TSRPORT", "RemotePort"}, {"+TSSUBNET", "SubNetMask"},
        {"+TSGW", "GateWay"},        {"+TSBAUD", "BaudRate"},       {"+TSSCA", "Sca"},
        {"+TSDNS", "DNS"},           {"+TSPT", "Pt"},               {"+TSID", "ID"},
        {"+TSCRCODE", "CRCode"},     {"+TSCM", "CDMAMode"},
    };
    QByteArray allTokens;
    QStringList allFields;
    for (const auto& t : tokens) {
        // Puts an "OK" CR LF behind each token, so the joined datagram holds fourteen of them and
        // must still count as one acknowledgement.
        allTokens += QByteArray(t.token) + ":OK\r\n";
        allFields << QString::fromLatin1(t.field);
        const QByteArray name = QByteArray("only ") + t.token;
        const QStringList one{QString::fromLatin1(t.field)};
        // "+TSCM" confirms nothing network-side: that edition sends no field 14.
        row(name.constData(), QByteArray(t.token) + "\r\nOK\r\n", true, one,
            QByteArray(t.token) == "+TSCM" ? QStringList() : one);
    }
    // The cut comes before the sorting inside row, while "CDMAMode" is still the last name. After
    // sorting, the first 13 would be the wrong ones.
    row("all fourteen in one datagram", allTokens, true, allFields, allFields.mid(0, 13));
    // The answer to "AT&W" is an acknowledgement that confirms no field, so an empty token set
    // does not mean that the datagram was no acknowledgement.
    both("the save's answer", "OK\r\n", true, {});
    both("OK LF only", "OK\n", false, {});
    // The token search finds both fields although the text is no acknowledgement. The two
    // questions are separate, and a caller that skips IsAcknowledgement would take this text, or
    // the echo two rows below, for a confirmation.
    both("tokens with OK LF only", "+TSMAC+TSGW OK\n", false, {u"MAC"_s, u"GateWay"_s});
    both("tokens with lower-case ok", "+TSMAC ok\r\n", false, {u"MAC"_s});
    both("echo of a set command", "AT+TSMAC=0123456789AB;+TSGW=1;\r\nOK\r\n", false, {u"MAC"_s, u"GateWay"_s});
    both("a token twice", "+TSGW=1;+TSGW=2\r\nOK\r\n+TSGW\r\n", true, {u"GateWay"_s});
    both("neighbouring tokens", "+TSLPORT+TSRPORT\r\nOK\r\n", true, {u"LocalPort"_s, u"RemotePort"_s});
    both("lower-case token", "+tsmac\r\nOK\r\n", true, {});
    both("token without its +", "TSMAC\r\nOK\r\n", true, {});
    // The search needs the token in one piece; characters on both sides of a line break are not
    // joined.
    both("token split by a line break", "+TS\r\nMAC OK\r\n", true, {});
    both("values around tokens", "+TSMAC=0123456789AB;+TSPT=1\r\nOK\r\n", true, {u"MAC"_s, u"Pt"_s});
}

void TestAckTokens::tokens()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, acknowledgement);
    QFETCH(QStringList, fields);
    const QString text = wire(datagram);
    QCOMPARE(IsAcknowledgement(text), acknowledgement);
    QCOMPARE(fieldNames(FindAckTokens(text)), fields);
}

// ---------------------------------------------------------------------------

class TestUnsafeValue : public QObject {
    Q_OBJECT
private slots:
    void find_data();
    void find();
    void unsendable_data();
    void unsendable();
};

void TestUnsafeValue::unsendable_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("unsendable");  // -1: none
    QTest::newRow("typical") << kTypicalValues << -1;
    QStringList latin1 = kTypicalValues;
    // 0xFF is the highest character that still fits in one byte, so this row lies exactly on the
    // limit.
    latin1[8] = QString::fromLatin1("\xe9\xff");
    QTest::newRow("Latin-1 goes as one byte each") << latin1 << -1;
    QStringList chinese = kTypicalValues;
    chinese[8] = QStringLiteral("短信");
    QTest::newRow("Chinese in the SMS centre") << chinese << 8;
    QStringList first = kTypicalValues;
    // The euro sign, U+20AC, lies beyond Latin-1. Position 12 holds such a character too, but the
    // lower position has to be reported.
    first[0] = QStringLiteral("00112233445\u20ac");
    first[12] = QStringLiteral("\u4e2d");
    QTest::newRow("the first of two") << first << 0;
}

void TestUnsafeValue::unsendable()
{
    QFETCH(QStringList, values);
    QFETCH(int, unsendable);
    // The column is a plain int, so -1 stands for "nothing found"; a real result starts at 0.
    QCOMPARE(FindUnsendableValue(setValues(values)).value_or(-1), unsendable);
}

void TestUnsafeValue::find_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("unsafe");  // -1: none

    QTest::newRow("typical") << kTypicalValues << -1;
    QTest::newRow("all empty") << QStringList() << -1;
    QStringList harmless = kTypicalValues;
    // "AT", "=" and a whole tag inside a value do not end the field, so they are let through. Only
    // ";", CR and LF count.
    harmless[0] = QStringLiteral("AT=+TSMAC ");
    harmless[12] = QString::fromLatin1("\xe9\t");
    QTest::newRow("other punctuation") << harmless << -1;

    // Three rows for every field, 42 in the full build and 39 in the network-side build, so no
    // position is left out of the search.
    for (int field = 0; field < kSetFieldCount; ++field) {
        for (const char* bad : {";", "\r", "\n"}) {
            QStringList values = kTypicalValues;
            values[field] = QStringLiteral("a") + QString::fromLatin1(bad) + QStringLiteral("b");
            // The name counts fields from 1 while the expected index counts from 0: the row "1 CR"
            // expects 0.
            const QByteArray name = QByteArray::number(field + 1) + ' ' + (bad[0] == ';' ? "\";\"" : bad[0] == '\r' ? "CR" : "LF");
            QTest::newRow(name.constData()) << values << field;
        }
    }
    QStringList two = kTypicalValues;
    // Position 3 holds an LF and position 9 a ";". The order of the fields decides, not the kind
    // of character.
    two[3] = QStringLiteral("\n");
    two[9] = QStringLiteral(";");
    QTest::newRow("the first of two") << two << 3;
}

void TestUnsafeValue::find()
{
    QFETCH(QStringList, values);
    QFETCH(int, unsafe);
    QCOMPARE(FindUnsafeValue(setValues(values)).value_or(-1), unsafe);
}

// ---------------------------------------------------------------------------

// What a save may not write, and what it asks about first.
class TestSaveRules : public QObject {
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void question();
    void labelsOfEveryField();
};

namespace {

// Command positions of the values that the rules look at.
enum Slot { kMac = 0, kLocalIp = 1, kLocalPort = 2, kRemoteIp = 3, kRemotePort = 4, kMask = 5, kGateway = 6,
            kSca = 8, kDns = 9, kMode = 10, kId = 11, kCountry = 12 };

// Changes the named positions of a fresh copy of kTypicalValues, so a row shows just what differs
// from a valid save. The order of the pairs has no effect unless a position is named twice.
QStringList with(std::initializer_list<std::pair<Slot, QString>> changes)
{
    QStringList values = kTypicalValues;
    for (const auto& [slot, value] : changes)
        values[slot] = value;
    return values;
}

}  // namespace

void TestSaveRules::check_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<bool>("idEditable");
    QTest::addColumn<QString>("refusal");  // empty: none
    QTest::addColumn<QStringList>("findings");

    const QStringList none;
    auto refused = [&](const char* name, const QStringList& values, const QString& refusal) {
        // A refused row also expects an empty list of findings: a save that cannot go ahead asks
        // nothing.
        QTest::newRow(name) << values << none << false << refusal << none;
    };
    auto passes = [&](const char* name, const QStringList& values) {
        QTest::newRow(name) << values << none << false << QString() << none;
    };
    auto asks = [&](const char* name, const QStringList& values, const QStringList& others, const QStringList& findings) {
        // With an empty findings list, such a row expects that the save passes without a question
        // in spite of the other devices' addresses.
        QTest::newRow(name) << values << others << false << QString() << findings;
    };
    // An ending, not a full message: the rows put the field's label in front of it. The port text
    // below works the same way, while the mask, device address and mode texts are complete.
    const QString format = QStringLiteral("格式错误！请重新填写！");
    const QString badMask = QStringLiteral("子网掩码错误！请重新填写！");
    const QString badLocal = QStringLiteral("本地IP地址错误！请重新填写！");
    const QString noMode = QStringLiteral("请选择通信模式！");
    const QString port = QStringLiteral("必须是1到65535之间的整数！");

    passes("typical", kTypicalValues);

    // The MAC length, then values that would break the command or not survive it.
    refused("MAC of 11", with({{kMac, u"0123456789A"_s}}), QStringLiteral("物理地址错误！请重新填写！"));
    // Both values are bad, and the message must be that of the MAC: its length is checked before
    // the addresses.
    refused("MAC of 13 before a bad address", with({{kMac, u"0123456789ABC"_s}, {kLocalIp, u"1.2"_s}}),
            QStringLiteral("物理地址错误！请重新填写！"));
    refused("semicolon in the SMS centre", with({{kSca, u"+86;1"_s}}),
            QStringLiteral("短信中心的内容不能含有分号(;)或换行符，请重新填写！"));
    // The ID cannot be edited in this row, so the message says that the device reported it. The
    // row below has the same fault in an ID that was typed, and there the message asks for it to
    // be filled in again.
    refused("reported ID with a line feed", with({{kId, u"NC\n1"_s}}),
            QStringLiteral("设备报告的硬件ID含有分号(;)或换行符，不能原样写回设备，无法保存设置！"));
    QTest::newRow("typed ID with a semicolon") << with({{kId, u"NC;1"_s}}) << none << true
                                               << QStringLiteral("硬件ID的内容不能含有分号(;)或换行符，请重新填写！") << none;
    // The value holds the first character twice, at its start and its end, but the message names
    // it once, in order of first appearance.
    refused("Chinese named once each", with({{kSca, u"+86短信中心短"_s}}),
            QStringLiteral("短信中心不能含有设备无法接收的字符“短信中心”，请重新填写！"));
    // U+1F600 takes two UTF-16 units. Handled unit by unit, the message would show two broken
    // halves instead of one character.
    refused("a surrogate pair is one character", with({{kCountry, u"8\U0001F600\U0001F600"_s}}),
            QStringLiteral("国家或地区代码不能含有设备无法接收的字符“\U0001F600”，请重新填写！"));
    // Ten different characters are typed; the message names eight and puts an ellipsis in place of
    // the other two.
    refused("eight named, then an ellipsis", with({{kSca, u"一二三四五六七八九十"_s}}),
            QStringLiteral("短信中心不能含有设备无法接收的字符“一二三四五六七八…”，请重新填写！"));
    passes("é and ü go as one byte each", with({{kCountry, u"éü"_s}, {kSca, u"\u00ff"_s}}));

    // Addresses: four numbers 0-255, in the panel's order.
    refused("half-typed local address", with({{kLocalIp, u"10.77."_s}}), QStringLiteral("本地IP地址") + format);
    refused("empty mask", with({{kMask, u""_s}}), QStringLiteral("子网掩码") + format);
    refused("gateway with a fifth part", with({{kGateway, u"1.2.3.4.5"_s}}), QStringLiteral("默认网关") + format);
    refused("remote number above 255", with({{kRemoteIp, u"192.168.1.256"_s}}), QStringLiteral("远程IP地址") + format);
    // "08" is refused even though its value is in range, so a number has to be written without
    // leading zeros.
    refused("DNS with a leading zero", with({{kDns, u"8.8.08.8"_s}}), QStringLiteral("DNS服务器") + format);
    refused("DNS with a space", with({{kDns, u" 8.8.8.8"_s}}), QStringLiteral("DNS服务器") + format);
    // The mask is reported although the DNS address is listed first, because the rules go by their
    // own order and not by that of the changes.
    refused("the first of two bad addresses", with({{kDns, u"x"_s}, {kMask, u"255.255"_s}}), QStringLiteral("子网掩码") + format);
    refused("a bad address before a bad mode", with({{kMode, u"-1"_s}, {kGateway, u""_s}}), QStringLiteral("默认网关") + format);

    // The mask.
    refused("mask with a hole", with({{kMask, u"255.0.255.0"_s}}), badMask);
    // The one-bits of a mask must run from the left without a gap. The last byte here is 00000001,
    // a single one behind seven zeros.
    refused("mask with a stray one", with({{kMask, u"255.255.255.1"_s}}), badMask);
    // This mask has no gap but no one-bits either, and is refused with the same message.
    refused("empty mask 0.0.0.0", with({{kMask, u"0.0.0.0"_s}}), badMask);
    refused("bad mask before a bad device address", with({{kMask, u"0.255.255.255"_s}, {kLocalIp, u"0.0.0.0"_s}}), badMask);

    // The device's own address.
    refused("device address 0.0.0.0", with({{kLocalIp, u"0.0.0.0"_s}}), badLocal);
    refused("device address the limited broadcast", with({{kLocalIp, u"255.255.255.255"_s}}), badLocal);
    refused("device address on the loopback", with({{kLocalIp, u"127.1.2.3"_s}}), badLocal);
    refused("device address multicast", with({{kLocalIp, u"224.0.0.1"_s}}), badLocal);
    // On a /32 neither is its subnet's first or last address: the multicast
    // range alone decides.
    refused("device address the first of multicast",
            with({{kLocalIp, u"224.0.0.0"_s}, {kMask, u"255.255.255.255"_s}, {kGateway, u"0.0.0.0"_s}, {kRemoteIp, u"0.0.0.0"_s}}),
            badLocal);
    passes("device address the last below multicast",
           with({{kLocalIp, u"223.255.255.255"_s}, {kMask, u"255.255.255.255"_s}, {kGateway, u"0.0.0.0"_s}, {kRemoteIp, u"0.0.0.0"_s}}));
    refused("device address reserved", with({{kLocalIp, u"240.1.2.3"_s}}), badLocal);
    refused("network address of a /24", with({{kLocalIp, u"192.168.1.0"_s}}), badLocal);
    refused("broadcast address of a /24", with({{kLocalIp, u"192.168.1.255"_s}}), badLocal);
    refused("network address of a /30",
            with({{kLocalIp, u"10.0.0.4"_s}, {kMask, u"255.255.255.252"_s}, {kGateway, u"10.0.0.5"_s}}), badLocal);
    refused("broadcast address of a /30",
            with({{kLocalIp, u"10.0.0.7"_s}, {kMask, u"255.255.255.252"_s}, {kGateway, u"10.0.0.5"_s}}), badLocal);
    passes("/31: both addresses are the devices'",
           with({{kLocalIp, u"10.0.0.0"_s}, {kMask, u"255.255.255.254"_s}, {kGateway, u"10.0.0.1"_s}}));
    passes("/32: the one address",
           with({{kLocalIp, u"10.0.0.5"_s}, {kMask, u"255.255.255.255"_s}, {kGateway, u"0.0.0.0"_s}, {kRemoteIp, u"0.0.0.0"_s}}));
    passes("lowest and highest host of a /24",
           with({{kLocalIp, u"192.168.1.254"_s}, {kGateway, u"192.168.1.1"_s}, {kRemoteIp, u"192.168.1.1"_s}}));

    // The mode, then the ports.
    refused("no mode chosen", with({{kMode, u"-1"_s}}), noMode);
    refused("a mode the device lacks", with({{kMode, u"2"_s}}), noMode);
    // Mode and local port are both bad; the mode is checked first.
    refused("a bad mode before a bad port", with({{kMode, u""_s}, {kLocalPort, u"0"_s}}), noMode);
    refused("empty local port", with({{kLocalPort, u""_s}}), QStringLiteral("本地端口") + port);
    refused("local port 0", with({{kLocalPort, u"0"_s}}), QStringLiteral("本地端口") + port);
    refused("local port 65536", with({{kLocalPort, u"65536"_s}}), QStringLiteral("本地端口") + port);
    // A port is made of digits alone. Ordinary number parsing would accept "+80", so the sign
    // needs a check of its own.
    refused("local port with a sign", with({{kLocalPort, u"+80"_s}}), QStringLiteral("本地端口") + port);
    refused("remote port with a letter", with({{kRemotePort, u"80x"_s}}), QStringLiteral("远程端口") + port);
    refused("remote port negative", with({{kRemotePort, u"-1"_s}}), QStringLiteral("远程端口") + port);
    refused("both ports: the local first", with({{kRemotePort, u"0"_s}, {kLocalPort, u" 1"_s}}), QStringLiteral("本地端口") + port);
    passes("ports 1 and 65535", with({{kLocalPort, u"1"_s}, {kRemotePort, u"65535"_s}}));

    // Findings, only when nothing is refused.
    asks("gateway outside the /24", with({{kGateway, u"10.77.1.1"_s}}), none,
         {QStringLiteral("默认网关10.77.1.1不在本设备的子网192.168.1.0/24内")});
    asks("gateway outside the /16",
         with({{kLocalIp, u"10.77.3.5"_s}, {kMask, u"255.255.0.0"_s}, {kGateway, u"10.78.0.1"_s}, {kRemoteIp, u"10.77.0.9"_s}}), none,
         {QStringLiteral("默认网关10.78.0.1不在本设备的子网10.77.0.0/16内")});
    asks("address another device uses", kTypicalValues, {u"192.168.1.23"_s, u"192.168.1.24"_s},
         {QStringLiteral("本地IP地址192.168.1.24已被列表中的另一台设备使用")});
    asks("remote outside without a gateway", with({{kGateway, u"0.0.0.0"_s}, {kRemoteIp, u"192.168.2.100"_s}}), none,
         {QStringLiteral("远程IP地址192.168.2.100不在本设备的子网内，也没有设置默认网关")});
    // The device's address comes before the remote address. Together with the next row this fixes
    // the order: gateway, device address, remote address. A gateway outside the subnet and a
    // missing gateway exclude each other, so one row cannot show all three.
    asks("every finding in order",
         with({{kLocalIp, u"10.0.0.2"_s}, {kGateway, u"0.0.0.0"_s}, {kRemoteIp, u"8.8.8.8"_s}}), {u"10.0.0.2"_s},
         {QStringLiteral("本地IP地址10.0.0.2已被列表中的另一台设备使用"),
          QStringLiteral("远程IP地址8.8.8.8不在本设备的子网内，也没有设置默认网关")});
    asks("gateway and address in order", with({{kGateway, u"10.0.0.1"_s}}), {u"192.168.1.24"_s},
         {QStringLiteral("默认网关10.0.0.1不在本设备的子网192.168.1.0/24内"),
          QStringLiteral("本地IP地址192.168.1.24已被列表中的另一台设备使用")});
    passes("remote reached through the gateway", with({{kRemoteIp, u"8.8.8.8"_s}}));
    passes("remote inside without a gateway", with({{kGateway, u"0.0.0.0"_s}, {kRemoteIp, u"192.168.1.7"_s}}));
    passes("no remote and no gateway", with({{kGateway, u"0.0.0.0"_s}, {kRemoteIp, u"0.0.0.0"_s}}));
    passes("remote the limited broadcast", with({{kGateway, u"0.0.0.0"_s}, {kRemoteIp, u"255.255.255.255"_s}}));
    asks("another address is no finding", kTypicalValues, {u"192.168.1.240"_s, u"192.168.1.2"_s}, none);
    // Without the empty remote port this save would raise two findings, the gateway outside the
    // subnet and the address already in use. The refusal must suppress both.
    QTest::newRow("a refusal asks nothing") << with({{kGateway, u"10.0.0.1"_s}, {kRemotePort, u""_s}})
                                            << QStringList{u"192.168.1.24"_s} << false
                                            << QStringLiteral("远程端口") + port << none;
}

void TestSaveRules::check()
{
    QFETCH(QStringList, values);
    QFETCH(QStringList, others);
    QFETCH(bool, idEditable);
    QFETCH(QString, refusal);
    QFETCH(QStringList, findings);
    const SaveVerdict verdict = CheckSave(setValues(values), SaveContext{others, idEditable});
    QCOMPARE(verdict.refusal.value_or(QString()), refusal);
    // value_or turns a missing refusal into an empty text, so the line above cannot tell the two
    // apart. This one makes sure that a refused save has a message to show.
    QCOMPARE(verdict.refused(), !refusal.isEmpty());
    // Compared as a list, so the order of the findings counts as well as their text.
    QCOMPARE(verdict.findings, findings);
    QCOMPARE(verdict.needsConfirmation(), !findings.isEmpty());
}

void TestSaveRules::question()
{
    // Each finding gets a line of its own between the opening sentence and the closing question.
    QCOMPARE(SaveQuestion({QStringLiteral("a"), QStringLiteral("b")}),
             QStringLiteral("保存这些设置可能使设备无法正常工作：\na\nb\n仍要保存吗？"));
}

void TestSaveRules::labelsOfEveryField()
{
    // Every field that a refusal can name has the panel's label.
    QStringList labels;
    for (const SetField& f : setFields())
        labels << FieldLabel(f.field);
    QStringList expected = {u"MAC地址"_s, u"本地IP地址"_s, u"本地端口"_s, u"远程IP地址"_s, u"远程端口"_s, u"子网掩码"_s, u"默认网关"_s,
                            u"串口波特率"_s, u"短信中心"_s, u"DNS服务器"_s, u"通信模式"_s, u"硬件ID"_s, u"国家或地区代码"_s, u"4G电信卡模式"_s};
    // The label of the 4G mode stands last and is cut off in the network-side build, whose table
    // has 13 fields.
    QCOMPARE(labels, expected.mid(0, kSetFieldCount));
}

// ---------------------------------------------------------------------------

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    // qExec returns the number of failed tests, which is summed so that one failing class does not
    // keep the later ones from running. Each test object is a temporary that is gone before the
    // next one is made.
    const auto run = [&](QObject&& test) { failed += QTest::qExec(&test, argc, argv); };
    run(TestDatagramKind());
    run(TestParseDeviceReply());
    run(TestSetCommand());
    run(TestAckTokens());
    run(TestUnsafeValue());
    run(TestSaveRules());
    // The sum itself would be a poor exit code: many systems keep only its low 8 bits, and 256
    // failures would then look like success.
    return failed == 0 ? 0 : 1;
}

#include "tst_protocol.moc"
