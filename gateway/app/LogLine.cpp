/*
 * Turns each Qt message into one line on standard error. The handler takes its time from a clock
 * shared by all threads, under a lock. The line is built and written after the lock is released,
 * so a slow write delays no other thread's stamp.
 */
#include <app/LogLine.h>

#include <QDateTime>
#include <QMessageLogContext>

#include <cerrno>
#include <unistd.h>

namespace gw {

QByteArray LogClock::stamp(qint64 msSinceEpoch)
{
    // Floor division: a time before 1970 still falls in its own second.
    const qint64 ms = ((msSinceEpoch % 1000) + 1000) % 1000;
    // For -1, ms is 999 and second is -1; plain division would give second 0.
    const qint64 second = (msSinceEpoch - ms) / 1000;
    // Second 0 is also m_second's initial value, so m_known tells whether a prefix was made.
    if (!m_known || second != m_second) {
        m_prefix = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(u"yyyy-MM-ddTHH:mm:ss.").toLatin1();
        m_second = second;
        m_known = true;
    }
    QByteArray out = m_prefix;
    out.reserve(out.size() + 3);
    out.append(char('0' + ms / 100)).append(char('0' + ms / 10 % 10)).append(char('0' + ms % 10));
    return out;
}

namespace {

std::mutex g_lock;
LogClock g_clock;

void writeLine(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    const QByteArray text = message.toUtf8();
    const char* category = context.category ? context.category : "default";
    QByteArray line;
    {
        std::lock_guard lock(g_lock);
        line = g_clock.stamp(QDateTime::currentMSecsSinceEpoch());
    }
    // The 4 covers the space, the colon with its space, and the newline.
    line.reserve(line.size() + qsizetype(qstrlen(category)) + text.size() + 4);
    line.append(' ').append(category).append(": ").append(text).append('\n');
    // One write a line, so that the lines of two threads never mix.
    const char* p = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A failed write drops the rest of the line without telling the caller.
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

}  // namespace

void installLogLines()
{
    qInstallMessageHandler(writeLine);
}

}  // namespace gw
