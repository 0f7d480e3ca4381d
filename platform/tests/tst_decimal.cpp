// The one decimal reader, under the rules of each field that the programs
// read with it: the octet of an address, a port as typed, a frame's length
// field and the communication mode of a reply.

#include <net/Decimal.h>

#include <QtTest>

using namespace Qt::StringLiterals;
using platform::DecimalRules;

namespace {

constexpr DecimalRules kOctet{.max = 255, .maxDigits = 3, .leadingZeros = false};
constexpr DecimalRules kPort{.max = 65535, .maxDigits = 5, .spacesAround = true};
constexpr DecimalRules kLength{};
constexpr DecimalRules kMode{.min = -32768, .max = 32767, .sign = true};
const std::optional<qint64> kNone;

const DecimalRules& rulesNamed(const QString& name)
{
    if (name == u"octet")
        return kOctet;
    if (name == u"port")
        return kPort;
    if (name == u"length")
        return kLength;
    return kMode;
}

}  // namespace

class TestDecimal : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
};

void TestDecimal::reads_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("value");  // nothing: the text does not read

    // Nothing to read, or something other than ASCII digits, fails every rule.
    for (const char* rules : {"octet", "port", "length", "mode"}) {
        const QString name = QString::fromLatin1(rules);
        QTest::addRow("%s: empty", rules) << name << QString() << kNone;
        QTest::addRow("%s: letter", rules) << name << u"1a"_s << kNone;
        QTest::addRow("%s: Arabic-Indic digit", rules) << name << u"\u0661"_s << kNone;
        QTest::addRow("%s: full-width digit", rules) << name << u"\uff11"_s << kNone;
        QTest::addRow("%s: decimal point", rules) << name << u"1.0"_s << kNone;
        QTest::addRow("%s: zero", rules) << name << u"0"_s << std::optional<qint64>(0);
    }

    // The octet: one to three digits, no leading zero, 0..255, nothing around.
    QTest::newRow("octet: largest") << u"octet"_s << u"255"_s << std::optional<qint64>(255);
    QTest::newRow("octet: too big") << u"octet"_s << u"256"_s << kNone;
    QTest::newRow("octet: leading zero") << u"octet"_s << u"01"_s << kNone;
    QTest::newRow("octet: two zeros") << u"octet"_s << u"00"_s << kNone;
    QTest::newRow("octet: four digits") << u"octet"_s << u"1000"_s << kNone;
    QTest::newRow("octet: sign") << u"octet"_s << u"+1"_s << kNone;
    QTest::newRow("octet: space") << u"octet"_s << u" 1"_s << kNone;

    // The port: up to five digits, leading zeros and spaces around allowed.
    QTest::newRow("port: largest") << u"port"_s << u"65535"_s << std::optional<qint64>(65535);
    QTest::newRow("port: too big") << u"port"_s << u"65536"_s << kNone;
    QTest::newRow("port: leading zeros") << u"port"_s << u"00080"_s << std::optional<qint64>(80);
    QTest::newRow("port: six digits") << u"port"_s << u"000080"_s << kNone;
    QTest::newRow("port: spaces around") << u"port"_s << u" 5678\t"_s << std::optional<qint64>(5678);
    QTest::newRow("port: space inside") << u"port"_s << u"56 78"_s << kNone;
    QTest::newRow("port: only spaces") << u"port"_s << u"   "_s << kNone;
    QTest::newRow("port: sign") << u"port"_s << u"+80"_s << kNone;
    QTest::newRow("port: minus") << u"port"_s << u"-1"_s << kNone;

    // A frame's length field: digits only, leading zeros allowed.
    QTest::newRow("length: leading zero") << u"length"_s << u"05"_s << std::optional<qint64>(5);
    QTest::newRow("length: two digits") << u"length"_s << u"99"_s << std::optional<qint64>(99);
    QTest::newRow("length: minus") << u"length"_s << u"-1"_s << kNone;
    QTest::newRow("length: space") << u"length"_s << u" 5"_s << kNone;
    QTest::newRow("length: past 64 bits") << u"length"_s << u"99999999999999999999"_s << kNone;

    // The communication mode: an optional sign, any number of digits, 16 bits.
    QTest::newRow("mode: plain") << u"mode"_s << u"1"_s << std::optional<qint64>(1);
    QTest::newRow("mode: minus one") << u"mode"_s << u"-1"_s << std::optional<qint64>(-1);
    QTest::newRow("mode: plus") << u"mode"_s << u"+1"_s << std::optional<qint64>(1);
    QTest::newRow("mode: minus zero") << u"mode"_s << u"-0"_s << std::optional<qint64>(0);
    QTest::newRow("mode: smallest") << u"mode"_s << u"-32768"_s << std::optional<qint64>(-32768);
    QTest::newRow("mode: below") << u"mode"_s << u"-32769"_s << kNone;
    QTest::newRow("mode: largest") << u"mode"_s << u"32767"_s << std::optional<qint64>(32767);
    QTest::newRow("mode: +32768") << u"mode"_s << u"+32768"_s << kNone;
    QTest::newRow("mode: many leading zeros") << u"mode"_s << QString(200, u'0') + u"7"_s << std::optional<qint64>(7);
    QTest::newRow("mode: a page of digits") << u"mode"_s << QString(100000, u'9') << kNone;
    QTest::newRow("mode: sign alone") << u"mode"_s << u"-"_s << kNone;
    QTest::newRow("mode: two signs") << u"mode"_s << u"+-1"_s << kNone;
    QTest::newRow("mode: space") << u"mode"_s << u" 1"_s << kNone;
}

void TestDecimal::reads()
{
    QFETCH(QString, rules);
    QFETCH(QString, text);
    using Value = std::optional<qint64>;
    QFETCH(Value, value);
    QCOMPARE(platform::readDecimal(text, rulesNamed(rules)), value);
}

QTEST_APPLESS_MAIN(TestDecimal)
#include "tst_decimal.moc"
