// The save's wait: how much of a core the window burns while it waits for a
// device's acknowledgements, and how soon after the last one it reports
// success, beside a wait that spins through the event loop, measured in the
// same run. Simulated device on the loopback.

#include <testing/NcSimProcess.h>
#include <ui/EditionInfo.h>
#include <ui/frmMain.h>
#include <widgets/Shell.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <sys/resource.h>

#include <cstdio>

using namespace Qt::StringLiterals;

using namespace tidewell;

namespace {

// User plus system time of the whole process, all threads included. RUSAGE_SELF leaves child
// processes out. 1.25 s of user and 0.5 s of system time give 1.75.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A negative lastAckToMessageMs means that there was nothing to measure; print() shows it as a
// dash.
struct SaveFigures {
    double wallMs = 0;
    double cpuMs = 0;
    double lastAckToMessageMs = -1;
    QString message;
};

// Brings a window to the point where a device is selected, then measures ComSet_Click() alone.
// Starting the simulator, filling the list and selecting the item all come before the first CPU
// reading.
SaveFigures save(const QStringList& simArguments)
{
    SaveFigures f;
    NcSimProcess sim;
    if (!sim.start(simArguments + QStringList{u"--port"_s, u"0"_s, u"--no-sms"_s, u"--devices"_s, u"1"_s})) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim.errorOutput()));
        std::exit(1);
    }
    // The simulator was started with port 0, so the port really in use has to be asked for.
    frmMain window(QStringLiteral("127.0.0.1"), sim.udpPort());
    window.show();
    QElapsedTimer clock;
    clock.start();
    // The selection below needs an entry in the list, and events must run for one to appear.
    while (window.ListViewIP->count() == 0 && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.Timer2_Timer();
    QListWidgetItem* item = window.ListViewIP->item(0);
    window.ListViewIP->setCurrentItem(item);
    window.ListViewIP_ItemClick(item);

    qint64 lastArrivalNs = -1;
    qint64 messageNs = -1;
    // Each arrival overwrites the time, which leaves the last one. Connecting only now keeps the
    // traffic from before the save out of it.
    QObject::connect(&window.socket(), &platform::SocketControl::DataArrival, &window,
                     [&](qint32) { lastArrivalNs = clock.nsecsElapsed(); });
    const platform::MessageHook previous = platform::setMessageHook([&](QWidget*, const QString&, const QString& text) {
        messageNs = clock.nsecsElapsed();
        f.message = text;
    });
    const double cpu0 = cpuSeconds();
    const qint64 t0 = clock.nsecsElapsed();
    window.ComSet_Click();
    f.wallMs = (clock.nsecsElapsed() - t0) / 1e6;
    f.cpuMs = (cpuSeconds() - cpu0) * 1000;
    // Without an arrival, or with a message older than the last arrival, the figure stays at -1.
    // An arrival at 812.0 ms and a message at 812.4 ms give 0.4.
    if (lastArrivalNs >= 0 && messageNs >= lastArrivalNs)
        f.lastAckToMessageMs = (messageNs - lastArrivalNs) / 1e6;
    // The hook refers to locals of this call, so it must be replaced before they go out of scope.
    platform::setMessageHook(previous);
    window.close();
    ReleaseDevicesNC();
    return f;
}

// The wait as a loop that runs the pending events and tests again at once.
SaveFigures spinningWait(bool answer)
{
    SaveFigures f;
    // Both ends live in this process, so the device's few calls count in the CPU time too.
    QUdpSocket device, tool;
    device.bind(QHostAddress::LocalHost, 0);
    tool.bind(QHostAddress::LocalHost, 0);
    bool acknowledged = false;
    qint64 arrivalNs = -1;
    QElapsedTimer clock;
    clock.start();
    // The pending datagrams must be read, or readyRead would not be emitted again. Their content
    // is not examined: whatever arrives counts as the acknowledgement.
    QObject::connect(&tool, &QUdpSocket::readyRead, &tool, [&] {
        while (tool.hasPendingDatagrams())
            tool.receiveDatagram();
        acknowledged = true;
        arrivalNs = clock.nsecsElapsed();
    });
    // Without an answer the device socket stays bound but silent, and the loop below runs to its
    // 3000 ms deadline.
    if (answer) {
        QObject::connect(&device, &QUdpSocket::readyRead, &device, [&] {
            while (device.hasPendingDatagrams()) {
                const QNetworkDatagram d = device.receiveDatagram();
                device.writeDatagram("+TSMAC:OK\r\nOK\r\n", d.senderAddress(), d.senderPort());
            }
        });
    }
    const double cpu0 = cpuSeconds();
    QElapsedTimer deadline;
    deadline.start();
    tool.writeDatagram("AT+TSMAC=;\r\n", QHostAddress::LocalHost, device.localPort());
    // Without a wait flag processEvents() returns at once when nothing is pending. That spinning
    // is what is being measured, so a flag that blocks would defeat the comparison.
    while (deadline.elapsed() < 3000 && !acknowledged)
        QCoreApplication::processEvents();
    // Read from clock, not deadline, because arrivalNs was taken from clock and the two are
    // subtracted.
    const qint64 doneNs = clock.nsecsElapsed();
    f.wallMs = deadline.elapsed();
    f.cpuMs = (cpuSeconds() - cpu0) * 1000;
    if (acknowledged)
        f.lastAckToMessageMs = (doneNs - arrivalNs) / 1e6;
    return f;
}

void print(const char* name, const SaveFigures& f)
{
    // The share is CPU time over wall time: 30 ms in a 3000 ms wait prints 1.0%. A wall time of 0
    // prints 0 instead of dividing.
    std::printf("%-28s %10.1f %10.1f %8.1f%% %14s  %s\n", name, f.wallMs, f.cpuMs, f.wallMs > 0 ? 100 * f.cpuMs / f.wallMs : 0,
                f.lastAckToMessageMs >= 0 ? qPrintable(QString::number(f.lastAckToMessageMs, 'f', 3)) : "-",
                qPrintable(f.message));
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    platform::setProgramTitle(edition().title);
    std::printf("%-28s %10s %10s %9s %14s  %s\n", "case", "wall ms", "cpu ms", "cpu/core", "last ack->ms", "message");
    print("window, save times out", save({u"--ack"_s, u"none"_s}));
    print("window, save succeeds", save({u"--ack"_s, u"one"_s}));
    print("window, acks in 14 datagrams", save({u"--ack"_s, u"split"_s}));
    print("spinning wait, times out", spinningWait(false));
    print("spinning wait, answered", spinningWait(true));
    return 0;
}
