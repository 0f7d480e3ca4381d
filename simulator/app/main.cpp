// ncsim: any number of simulated NC devices on one machine, for tests,
// benchmarks and the demo. Every device answers on the configuration port
// (query, set command, "AT&W") and on the SMS port (TCP and UDP frames).
//
// Settings file (--settings FILE): plain text, one "key=value" a line, in
// sections that name the devices they apply to:
//
//   # a comment
//   [*]                    every device
//   RemoteIPAddr=127.0.0.1
//   [127.0.0.3]            the device at this address
//   MAC=02A0C6FFFFFF       a record field by name or by tag (+TSMAC=...)
//   Sca=                   an empty value is allowed
//   ack=split              behaviour keys: ack, ack-delay, reply-delay,
//   silent=1               reply-spread, duplicate, malformed, silent,
//   omit=+VER,+TSCM        omit, save-answer (flags take 1/0),
//   twin=06A0C6000001      twin (a second box on this address, with this MAC)
//
// Record fields: MAC LocalIPAddr LocalPort RemoteIPAddr RemotePort SubNetMask
// GateWay BaudRate Sca DNS Pt ID CRCode CDMAMode Ver. Spaces around keys and
// values are dropped. Command-line options come first, then every [*]
// section, then the sections of single addresses, in file order, so a
// device's own section always has the last word. A section for an address
// that no device has is an error. LocalIPAddr changes what the device
// reports, never the address it listens on.

#include <app/ConfigService.h>
#include <app/Console.h>
#include <app/Devices.h>
#include <app/Log.h>
#include <app/SmsService.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace ncsim;

namespace {

const char* const kSettingsHelp = R"(
Settings file (--settings FILE): sections of key=value lines.
  [*]            applies to every device
  [127.0.0.3]    applies to the device at that address (wins over [*])
  MAC=...        a record field by name or tag: MAC LocalIPAddr LocalPort
                 RemoteIPAddr RemotePort SubNetMask GateWay BaudRate Sca DNS
                 Pt ID CRCode CDMAMode Ver; an empty value is allowed
  ack=MODE ack-delay=MS reply-delay=MS reply-spread=MS duplicate=1
  malformed=1 silent=1 omit=+VER,+TSCM save-answer=1
  twin=MAC       a second box on the device's address answers queries too
  Lines starting with # are comments.

Commands on stdin, one a line:
  incoming <number> <time> <content...>   (\r \n \t \s \\ \xHH escapes)
  report ok|fail:X     raw <hex bytes>     close     reset
  flood <count> [tcp|udp]                  quit
)";

struct Options {
    QList<quint32> addresses;
    quint16 port = 5678;
    QString settingsFile;
    DeviceBehaviour behaviour;
    QSet<quint32> malformed;
    bool malformedAll = false;
    QSet<quint32> silent;
    QSet<quint32> twins;
    std::optional<quint32> ackFrom;
    quint32 seed = 1;
    bool sms = true;
    quint16 smsPort = 1234;
    ReportMode report;
    int incomingEveryMs = 0;
    int maxRuntimeS = 600;
    bool quitOnEof = false;
};

std::optional<quint32> parseAddress(const QString& text)
{
    QHostAddress a;
    if (!a.setAddress(text) || a.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return a.toIPv4Address();
}

std::optional<QSet<quint32>> parseAddressList(const QString& text)
{
    QSet<quint32> set;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto a = parseAddress(part.trimmed());
        if (!a)
            return std::nullopt;
        set.insert(*a);
    }
    return set;
}

template <typename T>
std::optional<T> parseNumber(const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return static_cast<T>(v);
}

