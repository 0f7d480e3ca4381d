// The typed options that every command reads: a whole number within its
// bounds or a usage error, a word of a list or a usage error, a default when
// the option is not given, and help or a parser error as the status to stop with.

#include <cli/Options.h>

#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;

// The stop and mode columns have this type, and QtTest stores and fetches column values through
// Qt's meta-type system.
Q_DECLARE_METATYPE(std::optional<int>)

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
};

// In rows that stop, the columns after stop are placeholders filled with the defaults: read()
// returns before it compares them. They must still be there, since a row has to fill all its
// columns.
void TestOptions::read_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::optional<int>>("stop");     // the status parse returns, or none to go on
    QTest::addColumn<qint64>("count");                 // --count, 1..10, default 3
    QTest::addColumn<qint64>("offset");                // --offset, -5..5, default 0
    QTest::addColumn<std::optional<int>>("mode");     // --mode fast|slow, no default
    QTest::addColumn<int>("speed");                    // --speed low|high, default high
    QTest::addColumn<bool>("quiet");

    const std::optional<int> goOn;
    const std::optional<int> usage = ncctl::kUsage;
    // The same empty optional as goOn, but for the mode column: no mode was given and there is no
    // default.
    const std::optional<int> none;
    // name, arguments, stop, count, offset, mode, speed, quiet
    QTest::newRow("nothing given: the defaults") << QStringList{} << goOn << qint64(3) << qint64(0) << none << 2 << false;
    // The values lie on the bounds, 10 and -5, which are therefore allowed. The -5 must be taken
    // as the value of --offset although it begins with a dash.
    QTest::newRow("every option") << QStringList{u"--count"_s, u"10"_s, u"--offset"_s, u"-5"_s, u"--mode"_s, u"slow"_s,
                                                 u"--speed"_s, u"low"_s, u"--quiet"_s}
                                  << goOn << qint64(10) << qint64(-5) << std::optional<int>(1) << 1 << true;
    QTest::newRow("lowest count") << QStringList{u"--count=1"_s} << goOn << qint64(1) << qint64(0) << none << 2 << false;
    // The word after a single dash is one long option, not a cluster of one-letter options such as
    // c, o, u, n and t.
    QTest::newRow("single dash, as a long option") << QStringList{u"-count"_s, u"7"_s, u"-mode"_s, u"fast"_s}
                                                   << goOn << qint64(7) << qint64(0) << std::optional<int>(0) << 2 << false;
    QTest::newRow("count below its bounds") << QStringList{u"--count"_s, u"0"_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    QTest::newRow("count above its bounds") << QStringList{u"--count"_s, u"11"_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    QTest::newRow("count not a number") << QStringList{u"--count"_s, u"5x"_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    // An empty value is given but is not a number, so it is a usage error and does not fall back
    // to the default of 3.
    QTest::newRow("count empty") << QStringList{u"--count="_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    QTest::newRow("offset below its bounds") << QStringList{u"--offset"_s, u"-6"_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    // Words of a list match by case: fast is a mode, Fast is not.
    QTest::newRow("a word not in the list") << QStringList{u"--mode"_s, u"Fast"_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    // The default high stands in only when the option is not given. An empty word counts as given
    // and is refused.
    QTest::newRow("a word not in the list, with a default") << QStringList{u"--speed"_s, u""_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    QTest::newRow("an option without its value") << QStringList{u"--count"_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    QTest::newRow("an unknown option") << QStringList{u"--counts"_s, u"2"_s} << usage << qint64(3) << qint64(0) << none << 2 << false;
    // The count of 0 alone would be a usage error, as in the row above for it; help must win and
    // stop with kDone.
    QTest::newRow("help, before any value is read") << QStringList{u"--help"_s, u"--count"_s, u"0"_s}
                                                    << std::optional<int>(ncctl::kDone) << qint64(3) << qint64(0) << none << 2 << false;
}

void TestOptions::read()
{
    QFETCH(QStringList, arguments);
    QFETCH(std::optional<int>, stop);
    QFETCH(qint64, count);
    QFETCH(qint64, offset);
    QFETCH(std::optional<int>, mode);
    QFETCH(int, speed);
    QFETCH(bool, quiet);

    // The options are built on this command line, so they have to exist before parse runs.
    ncctl::CommandLine line(u"test [options]"_s, u"A command of the test."_s);
    ncctl::IntOption countOption(line, u"count"_s, u"How many."_s, u"N"_s, 3, 1, 10);
    ncctl::IntOption offsetOption(line, u"offset"_s, u"How far."_s, u"N"_s, 0, -5, 5);
    ncctl::ChoiceOption<int> modeOption(line, u"mode"_s, u"The mode."_s, u"MODE"_s, {{u"fast", 0}, {u"slow", 1}},
                                        u"--mode is fast or slow."_s);
    ncctl::ChoiceOption<int> speedOption(line, u"speed"_s, u"The speed."_s, u"SPEED"_s, {{u"low", 1}, {u"high", 2}},
                                         u"--speed is low or high."_s, u"high"_s);
    const ncctl::FlagOption quietOption(line, u"quiet"_s, u"Say less."_s);

    // The first argument is the program's name, as in argv. Without it the first option of a row
    // would be taken for the name.
    arguments.prepend(u"test"_s);
    const std::optional<ncctl::ExitStatus> result =
        line.parse(arguments, {&countOption, &offsetOption, &modeOption, &speedOption});
    // The status is turned into a plain int so that an empty optional, meaning go on, compares
    // with the stop column.
    QCOMPARE(result ? std::optional<int>(*result) : std::nullopt, stop);
    if (stop)
        return;
    QCOMPARE(countOption.value(), count);
    QCOMPARE(offsetOption.value(), offset);
    QCOMPARE(modeOption.value() ? std::optional<int>(*modeOption.value()) : std::nullopt, mode);
    // No speed in the list is -1, so a default that failed to apply shows up as a mismatch.
    QCOMPARE(speedOption.value().value_or(-1), speed);
    QCOMPARE(quietOption.value(), quiet);
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_ncctl_options.moc"
