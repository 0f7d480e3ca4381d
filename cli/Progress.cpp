/*
 * Shows the label and the elapsed seconds of a wait on standard error. Timers do the drawing, so
 * the line moves only while the event loop runs, and the destructor wipes it if it was drawn.
 */
#include <cli/Progress.h>

#include <cstdio>
#include <unistd.h>

namespace ncctl {

bool Progress::enabled()
{
    const QByteArray forced = qgetenv("NCCTL_PROGRESS");
    if (forced == "1")
        return true;
    if (forced == "0")
        return false;
    return isatty(STDERR_FILENO) == 1;
}

Progress::Progress(const QString& label, int expectedMs) : m_label(label)
{
    m_clock.start();
    if (expectedMs <= 1000 || !enabled())
        return;
    m_timer.setInterval(200);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { draw(); });
    // Nothing is drawn in the first second: a wait that ends early leaves no trace.
    QTimer::singleShot(1000, &m_timer, [this] {
        draw();
        m_timer.start();
    });
}

Progress::~Progress()
{
    if (m_shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::draw()
{
    m_shown = true;
    // \r returns to the line's start and \033[K clears what a longer earlier text left behind. At
    // 1234 ms it reads "1.2 s".
    const QString line = QStringLiteral("\r%1 %2 s\033[K").arg(m_label).arg(m_clock.elapsed() / 1000.0, 0, 'f', 1);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

}  // namespace ncctl