// The error text, or nothing when every option was understood.
std::optional<QString> readOptions(const QCommandLineParser& p, Options& o)
{
    int devices = 1;
    if (p.isSet(QStringLiteral("devices"))) {
        const auto n = parseNumber<int>(p.value(QStringLiteral("devices")), 0, 1 << 20);
        if (!n)
            return QStringLiteral("--devices needs a count");
        devices = *n;
    }
    const bool listed = p.isSet(QStringLiteral("addresses"));
    const bool listedInFile = p.isSet(QStringLiteral("addresses-file"));
    if (listed && listedInFile)
        return QStringLiteral("--addresses and --addresses-file: one or the other");
    if (listed || listedInFile) {
        // Tens of thousands of addresses do not fit in one argument: the file
        // holds them separated by commas, spaces or line breaks.
        const QString option = listed ? QStringLiteral("addresses") : QStringLiteral("addresses-file");
        QString text = p.value(option);
        if (listedInFile) {
            QFile file(text);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("--addresses-file: %1: %2").arg(text, file.errorString());
            text = QString::fromUtf8(file.readAll());
        }
        static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
        QSet<quint32> seen;
        const QStringList parts = listed ? text.split(QLatin1Char(','), Qt::SkipEmptyParts)
                                         : text.split(separators, Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            const auto a = parseAddress(part.trimmed());
            if (!a)
                return QStringLiteral("--%1: bad address %2").arg(option, part);
            if (seen.contains(*a))
                return QStringLiteral("--%1: %2 twice").arg(option, part);
            seen.insert(*a);
            o.addresses.append(*a);
        }
    } else {
        const auto first = parseAddress(p.value(QStringLiteral("first-address")));
        if (!first)
            return QStringLiteral("--first-address needs an IPv4 address");
        for (int i = 0; i < devices; ++i)
            o.addresses.append(*first + static_cast<quint32>(i));
    }
    struct PortOption { const char* name; quint16* target; };
    for (const PortOption& po : {PortOption{"port", &o.port}, PortOption{"sms-port", &o.smsPort}}) {
        const auto v = parseNumber<quint16>(p.value(QLatin1StringView(po.name)), 0, 65535);
        if (!v)
            return QStringLiteral("--%1 needs a port number").arg(QLatin1StringView(po.name));
        *po.target = *v;
    }
    struct MsOption { const char* name; int* target; };
    for (const MsOption& mo : {MsOption{"reply-delay", &o.behaviour.replyDelayMs},
                               MsOption{"reply-spread", &o.behaviour.replySpreadMs},
                               MsOption{"incoming-every", &o.incomingEveryMs},
                               MsOption{"max-runtime", &o.maxRuntimeS}}) {
        const auto v = parseNumber<int>(p.value(QLatin1StringView(mo.name)), 0, 1 << 30);
        if (!v)
            return QStringLiteral("--%1 needs a whole number of 0 or more").arg(QLatin1StringView(mo.name));
        *mo.target = *v;
    }
    if (p.isSet(QStringLiteral("ack-delay"))) {
        const auto v = parseNumber<int>(p.value(QStringLiteral("ack-delay")), 0, 1 << 30);
        if (!v)
            return QStringLiteral("--ack-delay needs milliseconds");
        o.behaviour.ackDelayMs = *v;
    }
    const auto seed = parseNumber<quint32>(p.value(QStringLiteral("seed")), 0, 0xFFFFFFFFLL);
    if (!seed)
        return QStringLiteral("--seed needs a number");
    o.seed = *seed;
    const auto ack = parseAckMode(p.value(QStringLiteral("ack")));
    if (!ack)
        return QStringLiteral("--ack: one, split, missing:+TSxxx, none, late, echo or other");
    o.behaviour.ack = *ack;
    const auto report = parseReportMode(p.value(QStringLiteral("report")));
    if (!report)
        return QStringLiteral("--report: ok, fail:X or none");
    o.report = *report;
    if (p.isSet(QStringLiteral("omit"))) {
        const auto omit = parseFieldList(p.value(QStringLiteral("omit")));
        if (!omit)
            return QStringLiteral("--omit: unknown tag in %1").arg(p.value(QStringLiteral("omit")));
        o.behaviour.omit = *omit;
    }
    if (p.isSet(QStringLiteral("malformed"))) {
        const QString v = p.value(QStringLiteral("malformed"));
        o.malformedAll = v == QLatin1StringView("all");
        const auto list = o.malformedAll ? std::optional(QSet<quint32>{}) : parseAddressList(v);
        if (!list)
            return QStringLiteral("--malformed: a list of addresses or all");
        o.malformed = *list;
    }
    if (p.isSet(QStringLiteral("silent"))) {
        const auto list = parseAddressList(p.value(QStringLiteral("silent")));
        if (!list)
            return QStringLiteral("--silent: a list of addresses");
        o.silent = *list;
    }
    if (p.isSet(QStringLiteral("twin"))) {
        const auto list = parseAddressList(p.value(QStringLiteral("twin")));
        if (!list)
            return QStringLiteral("--twin: a list of addresses");
        o.twins = *list;
    }
    if (p.isSet(QStringLiteral("ack-from"))) {
        o.ackFrom = parseAddress(p.value(QStringLiteral("ack-from")));
        if (!o.ackFrom)
            return QStringLiteral("--ack-from needs an IPv4 address");
    }
    o.behaviour.duplicate = p.isSet(QStringLiteral("duplicate"));
    o.behaviour.saveAnswer = p.isSet(QStringLiteral("save-answer"));
    o.sms = !p.isSet(QStringLiteral("no-sms"));
    o.quitOnEof = p.isSet(QStringLiteral("quit-on-eof"));
    o.settingsFile = p.value(QStringLiteral("settings"));
    return std::nullopt;
}

