// Cold start of the programs, beside a minimal Qt Widgets program measured in
// the same run: from the moment the driver starts the process
//   - to the first frame of its window: the first time the window's backing
//     store is flushed to the platform (Qt's own "qt.widgets.painting" log,
//     written to a pipe that the driver timestamps on arrival; offscreen, so
//     the window system's own latency is not part of it);
//   - for the configuration tool, to the arrival of its start-up query
//     "AT+TSQ" at the simulated device (ncsim's "query 255.255.255.255" line).
//     The tool sends it from its main window's constructor, before the window
//     is shown, so this time is shorter than the first frame's;
// and the process's VmRSS and VmHWM read from /proc/<pid>/status as soon as
// the first frame is seen. The median of N runs each; runs of the programs
// take turns so that a slow spell of the machine falls on all of them.
//
// Beside each program runs its fair floor: startup_floor putting up the same
// window (classes, geometry, texts, menus, the 12-pixel font) from stock Qt
// widgets, its shape taken from the real window once before the runs by
// startup_shape_<program>. The ratios to it show what the program spends of
// its own.
//
// The tool broadcasts at start: the driver runs only inside a network
// namespace of its own (bench/run startup, through scripts/netns-run).
//
// bench_startup [RUNS]   (default 15)

#include <support/OwnNetworkNamespace.h>
#include <support/ProcessMemory.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace {

struct Program {
    QString label;
    QString name;
    QStringList arguments;
    bool sendsQuery = false;
    int floor = -1;     // the row of the program's fair floor, when it has one
    int floorNet = -1;  // and of the same floor with the network library loaded
};

// The yardstick first: every "x base" ratio is against it. The second row is
// the same empty window with one label of Chinese text, to show how much of a
// program's start is the font machinery that any window with such text pays.
// Each program's fair floor (see startup_floor) is added where the shape of its
// window could be taken.
const Program kPrograms[] = {
    {QStringLiteral("minimal"), QStringLiteral("startup_baseline"), {}, false},
    {QStringLiteral("minimal+text"), QStringLiteral("startup_baseline"), {QStringLiteral("--text")}, false},
    {QStringLiteral("tidewell"), QStringLiteral("tidewell"), {}, true},
    {QStringLiteral("tidewell-net"), QStringLiteral("tidewell-net"), {}, true},
    {QStringLiteral("larkspur"), QStringLiteral("larkspur"), {}, false},
    {QStringLiteral("corvid"), QStringLiteral("corvid"), {}, false},
};

constexpr int kDeadlineMs = 15000;
constexpr QByteArrayView kFirstFrame = "Flushing ";
constexpr QByteArrayView kQueryArrived = "query 255.255.255.255 from ";

struct Sample {
    double frameMs = -1;
    double queryMs = -1;
    qint64 rssKiB = -1;
    qint64 hwmKiB = -1;
    int logLinesBeforeFrame = 0;
};

using Memory = ProcessMemory;

// Complete lines taken from the front of buffer.
QList<QByteArray> takeLines(QByteArray& buffer)
{
    QList<QByteArray> lines;
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
        lines.append(buffer.left(end));
        buffer.remove(0, end + 1);
    }
    return lines;
}

class Driver {
public:
    explicit Driver(QString binDir) : m_binDir(std::move(binDir)) {}

