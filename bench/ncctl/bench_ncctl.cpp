// The command line against many simulated devices, inside a namespace made by
// scripts/netns-run --hosts N (see bench/run):
//  - discover --json against every address of the namespace: every device
//    listed, and the time from the last reply to the end of the output;
//  - apply of one row per device against as many sequential `set` runs, each
//    changing the same field of one device.
// ncctl is named by NCCTL, the simulator by NCSIM.

#include <testing/NcSimProcess.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// What one run of the program leaves behind. Output and error text are kept apart because the JSON
// is parsed from out while the timing lines are searched for in err.
struct Run {
    int status = -1;
    QByteArray out;
    QString err;
    double wallMs = 0;
};

// Runs the program once and returns only after it has ended, so calls in a row never overlap. With
// diagnostics the child's QT_LOGGING_RULES is replaced, whatever the caller's environment held,
// which turns on the debug lines that discover() picks its figures from.
Run ncctl(const QStringList& arguments, bool diagnostics = false)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (diagnostics)
        env.insert(u"QT_LOGGING_RULES"_s, u"nc.cli.debug=true"_s);
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    // The simulator's log is read by events: waiting in an event loop keeps
    // its pipe drained, or the simulator would stall on a full one.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that fails to start never emits finished; errorOccurred is the signal that reports
    // it, and without this connection the loop would go on waiting.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(qEnvironmentVariable("NCCTL"), arguments);
    loop.exec();
    Run r;
    // Taken before the output is collected, so the figure covers process creation, the run and its
    // exit, but not the reading and decoding here.
    r.wallMs = clock.nsecsElapsed() / 1e6;
    r.status = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// Returns the number in the pattern's first capture group, at the first match only: "last reply at
