#include <boxes/Dispatcher.h>

#include <boxes/BoxLink.h>
#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <limits>
#include <utility>

namespace gw {

Q_LOGGING_CATEGORY(lcDispatch, "nc.gateway.dispatch", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInbox, "nc.gateway.inbox", QtInfoMsg)

namespace {

using std::chrono::milliseconds;

// A commit that failed (the disk is full, the database locked by hand) is
// tried again after this pause; the box waits meanwhile, since its next send
// may not leave before the last one's outcome is durable.
constexpr milliseconds kCommitRetry{1000};
// An incoming message is sent by the box once: its store is retried this
// often before it is given up, loudly.
constexpr int kIncomingAttempts = 30;
// A frame that could not leave is tried again after this pause, uncounted.
constexpr milliseconds kUnsentDelay{1000};
constexpr milliseconds kCountsEvery{2000};
constexpr milliseconds kTickEvery{1000};
// A shared queue's counts are read afresh this often: the other daemons'
// intake and claims change them beside this one's.
constexpr milliseconds kRecountEvery{5000};
// The leases are never renewed more often than this, however short.
constexpr milliseconds kLeaseTickAtLeast{100};
// The most one UDP datagram over IPv4 carries: 65,535 bytes less the IP and
// UDP headers. A send frame is one datagram, so a longer one can never leave.
constexpr qsizetype kMaxDatagram = 65'507;

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

qint64 monotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// A box's waits (its hold, its park, the time its report may take) end at a
// deadline on the monotonic clock and never before it: the timer is precise,
// armed for what is left rounded up to the next millisecond, and one that
// still fires early finds the deadline ahead and is armed again for the rest.
QDeadlineTimer deadlineIn(std::chrono::nanoseconds wait)
{
    return QDeadlineTimer(std::max(wait, std::chrono::nanoseconds(0)), Qt::PreciseTimer);
}

void armUntil(QTimer& timer, const QDeadlineTimer& deadline)
{
    const qint64 leftNs = std::max<qint64>(0, deadline.remainingTimeNSecs());
    const qint64 ms = (leftNs + 999'999) / 1'000'000;
    timer.start(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
}

void preciseSingleShot(QTimer& timer)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
}

sms::Edition framesEdition(Edition edition)
{
    return edition == Edition::V1 ? sms::Edition::V1 : sms::Edition::V2;
}

}  // namespace

enum class Dispatcher::Phase {
    Free,       // may take a message
    Claiming,   // asked the store for one
    InFlight,   // the frame is out, the report awaited
    Holding,    // minInterval, the settle time after a timeout, or a busy box
};

struct Dispatcher::Box {
    BoxConfig config;
    BoxLink* link = nullptr;  // a child of the dispatcher
    Phase phase = Phase::Free;
    std::optional<Message> inFlight;
    QTimer sendTimer;
    QTimer holdTimer;
    QTimer parkTimer;
    QDeadlineTimer reportDue;  // sendTimeout after the frame in flight left
    QDeadlineTimer holdUntil;
    QDeadlineTimer parkUntil;
    int modemFailuresInARow = 0;
    // The message whose modem failure was counted last: its own retries
    // are not further messages in a row (a number the network refuses
    // fails on every box, and says nothing of this box's modem).
    qint64 lastModemFailure = 0;
    qint64 waiting = 0;
    // Since the last frame left (invalid before the first): the report's
    // time, and the start of minInterval.
    QElapsedTimer sentClock;
    qint64 strayReports = 0;
    // Gone from the configuration read again: no new work, and once its
    // send is over the box goes.
    bool removing = false;
    // Its link's settings changed: taken once no send is out nor held for.
    std::optional<BoxConfig> next;
    bool parked() const { return parkTimer.isActive(); }
};

namespace {

// What the link itself is made of, or reads its frames by: changed, the
// link starts again; the rest (the pauses, the parking) applies at once.
bool sameLink(const BoxConfig& a, const BoxConfig& b)
{
    return a.address == b.address && a.port == b.port && a.udp == b.udp && (!a.udp || a.localPort == b.localPort)
        && a.edition == b.edition && a.sendTimeout == b.sendTimeout;
}

}  // namespace

Dispatcher::Box* Dispatcher::addBox(const BoxConfig& config)
{
    auto box = std::make_unique<Box>();
    box->config = config;
    Box* b = box.get();
    makeLink(*b);
    preciseSingleShot(box->sendTimer);
    connect(&box->sendTimer, &QTimer::timeout, this, [this, b] {
        if (b->phase != Phase::InFlight)
            return;
        if (!b->reportDue.hasExpired()) {
            armUntil(b->sendTimer, b->reportDue);
            return;
        }
        endSend(*b, SendEnd{SendEnd::Kind::NoReport, false, {}});
    });
    preciseSingleShot(box->holdTimer);
    connect(&box->holdTimer, &QTimer::timeout, this, [this, b] {
        if (b->phase != Phase::Holding)
            return;
        if (!b->holdUntil.hasExpired()) {
            armUntil(b->holdTimer, b->holdUntil);
            return;
        }
        b->phase = Phase::Free;
        changeWhenIdle(*b);
        schedulePump();
    });
    preciseSingleShot(box->parkTimer);
    connect(&box->parkTimer, &QTimer::timeout, this, [this, b] {
        if (!b->parkUntil.hasExpired()) {
            armUntil(b->parkTimer, b->parkUntil);  // parked until then
            return;
        }
        b->modemFailuresInARow = 0;
        b->lastModemFailure = 0;
        qCInfo(lcDispatch, "box %s: parking over", qUtf8Printable(b->config.name));
        publishSoon();
        schedulePump();
    });
    m_byName.insert(config.name, b);
    m_boxes.push_back(std::move(box));
    return b;
}

void Dispatcher::makeLink(Box& box)
{
    const BoxConfig& config = box.config;
    if (config.udp) {
        auto port = std::find_if(m_ports.begin(), m_ports.end(),
                                 [&](const auto& p) { return p->localPort() == config.localPort; });
        if (port == m_ports.end()) {
            m_ports.push_back(std::make_unique<UdpPort>(config.localPort));
            port = m_ports.end() - 1;
            if (Metrics* metrics = m_options.metrics)
                (*port)->onStranger = [metrics] { metrics->droppedFrame(DroppedFrame::FromStranger); };
        }
        auto* link = new UdpLink(config.name, config.address, config.port, **port, this);
        (*port)->add(link);
        box.link = link;
    } else {
        auto* link = new TcpLink(config.name, config.address, config.port, this);
        if (Metrics* metrics = m_options.metrics)
            link->onMayBeJoined = [metrics] { metrics->framesMayBeJoined(); };
        box.link = link;
    }
    Box* b = &box;
    connect(box.link, &BoxLink::frameArrived, this, [this, b](const QByteArray& bytes) { onFrame(*b, bytes); });
    connect(box.link, &BoxLink::upChanged, this, [this, b](bool up) { onUp(*b, up); });
}

void Dispatcher::dropLink(Box& box)
{
    box.link->disconnect(this);
    if (auto* udp = qobject_cast<UdpLink*>(box.link)) {
        for (const auto& port : m_ports)
            port->remove(udp);
    }
    delete box.link;
    box.link = nullptr;
}

void Dispatcher::reconfigure(const QList<BoxConfig>& configs)
{
    if (m_stopping)
        return;
    m_options.boxes = configs;
    QSet<QString> named;
    bool added = false;
    for (const BoxConfig& config : configs) {
        named.insert(config.name);
        Box* box = find(config.name);
        if (!box) {
            Box* b = addBox(config);
            qCInfo(lcDispatch, "box %s: added", qUtf8Printable(config.name));
            if (m_started)
                b->link->open();
            added = true;
            continue;
        }
        if (std::exchange(box->removing, false))
            qCInfo(lcDispatch, "box %s: named again; it stays", qUtf8Printable(config.name));
        if (sameLink(box->config, config)) {
            box->next.reset();
            box->config = config;
            continue;
        }
        // The pauses apply to the next send already; the link waits.
        box->config.minInterval = config.minInterval;
        box->config.parkAfter = config.parkAfter;
        box->config.parkFor = config.parkFor;
        box->next = config;
        qCInfo(lcDispatch, "box %s: changed; its link starts again between two sends", qUtf8Printable(config.name));
        changeWhenIdle(*box);
    }
    for (const auto& box : m_boxes) {
        if (named.contains(box->config.name) || box->removing)
            continue;
        box->removing = true;
        box->next.reset();
        qCInfo(lcDispatch, "box %s: removed from the configuration; it takes no more messages",
               qUtf8Printable(box->config.name));
        changeWhenIdle(*box);
    }
    if (added && m_shared)
        registerRows();
    else
        publishSoon();
    schedulePump();
}

void Dispatcher::changeWhenIdle(Box& box)
{
    if (!box.removing && !box.next)
        return;
    // Never from inside a signal of the link that is about to go.
    QTimer::singleShot(0, this, [this, name = box.config.name] { change(name); });
}

void Dispatcher::change(const QString& name)
{
    Box* box = find(name);
    if (!box || (!box->removing && !box->next))
        return;
    // A frame out, or a claim that may bring one: after its end.
    if (box->phase == Phase::InFlight || box->phase == Phase::Claiming)
        return;
    if (box->removing) {
        // Its last outcome goes to the store ahead of the hand-over, which
        // then finds the message queued again where it asked for a retry.
        flushOutcomes();
        dropLink(*box);
        m_byName.remove(name);
        m_boxes.erase(std::find_if(m_boxes.begin(), m_boxes.end(), [box](const auto& b) { return b.get() == box; }));
        qCInfo(lcDispatch, "box %s: gone; the messages pinned to it wait for a box of its name", qUtf8Printable(name));
        m_store.releaseBox(name, [name](qint64 released) {
            if (released > 0)
                qCInfo(lcDispatch, "box %s: %lld waiting messages handed to the other boxes", qUtf8Printable(name),
                       static_cast<long long>(released));
        });
        if (m_shared)
            registerRows();
        schedulePump();
        maybeStopped();
        return;
    }
    // After a timeout or a lost link the hold waits for a late report, which
    // the old link's settings read: the new link comes after it.
    if (box->phase == Phase::Holding)
        return;
    dropLink(*box);
    box->config = *std::exchange(box->next, std::nullopt);
    makeLink(*box);
    qCInfo(lcDispatch, "box %s: link started again with its new settings", qUtf8Printable(name));
    if (m_started)
        box->link->open();
    publishSoon();
    schedulePump();
}

Dispatcher::Dispatcher(DispatchOptions options, Store& store, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_store(store)
{
    for (const BoxConfig& config : m_options.boxes)
        addBox(config);
    m_pumpTimer.setSingleShot(true);
    m_pumpTimer.setInterval(0);
    connect(&m_pumpTimer, &QTimer::timeout, this, [this] { pump(false); });
    // Precise, so that a retry's time is not looked at early, found not yet
    // due, and looked at again.
    preciseSingleShot(m_dueTimer);
    // A message due, or more expired ones than one claim clears: the store is
    // asked even when no box is free, so that expiry goes on.
    connect(&m_dueTimer, &QTimer::timeout, this, [this] { pump(true); });
    m_tick.setInterval(kTickEvery);
    connect(&m_tick, &QTimer::timeout, this, &Dispatcher::tick);
    connect(&m_leaseTimer, &QTimer::timeout, this, &Dispatcher::leaseTick);
    m_recordTimer.setSingleShot(true);
    m_recordTimer.setInterval(0);
    connect(&m_recordTimer, &QTimer::timeout, this, &Dispatcher::flushOutcomes);
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(0);
    connect(&m_publishTimer, &QTimer::timeout, this, &Dispatcher::publish);
    m_stopGrace.setSingleShot(true);
    connect(&m_stopGrace, &QTimer::timeout, this, [this] {
        for (const auto& box : m_boxes) {
            if (box->inFlight)
                qCWarning(lcDispatch, "message %lld box %s: still in flight at stop; unknown (restart) at the next start",
                          static_cast<long long>(box->inFlight->id), qUtf8Printable(box->config.name));
        }
        if (auto stopped = std::exchange(m_stopped, {}))
            stopped();
    });
}

Dispatcher::~Dispatcher()
{
    // The links go before the boxes whose timers their signals reach.
    for (const auto& box : m_boxes) {
        box->link->disconnect(this);
        delete box->link;
        box->link = nullptr;
    }
}

void Dispatcher::holdAfterRestart(const QStringList& boxes)
{
    for (const QString& name : boxes) {
        Box* box = find(name);
        if (!box || box->phase != Phase::Free)
            continue;
        const milliseconds hold = box->config.sendTimeout + m_options.settle;
        qCInfo(lcDispatch, "box %s: held for %lld ms, since the frame it had out before the restart may still be answered",
               qUtf8Printable(name), static_cast<long long>(hold.count()));
        holdUntil(*box, deadlineIn(hold));
    }
}

void Dispatcher::start()
{
    m_started = true;
    m_shared = m_store.isShared();
    // The links first: a box that is up at once (UDP) is registered up, and
    // its rows are not written a second time for it.
    for (const auto& box : m_boxes)
        box->link->open();
    if (m_shared) {
        registerRows();
        m_leaseTimer.start(std::max(m_options.lease / 3, kLeaseTickAtLeast));
    }
    refreshCounts();
    m_tick.start();
    schedulePump();
}

void Dispatcher::registerRows()
{
    // The rows of this daemon's boxes, written afresh: a box that left the
    // configuration goes with its row, and the others' intake stops taking
    // messages pinned to it.
    m_publishTimer.stop();
    m_store.registerBoxes(boxRows(), [](bool ok, const QStringList& elsewhere) {
        if (!ok)
            qCWarning(lcDispatch, "the boxes could not be shown to the other daemons; again in %lld ms",
                      static_cast<long long>(kBoxRowsEvery.count()));
        // One name, two boxes: a message pinned to it goes to whichever is free first.
        for (const QString& box : elsewhere)
            qCWarning(lcDispatch, "box %s: another daemon sharing the queue has a box of this name",
                      qUtf8Printable(box));
    });
    m_lastPublishMs = monotonicMs();
}

void Dispatcher::stop(std::function<void()> stopped)
{
    m_stopping = true;
    m_stopped = std::move(stopped);
    m_tick.stop();
    m_dueTimer.stop();
    m_pumpTimer.stop();
    // The others see at once that this daemon takes no more work; its
    // leases are still renewed until the sends in flight have ended.
    if (m_shared)
        publish();
    m_stopGrace.start(m_options.stopGrace);
    maybeStopped();
}

bool Dispatcher::busy() const
{
    if (m_claimsOutstanding > 0 || m_pendingIncoming > 0 || m_pendingRecords > 0)
        return true;
    return std::any_of(m_boxes.begin(), m_boxes.end(), [](const auto& box) {
        return box->phase == Phase::Claiming || box->phase == Phase::InFlight;
    });
}

void Dispatcher::maybeStopped()
{
    if (!m_stopping || busy() || !m_stopped)
        return;
    m_stopGrace.stop();
    // Not from inside the store's callback that ended the last piece of work.
    QTimer::singleShot(0, this, [this] {
        if (auto stopped = std::exchange(m_stopped, {}))
            stopped();
    });
}

DispatchCounters Dispatcher::counters() const
{
    DispatchCounters c = m_counters;
    for (const auto& port : m_ports)
        c.fromStrangers += port->droppedFromStrangers();
    return c;
}

Dispatcher::Box* Dispatcher::find(const QString& name) const
{
    return m_byName.value(name, nullptr);
}

bool Dispatcher::usable(const Box& box) const
{
    return !box.removing && box.link->isUp() && !box.parked();
}

bool Dispatcher::isFree(const Box& box) const
{
    return box.phase == Phase::Free && !box.next && usable(box);
}

bool Dispatcher::hasBox(const QString& name) const
{
    const Box* box = find(name);
    return box && !box->removing;
}

QList<BoxStatus> Dispatcher::boxes() const
{
    QList<BoxStatus> list;
    list.reserve(static_cast<qsizetype>(m_boxes.size()));
    for (const auto& box : m_boxes) {
        BoxStatus s;
        s.name = box->config.name;
        s.address = box->config.address;
        s.port = box->config.port;
        s.transport = box->config.udp ? QStringLiteral("udp") : QStringLiteral("tcp");
        s.edition = box->config.edition == Edition::V1 ? 1 : 2;
        s.state = box->removing       ? QStringLiteral("removed")
            : !box->link->isUp() ? QStringLiteral("down")
            : box->parked()      ? QStringLiteral("parked")
                                 : QStringLiteral("up");
        s.inFlight = box->phase == Phase::InFlight ? 1 : 0;
        s.up = box->link->isUp();
        s.parked = box->parked();
        list.append(s);
    }
    return list;
}

QString Dispatcher::chooseBox() const
{
    const Box* best = nullptr;
    for (const auto& box : m_boxes) {
        if (usable(*box) && (!best || box->waiting < best->waiting))
            best = box.get();
    }
    return best ? best->config.name : QString();
}

void Dispatcher::wake()
{
    schedulePump();
}

void Dispatcher::queuedFor(const QString& name)
{
    if (Box* box = find(name))
        ++box->waiting;
}

void Dispatcher::schedulePump()
{
    if (m_stopping)
        return;
    // A claim still out may have been looked up before what asks for this
    // pump was committed.
    if (m_claimsOutstanding > 0)
        m_pumpAgainUpTo = m_claimSeq;
    // Whatever else wakes the dispatcher in this turn of the event loop is
    // served by the same claim: one transaction for all free boxes.
    if (!m_pumpTimer.isActive())
        m_pumpTimer.start();
}

void Dispatcher::pump(bool forExpiry)
{
    // The outcomes that freed the boxes go to the store ahead of their
    // claim. On PostgreSQL the claim may commit first, on a connection of
    // its own; the message of its box is still sending then, which no
    // claim takes.
    flushOutcomes();
    if (m_stopping)
        return;
    QStringList free;
    for (const auto& box : m_boxes) {
        if (isFree(*box))
            free.append(box->config.name);
    }
    // The boxes freed while a claim is out do not wait for its answer: their
    // claim joins the store's next transaction, beside the outcomes that
    // freed them. A box is in one claim at a time. The expiry is looked
    // after by any claim that is out.
    if (free.isEmpty() && (!forExpiry || m_claimsOutstanding > 0))
        return;
    for (const QString& name : free)
        find(name)->phase = Phase::Claiming;
    m_lastClaimMs = monotonicMs();
    const QPointer<Dispatcher> self(this);
    // In parts that the store commits one by one (see boxesClaimedTogether),
    // so that the first frames leave while the next are looked up.
    const qsizetype partSize = boxesClaimedTogether(m_shared);
    qsizetype from = 0;
    do {
        const QStringList part = free.mid(from, partSize);
        from += partSize;
        ++m_claimsOutstanding;
        const quint64 seq = ++m_claimSeq;
        m_store.claim(part, [self, part, seq](QList<Claim> claims, QDateTime nextDue) {
            if (self)
                self->claimed(seq, part, claims, nextDue);
        });
    } while (from < free.size());
}

void Dispatcher::claimed(quint64 seq, const QStringList& asked, const QList<Claim>& claims, const QDateTime& nextDue)
{
    --m_claimsOutstanding;
    for (const Claim& claim : claims) {
        Box* box = find(claim.box);
        if (!box || box->phase != Phase::Claiming) {
            // The store never hands a box more than it asked for; should it,
            // the message goes back unsent rather than share a box's send.
            qCWarning(lcDispatch, "message %lld: claimed for box %s, which did not ask",
                      static_cast<long long>(claim.message.id), qUtf8Printable(claim.box));
            OutcomeRecord r;
            r.id = claim.message.id;
            r.box = claim.box;
            r.state = State::Queued;
            r.counted = false;
            r.dueAt = now();
            r.detail = QStringLiteral("not sent: claimed for a box that did not ask");
            m_store.record({r});
            continue;
        }
        box->waiting = std::max<qint64>(0, box->waiting - 1);
        beginSend(*box, claim.message);
    }
    for (const QString& name : asked) {
        Box* box = find(name);
        if (!box || box->phase != Phase::Claiming)
            continue;
        box->phase = Phase::Free;
        changeWhenIdle(*box);
        // Gone down while the store looked: what it holds goes to the others.
        if (!usable(*box) && !box->removing)
            release(*box);
    }
    armDue(nextDue);
    // Looked up before something that asked for a pump was committed: the
    // boxes it handed back empty look again.
    if (seq <= m_pumpAgainUpTo && !m_stopping && !m_pumpTimer.isActive())
        m_pumpTimer.start();
    maybeStopped();
}

void Dispatcher::armDue(const QDateTime& nextDue)
{
    if (!nextDue.isValid() || m_stopping)
        return;
    const qint64 ms = std::clamp<qint64>(now().msecsTo(nextDue), 0, std::numeric_limits<int>::max());
    if (!m_dueTimer.isActive() || m_dueTimer.remainingTime() > ms)
        m_dueTimer.start(static_cast<int>(ms));
}

void Dispatcher::beginSend(Box& box, Message message)
{
    if (m_stopping) {
        requeueUnsent(box, message, QStringLiteral("the daemon is stopping"));
        return;
    }
    if (box.removing) {
        requeueUnsent(box, message, QStringLiteral("the box was removed from the configuration"));
        return;
    }
    if (!box.link->isUp()) {
        requeueUnsent(box, message, QStringLiteral("the link went down"));
        return;
    }
    const QByteArray frame = sms::buildSendFrame(message.to, message.text);
    if (box.config.udp && frame.size() > kMaxDatagram) {
        // Tried again it would fail the same way every time, and each refusal
        // would take the box down for a pause: the text is too long for it.
        OutcomeRecord r;
        r.id = message.id;
        r.box = box.config.name;
        r.state = State::Failed;
        r.reason = reason::TooLong.toString();
        r.counted = false;
        r.detail = QStringLiteral("not sent: the frame is %1 bytes, more than one datagram carries (%2)")
                       .arg(frame.size())
                       .arg(kMaxDatagram);
        qCInfo(lcDispatch, "message %lld box %s: failed, reason tooLong (%s)", static_cast<long long>(message.id),
               qUtf8Printable(box.config.name), qUtf8Printable(r.detail));
        record(r);
        rest(box, milliseconds(0));
        return;
    }
    if (!box.link->send(frame)) {
        requeueUnsent(box, message, QStringLiteral("the frame could not be sent"));
        return;
    }
    box.phase = Phase::InFlight;
    box.sentClock.start();
    box.reportDue = deadlineIn(box.config.sendTimeout);
    armUntil(box.sendTimer, box.reportDue);
    qCInfo(lcDispatch, "message %lld box %s: sending, attempt %d", static_cast<long long>(message.id),
           qUtf8Printable(box.config.name), message.attempts + 1);
    box.inFlight = std::move(message);
}

void Dispatcher::requeueUnsent(Box& box, const Message& message, const QString& why)
{
    // The box never saw the frame: queued again, not counted, as it was.
    OutcomeRecord r;
    r.id = message.id;
    r.box = box.config.name;
    r.state = State::Queued;
    r.counted = false;
    r.dueAt = now().addMSecs(kUnsentDelay.count());
    r.detail = QStringLiteral("not sent: %1").arg(why);
    qCInfo(lcDispatch, "message %lld box %s: queued again, %s", static_cast<long long>(message.id),
           qUtf8Printable(box.config.name), qUtf8Printable(r.detail));
    record(r);
    rest(box, milliseconds(0));
}

void Dispatcher::onFrame(Box& box, const QByteArray& bytes)
{
    const std::optional<sms::ReceivedFrame> frame =
        sms::readReceivedFrame(bytes, sms::failureSubCodes(framesEdition(box.config.edition)));
    if (!frame) {
        ++m_counters.invalidFrames;
        if (m_options.metrics)
            m_options.metrics->droppedFrame(DroppedFrame::BadLength);
        qCInfo(lcInbox, "box %s: incoming-message frame with a bad length field: dropped",
               qUtf8Printable(box.config.name));
        return;
    }
    switch (frame->kind) {
    case sms::ReceivedFrame::Kind::Message: {
        // Stored before anything else is done with it: the box sends it once.
        Incoming in;
        in.box = box.config.name;
        in.from = frame->number;
        in.time = frame->time;
        in.text = frame->content;
        in.receivedAt = now();
        storeIncoming(in, 1);
        return;
    }
    case sms::ReceivedFrame::Kind::Sent:
    case sms::ReceivedFrame::Kind::Failed: {
        if (box.phase != Phase::InFlight) {
            ++m_counters.strayReports;
            ++box.strayReports;
            if (m_options.metrics)
                m_options.metrics->droppedFrame(DroppedFrame::StrayReport);
            qCInfo(lcDispatch, "box %s: report %s belongs to no message (none in flight): dropped, %lld so far",
                   qUtf8Printable(box.config.name),
                   qUtf8Printable(frame->kind == sms::ReceivedFrame::Kind::Sent ? QStringLiteral("1")
                                                                                : QStringLiteral("2") + frame->code),
                   static_cast<long long>(box.strayReports));
            return;
        }
        SendEnd end;
        end.kind = SendEnd::Kind::Report;
        end.sent = frame->kind == sms::ReceivedFrame::Kind::Sent;
        end.subCode = frame->code;
        endSend(box, end);
        return;
    }
    case sms::ReceivedFrame::Kind::Unknown:
        ++m_counters.unknownFrames;
        if (m_options.metrics)
            m_options.metrics->droppedFrame(DroppedFrame::UnknownType);
        qCInfo(lcDispatch, "box %s: frame of no known type: dropped", qUtf8Printable(box.config.name));
        return;
    }
}

void Dispatcher::onUp(Box& box, bool up)
{
    publishSoon();
    if (up) {
        qCInfo(lcDispatch, "box %s: up", qUtf8Printable(box.config.name));
        schedulePump();
        return;
    }
    qCWarning(lcDispatch, "box %s: down", qUtf8Printable(box.config.name));
    if (box.phase == Phase::InFlight) {
        endSend(box, SendEnd{SendEnd::Kind::LinkLost, false, {}});  // releases once committed
        return;
    }
    if (box.phase == Phase::Free || box.phase == Phase::Holding)
        release(box);
}

void Dispatcher::endSend(Box& box, const SendEnd& end)
{
    box.sendTimer.stop();
    const Message message = *box.inFlight;
    box.inFlight.reset();
    const Outcome outcome =
        outcomeOf(end, box.config.edition, message.attempts, message.onUnknown, m_options.retry);

    const bool report = end.kind == SendEnd::Kind::Report;
    const bool modemFailed = report && !end.sent && end.subCode == u"1";
    const bool busyBox = report && outcome.state == State::Queued && !outcome.counted;
    if (modemFailed) {
        if (std::exchange(box.lastModemFailure, message.id) != message.id)
            ++box.modemFailuresInARow;
    } else if (report && !busyBox) {
        box.modemFailuresInARow = 0;
        box.lastModemFailure = 0;
    }

    if (Metrics* metrics = m_options.metrics) {
        QStringView kind;
        switch (end.kind) {
        case SendEnd::Kind::Report: kind = end.sent ? u"1" : u"2"; break;
        case SendEnd::Kind::NoReport: kind = u"none"; break;
        case SendEnd::Kind::LinkLost: kind = u"linkLost"; break;
        case SendEnd::Kind::Restart: kind = u"restart"; break;
        }
        metrics->sendEnded(box.config.name, kind, report && !end.sent ? QStringView(end.subCode) : QStringView(),
                           outcome.state);
        if (report)
            metrics->reportAfter(std::chrono::microseconds(box.sentClock.nsecsElapsed() / 1000));
    }

    OutcomeRecord r;
    r.id = message.id;
    r.box = box.config.name;
    r.state = outcome.state;
    r.reason = outcome.reason;
    r.counted = outcome.counted;
    if (outcome.state == State::Queued)
        r.dueAt = now().addMSecs(outcome.retryAfter.count());
    r.detail = outcome.detail;
    if (outcome.state == State::Queued)
        qCInfo(lcDispatch, "message %lld box %s: queued again (%s)", static_cast<long long>(message.id),
               qUtf8Printable(box.config.name), qUtf8Printable(outcome.detail));
    else
        qCInfo(lcDispatch, "message %lld box %s: %s%s%s (%s)", static_cast<long long>(message.id),
               qUtf8Printable(box.config.name), qUtf8Printable(stateName(outcome.state).toString()),
               outcome.reason.isEmpty() ? "" : ", reason ", qUtf8Printable(outcome.reason),
               qUtf8Printable(outcome.detail));

    // The box's next send waits: after a timeout or a lost link, until a late
    // report would have come; after a busy answer, as long as the message
    // itself does.
    milliseconds hold{0};
    if (end.kind == SendEnd::Kind::NoReport) {
        hold = m_options.settle;
    } else if (end.kind == SendEnd::Kind::LinkLost) {
        // The box may still answer the lost frame once the link is back: as
        // long as a report could have come in time, and the settle time.
        const auto left = std::chrono::nanoseconds(box.config.sendTimeout)
            - std::chrono::nanoseconds(box.sentClock.nsecsElapsed());
        hold = std::chrono::ceil<milliseconds>(std::max(left, std::chrono::nanoseconds(0))) + m_options.settle;
    } else if (busyBox)
        hold = m_options.retry.busyDelay;
    if (modemFailed && box.modemFailuresInARow >= box.config.parkAfter)
        park(box);
    record(r);
    rest(box, hold);
}

void Dispatcher::record(const OutcomeRecord& outcome)
{
    // The outcomes of one turn of the event loop go to the store together,
    // ahead of the claim of the boxes they freed: one transaction for them
    // all, rather than the first alone while the others wait behind it.
    ++m_pendingRecords;
    m_outcomes.append(outcome);
    if (!m_recordTimer.isActive())
        m_recordTimer.start();
}

void Dispatcher::flushOutcomes()
{
    m_recordTimer.stop();
    if (!m_outcomes.isEmpty())
        commitOutcomes(std::exchange(m_outcomes, {}));
}

void Dispatcher::commitOutcomes(const QList<OutcomeRecord>& outcomes)
{
    const QPointer<Dispatcher> self(this);
    m_store.record(outcomes, [self, outcomes](bool ok) {
        if (!self)
            return;
        if (!ok && outcomes.size() > 1) {
            // One that the store refuses must not hold the others back: each
            // is committed on its own.
            for (const OutcomeRecord& outcome : outcomes)
                self->commitOutcomes({outcome});
            return;
        }
        if (!ok) {
            const OutcomeRecord& outcome = outcomes.front();
            qCWarning(lcDispatch, "message %lld box %s: the outcome could not be committed; again in %lld ms",
                      static_cast<long long>(outcome.id), qUtf8Printable(outcome.box),
                      static_cast<long long>(kCommitRetry.count()));
            QTimer::singleShot(kCommitRetry, self, [self, outcomes] {
                if (self)
                    self->commitOutcomes(outcomes);
            });
            return;
        }
        self->m_pendingRecords -= outcomes.size();
        // A message queued again for later is looked for at its time: a
        // claim committed beside this outcome did not see it, so did not
        // say when.
        QDateTime due;
        for (const OutcomeRecord& outcome : outcomes) {
            if (outcome.state == State::Queued && outcome.dueAt.isValid() && (!due.isValid() || outcome.dueAt < due))
                due = outcome.dueAt;
        }
        self->armDue(due);
        // A message queued again stays with its box until this commit: only
        // now can a parked or down box hand it to the others.
        QSet<QString> seen;
        for (const OutcomeRecord& outcome : outcomes) {
            if (seen.contains(outcome.box))
                continue;
            seen.insert(outcome.box);
            if (Box* box = self->find(outcome.box); box && !self->usable(*box))
                self->release(*box);
        }
        self->maybeStopped();
    });
}

void Dispatcher::rest(Box& box, milliseconds hold)
{
    // The box may take its next message at once: the store commits the claim
    // for it in order behind this outcome, so the next frame never leaves
    // before the last outcome is durable.
    // minInterval counts from the moment the last frame left.
    QDeadlineTimer until = deadlineIn(hold);
    if (box.sentClock.isValid()) {
        const QDeadlineTimer next = deadlineIn(std::chrono::nanoseconds(box.config.minInterval)
                                               - std::chrono::nanoseconds(box.sentClock.nsecsElapsed()));
        if (next.deadlineNSecs() > until.deadlineNSecs())
            until = next;
    }
    if (!until.hasExpired()) {
        holdUntil(box, until);
    } else {
        box.phase = Phase::Free;
        schedulePump();
    }
    changeWhenIdle(box);
    maybeStopped();
}

void Dispatcher::holdUntil(Box& box, const QDeadlineTimer& until)
{
    box.phase = Phase::Holding;
    box.holdUntil = until;
    armUntil(box.holdTimer, until);
}

void Dispatcher::park(Box& box)
{
    qCWarning(lcDispatch, "box %s: parked for %lld s after %d modem failures in a row", qUtf8Printable(box.config.name),
              static_cast<long long>(box.config.parkFor.count() / 1000), box.modemFailuresInARow);
    box.parkUntil = deadlineIn(box.config.parkFor);
    armUntil(box.parkTimer, box.parkUntil);
    publishSoon();
}

void Dispatcher::release(Box& box)
{
    box.waiting = 0;
    const QString name = box.config.name;
    m_store.releaseBox(name, [name](qint64 released) {
        if (released > 0)
            qCInfo(lcDispatch, "box %s: %lld waiting messages handed to the other boxes", qUtf8Printable(name),
                   static_cast<long long>(released));
    });
    schedulePump();
}

void Dispatcher::storeIncoming(const Incoming& message, int attempt)
{
    ++m_pendingIncoming;
    const QPointer<Dispatcher> self(this);
    m_store.storeIncoming(message, m_options.dedupeWindow.count(), [self, message, attempt](bool ok, bool duplicate, qint64 id) {
        if (!self)
            return;
        --self->m_pendingIncoming;
        if (ok && self->m_options.metrics)
            self->m_options.metrics->incoming(message.box, duplicate);
        if (ok && duplicate) {
            ++self->m_counters.incomingDuplicates;
            qCInfo(lcInbox, "box %s: incoming message again within the dedupe window: stored once",
                   qUtf8Printable(message.box));
        } else if (ok) {
            ++self->m_counters.incomingStored;
            qCInfo(lcInbox, "incoming %lld box %s: stored", static_cast<long long>(id), qUtf8Printable(message.box));
        } else if (attempt < kIncomingAttempts) {
            qCWarning(lcInbox, "box %s: an incoming message could not be stored; again in %lld ms",
                      qUtf8Printable(message.box), static_cast<long long>(kCommitRetry.count()));
            ++self->m_pendingIncoming;
            QTimer::singleShot(kCommitRetry, self, [self, message, attempt] {
                if (!self)
                    return;
                --self->m_pendingIncoming;
                self->storeIncoming(message, attempt + 1);
            });
        } else {
            qCCritical(lcInbox, "box %s: an incoming message could not be stored after %d attempts: lost",
                       qUtf8Printable(message.box), attempt);
        }
        self->maybeStopped();
    });
}

void Dispatcher::refreshCounts()
{
    const QPointer<Dispatcher> self(this);
    m_store.boxCounts([self](QList<BoxCounts> counts) {
        if (!self)
            return;
        for (const BoxCounts& c : counts) {
            if (Box* box = self->find(c.box))
                box->waiting = c.waiting;
        }
    });
}

void Dispatcher::tick()
{
    const qint64 t = monotonicMs();
    if (m_shared && t - m_lastRecountMs >= kRecountEvery.count()) {
        m_lastRecountMs = t;
        m_store.recount();  // committed before the counts below are read
    }
    if (t - m_lastCountsMs >= kCountsEvery.count()) {
        m_lastCountsMs = t;
        refreshCounts();
    }
    if (m_shared && t - m_lastPublishMs >= kBoxRowsEvery.count())
        publish();
    if (t - m_lastClaimMs >= m_options.expiryEvery.count())
        pump(true);
    else if (m_shared && t - m_lastClaimMs >= m_options.pollEvery.count())
        pump(false);  // only when a box is free
}

bool Dispatcher::holdsSends() const
{
    // A message is sending in the store from its claim until its outcome is
    // committed, its frame out or not.
    if (m_claimsOutstanding > 0 || m_pendingRecords > 0)
        return true;
    return std::any_of(m_boxes.begin(), m_boxes.end(),
                       [](const auto& box) { return box->phase == Phase::InFlight; });
}

void Dispatcher::leaseTick()
{
    const QPointer<Dispatcher> self(this);
    if (!m_renewing && holdsSends()) {
        m_renewing = true;
        m_store.renewLeases([self](qint64 renewed) {
            if (!self)
                return;
            self->m_renewing = false;
            if (renewed < 0 && !std::exchange(self->m_renewFailed, true))
                qCWarning(lcDispatch, "the leases of the sends in flight cannot be renewed: once they run out, "
                                      "another daemon sharing the queue takes them for a dead daemon's");
            else if (renewed >= 0 && std::exchange(self->m_renewFailed, false))
                qCInfo(lcDispatch, "the leases of the sends in flight are renewed again");
        });
    }
    if (!m_settling && !m_stopping) {
        m_settling = true;
        m_store.settleExpiredLeases([self](qint64 settled) {
            if (!self)
                return;
            self->m_settling = false;
            // A message queued again may be this daemon's to send now.
            if (settled > 0)
                self->schedulePump();
        });
    }
}

QList<DaemonBox> Dispatcher::boxRows() const
{
    QList<DaemonBox> rows;
    for (const BoxStatus& s : boxes()) {
        DaemonBox row;
        row.box = s.name;
        row.address = s.address;
        row.port = s.port;
        row.transport = s.transport;
        row.edition = s.edition;
        // A daemon that is stopping takes no more work: its boxes are down to the others.
        row.state = m_stopping ? QStringLiteral("down") : s.state;
        row.up = s.up && !m_stopping;
        row.parked = s.parked;
        row.inFlight = s.inFlight;
        rows.append(row);
    }
    return rows;
}

void Dispatcher::publishSoon()
{
    // Whatever else changes in this turn of the event loop goes in the same write.
    if (m_shared && !m_publishTimer.isActive())
        m_publishTimer.start();
}

void Dispatcher::publish()
{
    m_publishTimer.stop();
    m_lastPublishMs = monotonicMs();
    m_store.publishBoxes(boxRows());
}

}  // namespace gw
