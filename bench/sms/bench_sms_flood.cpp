// Floods the demo client's window with incoming-message frames from ncsim,
// over UDP and over TCP, and reports how the receive log keeps up: lines per
// second, the time per line at the start and at the end of the flood, the
// memory at the end, and the longest stall of a 10 ms timer meanwhile. Beside
// it, in the same run: a bare receive loop on a socket with the same receive
// buffer (the ceiling: what reaches the client at all), the window and the
// bare loop once more with the buffer that a user without privileges gets
// (the kernel caps the request at net.core.rmem_max there), and a baseline
// that rebuilds the whole log text for every line, as a text box that is
// reassigned would.
//
// bench_sms_flood [--frames N] [--baseline-frames N]   (NCSIM names ncsim)

#include <net/SocketControl.h>
#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>
#include <support/ProcessMemory.h>
#include <testing/NcSimProcess.h>
#include <ui/FrmMain.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTimer>

#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

using namespace Qt::Literals::StringLiterals;

namespace {

using Memory = ProcessMemory;

// Times of the lines as they reach the log, and the ticks of a 10 ms timer.
class FloodClock : public QObject {
public:
    FloodClock()
    {
        m_ticker.setInterval(10);
        m_ticker.setTimerType(Qt::PreciseTimer);
        connect(&m_ticker, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (qEnvironmentVariableIsSet("SMS_BENCH_GAPS") && now - m_lastTick > 50'000'000)
                std::fprintf(stderr, "gap %.1f ms at %.3f s after %lld lines\n", (now - m_lastTick) / 1e6, now / 1e9,
                             static_cast<long long>(m_lines.size()));
            m_longestGapNs = std::max(m_longestGapNs, now - m_lastTick);
            m_lastTick = now;
        });
    }

    void start()
    {
        m_clock.start();
        m_lastTick = 0;
        m_ticker.start();
    }
    void stop() { m_ticker.stop(); }
    // Lines before the flood (the report of the first send) are not counted.
    void lineLogged(qint64 count = 1)
    {
        if (!m_clock.isValid())
            return;
        const qint64 now = m_clock.nsecsElapsed();
        for (qint64 i = 0; i < count; ++i)
            m_lines.push_back(now);
    }
    void bytesArrived(qint64 count)
    {
        if (m_clock.isValid())
            m_bytes += count;
    }
    qint64 bytes() const { return m_bytes; }
    qint64 lines() const { return static_cast<qint64>(m_lines.size()); }
    qint64 lastLineNs() const { return m_lines.empty() ? 0 : m_lines.back(); }
    double longestGapMs() const { return static_cast<double>(m_longestGapNs) / 1e6; }

    // Mean time per line over `count` lines from `first` (0-based).
    double microsecondsPerLine(qint64 first, qint64 count) const
    {
        if (count <= 0 || first + count > lines())
            return 0;
        const qint64 begin = first == 0 ? 0 : m_lines[static_cast<std::size_t>(first - 1)];
        const qint64 end = m_lines[static_cast<std::size_t>(first + count - 1)];
        return static_cast<double>(end - begin) / 1e3 / static_cast<double>(count);
    }

private:
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_lastTick = 0;
    qint64 m_longestGapNs = 0;
    qint64 m_bytes = 0;
    std::vector<qint64> m_lines;
};

// The receive path of the window with the log rebuilt for every line.
class RebuildingLog : public QObject {
public:
    explicit RebuildingLog(std::function<void()> logged) : m_logged(std::move(logged))
    {
        m_log->resize(249, 353);
        m_log->show();
        connect(m_socket, &platform::SocketControl::DataArrival, this, [this](qint32) {
            const std::optional<QString> line = sms::parseReceivedFrame(m_socket->GetData());
            if (!line)
                return;
            m_log->setPlainText(m_log->toPlainText() + *line);
            m_log->moveCursor(QTextCursor::End);
            m_logged();
        });
    }

    platform::SocketControl* socket() const { return m_socket; }

private:
    std::function<void()> m_logged;
    std::unique_ptr<QPlainTextEdit> m_log = std::make_unique<QPlainTextEdit>();
    platform::SocketControl* const m_socket = new platform::SocketControl(this);
};

struct Result {
    QString name;
    qint64 sent = 0;
    qint64 lines = 0;
    qint64 bytes = 0;
    double seconds = 0;
    double firstUs = 0;
    double lastUs = 0;
    qint64 window = 0;
    double longestGapMs = 0;
    Memory memory;
    int receiveBuffer = 0;  // bytes, as the kernel reports it
};

// Runs the event loop until `expected` lines are logged, or the flood is over
// and nothing has come for two seconds.
void waitForFlood(NcSimProcess& simulator, const FloodClock& clock, qint64 expected)
{
    QEventLoop loop;
    bool floodDone = false;
    qint64 seen = -1;
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    QObject::connect(&simulator, &NcSimProcess::lineLogged, &loop, [&floodDone](const QString& line) {
        if (line.startsWith(u"flood done"_s))
            floodDone = true;
    });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (clock.lines() != seen) {
            seen = clock.lines();
            quiet.restart();
        }
        if (clock.lines() >= expected || (floodDone && quiet.elapsed() > 2000) || total.elapsed() > 600000)
            loop.quit();
    });
    check.start(50);
    loop.exec();
}

