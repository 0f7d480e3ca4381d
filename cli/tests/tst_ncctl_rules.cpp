// The command line's rules before a save: the values that the window's
// controls never give a field are refused with the field named, and the
// window's refusal of a mode outside its list tells the command-line user the
// values that the field takes.

#include <cli/Rules.h>

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A device's values that pass every rule, in set-command order.
tidewell::SetValues goodValues()
{
    tidewell::SetValues values;
    const auto fields = tidewell::setFields();
    // SetValues has no field names of its own: values[i] belongs to the field at setFields()[i].
    // Filling it through that list keeps the two in step if the order of the fields changes.
    for (size_t i = 0; i < fields.size(); ++i) {
        switch (fields[i].field) {
        case tidewell::Field::MAC: values[i] = u"02A0C6000000"_s; break;
        case tidewell::Field::LocalIPAddr: values[i] = u"10.77.1.1"_s; break;
        case tidewell::Field::SubNetMask: values[i] = u"255.255.0.0"_s; break;
        case tidewell::Field::GateWay: values[i] = u"10.77.0.254"_s; break;
        case tidewell::Field::RemoteIPAddr: values[i] = u"10.77.0.1"_s; break;
        case tidewell::Field::DNS: values[i] = u"10.77.0.254"_s; break;
        case tidewell::Field::LocalPort: values[i] = u"1234"_s; break;
        case tidewell::Field::RemotePort: values[i] = u"1000"_s; break;
        case tidewell::Field::BaudRate: values[i] = u"115200"_s; break;
        case tidewell::Field::Pt: values[i] = u"0"_s; break;
        case tidewell::Field::CDMAMode: values[i] = u"0"_s; break;
        // Fields without a case of their own, such as Sca and ID, get a value too, so that none is
        // left empty.
        default: values[i] = u"1"_s; break;
        }
    }
    return values;
}

// Changes one field of a set made by goodValues, finding its index by the same list. A field that
// the list does not have leaves the values as they are.
void setValue(tidewell::SetValues& values, tidewell::Field field, const QString& value)
{
    const auto fields = tidewell::setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].field == field)
            values[i] = value;
    }
}

}  // namespace

class TestNcctlRules : public QObject {
    Q_OBJECT
private slots:
    void namedValue_data();
    void namedValue();
    void modeOutsideTheList_data();
    void modeOutsideTheList();
};

void TestNcctlRules::namedValue_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");
    for (const char* v : {"0", "1", "2"})
        QTest::addRow("cdmaMode %s", v) << u"cdmaMode"_s << QString::fromLatin1(v) << false;
    // The value is compared as text: 01 and a 1 after a space are refused although both would read
    // as the number 1. The row names quote the value so that the empty one and the space can be
    // seen.
    for (const char* v : {"3", "-1", "", "01", " 1", "yes"})
        QTest::addRow("cdmaMode '%s'", v) << u"cdmaMode"_s << QString::fromLatin1(v) << true;
    for (const char* v : {"110", "9600", "14400", "115200"})
        QTest::addRow("baudRate %s", v) << u"baudRate"_s << QString::fromLatin1(v) << false;
    // 230400 and 9601 are numbers but not rates in the list, and 09600 is refused although 9600
    // passes.
    for (const char* v : {"0", "230400", "9601", "", "09600", "fast"})
        QTest::addRow("baudRate '%s'", v) << u"baudRate"_s << QString::fromLatin1(v) << true;
    // Other fields are left to the save's own rules.
    QTest::newRow("sca with anything") << u"sca"_s << u"230400"_s << false;
    // refuseValue lets this mode through; checkRules refuses it, as modeOutsideTheList shows.
    QTest::newRow("mode 2") << u"mode"_s << u"2"_s << false;
}

void TestNcctlRules::namedValue()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, refused);
    const std::optional<QString> refusal = ncctl::refuseValue(name, value);
    QCOMPARE(refusal.has_value(), refused);
    if (refusal)
        QVERIFY2(refusal->contains(name), qPrintable(*refusal));
}

void TestNcctlRules::modeOutsideTheList_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("2, as a device may report it") << u"2"_s;
    QTest::newRow("-1") << u"-1"_s;
}

void TestNcctlRules::modeOutsideTheList()
{
    QFETCH(QString, mode);
    tidewell::SetValues values = goodValues();
    setValue(values, tidewell::Field::Pt, mode);
    // The mode is checked for both editions, so the hint must not depend on whether the save
    // carries the 4G mode.
    for (const bool full : {true, false}) {
        const ncctl::RulesVerdict verdict = ncctl::checkRules(values, full, {}, false);
        QVERIFY(verdict.refusal);
        // The window's sentence comes first and the hint after it, so the message is compared in
        // parts: its beginning, then both values the user may type.
        QVERIFY2(verdict.refusal->startsWith(u"请选择通信模式！"_s), qPrintable(*verdict.refusal));
        QVERIFY2(verdict.refusal->contains(u"mode=0"_s) && verdict.refusal->contains(u"mode=1"_s),
                 qPrintable(*verdict.refusal));
    }
    // An earlier refusal stays as the window words it.
    setValue(values, tidewell::Field::MAC, u"02A0C600000"_s);
    // The values now have two faults, the mode and a MAC of 11 digits instead of 12. The MAC's
    // refusal must come first, and the hint about mode must not be attached to it.
    const ncctl::RulesVerdict mac = ncctl::checkRules(values, true, {}, false);
    QVERIFY(mac.refusal);
    QVERIFY2(!mac.refusal->contains(u"mode="_s), qPrintable(*mac.refusal));
    // The unchanged values pass, which shows that the refusals above come from the mode and the
    // MAC and not from another value in goodValues.
    QVERIFY(!ncctl::checkRules(goodValues(), true, {}, false).refusal);
}

QTEST_GUILESS_MAIN(TestNcctlRules)
#include "tst_ncctl_rules.moc"
