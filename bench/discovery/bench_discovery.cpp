// Discovery under a burst: N simulated devices answer one broadcast search at
// once. Measures how fast the window takes the replies and whether it lists
// every device before its search ends, beside the ceiling of a bare receive
// loop on a socket of the same kind. Runs inside a namespace made by
// scripts/netns-run --hosts N (see bench/run).

#include "Reply.h"
#include "EditionInfo.h"
#include "NcSimProcess.h"
#include "Shell.h"
#include "StatusBar.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>
#include <QUdpSocket>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;

using namespace tidewell;

namespace {

struct Figures {
    int received = 0;
    double firstMs = -1;
    double lastMs = -1;
    double completeMs = -1;  // when the list (or the loop) had every device
    double rate() const { return received > 1 && lastMs > firstMs ? (received - 1) * 1000.0 / (lastMs - firstMs) : 0; }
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
    const QStringList devices = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts);
    if (devices.isEmpty()) {
        std::fprintf(stderr, "bench_discovery: run inside scripts/netns-run --hosts N\n");
        return 77;
    }
    const QStringList counts = argc > 1 ? QString::fromLocal8Bit(argv[1]).split(u',') : QStringList{u"1000"_s, u"5000"_s};
    std::printf("%-8s %-8s %8s %8s %12s %14s %10s\n", "devices", "receiver", "got", "listed", "replies/s",
                "last->list ms", "loss");
    for (const QString& c : counts) {
        const int n = qMin(c.toInt(), static_cast<int>(devices.size()));
        NcSimProcess sim;
        if (!sim.start({u"--addresses"_s, devices.mid(0, n).join(u','), u"--port"_s, u"5678"_s, u"--no-sms"_s, u"--max-runtime"_s, u"300"_s},
                       30000)) {
            std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim.errorOutput()));
            return 1;
        }
        const Figures bare = bareLoop(n);
        std::printf("%-8d %-8s %8d %8s %12.0f %14s %10d\n", n, "bare", bare.received, "-", bare.rate(), "-",
                    n - bare.received);
        int listed = 0;
        const Figures win = windowSearch(n, &listed);
        std::printf("%-8d %-8s %8d %8d %12.0f %14.2f %10d\n", n, "window", win.received, listed, win.rate(),
                    win.completeMs >= 0 ? win.completeMs - win.lastMs : -1.0, n - listed);
        std::printf("%-8d window rate / ceiling: %.0f%%\n", n, bare.rate() > 0 ? 100.0 * win.rate() / bare.rate() : 0);
        std::fflush(stdout);
    }
    return 0;
}