std::optional<QString> applySettingsFile(const QString& path, DeviceTable& devices)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    const ProfileFile profile = parseProfileFile(QString::fromUtf8(file.readAll()));
    if (!profile.error.isEmpty())
        return QStringLiteral("%1: %2").arg(path, profile.error);
    auto applySection = [&](const ProfileSection& section, Device& d) -> std::optional<QString> {
        for (const ProfileEntry& e : section.entries) {
            if (const auto error = applyProfileEntry(d.settings, d.behaviour, e.key, e.value))
                return QStringLiteral("%1: line %2: %3").arg(path).arg(e.line).arg(*error);
        }
        return std::nullopt;
    };
    for (const bool everyDevice : {true, false}) {
        for (const ProfileSection& section : profile.sections) {
            if ((section.name == QLatin1StringView("*")) != everyDevice)
                continue;
            if (everyDevice) {
                for (Device& d : devices.devices()) {
                    if (const auto error = applySection(section, d))
                        return error;
                }
                continue;
            }
            const auto address = parseAddress(section.name);
            const auto index = address ? devices.indexOf(*address) : std::nullopt;
            if (!index)
                return QStringLiteral("%1: line %2: no device at [%3]").arg(path).arg(section.line).arg(section.name);
            if (const auto error = applySection(section, devices.at(*index)))
                return error;
        }
    }
    return std::nullopt;
}