// 412 ms" gives 412. No match gives -1, which the patterns used here cannot capture, since they
// accept digits alone.
double figure(const QString& text, const QString& pattern)
{
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

bool startSim(NcSimProcess& sim, const QStringList& devices)
{
    QTemporaryFile addresses;
    // The simulator opens the file by name from another process, so the addresses, one a line,
    // must be flushed out of this process's buffer first.
    if (!addresses.open() || addresses.write(devices.join(u'\n').toLatin1()) < 0 || !addresses.flush())
        return false;
    // The address file is removed when this function returns, so the simulator must have read it
    // by the time start() comes back.
    if (sim.start({u"--addresses-file"_s, addresses.fileName(), u"--port"_s, u"5678"_s, u"--no-sms"_s, u"--max-runtime"_s,
                   u"900"_s},
                  60000))
        return true;
    std::fprintf(stderr, "bench_ncctl: the simulator did not start: %s\n", qPrintable(sim.errorOutput()));
    return false;
}

int discover(const QStringList& devices)
{
    NcSimProcess sim;
    if (!startSim(sim, devices))
        return 1;
    const Run r = ncctl({u"discover"_s, u"--json"_s}, true);
    // Output that is not a JSON array parses to an empty one, so a failed run counts as 0 listed
    // and the function returns 1.
    const qsizetype listed = QJsonDocument::fromJson(r.out).array().size();
    const double lastReply = figure(r.err, u"last reply at (\\d+) ms"_s);
    const double waitEnd = figure(r.err, u"wait ended at (\\d+) ms"_s);
    const double writing = figure(r.err, u"written in (\\d+) ms"_s);
    std::printf("discover --json, %lld devices: exit %d, %lld listed%s\n", static_cast<long long>(devices.size()),
                r.status, static_cast<long long>(listed), listed == devices.size() ? "" : "  <-- devices missing");
    std::printf("  last reply %.0f ms after the query; the 2000 ms wait ends at %.0f ms; output written in %.0f ms\n",
                lastReply, waitEnd, writing);
    // With the last reply at 350 ms, the wait ended at 2010 ms and 40 ms of writing, this prints
    // 1700 ms, of which 1660 ms is the rest of the wait.
    std::printf("  from the last reply to the end of the output: %.0f ms (of which the rest of the wait %.0f ms)\n",
                waitEnd - lastReply + writing, waitEnd - lastReply);
    std::printf("  wall time of the run: %.0f ms\n", r.wallMs);
    return listed == devices.size() ? 0 : 1;
}

int apply(const QStringList& devices)
{
    NcSimProcess sim;
    if (!startSim(sim, devices))
        return 1;
    const Run found = ncctl({u"discover"_s, u"--json"_s});
    const QJsonArray list = QJsonDocument::fromJson(found.out).array();
    // Both halves below take their devices from this list. A short one would time fewer devices
    // than were asked for, so nothing is measured then.
    if (list.size() != devices.size()) {
        std::fprintf(stderr, "bench_ncctl: discover listed %lld of %lld devices\n", static_cast<long long>(list.size()),
                     static_cast<long long>(devices.size()));
        return 1;
    }
    QTemporaryFile rows;
    rows.open();
    rows.write("mac,remotePort\n");
    // The ports repeat after 1000 rows: row 0 gets 7000, row 999 gets 7999 and row 1000 gets 7000
    // again.
    for (qsizetype i = 0; i < list.size(); ++i)
        rows.write(QStringLiteral("%1,%2\n").arg(list[i][u"mac"_s].toString()).arg(7000 + i % 1000).toUtf8());
    // Closing writes out the buffered rows before the other process reads them. The file itself
    // stays until rows is destroyed, and its name remains valid.
    rows.close();

    const Run together = ncctl({u"apply"_s, rows.fileName()});
    // Counts the text wherever it occurs in the output, so the total matches the rows only while
    // the program prints it exactly once for each saved row.
    const qsizetype saved = QString::fromUtf8(together.out).count(u"已保存"_s);
    std::printf("apply of %lld rows: exit %d, %lld saved, %.0f ms\n",
                static_cast<long long>(list.size()), together.status, static_cast<long long>(saved), together.wallMs);

    QElapsedTimer clock;
    clock.start();
    int failures = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        // The 8000 range does not overlap the 7000 range written by apply, so each run asks for a
        // new value: the device in row 5 goes from 7005 to 8005.
        const Run one = ncctl({u"set"_s, list[i][u"address"_s].toString(),
                               u"remotePort=%1"_s.arg(8000 + i % 1000)});
        failures += one.status != 0;
    }
    const double sequentialMs = clock.nsecsElapsed() / 1e6;
    std::printf("%lld set runs one after another: %d failed, %.0f ms (%.1f ms a run)\n",
                static_cast<long long>(list.size()), failures, sequentialMs, sequentialMs / list.size());
    // 30000 ms of single runs beside 1500 ms for the one apply prints 20.0. The single runs
    // include starting a process per device, which is part of what is compared.
    std::printf("apply is %.1f times as fast\n", sequentialMs / together.wallMs);
    return saved == list.size() && failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Stdout into a pipe or file would otherwise be fully buffered; by line, each result shows as
    // soon as it is known.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList devices = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts);
    // A device file that can be opened replaces the list from the environment; otherwise that list
    // stands.
    if (QFile file(qEnvironmentVariable("NC_NETNS_DEVICES_FILE")); file.open(QIODevice::ReadOnly))
        devices = QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    const qsizetype discoverCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 5000;
    const qsizetype applyCount = argc > 2 ? QString::fromLocal8Bit(argv[2]).toLongLong() : 1000;
    // Both parts take their devices from the front of the same list, so the larger count is
    // enough: 5000 and 1000 need 5000 addresses, not 6000.
    if (devices.size() < std::max(discoverCount, applyCount)) {
        std::fprintf(stderr, "bench_ncctl: run me inside a namespace with enough device addresses "
                             "(scripts/netns-run --hosts %lld -- ...)\n",
                     static_cast<long long>(std::max(discoverCount, applyCount)));
        return 2;
    }
    int status = discover(devices.mid(0, discoverCount));
    // The bitwise form runs apply even after discover has failed, and a 1 from either survives in
    // the exit status.
    status |= apply(devices.mid(0, applyCount));
    return status;
}
