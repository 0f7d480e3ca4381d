/*
 * Searches for devices and saves settings to them over two UDP sockets, blocking the caller while
 * events are still delivered. open() binds the sockets and sets the remote port, so it comes
 * before search() or save(). Both set up their member state, send their datagrams and wait in
 * runUntil(), during which takeDatagram() files what arrives on either socket. Replies fill
 * m_found; acknowledgements fill m_outcomes and, once complete, make finishJob() send the save
 * command. The end of the wait closes that state to late datagrams.
 */
#include <cli/Session.h>

#include <net/NetworkCards.h>
#include <protocol/config/Reply.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

Q_LOGGING_CATEGORY(lcCli, "nc.cli", QtWarningMsg)

namespace ncctl {

namespace {

// Runs events until done() holds or the deadline has passed; one event at a
// time, so no core is burnt while nothing arrives.
void runUntil(const std::function<bool()>& done, QDeadlineTimer deadline)
{
    QEventLoop loop;
    QTimer tick;
    tick.setSingleShot(true);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (!done() && !deadline.hasExpired()) {
        // WaitForMoreEvents blocks with no limit of its own, so the timer is armed with the time
        // left to make sure an event wakes it by the deadline. Other events of this thread run
        // here too; their handlers must not start another search or save, which would overwrite
        // the state of the one waiting.
        tick.start(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace

ConfigSession::ConfigSession(qint32 port, QObject* parent) : QObject(parent), m_port(port)
{
    Winsock1.setProtocol(platform::SocketControl::Udp);
    WinsockOnLink.setProtocol(platform::SocketControl::Udp);
    connect(&Winsock1, &platform::SocketControl::DataArrival, this, &ConfigSession::Winsock1_DataArrival);
    connect(&WinsockOnLink, &platform::SocketControl::DataArrival, this, &ConfigSession::WinsockOnLink_DataArrival);
}

std::optional<QString> ConfigSession::open()
{
    for (platform::SocketControl* socket : {&Winsock1, &WinsockOnLink}) {
        socket->Close();
        // Port 0 lets the system pick a free local port, a separate one for each socket.
        socket->setLocalPort(0);
        if (const platform::SocketResult bound = socket->Bind(); !bound)
            return bound.description;
        if (const platform::SocketResult port = socket->setRemotePort(m_port); !port)
            return port.description;
    }
    return std::nullopt;
}

std::optional<QString> ConfigSession::sendTo(const QString& address, const QString& text, const platform::DevicePath& path)
{
    Winsock1.setRemoteHost(address);
    if (const platform::SocketResult sent = platform::sendAlong(Winsock1, text, path); !sent)
        return sent.description;
    return std::nullopt;
}

SearchResult ConfigSession::search(const QString& target, int timeoutMs, bool stopAtTarget,
                                   std::function<bool(const SearchResult&)> complete)
{
    // The previous search moved its result out of m_found, so it is assigned afresh before
    // anything is added.
    m_found = {};
    m_foundIndex.clear();
    m_target = target;
    m_stopAtTarget = stopAtTarget;
    m_targetAnswered = false;
    // takeDatagram() drops query replies while this is false, which keeps a late reply out of a
    // result already handed over.
    m_searching = true;
    const QList<platform::QueryCopy> route = platform::commandLineSearchRoute(target, platform::describeCards());
    m_searchOnLink = target == platform::kLimitedBroadcast;
    const QDeadlineTimer deadline(timeoutMs);
    m_searchClock.start();
    m_lastReplyMs = -1;
    const QString query = QString::fromLatin1(tidewell::kQuery);
    Winsock1.setRemoteHost(target);
    WinsockOnLink.setRemoteHost(target);
    // The copies onto the cards' links leave from their own socket: the socket
    // a reply reaches tells which copy it answered.
    const platform::SocketResult sent = platform::sendSearch(route, [&](const platform::QueryCopy& copy) {
        return platform::sendCopy(copy.onLink ? WinsockOnLink : Winsock1, query, copy);
    });
    if (!sent) {
        m_found.sendFailure = sent.description;
        m_searching = false;
        return std::move(m_found);
    }
    // A quiet spell ends only by the clock: a timer wakes the wait to look.
    QTimer wake;
    if (complete || stopAtTarget) {
        // This is 50 ms, so the wait ends at most about that long after the quiet spell is
        // reached.
        wake.setInterval(kQuietMs / 4);
        wake.start();
    }
    runUntil(
        [&] {
            // Quiet is counted from the last reply, or from the start when none has come: after a
            // reply at 350 ms it holds from 550 ms. With no reply at all, complete is first asked
            // at 200 ms, about an empty result.
            const bool quiet = m_searchClock.elapsed() - std::max<qint64>(m_lastReplyMs, 0) >= kQuietMs;
            // Once the target has answered, quiet alone decides and complete is no longer asked.
            // With neither condition given, the wait lasts until the deadline.
            if (m_stopAtTarget && m_targetAnswered)
                return quiet;
            return complete && quiet && complete(m_found);
        },
        deadline);
    m_searching = false;
    qCDebug(lcCli, "search of %s: %lld devices, last reply at %lld ms, wait ended at %lld ms",
            qUtf8Printable(target), static_cast<long long>(m_found.devices.size()), m_lastReplyMs,
            m_searchClock.elapsed());
    return std::move(m_found);
}

QList<SaveOutcome> ConfigSession::save(const QList<SaveJob>& jobs, int timeoutMs)
{
    // The three lists run in parallel: outcome i and open flag i belong to jobs[i], and the caller
    // gets the outcomes in that order.
    m_jobs = jobs;
    m_outcomes = QList<SaveOutcome>(jobs.size());
    m_open = QList<bool>(jobs.size(), false);
    m_jobByAddress.clear();
    m_openJobs = 0;
    // Addresses must be unique among the jobs: a repeated one maps to its last job, and only that
    // job would receive the acknowledgements.
    for (qsizetype i = 0; i < jobs.size(); ++i)
        m_jobByAddress.insert(jobs[i].address, i);
    const QDeadlineTimer deadline(timeoutMs);
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        // A job whose command cannot be sent is never opened, so it keeps its failure and does not
        // hold up the others.
        if (const auto failure = sendTo(jobs[i].address, jobs[i].command, {jobs[i].interfaceIndex, jobs[i].onLink})) {
            m_outcomes[i].sendFailure = failure;
            continue;
        }
        m_open[i] = true;
        ++m_openJobs;
        // An answer may already be waiting from an earlier command; only what
        // arrives after this command counts.
    }
    runUntil([this] { return m_openJobs == 0; }, deadline);
    // Jobs still open have run out of time. Closing them stops a late acknowledgement from
    // indexing m_outcomes after it has been moved out.
    for (qsizetype i = 0; i < m_open.size(); ++i)
        m_open[i] = false;
    m_openJobs = 0;
    return std::move(m_outcomes);
}

// Closes the job before sending, so a repeated acknowledgement is passed over and the save command
// goes out once per job. saved means that this send succeeded; no answer to it is awaited.
void ConfigSession::finishJob(qsizetype index)
{
    m_open[index] = false;
    --m_openJobs;
    const SaveJob& job = m_jobs[index];
    if (const auto failure = sendTo(job.address, tidewell::ComposeSaveCommand(), {job.interfaceIndex, job.onLink}))
        m_outcomes[index].sendFailure = failure;
    else
        m_outcomes[index].saved = true;
}

void ConfigSession::Winsock1_DataArrival(qint32)
{
    takeDatagram(Winsock1, false);
}

void ConfigSession::WinsockOnLink_DataArrival(qint32)
{
    takeDatagram(WinsockOnLink, true);
}

void ConfigSession::takeDatagram(platform::SocketControl& socket, bool onLinkCopy)
{
    const QString text = socket.GetText();
    const QString sender = socket.RemoteHostIP();
    switch (tidewell::classifyDatagram(text)) {
    case tidewell::DatagramKind::Ignored:
        return;
    case tidewell::DatagramKind::Acknowledgement: {
        const auto it = m_jobByAddress.constFind(sender);
        if (it == m_jobByAddress.cend() || !m_open[*it]) {
            qCDebug(lcCli) << "acknowledgement from" << sender << "that no waiting save addressed";
            return;
        }
        SaveOutcome& outcome = m_outcomes[*it];
        // Acknowledgements add up over several datagrams: if fields 0, 1 and 2 are required, 0 and
        // 1 may come first and 2 later. The mask ignores fields that were not required.
        outcome.acknowledged |= tidewell::FindAckTokens(text);
        if ((outcome.acknowledged & m_jobs[*it].required) == m_jobs[*it].required)
            finishJob(*it);
        return;
    }
    case tidewell::DatagramKind::QueryReply:
        break;
    }
    if (!m_searching)
        return;
    tidewell::ParseResult parsed = tidewell::ParseDeviceReply(text);
    // Noted before the parse result is checked, so an unreadable reply also restarts the quiet
    // spell, though it never counts as the target's answer.
    m_lastReplyMs = m_searchClock.elapsed();
    if (!parsed) {
        qCDebug(lcCli) << "unreadable reply from" << sender << tidewell::describe(parsed.error);
        m_found.unreadable << sender + QStringLiteral(": ") + tidewell::describe(parsed.error);
        return;
    }
    // A reply to the broadcast or to a copy sent onto a card's link comes from
    // that card's link; a reply to the copy by the routes may have come
    // through a router.
    const int card = socket.RemoteInterfaceIndex();
    Device device{sender, std::move(*parsed.record), isFullEditionReply(text), card,
                  (onLinkCopy || m_searchOnLink) && card > 0};
    // A later reply from the same sender replaces the earlier one in its place.
    const auto known = m_foundIndex.constFind(sender);
    if (known != m_foundIndex.cend()) {
        Device& earlier = m_found.devices[*known];
        // MACs are compared with the latest reply only, but the list keeps each one once. Replies
        // with A, B, A give one entry in shared, the MACs A and B, and the last A as the device.
        if (earlier.record.MAC() != device.record.MAC()) {
            QStringList& macs = m_found.sharedMacs[sender];
            if (macs.isEmpty()) {
                m_found.shared << sender;
                macs << earlier.record.MAC();
            }
            if (!macs.contains(device.record.MAC()))
                macs << device.record.MAC();
        }
        earlier = std::move(device);
    } else {
        // The size is read before the append, which makes it the new entry's index.
        m_foundIndex.insert(sender, m_found.devices.size());
        m_found.devices.append(std::move(device));
    }
    // This compares text, so the target must be spelled the way RemoteHostIP() gives addresses.
    if (sender == m_target)
        m_targetAnswered = true;
}

}  // namespace ncctl
