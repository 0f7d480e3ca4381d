#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The values that the gateway's queue, its box links and its HTTP API pass
// between them: plain data, no behaviour beyond naming.
namespace gw {

// A message's life: queued, then sending (committed before the frame leaves),
// then one final state. A message never leaves a final state.
enum class State { Queued, Sending, Sent, Failed, Unknown, Expired, Cancelled };

// The names used in the store, the API and the logs; one table in Message.cpp.
QStringView stateName(State state);
std::optional<State> stateFromName(QStringView name);
bool isFinal(State state);

// What to do when the box cannot say whether the message went out (a timeout,
// no report, the link lost after the frame left, a restart with it in flight).
enum class OnUnknown { Fail, Retry };
QStringView onUnknownName(OnUnknown value);
std::optional<OnUnknown> onUnknownFromName(QStringView name);

// The reasons a message carries, as the API shows them.
namespace reason {
inline constexpr QStringView TooLong = u"tooLong";
inline constexpr QStringView ModemFailed = u"modemFailed";
inline constexpr QStringView Failed = u"failed";
inline constexpr QStringView Timeout = u"timeout";        // sub-code 2 of a second-edition box
inline constexpr QStringView NoReport = u"noReport";      // nothing within sendTimeout
inline constexpr QStringView LinkLost = u"linkLost";      // the link went down with the frame out
inline constexpr QStringView Restart = u"restart";        // the daemon died with the frame out
inline constexpr QStringView LeaseExpired = u"leaseExpired";  // the daemon holding it stopped renewing
inline constexpr QStringView Expired = u"expired";
inline constexpr QStringView Cancelled = u"cancelled";
}

struct HistoryEntry {
    QDateTime at;     // UTC
    State state = State::Queued;
    QString detail;   // free text: "accepted", "busy, again at ...", "report 21", ...
};

struct Message {
    qint64 id = 0;
    QString to;
    QString text;
    QString box;          // the box the caller named; empty: any box
    QString assignedBox;  // the box that holds or last held it; empty: none yet
    State state = State::Queued;
    QString reason;       // empty unless failed/unknown/expired/cancelled
    int attempts = 0;     // counted attempts (a busy answer does not count)
    OnUnknown onUnknown = OnUnknown::Fail;
    QDateTime createdAt;  // UTC
    QDateTime updatedAt;  // UTC
    QDateTime expiresAt;  // UTC; invalid: never
    QDateTime dueAt;      // UTC; when a queued message may next be sent
    QList<HistoryEntry> history;  // oldest first; filled only where asked for
};

// One incoming message as a box delivered it.
struct Incoming {
    qint64 id = 0;
    QString box;
    QString from;       // the sender's number
    QString time;       // the box's time text, unchanged
    QString text;
    QDateTime receivedAt;  // UTC
};

// Times in the API and the store: ISO 8601 in UTC with milliseconds and a Z.
QString isoTime(const QDateTime& utc);
std::optional<QDateTime> parseIsoTime(QStringView text);  // requires a zone (Z or +hh:mm)

}  // namespace gw
