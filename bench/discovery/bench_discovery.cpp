// Discovery under a burst: N simulated devices answer one broadcast search at
// once. Measures how fast the window takes the replies and whether it lists
// every device before its search ends, beside the ceiling of a bare receive
// loop on a socket of the same kind, and what one reply costs the window in the
// first and in the last tenth of the burst (a cost that grows with the list
// would show there), for a first answer of every device and for a second one
// that moves each item to the end of the list. Runs inside a namespace made by scripts/netns-run
// --hosts N (see bench/run), which lists the addresses in
// NC_NETNS_DEVICES_FILE.

#include <protocol/config/Reply.h>
#include <testing/NcSimProcess.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <widgets/Shell.h>
#include <widgets/StatusBar.h>

#include <support/OwnNetworkNamespace.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QListWidget>
#include <QTimer>
#include <QUdpSocket>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

using namespace tidewell;

namespace {

struct Figures {
    int received = 0;
    double firstMs = -1;
    double lastMs = -1;
    double completeMs = -1;  // when the list (or the loop) had every device
    // The cost of each reply: the window thread's processor time from the end
    // of the reply before it in the same pass over the waiting datagrams (so
    // its reading and handling, with nothing of the event loop between
    // passes, nor the wait for replies while the window keeps up); -1 for the
    // first reply of a pass.
    std::vector<double> costUs;
    double lastDoneMs = 0;
    quint64 lastPass = 0;
    void handled(double cpuMs, quint64 pass)
    {
        costUs.push_back(!costUs.empty() && pass == lastPass ? (cpuMs - lastDoneMs) * 1000.0 : -1.0);
        lastDoneMs = cpuMs;
        lastPass = pass;
    }
    double rate() const { return received > 1 && lastMs > firstMs ? (received - 1) * 1000.0 / (lastMs - firstMs) : 0; }
    // Mean microseconds per reply over the first or the last tenth.
    double microsecondsPerReply(bool last) const
    {
        const std::size_t n = costUs.size();
        const std::size_t tenth = n / 10;
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t i = last ? n - tenth : 0; i < (last ? n : tenth); ++i) {
            if (costUs[i] >= 0) {
                sum += costUs[i];
                ++count;
            }
        }
        return count > 0 ? sum / static_cast<double>(count) : 0;
    }
};

// The ceiling: a plain socket, the same receive buffer, recv() in a loop.
Figures bareLoop(int expected)
{
    Figures f;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    int size = platform::SocketControl::kReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5678);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    QElapsedTimer clock;
    clock.start();
    ::sendto(fd, kQuery, sizeof kQuery - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buffer[65536];
    while (clock.elapsed() < 2000 && f.received < expected) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            const double now = clock.nsecsElapsed() / 1e6;
            if (f.received++ == 0)
                f.firstMs = now;
            f.lastMs = now;
        }
    }
    f.completeMs = f.received >= expected ? f.lastMs : -1;
    ::close(fd);
    return f;
}

// One search, and once every device is listed a second query from the
// window's socket: every device answers again, and each answer moves its item
// from the front of the list to the end, the case where rows have shifted.
double threadMilliseconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

