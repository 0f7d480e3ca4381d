#include <app/HeapTrim.h>

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <malloc.h>

namespace gw {

Q_LOGGING_CATEGORY(lcHeap, "nc.gateway.heap", QtWarningMsg)

HeapTrim::HeapTrim(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelay);
    connect(&m_timer, &QTimer::timeout, this, &HeapTrim::trim);
}

void HeapTrim::connectionClosed(qsizetype stillOpen)
{
    ++m_closed;
    // A few connections that come and go leave little behind; a steady
    // churn is trimmed at most once a delay.
    if (m_closed >= kBurst && stillOpen < m_closed && !m_timer.isActive())
        m_timer.start();
}

void HeapTrim::trim()
{
    QElapsedTimer clock;
    clock.start();
    const int released = ::malloc_trim(0);
    qCInfo(lcHeap, "%lld connections gone: heap trimmed in %lld ms%s", static_cast<long long>(m_closed),
           static_cast<long long>(clock.elapsed()), released ? "" : ", nothing to hand back");
    m_closed = 0;
}

}  // namespace gw
