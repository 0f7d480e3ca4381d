#include <app/Options.h>

#include <net/DottedIPv4.h>

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <limits>

namespace ncsim {

namespace {

// What the walk over the table collects before the devices' addresses can be
// worked out: they come from a list, a file, or a count and a first address.
struct Reading {
    Options& o;
    int devices = 0;
    quint32 firstAddress = 0;
    std::optional<QList<quint32>> listed;
    std::optional<QList<quint32>> listedInFile;
};

// Reads one option's value (empty for a flag); the reason it is refused, if it is.
using Reader = std::function<std::optional<QString>(const QString& name, const QString& value, Reading& r)>;

struct Row {
    const char* name;
    const char* valueName;    // nullptr: a flag
    const char* defaultValue; // nullptr: unset means something of its own
    const char* help;         // "%1" stands for the default
    Reader read;
};

Reader number(qint64 min, qint64 max, std::function<void(Reading&, qint64)> store)
{
    return [=](const QString&, const QString& value, Reading& r) -> std::optional<QString> {
        bool ok = false;
        const qint64 v = value.toLongLong(&ok);
        if (!ok || v < min || v > max)
            return QStringLiteral("\"%1\" is not a whole number %2..%3").arg(value).arg(min).arg(max);
        store(r, v);
        return std::nullopt;
    };
}

Reader port(quint16 Options::*target)
{
    return number(0, 65535, [target](Reading& r, qint64 v) { r.o.*target = static_cast<quint16>(v); });
}

Reader address(std::function<void(Reading&, quint32)> store)
{
    return [=](const QString&, const QString& value, Reading& r) -> std::optional<QString> {
        const auto a = parseDeviceAddress(value);
        if (!a)
            return QStringLiteral("\"%1\" is not an IPv4 address").arg(value);
        store(r, *a);
        return std::nullopt;
    };
}

// Addresses in the order given, each once; the reason when one is not an address.
std::optional<QString> readAddressList(const QStringList& parts, QList<quint32>& list)
{
    QSet<quint32> seen;
    for (const QString& part : parts) {
        const auto a = parseDeviceAddress(part.trimmed());
        if (!a)
            return QStringLiteral("bad address %1").arg(part);
        if (seen.contains(*a))
            return QStringLiteral("%1 twice").arg(part);
        seen.insert(*a);
        list.append(*a);
    }
    return std::nullopt;
}

// Devices named by address for one behaviour; whether each exists is checked
// once the devices are made.
Reader addressSet(QSet<quint32> Options::*target)
{
    return [target](const QString&, const QString& value, Reading& r) -> std::optional<QString> {
        QList<quint32> list;
        if (const auto error = readAddressList(value.split(QLatin1Char(','), Qt::SkipEmptyParts), list))
            return error;
        r.o.*target = QSet<quint32>(list.cbegin(), list.cend());
        return std::nullopt;
    };
}

// A behaviour that the settings file sets per device under the same key: the
// command line sets it for every device, and the file's sections come after.
Reader deviceKey()
{
    return [](const QString& name, const QString& value, Reading& r) -> std::optional<QString> {
        if (applyBehaviourKey(r.o.behaviour, name, value))
            return QStringLiteral("\"%1\" is not a value it takes (see --help)").arg(value);
        return std::nullopt;
    };
}

Reader deviceFlag()
{
    return [](const QString& name, const QString&, Reading& r) -> std::optional<QString> {
        if (const auto error = applyBehaviourKey(r.o.behaviour, name, QStringLiteral("1")))
            return error;
        return std::nullopt;
    };
}

Reader flag(bool Options::*target, bool value)
{
    return [=](const QString&, const QString&, Reading& r) -> std::optional<QString> {
        r.o.*target = value;
        return std::nullopt;
    };
}

const QList<Row>& optionTable()
{
    constexpr qint64 kMaxMs = 1 << 30;
    static const QList<Row> rows{
        {"devices", "N", "1", "Number of devices (default %1).",
         number(0, 1 << 20, [](Reading& r, qint64 v) { r.devices = static_cast<int>(v); })},
        {"first-address", "A", "127.0.0.2", "Address of the first device (default %1).",
         address([](Reading& r, quint32 a) { r.firstAddress = a; })},
        {"addresses", "a,b,c", nullptr, "Explicit device addresses, comma-separated.",
         [](const QString&, const QString& value, Reading& r) -> std::optional<QString> {
             r.listed.emplace();
             return readAddressList(value.split(QLatin1Char(','), Qt::SkipEmptyParts), *r.listed);
         }},
        {"addresses-file", "FILE", nullptr,
         "Explicit device addresses from a file, separated by commas, spaces or lines.",
         [](const QString&, const QString& value, Reading& r) -> std::optional<QString> {
             // Tens of thousands of addresses do not fit in one argument.
             QFile file(value);
             if (!file.open(QIODevice::ReadOnly))
                 return file.errorString();
             static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
             r.listedInFile.emplace();
             return readAddressList(QString::fromUtf8(file.readAll()).split(separators, Qt::SkipEmptyParts),
                                    *r.listedInFile);
         }},
        {"port", "P", "5678", "Configuration UDP port (default %1, 0 = free).", port(&Options::port)},
        {"settings", "FILE", nullptr, "Settings file (see below).",
         [](const QString&, const QString& value, Reading& r) -> std::optional<QString> {
             r.o.settingsFile = value;
             return std::nullopt;
         }},
        {"reply-delay", "MS", "0", "Delay of every query reply (default %1).", deviceKey()},
        {"reply-spread", "MS", "0", "Extra random delay 0..MS per reply (default %1).", deviceKey()},
        {"seed", "N", "1", "Seed of the random delays and of each box's draws (default %1).",
         number(0, std::numeric_limits<quint32>::max(), [](Reading& r, qint64 v) { r.o.seed = static_cast<quint32>(v); })},
        {"duplicate", nullptr, nullptr, "Send every query reply twice.", deviceFlag()},
        {"malformed", "LIST|all", nullptr, "Devices whose reply has an empty +TSPT value.",
         [](const QString& name, const QString& value, Reading& r) -> std::optional<QString> {
             r.o.malformedAll = value == QLatin1StringView("all");
             if (r.o.malformedAll)
                 return std::nullopt;
             return addressSet(&Options::malformed)(name, value, r);
         }},
        {"omit", "TAGS", nullptr, "Tags left out of the replies, e.g. +VER,+TSCM.", deviceKey()},
        {"silent", "LIST", nullptr, "Devices that never answer.", addressSet(&Options::silent)},
        {"twin", "LIST", nullptr, "Devices with a second box on their address (another MAC).",
         addressSet(&Options::twins)},
        {"ack", "MODE", "one", "Acknowledgement: one, split, missing:+TSxxx, none, late, echo, other (default %1).",
         deviceKey()},
        {"ack-delay", "MS", nullptr, "Delay of acknowledgements (late: default 3500).", deviceKey()},
        {"ack-from", "A", nullptr, "Sender of 'other' acknowledgements (default: after the last device).",
         address([](Reading& r, quint32 a) { r.o.ackFrom = a; })},
        {"save-answer", nullptr, nullptr, "Answer AT&W with OK.", deviceFlag()},
        {"sms-port", "P", "1234", "SMS port, TCP and UDP (default %1, 0 = free).", port(&Options::smsPort)},
        {"no-sms", nullptr, nullptr, "No SMS side.", flag(&Options::sms, false)},
        {"report", "MODE", "ok", "Report on each send frame that no rate picks out: ok, fail:X, none (default %1).",
         deviceKey()},
        {"send-time", "MS", "0", "Time the modem takes per message before its report (default %1 = at once); "
                                 "a send frame meanwhile gets \"23\".", deviceKey()},
        {"max-text", "N", "0", "Longest text in characters; a longer one gets \"20\" (default %1 = no limit).",
         deviceKey()},
        {"fail-rate", "P", "0", "Share 0..1 of the sends that get \"21\", the modem failed (default %1).", deviceKey()},
        {"timeout-rate", "P", "0", "Share 0..1 of the sends that get \"22\", no response (default %1).", deviceKey()},
        {"no-report-rate", "P", "0", "Share 0..1 of the sends that get no report at all (default %1).", deviceKey()},
        {"air-log", "FILE", nullptr, "Append one JSON line per message sent (reported \"1\") to FILE.",
         [](const QString&, const QString& value, Reading& r) -> std::optional<QString> {
             r.o.airLog = value;
             return std::nullopt;
         }},
        {"rx-times", nullptr, nullptr, "Log the kernel's arrival time of each UDP frame (sms-rx-at) before it.",
         flag(&Options::receiveTimes, true)},
        {"incoming-every", "MS", "0", "Each device delivers an incoming message every MS (default %1 = never).",
         number(0, kMaxMs, [](Reading& r, qint64 v) { r.o.incomingEveryMs = static_cast<int>(v); })},
        // The lifetime timer counts milliseconds in an int.
        {"max-runtime", "S", "600", "Exit after S seconds (default %1, 0 = never).",
         number(0, std::numeric_limits<int>::max() / 1000,
                [](Reading& r, qint64 v) { r.o.maxRuntimeS = static_cast<int>(v); })},
        {"quit-on-eof", nullptr, nullptr, "Exit when stdin closes.", flag(&Options::quitOnEof, true)},
    };
    return rows;
}

} // namespace

std::optional<quint32> parseDeviceAddress(QStringView text)
{
    return platform::parseDottedIPv4(text);
}

void declareOptions(QCommandLineParser& parser)
{
    for (const Row& row : optionTable()) {
        QString help = QString::fromLatin1(row.help);
        if (row.defaultValue)
            help = help.arg(QLatin1StringView(row.defaultValue));
        QCommandLineOption option(QString::fromLatin1(row.name), help);
        if (row.valueName) {
            option.setValueName(QString::fromLatin1(row.valueName));
            if (row.defaultValue)
                option.setDefaultValue(QString::fromLatin1(row.defaultValue));
        }
        parser.addOption(option);
    }
}

std::optional<QString> readOptions(const QCommandLineParser& parser, Options& o)
{
    Reading r{o, 0, 0, std::nullopt, std::nullopt};
    for (const Row& row : optionTable()) {
        const QString name = QString::fromLatin1(row.name);
        // Unset options with a default are read from it, so that no default
        // is written anywhere else.
        if (!parser.isSet(name) && !row.defaultValue)
            continue;
        const QString value = row.valueName ? parser.value(name) : QString();
        if (const auto reason = row.read(name, value, r))
            return QStringLiteral("--%1: %2").arg(name, *reason);
    }
    if (r.listed && r.listedInFile)
        return QStringLiteral("--addresses and --addresses-file: one or the other");
    if (r.listed || r.listedInFile) {
        o.addresses = r.listed ? *r.listed : *r.listedInFile;
    } else {
        for (int i = 0; i < r.devices; ++i)
            o.addresses.append(r.firstAddress + static_cast<quint32>(i));
    }
    return std::nullopt;
}

} // namespace ncsim