Figures windowSearch(int expected, int* listed, Figures* again)
{
    Figures f;
    QElapsedTimer clock;
    clock.start();
    frmMain window;  // searches 255.255.255.255:5678 at once
    window.show();
    // A pass over the waiting datagrams ends when control is back in the event
    // loop: a queued call, posted at the first reply of a pass, marks it.
    quint64 pass = 0;
    bool passMarked = false;
    QObject::connect(&window.socket(), &platform::SocketControl::DataArrival, &window, [&](qint32) {
        if (!passMarked) {
            passMarked = true;
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    ++pass;
                    passMarked = false;
                },
                Qt::QueuedConnection);
        }
        // Connected after the window's own handler, so the item is in place.
        const double now = clock.nsecsElapsed() / 1e6;
        Figures& round = f.completeMs < 0 ? f : *again;
        if (round.received++ == 0)
            round.firstMs = now;
        round.lastMs = now;
        round.handled(threadMilliseconds(), pass);
        if (f.completeMs < 0 && window.ListViewIP->count() >= expected) {
            f.completeMs = now;
            window.socket().SendText(QString::fromLatin1(kQuery));
        } else if (&round == again && again->completeMs < 0 && again->received >= expected) {
            again->completeMs = now;
        }
    });
    QElapsedTimer total;
    total.start();
    QTimer wake;  // so that the loop below sees the time pass
    wake.start(50);
    while (window.searchRunning() || (f.completeMs >= 0 && again->completeMs < 0 && total.elapsed() < 10000))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    *listed = window.ListViewIP->count();
    window.close();
    ReleaseDevicesNC();
    return f;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    platform::setProgramTitle(edition().title);
    platform::setMessageHook([](QWidget*, const QString&, const QString&) {});
    // The file: tens of thousands of addresses do not fit in one environment
    // string.
    QStringList devices;
    QFile list(qEnvironmentVariable("NC_NETNS_DEVICES_FILE"));
    if (list.open(QIODevice::ReadOnly))
        devices = QString::fromLatin1(list.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    else
        devices = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts);
    // The window broadcasts its search as it opens: never on this machine's own network.
    if (devices.isEmpty() || !insideOwnNetworkNamespace()) {
        std::fprintf(stderr, "bench_discovery: run inside scripts/netns-run --hosts N\n");
        return 77;
    }
    const QStringList counts = argc > 1 ? QString::fromLocal8Bit(argv[1]).split(u',') : QStringList{u"1000"_s, u"5000"_s};
    std::printf("receive buffer asked for: %d kB\n", platform::SocketControl::kReceiveBuffer / 1024);
    std::printf("%-8s %-8s %8s %8s %12s %14s %10s %13s %13s %7s\n", "devices", "receiver", "got", "listed", "replies/s",
                "last->list ms", "loss", "first10% us", "last10% us", "ratio");
    std::printf("(first10%%/last10%%: processor time of the window thread per reply, reading and handling it, over\n"
                " the first and the last tenth of the replies; \"again\": every device answers a second query, and\n"
                " each answer moves its item from the front of the list to the end)\n");
    for (const QString& c : counts) {
        const int n = qMin(c.toInt(), static_cast<int>(devices.size()));
        // The simulator takes the addresses by file too.
        QTemporaryFile addresses;
        if (!addresses.open() || addresses.write(devices.mid(0, n).join(u'\n').toLatin1()) < 0 || !addresses.flush()) {
            std::fprintf(stderr, "bench_discovery: cannot write the address list\n");
            return 1;
        }
        NcSimProcess sim;
        if (!sim.start({u"--addresses-file"_s, addresses.fileName(), u"--port"_s, u"5678"_s, u"--no-sms"_s, u"--max-runtime"_s, u"300"_s},
                       30000)) {
            std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim.errorOutput()));
            return 1;
        }
        const Figures bare = bareLoop(n);
        std::printf("%-8d %-8s %8d %8s %12.0f %14s %10d\n", n, "bare", bare.received, "-", bare.rate(), "-",
                    n - bare.received);
        // The window's search several times over (NC_DISCOVERY_RUNS, 3 unless
        // set): the run with the median ratio is shown, the ratios of all
        // beside it, since one run's figures move with the machine's load.
        struct Run {
            Figures win;
            Figures again;
            int listed = 0;
            double ratio() const
            {
                const double first = win.microsecondsPerReply(false);
                return first > 0 ? win.microsecondsPerReply(true) / first : 0;
            }
        };
        const int repeats = std::max(1, qEnvironmentVariableIntValue("NC_DISCOVERY_RUNS") > 0
                                            ? qEnvironmentVariableIntValue("NC_DISCOVERY_RUNS")
                                            : 3);
        std::vector<Run> runs(static_cast<std::size_t>(repeats));
        for (Run& run : runs)
            run.win = windowSearch(n, &run.listed, &run.again);
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ratio() < b.ratio(); });
        const Run& median = runs[runs.size() / 2];
        const Figures& win = median.win;
        const Figures& again = median.again;
        const int listed = median.listed;
        const double first = win.microsecondsPerReply(false);
        const double last = win.microsecondsPerReply(true);
        std::printf("%-8d %-8s %8d %8d %12.0f %14.2f %10d %13.2f %13.2f %7.2f\n", n, "window", win.received, listed,
                    win.rate(), win.completeMs >= 0 ? win.completeMs - win.lastMs : -1.0, n - listed, first, last,
                    first > 0 ? last / first : 0.0);
        const double againFirst = again.microsecondsPerReply(false);
        const double againLast = again.microsecondsPerReply(true);
        std::printf("%-8d %-8s %8d %8d %12.0f %14s %10d %13.2f %13.2f %7.2f\n", n, "again", again.received, listed,
                    again.rate(), "-", n - again.received, againFirst, againLast,
                    againFirst > 0 ? againLast / againFirst : 0.0);
        int fewest = n;
        QStringList ratios;
        for (const Run& run : runs) {
            fewest = std::min({fewest, run.listed, run.again.received});
            ratios << QString::number(run.ratio(), 'f', 2);
        }
        std::printf("%-8d last10%%/first10%% over %d runs: %s; fewest listed or answered again in a run: %d\n", n,
                    repeats, qPrintable(ratios.join(u", ")), fewest);
        std::printf("%-8d window rate / ceiling: %.0f%%\n", n, bare.rate() > 0 ? 100.0 * win.rate() / bare.rate() : 0);
        std::fflush(stdout);
    }
    return 0;
}
