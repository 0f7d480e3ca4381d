#pragma once

#include <boxes/BoxConfig.h>
#include <boxes/BoxDirectory.h>
#include <core/Message.h>
#include <core/Outcome.h>
#include <metrics/Metrics.h>
#include <store/Store.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The dispatcher: hands the store's queued messages to the boxes, one send in
// flight per box, and turns what each box answers into the message's outcome.
//
// A box's reports carry no message id: the report that arrives belongs to the
// one message in flight on that box, so nothing else goes to that box until
// the report has come, or sendTimeout has passed; the next message's claim is
// committed behind the outcome, so its frame leaves only once that is durable.
// A report that arrives while nothing is in flight belongs to no message; it is
// dropped and counted. After a send that timed out the box is held for the
// settle time before its next send, so that the late report of the old message
// is dropped instead of being taken for the next message's.
namespace gw {

class BoxLink;
class UdpPort;

struct DispatchOptions {
    QList<BoxConfig> boxes;
    RetryPolicy retry;
    std::chrono::milliseconds dedupeWindow{600'000};
    // A box's late report comes when the modem gives up, seconds after the
    // frame at most: 2 s past sendTimeout covers it without slowing a box that
    // merely missed one report.
    std::chrono::milliseconds settle{2000};
    // Expired messages are found by the store while it looks for work; this
    // often it looks even when every box is busy.
    std::chrono::milliseconds expiryEvery{5000};
    // On stop, in-flight sends may end by their report or their sendTimeout
    // for at most this long; one still out then is found `sending` at the next
    // start and becomes unknown (restart).
    std::chrono::milliseconds stopGrace{60'000};
    // Where several daemons share the queue (the store is PostgreSQL): the
    // lease of this daemon's claims, renewed every third of it while a send
    // is out, the other daemons' run-out leases settled as often; and how
    // often free boxes look at the queue unasked, for the messages another
    // daemon took in (its notification is lost while the link to the server
    // is down). Unused on SQLite, where one daemon has the queue.
    std::chrono::milliseconds lease{60'000};
    std::chrono::milliseconds pollEvery{1000};
    // Where the ends of the sends, the report times, the incoming messages
    // and the dropped frames are counted; none: not counted.
    Metrics* metrics = nullptr;
};

// Frames that belonged to no message, or that no box could have meant.
struct DispatchCounters {
    qint64 strayReports = 0;    // a report with nothing in flight
    qint64 invalidFrames = 0;   // an incoming-message frame with a bad length field
    qint64 unknownFrames = 0;   // a frame of no known type
    qint64 fromStrangers = 0;   // a datagram from an address that is no configured box
    qint64 incomingStored = 0;
    qint64 incomingDuplicates = 0;
};

class Dispatcher : public QObject, public BoxDirectory {
    Q_OBJECT
public:
    Dispatcher(DispatchOptions options, Store& store, QObject* parent = nullptr);
    ~Dispatcher() override;

    // Before start: these boxes had a frame out when the daemon last stopped.
    // A report for it may still come, so each waits sendTimeout and the settle
    // time before its first send, and a late report is dropped instead of
    // being taken for the next message's.
    void holdAfterRestart(const QStringList& boxes);
    // Opens every link and starts looking for work.
    void start();
    // Takes no more work; `stopped` runs once nothing is in flight or being
    // committed (or the grace has passed).
    void stop(std::function<void()> stopped);
    // The boxes of a configuration read again, by name: a new one starts; a
    // removed one takes no more work, finishes the send it has out, and then
    // what was assigned to it goes to the others (what is pinned to it
    // waits for a box of its name); a changed one takes its new pauses at
    // once and its new link (address, port, transport, edition, timeout)
    // between two sends, never while a frame is out or its late report may
    // still come.
    void reconfigure(const QList<BoxConfig>& boxes);
    // [retry] and [inbox] read again: for the next outcome and the next
    // incoming message.
    void setPolicies(const RetryPolicy& retry, std::chrono::milliseconds dedupeWindow)
    {
        m_options.retry = retry;
        m_options.dedupeWindow = dedupeWindow;
    }

    DispatchCounters counters() const;

    // BoxDirectory
    bool hasBox(const QString& name) const override;
    QList<BoxStatus> boxes() const override;
    QString chooseBox() const override;
    void wake() override;
    void queuedFor(const QString& box) override;

private:
    struct Box;
    enum class Phase;

    Box* find(const QString& name) const;
    Box* addBox(const BoxConfig& config);
    void makeLink(Box& box);
    void dropLink(Box& box);
    void changeWhenIdle(Box& box);
    void change(const QString& name);
    bool usable(const Box& box) const;
    bool isFree(const Box& box) const;
    void schedulePump();
    void pump(bool forExpiry);
    void claimed(quint64 seq, const QStringList& asked, const QList<Claim>& claims, const QDateTime& nextDue);
    void beginSend(Box& box, Message message);
    void requeueUnsent(Box& box, const Message& message, const QString& why);
    void onFrame(Box& box, const QByteArray& bytes);
    void onUp(Box& box, bool up);
    void endSend(Box& box, const SendEnd& end);
    void record(const OutcomeRecord& outcome);
    void flushOutcomes();
    void commitOutcomes(const QList<OutcomeRecord>& outcomes);
    void rest(Box& box, std::chrono::milliseconds hold);
    void holdUntil(Box& box, const QDeadlineTimer& until);
    void park(Box& box);
    void release(Box& box);
    void storeIncoming(const Incoming& message, int attempt);
    void refreshCounts();
    void armDue(const QDateTime& nextDue);
    void tick();
    void leaseTick();
    bool holdsSends() const;
    QList<DaemonBox> boxRows() const;
    void registerRows();
    void publishSoon();
    void publish();
    bool busy() const;
    void maybeStopped();

    DispatchOptions m_options;
    Store& m_store;
    std::vector<std::unique_ptr<Box>> m_boxes;
    QHash<QString, Box*> m_byName;
    std::vector<std::unique_ptr<UdpPort>> m_ports;
    QTimer m_pumpTimer;
    QTimer m_dueTimer;
    QTimer m_tick;
    QTimer m_stopGrace;
    QTimer m_leaseTimer;
    QTimer m_publishTimer;
    QTimer m_recordTimer;
    QList<OutcomeRecord> m_outcomes;  // not yet handed to the store
    bool m_shared = false;       // the store is shared with other daemons
    bool m_renewing = false;
    bool m_renewFailed = false;
    bool m_settling = false;
    qint64 m_lastPublishMs = 0;
    qint64 m_lastRecountMs = 0;
    int m_claimsOutstanding = 0;
    // The claims are numbered as they go out; those up to m_pumpAgainUpTo
    // were out when a pump was asked for.
    quint64 m_claimSeq = 0;
    quint64 m_pumpAgainUpTo = 0;
    qint64 m_lastClaimMs = 0;
    qint64 m_lastCountsMs = 0;
    int m_pendingIncoming = 0;
    int m_pendingRecords = 0;
    bool m_started = false;
    bool m_stopping = false;
    std::function<void()> m_stopped;
    DispatchCounters m_counters;
};

}  // namespace gw