Result summarise(const QString& name, qint64 sent, const FloodClock& clock, qint64 window)
{
    Result result;
    result.name = name;
    result.sent = sent;
    result.lines = clock.lines();
    result.bytes = clock.bytes();
    result.seconds = static_cast<double>(clock.lastLineNs()) / 1e9;
    result.window = std::min(window, result.lines);
    result.firstUs = clock.microsecondsPerLine(0, result.window);
    result.lastUs = clock.microsecondsPerLine(result.lines - result.window, result.window);
    result.longestGapMs = clock.longestGapMs();
    result.memory = processMemory();
    return result;
}

Result floodWindow(NcSimProcess& simulator, bool udp, qint64 frames, const QString& name)
{
    FrmMain window;
    window.show();
    window.TxtIP->setText(u"127.0.0.2"_s);
    window.TxtRemotePort->setText(QString::number(simulator.smsPort()));
    window.TxtLocalPort->setText(u"0"_s);
    FloodClock clock;
    // Every line that reaches the log is a new block of its document, however
    // many lines the window puts in at once.
    QTextDocument* log = window.TxtRecvInfo->document();
    qint64 blocksBefore = log->blockCount();
    QObject::connect(log, &QTextDocument::blockCountChanged, &clock, [&clock, &blocksBefore](int blocks) {
        clock.lineLogged(blocks - blocksBefore);
        blocksBefore = blocks;
    });
    QObject::connect(window.Winsock1, &platform::SocketControl::DataArrival, &clock,
                     [&clock](qint32 bytes) { clock.bytesArrived(bytes); });
    simulator.skipLog();
    if (udp) {
        window.OptUDP->click();
        window.CmdStart->click();
        // The device answers whoever sent to it last.
        window.CmdSend->click();
        simulator.waitForLine(QRegularExpression(u"^sms-tx .* udp report"_s));
    } else {
        window.CmdStart->click();
        simulator.waitForLine(QRegularExpression(u"^sms-connect "_s));
        window.CmdSend->click();
    }
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    clock.start();
    simulator.send(u"flood %1 %2"_s.arg(frames).arg(udp ? u"udp"_s : u"tcp"_s));
    waitForFlood(simulator, clock, frames);
    clock.stop();
    Result result = summarise(name, frames, clock, 10000);
    result.receiveBuffer = window.Winsock1->receiveBufferSize();
    return result;
}

// The ceiling: a plain UDP socket with the receive buffer asked for as the
// window's control asks (forced beyond net.core.rmem_max when `privileged`),
// recv() in a loop, one frame counted per datagram.
Result floodBareLoop(NcSimProcess& simulator, qint64 frames, bool privileged, const QString& name)
{
    Result result;
    result.name = name;
    result.sent = frames;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = platform::SocketControl::kReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (privileged)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    socklen_t length = sizeof result.receiveBuffer;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &result.receiveBuffer, &length);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(simulator.smsPort());
    device.sin_addr.s_addr = htonl(0x7F000002);
    simulator.skipLog();
    const QByteArray frame = sms::buildSendFrame(u"10086", u"x");
    ::sendto(fd, frame.constData(), static_cast<size_t>(frame.size()), 0, reinterpret_cast<sockaddr*>(&device),
             sizeof device);
    simulator.waitForLine(QRegularExpression(u"^sms-tx .* udp report"_s));
    char buffer[65536];
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }

    bool floodDone = false;
    const QMetaObject::Connection done = QObject::connect(&simulator, &NcSimProcess::lineLogged, [&floodDone](const QString& line) {
        if (line.startsWith(u"flood done"_s))
            floodDone = true;
    });
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    qint64 last = 0;
    simulator.send(u"flood %1 udp"_s.arg(frames));
    while (result.lines < frames && !(floodDone && quiet.elapsed() > 2000) && clock.elapsed() < 600000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                ++result.lines;
                last = clock.nsecsElapsed();
            }
            quiet.restart();
        }
        // The simulator's log line that ends the flood.
        QCoreApplication::processEvents();
    }
    QObject::disconnect(done);
    ::close(fd);
    result.seconds = static_cast<double>(last) / 1e9;
    result.memory = processMemory();
    return result;
}

