#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// Hands the memory of a burst of connections back to the system once the
// burst is over. glibc keeps what the connections freed for the next ones
// (a heap profile shows no leak), so after a thousand clients that came and
// went the daemon stayed tens of MiB above its idle size; malloc_trim(0)
// returns the free pages inside its heaps as well as above them.
namespace gw {

class HeapTrim : public QObject {
    Q_OBJECT
public:
    explicit HeapTrim(QObject* parent = nullptr);

    // A connection went; `stillOpen` remain. Once kBurst have gone since the
    // last trim and fewer remain than have gone, the heap is trimmed after
    // kDelay, so that the rest of the burst is gone too.
    void connectionClosed(qsizetype stillOpen);

    static constexpr qsizetype kBurst = 64;
    static constexpr std::chrono::milliseconds kDelay{2000};

private:
    void trim();

    QTimer m_timer;
    qsizetype m_closed = 0;
};

}  // namespace gw