    bool startSimulator()
    {
        const QString devices = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts).join(u',');
        m_sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sim.start(m_binDir + QStringLiteral("/ncsim"),
                    {QStringLiteral("--addresses"), devices, QStringLiteral("--port"), QStringLiteral("5678"),
                     QStringLiteral("--no-sms")});
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kDeadlineMs && m_sim.waitForReadyRead(kDeadlineMs)) {
            m_simBuffer += m_sim.readAllStandardOutput();
            for (const QByteArray& line : takeLines(m_simBuffer))
                if (line.startsWith("ncsim ready"))
                    return true;
        }
        return false;
    }

    void stopSimulator()
    {
        m_sim.write("quit\n");
        if (!m_sim.waitForFinished(3000))
            m_sim.kill();
        m_sim.waitForFinished(3000);
    }

    std::optional<Sample> measure(const Program& program)
    {
        // Whatever the simulator said after the last run is not this run's.
        m_sim.readAllStandardOutput();
        m_simBuffer.clear();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());

        Sample sample;
        bool frameSeen = false;
        bool querySeen = !program.sendsQuery;
        QByteArray errBuffer;
        QElapsedTimer clock;
        QEventLoop loop;
        const auto doneIfComplete = [&] {
            if (frameSeen && querySeen)
                loop.quit();
        };
        QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
            errBuffer += process.readAllStandardError();
            for (const QByteArray& line : takeLines(errBuffer)) {
                if (frameSeen)
                    continue;
                if (line.startsWith(kFirstFrame)) {
                    sample.frameMs = clock.nsecsElapsed() / 1e6;
                    const Memory memory = processMemory(process.processId());
                    sample.rssKiB = memory.rssKiB;
                    sample.hwmKiB = memory.hwmKiB;
                    frameSeen = true;
                } else {
                    ++sample.logLinesBeforeFrame;
                }
            }
            doneIfComplete();
        });
        const QMetaObject::Connection simConnection =
            QObject::connect(&m_sim, &QProcess::readyReadStandardOutput, &loop, [&] {
                m_simBuffer += m_sim.readAllStandardOutput();
                for (const QByteArray& line : takeLines(m_simBuffer)) {
                    if (!querySeen && line.startsWith(kQueryArrived)) {
                        sample.queryMs = clock.nsecsElapsed() / 1e6;
                        querySeen = true;
                    }
                }
                doneIfComplete();
            });
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);

        clock.start();
        process.start(m_binDir + QLatin1Char('/') + program.name, program.arguments);
        loop.exec();
        QObject::disconnect(simConnection);
        process.kill();
        process.waitForFinished(3000);
        if (!frameSeen || !querySeen) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(program.label),
                         !frameSeen ? "no first frame seen" : "its query never reached the simulated device");
            return std::nullopt;
        }
        return sample;
    }

    // The shape of a program's window, taken from the real window by its
    // startup_shape_<program> (which opens it, so it searches too).
    bool takeShape(const QString& program, const QString& file)
    {
        QProcess shape;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        shape.setProcessEnvironment(env);
        shape.setStandardOutputFile(file);
        shape.setStandardErrorFile(QProcess::nullDevice());
        shape.start(m_binDir + QStringLiteral("/startup_shape_") + program);
        return shape.waitForFinished(kDeadlineMs) && shape.exitStatus() == QProcess::NormalExit
               && shape.exitCode() == 0 && QFileInfo(file).size() > 0;
    }

private:
    QString m_binDir;
    QProcess m_sim;
    QByteArray m_simBuffer;
};

