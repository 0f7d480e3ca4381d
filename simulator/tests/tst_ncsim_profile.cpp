/*
 * Tests the two steps from settings text to a device: parseProfileFile splits the text into named
 * sections of entries, and applyProfileEntry applies one key and value to a device's settings or
 * behaviour. They report errors differently: the first through an error text in its result that is
 * empty on success, the second through an optional that holds a value on failure.
 */
#include <core/DeviceProfile.h>

#include <QTest>

using namespace Qt::StringLiterals;

using namespace ncsim;

// The settings file: its sections and the keys a device understands.
class TestProfile : public QObject {
    Q_OBJECT
private slots:
    void file_data();
    void file();
    void entry_data();
    void entry();
};

void TestProfile::file_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<int>("entries");

    // Mixes a comment, a blank line, both kinds of line ending, spaces around = and an empty
    // value. The three entries are ack, MAC and Sca; comments and blank lines do not count.
    QTest::newRow("sections and comments")
        << "# devices\n[*]\nack=split\n\n[127.0.0.3]\r\nMAC = 0A0B0C0D0E0F \nSca=\n" << true
        << QStringList{u"*"_s, u"127.0.0.3"_s} << 3;
    QTest::newRow("empty file") << "" << true << QStringList{} << 0;
    QTest::newRow("entry before a section") << "MAC=1\n[*]\n" << false << QStringList{} << 0;
    // The = is what makes an entry: Sca= above is one with an empty value, while a bare key is an
    // error.
    QTest::newRow("line without =") << "[*]\nMAC\n" << false << QStringList{} << 0;
    QTest::newRow("open section header") << "[127.0.0.2\n" << false << QStringList{} << 0;
}

void TestProfile::file()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QStringList, sections);
    QFETCH(int, entries);

    const ProfileFile f = parseProfileFile(text);
    QCOMPARE(f.error.isEmpty(), valid);
    // After an error the sections are not looked at, so a caller should not rely on them from this
    // test.
    if (!valid)
        return;
    QStringList names;
    int count = 0;
    for (const ProfileSection& s : f.sections) {
        names.append(s.name);
        count += static_cast<int>(s.entries.size());
    }
    QCOMPARE(names, sections);
    QCOMPARE(count, entries);
}

void TestProfile::entry_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");

    QTest::newRow("field by name") << "MAC" << "0A0B0C0D0E0F" << true;
    // A field can be given by its tag as well as by its name, and an empty value is allowed.
    QTest::newRow("field by tag") << "+TSSCA" << "" << true;
    QTest::newRow("ack mode") << "ack" << "missing:+TSCM" << true;
    QTest::newRow("bad ack mode") << "ack" << "some" << false;
    QTest::newRow("flag") << "silent" << "1" << true;
    QTest::newRow("bad flag") << "silent" << "maybe" << false;
    QTest::newRow("delay") << "ack-delay" << "250" << true;
    QTest::newRow("negative delay") << "reply-delay" << "-1" << false;
    // Names and tags may be mixed in one list.
    QTest::newRow("omit") << "omit" << "+VER,CDMAMode" << true;
    QTest::newRow("omit unknown") << "omit" << "+TSXX" << false;
    QTest::newRow("send time") << "send-time" << "100" << true;
    QTest::newRow("report mode") << "report" << "fail:3" << true;
    QTest::newRow("bad report mode") << "report" << "fail" << false;
    QTest::newRow("share") << "fail-rate" << "0.25" << true;
    QTest::newRow("share above 1") << "timeout-rate" << "1.5" << false;
    QTest::newRow("negative share") << "no-report-rate" << "-0.1" << false;
    // Qt reads nan as a valid double, and NaN is neither below 0 nor above 1, so a check for those
    // two cases alone would let it through.
    QTest::newRow("share not a number") << "fail-rate" << "nan" << false;
    QTest::newRow("unknown key") << "colour" << "red" << false;
}

void TestProfile::entry()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    DeviceSettings s = generatedSettings(0, QStringLiteral("127.0.0.2"));
    DeviceBehaviour b;
    const auto error = applyProfileEntry(s, b, key, value);
    QCOMPARE(!error.has_value(), valid);
    // When the key names a field, the value must have been stored unchanged. Other keys go into
    // the behaviour, which is checked here just for acceptance.
    if (valid && fieldByName(key))
        QCOMPARE(s.value(*fieldByName(key)), value.toLatin1());
}

QTEST_APPLESS_MAIN(TestProfile)
#include "tst_ncsim_profile.moc"
