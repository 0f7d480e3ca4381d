// Discovery under a burst: N simulated devices answer one broadcast search at
// once. Measures how fast the window takes the replies and whether it lists
// every device before its search ends, beside the ceiling of a bare receive
// loop on a socket of the same kind, and what one reply costs the window in the
// first and in the last tenth of the burst (a cost that grows with the list
// would show there). Runs inside a namespace made by scripts/netns-run
// --hosts N (see bench/run), which lists the addresses in
// NC_NETNS_DEVICES_FILE.

#include "Reply.h"
#include "EditionInfo.h"
#include "NcSimProcess.h"
#include "Shell.h"
#include "StatusBar.h"
#include "frmMain.h"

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
#include <unistd.h>

#include <cstdio>
#include <vector>

using namespace tidewell;

namespace {

struct Figures {
    int received = 0;
    double firstMs = -1;
    double lastMs = -1;
    double completeMs = -1;  // when the list (or the loop) had every device
    std::vector<double> doneMs;  // when each reply had been handled
    double rate() const { return received > 1 && lastMs > firstMs ? (received - 1) * 1000.0 / (lastMs - firstMs) : 0; }
    // Mean microseconds per reply over the first or the last tenth of the
    // replies: the time from the reply before the tenth to its last one.
    double microsecondsPerReply(bool last) const
    {
        const std::size_t n = doneMs.size();
        const std::size_t tenth = n / 10;
        if (tenth == 0)
            return 0;
        const std::size_t end = last ? n - 1 : tenth;
        return (doneMs[end] - doneMs[end - tenth]) * 1000.0 / static_cast<double>(tenth);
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

Figures windowSearch(int expected, int* listed)
{
    Figures f;
    QElapsedTimer clock;
    clock.start();
    frmMain window;  // searches 255.255.255.255:5678 at once
    window.show();
    QObject::connect(&window.socket(), &platform::SocketControl::DataArrival, &window, [&](qint32) {
        // Connected after the window's own handler, so the item is in place.
        const double now = clock.nsecsElapsed() / 1e6;
        if (f.received++ == 0)
            f.firstMs = now;
        f.lastMs = now;
        f.doneMs.push_back(now);
        if (f.completeMs < 0 && window.ListViewIP->count() >= expected)
            f.completeMs = now;
    });
    while (window.searchRunning())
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
    if (devices.isEmpty()) {
        std::fprintf(stderr, "bench_discovery: run inside scripts/netns-run --hosts N\n");
        return 77;
    }
    const QStringList counts = argc > 1 ? QString::fromLocal8Bit(argv[1]).split(u',') : QStringList{"1000", "5000"};
    std::printf("receive buffer asked for: %d kB\n", platform::SocketControl::kReceiveBuffer / 1024);
    std::printf("%-8s %-8s %8s %8s %12s %14s %10s %13s %13s %7s\n", "devices", "receiver", "got", "listed", "replies/s",
                "last->list ms", "loss", "first10% us", "last10% us", "ratio");
    for (const QString& c : counts) {
        const int n = qMin(c.toInt(), static_cast<int>(devices.size()));
        // The simulator takes the addresses by file too.
        QTemporaryFile addresses;
        if (!addresses.open() || addresses.write(devices.mid(0, n).join(u'\n').toLatin1()) < 0 || !addresses.flush()) {
            std::fprintf(stderr, "bench_discovery: cannot write the address list\n");
            return 1;
        }
        NcSimProcess sim;
        if (!sim.start({"--addresses-file", addresses.fileName(), "--port", "5678", "--no-sms", "--max-runtime", "300"},
                       30000)) {
            std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim.errorOutput()));
            return 1;
        }
        const Figures bare = bareLoop(n);
        std::printf("%-8d %-8s %8d %8s %12.0f %14s %10d\n", n, "bare", bare.received, "-", bare.rate(), "-",
                    n - bare.received);
        int listed = 0;
        const Figures win = windowSearch(n, &listed);
        const double first = win.microsecondsPerReply(false);
        const double last = win.microsecondsPerReply(true);
        std::printf("%-8d %-8s %8d %8d %12.0f %14.2f %10d %13.2f %13.2f %7.2f\n", n, "window", win.received, listed,
                    win.rate(), win.completeMs >= 0 ? win.completeMs - win.lastMs : -1.0, n - listed, first, last,
                    first > 0 ? last / first : 0.0);
        std::printf("%-8d window rate / ceiling: %.0f%%\n", n, bare.rate() > 0 ? 100.0 * win.rate() / bare.rate() : 0);
        std::fflush(stdout);
    }
    return 0;
}
