#pragma once

#include <cli/Fields.h>
#include <net/SearchRoute.h>
#include <net/SocketControl.h>
#include <protocol/config/SetCommand.h>

#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Diagnostics of the command line, off by default (QT_LOGGING_RULES="nc.cli.debug=true"):
// each search's replies and timing, and why a datagram was passed over.
Q_DECLARE_LOGGING_CATEGORY(lcCli)

namespace ncctl {

// What a search found: one entry per sender, in the order of their first reply.
struct SearchResult {
    QList<Device> devices;
    QStringList unreadable;  // "address: reason" for replies the parser refused
    std::optional<QString> sendFailure;  // the query could not be sent
    QStringList shared;  // addresses from which boxes of different MACs answered
    QHash<QString, QStringList> sharedMacs;  // for each of them, the MACs heard, in order
};

// One device's save: the set command, which fields it waits for, and the way
// the device's reply came (Device::interfaceIndex and Device::onLink), which
// the set command and AT&W take too.
struct SaveJob {
    QString address;
    QString command;
    tidewell::AckSet required;
    int interfaceIndex = 0;
    bool onLink = false;
};

struct SaveOutcome {
    tidewell::AckSet acknowledged;
    bool saved = false;                 // every required field acknowledged and AT&W sent
    std::optional<QString> sendFailure; // the set command or AT&W could not be sent
};

// The configuration protocol over a UDP socket bound to a port the system
// chooses, as the window's socket is: the queries, the set commands and the
// save commands go out of it, and every reply and acknowledgement comes back
// to it. The copies of a query of one address that go onto each card's link
// leave from a second socket, so that a reply says by the socket it reaches
// which copy it answered. Acknowledgements count only from the device that a
// save addressed, so that many devices can be saved at once.
class ConfigSession : public QObject {
    Q_OBJECT
public:
    explicit ConfigSession(qint32 port, QObject* parent = nullptr);

    // Binds the socket; the reason when it cannot.
    std::optional<QString> open();

    // The search: the query to `target` (the limited broadcast for every
    // device, or one address, by the route and onto each card's link), every
    // reply read by the tool's own parser.
    // With stopAtTarget the wait ends once the target has answered and no
    // reply has come for kQuietMs; with `complete`, once it holds for what
    // was found and no reply has come for kQuietMs: the replies to one query
    // come in one burst, so a second box that answers from the same address
    // has been heard.
    SearchResult search(const QString& target, int timeoutMs, bool stopAtTarget,
                        std::function<bool(const SearchResult&)> complete = {});
    static constexpr int kQuietMs = 200;

    // Sends every job's set command at once, collects each device's
    // acknowledgements, and sends AT&W to each device whose fields are all
    // acknowledged before timeoutMs has passed since the commands went out.
    QList<SaveOutcome> save(const QList<SaveJob>& jobs, int timeoutMs);

private:
    void Winsock1_DataArrival(qint32 bytesTotal);
    void WinsockOnLink_DataArrival(qint32 bytesTotal);
    void takeDatagram(platform::SocketControl& socket, bool onLinkCopy);
    std::optional<QString> sendTo(const QString& address, const QString& text, const platform::DevicePath& path);
    void finishJob(qsizetype index);

    platform::SocketControl Winsock1;
    // The copies of a query of one address that go onto each card's link.
    platform::SocketControl WinsockOnLink;
    qint32 m_port;

    // The search under way.
    bool m_searching = false;
    bool m_searchOnLink = false;  // a broadcast: every reply is from a card's link
    QString m_target;
    bool m_stopAtTarget = false;
    bool m_targetAnswered = false;
    SearchResult m_found;
    QElapsedTimer m_searchClock;
    qint64 m_lastReplyMs = -1;
    QHash<QString, qsizetype> m_foundIndex;

    // The saves under way.
    QList<SaveJob> m_jobs;
    QList<SaveOutcome> m_outcomes;
    QList<bool> m_open;
    QHash<QString, qsizetype> m_jobByAddress;
    qsizetype m_openJobs = 0;
};

}  // namespace ncctl
