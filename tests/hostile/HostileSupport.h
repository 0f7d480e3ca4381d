#pragma once

// What the hostile-input suites share: the resident size, a watch on the
// window thread, and floods sent from other hosts.

#include <support/ProcessMemory.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// AddressSanitizer keeps freed memory in quarantine (256 MiB by default), so
// the resident size tells nothing there; it is printed, not judged.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

// The sanitizers slow every step several times over: bounds on time stretch
// with them, so that they still catch a stall without failing a slow build.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kTimeStretch = 10;
#else
constexpr int kTimeStretch = 1;
#endif

inline qint64 residentKiB()
{
    return processMemory().rssKiB;
}

// How long this thread has waited, runnable, for a processor that the
// machine gave to other work (the kernel's run delay, in milliseconds); 0 where
// the kernel does not tell.
inline double runDelayMs()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toDouble() / 1e6 : 0;
}

// Watches the window thread: the longest gap between the ticks of a 10 ms
// timer, and the largest resident size seen at a tick. A gap counts what the
// thread did or waited for itself; the time it stood ready while a loaded
// machine ran other work is no stall of the window's making and is left out.
// Start, ticks and stop all run on the window thread.
class Watch : public QObject {
public:
    Watch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { Timer_Timer(); });
    }
    void start()
    {
        m_maxGap = 0;
        m_peakKiB = residentKiB();
        m_ticks = 0;
        m_clock.start();
        m_last = 0;
        m_lastDelayMs = runDelayMs();
        m_timer.start();
    }
    // A stall just before the end shows in no tick: it counts up to now.
    void stop()
    {
        m_timer.stop();
        takeGap();
        m_peakKiB = qMax(m_peakKiB, residentKiB());
    }
    qint64 maxGap() const { return m_maxGap; }
    qint64 peakKiB() const { return m_peakKiB; }
    qint64 ticks() const { return m_ticks; }

private:
    void takeGap()
    {
        const qint64 now = m_clock.elapsed();
        const double delayMs = runDelayMs();
        const auto waitedForProcessor = static_cast<qint64>(delayMs - m_lastDelayMs);
        m_maxGap = qMax(m_maxGap, now - m_last - qMax<qint64>(waitedForProcessor, 0));
        m_last = now;
        m_lastDelayMs = delayMs;
    }
    void Timer_Timer()
    {
        takeGap();
        ++m_ticks;
        if (m_ticks % 10 == 0)
            m_peakKiB = qMax(m_peakKiB, residentKiB());
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_lastDelayMs = 0;
    qint64 m_maxGap = 0;
    qint64 m_peakKiB = 0;
    qint64 m_ticks = 0;
};

// Sends datagrams from a thread of its own, as other hosts would, from sockets
// bound to the given local addresses, until the count or the time is reached.
class Flood {
public:
    struct Datagram {
        QByteArray bytes;
        bool good = false;  // one that the window must take as it is
    };
    using Payload = std::function<Datagram(quint64 index, QRandomGenerator& rng)>;
    // Datagrams that a test wants counted apart, besides the good ones.
    using Mark = std::function<bool(const Datagram&)>;

    Flood(const QStringList& sources, quint32 target, quint16 port, quint64 count, qint64 milliseconds,
          Payload payload, Mark mark = {})
    {
        for (const QString& source : sources) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.toLatin1().constData(), &local.sin_addr);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
                m_fds.push_back(fd);
            else if (fd >= 0)
                ::close(fd);
        }
        m_thread = std::thread([this, target, port, count, milliseconds, payload, mark] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(target);
            QRandomGenerator rng(1234);
            QElapsedTimer clock;
            clock.start();
            for (quint64 i = 0; i < count && !m_stop && clock.elapsed() < milliseconds && !m_fds.empty(); ++i) {
                const Datagram datagram = payload(i, rng);
                const int fd = m_fds[i % m_fds.size()];
                if (::sendto(fd, datagram.bytes.constData(), static_cast<size_t>(datagram.bytes.size()), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
                    ++m_sent;
                    m_bytes += static_cast<quint64>(datagram.bytes.size());
                    if (datagram.good)
                        ++m_good;
                    if (mark && mark(datagram))
                        ++m_marked;
                }
            }
            m_done = true;
        });
    }
    ~Flood()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const int fd : m_fds)
            ::close(fd);
    }
    bool done() const { return m_done; }
    quint64 sent() const { return m_sent; }
    quint64 bytes() const { return m_bytes; }
    quint64 good() const { return m_good; }
    quint64 marked() const { return m_marked; }
    size_t sources() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<quint64> m_sent{0};
    std::atomic<quint64> m_bytes{0};
    std::atomic<quint64> m_good{0};
    std::atomic<quint64> m_marked{0};
};