template <typename T, typename F>
double median(const std::vector<T>& samples, F field)
{
    std::vector<double> values;
    for (const T& sample : samples)
        values.push_back(static_cast<double>(field(sample)));
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    if (!insideOwnNetworkNamespace() || qEnvironmentVariableIsEmpty("NC_NETNS_DEVICES")) {
        std::fprintf(stderr, "bench_startup: run me inside a network namespace (scripts/netns-run --hosts 1 -- ...): "
                             "the configuration tool broadcasts as it starts\n");
        return 2;
    }
    const QString binDir = QCoreApplication::applicationDirPath();
    std::vector<Program> programs;
    for (const Program& program : kPrograms)
        if (QFileInfo(binDir + QLatin1Char('/') + program.name).isExecutable())
            programs.push_back(program);

    Driver driver(binDir);
    if (!driver.startSimulator()) {
        std::fprintf(stderr, "bench_startup: ncsim did not start\n");
        return 2;
    }
    // The fair floors, one for each program whose window's shape can be taken.
    QTemporaryDir shapes;
    const std::size_t measured = programs.size();
    for (std::size_t i = 0; i < measured; ++i) {
        Program& program = programs[i];
        if (program.name.startsWith(QLatin1String("startup_")))
            continue;
        const QString file = shapes.filePath(program.name + QStringLiteral(".shape"));
        if (!driver.takeShape(program.name, file)) {
            std::fprintf(stderr, "bench_startup: no shape of %s's window; no fair floor for it\n",
                         qPrintable(program.name));
            continue;
        }
        const QString name = program.name;
        program.floor = static_cast<int>(programs.size());
        program.floorNet = program.floor + 1;
        programs.push_back({QStringLiteral("floor ") + name, QStringLiteral("startup_floor"), {file}, false});
        programs.push_back({QStringLiteral("floor+net ") + name, QStringLiteral("startup_floor_net"), {file}, false});
    }

    // One run each first, not counted: the libraries come into the page cache,
    // so that every counted run starts the same way.
    for (const Program& program : programs)
        driver.measure(program);

    std::vector<std::vector<Sample>> samples(programs.size());
    for (int run = 0; run < runs; ++run)
        for (std::size_t i = 0; i < programs.size(); ++i)
            if (const std::optional<Sample> sample = driver.measure(programs[i]))
                samples[i].push_back(*sample);
    driver.stopSimulator();

    struct Figures {
        double frame = 0, rss = 0, hwm = 0;
    };
    std::vector<std::optional<Figures>> figures(programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const std::vector<Sample>& s = samples[i];
        if (!s.empty())
            figures[i] = Figures{median(s, [](const Sample& x) { return x.frameMs; }),
                                 median(s, [](const Sample& x) { return x.rssKiB; }) / 1024.0,
                                 median(s, [](const Sample& x) { return x.hwmKiB; }) / 1024.0};
    }
    const auto ratio = [](double value, double base) { return base > 0 ? value / base : 0; };

    std::printf("start-up, offscreen, median of %d runs (after one uncounted run each)\n", runs);
    std::printf("%-22s %10s %7s %10s %9s %7s %9s %7s %9s\n", "program", "frame ms", "x base", "query ms", "RSS MiB",
                "x base", "HWM MiB", "x base", "log lines");
    const Figures base = figures[0].value_or(Figures{});
    int status = 0;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const std::vector<Sample>& s = samples[i];
        if (!figures[i]) {
            std::printf("%-22s no run completed\n", qPrintable(programs[i].label));
            status = 1;
            continue;
        }
        const Figures& f = *figures[i];
        const double lines = median(s, [](const Sample& x) { return x.logLinesBeforeFrame; });
        char query[32] = "-";
        if (programs[i].sendsQuery)
            std::snprintf(query, sizeof query, "%.1f", median(s, [](const Sample& x) { return x.queryMs; }));
        const double rFrame = ratio(f.frame, base.frame);
        const double rRss = ratio(f.rss, base.rss);
        const double rHwm = ratio(f.hwm, base.hwm);
        std::printf("%-22s %10.1f %7.2f %10s %9.1f %7.2f %9.1f %7.2f %9.0f\n", qPrintable(programs[i].label), f.frame,
                    rFrame, query, f.rss, rRss, f.hwm, rHwm, lines);
    }
    // The minimal program is a point of reference only: the aims are the
    // fair floor's, below.

    // Against the fair floor: the same window from stock widgets.
    std::printf("\nbeside its fair floor (the same widgets, texts and font from stock Qt widgets)\n");
    std::printf("%-22s %9s %9s %9s   %14s %14s %14s\n", "program", "frame x", "RSS x", "HWM x", "frame x (+net)",
                "RSS x (+net)", "HWM x (+net)");
    bool withinFloor = true;
    bool anyFloor = false;
    for (std::size_t i = 0; i < measured; ++i) {
        const int floor = programs[i].floor;
        if (floor < 0 || !figures[i] || !figures[static_cast<std::size_t>(floor)])
            continue;
        anyFloor = true;
        const Figures& f = *figures[i];
        const Figures& g = *figures[static_cast<std::size_t>(floor)];
        const Figures n = figures[static_cast<std::size_t>(programs[i].floorNet)].value_or(Figures{});
        const double rFrame = ratio(f.frame, g.frame);
        const double rRss = ratio(f.rss, g.rss);
        const double rHwm = ratio(f.hwm, g.hwm);
        withinFloor = withinFloor && rFrame <= 1.0 && rRss <= 1.0 && rHwm <= 1.0;
        std::printf("%-22s %9.2f %9.2f %9.2f   %14.2f %14.2f %14.2f\n", qPrintable(programs[i].label), rFrame, rRss,
                    rHwm, ratio(f.frame, n.frame), ratio(f.rss, n.rss), ratio(f.hwm, n.hwm));
    }
    std::printf("(+net: against the same floor with Qt's network library and what it brings loaded)\n");
    if (anyFloor)
        std::printf("aim (each program at or below 1.0 x its fair floor's time and memory): %s\n",
                    withinFloor ? "met" : "NOT met");
    std::printf("log lines: painting log lines the program wrote before its first frame (the cost of observing it)\n");
    return status;
}
