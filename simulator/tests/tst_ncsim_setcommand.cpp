/*
 * Checks, without a process or a socket, how a set command is split into fields and how those
 * fields are laid over a device's settings. Parsing keeps the fields in the order of the command,
 * unknown tags included, and gives no result when the command is malformed. Applying then changes
 * what the command names and leaves the rest as it was.
 */
#include <core/ConfigTexts.h>

#include <QTest>

using namespace ncsim;

// Lets a field list travel through the test table as a column value.
Q_DECLARE_METATYPE(QList<ncsim::SetField>)

// The device's reading of the set command and its taking over on "AT&W".
class TestSetCommand : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void applyKeepsWhatTheCommandLacks();
};

void TestSetCommand::parse_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<SetField>>("fields");

    const QByteArray full = "AT+TSMAC=AABBCCDDEEFF;+TSLIPADDR=127.0.0.2;+TSLPORT=1234;+TSRIPADDR=127.0.0.9;"
                            "+TSRPORT=8000;+TSSUBNET=255.255.255.0;+TSGW=127.0.0.1;+TSBAUD=9600;+TSSCA=;"
                            "+TSDNS=127.0.0.1;+TSPT=1;+TSID=NC1;+TSCRCODE=86;+TSCM=0;\r\n";
    const QList<SetField> fullFields{
        {"+TSMAC", "AABBCCDDEEFF"}, {"+TSLIPADDR", "127.0.0.2"}, {"+TSLPORT", "1234"}, {"+TSRIPADDR", "127.0.0.9"},
        {"+TSRPORT", "8000"}, {"+TSSUBNET", "255.255.255.0"}, {"+TSGW", "127.0.0.1"}, {"+TSBAUD", "9600"},
        {"+TSSCA", ""}, {"+TSDNS", "127.0.0.1"}, {"+TSPT", "1"}, {"+TSID", "NC1"}, {"+TSCRCODE", "86"}, {"+TSCM", "0"}};
    QTest::newRow("full edition, 14 fields") << full << true << fullFields;

    QByteArray network = full;
    // Taking the last field out of the full text leaves the first 13 expected fields, so both rows
    // share one list.
    network.replace("+TSCM=0;", "");
    QTest::newRow("network-side edition, 13 fields") << network << true << fullFields.first(13);

    // A semicolon ends a value only where a new tag or the end of the command follows:
    // "AB;CD;+TSSCA" gives "AB;CD", and "+86;;+TSID" gives "+86;".
    QTest::newRow("semicolon inside a value stays in it")
        << QByteArray("AT+TSMAC=AB;CD;+TSSCA=+86;;+TSID=x;y\r\n") << true
        << QList<SetField>{{"+TSMAC", "AB;CD"}, {"+TSSCA", "+86;"}, {"+TSID", "x;y"}};
    QTest::newRow("unknown tag kept for its acknowledgement")
        << QByteArray("AT+TSMAC=1;+TSFOO=2;\r\n") << true << QList<SetField>{{"+TSMAC", "1"}, {"+TSFOO", "2"}};
    QTest::newRow("text after CR LF is not read")
        << QByteArray("AT+TSMAC=1;\r\n+TSID=2;\r\n") << true << QList<SetField>{{"+TSMAC", "1"}};
    // In the rejected rows the field list is only a filler, because parse() compares fields only
    // when there is a result.
    QTest::newRow("no CR LF") << QByteArray("AT+TSMAC=1;") << false << QList<SetField>{};
    QTest::newRow("CR without LF") << QByteArray("AT+TSMAC=1;\rX") << false << QList<SetField>{};
    QTest::newRow("query is not a set command") << QByteArray("AT+TSQ\r\n") << false << QList<SetField>{};
    QTest::newRow("small letters") << QByteArray("at+tsmac=1;\r\n") << false << QList<SetField>{};
}

void TestSetCommand::parse()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(QList<SetField>, fields);
    const auto command = parseSetCommand(data);
    QCOMPARE(command.has_value(), valid);
    if (command)
        QCOMPARE(command->fields, fields);
}

void TestSetCommand::applyKeepsWhatTheCommandLacks()
{
    DeviceSettings s = generatedSettings(4, QStringLiteral("127.0.0.6"));
    // A copy taken before the change is the reference for the fields the command leaves out.
    const DeviceSettings before = s;
    const auto command = parseSetCommand("AT+TSMAC=00000000000A;+TSSCA=;+TSPT=1;+TSFOO=9;\r\n");
    QVERIFY(command);
    applySetCommand(s, *command);
    QCOMPARE(s.value(Field::MAC), QByteArray("00000000000A"));
    QCOMPARE(s.value(Field::Sca), QByteArray());
    QCOMPARE(s.value(Field::Pt), QByteArray("1"));
    // None of these four is named in the command, so each must still equal its earlier value.
    for (const Field f : {Field::LocalIPAddr, Field::CDMAMode, Field::Ver, Field::ID})
        QCOMPARE(s.value(f), before.value(f));
}

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestSetCommand)
#include "tst_ncsim_setcommand.moc"