// Sending from an address that is not local fails on every datagram; say so at once.
bool isLocalAddress(quint32 address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ncsim"));
    // The simulator goes with the tools of the same release.
    QCoreApplication::setApplicationVersion(QStringLiteral(NCSIM_VERSION));
    raiseFileLimit();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated NC devices for tests, benchmarks and the demo.")
                                     + QLatin1StringView(kSettingsHelp));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("devices"), QStringLiteral("Number of devices (default 1)."), QStringLiteral("N")},
        {QStringLiteral("first-address"), QStringLiteral("Address of the first device (default 127.0.0.2)."), QStringLiteral("A"), QStringLiteral("127.0.0.2")},
        {QStringLiteral("addresses"), QStringLiteral("Explicit device addresses, comma-separated."), QStringLiteral("a,b,c")},
        {QStringLiteral("addresses-file"), QStringLiteral("Explicit device addresses from a file, separated by commas, spaces or lines."), QStringLiteral("FILE")},
        {QStringLiteral("port"), QStringLiteral("Configuration UDP port (default 5678, 0 = free)."), QStringLiteral("P"), QStringLiteral("5678")},
        {QStringLiteral("settings"), QStringLiteral("Settings file (see below)."), QStringLiteral("FILE")},
        {QStringLiteral("reply-delay"), QStringLiteral("Delay of every query reply."), QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("reply-spread"), QStringLiteral("Extra random delay 0..MS per reply."), QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the random delays (default 1)."), QStringLiteral("N"), QStringLiteral("1")},
        {QStringLiteral("duplicate"), QStringLiteral("Send every query reply twice.")},
        {QStringLiteral("malformed"), QStringLiteral("Devices whose reply has an empty +TSPT value."), QStringLiteral("LIST|all")},
        {QStringLiteral("omit"), QStringLiteral("Tags left out of the replies, e.g. +VER,+TSCM."), QStringLiteral("TAGS")},
        {QStringLiteral("silent"), QStringLiteral("Devices that never answer."), QStringLiteral("LIST")},
        {QStringLiteral("twin"), QStringLiteral("Devices with a second box on their address (another MAC)."), QStringLiteral("LIST")},
        {QStringLiteral("ack"), QStringLiteral("Acknowledgement: one, split, missing:+TSxxx, none, late, echo, other."), QStringLiteral("MODE"), QStringLiteral("one")},
        {QStringLiteral("ack-delay"), QStringLiteral("Delay of acknowledgements (late: default 3500)."), QStringLiteral("MS")},
        {QStringLiteral("ack-from"), QStringLiteral("Sender of 'other' acknowledgements (default: after the last device)."), QStringLiteral("A")},
        {QStringLiteral("save-answer"), QStringLiteral("Answer AT&W with OK.")},
        {QStringLiteral("sms-port"), QStringLiteral("SMS port, TCP and UDP (default 1234, 0 = free)."), QStringLiteral("P"), QStringLiteral("1234")},
        {QStringLiteral("no-sms"), QStringLiteral("No SMS side.")},
        {QStringLiteral("report"), QStringLiteral("Report on each send frame: ok, fail:X, none."), QStringLiteral("MODE"), QStringLiteral("ok")},
        {QStringLiteral("incoming-every"), QStringLiteral("Deliver an incoming message every MS (0 = never)."), QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("max-runtime"), QStringLiteral("Exit after S seconds (default 600, 0 = never)."), QStringLiteral("S"), QStringLiteral("600")},
        {QStringLiteral("quit-on-eof"), QStringLiteral("Exit when stdin closes.")},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        logError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
        return 2;
    }

    Options o;
    if (const auto error = readOptions(parser, o)) {
        logError(*error);
        return 2;
    }

    QList<Device> list;
    list.reserve(o.addresses.size());
    for (qsizetype i = 0; i < o.addresses.size(); ++i) {
        Device d;
        d.index = static_cast<int>(i);
        d.address = o.addresses.at(i);
        d.addressText = ipv4Text(d.address);
        d.settings = generatedSettings(d.index, d.addressText);
        d.behaviour = o.behaviour;
        d.behaviour.malformed = o.malformedAll || o.malformed.contains(d.address);
        d.behaviour.silent = o.silent.contains(d.address);
        if (o.twins.contains(d.address)) {
            // The generated MAC with another locally administered first byte.
            QByteArray mac = d.settings.value(Field::MAC);
            mac.replace(0, 2, "06");
            d.behaviour.twinMac = mac;
        }
        list.append(std::move(d));
    }
    DeviceTable devices(std::move(list));
    for (const quint32 a : o.malformed + o.silent + o.twins) {
        if (!devices.indexOf(a)) {
            logError(QStringLiteral("no device at %1").arg(ipv4Text(a)));
            return 2;
        }
    }
    if (!o.settingsFile.isEmpty()) {
        if (const auto error = applySettingsFile(o.settingsFile, devices)) {
            logError(*error);
            return 2;
        }
    }

    bool anyOther = false;
    for (const Device& d : devices.devices()) {
        if (!isLocalAddress(d.address)) {
            logError(QStringLiteral("%1 is not an address of this machine").arg(d.addressText));
            return 2;
        }
        anyOther = anyOther || d.behaviour.ack.kind == AckMode::Kind::Other;
    }
    const quint32 ackFrom = o.ackFrom.value_or(o.addresses.isEmpty() ? 0x7F000001u : o.addresses.last() + 1);
    if (anyOther && !isLocalAddress(ackFrom)) {
        logError(QStringLiteral("--ack-from %1 is not an address of this machine").arg(ipv4Text(ackFrom)));
        return 2;
    }

    ConfigService config(devices, ackFrom, o.seed);
    if (const auto error = config.bind(o.port)) {
        logError(*error);
        return 1;
    }
    SmsService* sms = nullptr;
    SmsService smsService(devices, o.report);
    if (o.sms) {
        if (const auto error = smsService.listen(o.smsPort)) {
            logError(*error);
            return 1;
        }
        smsService.setIncomingEvery(o.incomingEveryMs);
        sms = &smsService;
    }
    Console console(sms, o.quitOnEof);

    QTimer lifetime;
    lifetime.setSingleShot(true);
    QObject::connect(&lifetime, &QTimer::timeout, &app, [] {
        logEvent(QStringLiteral("max-runtime reached"));
        QCoreApplication::quit();
    });
    if (o.maxRuntimeS > 0)
        lifetime.start(o.maxRuntimeS * 1000);

    logEvent(QStringLiteral("ncsim ready udp=%1 sms=%2 devices=%3")
                 .arg(config.port()).arg(sms ? sms->port() : 0).arg(devices.size()));
    return QCoreApplication::exec();
}
