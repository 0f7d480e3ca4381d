// ncctl sms send and ncctl sms listen: the SMS frames over TCP or UDP, as the
// demo client speaks them.

#include <cli/Commands.h>

#include <cli/Console.h>
#include <cli/Options.h>
#include <cli/Output.h>
#include <cli/Progress.h>
#include <cli/SmsLink.h>
#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <limits>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ncctl {

namespace {

constexpr qsizetype kMaxUdpPayload = 65507;  // 65535 less the IPv4 and UDP headers

// The options of both SMS commands, in their help in this order.
struct SmsOptions {
    explicit SmsOptions(CommandLine& line)
        : udp(line, u"udp"_s, Texts::tr("用UDP（默认TCP）。")),
          port(line, u"port"_s, Texts::tr("设备的短信端口（默认%1）。").arg(sms::kSmsPort), u"N"_s, sms::kSmsPort, 1, 65535),
          localPort(line, u"local-port"_s, Texts::tr("UDP时本机的端口，设备的报告发到这里（默认%1）。").arg(sms::kSmsLocalPort),
                    u"N"_s, sms::kSmsLocalPort, 0, 65535),
          edition(line, u"edition"_s, Texts::tr("设备固件的版本：v1或v2（默认v2；v1只认识失败代码0和1）。"), u"EDITION"_s,
                  {{u"v1", sms::Edition::V1}, {u"v2", sms::Edition::V2}}, Texts::tr("--edition只能是v1或v2。"), u"v2"_s)
    {
    }

    SmsLink::Options link(const QString& address) const
    {
        return {address, static_cast<qint32>(port.value()), udp.value(), static_cast<qint32>(localPort.value())};
    }

    const FlagOption udp;
    IntOption port;
    IntOption localPort;
    ChoiceOption<sms::Edition> edition;
};

// Opens the link; prints why not. The status to stop with, or nothing.
std::optional<ExitStatus> openLink(SmsLink& link, int timeoutMs)
{
    QString reason;
    switch (link.open(timeoutMs, &reason)) {
    case SmsLink::OpenFailure::None:
        return std::nullopt;
    case SmsLink::OpenFailure::Local:
        err(Texts::tr("无法打开本机端口：%1").arg(reason));
        return kLocalNetwork;
    case SmsLink::OpenFailure::Remote:
        err(Texts::tr("无法连接设备：%1").arg(reason));
        return kFailed;
    }
    return kFailed;
}

QString withoutLineEnd(const QString& line) { return line.endsWith(u"\r\n") ? line.chopped(2) : line; }

// SIGINT and SIGTERM end a listen cleanly: the handler only writes a byte
// that the event loop then reads.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

QString frameJson(const sms::ReceivedFrame& frame)
{
    switch (frame.kind) {
    case sms::ReceivedFrame::Kind::Message:
        return u"{\"kind\":\"message\",\"number\":%1,\"time\":%2,\"text\":%3}"_s.arg(
            jsonString(frame.number), jsonString(frame.time), jsonString(frame.content));
    case sms::ReceivedFrame::Kind::Sent:
        return u"{\"kind\":\"sent\"}"_s;
    case sms::ReceivedFrame::Kind::Failed:
        return u"{\"kind\":\"failed\",\"code\":%1,\"reason\":%2}"_s.arg(jsonString(frame.code),
                                                                       jsonString(withoutLineEnd(frame.line)));
    case sms::ReceivedFrame::Kind::Unknown:
        return u"{\"kind\":\"unknown\"}"_s;
    }
    return {};
}

}  // namespace

