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
//   send-time=100          SMS keys: report, send-time, max-text, fail-rate,
//   fail-rate=0.1          timeout-rate, no-report-rate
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
#include <app/Options.h>
#include <app/SmsService.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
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
  report=MODE send-time=MS max-text=N fail-rate=P timeout-rate=P
  no-report-rate=P   the SMS side, as the options of the same names
  Lines starting with # are comments.

The SMS side: a device's modem takes one message at a time. A report goes
back the way its send frame came: on that TCP connection, or to that
datagram's sender. Incoming messages go to every TCP connection of a device
and, over UDP, to the last sender of a datagram to it (none until one came).

Commands on stdin, one a line:
  incoming <number> <time> <content...>   (\r \n \t \s \\ \xHH escapes)
  report ok|fail:X     raw <hex bytes>     close     reset
  flood <count> [tcp|udp]                  quit
  device <address> <command...>           that command for one device only
)";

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
            const auto address = parseDeviceAddress(section.name);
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
    declareOptions(parser);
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
        if (const auto error = checkRates(d.behaviour.sms)) {
            logError(QStringLiteral("%1: %2").arg(d.addressText, *error));
            return 2;
        }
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
    SmsService smsService(devices, o.seed);
    if (o.sms) {
        if (const auto error = smsService.listen(o.smsPort)) {
            logError(*error);
            return 1;
        }
        if (!o.airLog.isEmpty()) {
            if (const auto error = smsService.openAirLog(o.airLog)) {
                logError(*error);
                return 2;
            }
        }
        smsService.setReceiveTimes(o.receiveTimes);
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