// A user without privileges: the process's CAP_NET_ADMIN is taken out of its
// effective set for as long as this lives, so the window's control can ask
// for no more than net.core.rmem_max. It stays permitted and comes back.
class WithoutNetAdmin {
public:
    WithoutNetAdmin()
    {
        if (::syscall(SYS_capget, &m_header, m_data) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_data[0], m_data[1]};
        reduced[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutNetAdmin()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_data);
    }
    WithoutNetAdmin(const WithoutNetAdmin&) = delete;
    WithoutNetAdmin& operator=(const WithoutNetAdmin&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_data[2]{};
    bool m_dropped = false;
};

int sysctlValue(const char* path)
{
    std::ifstream in(path);
    int value = -1;
    in >> value;
    return value;
}

Result floodBaseline(NcSimProcess& simulator, qint64 frames)
{
    FloodClock clock;
    RebuildingLog baseline([&clock] { clock.lineLogged(); });
    platform::SocketControl* socket = baseline.socket();
    socket->setProtocol(platform::SocketControl::Udp);
    socket->setRemoteHost(u"127.0.0.2"_s);
    socket->setRemotePort(simulator.smsPort());
    socket->Bind();
    simulator.skipLog();
    socket->SendData(sms::buildSendFrame(u"10086", u"x"));
    simulator.waitForLine(QRegularExpression(u"^sms-tx .* udp report"_s));
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    clock.start();
    simulator.send(u"flood %1 udp"_s.arg(frames));
    waitForFlood(simulator, clock, frames);
    clock.stop();
    return summarise(u"rebuild, udp"_s, frames, clock, std::max<qint64>(1, frames / 10));
}

void print(const Result& r)
{
    if (r.window == 0) {  // a bare loop: no log, no timer
        std::printf("%-24s sent %7lld  logged %7lld  %8.0f lines/s  VmHWM %lld kB  rcvbuf %d kB\n", qPrintable(r.name),
                    static_cast<long long>(r.sent), static_cast<long long>(r.lines),
                    r.seconds > 0 ? static_cast<double>(r.lines) / r.seconds : 0.0,
                    static_cast<long long>(r.memory.hwmKiB), r.receiveBuffer / 1024);
        std::fflush(stdout);
        return;
    }
    std::printf("%-24s sent %7lld  logged %7lld  %8.0f lines/s  %6.2f MB/s  first %lld: %8.2f us/line  last %lld: %8.2f us/line"
                "  (ratio %.2f)  longest 10 ms tick gap %7.1f ms  VmRSS %lld kB  VmHWM %lld kB  rcvbuf %d kB\n",
                qPrintable(r.name), static_cast<long long>(r.sent), static_cast<long long>(r.lines),
                r.seconds > 0 ? static_cast<double>(r.lines) / r.seconds : 0.0,
                r.seconds > 0 ? static_cast<double>(r.bytes) / r.seconds / 1e6 : 0.0, static_cast<long long>(r.window),
                r.firstUs, static_cast<long long>(r.window), r.lastUs, r.firstUs > 0 ? r.lastUs / r.firstUs : 0.0,
                r.longestGapMs, static_cast<long long>(r.memory.rssKiB), static_cast<long long>(r.memory.hwmKiB), r.receiveBuffer / 1024);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef NCSIM_PATH
    if (qEnvironmentVariableIsEmpty("NCSIM"))
        qputenv("NCSIM", NCSIM_PATH);
#endif
    QApplication app(argc, argv);
    platform::setProgramTitle(sms::edition().title.toString());
    // A message box would stop the flood; the bench only counts.
    platform::setMessageHook([](QWidget*, const QString&, const QString& text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });

    qint64 frames = 100000;
    qint64 baselineFrames = 5000;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--frames"_s)
            frames = args[i + 1].toLongLong();
        else if (args[i] == u"--baseline-frames"_s)
            baselineFrames = args[i + 1].toLongLong();
    }

    NcSimProcess simulator;
    if (!simulator.start({u"--port"_s, u"0"_s, u"--sms-port"_s, u"0"_s, u"--first-address"_s, u"127.0.0.2"_s,
                          u"--report"_s, u"ok"_s, u"--max-runtime"_s, u"0"_s})) {
        std::fprintf(stderr, "ncsim did not start (%s): %s\n", qPrintable(NcSimProcess::program()),
                     qPrintable(simulator.errorOutput()));
        return 1;
    }
    std::printf("SMS client receive log under a flood of %lld incoming-message frames (baseline %lld)\n",
                static_cast<long long>(frames), static_cast<long long>(baselineFrames));
    std::printf("TCP carries no frame boundaries: each receive event is one frame, so frames that arrive\n"
                "together become one line there.\n");
    std::printf("receive buffer asked for: %d kB; net.core.rmem_max: %d kB (the cap without privileges; the kernel\n"
                "reports twice the size it grants, its own bookkeeping included)\n",
                platform::SocketControl::kReceiveBuffer / 1024, sysctlValue("/proc/sys/net/core/rmem_max") / 1024);
    print(floodWindow(simulator, true, frames, u"window, udp"_s));
    print(floodBareLoop(simulator, frames, true, u"bare loop, udp"_s));
    {
        const WithoutNetAdmin ordinaryUser;
        print(floodWindow(simulator, true, frames, u"window, udp, no privilege"_s));
        print(floodBareLoop(simulator, frames, false, u"bare loop, no privilege"_s));
    }
    print(floodWindow(simulator, false, frames, u"window, tcp"_s));
    print(floodBaseline(simulator, baselineFrames));
    simulator.stop();
    return 0;
}
