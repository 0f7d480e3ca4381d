/*
 * Drives the simulator through its standard streams. Output is cut into whole lines that collect
 * in m_lines, and each new line emits lineLogged, which wakes waitUntil, the loop under both line
 * waits. waitForLine moves through the log with m_cursor, while waitForLines looks at the whole
 * log each time. The waits run a nested event loop, so other slots of the test can run during
 * them.
 */
#include <testing/NcSimProcess.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

NcSimProcess::NcSimProcess(QObject* parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &NcSimProcess::Process_ReadyReadStandardOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &NcSimProcess::Process_ReadyReadStandardError);
}

NcSimProcess::~NcSimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString NcSimProcess::program()
{
    return qEnvironmentVariable("NCSIM");
}

// The timeout applies separately to the process start and to the ready line, so the call can take
// up to twice as long. When the ready line does not come, the process is left running until stop()
// or the destructor ends it.
bool NcSimProcess::start(const QStringList& arguments, int timeoutMs)
{
    const QStringList simArguments = QStringList(arguments) << QStringLiteral("--quit-on-eof");
    if (m_namespace.isEmpty())
        m_process.start(program(), simArguments);
    else  // ip execs the simulator, so the process is the simulator itself
        m_process.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_namespace, program()}
                                                  + simArguments);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    static const QRegularExpression kReady(QStringLiteral("^ncsim ready udp=(\\d+) sms=(\\d+) devices=(\\d+)$"));
    const auto line = waitForLine(kReady, timeoutMs);
    if (!line)
        return false;
    const auto m = kReady.match(*line);
    m_udpPort = static_cast<quint16>(m.captured(1).toUInt());
    m_smsPort = static_cast<quint16>(m.captured(2).toUInt());
    m_deviceCount = m.captured(3).toInt();
    return true;
}

bool NcSimProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

void NcSimProcess::send(const QString& command)
{
    m_process.write(command.toUtf8() + '\n');
}

void NcSimProcess::Process_ReadyReadStandardOutput()
{
    // A read can end in the middle of a line. The rest waits in m_partial for its line feed, and
    // decoding only whole lines keeps a UTF-8 sequence from being split.
    m_partial += m_process.readAllStandardOutput();
    qsizetype eol = 0;
    while ((eol = m_partial.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_partial.first(eol));
        m_partial.remove(0, eol + 1);
        // Stored before the signal, so that a receiver already finds the line in m_lines.
        m_lines.append(line);
        emit lineLogged(line);
    }
}

void NcSimProcess::Process_ReadyReadStandardError()
{
    m_stderr += m_process.readAllStandardError();
}

bool NcSimProcess::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // A local loop rather than a blocking wait, so the test's own sockets keep working.
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // The condition is tested once more, because its line may have come in just before the
        // deadline or the end of the process.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return done();
        QEventLoop loop;
        QTimer tick;
        tick.setSingleShot(true);
        connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &NcSimProcess::lineLogged, &loop, &QEventLoop::quit);
        connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        // At most 50 ms pass before the condition is tested again, even when no signal comes.
        tick.start(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 50)));
        loop.exec();
    }
    return true;
}

std::optional<QString> NcSimProcess::waitForLine(const QRegularExpression& pattern, int timeoutMs)
{
    std::optional<QString> found;
    waitUntil([&] {
        for (qsizetype i = m_cursor; i < m_lines.size(); ++i) {
            if (pattern.match(m_lines.at(i)).hasMatch()) {
                // Lines passed over before the match are also behind the cursor now, so a later
                // wait cannot find them. After a timeout the cursor stays where it was.
                m_cursor = i + 1;
                found = m_lines.at(i);
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

QStringList NcSimProcess::waitForLines(const QRegularExpression& pattern, int count, int timeoutMs)
{
    QStringList found;
    waitUntil([&] {
        // The condition runs many times over the whole log, so the list starts afresh each time;
        // otherwise matches would be counted twice. After a timeout the result holds fewer than
        // count lines.
        found.clear();
        for (const QString& l : std::as_const(m_lines)) {
            if (pattern.match(l).hasMatch())
                found.append(l);
        }
        return found.size() >= count;
    }, timeoutMs);
    return found;
}

void NcSimProcess::skipLog()
{
    m_cursor = m_lines.size();
}

std::optional<int> NcSimProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? std::optional(m_process.exitCode()) : std::nullopt;
    send(QStringLiteral("quit"));
    // A process that crashed instead of exiting falls through as well and gives no exit code.
    if (m_process.waitForFinished(timeoutMs) && m_process.exitStatus() == QProcess::NormalExit)
        return m_process.exitCode();
    m_process.kill();
    m_process.waitForFinished(timeoutMs);
    return std::nullopt;
}