int smsSend(const QStringList& arguments)
{
    CommandLine line(u"ncctl sms send ADDRESS NUMBER TEXT [--udp] [--port N] [--local-port N] [--edition v1|v2] [--wait S]"_s,
                     Texts::tr("通过设备发送一条短信，等待第一个发送报告并显示它的日志行。"));
    line.positional(u"ADDRESS"_s, Texts::tr("设备的IP地址。"));
    line.positional(u"NUMBER"_s, Texts::tr("对方号码。"));
    line.positional(u"TEXT"_s, Texts::tr("短信内容。"));
    SmsOptions options(line);
    IntOption wait(line, u"wait"_s, Texts::tr("等待报告的时间，秒（默认10）。"), u"S"_s, 10, 1, 3600);
    if (const auto stop = line.parse(arguments, {&options.port, &options.localPort, &options.edition, &wait}))
        return *stop;
    const QStringList positionals = line.positionals();
    if (positionals.size() != 3)
        return line.usageError(Texts::tr("需要设备地址、对方号码和短信内容。"));
    const QString address = positionals[0];
    if (const auto stop = checkAddress(line, address))
        return *stop;
    if (positionals[1].size() > sms::kMaxNumberLength)
        return line.usageError(QCoreApplication::translate(sms::kNumberTooLongContext, sms::kNumberTooLong));
    // Over UDP the frame is one datagram, and IPv4 carries no larger one.
    const QByteArray frame = sms::buildSendFrame(positionals[1], positionals[2]);
    if (options.udp.value() && frame.size() > kMaxUdpPayload)
        return line.usageError(Texts::tr("短信太长：UDP的一个数据报最多%1字节，这条短信的发送帧有%2字节。")
                                   .arg(kMaxUdpPayload).arg(frame.size()));
    const sms::Edition edition = *options.edition.value();
    const qint64 seconds = wait.value();

    const QDeadlineTimer deadline{std::chrono::seconds(seconds)};
    const Progress progress(Texts::tr("等待发送报告…"), static_cast<int>(seconds * 1000));
    SmsLink link(options.link(address));
    if (const auto stop = openLink(link, static_cast<int>(deadline.remainingTime())))
        return *stop;
    std::optional<sms::ReceivedFrame> report;
    std::optional<QString> closed;
    QEventLoop loop;
    link.onFrame = [&](const QByteArray& bytes) {
        const auto frame = sms::readReceivedFrame(bytes, sms::failureSubCodes(edition));
        if (frame && (frame->kind == sms::ReceivedFrame::Kind::Sent || frame->kind == sms::ReceivedFrame::Kind::Failed)
            && !report) {
            report = frame;
            loop.quit();
        }
    };
    link.onClosed = [&](const QString& reason) {
        closed = reason;
        loop.quit();
    };
    if (const auto failure = link.send(frame)) {
        err(Texts::tr("无法发送：%1").arg(failure->reason));
        // A device that no route leads to fails the send over UDP as it fails
        // the connection over TCP; anything else the local socket refused is
        // this machine's.
        return options.udp.value() && !failure->unreachable ? kLocalNetwork : kFailed;
    }
    QTimer::singleShot(std::max<qint64>(0, deadline.remainingTime()), &loop, &QEventLoop::quit);
    if (!report && !closed)
        loop.exec();
    if (report) {
        out(withoutLineEnd(report->line) + u'\n');
        return report->kind == sms::ReceivedFrame::Kind::Sent ? kDone : kFailed;
    }
    if (closed)
        err(Texts::tr("没有收到发送报告：%1").arg(*closed));
    else
        err(Texts::tr("%1秒内没有收到发送报告。").arg(seconds));
    return kFailed;
}

int smsListen(const QStringList& arguments)
{
    CommandLine line(u"ncctl sms listen ADDRESS [--udp] [--port N] [--local-port N] [--edition v1|v2] [--json] [--count N]"_s,
                     Texts::tr("显示设备发来的每一帧（日志行，或每行一个JSON对象），"
                        "收到--count帧后或收到SIGINT/SIGTERM时结束。"));
    line.positional(u"ADDRESS"_s, Texts::tr("设备的IP地址。"));
    SmsOptions options(line);
    const FlagOption json(line, u"json"_s, Texts::tr("每帧输出一个JSON对象，一行一个。"));
    IntOption count(line, u"count"_s, Texts::tr("收到这么多帧后结束（默认不限）。"), u"N"_s, 0, 0, std::numeric_limits<int>::max());
    if (const auto stop = line.parse(arguments, {&options.port, &options.localPort, &options.edition, &count}))
        return *stop;
    if (line.positionals().size() != 1)
        return line.usageError(Texts::tr("需要一个IP地址。"));
    const QString address = line.positionals().front();
    if (const auto stop = checkAddress(line, address))
        return *stop;
    const sms::Edition edition = *options.edition.value();
    const qint64 frames = count.value();

    if (::pipe(g_signalPipe) != 0) {
        err(Texts::tr("无法准备信号处理。"));
        return kLocalNetwork;
    }
    ::fcntl(g_signalPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    SmsLink link(options.link(address));
    if (const auto stop = openLink(link, 10000))
        return *stop;
    ExitStatus status = kDone;
    QEventLoop loop;
    QSocketNotifier signalled(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &loop, [&] {
        status = kDone;
        loop.quit();
    });
    qint64 seen = 0;
    const bool asJson = json.value();
    link.onFrame = [&](const QByteArray& bytes) {
        const auto frame = sms::readReceivedFrame(bytes, sms::failureSubCodes(edition));
        if (!frame)
            return;  // a frame the device never sends intact: the window drops it too
        out(asJson ? frameJson(*frame) + u'\n' : withoutLineEnd(frame->line) + u'\n');
        if (frames > 0 && ++seen >= frames) {
            status = kDone;
            loop.quit();
        }
    };
    link.onClosed = [&](const QString& reason) {
        err(reason);
        status = kFailed;
        loop.quit();
    };
    loop.exec();
    return status;
}

}  // namespace ncctl
