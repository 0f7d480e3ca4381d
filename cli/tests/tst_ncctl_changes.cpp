// What set and apply write: the names a user may write, and a device's values
// with the changes, as the set command of the device's firmware carries them;
// a change that the firmware or the field cannot take is refused with the
// field named.

#include <cli/Changes.h>

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The device starts from known values, so a row can name just its changes and compare the whole
// command. With full false the 4G mode is a null string, as for a device that reports none.
ncctl::Device device(bool full)
{
    ncctl::Device d;
    d.address = u"10.77.1.1"_s;
    d.full = full;
    using tidewell::Field;
    const QList<std::pair<Field, QString>> values = {
        {Field::MAC, u"02A0C6000001"_s},      {Field::LocalIPAddr, u"10.77.1.1"_s}, {Field::LocalPort, u"1234"_s},
        {Field::RemoteIPAddr, u"10.77.0.1"_s}, {Field::RemotePort, u"1000"_s},      {Field::SubNetMask, u"255.255.0.0"_s},
        {Field::GateWay, u"10.77.0.254"_s},   {Field::BaudRate, u"115200"_s},      {Field::Sca, u""_s},
        {Field::DNS, u"10.77.0.254"_s},       {Field::ID, u"1"_s},                 {Field::CRCode, u"86"_s},
        {Field::CDMAMode, full ? u"0"_s : QString()},
    };
    for (const auto& [field, value] : values)
        d.record.setText(field, value);
    // The mode is set apart from the list because the record takes it as a number through setPt,
    // not as text through setText.
    d.record.setPt(0);
    return d;
}

// The device's command before any change.
QString unchanged(bool full)
{
    // Each field ends in a semicolon, even the empty +TSSCA=;, so the semicolons count the fields:
    // 13 for the network side and 14 with +TSCM. applyChanges relies on this for its last check,
    // so no value in a row may contain a semicolon.
    return u"AT+TSMAC=02A0C6000001;+TSLIPADDR=10.77.1.1;+TSLPORT=1234;+TSRIPADDR=10.77.0.1;+TSRPORT=1000;"
           "+TSSUBNET=255.255.0.0;+TSGW=10.77.0.254;+TSBAUD=115200;+TSSCA=;+TSDNS=10.77.0.254;+TSPT=0;+TSID=1;"
           "+TSCRCODE=86;"_s
           + (full ? u"+TSCM=0;"_s : QString()) + u"\r\n"_s;
}

}  // namespace

class TestChanges : public QObject {
    Q_OBJECT
private slots:
    void refuseName_data();
    void refuseName();
    void applyChanges_data();
    void applyChanges();
};

void TestChanges::refuseName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal");  // empty: the name may be written

    // Names match by exact case: localIp may be written, while localIP below is an unknown field.
    QTest::newRow("a field") << u"localIp"_s << QString();
    QTest::newRow("the full edition's field") << u"cdmaMode"_s << QString();
    QTest::newRow("the sender of the reply") << u"address"_s << u"address是应答的发送者，只能读取，不能设置。"_s;
    QTest::newRow("the firmware version") << u"version"_s << u"version只能读取，不能设置。"_s;
    QTest::newRow("no such field") << u"localIP"_s << u"未知字段：localIP"_s;
    QTest::newRow("the record's own name") << u"LocalIPAddr"_s << u"未知字段：LocalIPAddr"_s;
}

void TestChanges::refuseName()
{
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    QCOMPARE(ncctl::refuseName(name).value_or(QString()), refusal);
}

void TestChanges::applyChanges_data()
{
    QTest::addColumn<bool>("deviceFull");
    QTest::addColumn<bool>("full");  // the edition the save is for (--edition, or the device's)
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("command");

    QTest::newRow("nothing changed, full") << true << true << QStringList{} << QString() << unchanged(true);
    QTest::newRow("nothing changed, network side") << false << false << QStringList{} << QString() << unchanged(false);
    // The changes come in another order than the command's. The replacements leave each field
    // where it stood, so the row fails if the order of the changes leaks into the command.
    QTest::newRow("each field in its place")
        << true << true
        << QStringList{u"mode=1"_s, u"sca=+8613800100500"_s, u"remotePort=9001"_s, u"cdmaMode=2"_s, u"mac=02A0C6000009"_s}
        << QString()
        << unchanged(true)
               .replace(u"+TSPT=0;"_s, u"+TSPT=1;"_s)
               .replace(u"+TSSCA=;"_s, u"+TSSCA=+8613800100500;"_s)
               .replace(u"+TSRPORT=1000;"_s, u"+TSRPORT=9001;"_s)
               .replace(u"+TSCM=0;"_s, u"+TSCM=2;"_s)
               .replace(u"02A0C6000001"_s, u"02A0C6000009"_s);
    QTest::newRow("the later change of a field wins") << false << false << QStringList{u"gateway=10.77.0.1"_s, u"gateway=10.77.0.2"_s}
                                                      << QString()
                                                      << unchanged(false).replace(u"+TSGW=10.77.0.254;"_s, u"+TSGW=10.77.0.2;"_s);
    // The edition of the save decides, not the device: the device has +TSCM=0, but the expected
    // command is the network side's 13 fields with id 7.
    QTest::newRow("a full device saved as network-side leaves out the 4G mode")
        << true << false << QStringList{u"id=7"_s} << QString() << unchanged(false).replace(u"+TSID=1;"_s, u"+TSID=7;"_s);
    QTest::newRow("the 4G mode on a network-side device")
        << false << false << QStringList{u"cdmaMode=1"_s} << u"网络端设备没有cdmaMode字段。"_s << QString();
    QTest::newRow("a 4G mode the check box never gives")
        << true << true << QStringList{u"cdmaMode=3"_s} << u"cdmaMode只能是0、1或2，不能是“3”。"_s << QString();
    // The accepted mode=1 must not hide the refusal of the second change. The expected text is
    // just the field's name, since the check compares the beginning of the message.
    QTest::newRow("a refusal after a change that passed")
        << true << true << QStringList{u"mode=1"_s, u"baudRate=1234"_s} << u"baudRate"_s << QString();
}

void TestChanges::applyChanges()
{
    QFETCH(bool, deviceFull);
    QFETCH(bool, full);
    QFETCH(QStringList, changes);
    QFETCH(QString, refusal);
    QFETCH(QString, command);

    QList<ncctl::Change> list;
    for (const QString& change : changes) {
        // The split is at the first equals sign, so a value may itself contain one. Each change in
        // a row needs at least one, because first() must not be given the -1 of a failed search.
        const qsizetype eq = change.indexOf(u'=');
        list << ncctl::Change{change.first(eq), change.sliced(eq + 1)};
    }
    tidewell::SetValues values;
    const std::optional<QString> refused = ncctl::applyChanges(device(deviceFull), full, list, &values);
    // An empty refusal column means that the changes must pass. In a refused row the command
    // column is unused and values is not looked at.
    if (!refusal.isEmpty()) {
        QVERIFY(refused);
        QVERIFY2(refused->startsWith(refusal), qPrintable(*refused));
        return;
    }
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    QCOMPARE(tidewell::ComposeSetCommand(values, ncctl::editionOf(full)), command);
    // A save waits for exactly the fields that its command carries.
    QCOMPARE(static_cast<qsizetype>(tidewell::carriedFields(ncctl::editionOf(full)).count()), command.count(u';'));
}

QTEST_GUILESS_MAIN(TestChanges)
#include "tst_ncctl_changes.moc"
